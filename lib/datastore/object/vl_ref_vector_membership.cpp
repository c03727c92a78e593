#include "datastore/object/vl_ref_vector_membership.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlRefVectorMembership, VlObject);

VlRefVectorMembership::VlRefVectorMembership(VlPath vectorPath, std::u16string vectorName,
                                             uint32_t rank)
    : m_vp(std::move(vectorPath)), m_vn(std::move(vectorName)), m_rank(rank) {}

std::u16string VlRefVectorMembership::makeKey(const VlPath& vectorPath,
                                              const std::u16string& vectorName) {
    return vectorPath.getText() + u"$" + vectorName;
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
