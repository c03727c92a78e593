#include "model/c_comment_info.h"

#include <algorithm>

#include "datastore/login/vl_login_manager.h"
#include "datastore/result_set/vl_result_set.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/comment/vl_comment.h"
#include "photo/comment/vl_comment_status.h"
#include "photo/image/vl_img.h"
#include "ports/main_view_sink.h"

namespace {

CommentTile* tileItself(CPhoto* photo) {
    return photo;
}

CommentTile* (*g_tileLookup)(CPhoto*) = tileItself;

VlLogger* photoLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.cphotocommon");
    return s_log;
}

// The id the user's own comments carry: the login's bucket.
int64_t selfAuthorId() {
    if (DsCache* mirror = DsCache::instance())
        return mirror->loginBucket();
    return VlLoginManager::loggedInUserId();
}

bool isForeign(const CComment& entry) {
    return static_cast<int64_t>(entry.comment->getAuthorId()) != selfAuthorId();
}

// The user's read position of the photo shown in the node, or none.
std::unique_ptr<VlCommentStatus> statusOf(CommentTile& photo) {
    DsCache* mirror = DsCache::instance();
    VlDatastoreSession* session = mirror != nullptr ? mirror->applicationSession() : nullptr;
    CAlbum* node = photo.getAlbumNode();
    if (session == nullptr || node == nullptr || node->getStoredAlbum() == nullptr ||
        photo.getStoredPhoto() == nullptr)
        return nullptr;
    return VlAlbum::getCommentStatus(*session, node->getStoredAlbum()->getPath(),
                                     photo.getStoredPhoto()->getPath());
}

MainViewSink* mainViewOfPhoto(CommentTile& photo) {
    CAlbum* node = photo.getAlbumNode();
    auto* set = node != nullptr ? dynamic_cast<CAlbumSet*>(node->getAlbumSet()) : nullptr;
    return set != nullptr ? &set->mainView() : nullptr;
}

}  // namespace

CommentTile* commentTileOf(CPhoto* photo) {
    return photo != nullptr ? g_tileLookup(photo) : nullptr;
}

void setCommentTileLookup(CommentTile* (*lookup)(CPhoto* photo)) {
    g_tileLookup = lookup != nullptr ? lookup : tileItself;
}

// ---- CCommentInfo -------------------------------------------------------------------------------

int64_t CCommentInfo::latestForeignChangeId() const {
    // Change ids order as signed 64-bit numbers: the signed high half, then the unsigned low.
    int64_t latest = -1;
    bool found = false;
    for (const auto& entry : m_comments) {
        if (!isForeign(*entry))
            continue;
        const int64_t changeId = entry->comment->getChangeId();
        if (!found || changeId > latest)
            latest = changeId;
        found = true;
    }
    return found ? latest : -1;
}

bool CCommentInfo::hasUnreadSince(int64_t changeId) const {
    return std::any_of(m_comments.begin(), m_comments.end(), [&](const auto& entry) {
        return isForeign(*entry) && entry->comment->getChangeId() > changeId;
    });
}

bool CCommentInfo::insertComment(const VlRankedRef& ref, VlComment* comment) {
    auto position =
        std::lower_bound(m_comments.begin(), m_comments.end(), ref,
                         [](const std::unique_ptr<CComment>& entry, const VlRankedRef& key) {
                             return lessByRankThenPath(entry->ref, key);
                         });
    if (position != m_comments.end() && rankedRefEquals((*position)->ref, ref))
        return false;
    auto entry = std::make_unique<CComment>();
    entry->comment = comment;
    entry->ref = ref;
    m_comments.insert(position, std::move(entry));
    return true;
}

bool CCommentInfo::removeComment(const VlComment* comment) {
    if (photoLog()->getLevel() >= kLogDebug2 && comment != nullptr)
        VL_LOG(photoLog(), kLogDebug2, u"removeComment " << comment->getComment());
    auto position = std::find_if(m_comments.begin(), m_comments.end(),
                                 [&](const auto& entry) { return entry->comment == comment; });
    if (position == m_comments.end())
        return false;
    m_comments.erase(position);
    return true;
}

void CCommentInfo::refreshUnread(CommentTile& photo) {
    m_unread = hasUnreadSince(m_lastRead);
    if (CAlbum* node = photo.getAlbumNode())
        node->updateUnreadCommentsFlag(m_unread);
}

// ---- Status and changes -------------------------------------------------------------------------

void applyCommentStatus(const VlCommentStatus& status, CommentTile& photo) {
    if (photo.getCommentInfo() == nullptr)
        photo.setCommentInfo(std::make_unique<CCommentInfo>());
    CCommentInfo* info = photo.getCommentInfo();
    info->setLastRead(status.getChidLastRead());
    info->refreshUnread(photo);
}

void updateCommentInfo(int kind, VlComment& comment, const VlRankedRef& ref, CommentTile& photo) {
    VL_LOG(photoLog(), kLogDebug2, u"updateCommentInfo " << kind << comment.getComment());
    if (kind == kCommentRemoved) {
        CCommentInfo* info = photo.getCommentInfo();
        if (info == nullptr)
            return;
        info->removeComment(&comment);
        if (!info->getComments().empty()) {
            info->refreshUnread(photo);
        } else {
            photo.setCommentInfo(nullptr);
            if (CAlbum* node = photo.getAlbumNode())
                node->updateUnreadCommentsFlag(false);
        }
        return;
    }
    if (kind != kCommentAdded)
        return;
    std::unique_ptr<VlCommentStatus> status = statusOf(photo);
    if (!status) {
        DsCache* mirror = DsCache::instance();
        CAlbum* node = photo.getAlbumNode();
        if (mirror != nullptr && node != nullptr && node->getStoredAlbum() != nullptr &&
            photo.getStoredPhoto() != nullptr)
            mirror->saveCommentStatus(*photo.getStoredPhoto(), *node->getStoredAlbum());
        status = statusOf(photo);
    }
    if (!status)
        return;
    if (photo.getCommentInfo() == nullptr)
        applyCommentStatus(*status, photo);
    CCommentInfo* info = photo.getCommentInfo();
    info->insertComment(ref, &comment);
    info->refreshUnread(photo);
    if (info->isUnread())
        if (MainViewSink* view = mainViewOfPhoto(photo))
            view->OnCommentsChanged();
}

void markCommentsRead(CommentTile& photo) {
    CCommentInfo* info = photo.getCommentInfo();
    if (info == nullptr)
        return;
    std::unique_ptr<VlCommentStatus> status = statusOf(photo);
    const int64_t latest = info->latestForeignChangeId();
    DsCache* mirror = DsCache::instance();
    if (!status || latest == -1 || mirror == nullptr || mirror->resultSet() == nullptr)
        return;
    status->setChidLastRead(latest);
    VlResultSet::saveObjectAsync(mirror->resultSet()->getOwnerHandle(), *status);
}

// ---- The album model's side ---------------------------------------------------------------------

void CAlbumCommon::updateUnreadCommentsFlag(bool hint) {
    const bool old = m_unreadComments;
    m_unreadComments = hint || std::any_of(m_photos.begin(), m_photos.end(), [](CPhoto* photo) {
                           CommentTile* tile = commentTileOf(photo);
                           return tile != nullptr && tile->getCommentInfo() != nullptr &&
                                  tile->getCommentInfo()->isUnread();
                       });
    if (m_unreadComments == old)
        return;
    if (auto* set = dynamic_cast<CAlbumSet*>(getAlbumSet()))
        set->mainView().UpdateNewCommentsButton(m_unreadComments);
}

CPhoto* CAlbumSetCommon::findFirstPhotoWithUnreadComments() const {
    for (CAlbum* node : m_albums) {
        if (node->getStoredAlbum() == nullptr || !node->commentsAllowed() ||
            !node->hasUnreadComments())
            continue;
        for (CPhoto* photo : node->getPhotos()) {
            CommentTile* tile = commentTileOf(photo);
            if (tile != nullptr && tile->getCommentInfo() != nullptr &&
                tile->getCommentInfo()->isUnread())
                return photo;
        }
    }
    return nullptr;
}
