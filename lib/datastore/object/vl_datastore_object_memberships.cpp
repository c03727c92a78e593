// The memberships of a datastore object: their "vm" field, look-ups and the filtered walk.
#include "datastore/object/vl_datastore_object.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* membershipLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.datastore_object");
    return s_log;
}

// These are the status values of getSubrecordField, which readMembershipMap hands on unchanged;
// its third value, 2 for an absent field, needs no name here.
constexpr int kRead = 0;
constexpr int kNotReadable = 1;

}  // namespace

// Every condition must hold. A default filter lets through each membership that is not removed.
bool VlDatastoreObject::MembershipFilter::passes(const VlRefVectorMembership& membership) const {
    if (!vp.empty() && membership.getVectorPath() != vp) {
        return false;
    }
    if (!vn.empty() && membership.getVectorName() != vn) {
        return false;
    }
    // A removed membership needs one of the two flags to get past this test, while a live one is
    // stopped only by onlyRemoved.
    if (membership.isRemoved() ? !(includeRemoved || onlyRemoved) : onlyRemoved) {
        return false;
    }
    // The bound applies to live memberships as well: addMembership sets their removal change id to
    // 0, so with minRmch 5 they are dropped.
    return membership.getRemovalChangeId() >= minRmch;
}

VlDatastoreObject::MembershipIterator::MembershipIterator(const VlDatastoreObject& object,
                                                          MembershipFilter filter)
    : m_pMap(&object.m_memberships), m_filter(std::move(filter)) {}

VlDatastoreObject::MembershipIterator::MembershipIterator(const VlRecord& record,
                                                          MembershipFilter filter)
    : m_filter(std::move(filter)) {
    // Shared ownership lets copies of the iterator walk the same map, so the raw pointer and the
    // position stay valid in each copy. The read status can be ignored because a failed read
    // leaves the map empty and the walk ends at once.
    auto map = std::make_shared<MembershipMap>();
    readMembershipMap(record, *map);
    m_readMap = std::move(map);
    m_pMap = m_readMap.get();
}

bool VlDatastoreObject::MembershipIterator::getNext(const VlRefVectorMembership*& membership) {
    membership = nullptr;
    if (m_pMap == nullptr) {
        VL_LOG_AT(membershipLog(), kLogError, u"getNext called on invalid iterator");
        return false;
    }
    if (!m_bStarted) {
        m_pos = m_pMap->begin();
        m_bStarted = true;
    } else if (m_pos != m_pMap->end()) {
        // Steps off the membership returned last time. At the end the position stays put, so
        // further calls keep answering false.
        ++m_pos;
    }
    for (; m_pos != m_pMap->end(); ++m_pos) {
        if (m_filter.passes(m_pos->second)) {
            membership = &m_pos->second;
            return true;
        }
    }
    return false;
}

// The position is left as it was and may refer to a map that is gone; the null map pointer and the
// cleared start flag keep it from being used.
void VlDatastoreObject::MembershipIterator::release() {
    m_readMap.reset();
    m_pMap = nullptr;
    m_filter = MembershipFilter();
    m_bStarted = false;
}

VlDatastoreObject::MembershipIterator VlDatastoreObject::membershipLookup(const VlRecord& record,
                                                                          MembershipFilter filter) {
    return MembershipIterator(record, std::move(filter));
}

// Removed memberships count as absent because the filter keeps its default flags. An empty owner
// or vector matches any, giving the first match in key order. The pointer leads into this object's
// map, so reloading the object invalidates it.
const VlRefVectorMembership* VlDatastoreObject::findMembership(const VlPath& owner,
                                                               const std::u16string& vector) const {
    MembershipFilter filter;
    filter.vp = owner;
    filter.vn = vector;
    MembershipIterator walk(*this, std::move(filter));
    const VlRefVectorMembership* found = nullptr;
    walk.getNext(found);
    return found;
}

void VlDatastoreObject::addMembership(const VlPath& owner, const std::u16string& vector,
                                      uint32_t rank) {
    // Finds the entry or creates a blank one, so adding the same owner and vector twice leaves one
    // membership with the later rank.
    VlRefVectorMembership& membership =
        m_memberships[VlRefVectorMembership::makeKey(owner, vector)];
    membership.setVectorPath(owner);
    membership.setVectorName(vector);
    membership.setRank(rank);
    membership.setRemoved(false);
    membership.setRemovalChangeId(0);
}

// The entry stays in the map, so it is still saved and can be walked with includeRemoved, but
// findMembership no longer returns it.
void VlDatastoreObject::markMembershipRemoved(const VlPath& owner, const std::u16string& vector) {
    const auto found = m_memberships.find(VlRefVectorMembership::makeKey(owner, vector));
    if (found == m_memberships.end()) {
        return;
    }
    found->second.setRemoved(true);
    found->second.setRemovalChangeId(0);
}

int VlDatastoreObject::readMembershipMap(const VlRecord& record, MembershipMap& map) {
    map.clear();
    VlRecord vm(VlRecord::kUnbound);
    const int status = getSubrecordField(record, "vm", vm);
    if (status != kRead) {
        return status;
    }
    for (VlRecordFieldIterator it = vm.fieldsBegin(); it.isValid(); ++it) {
        const VlRecordField& field = it.loadCurrent();
        if (field.getType() != vl_record::kKindRecord) {
            continue;
        }
        VlRefVectorMembership membership;
        bool loaded = false;
        try {
            loaded = field.loadObject(membership);
        } catch (const VlException&) {
            // Logged where it was raised; one bad membership spoils the whole map.
        }
        if (!loaded) {
            VL_LOG(membershipLog(), kLogDebug1, u"malformed membership " << field.getName());
            // Drops what was read so far: if the third of five memberships fails, the caller gets
            // none, not the first two.
            map.clear();
            return kNotReadable;
        }
        std::u16string key;
        utf8ToWide(field.getName(), key);
        // The key is the field's own name, not one rebuilt by makeKey, and a repeated name keeps
        // the first membership.
        map.emplace(std::move(key), std::move(membership));
    }
    return kRead;
}

void VlDatastoreObject::markMembershipChanged(MembershipMap& map, const VlRecord& record,
                                              bool* changed) {
    readMembershipMap(record, map);
    if (changed != nullptr) {
        *changed = true;
    }
}

void VlDatastoreObject::exchangeMemberships(VlRecordExchange& ex) {
    if (ex.isLoading()) {
        // Missing or malformed memberships load as none; they never fail the object.
        readMembershipMap(*ex.record, m_memberships);
        return;
    }
    VlRecordField field = ex.record->getField("vm");
    // With nothing to write, a record without the field stays without it; a field that exists is
    // still processed below, even for an empty map.
    if (m_memberships.empty() && !field.isValid()) {
        return;
    }
    if (!field.isValid()) {
        field = ex.record->getOrCreateField("vm");
    }
    field.makeSubrecord(vl_record::kNewTocSlots);
    VlRecord vm(VlRecord::kUnbound);
    field.openSubrecord(vm);
    // Each map key becomes a UTF-8 field name, the reverse of the conversion in readMembershipMap,
    // so the keys come back on the next load.
    for (auto& [key, membership] : m_memberships) {
        vm.getOrCreateField(makeUtf8String(key)).setObject(membership);
    }
}
