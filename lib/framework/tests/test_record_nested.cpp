// Records inside fields: sub-records and their merge, embedded records (checked against the
// independent reader of tests/oracles/record_format.py), objects, string sets, change and sync
// state, the map walk, and the bracket and XML dumps.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "framework/log/vl_log_msg.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_map_walk.h"
#include "framework/record/vl_version.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"
#include "test_support.h"

namespace {

using vl_test::recordBlock;

const std::string kOracle = std::string(VL_SOURCE_DIR) + "/tests/oracles/record_format.py";

// Gives the bracket dump as UTF-8. Besides the dump tests, it serves to compare two records whole,
// with their types, revisions and nested records.
std::string bracket(const VlRecord& record) {
    std::u16string text;
    record.dump(text);
    return wideToOsUtf8(text);
}

// The result of getInt64 is ignored. No test stores -999, so a read that leaves v untouched can't
// pass for a stored number.
int64_t intOf(const VlRecord& record, const char* name) {
    int64_t v = -999;
    record.getField(name).getInt64(v);
    return v;
}

// Gives an empty text when the field yields no value, so compare against non-empty texts to prove
// that a string was read.
std::u16string stringOf(const VlRecord& record, const char* name) {
    VlValue value;
    std::u16string text;
    if (record.getField(name).getValue(value)) {
        value.getString(text);
    }
    return text;
}

// Keeps the order of the iterator, so comparing with a sorted list checks the field order as well
// as the set of names.
std::vector<std::string> names(const VlRecord& record) {
    std::vector<std::string> out;
    for (VlRecordFieldIterator it = record.fieldsBegin(); it.isValid(); ++it) {
        out.emplace_back(it.loadCurrent().getName());
    }
    return out;
}

// The binary bytes a field holds.
std::string binaryOf(const VlRecordField& field) {
    VlValue value;
    field.getValue(value);
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    value.getBinary(data, length);
    // Copied into a string while `value` is still alive, since the pointer was obtained from it.
    return std::string(reinterpret_cast<const char*>(data), length);
}

// Runs the Python reader on `bytes` and returns its output. A record it rejects must still end
// with exit code 0, as the error is reported in the output; the cyclic test depends on that.
std::string oracle(const std::string& command, const std::string& bytes) {
    vl_test_process::TempDir dir;
    const std::string file = dir.file("in.bin");
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the reader opens it.
    std::ofstream(file, std::ios::binary) << bytes;
    const auto result = vl_test_process::run(VL_PYTHON, {kOracle, command, file});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    return result.out;
}

std::string hex(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    // The loop variable is unsigned so that bytes from 0x80 up don't become negative indexes into
    // `digits`.
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Most significant byte first, as the record's offsets and counts are laid out: 31 becomes 00 00
// 00 1f. The braces build the string from four characters, so zero bytes are kept.
std::string u32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// A record read from bytes whose fields (given in name order) hold the given value block images.
VlRecord recordOfValueBlocks(const std::vector<std::pair<std::string, std::string>>& fields) {
    // Reserves the 20 header bytes now, so that bytes.size() is from here on the offset of the
    // next block in the finished record. The header is filled in last.
    std::string bytes(20, '\0');
    std::vector<uint32_t> fieldBlocks;
    // Name and value are appended before their field block because that block refers to them by
    // offset, and both offsets must be known when it is written. The TOC and the root follow for
    // the same reason.
    for (const auto& [name, valueBlock] : fields) {
        const auto nameAt = static_cast<uint32_t>(bytes.size());
        bytes += recordBlock(22, {}, name + '\0');
        const auto valueAt = static_cast<uint32_t>(bytes.size());
        bytes += valueBlock;
        fieldBlocks.push_back(static_cast<uint32_t>(bytes.size()));
        bytes += recordBlock(3, {nameAt, valueAt, 0}, std::string(1, '\0'));
    }
    const auto toc = static_cast<uint32_t>(bytes.size());
    bytes += recordBlock(2, fieldBlocks, u32(static_cast<uint32_t>(fields.size())));
    const auto root = static_cast<uint32_t>(bytes.size());
    bytes += recordBlock(1, {toc, 0}, "");
    // Bytes 0 to 3 take the total length and bytes 16 to 19 the offset of the root block. Neither
    // is known until the last block has been appended.
    bytes.replace(0, 4, u32(static_cast<uint32_t>(bytes.size())));
    bytes.replace(4, 10, std::string("VELMORANT\0", 10));
    bytes[14] = 5;
    bytes.replace(16, 4, u32(root));
    auto buffer = std::make_shared<VlContigBuf>();
    buffer->assign(bytes.data(), bytes.size());
    VlRecord record(VlRecord::kUnbound);
    // Raises if the reader rejects the bytes, so a test that gets a record back also knows that
    // the reader accepted its value blocks.
    VlRecord::parse(record, buffer);
    return record;
}

// A record {inner: {deep: 9}, n: 5, s: "x"} of type "VlInner".
VlRecord innerRecord() {
    VlRecord inner;
    inner.setObjectType(VlObjectType(u"VlInner"));
    inner.getOrCreateField("n").setInt64(5);
    inner.getOrCreateField("s").setString(u"x");
    VlRecord deep;
    deep.getOrCreateField("deep").setUInt32(9);
    // Created last but listed first: fields are kept in name order, so the walks and dumps give
    // inner, n, s.
    inner.getOrCreateField("inner").setSubrecord(deep, 0);
    return inner;
}

}  // namespace

TEST(RecordSubrecord, SetSubrecordMergesValuesAndLeavesNullsForMissingNames) {
    VlRecord record;
    VlRecord first;
    first.getOrCreateField("a").setInt64(1);
    first.getOrCreateField("b").setString(u"old");
    first.getOrCreateField("c").setBool(true);
    record.getOrCreateField("sub").setSubrecord(first, 0);

    VlRecord second;
    second.setObjectType(VlObjectType(u"VlSecond"));
    second.getOrCreateField("b").setString(u"new");
    second.getOrCreateField("d").setInt64(4);
    VlRecord nested;
    nested.getOrCreateField("x").setInt64(8);
    second.getOrCreateField("e").setSubrecord(nested, 1);
    VlRecordField field = record.getField("sub");
    // The field already holds a record, so this merges into it. "b" is overwritten, "d" and "e"
    // are added, and "a" and "c", which the source lacks, lose their values but keep their place.
    field.setSubrecord(second, 5);

    VlRecord sub(VlRecord::kUnbound);
    ASSERT_TRUE(field.getSubrecord(sub));
    EXPECT_EQ(sub.getObjectType().getText(), u"VlSecond");
    EXPECT_EQ(names(sub), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(sub.getField("a").getType(), 0);  // the source lacks it: a null field stays
    EXPECT_EQ(sub.getField("c").getType(), 0);
    EXPECT_EQ(stringOf(sub, "b"), u"new");
    EXPECT_EQ(intOf(sub, "d"), 4);
    EXPECT_EQ(sub.getField("e").getFlags(), 1);
    VlRecord e(VlRecord::kUnbound);
    ASSERT_TRUE(sub.getField("e").getSubrecord(e));
    EXPECT_EQ(intOf(e, "x"), 8);
    // The flags argument applies to the field that holds the sub-record. Inside it, "e" keeps the
    // 1 it had in the source.
    EXPECT_EQ(field.getFlags(), 5);
    record.serialize();  // the merged tree is sound
}

TEST(RecordSubrecord, StoringARecordOpenedFromTheSameFieldStoresACopy) {
    // Runs once for a plain sub-record and once for the embedded form, since they are stored in
    // different ways.
    for (uint8_t flags : {uint8_t{0}, vl_record::kEmbedRecord}) {
        VlRecord record;
        VlRecord start;
        start.getOrCreateField("a").setInt64(1);
        start.getOrCreateField("b").setInt64(2);
        record.getOrCreateField("s").setSubrecord(start, 0);

        VlRecordField field = record.getField("s");
        VlRecord view(VlRecord::kUnbound);
        // openSubrecord gives a view onto the parent's own storage, so on the next lines the
        // source and the target of setSubrecord are the same record. Without a copy taken first,
        // the store would overwrite what it is still reading, or link the record into itself.
        ASSERT_TRUE(field.openSubrecord(view));
        view.getOrCreateField("c").setInt64(3);  // changes the parent in place
        field.setSubrecord(view, flags);

        // Walks the whole tree, so a record left pointing into itself would show up here.
        record.serialize();
        VlRecord back(VlRecord::kUnbound);
        ASSERT_TRUE(record.getField("s").getSubrecord(back));
        EXPECT_EQ(names(back), (std::vector<std::string>{"a", "b", "c"})) << int(flags);
        EXPECT_EQ(intOf(back, "c"), 3);
    }
}

TEST(RecordSubrecord, EmbeddedRecordRoundTripsAndDecodesWithTheOracle) {
    VlRecord record;
    VlRecordField field = record.getOrCreateField("emb");
    // The option is combined with ordinary flags in one argument. It turns the stored kind into
    // binary, and the remaining 1 becomes the field's flags.
    field.setSubrecord(innerRecord(), vl_record::kEmbedRecord | 1);
    EXPECT_EQ(field.getType(), vl_record::kKindBinary);
    EXPECT_EQ(field.getFlags(), 1);  // the option is never stored
    record.serialize();

    VlRecord back(VlRecord::kUnbound);
    // The same call that reads a plain sub-record also decodes the embedded form, so a caller
    // needn't know how the field was written.
    ASSERT_TRUE(record.getField("emb").getSubrecord(back));
    EXPECT_EQ(bracket(back), bracket(innerRecord()));

    // The reader gets the bytes of this one field, so the embedded image must be complete in
    // itself, with offsets that don't depend on the outer record.
    const std::string tree = oracle("embedded", binaryOf(record.getField("emb")));
    // Nested records are printed after the fields of their parent and indented by two spaces,
    // which is why "deep" comes last although "inner" is first. The five zeros are the flags and
    // the revision; then come the kind and the payload, as in "1 5" for the int n.
    EXPECT_EQ(tree, "type " + hex("VlInner") + "\n" + "field " + hex("inner") +
                        " 0 0 0 0 0 6 record\n" + "field " + hex("n") + " 0 0 0 0 0 1 5\n" +
                        "field " + hex("s") + " 0 0 0 0 0 5 " + hex("x") + "\n" + "  type -\n" +
                        "  field " + hex("deep") + " 0 0 0 0 0 2 9\n");
}

TEST(RecordSubrecord, BinaryFieldHoldingAWholeSerialisedRecordReadsToo) {
    VlRecord inner = innerRecord();
    // Must come before the buffer is taken, so that the bytes are those of a finished record.
    // `bytes` refers to the buffer of `inner`, which therefore has to stay alive and unchanged
    // until setBinary has run.
    inner.serialize();
    const VlContigBuf& bytes = *inner.getBuffer();
    VlRecord record;
    VlValue value;
    value.setBinary(bytes.data(), bytes.size());
    record.getOrCreateField("DsObjRec").setValue(value);

    VlRecord back(VlRecord::kUnbound);
    // These bytes start with a record header, whereas the embedded form starts directly with the
    // root block. getSubrecord has to accept both.
    ASSERT_TRUE(record.getField("DsObjRec").getSubrecord(back));
    EXPECT_EQ(bracket(back), bracket(innerRecord()));
}

TEST(RecordSubrecord, CyclicOrCutEmbeddedRecordsAreRejectedWhenRead) {
    // record@0 -> toc@11 -> field@22 -> value: a record@48 whose TOC slot points back to the
    // outer TOC, closing a loop.
    std::string cyclic = recordBlock(1, {11, 0}, "");
    // A block takes three bytes plus four for each slot plus its data. That is 3 + 8 = 11 here, 3
    // + 4 + 4 = 11 for the TOC and 3 + 12 + 1 = 16 for the field, which puts the blocks at 0, 11,
    // 22 and 38. The size checks guard the offsets written by hand into the slots.
    ASSERT_EQ(cyclic.size(), 11u);
    cyclic += recordBlock(2, {22}, std::string("\0\0\0\1", 4));
    ASSERT_EQ(cyclic.size(), 22u);
    cyclic += recordBlock(3, {38, 48, 0}, std::string(1, '\0'));
    ASSERT_EQ(cyclic.size(), 38u);
    cyclic += recordBlock(22, {}, std::string("a\0", 2));
    // The name block ends at 38 + 5 = 43, so five zero bytes bring the next block to 48, the
    // offset given in the field's value slot.
    cyclic += std::string(48 - cyclic.size(), '\0');
    cyclic += recordBlock(1, {11, 0}, "");
    // rfind with position 0 tests for a prefix: the independent reader must reject the loop too,
    // which confirms that the image is bad in the intended way.
    ASSERT_EQ(oracle("embedded", cyclic).rfind("error VlRecordException", 0), 0u);

    VlRecord good;
    good.getOrCreateField("x").setSubrecord(innerRecord(), vl_record::kEmbedRecord);
    const std::string sound = binaryOf(good.getField("x"));

    // Three kinds of damage: a loop, an image that lost its last three bytes, and no bytes at all.
    for (const std::string& bytes : {cyclic, sound.substr(0, sound.size() - 3), std::string()}) {
        VlRecord record;
        VlValue value;
        value.setBinary(bytes.data(), bytes.size());
        VlRecordField field = record.getOrCreateField("bad");
        // Storing the bytes succeeds, as a binary value isn't inspected when it is set. The damage
        // is noticed when something asks for a record.
        field.setValue(value);
        VlRecord sub(VlRecord::kUnbound);
        EXPECT_THROW(field.getSubrecord(sub), VlException) << hex(bytes);
        // A failed read must leave the target unbound and not half attached to the bad bytes.
        EXPECT_FALSE(sub.isBound());
        std::unique_ptr<VlObject> object;
        EXPECT_THROW(field.getObject(object), VlException);
        VlRecord out;
        // This helper answers status 1 where the method above raises, and leaves an empty record
        // in `out`.
        EXPECT_EQ(getSubrecordField(record, "bad", out), 1);
        EXPECT_EQ(out.fieldCount(), 0u);
        // Whole-tree operations never follow a binary value.
        EXPECT_TRUE(record.hasChanges(0));
        std::u16string text;
        // No check is needed on the text: a dump that followed the loop wouldn't end, and one that
        // raised would fail the test.
        record.dump(text);
        record.dumpXml(text, 0);
    }
}

TEST(RecordSubrecord, StringSetIsASubrecordOfFalseFields) {
    VlRecord record;
    VlRecordField field = record.getOrCreateField("set");
    field.writeStringSet({u"b", u"a"});
    VlRecord sub(VlRecord::kUnbound);
    ASSERT_TRUE(field.getSubrecord(sub));
    EXPECT_EQ(names(sub), (std::vector<std::string>{"a", "b"}));
    for (const char* name : {"a", "b"}) {
        // Starts as true because the expected value is false. What makes a member is a field
        // holding false, not the boolean's value.
        bool v = true;
        EXPECT_TRUE(sub.getField(name).getBool(v));
        EXPECT_FALSE(v);
    }
    std::set<std::u16string> read;
    EXPECT_TRUE(field.readStringSet(read));
    EXPECT_EQ(read, (std::set<std::u16string>{u"a", u"b"}));

    // A member removed later stays behind as a null field and reads as absent.
    field.writeStringSet({u"a", u"\u00e9t\u00e9"});
    EXPECT_TRUE(field.readStringSet(read));
    EXPECT_EQ(read, (std::set<std::u16string>{u"a", u"\u00e9t\u00e9"}));

    record.getOrCreateField("n").setInt64(1);
    // A field of another kind answers false and also empties the target, so the members read above
    // don't linger.
    EXPECT_FALSE(record.getField("n").readStringSet(read));
    EXPECT_TRUE(read.empty());
}

TEST(RecordSubrecord, ObjectsStoredInFieldsComeBackAsTheirClass) {
    // Covers the plain form and the embedded form with flag 4. The cast is needed because the
    // combined value is an int, and the list must have a single element type.
    for (uint8_t flags : {vl_record::kKeepFlags, uint8_t(vl_record::kEmbedRecord | 4)}) {
        VlRecord record;
        VlVersion version(1, 2, 3, 4, 20070227);
        VlRecordField field = record.getOrCreateField("v");
        field.setObject(version, flags);
        record.serialize();
        // Fetched again after serialize(). No test here carries a field handle or an opened view
        // across that call, and new tests should keep to this.
        field = record.getField("v");

        std::unique_ptr<VlObject> object;
        ASSERT_TRUE(field.getObject(object));
        // getObject isn't told which class to make and has to find it from the stored record, so
        // the cast checks that choice. loadObject below fills an instance that the caller already
        // made.
        const auto* made = dynamic_cast<const VlVersion*>(object.get());
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->getBuildDate(), 20070227u);
        VlVersion loaded;
        EXPECT_TRUE(field.loadObject(loaded));
        EXPECT_EQ(loaded.getRevision(), 3);
    }

    VlRecord record;
    record.getOrCreateField("null").setValue(VlValue());
    record.getOrCreateField("int").setInt64(3);
    // Starts out holding an object, so the null pointer expected for the null field shows that
    // getObject cleared it. A null field counts as success with no object, while an int field
    // answers false.
    std::unique_ptr<VlObject> object = std::make_unique<VlVersion>();
    EXPECT_TRUE(record.getField("null").getObject(object));
    EXPECT_EQ(object, nullptr);
    EXPECT_FALSE(record.getField("int").getObject(object));
    VlVersion untouched;
    EXPECT_FALSE(record.getField("int").loadObject(untouched));
}

TEST(RecordSubrecord, GetSubrecordFieldAnswersItsStatus) {
    VlRecord record;
    record.getOrCreateField("sub").setSubrecord(innerRecord(), 0);
    record.getOrCreateField("int").setInt64(1);
    VlRecord out;
    EXPECT_EQ(getSubrecordField(record, "sub", out), 0);
    EXPECT_EQ(intOf(out, "n"), 5);
    EXPECT_EQ(getSubrecordField(record, "int", out), 1);
    // `out` still held the record from the successful call, so the zero count proves that a
    // failure empties it. The same holds for status 2, an absent field.
    EXPECT_EQ(out.fieldCount(), 0u);
    EXPECT_EQ(getSubrecordField(record, "none", out), 2);
    EXPECT_EQ(out.fieldCount(), 0u);
}

TEST(RecordSubrecord, ChangesAndSyncStateLookIntoSubrecords) {
    // A stored record: every field clean, master equal to current.
    VlRecord record;
    // Master volume and number, then current volume and number. The two pairs are equal, which is
    // what in sync means here.
    VlRevision synced{3, 4, 3, 4};
    record.getOrCreateField("a").setInt64(1);
    record.getField("a").setRevision(synced);
    record.getOrCreateField("sub").setSubrecord(innerRecord(), 1);
    record.getField("sub").setRevision(synced);
    VlRecord view(VlRecord::kUnbound);
    record.getField("sub").openSubrecord(view);
    // Setting the revision of "sub" says nothing about the fields below it, so the revisions
    // inside are set through the view, level by level. One field left out would make the record
    // count as changed.
    for (const char* name : {"inner", "n", "s"}) {
        view.getField(name).setRevision(synced);
    }
    VlRecord deep(VlRecord::kUnbound);
    view.getField("inner").openSubrecord(deep);
    deep.getField("deep").setRevision(synced);
    record.serialize();
    EXPECT_FALSE(record.hasChanges(0));
    EXPECT_TRUE(record.isInSync());

    // The views are opened again because serialize() has run since they were taken.
    record.getField("sub").openSubrecord(view);
    view.getField("inner").openSubrecord(deep);
    // The write alone marks the field as changed; the test sets no revision for it.
    deep.getField("deep").setUInt32(10);  // a change two levels down
    EXPECT_TRUE(record.hasChanges(0));
    // The argument is a mask of flags to leave out. "sub" was stored with flag 1, so with mask 1
    // the walk doesn't go down to the change.
    EXPECT_FALSE(record.hasChanges(1));  // "sub" is local: masked with all below it
    EXPECT_TRUE(record.isInSync());      // local fields count as in sync

    // Once "sub" is no longer flagged local, the change two levels down counts and the whole
    // record is out of sync.
    record.getField("sub").setFlags(0);
    EXPECT_FALSE(record.isInSync());
    // Master 3.4 against current 3.5 is out of sync by itself. The manually resolved flag
    // overrides that, and the last check shows that the difference counts again once the flag is
    // gone.
    record.getField("a").setRevision(VlRevision{3, 4, 3, 5});
    record.getField("a").setFlags(vl_record::kFlagManuallyResolved);
    EXPECT_TRUE(record.getField("a").isInSync());
    record.getField("a").setFlags(0);
    EXPECT_FALSE(record.getField("a").isInSync());
}

TEST(RecordSubrecord, MapWalkVisitsEveryKeyOnceAndInsertsInOrder) {
    VlRecord sub;
    // Stored as false so that the true found in "c" at the end must come from the map.
    for (const char* name : {"b", "c", "e"}) {
        sub.getOrCreateField(name).setBool(false);
    }
    std::map<std::u16string, bool> map{{u"a", true}, {u"c", true}, {u"d", true}};
    std::vector<std::string> visits;
    // Walks two sorted sequences side by side, comparing field names with the UTF-8 form of the
    // map keys. The callback gets a null field for a key found in the map alone, a null entry for
    // one found in the record alone, and both when they match.
    mergeWalkRecordMap(
        sub, map.begin(), map.end(), [](const auto& entry) { return makeUtf8String(entry.first); },
        [&](VlRecordMapWalk& walk, VlRecordField* field, std::pair<const std::u16string, bool>* e) {
            visits.push_back((field ? std::string(field->getName()) : makeUtf8String(e->first)) +
                             (field ? "+" : "-") + (e ? "+" : "-"));
            if (field == nullptr) {
                // Inserts at the current position of the walk, which keeps the fields in name
                // order and doesn't cause a second visit to the new field.
                walk.insertField(makeUtf8String(e->first).c_str()).setBool(e->second);
            } else if (e == nullptr) {
                field->setValue(VlValue());
            } else {
                field->setBool(e->second);
            }
        });
    // The first sign stands for the field and the second for the map entry. The fields b, c, e
    // against the keys a, c, d give five visits, with "c" the one match.
    EXPECT_EQ(visits, (std::vector<std::string>{"a-+", "b+-", "c++", "d-+", "e+-"}));
    EXPECT_EQ(names(sub), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    EXPECT_EQ(sub.getField("b").getType(), 0);
    bool c = false;
    EXPECT_TRUE(sub.getField("c").getBool(c));
    EXPECT_TRUE(c);
}

TEST(RecordDump, BracketDumpShowsValuesRevisionsAndSubrecords) {
    VlRecord record;
    record.setObjectType(VlObjectType(u"A.B"));
    record.getOrCreateField("n").setInt64(5);
    record.getField("n").setRevision(VlRevision{1, 2, 3, 4});
    VlRecord sub;
    sub.getOrCreateField("s").setString(u"x");
    record.getOrCreateField("r").setSubrecord(sub, 0);
    // Each value is followed by the four numbers of its revision, and a nested record is written
    // in brackets before its own. A record without a type shows an empty otype.
    EXPECT_EQ(bracket(record),
              "[record otype='A.B'  n='[value int 5]'.1.2.3.4 "
              "r=[record otype=''  s='[value string 'x']'.0.0.0.0].0.0.0.0]");
    VlLogMsg msg;
    // The cast selects the overload for a record pointer, since a bare nullptr has no record type
    // to choose it by.
    msg << static_cast<const VlRecord*>(nullptr);
    EXPECT_EQ(msg.str(), u"null");
}

TEST(RecordDump, XmlDumpIsWellFormedWithAwkwardNamesNestingAndBinary) {
    VlRecord record;
    // Holds the five characters that XML reserves. They are tried in an attribute here and in both
    // a field name and a value on the next line.
    record.setObjectType(VlObjectType(u"T<&\"'>"));
    record.getOrCreateField("n<&\"'>").setString(u"v<&\"'>");
    // A zero byte can't appear in XML in any form, so these bytes reach the document only if they
    // are encoded.
    const uint8_t raw[] = {0, 1, 2, 0xFF, '<', '&'};
    VlValue binary;
    binary.setBinary(raw, sizeof raw);
    record.getOrCreateField("bin").setValue(binary);
    VlRecord sub;
    sub.setObjectType(VlObjectType(u"S&"));
    sub.getOrCreateField("x&").setInt64(-1);
    record.getOrCreateField("sub").setSubrecord(sub, 0);

    std::u16string xml;
    // The second argument is the starting depth, one tab here. The field is then at two tabs and
    // the nested record at three, as the checks below expect.
    record.dumpXml(xml, 1);
    const std::string text = wideToOsUtf8(xml);
    EXPECT_EQ(text.rfind("\t<record otype=\"T&lt;&amp;&quot;&apos;&gt;\">\n", 0), 0u) << text;
    EXPECT_NE(text.find("\t\t\t<record otype=\"S&amp;\">\n"), std::string::npos) << text;
    EXPECT_NE(text.find("<field name=\"n&lt;&amp;&quot;&apos;&gt;\" type=\"5\" flags=\"0\" "
                        "master_volume=\"0\" master_number=\"0\" current_volume=\"0\" "
                        "current_number=\"0\">"),
              std::string::npos)
        << text;

    vl_test_process::TempDir dir;
    const std::string file = dir.file("dump.xml");
    std::ofstream(file) << text;
    // Needs the xmllint program on the machine. It parses the file and answers with a non-zero
    // status if the document isn't well formed, which the text searches above can't show.
    EXPECT_EQ(std::system(("xmllint --noout '" + file + "'").c_str()), 0) << text;
}

TEST(RecordDump, ValuesWhoseDataDoesNotFitTheirKindShowTheirBytesAsBinary) {
    // The reader accepts these (a getter raises on them); dumping them must not.
    const VlRecord record = recordOfValueBlocks({
        {"b", recordBlock(20, {}, "")},                     // a bool without its byte
        {"i", recordBlock(18, {}, "\x01\x02\x03")},         // an int of 3 bytes
        {"n", recordBlock(21, {}, std::string(12, '\0'))},  // a time that fits
        {"s", recordBlock(22, {}, "ab")},                   // a string without its NUL
        {"t", recordBlock(21, {}, "\x01\x02\x03")},         // a time of 3 bytes
    });
    bool b = true;
    // Confirms the premise for the bool: its getter does raise, so the dump must take another way
    // to show the field.
    EXPECT_THROW(record.getField("b").getBool(b), VlContigBufException);

    // The dump prints the address of the bytes, which differs between runs, so it is masked. The
    // length after cb= stays and is compared: 0, 3, 2 and 3 bytes.
    const std::string text =
        std::regex_replace(bracket(record), std::regex("p=[^ ]+ cb="), "p=* cb=");
    EXPECT_EQ(text,
              "[record otype=''  b='[value binary 'p=* cb=0']'.0.0.0.0 "
              "i='[value binary 'p=* cb=3']'.0.0.0.0 n='[value time '0']'.0.0.0.0 "
              "s='[value binary 'p=* cb=2']'.0.0.0.0 t='[value binary 'p=* cb=3']'.0.0.0.0]");

    std::u16string xml;
    record.dumpXml(xml, 0);
    // The field keeps the kind it declares, while the value element inside says type 8, binary,
    // when the data doesn't fit. The two numbers therefore differ for the damaged fields and agree
    // for "n".
    const auto field = [](const char* name, int kind, const char* value) {
        return std::string("\t<field name=\"") + name + "\" type=\"" + std::to_string(kind) +
               "\" flags=\"0\" master_volume=\"0\" master_number=\"0\" current_volume=\"0\" "
               "current_number=\"0\">\n\t\t" +
               value + "\n\t</field>\n";
    };
    // The bytes are written in base64: 01 02 03 gives AQID, and the two letters "ab" give YWI=
    // with padding. A line break follows encoded data, so the bool without a byte has neither text
    // nor break.
    EXPECT_EQ(wideToOsUtf8(xml),
              "<record otype=\"\">\n" + field("b", 3, "<value type=\"8\"></value>") +
                  field("i", 1, "<value type=\"8\">AQID\n</value>") +
                  field("n", 4, "<value type=\"4\">0</value>") +
                  field("s", 5, "<value type=\"8\">YWI=\n</value>") +
                  field("t", 4, "<value type=\"8\">AQID\n</value>") + "</record>\n");
}
