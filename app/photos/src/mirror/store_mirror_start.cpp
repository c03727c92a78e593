#include "mirror/store_mirror_start.h"

#include <utility>

#include "datastore/result_set/vl_result_set.h"
#include "datastore/session/vl_datastore_session.h"
#include "mirror/ds_cache.h"
#include "mirror/main_frame_ds_cache_host.h"
#include "mirror/photos_platform_event_listener.h"

DsCache* startStoreMirror(UiPostTarget& mainFrame, VlDatastoreSession& session,
                          VlTaskManager& uiManager,
                          const std::function<void(DsCache&)>& registerViews,
                          MainFrameDsCacheHost::Windows windows) {
    // Never destroyed: the mirror, its host, its result set and its listener live until the
    // process ends, as callbacks and pool tasks may still reach them.
    auto* host = new MainFrameDsCacheHost(mainFrame, session, std::move(windows));
    auto** resultSet = new VlResultSet*(nullptr);
    *resultSet = new VlResultSet(resultSet, session);
    auto* mirror = new DsCache(*host, session.getPath());
    // The signed-in user's address, as addresses are stored (trimmed, lower case): the
    // contributor of the photos she adds to another user's album, and whom a share-list element
    // names when an album is shared with her.
    mirror->setLoginUserName(mirror->selfAddress());
    mirror->attachResultSet(*resultSet);
    new PhotosPlatformEventListener(&uiManager);
    registerViews(*mirror);
    mirror->startQueries();
    return mirror;
}
