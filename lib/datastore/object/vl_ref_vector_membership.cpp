/*
 * Describes one object's place in a reference vector: how its map key is built, how it travels
 * through a record, and which vectors accept members from another bucket. The last is decided by a
 * fixed table of vector names and types.
 */
#include "datastore/object/vl_ref_vector_membership.h"

#include <string_view>

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlRefVectorMembership, VlObject);

namespace {

// The vectors a record of another bucket may join, and the type it must be of there (the
// collection's own vector names; the collection layer lies above this one).
struct CrossBucketVector {
    std::u16string_view vector;
    std::u16string_view type;
};
// Each name appears once, because the lookup stops at the first match and a second row for it
// would be ignored.
constexpr CrossBucketVector kCrossBucketVectors[] = {
    {u"ShareRecvInfo", u"VlReceivedShareInfo"},
    {u"PendingShares", u"VlShareRequestBase"},
    {u"PendingUnshares", u"VlShareRequestBase"},
    {u"Pending Access Updates", u"VlShareRequestBase"},
};

}  // namespace

VlRefVectorMembership::VlRefVectorMembership(VlPath vectorPath, std::u16string vectorName,
                                             uint32_t rank)
    : m_vp(std::move(vectorPath)), m_vn(std::move(vectorName)), m_rank(rank) {}

// Path "/a" and name "b" give "/a$b". Since getKey builds on this, changing either part of a
// stored membership means filing it under a new key.
std::u16string VlRefVectorMembership::makeKey(const VlPath& vectorPath,
                                              const std::u16string& vectorName) {
    return vectorPath.getText() + u"$" + vectorName;
}

bool VlRefVectorMembership::admitsFromAnotherBucket(const VlObjectType& type) const {
    for (const CrossBucketVector& allowed : kCrossBucketVectors) {
        if (m_vn == allowed.vector) {
            // The name must match exactly, but subtypes of the listed type are admitted too.
            return type.isA(allowed.type);
        }
    }
    return false;
}

void VlRefVectorMembership::exchange(VlRecordExchange& ex) {
    using X = VlRecordExchangeT;
    VlObject::exchange(ex);
    X::exchangeString("vn", m_vn, ex);
    X::exchangePath("vp", m_vp, ex);
    X::exchange("rank", m_rank, ex);
    X::exchangeOptionalBool("rm", m_rm, false, vl_record::kKeepFlags, ex);
    X::exchangeWithDefault("rmch", m_rmch, 0, vl_record::kKeepFlags, ex);
}
