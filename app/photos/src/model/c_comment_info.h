// CComment and CCommentInfo: the comments of one interface photo, in album order, with the
// user's read position and whether someone else wrote after it. The photo reaches them through
// CommentTile, the narrow view of a tile this model needs.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "datastore/result_set/vl_ranked_ref.h"

class CAlbum;
class CCommentInfo;
class CPhoto;
class VlComment;
class VlCommentStatus;
class VlPhoto;

// What the comment model needs of an interface photo. UI thread only.
class CommentTile {
  public:
    virtual ~CommentTile() = default;
    // The photo's comment information (owned by the photo), or none.
    virtual CCommentInfo* getCommentInfo() const = 0;
    // Replaces (none: deletes) the photo's comment information.
    virtual void setCommentInfo(std::unique_ptr<CCommentInfo> info) = 0;
    virtual VlPhoto* getStoredPhoto() const = 0;
    // The album node that shows the photo.
    virtual CAlbum* getAlbumNode() const = 0;
};

// The comment view of an interface photo: none until photos provide one through the lookup the
// photo layer installs.
CommentTile* commentTileOf(CPhoto* photo);
void setCommentTileLookup(CommentTile* (*lookup)(CPhoto* photo));

// One comment of a photo: the live comment (borrowed from the result set) and its ranked
// reference in the album's "comments".
struct CComment {
    VlComment* comment = nullptr;
    VlRankedRef ref;
};

class CCommentInfo {
  public:
    // The change id up to which the user has read.
    int64_t getLastRead() const { return m_lastRead; }
    void setLastRead(int64_t changeId) { m_lastRead = changeId; }
    bool isUnread() const { return m_unread; }
    // Sorted by ranked reference (rank, then path text); no two equal references.
    const std::vector<std::unique_ptr<CComment>>& getComments() const { return m_comments; }

    // The largest change id of a comment by someone other than the logged-in user; -1 without.
    int64_t latestForeignChangeId() const;
    // Some comment by someone else has a change id above `changeId`.
    bool hasUnreadSince(int64_t changeId) const;
    // Inserts in order; a reference already held leaves the list unchanged (false).
    bool insertComment(const VlRankedRef& ref, VlComment* comment);
    // Removes the first entry holding the comment; false without one.
    bool removeComment(const VlComment* comment);
    // unread := comments by others after the last read; the photo's album follows.
    void refreshUnread(CommentTile& photo);

  private:
    int64_t m_lastRead = 0;
    bool m_unread = false;
    std::vector<std::unique_ptr<CComment>> m_comments;
};

// The user's read position reaches the photo (giving it a comment information when it has
// none).
void applyCommentStatus(const VlCommentStatus& status, CommentTile& photo);
// Kinds of updateCommentInfo.
constexpr int kCommentAdded = 0;
constexpr int kCommentRemoved = 1;
// A comment of the photo was added or changed (kCommentAdded) or removed (kCommentRemoved).
void updateCommentInfo(int kind, VlComment& comment, const VlRankedRef& ref, CommentTile& photo);
// The user has seen the photo's comments: the read position moves to the newest comment by
// someone else and is saved; nothing when there is none.
void markCommentsRead(CommentTile& photo);
