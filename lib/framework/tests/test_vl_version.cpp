// VlVersion: its record form against the independent Python writer, its ordering, its
// registration and the incompatible-version text.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_version.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// Built during static initialization, before main, so sourceDir() must already answer then. The
// std::string around it makes the + a string concatenation, since the macro yields a plain const
// char*.
const std::string kOracle = std::string(VL_SOURCE_DIR) + "/tests/oracles/record_format.py";

// Two lower-case digits per byte, high half first and no separators, the form in which the oracle
// prints bytes: 0x4b becomes "4b".
std::string hex(const VlContigBuf& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint64_t i = 0; i < bytes.size(); ++i) {
        out += digits[bytes.data()[i] >> 4];
        out += digits[bytes.data()[i] & 15];
    }
    return out;
}

// The oracle's tree listing shows type and field names in hex, so the expected names go through
// the same hex().
std::string hexText(const std::string& text) {
    VlContigBuf buf;
    buf.append(text.data(), text.size());
    return hex(buf);
}

}  // namespace

TEST(VlVersion, SavedRecordHasTheOraclesExactBytes) {
    VlVersion version(1, 2, 3, 4, 20070227);
    VlRecord record;
    version.save(record);
    record.serialize();

    const auto written =
        vl_test_process::run(VL_PYTHON, {kOracle, "version", "1", "2", "3", "4", "20070227"});
    // Fatal, because without a clean run of the oracle its output would be no reference; its error
    // text goes into the message.
    ASSERT_EQ(written.exitCode, 0) << written.err;
    // The oracle ends its line with a newline, which hex() does not add.
    EXPECT_EQ(hex(*record.getBuffer()) + "\n", written.out);

    vl_test_process::TempDir dir;
    const std::string file = dir.file("version.rec");
    // The stream is a temporary, closed at the end of this statement. The bytes are therefore on
    // disk before the Python process below opens the file.
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(record.getBuffer()->data()),
               static_cast<std::streamsize>(record.getBuffer()->size()));
    const auto decoded = vl_test_process::run(VL_PYTHON, {kOracle, "tree", file});
    // The listing is ordered by field name, not by constructor argument: build (4, the fourth
    // argument) comes first and revision (3, the third) last. The last number of each line is the
    // value.
    EXPECT_EQ(decoded.out,
              "type " + hexText("VlVersion") + "\n" + "field " + hexText("build") +
                  " 0 0 0 0 0 2 4\n" + "field " + hexText("buildDate") + " 0 0 0 0 0 2 20070227\n" +
                  "field " + hexText("major") + " 0 0 0 0 0 2 1\n" + "field " + hexText("minor") +
                  " 0 0 0 0 0 2 2\n" + "field " + hexText("revision") + " 0 0 0 0 0 2 3\n");

    // Loading into a default-constructed object shows that the values come from the record. The
    // text form leaves out the build date, so that is checked separately.
    VlVersion loaded;
    loaded.load(record);
    std::u16string text;
    loaded.toText(text);
    EXPECT_EQ(text, u"1.2.3.4");
    EXPECT_EQ(loaded.getBuildDate(), 20070227u);
}

TEST(VlVersion, NewerComparesFourPartsNotTheDate) {
    struct Case {
        VlVersion a, b;
        bool newer;
    };
    const Case cases[] = {
        {{1, 2, 3, 4, 0}, {1, 2, 3, 3, 0}, true},       {{1, 2, 3, 4, 0}, {1, 1, 9, 9, 0}, true},
        {{1, 2, 3, 4, 0}, {1, 2, 3, 4, 0}, false},      {{1, 2, 3, 4, 1}, {1, 2, 3, 4, 9}, false},
        {{1, 2, 3, 4, 9}, {1, 2, 3, 4, 1}, false},      {{1, 2, 3, 3, 0}, {1, 2, 3, 4, 0}, false},
        {{2, 0, 0, 0, 0}, {1, 255, 255, 255, 0}, true},
    };
    for (const Case& c : cases) {
        std::u16string a, b;
        c.a.toText(a);
        c.b.toText(b);
        EXPECT_EQ(VlVersion::isNewerThan(c.a, c.b), c.newer)
            << wideToOsUtf8(a) << " vs " << wideToOsUtf8(b);
    }
}

TEST(VlVersion, LoadNeedsEveryField) {
    VlRecord record;
    VlVersion(1, 2, 3, 4, 5).save(record);
    VlRecord partial;
    // Four of the five fields are present, so the exception must name the one left out, buildDate.
    for (const char* name : {"major", "minor", "revision", "build"}) {
        partial.getOrCreateField(name).setUInt8(1);
    }
    try {
        VlVersion().load(partial);
        ADD_FAILURE() << "load succeeded";
    } catch (const VlRecordException& e) {
        EXPECT_EQ(e.getMessage(), u"exchange of buildDate failed with status 2");
    }
}

TEST(VlVersion, IsRegisteredAndCreatedFromItsRecord) {
    EXPECT_EQ(VlObjectManager::instance().getFactory(u"VlVersion").getType().getText(),
              u"VlVersion");
    VlRecord record;
    VlVersion(6, 0, 0, 1, 2).save(record);
    auto object = VlObjectManager::instance().createObject(record);
    auto* version = dynamic_cast<VlVersion*>(object.get());
    // Fatal, because the next check dereferences the pointer; the cast gives null if the factory
    // made another class.
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->getBuild(), 1);
}

TEST(VlVersion, IncompatibleRecordVersionText) {
    VlRecord record;
    record.serialize();
    // The patched bytes go into a separate buffer object, held by the shared pointer that is
    // handed to parse.
    auto bytes = std::make_shared<VlContigBuf>(*record.getBuffer());
    // Only the two version bytes change, so the rest is still a well-formed record and the version
    // alone can cause the rejection. They appear as "6.1" in the message.
    bytes->putU8(vl_record::kMajorOffset, 6);
    bytes->putU8(vl_record::kMinorOffset, 1);
    try {
        VlRecord::parse(record, bytes);
        ADD_FAILURE() << "parse succeeded";
    } catch (const VlIncompatibleVersionException& e) {
        EXPECT_EQ(e.getMessage(),
                  u"Incompatible version 6.1 for type record (requires compatibility with 5.0");
        EXPECT_EQ(e.getFound().getMajor(), 6);
        EXPECT_EQ(e.getRequired().getMajor(), 5);
        // A copied exception must keep both versions and the type name, since a handler that
        // catches by value sees only the copy.
        const VlIncompatibleVersionException copy(e);
        EXPECT_EQ(copy.getFound().getMinor(), 1);
        EXPECT_EQ(copy.getName(), u"record");
    }
}
