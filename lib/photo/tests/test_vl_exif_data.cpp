/*
 * Checks how camera metadata is packed, stored in a record and turned into display text.
 * VlExifValues holds the raw numbers and strings; VlExifData wraps them, moves them to and from a
 * VlRecord and formats single values into a string the caller supplies. Fractions travel as one
 * 64-bit number with the denominator in the high half, and dates as seconds parsed in the local
 * time zone, so tests that depend on the zone fix it first. Some text methods leave the caller's
 * string alone when there is no value and others clear it, which is why the strings start with a
 * marker text.
 */
#include "photo/exif/vl_exif_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"
#include "photo/exif/vl_exif_values.h"

namespace {

// Sets TZ for the scope of a test and restores the one before.
class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            // Copied before setenv() runs, since that call may invalidate the text getenv()
            // returned.
            m_old = old;
            m_had = true;
        }
        setenv("TZ", zone, 1);
        // Makes the C library take up the new zone; localtime_r() is not required to reread TZ by
        // itself.
        tzset();
    }
    ~ScopedTimeZone() {
        if (m_had) {
            setenv("TZ", m_old.c_str(), 1);
        } else {
            // A variable that was not there is removed rather than set to an empty text, which the
            // library would read as a zone setting.
            unsetenv("TZ");
        }
        tzset();
    }

  private:
    std::string m_old;
    // Tells a TZ that was missing from one that was set but empty; m_old is empty in both cases.
    bool m_had = false;
};

// Takes the numerator first, as a fraction is read, while packRational() wants the denominator
// first. withExposure(1, 125) therefore packs 125 and 1, meaning 1/125 second.
VlExifData withExposure(int32_t n, int32_t d) {
    VlExifValues values;
    values.m_expoTime = packRational(d, n);
    return VlExifData(values);
}

TEST(ExifValues, RationalsPackTheNumeratorIntoTheLowHalf) {
    EXPECT_EQ(packRational(125, 1), (int64_t{125} << 32) + 1);
    EXPECT_EQ(packRational(0, 0), 0);
    // A negative numerator keeps its denominator (a sum would borrow from it).
    const int64_t bias = packRational(3, -1);
    // The numerator -1 fills the low half with ones and the high half stays 3. Adding -1 to 3 <<
    // 32 would leave 2 there, turning -1/3 into -1/2.
    EXPECT_EQ(bias, (int64_t{3} << 32) | 0xFFFFFFFF);
    EXPECT_EQ(rationalNumerator(bias), -1);
    EXPECT_EQ(rationalDenominator(bias), 3);
    // The arguments are in the opposite order to packRational(): numerator, then denominator.
    EXPECT_EQ(rationalToFloat(28, 10), 2.8f);
    // A zero denominator yields 0 instead of a division by zero.
    EXPECT_EQ(rationalToFloat(1, 0), 0.0f);
}

TEST(ExifValues, DateTextsAreLocalTimes) {
    // A time of 0 marks a text that is refused, such as a thirtieth of February, which is not
    // rolled over into March. The New York times lie 18000 seconds after UTC in March and 14400 in
    // July. A date before 1970 is valid and gives a negative time, so callers cannot take a
    // negative result for a failure.
    const struct {
        const char* zone;
        const char* text;
        int64_t time;
    } cases[] = {
        {"UTC", "2007:03:07 12:34:56", 1173270896},
        {"America/New_York", "2007:03:07 12:34:56", 1173288896},
        {"America/New_York", "2007:07:07 12:34:56", 1183826096},  // daylight saving time
        {"UTC", "0000:00:00 00:00:00", 0},
        {"UTC", "                   ", 0},
        {"UTC", "2007:02:30 12:00:00", 0},
        {"UTC", "2007:13:01 12:00:00", 0},
        {"UTC", "2007:03:07 24:00:00", 0},
        {"UTC", "2007-03-07 12:34:56", 0},
        {"UTC", "2007:03:07 12:34:5", 0},
        {"UTC", "2008:02:29 00:00:00", 1204243200},
        {"UTC", "0999:12:31 00:00:00", 0},
        {"UTC", "1850:06:01 08:00:00", -3773750400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.zone) + " " + c.text);
        // Declared inside the loop, so the previous zone is back before the next row sets its own.
        ScopedTimeZone zone(c.zone);
        EXPECT_EQ(parseExifDateTime(c.text), c.time);
        // Refused texts are skipped here, because 0 would be formatted as a date in 1970 and not
        // as the original text.
        if (c.time != 0) {
            EXPECT_EQ(formatLocalTime(c.time, kExifTimeFormat), c.text);
        }
    }
    ScopedTimeZone zone("UTC");
    // The week-day and year-day are cleared before formatting.
    EXPECT_EQ(formatLocalTime(1173270896, "%a %j"), "Sun 001");
    // Five years and four spaces make exactly 24 characters, which still fit. A sixth year would
    // make 29, and the result is then empty rather than cut short.
    EXPECT_EQ(formatLocalTime(1173270896, "%Y %Y %Y %Y %Y"), "2007 2007 2007 2007 2007");
    EXPECT_EQ(formatLocalTime(1173270896, "%Y %Y %Y %Y %Y %Y"), "");  // beyond 24 characters
}

TEST(ExifData, AnEmptyRecordLoadsUnsetValuesAndAnUnsetOneWritesNoField) {
    VlRecord empty;
    // The braces matter: with empty parentheses instead, this line would declare a function.
    VlExifData loaded(VlExifValues{});
    // Values are set first so that the load has to reset them; merely skipping absent fields would
    // leave the 6 and the "x" behind.
    loaded.values().m_orient = 6;
    loaded.values().m_camMake = u"x";
    loaded.load(empty);
    EXPECT_EQ(loaded.values(), VlExifValues{});
    EXPECT_EQ(loaded.values().m_orient, 254);
    EXPECT_EQ(loaded.values().m_whiteBal, 254);

    VlRecord record;
    VlExifData().save(record);
    EXPECT_EQ(record.fieldCount(), 0u);
}

TEST(ExifData, EveryValueRoundTripsThroughTheRecord) {
    VlExifValues values;
    values.m_orient = 0;  // a real value: only 254 is unset
    values.m_origDate = 1173270896;
    // A negative date is kept as it is by the record, even though dateText() shows nothing for a
    // negative original date.
    values.m_digiDate = -5;
    values.m_subSec = 65535;
    values.m_expoTime = packRational(125, 1);
    values.m_fNum = packRational(10, 28);
    // One above the unset value: 254 alone means unset, so 255 has to be stored and read back.
    values.m_expoProg = 255;
    // The field is a signed 16-bit number, so 40000 is held as 40000 - 65536 = -25536.
    values.m_iso = -25536;  // a camera's 40000
    values.m_expoBias = packRational(3, -1);
    values.m_meter = 5;
    values.m_light = 1;
    values.m_flash = 25;
    values.m_focal = packRational(100, 580);
    values.m_sensing = 2;
    values.m_expoMode = 0;
    values.m_whiteBal = 1;
    values.m_camMake = u"NIKON CORPORATION";
    values.m_camModel = u"NIKON D70";
    values.m_artist = u"Ann \u00C9";
    values.m_copyright = u"(c)";
    VlRecord record;
    VlExifData(values).save(record);
    // Sixteen numbers and four strings were set, one field for each.
    EXPECT_EQ(record.fieldCount(), 20u);
    record.serialize();
    VlExifData loaded;
    loaded.load(record);
    EXPECT_EQ(loaded.values(), values);

    // Saving over the record overwrites every field it has, unset values included.
    VlExifValues fewer;
    fewer.m_orient = 3;
    VlExifData(fewer).save(record);
    // Fields already in the record are not skipped when their value is unset. If they were, the
    // old exposure time and camera would come back with the new orientation.
    EXPECT_EQ(record.fieldCount(), 20u);
    VlExifData again;
    again.load(record);
    EXPECT_EQ(again.values(), fewer);
}

TEST(ExifData, SavingKeepsTheFlagsOfPresentFieldsAndMarksNothingLocal) {
    // A record synced from elsewhere, one field of each form resolved by hand (flag 4).
    VlRecord record;
    record.getOrCreateField("Orient").setUInt32(1, vl_record::kFlagManuallyResolved);
    record.getOrCreateField("OrigDate").setInt64(5, vl_record::kFlagManuallyResolved);
    record.getOrCreateField("ExpoTime").setInt64(5, vl_record::kFlagManuallyResolved);
    record.getOrCreateField("CamMake").setString(u"x", vl_record::kFlagManuallyResolved);
    VlExifValues values;
    values.m_orient = 6;
    values.m_origDate = 1173270896;
    values.m_expoTime = packRational(125, 1);
    values.m_camMake = u"Canon";
    // FNum has no field in the record yet, so it shows what flags a newly created field gets: 0,
    // next to the kept flags of the other four.
    values.m_fNum = packRational(10, 28);
    VlExifData(values).save(record);
    for (const char* key : {"Orient", "OrigDate", "ExpoTime", "CamMake"}) {
        EXPECT_EQ(record.getField(key).getFlags(), vl_record::kFlagManuallyResolved) << key;
    }
    EXPECT_EQ(record.getField("FNum").getFlags(), 0);
    VlExifData loaded;
    loaded.load(record);
    EXPECT_EQ(loaded.values(), values);
}

TEST(ExifData, ExposureTimeTexts) {
    // 10/1250 is reduced to 1/125, and 3/10 becomes 1/3 because 10 / 3 is cut to a whole number.
    // 2/3 of a second is 666.67 ms, shown with two significant digits as 6.7e+02. A zero
    // denominator under a real numerator clears the text, whereas 0/0 packs to 0 and leaves it
    // alone.
    const struct {
        int32_t n;
        int32_t d;
        const char16_t* text;
    } cases[] = {
        {1, 125, u"1/125"},
        {10, 1250, u"1/125"},
        {3, 10, u"1/3"},
        {2, 3, u"6.7e+02 msec."},
        {1, 0, u""},
        {15, 10, u"1.5 sec."},
        {0, 1, u"0 sec."},
        {30, 1, u"30 sec."},
        {5, 2, u"2.5 sec."},
        {1, 1000000, u"1/1000000"},  // 32-bit products would overflow here
        {10, 2000000000, u"1/200000000"},
        {0, 0, u"unchanged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.n) + "/" + std::to_string(c.d));
        std::u16string text = u"unchanged";
        withExposure(c.n, c.d).exposureTimeText(text);
        EXPECT_EQ(text, c.text);
    }
}

TEST(ExifData, RationalAndIsoTexts) {
    VlExifValues values;
    // The denominator comes first, so this is 28/10 = 2.8. The focal length is 580/100 = 5.8 and
    // the bias -1/3, shown as -0.33.
    values.m_fNum = packRational(10, 28);
    values.m_focal = packRational(100, 580);
    values.m_expoBias = packRational(3, -1);
    // 51200 does not fit a signed 16-bit number and is held as -14336. The text has to read the
    // same bits as unsigned to show 51200 again.
    values.m_iso = static_cast<int16_t>(51200);
    std::u16string aperture, focal, bias, iso;
    VlExifData(values).apertureText(aperture);
    VlExifData(values).focalLengthText(focal);
    VlExifData(values).exposureBiasText(bias);
    VlExifData(values).isoText(iso);
    EXPECT_EQ(aperture, u"f 2.8");
    EXPECT_EQ(focal, u"5.8 mm");
    EXPECT_EQ(bias, u"-0.33 EV");
    EXPECT_EQ(iso, u"51200");

    // Whole values are shown without decimals: 11/1 gives "f 11", not "f 11.0".
    values.m_fNum = packRational(1, 11);
    values.m_focal = packRational(1, 105);
    VlExifData(values).apertureText(aperture);
    VlExifData(values).focalLengthText(focal);
    EXPECT_EQ(aperture, u"f 11");
    EXPECT_EQ(focal, u"105 mm");

    // Unset or zero parts leave the text as the caller had it.
    const VlExifData unset;
    // The four methods share one signature, so pointers to them fit in a single list.
    for (auto text : {&VlExifData::apertureText, &VlExifData::focalLengthText,
                      &VlExifData::exposureBiasText, &VlExifData::isoText}) {
        std::u16string out = u"kept";
        (unset.*text)(out);
        EXPECT_EQ(out, u"kept");
    }
    // Here the numerator is real and the denominator is zero, so there is no quotient to show.
    values.m_fNum = packRational(0, 28);
    std::u16string out = u"kept";
    VlExifData(values).apertureText(out);
    EXPECT_EQ(out, u"kept");
}

TEST(ExifData, TableTexts) {
    const struct {
        // Pointers to members let one loop set a different byte and call a different method for
        // each row.
        uint8_t VlExifValues::*field;
        void (VlExifData::*text)(std::u16string&) const;
        uint8_t value;
        const char16_t* expected;
    } cases[] = {
        {&VlExifValues::m_flash, &VlExifData::flashText, 254, u""},
        {&VlExifValues::m_flash, &VlExifData::flashText, 2, u""},
        {&VlExifValues::m_flash, &VlExifData::flashText, 25, u"Fired, auto mode"},
        {&VlExifValues::m_flash, &VlExifData::flashText, 95,
         u"Fired, auto mode, return light detected, red-eye reduction mode"},
        {&VlExifValues::m_meter, &VlExifData::meteringText, 0, u""},
        {&VlExifValues::m_meter, &VlExifData::meteringText, 255, u"Other"},
        {&VlExifValues::m_meter, &VlExifData::meteringText, 5, u"Multi-segment"},
        {&VlExifValues::m_expoProg, &VlExifData::exposureProgramText, 3, u"Aperture priority"},
        {&VlExifValues::m_expoProg, &VlExifData::exposureProgramText, 9, u""},
        {&VlExifValues::m_whiteBal, &VlExifData::whiteBalanceText, 0, u"Auto"},
        {&VlExifValues::m_whiteBal, &VlExifData::whiteBalanceText, 1, u"Manual"},
        {&VlExifValues::m_whiteBal, &VlExifData::whiteBalanceText, 254, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        VlExifValues values;
        values.*c.field = c.value;
        // Unlike the fraction texts, these methods clear the string when the value is unset or not
        // in their table, so "old" must be gone afterwards.
        std::u16string out = u"old";
        (VlExifData(values).*c.text)(out);
        EXPECT_EQ(out, c.expected);
    }
}

TEST(ExifData, MakerAndModelTexts) {
    // The maker's name is cut from the front of a model whatever the make field says: KODAK DC240
    // becomes DC240 beside an Epson make. A model that is nothing but the name, such as NIKON, is
    // kept. Lower-case nikon stays as it is, so the match depends on case.
    const struct {
        const char16_t* make;
        const char16_t* makeText;
        const char16_t* model;
        const char16_t* modelText;
    } cases[] = {
        {u"NIKON CORPORATION", u"Nikon", u"NIKON D70", u"D70"},
        {u"Minolta Co., Ltd.", u"Minolta", u"NIKON", u"NIKON"},
        {u"Canon", u"Canon", u"Canon PowerShot A80", u"PowerShot A80"},
        {u"SEIKO EPSON CORP.", u"Epson", u"KODAK DC240", u"DC240"},
        {u"nikon", u"nikon", u"PENTAX Optio", u"Optio"},
        {u"", u"", u"", u""},
    };
    for (const auto& c : cases) {
        VlExifValues values;
        values.m_camMake = c.make;
        values.m_camModel = c.model;
        std::u16string make = u"old", model = u"old";
        VlExifData(values).cameraMakeText(make);
        VlExifData(values).cameraModelText(model);
        EXPECT_EQ(make, c.makeText);
        EXPECT_EQ(model, c.modelText);
    }
}

TEST(ExifData, DateAndTimeTexts) {
    ScopedTimeZone zone("UTC");
    VlExifValues values;
    values.m_origDate = parseExifDateTime("2007:03:07 12:34:56");
    std::u16string date, time;
    // The format is the caller's, so one method yields both the date and the time of day.
    VlExifData(values).dateText("%m/%d/%y", date);
    VlExifData(values).dateText("%I:%M %p", time);
    EXPECT_EQ(date, u"03/07/07");
    EXPECT_EQ(time, u"12:34 PM");
    // -1 is a real moment just before 1970, yet it is treated like 0 here and clears the text.
    for (int64_t unset : {int64_t{0}, int64_t{-1}}) {
        values.m_origDate = unset;
        std::u16string out = u"old";
        VlExifData(values).dateText("%m/%d/%y", out);
        EXPECT_EQ(out, u"");
    }
}

}  // namespace
