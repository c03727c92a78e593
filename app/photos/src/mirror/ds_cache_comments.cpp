// The store mirror's comments: comments and read positions reach the tiles that show their
// photos, and the user's comments and read positions are saved.
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "model/c_comment_info.h"
#include "model/ds_album_user_data.h"
#include "photo/album/vl_album.h"
#include "photo/comment/vl_comment.h"
#include "photo/comment/vl_comment_status.h"
#include "photo/image/vl_img.h"
#include "ports/main_view_sink.h"

namespace {

// Brings comment and read-position changes from the store to the tile showing the commented photo,
// and saves the user's own comments and read positions. Both change handlers meet in
// handleCommentUpdate, which looks up album, node, photo and tile, drops the change silently if
// one is missing, then updates the tile before telling the main view. loadPhotoComments sends the
// comments already in an album's open vector down the same path. The two saving methods leave the
// tiles alone; a failed save is logged but not reported to the caller.
VlLogger* commentsLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.dscache");
    return s_log;
}

// The node's tile of the stored photo, or none.
CPhoto* findPhotoInAlbum(const CAlbum& node, const VlPhoto& photo, CommentTile*& tile) {
    for (CPhoto* each : node.getPhotos()) {
        tile = commentTileOf(each);
        if (tile != nullptr && tile->getStoredPhoto() == &photo)
            return each;
    }
    // The loop leaves the last tile it looked at in the out parameter, so a miss must clear it or
    // the caller would hold another photo's tile.
    tile = nullptr;
    return nullptr;
}

}  // namespace

void DsCache::onAlbumCommentsChanged(VlAlbum& album, VlDatastoreObject& member,
                                     int32_t changeType) {
    if (changeType != kInsert && changeType != kErase)
        return;
    // The cast is unchecked, so this may only be called for a vector whose members are VlComment
    // objects.
    auto& comment = static_cast<VlComment&>(member);
    handleCommentUpdate(&album, &comment, album.getPath(), comment.getCommentedObjPath(), nullptr,
                        changeType == kErase);
}

void DsCache::onCommentStatusChanged(VlDatastoreObject& object) {
    auto& status = static_cast<VlCommentStatus&>(object);
    handleCommentUpdate(nullptr, nullptr, status.getContainerPath(), status.getCommentedObjPath(),
                        &status, false);
}

// Callers pass either a comment or a status. A status comes without its album, which is then
// looked up by albumPath; if both were given, the status would win and the comment would be
// ignored.
void DsCache::handleCommentUpdate(VlAlbum* album, VlComment* comment, const VlPath& albumPath,
                                  const VlPath& photoPath, VlCommentStatus* status, bool removed) {
    if (comment != nullptr)
        VL_LOG(commentsLog(), kLogDebug2,
               u"handleCommentUpdate " << (removed ? 1 : 0) << comment->getComment());
    if (album == nullptr)
        album = getAlbum(albumPath);
    if (album == nullptr)
        return;
    CAlbum* node = nodeInSet(*album);
    VlPhoto* photo = getPhotoByPath(photoPath);
    if (node == nullptr || photo == nullptr)
        return;
    CommentTile* tile = nullptr;
    CPhoto* shown = findPhotoInAlbum(*node, *photo, tile);
    if (shown == nullptr)
        return;
    if (status != nullptr) {
        applyCommentStatus(*status, *tile);
    } else if (comment != nullptr) {
        // A removed comment has left the vector; only an added one has a place in it.
        const VlRankedRef ref = removed ? VlRankedRef() : album->getComments().getKey(comment);
        updateCommentInfo(removed ? kCommentRemoved : kCommentAdded, *comment, ref, *tile);
    }
    // Comes after the tile has changed, so a view that reads the tile in this call finds the new
    // state.
    m_albumSet->mainView().OnCommentUpdated(shown);
}

void DsCache::loadPhotoComments(VlAlbum& album, VlPhoto& photo) {
    VlRefVector& comments = album.getComments();
    if (!comments.isOpen())
        return;
    // Each match is replayed as an addition with its own view notification: three comments on the
    // photo among ten in the album give three calls of OnCommentUpdated.
    for (auto it = comments.begin(); it != comments.end(); ++it) {
        auto* comment = dynamic_cast<VlComment*>(*it);
        if (comment != nullptr && comment->getCommentedObjPath() == photo.getPath())
            handleCommentUpdate(&album, comment, album.getPath(), photo.getPath(), nullptr, false);
    }
}

void DsCache::postComment(VlPhoto& photo, VlAlbum& album, const std::u16string& text) {
    if (m_resultSet == nullptr)
        return;
    VlComment comment(static_cast<uint32_t>(loginBucket()), loginDisplayName(), album.getPath(),
                      photo.getPath(), text, VlAlbum::kComments, album.nextCommentNumber());
    if (VlResultSet::saveObject(m_resultSet->getOwnerHandle(), comment) != 0)
        VL_LOG_AT(commentsLog(), kLogError,
                  u"postComment: saving a comment on " << photo.getPath().getText() << u" failed");
}

void DsCache::saveCommentStatus(VlPhoto& photo, VlAlbum& album) {
    // With no session the read position is dropped without a log entry.
    VlDatastoreSession* session = applicationSession();
    if (session == nullptr)
        return;
    VlCommentStatus status(album.getPath(), photo.getPath(), *session);
    if (session->saveObject(status) != 0)
        VL_LOG_AT(commentsLog(), kLogError,
                  u"saving the comment status of " << photo.getPath().getText() << u" failed");
}
