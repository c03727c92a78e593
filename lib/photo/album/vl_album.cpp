/*
 * Sets up an album's three vectors and default permissions, and carries its own fields between
 * object and record. One exchange routine serves loading and saving, after the parent's fields;
 * only the cover path branches on the direction.
 */
#include "photo/album/vl_album.h"

#include "datastore/acl/vl_acl.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/record/vl_record_format.h"

using X = VlRecordExchangeT;
using vl_record::kKeepFlags;

VL_REGISTER_OBJECT(VlAlbum, VlCollectionObject);

namespace {

constexpr const char* kCoverPhotoPath = "CoverPhotoPath";

}  // namespace

VlAlbum::VlAlbum() {
    // Borrowed pointers, set before anything else because the accessors dereference them without a
    // check.
    m_files = &getRefVector(kFiles);
    m_collections = &getRefVector(kCollections);
    m_comments = &getRefVector(kComments);

    VlPermissionsSet defaults;
    defaults.setPermission(kFiles, VlAcl::kRead);
    defaults.setPermission(kComments, VlAcl::kRead | VlAcl::kWrite);
    defaults.setPermission(kShareList, VlAcl::kRead);
    defaults.setColPerms(1);
    setDefaultPerms(defaults);
}

VlAlbum::~VlAlbum() = default;

void VlAlbum::exchange(VlRecordExchange& ex) {
    VlCollectionObject::exchange(ex);
    X::exchange("SortRank", m_iSortRank, ex);
    exchangeCoverPhotoPath(ex);
    X::exchange("AlbumType", m_iAlbumType, ex);
    X::exchange("ReadOnly", m_bReadOnly, ex);
    X::exchangeOptionalBool("GroupAlbum", m_bGroupAlbum, false, kKeepFlags, ex);
    X::exchangeOptionalBool("UnannouncedPhotos", m_bUnannouncedPhotos, false, kKeepFlags, ex);
}

void VlAlbum::exchangeCoverPhotoPath(VlRecordExchange& ex) {
    if (ex.isLoading()) {
        // Any result but kRead clears the path, so loading into a used album cannot keep its
        // former cover.
        if (X::readPath(*ex.record, kCoverPhotoPath, m_coverPhotoPath) != X::kRead) {
            m_coverPhotoPath.clear();
        }
        return;
    }
    // A field already in the record is written even when the path is empty, so removing a cover
    // overwrites the stored one.
    if (ex.record->getField(kCoverPhotoPath).isValid() || !m_coverPhotoPath.getText().empty()) {
        ex.record->getOrCreateField(kCoverPhotoPath).setPath(m_coverPhotoPath, kKeepFlags);
    }
}
