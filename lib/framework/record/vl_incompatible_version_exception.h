// Bytes written by a format of another major version.
#pragma once

#include <cstdint>
#include <string>

#include "framework/base/vl_exception.h"
#include "framework/record/vl_version.h"

// The message reads "Incompatible version <found major>.<found minor> for type <name>
// (requires compatibility with <required major>.<required minor>" with no closing parenthesis
// (the text is matched as it stands). Type text "VlIncompatiableVersionException".
class VlIncompatibleVersionException : public VlException {
  public:
    // `name` is what was being read ("record"); the required version is the record format's.
    VlIncompatibleVersionException(std::u16string name, const VlVersion& found);
    // The record reader's form: version found major.minor (revision and build 0).
    VlIncompatibleVersionException(std::u16string name, uint8_t foundMajor, uint8_t foundMinor)
        : VlIncompatibleVersionException(std::move(name),
                                         VlVersion(foundMajor, foundMinor, 0, 0, 0)) {}

    const std::u16string& getName() const { return m_name; }
    const VlVersion& getFound() const { return m_found; }
    const VlVersion& getRequired() const { return m_required; }
    uint8_t getFoundMajor() const { return m_found.getMajor(); }
    uint8_t getFoundMinor() const { return m_found.getMinor(); }
    uint8_t getRequiredMajor() const { return m_required.getMajor(); }
    uint8_t getRequiredMinor() const { return m_required.getMinor(); }

  private:
    std::u16string m_name;
    VlVersion m_found;
    VlVersion m_required;
};
