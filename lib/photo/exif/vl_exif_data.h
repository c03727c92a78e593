// VlExifData: the EXIF summary a photo keeps in its "Exif" sub-record, and its display texts.
#pragma once

#include <string>

#include "framework/object/vl_object.h"
#include "photo/exif/vl_exif_values.h"

// Registered as "VlExifData" (parent "VlObject"). Record form, keys in this order, none local
// (EXIF data syncs with its photo); a missing or unreadable field loads as its unset value and
// never fails the load:
//   "Orient", "ExpoProg", "Meter", "Light", "Flash", "Sensing", "ExpoMode", "WhiteBal": uint;
//   "OrigDate", "DigiDate" and the rationals "ExpoTime", "FNum", "ExpoBias", "Focal": int64;
//   "SubSec": uint; "ISO": int, read back into 16 bits; "CamMake", "CamModel", "Artist",
//   "Copyright": strings.
// Saving overwrites a present field (its flags kept) and creates an absent one only for a value
// that is set, so an empty VlExifData writes no field at all.
class VlExifData : public VlObject {
  public:
    // Every value unset (the registry's instances).
    VlExifData() = default;
    explicit VlExifData(const VlExifValues& values) : m_values(values) {}
    VlExifData(const VlExifData&) = default;
    VlExifData& operator=(const VlExifData&) = default;
    ~VlExifData() override = default;

    void exchange(VlRecordExchange& ex) override;

    const VlExifValues& values() const { return m_values; }
    VlExifValues& values() { return m_values; }

    // Display texts of the property pane. Each writes its result into `out`; where a value is
    // unset some leave `out` as the caller had it (as each says).

    // formatLocalTime(OrigDate, format) when OrigDate > 0, else empty.
    void dateText(const char* format, std::u16string& out) const;
    // "1/125", "1.5 sec.", "0 sec.", "6.7e+02 msec."; unchanged when unset, empty for d = 0.
    void exposureTimeText(std::u16string& out) const;
    // "f 2.8"; unchanged when the numerator or denominator is 0.
    void apertureText(std::u16string& out) const;
    // "5.8 mm" (4 significant digits); unchanged when the numerator or denominator is 0.
    void focalLengthText(std::u16string& out) const;
    // "-0.33 EV"; unchanged when the numerator or denominator is 0.
    void exposureBiasText(std::u16string& out) const;
    // The ISO speed as an unsigned 16-bit number ("51200"); unchanged when 0.
    void isoText(std::u16string& out) const;
    // Table look-ups; a value without a row gives the empty text.
    void exposureProgramText(std::u16string& out) const;
    void meteringText(std::u16string& out) const;
    void flashText(std::u16string& out) const;
    void whiteBalanceText(std::u16string& out) const;
    // The make normalised by the maker table ("NIKON CORPORATION" gives "Nikon"), else as it is.
    void cameraMakeText(std::u16string& out) const;
    // The model without a leading "PENTAX ", "Canon ", "KODAK " or "NIKON ".
    void cameraModelText(std::u16string& out) const;

  private:
    VlExifValues m_values;
};
