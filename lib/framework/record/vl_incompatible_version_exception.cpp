#include "framework/record/vl_incompatible_version_exception.h"

namespace {
std::u16string decimal(unsigned v) {
    const std::string narrow = std::to_string(v);
    return std::u16string(narrow.begin(), narrow.end());
}
}  // namespace

VlIncompatibleVersionException::VlIncompatibleVersionException(std::u16string name,
                                                               const VlVersion& found)
    : VlException(u"VlIncompatiableVersionException"),
      m_name(std::move(name)),
      m_found(found),
      m_required(VlVersion::recordFormat()) {
    setMessage(u"Incompatible version " + decimal(m_found.getMajor()) + u"." +
               decimal(m_found.getMinor()) + u" for type " + m_name +
               u" (requires compatibility with " + decimal(m_required.getMajor()) + u"." +
               decimal(m_required.getMinor()));
}
