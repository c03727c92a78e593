// EXIF fixtures written by Pillow and exiftool and read by both (tests/oracles/exif_fixtures.py);
// the values they agree on fill a VlExifValues as the imaging code fills it, and the saved
// record (decoded by tests/oracles/record_format.py) and every display text must be those the
// oracle computed from the record form and the text tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/record/vl_record.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "photo/exif/vl_exif_data.h"

namespace {

using vl_test_process::TempDir;

// A lone "-" stands for an empty string, because the oracle's lines are split at spaces and an
// empty word would vanish. Each pair of digits becomes one byte, so "4e4f" gives "NO"; an unpaired
// last digit is ignored, and std::stoi throws on a pair such as "zz".
std::string unhex(const std::string& hex) {
    if (hex == "-") {
        return {};
    }
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    return out;
}

// The reverse of unhex, taken over the UTF-8 bytes of the text, with the same "-" for an empty one
// so that both sides of a comparison spell it alike.
std::string hexOf(const std::u16string& text) {
    const std::string bytes = wideToOsUtf8(text);
    return bytes.empty()
               ? "-"
               : vl_test::hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// One "file" line of the oracle and the lines after it: raw is the input of valuesFromRaw, stored
// and texts are what the test expects to come out.
struct Fixture {
    std::string name;
    std::map<std::string, std::vector<std::string>> raw;
    std::map<std::string, std::string> stored;  // key -> "<kind> <payload>"
    std::map<std::string, std::string> texts;   // name -> hex
};

// A line is a tag, a key and the remaining words. It belongs to the last "file" line before it, so
// one must come first: back() on an empty vector is undefined. Lines with another tag are skipped.
std::vector<Fixture> parseOracle(const std::string& output) {
    std::vector<Fixture> fixtures;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string what, key;
        words >> what >> key;
        std::vector<std::string> rest;
        for (std::string w; words >> w;) {
            rest.push_back(w);
        }
        if (what == "file") {
            fixtures.push_back({key, {}, {}, {}});
        } else if (what == "raw") {
            fixtures.back().raw[key] = rest;
        } else if (what == "stored") {
            // at() throws when the payload is missing, so the oracle has to print "-" for an empty
            // one.
            std::string payload = rest.at(1);
            // Kind 5 is text. It takes the same UTF-8 conversions as the value under test, so
            // bytes that these alter are altered on both sides.
            if (rest.at(0) == "5") {
                payload = hexOf(osUtf8ToWide(unhex(payload)));
            }
            fixtures.back().stored[key] = rest.at(0) + " " + payload;
        } else if (what == "text") {
            fixtures.back().texts[key] = rest.at(0);
        }
    }
    return fixtures;
}

// What the imaging code makes of the tag values of a file.
VlExifValues valuesFromRaw(const std::map<std::string, std::vector<std::string>>& raw) {
    VlExifValues v;
    // A tag the file lacks leaves the field at the default of VlExifValues; the same holds for the
    // rationals below.
    auto byte = [&](const char* key, uint8_t& field) {
        if (raw.count(key)) {
            field = static_cast<uint8_t>(std::stoi(raw.at(key)[0]));
        }
    };
    // The oracle prints the numerator first, but packRational takes the denominator first: 1/125
    // becomes packRational(125, 1). Parsing in 64 bits lets unsigned 32-bit parts through
    // std::stoll before they are narrowed.
    auto rational = [&](const char* key, int64_t& field) {
        if (raw.count(key)) {
            const int64_t n = std::stoll(raw.at(key)[0]);
            const int64_t d = std::stoll(raw.at(key)[1]);
            field = packRational(static_cast<int32_t>(d), static_cast<int32_t>(n));
        }
    };
    auto text = [&](const char* key) {
        return raw.count(key) ? unhex(raw.at(key)[0]) : std::string();
    };
    byte("Orient", v.m_orient);
    byte("ExpoProg", v.m_expoProg);
    byte("Meter", v.m_meter);
    byte("Light", v.m_light);
    byte("Flash", v.m_flash);
    byte("Sensing", v.m_sensing);
    byte("ExpoMode", v.m_expoMode);
    byte("WhiteBal", v.m_whiteBal);
    rational("ExpoTime", v.m_expoTime);
    rational("FNum", v.m_fNum);
    rational("ExpoBias", v.m_expoBias);
    rational("Focal", v.m_focal);
    // An absent date is passed on as an empty string rather than skipped.
    v.m_origDate = parseExifDateTime(text("OrigDate"));
    v.m_digiDate = parseExifDateTime(text("DigiDate"));
    // Unlike ISO, this value arrives as hex of its digits, hence the detour through text().
    if (raw.count("SubSec")) {
        v.m_subSec = static_cast<uint16_t>(std::stoi(text("SubSec")));
    }
    if (raw.count("ISO")) {
        // The cast keeps the low 16 bits, so 40000 is held as -25536, yet the list at the end of
        // the test still requires the text 40000.
        v.m_iso = static_cast<int16_t>(std::stoi(raw.at("ISO")[0]));
    }
    v.m_camMake = osUtf8ToWide(text("CamMake"));
    v.m_camModel = osUtf8ToWide(text("CamModel"));
    v.m_artist = osUtf8ToWide(text("Artist"));
    v.m_copyright = osUtf8ToWide(text("Copyright"));
    return v;
}

// The fields of a saved record as record_format.py decodes them: name -> "<kind> <payload>";
// every flags byte must be 0 (nothing of the EXIF record is local).
std::map<std::string, std::string> decodedFields(const std::string& folder, VlRecord& record) {
    record.serialize();
    const std::string path = folder + "/exif.rec";
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // oracle opens the file.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(record.getBuffer()->data()),
               static_cast<std::streamsize>(record.getBuffer()->size()));
    std::map<std::string, std::string> fields;
    std::istringstream lines(vl_test::runOracle("record_format.py tree " + path, ""));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string what, name, flags, mv, mn, cv, cn, kind, payload;
        // The four words between flags and kind are read just to reach the payload.
        words >> what >> name >> flags >> mv >> mn >> cv >> cn >> kind >> payload;
        if (what == "field") {
            EXPECT_EQ(flags, "0") << unhex(name);
            // A text field with no payload word leaves payload empty; it is rewritten as "-" to
            // match what hexOf gives on the expected side.
            fields[unhex(name)] = kind + " " + (kind == "5" && payload.empty() ? "-" : payload);
        }
    }
    return fields;
}

class ExifOracle : public ::testing::TestWithParam<const char*> {};

TEST_P(ExifOracle, RecordAndTextsOfOutsideFixturesAreThoseTheRulesGive) {
    const char* zone = GetParam();
    // The value is copied before setenv, which may invalidate the pointer; afterwards oldZone
    // serves merely to tell whether TZ was set.
    const char* oldZone = std::getenv("TZ");
    const std::string saved = oldZone ? oldZone : "";
    setenv("TZ", zone, 1);
    // The C library may keep the old zone until tzset is called.
    tzset();
    TempDir dir;
    // The oracle gets the same zone, so its date texts are worked out under the same rules as
    // ours.
    const auto [status, output] =
        vl_test::runWithFile(std::string("TZ=") + zone + " " + VL_PYTHON + " " + VL_SOURCE_DIR +
                                 "/tests/oracles/exif_fixtures.py photo " + dir.path() + " #{}",
                             "");
    ASSERT_EQ(status, 0) << output;
    const std::vector<Fixture> fixtures = parseOracle(output);
    // Without this count, empty oracle output would skip the loop and compare nothing.
    ASSERT_EQ(fixtures.size(), 6u);
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.name);
        const VlExifData data(valuesFromRaw(f.raw));
        VlRecord record;
        // Saving works on a copy, as data is const and still has to supply the texts below.
        VlExifData(data).save(record);
        // Whole maps are compared, so a field too many fails just like a missing or different one.
        EXPECT_EQ(decodedFields(dir.path(), record), f.stored);

        using Text = void (VlExifData::*)(std::u16string&) const;
        // The keys must equal the names in the oracle's "text" lines. A text added there needs an
        // entry here, or the map comparison below fails.
        const std::map<std::string, Text> functions = {
            {"exposureTime", &VlExifData::exposureTimeText},
            {"aperture", &VlExifData::apertureText},
            {"focalLength", &VlExifData::focalLengthText},
            {"exposureBias", &VlExifData::exposureBiasText},
            {"iso", &VlExifData::isoText},
            {"exposureProgram", &VlExifData::exposureProgramText},
            {"metering", &VlExifData::meteringText},
            {"flash", &VlExifData::flashText},
            {"whiteBalance", &VlExifData::whiteBalanceText},
            {"cameraMake", &VlExifData::cameraMakeText},
            {"cameraModel", &VlExifData::cameraModelText},
        };
        std::map<std::string, std::string> texts;
        for (const auto& [name, function] : functions) {
            std::u16string out;
            (data.*function)(out);
            texts[name] = hexOf(out);
        }
        std::u16string date, time;
        data.dateText("%m/%d/%y", date);
        data.dateText("%I:%M %p", time);
        texts["date"] = hexOf(date);
        texts["time"] = hexOf(time);
        EXPECT_EQ(texts, f.texts);
    }
    // The list holds one fixed date and time, so it is checked in a single zone.
    if (std::string(zone) == "UTC") {
        // The texts the fixtures must show, so that the oracle's tables cannot drift unnoticed.
        std::string all = "|";
        for (const Fixture& f : fixtures) {
            for (const auto& [name, hex] : f.texts) {
                all += unhex(hex) + "|";
            }
        }
        for (const char* text :
             {"1/125", "1/1000000", "f 2.8", "5.8 mm", "-0.33 EV", "400", "40000", "51200",
              "Fired, auto mode", "Multi-segment", "Other", "Aperture priority", "Manual", "Nikon",
              "D70", "Canon", "PowerShot A80", "03/07/07", "12:34 PM"}) {
            // The bars on both sides demand a whole text: "|400|" is not found inside "|40000|".
            EXPECT_NE(all.find(std::string("|") + text + "|"), std::string::npos) << text;
        }
    }
    // An unset TZ and an empty one mean different things, so a variable that was not there is
    // removed again.
    if (oldZone) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

INSTANTIATE_TEST_SUITE_P(Zones, ExifOracle, ::testing::Values("UTC", "America/New_York"));

}  // namespace
