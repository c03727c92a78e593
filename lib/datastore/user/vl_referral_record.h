// VlReferralRecord: one referral entry of a user account.
#pragma once

#include <string>

#include "framework/object/vl_object.h"
#include "framework/value/vl_timestamp.h"

// Record form (strict): "partner" string, "product" string, "timestamp" time. Defaults: empty,
// empty, the zero time.
class VlReferralRecord : public VlObject {
  public:
    VlReferralRecord() = default;

    void exchange(VlRecordExchange& ex) override;

    const std::u16string& getPartner() const { return m_strPartner; }
    void setPartner(const std::u16string& partner) { m_strPartner = partner; }
    const std::u16string& getProduct() const { return m_strProduct; }
    void setProduct(const std::u16string& product) { m_strProduct = product; }
    const VlTimestamp& getTimestamp() const { return m_timestamp; }
    void setTimestamp(const VlTimestamp& timestamp) { m_timestamp = timestamp; }

  private:
    std::u16string m_strPartner;
    std::u16string m_strProduct;
    VlTimestamp m_timestamp;
};
