// VlAlbum: the stored record of one album, a named collection of photos, sub-albums and
// comments with a cover photo, a sort rank, a kind and the access rules of the collection.
#pragma once

#include <cstdint>
#include <string>

#include "datastore/collection/vl_collection_object.h"
#include "framework/path/vl_path.h"

class VlRefVector;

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
// The constructor opens the handles of the vectors "files" (VlPhoto members), "collections"
// (sub-albums) and "comments" (VlComment members), in that order, and stores the permission set
// "default_perms": "files" read, "comments" read and write, "ShareList" read, col_perms 1. A new
// album has neither "public" nor "anon".
class VlAlbum : public VlCollectionObject {
  public:
    static constexpr const char16_t* kFiles = u"files";
    static constexpr const char16_t* kCollections = u"collections";
    static constexpr const char16_t* kComments = u"comments";
    static constexpr int32_t kDefaultAlbumType = 6;

    VlAlbum();
    ~VlAlbum() override;

    void exchange(VlRecordExchange& ex) override;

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
    // changes do not wait for their saves.
    bool isAsyncSave() const { return m_bAsyncSave; }

  protected:
    void setGroupAlbumFlag(bool groupAlbum) { m_bGroupAlbum = groupAlbum; }

  private:
    void exchangeCoverPhotoPath(VlRecordExchange& ex);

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
