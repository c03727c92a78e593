// Bytes written by a format of another major version.
#pragma once

#include <cstdint>
#include <string>

#include "framework/base/vl_exception.h"

// The message reads "Incompatible version <found major>.<found minor> for type <name>
// (requires compatibility with <required major>.<required minor>" with no closing parenthesis
// (the text is matched as it stands). Type text "VlIncompatiableVersionException".
class VlIncompatibleVersionException : public VlException {
  public:
    // `name` is what was being read ("record"); the required version is the record format's.
    VlIncompatibleVersionException(std::u16string name, uint8_t foundMajor, uint8_t foundMinor);

    const std::u16string& getName() const { return m_name; }
    uint8_t getFoundMajor() const { return m_foundMajor; }
    uint8_t getFoundMinor() const { return m_foundMinor; }
    uint8_t getRequiredMajor() const { return m_requiredMajor; }
    uint8_t getRequiredMinor() const { return m_requiredMinor; }

  private:
    std::u16string m_name;
    uint8_t m_foundMajor;
    uint8_t m_foundMinor;
    uint8_t m_requiredMajor;
    uint8_t m_requiredMinor;
};
