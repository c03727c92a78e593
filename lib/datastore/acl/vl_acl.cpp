/*
 * Stores access masks in a map keyed by collection path and vector name, and moves that map to and
 * from records. Loading and saving both enter through exchange, which handles the base fields
 * first and then hands the map to readElems or writeElems. The mask and change id getters share
 * one lookup, findElem, which builds its key with the same makeKey that setElem reaches through
 * getKey, so stored and searched keys agree.
 */
#include "datastore/acl/vl_acl.h"

#include "datastore/object/vl_map_field.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"

using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlAcl, VlDatastoreObject);
VL_REGISTER_OBJECT(VlAcl::AclElem, VlObject);

namespace {

VlLogger* objectLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.datastore_object");
    return s_log;
}

constexpr const char* kElemsKey = "elems";

}  // namespace

VlAcl::AclElem::AclElem(const VlPath& collPath, const std::u16string& refVecName, uint32_t mask,
                        uint32_t maskHistory, int64_t updateChid)
    : m_collPath(collPath),
      m_strRefVecName(refVecName),
      m_iMask(mask),
      m_iMaskHistory(maskHistory),
      m_iUpdateChid(updateChid) {}

// One field list serves both loading and saving, so the names here are the stored format; renaming
// one makes existing records fail to load.
void VlAcl::AclElem::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchangePath("coll_path", m_collPath, ex);
    X::exchangeString("ref_vec_name", m_strRefVecName, ex);
    X::exchange("mask", m_iMask, ex);
    X::exchange("mask_history", m_iMaskHistory, ex);
    X::exchange("update_chid", m_iUpdateChid, ex);
}

std::u16string VlAcl::AclElem::getKey() const {
    return makeKey(m_collPath, m_strRefVecName);
}

VlAcl::VlAcl() {
    setFlags(kLocalOnlyFlags);
}

VlAcl::~VlAcl() = default;

void VlAcl::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    // The status from readElems is dropped here, so a malformed map gives an empty list instead of
    // a failed load.
    if (ex.isLoading()) {
        readElems(*ex.record, m_elems);
    } else {
        writeElems(*ex.record, m_elems);
    }
}

std::u16string VlAcl::makeKey(const VlPath& collPath, const std::u16string& refVecName) {
    return collPath.getText() + u"$" + refVecName;
}

int VlAcl::readElems(const VlRecord& record, ElemMap& elems) {
    static const VlObjectType expected(u"VlAcl::AclElem");
    return vl_map_field::readMapField(
        record, kElemsKey, elems, [](const VlRecordField& field, AclElem& elem) {
            return vl_map_field::readObjectEntry(field, expected, elem);
        });
}

void VlAcl::writeElems(VlRecord& record, ElemMap& elems) {
    vl_map_field::writeMapField(
        record, kElemsKey, elems,
        [](VlRecordField& field, AclElem& elem) { vl_map_field::writeObjectEntry(field, elem); },
        false);
}

// Takes the name before the path, the reverse of makeKey. The pointer refers into m_elems and
// stays valid until that entry is erased.
const VlAcl::AclElem* VlAcl::findElem(const std::u16string& refVecName,
                                      const VlPath& collPath) const {
    const auto found = m_elems.find(makeKey(collPath, refVecName));
    return found == m_elems.end() ? nullptr : &found->second;
}

// A missing entry and an entry whose mask is 0 give the same answer.
uint32_t VlAcl::getMask(const std::u16string& refVecName, const VlPath& collPath) const {
    const AclElem* elem = findElem(refVecName, collPath);
    return elem != nullptr ? elem->getMask() : 0;
}

uint32_t VlAcl::getMaskHistory(const std::u16string& refVecName, const VlPath& collPath) const {
    const AclElem* elem = findElem(refVecName, collPath);
    return elem != nullptr ? elem->getMaskHistory() : 0;
}

int64_t VlAcl::getUpdateChid(const std::u16string& refVecName, const VlPath& collPath) const {
    const AclElem* elem = findElem(refVecName, collPath);
    if (elem == nullptr) {
        // An entry can itself hold 0, so this log line is what tells a missing entry apart.
        VL_LOG(objectLog(), kLogDebug2,
               u"getUpdateChid: entry not found for key " << makeKey(collPath, refVecName));
        return 0;
    }
    return elem->getUpdateChid();
}

void VlAcl::setElem(const AclElem& elem) {
    // Replaces the whole entry and merges nothing: earlier maskHistory bits survive only if the
    // caller has put them in elem.
    m_elems.insert_or_assign(elem.getKey(), elem);
}
