// Records against the independent Python reader and writer in tests/oracles/record_format.py:
// records built here decode there to the values that were set (and re-encode to the same
// bytes); records written there in unusual encodings, and damaged ones, read here exactly as
// the Python reader predicts.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"
#include "test_record_dump.h"

namespace fs = std::filesystem;

namespace {

// VL_SOURCE_DIR and VL_PYTHON must be defined as string literals by the build, because they are
// joined here into the script's path and the command that runs it.
const std::string kOracle = std::string(VL_SOURCE_DIR) + "/tests/oracles/record_format.py";

class TempDir {
  public:
    explicit TempDir(const std::string& name)
        : m_path(fs::temp_directory_path() /
                 ("vl_record_oracle_" + std::to_string(getpid()) + "_" + name)) {
        // Clears whatever an earlier process with the same id left behind; the tests below count
        // the .rec files they find, so stale ones would upset the totals.
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempDir() { fs::remove_all(m_path); }
    const fs::path& path() const { return m_path; }

  private:
    fs::path m_path;
};

// Returns the raw status from std::system, which the callers compare with 0 for success. The
// arguments pass through the shell, so one string can carry a command, a directory and numbers
// separated by spaces.
int runOracle(const std::string& args) {
    const std::string command = std::string(VL_PYTHON) + " " + kOracle + " " + args;
    return std::system(command.c_str());
}

// A file that cannot be opened gives an empty vector rather than an error, so a missing file shows
// up later as a mismatch in the comparison.
std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::string readText(const fs::path& path) {
    const std::vector<uint8_t> bytes = readFile(path);
    return std::string(bytes.begin(), bytes.end());
}

void writeFile(const fs::path& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Writes each UTF-16 unit high byte first, whatever the host's byte order: U+00E9 becomes the
// bytes 00 and E9. Working by unit rather than by character keeps an unpaired surrogate intact.
std::string hexUnits(const std::u16string& text) {
    std::string units;
    for (char16_t unit : text) {
        const uint8_t be[2] = {static_cast<uint8_t>(unit >> 8), static_cast<uint8_t>(unit)};
        units += toHex(be, 2);
    }
    return units;
}

std::string withoutTypeLine(const std::string& dump) {
    // Searching backwards from position 0 can match only at the very start, so a dump with no
    // leading type line, such as an error text, comes back whole.
    return dump.rfind("type ", 0) == 0 ? dump.substr(dump.find('\n') + 1) : dump;
}

// What a field should hold after a sequence of changes, kept by the rules of field access.
struct ExpectedField {
    uint8_t flags = 0;
    VlRevision rev;
    // Stays false while a field has been given only a revision or flags; giveEveryFieldAValue
    // looks for such fields.
    bool hasValue = false;
    // As used below: 0 null, 1 signed, 2 unsigned, 3 bool, 4 time, 5 string, 7 path, 8 binary.
    int kind = 0;
    std::string data;     // the stored data bytes, to tell equal values
    std::string payload;  // as the Python side prints it ("u16:" text is encoded there)
};

// One value to store: how to store it and what it stores. `keepsFlags` setters ignore flags.
struct Setting {
    std::function<void(VlRecordField, uint8_t)> apply;
    bool keepsFlags;
    int kind;
    std::string data;
    std::string payload;
};

// Applies each random change twice, once to the real record and once to a plain model in m_fields,
// and prints the model as the expected text. The two must be changed in step, or the expectation
// no longer describes the record.
class RandomRecord {
  public:
    explicit RandomRecord(uint64_t seed) : m_rng(seed) {}

    // Builds a record by random changes (serialising now and then in between) and returns the
    // expectation text.
    std::string build(VlRecord& record) {
        const int steps = pick(1, 90);
        for (int i = 0; i < steps; ++i) {
            step(record);
            if (pick(0, 30) == 0) {
                // Fields touched only by setRevision or setFlags get a null first, so serialising
                // here, as at the end of build, meets a value in every field.
                giveEveryFieldAValue(record);
                record.serialize();
            }
        }
        giveEveryFieldAValue(record);
        const char16_t* types[] = {u"", u"vl.record", u"VlPhoto.VlImg.VlFileGroup"};
        const std::u16string type = types[pick(0, 2)];
        std::string typeLine = "type -";
        // An empty type is never set on the record, and its line is then "type -" instead of an
        // empty "u16:" text.
        if (!type.empty()) {
            record.setObjectType(VlObjectType(type));
            typeLine = "type u16:" + hexUnits(type);
        }
        record.serialize();
        std::string out = typeLine + "\n";
        // The map yields names in byte order, not in the order the fields were created. Names are
        // printed as hex because they may hold non-ASCII bytes.
        for (const auto& [name, f] : m_fields) {
            out += "field " + toHex(name.data(), name.size()) + " " + std::to_string(f.flags) +
                   " " + std::to_string(f.rev.masterVolume) + " " +
                   std::to_string(f.rev.masterNumber) + " " + std::to_string(f.rev.currentVolume) +
                   " " + std::to_string(f.rev.currentNumber) + " " + std::to_string(f.kind) + " " +
                   f.payload + "\n";
        }
        return out;
    }

  private:
    // Both bounds are inclusive, so an index into a table of eleven entries is pick(0, 10). Adding
    // a table entry means raising the bound at its use.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(m_rng); }
    uint64_t bits() { return m_rng(); }

    // Draws on a small pool so that later steps often come back to an existing field. With no
    // pieces the name is just a number, so it is never empty; "a", "b" and 7 give "ab7".
    std::string randomName() {
        static const char* pieces[] = {
            "a",   "b",          "name", "Z",  "\xc3\xa9t\xc3\xa9", "\xe6\x97\xa5",
            "x.y", "0000000005", "~",    "vm", "\xf0\x9f\x98\x80"};
        std::string name;
        const int count = pick(0, 2);
        for (int i = 0; i < count; ++i) {
            name += pieces[pick(0, 10)];
        }
        return name + std::to_string(pick(0, 40));
    }

    uint8_t randomFlags() {
        static const uint8_t flags[] = {0, 1, 4, 5, 8, 13, 0x80, 0xFF, 0x20};
        return flags[pick(0, 8)];
    }

    VlRevision randomRevision() {
        static const uint32_t numbers[] = {0, 1, 252, 253, 65535, 65536, 0xFFFFFFFF};
        // Each part is an edge number half of the time and otherwise the low 32 bits of a random
        // word. A currentVolume of 0 can come up either way and leaves the field counted as
        // changed.
        auto n = [&] { return pick(0, 1) ? numbers[pick(0, 6)] : static_cast<uint32_t>(bits()); };
        VlRevision rev{n(), n(), n(), n()};
        if (pick(0, 4) == 0) {
            rev = VlRevision{};
        }
        return rev;
    }

    // The value arrives as 64 raw bits and isSigned decides how they print: all ones is -1 when
    // signed and 18446744073709551615 when not. The text serves as both data and payload, so 5
    // stored through setInt16 equals 5 stored through setInt64.
    static Setting integer(uint64_t v, bool isSigned, bool keepsFlags,
                           std::function<void(VlRecordField, uint8_t)> apply) {
        const std::string text =
            isSigned ? std::to_string(static_cast<int64_t>(v)) : std::to_string(v);
        return {std::move(apply), keepsFlags, isSigned ? 1 : 2, text, text};
    }

    // The setters capture their values by copy, because a Setting outlives this call: it is kept
    // in m_last and may be applied again many steps later.
    Setting randomSetting() {
        static const uint64_t edges[] = {
            0, 1, 252, 253, 255, 256, 65535, 65536, 0xFFFFFFFF, 0x100000000ull, ~0ull, 1ull << 63};
        // Shifting by a random amount spreads the values over all magnitudes; a shift of 60, for
        // example, leaves a number below 16.
        const uint64_t v = pick(0, 1) ? edges[pick(0, 11)] : bits() >> pick(0, 63);
        switch (pick(0, 13)) {
            case 0:
                return integer(v, true, false, [v](VlRecordField f, uint8_t fl) {
                    f.setInt64(static_cast<int64_t>(v), fl);
                });
            case 1: {
                const auto x = static_cast<int32_t>(v);
                // Narrowing comes first and sign extension second, so the expectation matches what
                // the narrow setter receives: in the 16-bit case below, 65535 becomes -1.
                return integer(static_cast<uint64_t>(int64_t{x}), true, true,
                               [x](VlRecordField f, uint8_t) { f.setInt32(x); });
            }
            case 2: {
                const auto x = static_cast<int16_t>(v);
                return integer(static_cast<uint64_t>(int64_t{x}), true, true,
                               [x](VlRecordField f, uint8_t) { f.setInt16(x); });
            }
            case 3:
                return integer(v, false, true, [v](VlRecordField f, uint8_t) { f.setUInt64(v); });
            case 4: {
                const auto x = static_cast<uint32_t>(v);
                return integer(x, false, false,
                               [x](VlRecordField f, uint8_t fl) { f.setUInt32(x, fl); });
            }
            case 5: {
                const auto x = static_cast<uint16_t>(v);
                return integer(x, false, true, [x](VlRecordField f, uint8_t) { f.setUInt16(x); });
            }
            case 6: {
                const auto x = static_cast<uint8_t>(v);
                return integer(x, false, true, [x](VlRecordField f, uint8_t) { f.setUInt8(x); });
            }
            case 7: {
                const bool b = v & 1;
                return {[b](VlRecordField f, uint8_t fl) { f.setBool(b, fl); }, false, 3,
                        b ? "1" : "0", b ? "1" : "0"};
            }
            case 8: {
                const VlTimestamp t{static_cast<int64_t>(v) >> pick(0, 40),
                                    static_cast<uint32_t>(bits() % 1000000)};
                // The microseconds are not padded with zeros: 5 seconds and 7 microseconds print
                // as "5.7".
                const std::string text =
                    std::to_string(t.seconds) + "." + std::to_string(t.microseconds);
                return {[t](VlRecordField f, uint8_t fl) { f.setTime(t, fl); }, false, 4, text,
                        text};
            }
            case 9: {
                // One text holds an unpaired surrogate, which is not valid UTF-16. The payload
                // therefore lists raw units and leaves the encoding to the Python side.
                static const char16_t* texts[] = {
                    u"", u"same", u"\u00e9t\u00e9", u"\U0001F600", u"a\xD800z", u"/vl/1/2", u"x"};
                const std::u16string s = texts[pick(0, 6)];
                // The data is the converted narrow text, so it can equal a value stored by
                // setNarrowString, which has the same kind.
                return {[s](VlRecordField f, uint8_t fl) { f.setString(s, fl); }, false, 5,
                        wideToUtf8String(s), "u16:" + hexUnits(s)};
            }
            case 10: {
                // Random bytes from 1 to 255 are rarely valid UTF-8, so the payload is plain hex
                // of the bytes rather than "u16:" units. Zero bytes appear in the binary case
                // instead.
                std::string s(static_cast<size_t>(pick(0, 300)), 'x');
                for (char& c : s)
                    c = static_cast<char>(pick(1, 255));
                return {[s](VlRecordField f, uint8_t) { f.setNarrowString(s); }, true, 5, s,
                        toHex(s.data(), s.size())};
            }
            case 11: {
                static const char16_t* paths[] = {u"/vl/17/albums/x", u"/", u"/vl/\u00e9"};
                const VlPath path(paths[pick(0, 2)]);
                // The expected payload of a path ends in a NUL unit, so "/" is written as the
                // units 002F and 0000. The text is taken from the VlPath itself, not from the
                // literal it was built from.
                std::u16string withNul = path.getText();
                withNul.push_back(u'\0');
                return {[path](VlRecordField f, uint8_t fl) { f.setPath(path, fl); }, false, 7,
                        "p" + wideToUtf8String(path.getText()), "u16:" + hexUnits(withNul)};
            }
            case 12: {
                std::string s(static_cast<size_t>(pick(0, 260)), '\0');
                for (char& c : s)
                    c = static_cast<char>(pick(0, 255));
                return {[s](VlRecordField f, uint8_t fl) {
                            VlValue value;
                            value.setBinary(s.data(), s.size());
                            f.setValue(value, fl);
                        },
                        false, 8, s, toHex(s.data(), s.size())};
            }
            default:
                // Null is stored by two routes, with and without a flags argument. Both have kind
                // 0 and empty data, so either counts as equal to the other.
                if (pick(0, 1)) {
                    return {[](VlRecordField f, uint8_t) { f.setOptionalPath(nullptr); }, true, 0,
                            "", "null"};
                }
                return {[](VlRecordField f, uint8_t fl) { f.setValue(VlValue(), fl); }, false, 0,
                        "", "null"};
        }
    }

    // Applies the setting to the real field and then works out what should have changed. If
    // currentVolume is 7 and the field holds signed 5, storing signed 5 again with flags 4 changes
    // nothing, while storing 6 replaces the value, takes the flags where the setter uses them, and
    // zeroes currentVolume.
    void store(VlRecordField field, ExpectedField& f, const Setting& s, uint8_t flags) {
        s.apply(field, flags);
        // Must be read before currentVolume is zeroed below. In a changed field even an equal
        // value goes through, so new flags can take effect.
        const bool dirty = f.rev.currentVolume == 0;
        if (!dirty && f.hasValue && f.kind == s.kind && f.data == s.data) {
            return;  // a clean field keeps an equal value, flags and all
        }
        f.hasValue = true;
        f.kind = s.kind;
        f.data = s.data;
        f.payload = s.payload;
        if (!s.keepsFlags && flags != vl_record::kKeepFlags) {
            f.flags = flags & vl_record::kStoredFlagsMask;
        }
        // Marks the field as changed; the other three parts of the revision keep their numbers.
        f.rev.currentVolume = 0;
    }

    void step(VlRecord& record) {
        const std::string name = randomName();
        VlRecordField field = record.getOrCreateField(name);
        ExpectedField& f = m_fields[name];
        switch (pick(0, 5)) {
            case 0: {
                const VlRevision rev = randomRevision();
                // A revision with a nonzero currentVolume makes the field clean again, which is
                // what lets store meet the case where an equal value is ignored.
                field.setRevision(rev);
                f.rev = rev;
                break;
            }
            case 1: {
                const uint8_t flags = randomFlags();
                // Changing flags alone leaves the value and the revision as they were, so a clean
                // field stays clean.
                field.setFlags(flags);
                if (flags != vl_record::kKeepFlags) {
                    f.flags = flags & vl_record::kStoredFlagsMask;
                }
                break;
            }
            case 2:
                if (m_last.count(name) != 0) {  // the same value again
                    // Fresh flags go with the repeated value, to check that a clean field ignores
                    // them and a changed one takes them.
                    store(field, f, m_last[name], randomFlags());
                    break;
                }
                [[fallthrough]];
            default: {
                const Setting s = randomSetting();
                store(field, f, s, randomFlags());
                m_last[name] = s;
            }
        }
    }

    // Goes through store like any other change, so a field given a null here also has its
    // currentVolume zeroed. Recording the null in m_last lets a later step repeat it.
    void giveEveryFieldAValue(VlRecord& record) {
        for (auto& [name, f] : m_fields) {
            if (!f.hasValue) {
                const Setting null{[](VlRecordField field, uint8_t) { field.setValue(VlValue()); },
                                   true, 0, "", "null"};
                store(record.getField(name), f, null, vl_record::kKeepFlags);
                m_last[name] = null;
            }
        }
    }

    std::mt19937_64 m_rng;
    std::map<std::string, ExpectedField> m_fields;
    std::map<std::string, Setting> m_last;
};

}  // namespace

TEST(RecordOracle, RecordsBuiltHereDecodeInPythonToTheValuesSet) {
    TempDir dir("built");
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        VlRecord record;
        const std::string expected = RandomRecord(seed).build(record);
        const VlContigBuf& bytes = *record.getBuffer();
        const std::string stem = (dir.path() / std::to_string(seed)).string();
        writeFile(stem + ".rec", bytes.data(), bytes.size());
        writeFile(stem + ".txt", expected.data(), expected.size());
    }
    // One Python run checks the whole directory, so all 300 pairs of record and expectation must
    // be written first.
    EXPECT_EQ(runOracle("check " + dir.path().string()), 0);
}

TEST(RecordOracle, UnusualEncodingsFromPythonReadAsWritten) {
    TempDir dir("unusual");
    ASSERT_EQ(runOracle("generate " + dir.path().string() + " 300 11"), 0);
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().extension() != ".rec")
            continue;
        ++seen;
        const std::vector<uint8_t> bytes = readFile(entry.path());
        // replace_extension changes the path it is called on, so it works on a copy.
        fs::path txt = entry.path();
        const std::string expected = readText(txt.replace_extension(".txt"));
        ASSERT_EQ(dumpBytes(bytes), expected) << entry.path();

        // Serialised here, the record says the same; serialising again changes nothing.
        auto input = std::make_shared<VlContigBuf>();
        input->assign(bytes.data(), bytes.size());
        VlRecord record(VlRecord::kUnbound);
        VlRecord::parse(record, input);
        record.serialize();
        EXPECT_EQ(dumpRecord(record), expected) << entry.path();
        const VlContigBufPtr once = record.getBuffer();
        record.serialize();
        EXPECT_EQ(toHex(record.getBuffer()->data(), record.getBuffer()->size()),
                  toHex(once->data(), once->size()));
    }
    // Without this count, an empty directory would let the loop pass having compared nothing.
    EXPECT_EQ(seen, 300);
}

TEST(RecordOracle, DamagedRecordsFailOrReadAsPythonPredicts) {
    TempDir dir("damaged");
    ASSERT_EQ(runOracle("mutate " + dir.path().string() + " 3000 23"), 0);
    int seen = 0;
    int accepted = 0;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().extension() != ".rec")
            continue;
        ++seen;
        fs::path txt = entry.path();
        const std::string expected = readText(txt.replace_extension(".txt"));
        const std::string got = dumpBytes(readFile(entry.path()));
        // Type texts are compared in the other tests; a damaged one may not be UTF-8.
        EXPECT_EQ(withoutTypeLine(got), withoutTypeLine(expected)) << entry.path();
        // Adds 1 for each dump that does not begin with "error ", that is, each damaged record
        // that could still be read.
        accepted += got.rfind("error ", 0) != 0;
    }
    EXPECT_EQ(seen, 3000);
    EXPECT_GT(accepted, 100);  // the damage leaves enough records readable to compare values
}
