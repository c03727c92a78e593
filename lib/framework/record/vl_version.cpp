/*
 * Loads and saves a four-part version through one exchange method, orders versions by those four
 * parts and prints them as dotted decimal.
 */
#include "framework/record/vl_version.h"

#include <string>
#include <tuple>

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/record/vl_record_format.h"

VL_REGISTER_OBJECT(VlVersion, VlObject);

VlVersion::VlVersion(uint8_t major, uint8_t minor, uint8_t revision, uint8_t build,
                     uint32_t buildDate)
    : m_major(major),
      m_minor(minor),
      m_revision(revision),
      m_build(build),
      m_buildDate(buildDate) {}

void VlVersion::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    VlRecordExchangeT::exchange("major", m_major, ex);
    VlRecordExchangeT::exchange("minor", m_minor, ex);
    VlRecordExchangeT::exchange("revision", m_revision, ex);
    VlRecordExchangeT::exchange("build", m_build, ex);
    VlRecordExchangeT::exchange("buildDate", m_buildDate, ex);
}

bool VlVersion::isNewerThan(const VlVersion& a, const VlVersion& b) {
    return std::tie(a.m_major, a.m_minor, a.m_revision, a.m_build) >
           std::tie(b.m_major, b.m_minor, b.m_revision, b.m_build);
}

void VlVersion::toText(std::u16string& out) const {
    // std::to_string promotes the uint8_t parts to int, so they print as numbers, not characters.
    const std::string text = std::to_string(m_major) + "." + std::to_string(m_minor) + "." +
                             std::to_string(m_revision) + "." + std::to_string(m_build);
    // Digits and dots are ASCII, so widening each char gives valid UTF-16.
    out.append(text.begin(), text.end());
}

const VlVersion& VlVersion::recordFormat() {
    static const VlVersion s_format(vl_record::kMajorVersion, vl_record::kMinorVersion, 0, 0, 0);
    return s_format;
}
