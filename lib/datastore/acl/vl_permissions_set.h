// VlPermissionsSet: the rights of one principal on a collection, per resource.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "framework/object/vl_object.h"

// A mask per resource name (a reference vector name such as "files" or "comments") plus a mask
// for the collection object itself; masks hold VlAcl::kRead (1) and VlAcl::kWrite (2).
// Collections keep one per principal and share records carry them. A value: copies take the
// whole map and col_perms.
//
// Record form (strict): "map", a map-valued field (vl_map_field.h) whose entries are uint masks
// named by the resource name, always written (an empty sub-record for an empty set); then
// "col_perms" uint. Loading a record without "map", with a "map" that is no sub-record or with an
// entry that is not a uint throws VlRecordException "exchange of map failed with status <s>"
// (2 absent, 1 otherwise) and leaves the set's map empty; without "col_perms" the strict
// exchange's "exchange of col_perms failed with status 2". Names that left the map stay in the
// record as null tombstones.
class VlPermissionsSet : public VlObject {
  public:
    using MaskMap = std::map<std::u16string, uint32_t>;

    VlPermissionsSet() = default;
    VlPermissionsSet(const VlPermissionsSet&) = default;
    VlPermissionsSet& operator=(const VlPermissionsSet&) = default;
    ~VlPermissionsSet() override = default;

    void exchange(VlRecordExchange& ex) override;

    // Sets or replaces the mask of the name.
    void setPermission(const std::u16string& name, uint32_t mask);
    // True and the mask when the name has an entry; false with `mask` untouched otherwise.
    bool getPermission(const std::u16string& name, uint32_t& mask) const;
    // Every entry of `other` set into this set (names only here stay), then other's col_perms.
    void merge(const VlPermissionsSet& other);
    // The same entries with the same masks, and the same col_perms.
    bool equals(const VlPermissionsSet& other) const;

    const MaskMap& getMasks() const { return m_masks; }
    uint32_t getColPerms() const { return m_iColPerms; }
    void setColPerms(uint32_t mask) { m_iColPerms = mask; }

  private:
    MaskMap m_masks;
    uint32_t m_iColPerms = 0;
};
