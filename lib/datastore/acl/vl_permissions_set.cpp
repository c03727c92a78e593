/*
 * Keeps one mask per resource name and one for the collection, and moves both through a single
 * exchange that serves loading and saving alike. The order is fixed: the base object's fields, the
 * map, then col_perms.
 */
#include "datastore/acl/vl_permissions_set.h"

#include "datastore/object/vl_map_field.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlPermissionsSet, VlObject);

namespace {

constexpr const char* kMapKey = "map";

}  // namespace

void VlPermissionsSet::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    if (ex.isLoading()) {
        // A throw here leaves m_iColPerms as it was, since col_perms is exchanged only afterwards.
        vl_map_field::raiseUnlessRead(
            kMapKey,
            vl_map_field::readMapField(*ex.record, kMapKey, m_masks, vl_map_field::readMaskEntry));
    } else {
        vl_map_field::writeMapField(*ex.record, kMapKey, m_masks, vl_map_field::writeMaskEntry,
                                    true);
    }
    VlRecordExchangeT::exchange("col_perms", m_iColPerms, ex);
}

void VlPermissionsSet::setPermission(const std::u16string& name, uint32_t mask) {
    m_masks[name] = mask;
}

bool VlPermissionsSet::getPermission(const std::u16string& name, uint32_t& mask) const {
    const auto found = m_masks.find(name);
    if (found == m_masks.end()) {
        return false;
    }
    mask = found->second;
    return true;
}

void VlPermissionsSet::merge(const VlPermissionsSet& other) {
    for (const auto& [name, mask] : other.m_masks) {
        // Replaces rather than combines: a name with mask 1 here and 2 in `other` ends as 2, not
        // 3.
        m_masks[name] = mask;
    }
    // Taken even when it is 0.
    m_iColPerms = other.m_iColPerms;
}

bool VlPermissionsSet::equals(const VlPermissionsSet& other) const {
    return m_iColPerms == other.m_iColPerms && m_masks == other.m_masks;
}
