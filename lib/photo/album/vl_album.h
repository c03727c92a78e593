// VlAlbum: the stored record of one album, a named collection of photos, sub-albums and
// comments with a cover photo, a sort rank, a kind and the access rules of the collection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "datastore/collection/vl_collection_object.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "framework/path/vl_path.h"

class VlCommentStatus;
class VlDatastoreSession;
class VlReceivedShareInfo;
class VlResultSet;

// Registered as "VlAlbum" (parent "VlCollectionObject"). Record fields after the collection's:
//   "SortRank"           int, strict (-1 when new)
//   "CoverPhotoPath"     path; absent or not a path loads as the empty path; a present field is
//                        written with its flags kept, an absent one created only for a non-empty
//                        path
//   "AlbumType"          int, strict (6 when new; the values are the application's)
//   "ReadOnly"           bool, strict
//   "GroupAlbum"         bool, optional (default false), flags kept
//   "UnannouncedPhotos"  bool, optional (default false), flags kept
// A strict field absent or of another kind fails the load with VlRecordException "exchange of
// <key> failed with status <1|2>". No field is local: an album is synced whole.
//
// The constructor creates the handles of the vectors "files" (VlPhoto members), "collections"
// (sub-albums) and "comments" (VlComment members), in that order, and stores the permission set
// "default_perms": "files" read, "comments" read and write, "ShareList" read, col_perms 1. A new
// album has neither "public" nor "anon".
//
// Permissions: every test reads the effective set of its principal: the stored set, unless the
// newest pending access update ("Pending Access Updates", walked from its last member) carries
// one for the resource. A change never touches the stored sets: it becomes one pending
// VlPermSetUpdateRequest that folds in the previous pending one, until the service applies it.
//
// The operations on the vectors and the share queries need the album live in a result set (the
// vectors they change opened), on the thread that owns the result set. Logger "photo.vlalbum":
// the permission setters trace at level 8, failed request saves log at level 5.
class VlAlbum : public VlCollectionObject {
  public:
    static constexpr const char16_t* kFiles = u"files";
    static constexpr const char16_t* kCollections = u"collections";
    static constexpr const char16_t* kComments = u"comments";
    static constexpr int32_t kDefaultAlbumType = 6;

    // The principals of hasPermission.
    enum PermSet { kPublicSet = 0, kAnonSet = 1, kDefaultSet = 2 };
    // The pending request withdrawPendingRequest looks for.
    enum class RequestKind { kAdd, kRemove };

    VlAlbum();
    ~VlAlbum() override;

    void exchange(VlRecordExchange& ex) override;

    // ---- Permissions ----

    // "public" grants read on "files".
    bool isPublic();
    // "anon" does not grant read on "files" (so an album without "anon" is restricted).
    bool isRestricted();
    // "default_perms" grants write on "comments".
    bool allowsComments();
    // A group album whose "default_perms" grants write on "files".
    bool isGroupAlbumActive();
    // The effective set of the principal (a PermSet; false for any other index) has the
    // resource with a mask sharing a bit with `mask`.
    bool hasPermission(int setIndex, const std::u16string& resource, uint32_t mask);

    // Each setter traces "<name> from <old> to <new> for <path>", does nothing when the value
    // already holds, and otherwise issues one pending access update. setPublic and setRestricted
    // also change "reshare" and save the album through the session. Those that answer say
    // whether every save they made held (true when nothing was to be saved); a failed save is
    // logged.
    bool setPublic(bool isPublic, VlDatastoreSession& session);
    void setRestricted(bool restricted, VlDatastoreSession& session);
    // Turning comments off on a group album does nothing.
    bool setAllowComments(bool allow, VlDatastoreSession& session);
    // Activating an album that is no group album does nothing.
    bool setGroupAlbumActiveState(bool active, VlDatastoreSession& session);
    // Stores (and saves) the flag when it changes, then sets the active state (and, for a group
    // album, allows comments).
    bool setGroupAlbum(bool groupAlbum, bool activeState, VlDatastoreSession& session);
    // The flag alone, for an album not stored yet, whose first save is to carry it (then
    // setGroupAlbum finds the flag set and only sets the active state and comments).
    void setGroupAlbumFlag(bool groupAlbum) { m_bGroupAlbum = groupAlbum; }
    // The sets given (col_perms of each set to `colPerms`) merged over the previous pending
    // request's sets, or over the stored sets where that has none, saved as the one new pending
    // request; the previous request is removed only once the new one is saved, so a failed save
    // loses no change. Answers whether the new request was saved.
    bool requestPermissionUpdate(VlPermissionsSet anon, VlPermissionsSet publicSet,
                                 VlPermissionsSet defaults, uint32_t colPerms,
                                 VlDatastoreSession& session);

    // ---- Sharing ----

    // One VlShareListAddRequest for all the albums, to the trimmed, lower-cased recipient,
    // granting "default_perms". Each album the session owns first gets `restricted`; each
    // withdraws the recipient's pending unshare and share. A failed save is logged.
    static void shareAlbums(const std::vector<VlAlbum*>& albums, const std::u16string& recipient,
                            const std::u16string& message, bool restricted, bool sendEmail,
                            VlDatastoreSession& session);
    static void share(VlAlbum& album, const std::u16string& recipient,
                      const std::u16string& message, bool restricted, bool sendEmail,
                      VlDatastoreSession& session);
    // One VlShareListRmvRequest for all the albums (nothing for none), as above.
    static void unshareAlbums(const std::vector<VlAlbum*>& albums, const std::u16string& recipient,
                              VlDatastoreSession& session);
    static void unshare(VlAlbum& album, VlDatastoreSession& session,
                        const std::u16string& recipient);
    // Unshares from every recipient of getShares, in its order.
    void unshareAll(VlDatastoreSession& session);
    // One VlShareUpdateNotificationRequest naming the albums, with an empty body. False when the
    // store refused the request (logged).
    static bool notifyShareUpdate(const std::vector<VlAlbum*>& albums, VlDatastoreSession& session);
    // Takes this album out of the recipient's first pending request of the kind and saves it.
    void withdrawPendingRequest(const std::u16string& recipient, RequestKind kind,
                                VlDatastoreSession& session);
    // The album lies at or below the session's base path (false without a session).
    bool isOwnedBy(const VlDatastoreSession* session) const;
    // An owned album clears "UnannouncedPhotos"; a received one the "modified" mark of its
    // received-share information. Saves only what changed.
    void clearNewPhotosMark(VlDatastoreSession& session);
    // The received-share record of the user whose records lie in `bucket` (borrowed): the
    // first member of "ShareRecvInfo" in that bucket, or null. The vector also holds records of
    // other buckets (other recipients', one the album's owner filed there), none of them hers.
    VlReceivedShareInfo* getReceivedShareInfo(int64_t bucket);
    // The sharer of the first share-list element for the recipient; empty when none.
    std::u16string getSharerEmail(const std::u16string& recipientEmail);

    // ---- Members and order ----

    // Appends the photo, or inserts it before `before`, saving it before it returns; a photo
    // already here is moved instead. False when the store refused the save (then nothing
    // changed, in the store or here).
    bool insertFile(VlDatastoreObject* photo, VlDatastoreObject* before);
    void removeFile(VlDatastoreObject* photo);
    // Moves the photo before `before` (or to the end) of the target's "files" (null: this
    // album). When another target already holds it, it leaves this album and moves there. A move
    // to another album is one save of the photo's record (leaving this album and joining the
    // other together), made before it returns: false when the store refused it (then nothing
    // changed). A move within the album is saved as the album's other changes are.
    bool moveFile(VlDatastoreObject* photo, VlAlbum* target, VlDatastoreObject* before);
    VlRefVector::iterator findFile(VlDatastoreObject* photo);
    // Moves the sub-album to the end of the target's "collections", as moveFile moves a photo:
    // to another album in one save made before it returns. False when the sub-album is not
    // here or the store refused the move.
    bool moveCollection(VlDatastoreObject* subAlbum, VlAlbum* target);
    // No photo is earlier (VlImg::getPhotoTime) than the one before it.
    bool isSortedByTime();
    // Reorders "files" by photo time, saving each photo at once; nothing when already sorted.
    void sortFilesByTime();
    // For an owned album: a cover that was the removed photo becomes the first other photo (or
    // none); with fillIfEmpty an empty cover becomes the first photo. Saves when it changed.
    void updateCoverPhoto(bool fillIfEmpty, const VlDatastoreObject* removedPhoto,
                          VlDatastoreSession& session);
    // One past the rank of the last comment; 0 without comments.
    uint32_t nextCommentNumber();
    // The session user's read position in the comments of the object, or none when there is
    // no such record yet.
    static std::unique_ptr<VlCommentStatus> getCommentStatus(VlDatastoreSession& session,
                                                             const VlPath& containerPath,
                                                             const VlPath& commentedObjPath);

    // ---- Other ----

    // Renames a writable album; with notify, saves it (notifyChanged).
    void setName(const std::u16string& name, bool notify);
    // Binds the album to the result set held by the handle and opens its "collections".
    void setResultSet(VlResultSet** resultSet);
    // Saves the album through its result set (asynchronously for every album); nothing when
    // unbound.
    void notifyChanged();

    VlRefVector& getFiles() { return *m_files; }
    VlRefVector& getCollections() { return *m_collections; }
    VlRefVector& getComments() { return *m_comments; }

    int32_t getSortRank() const { return m_iSortRank; }
    void setSortRank(int32_t rank) { m_iSortRank = rank; }
    const VlPath& getCoverPhotoPath() const { return m_coverPhotoPath; }
    void setCoverPhotoPath(const VlPath& path) { m_coverPhotoPath = path; }
    int32_t getAlbumType() const { return m_iAlbumType; }
    void setAlbumType(int32_t type) { m_iAlbumType = type; }
    bool isReadOnly() const { return m_bReadOnly; }
    void setReadOnly(bool readOnly) { m_bReadOnly = readOnly; }
    bool isGroupAlbum() const { return m_bGroupAlbum; }
    bool hasUnannouncedPhotos() const { return m_bUnannouncedPhotos; }
    void setUnannouncedPhotos(bool unannounced) { m_bUnannouncedPhotos = unannounced; }
    // True for every album: saves through the bound result set are asynchronous and vector
    // changes within the album do not wait for their saves (changes between albums do).
    bool isAsyncSave() const { return m_bAsyncSave; }

  private:
    void exchangeCoverPhotoPath(VlRecordExchange& ex);
    // The synchronous argument of every vector change.
    bool syncChanges() const { return !m_bAsyncSave; }

    VlRefVector* m_files = nullptr;
    VlRefVector* m_collections = nullptr;
    VlRefVector* m_comments = nullptr;
    int32_t m_iSortRank = -1;
    VlPath m_coverPhotoPath;
    int32_t m_iAlbumType = kDefaultAlbumType;
    bool m_bReadOnly = false;
    bool m_bGroupAlbum = false;
    bool m_bUnannouncedPhotos = false;
    bool m_bAsyncSave = true;
};
