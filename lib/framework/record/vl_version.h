// VlVersion: a four-part version number with a build date, used for the record format, the
// protocol version of the handshake and message headers, and the program's own version.
#pragma once

#include <cstdint>
#include <string>

#include "framework/object/vl_object.h"

// Registered with the object manager as "VlVersion". Record form: the strict uint fields
// "major", "minor", "revision", "build" and "buildDate"; a record lacking any of them cannot be
// loaded (VlRecordException "exchange of <key> failed with status 2").
class VlVersion : public VlObject {
  public:
    // All zero; the object factory's instances are filled by the load that follows.
    VlVersion() = default;
    VlVersion(uint8_t major, uint8_t minor, uint8_t revision, uint8_t build, uint32_t buildDate);
    VlVersion(const VlVersion&) = default;
    VlVersion& operator=(const VlVersion&) = default;
    ~VlVersion() override = default;

    void exchange(VlRecordExchange& ex) override;

    // True when `a` is greater than `b` comparing major, minor, revision, then build; the build
    // date is not compared.
    static bool isNewerThan(const VlVersion& a, const VlVersion& b);
    // Appends "major.minor.revision.build" in decimal.
    void toText(std::u16string& out) const;

    uint8_t getMajor() const { return m_major; }
    uint8_t getMinor() const { return m_minor; }
    uint8_t getRevision() const { return m_revision; }
    uint8_t getBuild() const { return m_build; }
    uint32_t getBuildDate() const { return m_buildDate; }

    // The version of the record format this program writes: 5.0.0.0, build date 0.
    static const VlVersion& recordFormat();

  private:
    uint8_t m_major = 0;
    uint8_t m_minor = 0;
    uint8_t m_revision = 0;
    uint8_t m_build = 0;
    uint32_t m_buildDate = 0;
};
