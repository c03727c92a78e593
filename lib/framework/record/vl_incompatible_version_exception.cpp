#include "framework/record/vl_incompatible_version_exception.h"

#include "framework/record/vl_record_format.h"

namespace {
std::u16string decimal(unsigned v) {
    const std::string narrow = std::to_string(v);
    return std::u16string(narrow.begin(), narrow.end());
}
}  // namespace

VlIncompatibleVersionException::VlIncompatibleVersionException(std::u16string name,
                                                               uint8_t foundMajor,
                                                               uint8_t foundMinor)
    : VlException(u"VlIncompatiableVersionException"),
      m_name(std::move(name)),
      m_foundMajor(foundMajor),
      m_foundMinor(foundMinor),
      m_requiredMajor(vl_record::kMajorVersion),
      m_requiredMinor(vl_record::kMinorVersion) {
    setMessage(u"Incompatible version " + decimal(m_foundMajor) + u"." + decimal(m_foundMinor) +
               u" for type " + m_name + u" (requires compatibility with " +
               decimal(m_requiredMajor) + u"." + decimal(m_requiredMinor));
}
