/*
 * Creates the starting photo records of a new user and hands the authentication handler a factory
 * for the object that does so. Each record gets its path from the DsId manager and is saved
 * through the session held by reference.
 */
#include "photo/bootstrap/vl_user_albums_bootstrap.h"

#include <memory>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/serve/vl_datastore_auth_handler.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/user/vl_user.h"
#include "framework/log/vl_function_tracer.h"
#include "framework/log/vl_log.h"
#include "photo/album/vl_album.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"

namespace {
VlLogger* s_log = VlLogManager::instance().getLogger(u"datastore.auth_handler");
}  // namespace

void UserAlbumsBootstrap::bootstrapUser(const VlUser& user) {
    const VlFunctionTracer tracer(s_log, u"bootstrapUser");
    const VlDsIdManager& ids = VlDsIdManager::instance();
    // The user id doubles as the bucket number, narrowed to 32 bits, and places all three records.
    const auto bucket = static_cast<int32_t>(user.getUserId());

    VlPhotosDesktopGlobalPreferences prefs;
    prefs.setPath(ids.getGlobalPhotosPrefsDsId(bucket));
    m_session.saveObject(prefs);

    VlAlbum root;
    root.setPath(ids.getRootAlbumDsId(bucket));
    // The name is set directly because setName ignores albums that are read-only.
    root.setDisplayName(u"Albums");
    root.setAlbumType(kRootAlbumType);
    root.setReadOnly(true);
    root.setSortRank(1);
    m_session.saveObject(root);

    VlAlbum mobile;
    mobile.setPath(ids.getMobileAlbumDsId(bucket));
    mobile.setDisplayName(u"Mobile Photos");
    mobile.setAlbumType(kMobileAlbumType);
    mobile.setSortRank(0);
    m_session.saveObject(mobile);
}

// Registers the factory without building anything; the bootstrap is made when the handler calls it
// with a session.
void providePhotoCreators() {
    VlDatastoreAuthHandler::setAlbumsBootstrapCreator(
        [](VlDatastoreSession& session) -> std::unique_ptr<VlUserBootstrap> {
            return std::make_unique<UserAlbumsBootstrap>(session);
        });
}
