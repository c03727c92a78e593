// Member <-> field exchange: strict and lenient forms, statuses, low-bit loads and flags.
#include <gtest/gtest.h>

#include <string>

#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/record/vl_version.h"
#include "framework/value/vl_value.h"

namespace {

using X = VlRecordExchangeT;

// One member of every strict kind.
struct Everything : VlObject {
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    int32_t i32 = 0;
    int64_t i64 = 0;
    uint64_t u64 = 0;
    bool flag = false;
    VlPath path;
    VlTimestamp time;
    std::u16string text;
    VlVersion version;

    // One method serves both directions: save() and load() hand it an exchange that says which way
    // values travel, so a key or kind changed here changes for both. A strict form raises on the
    // first field it can't load, which is why the failure test below damages one field at a time.
    void exchange(VlRecordExchange& ex) override {
        X::exchange("u8", u8, ex);
        X::exchange("u16", u16, ex);
        X::exchange("u32", u32, ex);
        X::exchangeInt("i32", i32, ex);
        X::exchange("i64", i64, ex);
        X::exchange("u64", u64, ex);
        X::exchangeBool("flag", flag, ex);
        X::exchangePath("path", path, ex);
        X::exchangeTime("time", time, ex);
        X::exchangeString("text", text, ex);
        X::exchange("version", version, ex);
    }
};

// The numbers are picked to expose a wrong width or sign. 200, 60000 and 4000000000 exceed the
// signed range of their members, -(1 << 40) doesn't fit 32 bits, and the all-ones u64 would read
// as -1 if signed. The text has a non-ASCII letter for the same purpose.
Everything sample() {
    Everything e;
    e.u8 = 200;
    e.u16 = 60000;
    e.u32 = 4000000000u;
    e.i32 = -7;
    e.i64 = -(int64_t{1} << 40);
    e.u64 = ~uint64_t{0};
    e.flag = true;
    e.path = VlPath(u"/vl/1/x");
    e.time = VlTimestamp{1170000000, 5};
    e.text = u"t\u00e9xt";
    e.version = VlVersion(1, 2, 3, 4, 5);
    return e;
}

// Loads into a fresh object and gives back the message of the exception. The fixed text at the end
// makes a load that wrongly succeeds show up as an ordinary mismatch in the caller's comparison.
std::u16string loadError(VlRecord& record) {
    try {
        Everything e;
        e.load(record);
    } catch (const VlRecordException& error) {
        return error.getMessage();
    }
    return u"no exception";
}

}  // namespace

TEST(RecordExchange, StrictMembersRoundTrip) {
    Everything saved = sample();
    VlRecord record;
    saved.save(record);
    record.serialize();
    // Starts from the zero and empty defaults, which differ from the sample values, so a member
    // that load() skipped can't pass.
    Everything loaded;
    loaded.load(record);
    EXPECT_EQ(loaded.u8, 200);
    EXPECT_EQ(loaded.u16, 60000);
    EXPECT_EQ(loaded.u32, 4000000000u);
    EXPECT_EQ(loaded.i32, -7);
    EXPECT_EQ(loaded.i64, -(int64_t{1} << 40));
    EXPECT_EQ(loaded.u64, ~uint64_t{0});
    EXPECT_TRUE(loaded.flag);
    EXPECT_EQ(loaded.path.getText(), u"/vl/1/x");
    EXPECT_EQ(loaded.time.seconds, 1170000000);
    EXPECT_EQ(loaded.time.microseconds, 5u);
    EXPECT_EQ(loaded.text, u"t\u00e9xt");
    EXPECT_EQ(loaded.version.getBuildDate(), 5u);
    // The kind follows the signedness of the member: exchangeInt stores a signed int, while the
    // small unsigned member is stored as an unsigned int.
    EXPECT_EQ(record.getField("i32").getType(), vl_record::kKindInt);
    EXPECT_EQ(record.getField("u8").getType(), vl_record::kKindUInt);
}

TEST(RecordExchange, StrictLoadFailuresNameTheKeyAndStatus) {
    struct Case {
        const char* key;
        bool wrongKind;  // else absent
        const char16_t* message;
    };
    // Status 1 goes with a field that is present but of the wrong kind, status 2 with a field that
    // is absent. "version" appears in both forms.
    const Case cases[] = {
        {"u8", false, u"exchange of u8 failed with status 2"},
        {"i32", true, u"exchange of i32 failed with status 1"},
        {"flag", true, u"exchange of flag failed with status 1"},
        {"path", true, u"exchange of path failed with status 1"},
        {"text", false, u"exchange of text failed with status 2"},
        {"version", true, u"exchange of version failed with status 1"},
        {"version", false, u"exchange of version failed with status 2"},
    };
    for (const Case& c : cases) {
        VlRecord source;
        Everything s = sample();
        s.save(source);
        VlRecord record;
        // Rebuilds the saved record field by field, with the field under test left out or
        // replaced. The others are copied intact, so the exception can come from the damaged key
        // alone.
        for (VlRecordFieldIterator it = source.fieldsBegin(); it.isValid(); ++it) {
            const VlRecordField& field = it.loadCurrent();
            const std::string name = field.getName();
            if (name == c.key) {
                if (c.wrongKind) {
                    // A string where anything else is expected; an int for the string.
                    VlRecordField f = record.getOrCreateField(name);
                    if (name == "path") {
                        f.setInt64(1);
                    } else {
                        f.setString(u"12");
                    }
                }
                // With wrongKind false nothing was created for this name, which is what makes the
                // field absent.
                continue;
            }
            VlRecordField copy = record.getOrCreateField(name);
            // getSubrecord doubles as the test for a field that holds a record. Such a field is
            // copied with setSubrecord; the rest travel through a VlValue, which keeps their kind.
            VlRecord sub(VlRecord::kUnbound);
            if (field.getSubrecord(sub)) {
                copy.setSubrecord(sub, 0);
            } else {
                VlValue value;
                field.getValue(value);
                copy.setValue(value);
            }
        }
        EXPECT_EQ(loadError(record), c.message) << c.key;
    }
}

TEST(RecordExchange, LowBitsAreKeptOnLoad) {
    VlRecord record;
    // (1 << 32) + 5 has 5 in its low 32 bits, and 0x1FF (511) has 0xFF in its low 8. Both reads
    // answer kRead: an oversized number is cut to the member's width and not reported.
    record.getOrCreateField("i").setInt64((int64_t{1} << 32) + 5);
    record.getOrCreateField("u").setUInt64(0x1FF);
    int32_t i = 0;
    uint8_t u = 0;
    EXPECT_EQ(X::read(record, "i", i), X::kRead);
    EXPECT_EQ(i, 5);
    EXPECT_EQ(X::read(record, "u", u), X::kRead);
    EXPECT_EQ(u, 0xFF);
    // Read helpers zero the member on failure.
    std::u16string text = u"keep?";
    EXPECT_EQ(X::readString(record, "i", text), X::kWrongKind);
    EXPECT_EQ(text, u"");
    // Starts as true so that the false expected below must have been written by the failed read.
    bool b = true;
    EXPECT_EQ(X::readBool(record, "none", b), X::kAbsent);
    EXPECT_FALSE(b);
}

TEST(RecordExchange, LenientFormsSkipDefaultsAndNeverRaise) {
    VlRecord record;
    // The second member sets the direction. Saving and loading in this test work on the same
    // record, so the later loads see what the saves left behind.
    VlRecordExchange save{&record, VlRecordExchange::kSave};
    bool flag = false;
    std::u16string text;
    // Equal to the default passed below, so this save must leave no field although the value isn't
    // zero.
    uint32_t count = 7;
    X::exchangeOptionalBool("flag", flag, false, 1, save);
    X::exchangeWithDefault("text", text, u"", 1, save);
    X::exchangeWithDefault("count", count, 7u, 1, save);
    VlTimestamp time;
    X::exchangeWithDefault("time", time, VlTimestamp{}, 1, save);
    EXPECT_EQ(record.fieldCount(), 0u);  // defaults take no field

    time = VlTimestamp{1170000000, 0};
    X::exchangeWithDefault("time", time, VlTimestamp{}, 1, save);
    EXPECT_EQ(record.getField("time").getFlags(), 1);
    EXPECT_EQ(record.getField("time").getType(), vl_record::kKindTime);

    flag = true;
    X::exchangeOptionalBool("flag", flag, false, 5, save);
    EXPECT_EQ(record.getField("flag").getFlags(), 5);
    flag = false;  // back to the default: the existing field is rewritten with the flags
    X::exchangeOptionalBool("flag", flag, false, 1, save);
    // Preset to the opposite of the expected value, so the check proves that false is really in
    // the field.
    bool stored = true;
    EXPECT_TRUE(record.getField("flag").getBool(stored));
    EXPECT_FALSE(stored);
    EXPECT_EQ(record.getField("flag").getFlags(), 1);

    // The save above skipped "count" as a default, so this creates the field, with a string where
    // a number is expected.
    record.getOrCreateField("count").setString(u"x");
    VlRecordExchange load{&record, VlRecordExchange::kLoad};
    count = 0;
    X::exchangeWithDefault("count", count, 7u, 0, load);  // mistyped: the default
    EXPECT_EQ(count, 7u);
    // Cleared first, so the time compared below has to come from the record.
    time = VlTimestamp{};
    X::exchangeWithDefault("time", time, VlTimestamp{}, 0, load);
    EXPECT_EQ(time, (VlTimestamp{1170000000, 0}));
    record.getOrCreateField("time").setString(u"x");
    X::exchangeWithDefault("time", time, VlTimestamp{}, 0, load);  // unreadable: the default
    EXPECT_EQ(time, VlTimestamp{});
    text = u"x";
    X::exchangeWithDefault("text", text, u"", 0, load);  // absent: the default
    EXPECT_EQ(text, u"");
    // "pref" is absent from the record, so 3 can come from nothing but the default argument.
    int32_t pref = 0;
    exchangePreferenceFlag("pref", pref, 3, load);
    EXPECT_EQ(pref, 3);
}

TEST(RecordExchange, StrictSaveKeepsExistingFlags) {
    VlRecord record;
    // The second argument is the flags. The strict save replaces the value but leaves the 5 in
    // place, while "text", which the save itself creates, gets flags 0.
    record.getOrCreateField("u32").setUInt32(1, 5);
    Everything e = sample();
    e.save(record);
    EXPECT_EQ(record.getField("u32").getFlags(), 5);
    EXPECT_EQ(record.getField("text").getFlags(), 0);
}
