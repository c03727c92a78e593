// VlMessageException: a message the protocol cannot accept (an incompatible header version).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/base/vl_exception.h"

// Type text "VlMessageException"; the message is the code in decimal, " (", the text and ")".
class VlMessageException : public VlException {
  public:
    // The header's major version is not the protocol's.
    static constexpr int32_t kIncompatibleVersion = 2;

    VlMessageException(int32_t code, std::u16string_view text);

    int32_t getCode() const { return m_code; }

  private:
    int32_t m_code;
};
