// Records: the working buffer, field access, copy-on-write and the serialised form.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "framework/buffer/vl_buf.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_block.h"
#include "framework/value/vl_value.h"
#include "test_record_dump.h"

namespace {

// Returns a copy, so the result stays as it is when the record changes later. It also works on a
// record that was never serialised, whose working buffer is then what gets copied.
std::vector<uint8_t> bytesOf(const VlRecord& record) {
    const VlContigBuf& buf = *record.getBuffer();
    return std::vector<uint8_t>(buf.data(), buf.data() + buf.size());
}

std::string hexOf(const VlRecord& record) {
    const std::vector<uint8_t> bytes = bytesOf(record);
    return toHex(bytes.data(), bytes.size());
}

// The record's TOC: its slot count and its used count.
std::pair<uint64_t, uint32_t> tocShape(const VlRecord& record) {
    // Two steps lead to the TOC: the root block's TOC slot holds the offset of the TOC block,
    // whose data begins with the used count. The slot count is the room for fields, so it can
    // exceed the used count, as 32 to 3 before a serialise.
    const VlContigBuf& buf = *record.getBuffer();
    const VlRecordBlock toc =
        blockAt(buf, blockAt(buf, record.getRootOffset()).slot(buf, vl_record::kRecordTocSlot));
    return {toc.slotCount, buf.getU32(toc.dataOffset)};
}

// Keeps the iterator's order, which lets the callers check how the TOC is sorted as well as what
// it holds.
std::vector<std::string> namesOf(const VlRecord& record) {
    std::vector<std::string> names;
    for (VlRecordFieldIterator it = record.fieldsBegin(); it.isValid(); ++it) {
        names.push_back(it.loadCurrent().getName());
    }
    return names;
}

std::string messageOf(const VlException& e) {
    return std::string(e.getMessage().begin(), e.getMessage().end());
}

// Passes when the statement throws VlRecordException with exactly this message. An exception of a
// type this catch does not cover leaves the macro and fails the whole test, while a missing one is
// recorded and the test goes on.
#define EXPECT_RECORD_ERROR(statement, text)                    \
    do {                                                        \
        try {                                                   \
            statement;                                          \
            ADD_FAILURE() << "no exception, expected " << text; \
        } catch (const VlRecordException& e) {                  \
            EXPECT_EQ(messageOf(e), text);                      \
        }                                                       \
    } while (0)

// A field that came from the server: its revision has a non-zero current volume.
void makeClean(VlRecordField field) {
    // The third number is the one markChanged() sets to 0, so a non-zero value there makes
    // isDirty() false. The handle comes by value, yet the change reaches the record it was taken
    // from.
    field.setRevision({3, 4, 3, 4});
}

}  // namespace

TEST(Record, EmptyRecordSerialisesToTheFixed38Bytes) {
    VlRecord record;
    EXPECT_EQ(record.fieldCount(), 0u);
    EXPECT_EQ(tocShape(record).first, 32u);
    record.serialize();
    // The first four bytes announce the total length, themselves included: 0x26 is 38, the sum of
    // the 4 + 10 + 2 + 4 + 11 + 7 bytes in the lines below.
    EXPECT_EQ(hexOf(record),
              "00000026"
              "56454c4d4f52414e5400"
              "0500"
              "00000014"
              "0a01020000001f00000000"
              "06020000000000");
}

TEST(Record, SerialisingTwiceGivesTheSameBytesAndCutsTheTocToItsFields) {
    VlRecord record;
    // The names are inserted out of order, so the order "a", "b", "c" at the end comes from the
    // record and not from the calls.
    record.getOrCreateField("c").setInt64(-1);
    record.getOrCreateField("a").setString(u"\u00e9t\u00e9", 5);
    record.getOrCreateField("b").setBool(true);
    record.setObjectType(VlObjectType(u"vl.test"));
    EXPECT_EQ(tocShape(record), std::make_pair(uint64_t{32}, 3u));

    record.serialize();
    const std::string once = hexOf(record);
    // Serialising drops the 29 unused slots, which leaves no room: the next new field has to grow
    // the TOC again.
    EXPECT_EQ(tocShape(record), std::make_pair(uint64_t{3}, 3u));
    record.serialize();
    EXPECT_EQ(hexOf(record), once);
    EXPECT_EQ(namesOf(record), (std::vector<std::string>{"a", "b", "c"}));

    // The next field grows the TOC to max(2 x 3, 32) slots.
    record.getOrCreateField("d").setUInt32(1);
    EXPECT_EQ(tocShape(record), std::make_pair(uint64_t{32}, 4u));
}

TEST(Record, TheThirtyThirdFieldGrowsTheTocTo64AndKeepsNameOrder) {
    VlRecord record;
    std::vector<std::string> names;
    for (int i = 32; i >= 0; --i) {  // inserted in reverse: every insertion shifts slots
        char name[16];
        // Two digits keep byte order and number order the same; without the padding "f10" would
        // sort before "f2" and the expected list would be wrong.
        std::snprintf(name, sizeof name, "f%02d", i);
        record.getOrCreateField(name).setInt32(i);
        names.insert(names.begin(), name);
        // Counting down from 32 to 0 makes 33 insertions. The first 32 fit the initial TOC, and
        // the last, i == 0, doubles it to 64.
        EXPECT_EQ(tocShape(record).first, i == 0 ? 64u : 32u);
    }
    EXPECT_EQ(namesOf(record), names);
    record.serialize();
    EXPECT_EQ(tocShape(record), std::make_pair(uint64_t{33}, 33u));
    record.getOrCreateField("g").setInt32(0);
    // The serialised TOC was full with 33 slots, so the 34th field grows it to max(2 x 33, 32) =
    // 66.
    EXPECT_EQ(tocShape(record), std::make_pair(uint64_t{66}, 34u));
    int64_t v = 0;
    // By now this field's slot has been shifted by later insertions and carried through two
    // growths and a cut, and must still lead to its own value.
    EXPECT_TRUE(record.getField("f17").getInt64(v));
    EXPECT_EQ(v, 17);
}

TEST(Record, IdenticalValuesAndNamesShareOneBlockWhenSerialised) {
    VlRecord record;
    record.getOrCreateField("x").setString(u"same");
    record.getOrCreateField("y").setString(u"same");
    record.getOrCreateField("z").setString(u"x");  // equal to the name block of field "x"
    record.getOrCreateField("x").setRevision({1, 2, 3, 4});
    record.getOrCreateField("y").setRevision({1, 2, 3, 4});
    record.serialize();
    // The buffer is fetched after serialize() because the offsets compared below are those of the
    // serialised form, where equal blocks have been merged.
    const VlContigBuf& buf = *record.getBuffer();
    auto slot = [&](const char* name, uint32_t i) {
        return blockAt(buf, record.getField(name).getOffset()).slot(buf, i);
    };
    // Slots hold block offsets, so equal slots mean one shared block. In a field, slot 0 leads to
    // the name, slot 1 to the value and slot 2 to the revision.
    EXPECT_EQ(slot("x", 1), slot("y", 1));
    EXPECT_EQ(slot("x", 2), slot("y", 2));
    // Sharing goes by content and not by role: the name of one field and the string value of
    // another can be the same block. Changing such a block in place would therefore alter both.
    EXPECT_EQ(slot("x", 0), slot("z", 1));
}

TEST(Record, GetFieldBetweenTwoNamesIsInvalidAndGetOrCreateInsertsThere) {
    VlRecord record;
    record.getOrCreateField("b").setInt32(1);
    record.getOrCreateField("d").setInt32(2);
    EXPECT_FALSE(record.getField("c").isValid());
    // The three misses lie between two names, before the first and after the last, so each place
    // where a search can end without a match is covered.
    EXPECT_FALSE(record.getField("").isValid());
    EXPECT_FALSE(record.getField("e").isValid());
    VlRecordField c = record.getOrCreateField("c");
    EXPECT_TRUE(c.isValid());
    EXPECT_EQ(c.getType(), 0);
    EXPECT_EQ(c.getFlags(), 0);
    // Starts out holding a number, so that kind 0 afterwards shows getValue() replaced it. A field
    // without a value still returns true here, unlike an invalid one.
    VlValue value(5);
    EXPECT_TRUE(c.getValue(value));
    EXPECT_EQ(value.getKind(), 0);
    EXPECT_EQ(namesOf(record), (std::vector<std::string>{"b", "c", "d"}));
    // Asking again for an existing name gives the same field block and adds no duplicate to the
    // TOC.
    EXPECT_EQ(record.getOrCreateField("c").getOffset(), c.getOffset());
    // Names order by unsigned bytes: UTF-8 of non-ASCII text sorts after ASCII.
    record.getOrCreateField("\xc3\xa9");
    record.getOrCreateField("Z");
    // "Z" is 0x5a and "b" is 0x62, so capitals come first. The first byte of the last name is
    // 0xc3, which as a signed char would be -61 and would sort ahead of them all.
    EXPECT_EQ(namesOf(record), (std::vector<std::string>{"Z", "b", "c", "d", "\xc3\xa9"}));
}

TEST(Record, AFieldWithoutValueMakesSerializeFailAndLeavesTheRecordAsItWas) {
    VlRecord record;
    record.getOrCreateField("a").setInt32(1);
    // No setter is called on this field, so it has a name but no data block, and that is what
    // serialize() refuses.
    record.getOrCreateField("b");
    const VlContigBufPtr before = record.getBuffer();
    const std::string bytes = hexOf(record);
    EXPECT_RECORD_ERROR(record.serialize(), "invalid record: field has no data block");
    // Comparing the buffer itself, and not just its bytes, shows that the failed call did not put
    // a new buffer in place.
    EXPECT_EQ(record.getBuffer(), before);
    EXPECT_EQ(hexOf(record), bytes);
    EXPECT_EQ(record.fieldCount(), 2u);
}

TEST(Record, ChangingACopyLeavesTheOriginalAlone) {
    VlRecord original;
    original.getOrCreateField("a").setInt32(1);
    VlRecord copy(original);
    EXPECT_EQ(copy.getBuffer(), original.getBuffer());  // no bytes copied yet

    VlRecordField handle = copy.getField("a");  // taken before the change
    copy.getField("a").setInt32(2);
    copy.getOrCreateField("b").setBool(true);
    // The first write to the copy gave it a buffer of its own; until then both records read the
    // same bytes.
    EXPECT_NE(copy.getBuffer(), original.getBuffer());

    int64_t v = 0;
    EXPECT_TRUE(original.getField("a").getInt64(v));
    EXPECT_EQ(v, 1);
    EXPECT_FALSE(original.getField("b").isValid());
    EXPECT_TRUE(handle.getInt64(v));  // the handle shares the copy's slot
    EXPECT_EQ(v, 2);

    VlRecord assigned;
    assigned = copy;
    assigned.clear();
    EXPECT_EQ(copy.fieldCount(), 2u);
    EXPECT_EQ(assigned.fieldCount(), 0u);
}

TEST(Record, ALargeRecordChangedThroughACopyIsCopiedOnce) {
    // A save changes the stored record through a copy: a new field must not move its megabytes
    // a second time (the copy keeps room for it, not double its size).
    VlRecord original;
    original.getOrCreateField("big").setString(std::u16string(1 << 20, u'l'), 1);
    // Serialised first, so that the size used as the yardstick below has no spare room left over
    // from building the record.
    original.serialize();
    VlRecord copy(original);
    copy.getOrCreateField("rsch").setInt64(7, 1);
    const VlContigBufPtr& bytes = copy.getBuffer();
    const uint8_t* const moved = bytes->data();
    copy.getOrCreateField("fs").setBool(true);
    // An unchanged address means the second new field fitted into the room left when the first one
    // made the copy, without moving the large string again.
    EXPECT_EQ(copy.getBuffer()->data(), moved);
    // Caps the spare room at one eighth: for about 1,048,576 bytes of text that is some 131,072,
    // where doubling would reserve another whole megabyte.
    EXPECT_LT(copy.getBuffer()->capacity(), original.getBuffer()->size() * 9 / 8);
    EXPECT_FALSE(original.getField("rsch").isValid());
    VlValue big;
    std::u16string text;
    EXPECT_TRUE(copy.getField("big").getValue(big) && big.getString(text));
    EXPECT_EQ(text, std::u16string(1 << 20, u'l'));
    VlRecord parsed(copy);
    parsed.serialize();
    EXPECT_EQ(parsed.fieldCount(), 3u);
}

TEST(Record, SettingACleanFieldToItsOwnValueChangesNothing) {
    VlRecord record;
    VlRecordField field = record.getOrCreateField("s");
    field.setString(u"text", 1);
    // Has to follow setString(), since a field written without a revision counts as dirty, and a
    // dirty field would be rewritten below even with an equal value.
    makeClean(field);
    record.serialize();
    VlRecord copy(record);
    const VlContigBufPtr shared = record.getBuffer();

    // The flags passed along are dropped together with the equal value: they stay 1 and do not
    // become 5. The buffer is shared with the copy, so any write would show as a new buffer.
    record.getField("s").setString(u"text", 5);
    EXPECT_EQ(record.getBuffer(), shared);
    EXPECT_EQ(copy.getBuffer(), shared);
    EXPECT_EQ(record.getField("s").getFlags(), 1);
    EXPECT_FALSE(record.getField("s").isDirty());

    // Another value is written, flags applied, the field marked changed.
    record.getField("s").setString(u"other", 5);
    EXPECT_NE(record.getBuffer(), shared);
    EXPECT_EQ(record.getField("s").getFlags(), 5);
    VlRevision rev;
    record.getField("s").getRevision(rev);
    EXPECT_EQ(rev, (VlRevision{3, 4, 0, 4}));
    // The copy still has the old field. After "field" come the name in hex (73 is "s"), the flags
    // 1, the revision 3 4 3 4, the type 5 and the text in hex.
    EXPECT_EQ(dumpRecord(copy), "type -\nfield 73 1 3 4 3 4 5 74657874\n");

    // A dirty field is always rewritten, even with an equal value.
    const VlContigBufPtr before = record.getBuffer();
    // Noted as a number before the write, which may grow this very buffer; comparing with
    // before->size() afterwards could then compare the buffer with itself.
    const uint64_t size = before->size();
    record.getField("s").setString(u"other", 4);
    EXPECT_GT(record.getBuffer()->size(), size);
    EXPECT_EQ(record.getField("s").getFlags(), 4);
}

TEST(Record, FlagsKeepOnlyTheStoredBits) {
    VlRecord record;
    VlRecordField f = record.getOrCreateField("f");
    const struct {
        uint8_t set;
        uint8_t stored;
    } cases[] = {{0x01, 0x01}, {0x0D, 0x0D}, {0xFF, 0x0D}, {0x80, 0x0D},
                 {0x20, 0x00}, {0x08, 0x08}, {0x80, 0x08}, {0x06, 0x04}};
    // The order of the cases matters, as they share one field. 0x80 keeps what the case before it
    // stored, first 0x0D and later 0x08. The others store the value masked with 0x0D, so 0x20
    // gives 0 and 0x06 gives 0x04.
    for (const auto& c : cases) {
        f.setFlags(c.set);
        EXPECT_EQ(f.getFlags(), c.stored) << int(c.set);
    }
    f.setUInt8(7);  // a setter that keeps the flags
    // 0x04 is left from the last case of the table; a setter called with flags, as below, replaces
    // it.
    EXPECT_EQ(f.getFlags(), 0x04);
    f.setInt64(7, 0x01);
    EXPECT_EQ(f.getFlags(), 0x01);
}

TEST(Record, RevisionsAndMarkChanged) {
    VlRecord record;
    VlRecordField f = record.getOrCreateField("f");
    f.setInt32(1);
    // Filled with nines so that the zeros read back must come from getRevision(), which overwrites
    // its output for a field that has no revision.
    VlRevision rev{9, 9, 9, 9};
    f.getRevision(rev);
    EXPECT_EQ(rev, VlRevision{});
    EXPECT_TRUE(f.isDirty());

    f.setRevision({0xFFFFFFFF, 253, 70000, 1});
    f.getRevision(rev);
    EXPECT_EQ(rev, (VlRevision{0xFFFFFFFF, 253, 70000, 1}));
    EXPECT_FALSE(f.isDirty());
    f.markChanged();
    f.getRevision(rev);
    // Only the third number is cleared; the other three survive, so the revision the field was
    // based on can still be told.
    EXPECT_EQ(rev, (VlRevision{0xFFFFFFFF, 253, 0, 1}));
    f.markChanged();  // already dirty: untouched
    f.getRevision(rev);
    EXPECT_EQ(rev, (VlRevision{0xFFFFFFFF, 253, 0, 1}));

    f.setRevision({});
    const VlContigBuf& buf = *record.getBuffer();
    // An all-zero revision is stored as no block at all: the slot goes back to 0, and reading it
    // gives zeros again.
    EXPECT_EQ(blockAt(buf, f.getOffset()).slot(buf, vl_record::kFieldRevisionSlot), 0u);

    record.serialize();
    EXPECT_EQ(dumpRecord(record), "type -\nfield 66 0 0 0 0 0 1 1\n");
}

TEST(Record, TypedGettersAndSetters) {
    VlRecord record;
    record.getOrCreateField("i16").setInt16(-2);
    record.getOrCreateField("i32").setInt32(-70000);
    record.getOrCreateField("u8").setUInt8(255);
    record.getOrCreateField("u16").setUInt16(65535);
    record.getOrCreateField("u64").setUInt64(0x1234567890ull);
    record.getOrCreateField("b").setBool(true);
    record.getOrCreateField("p").setPath(VlPath(u"/vl/17/x"));
    const VlPath path(u"/vl/2");
    record.getOrCreateField("op").setOptionalPath(&path);
    // A null path stores a null value, which serialises. A field that was merely created also
    // reports type 0 but makes serialize() throw.
    record.getOrCreateField("np").setOptionalPath(nullptr);
    record.getOrCreateField("t").setTime({-5, 999999});
    // The byte 0xff never occurs in valid UTF-8, so getting it back shows that narrow strings are
    // stored as raw bytes, without conversion.
    record.getOrCreateField("n").setNarrowString("raw\xff");
    record.serialize();

    int64_t i = 0;
    uint64_t u = 0;
    int16_t i16 = 0;
    uint16_t u16 = 0;
    bool b = false;
    VlPath p;
    EXPECT_TRUE(record.getField("i16").getInt64(i));
    EXPECT_EQ(i, -2);
    EXPECT_TRUE(record.getField("i32").getInt16(i16));
    // The narrow getter keeps the low 16 bits and still returns true: -70000 + 65536 is -4464. A
    // caller that needs the range checked has to read with getInt64().
    EXPECT_EQ(i16, static_cast<int16_t>(-70000));
    EXPECT_TRUE(record.getField("u8").getUInt64(u));
    EXPECT_EQ(u, 255u);
    EXPECT_TRUE(record.getField("u64").getUInt16(u16));
    // Cut to the low 16 bits in the same way: 0x1234567890 becomes 0x7890.
    EXPECT_EQ(u16, 0x7890);
    EXPECT_TRUE(record.getField("b").getBool(b));
    EXPECT_TRUE(b);
    EXPECT_TRUE(record.getField("p").getPath(p));
    EXPECT_EQ(p.getText(), u"/vl/17/x");
    EXPECT_TRUE(record.getField("op").getPath(p));
    EXPECT_EQ(p.getText(), u"/vl/2");
    EXPECT_EQ(record.getField("np").getType(), 0);
    EXPECT_EQ(record.getField("t").getType(), 4);
    VlValue value;
    std::string narrow;
    EXPECT_TRUE(record.getField("n").getValue(value));
    EXPECT_TRUE(value.getNarrowString(narrow));
    EXPECT_EQ(narrow, "raw\xff");

    // Another kind or an absent field: false and a zeroed output.
    i = 7;
    // Signed and unsigned are different kinds. Even 255, which would fit, is not handed out
    // through the signed getter.
    EXPECT_FALSE(record.getField("u8").getInt64(i));
    EXPECT_EQ(i, 0);
    u = 7;
    EXPECT_FALSE(record.getField("i16").getUInt64(u));
    EXPECT_EQ(u, 0u);
    b = true;
    EXPECT_FALSE(record.getField("missing").getBool(b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(record.getField("b").getPath(p));
    EXPECT_TRUE(p.getText().empty());
}

TEST(Record, SetValueFromTheSameRecordStoresACopy) {
    VlRecord record;
    record.getOrCreateField("a").setString(u"value");
    VlValue value;
    ASSERT_TRUE(record.getField("a").getValue(value));
    for (int i = 0; i < 40; ++i) {  // grows the buffer while the value points into it
        // setValue() has to cope with a source inside the buffer it is growing. With "a" and these
        // 40 fields the TOC outgrows its 32 slots as well, so both kinds of growth happen while
        // the value is in use.
        record.getOrCreateField(("f" + std::to_string(i)).c_str()).setValue(value);
    }
    std::u16string text;
    VlValue stored;
    // The last field written is the telling one, since its source had by then outlived every
    // growth.
    ASSERT_TRUE(record.getField("f39").getValue(stored));
    EXPECT_TRUE(stored.getString(text));
    EXPECT_EQ(text, u"value");
}

TEST(Record, ObjectTypeAndClear) {
    VlRecord record;
    EXPECT_RECORD_ERROR(record.setObjectType(VlObjectType()), "tried to set object type to empty");
    record.setObjectType(VlObjectType(u"VlPhoto.VlImg"));
    record.getOrCreateField("a").setInt32(1);
    record.serialize();
    EXPECT_EQ(record.getObjectType().getText(), u"VlPhoto.VlImg");

    VlRecord copy(record);
    copy.setObjectType(VlObjectType(u"VlPhoto.VlImg"));  // equal: nothing changes
    // The equal type was not written, so the copy still shares the buffer.
    EXPECT_EQ(copy.getBuffer(), record.getBuffer());

    copy.clear();
    EXPECT_EQ(copy.fieldCount(), 0u);
    EXPECT_EQ(copy.getObjectType().getText(), u"VlPhoto.VlImg");  // the member stays
    // Reads the type again from the cleared buffer, which holds none. Before this call the member
    // and the buffer disagree.
    copy.loadType();
    EXPECT_TRUE(copy.getObjectType().empty());
    EXPECT_EQ(record.fieldCount(), 1u);

    // The second argument allows the empty type, which the same call without it rejects at the
    // start of the test.
    record.setObjectType(VlObjectType(), true);
    record.serialize();
    EXPECT_TRUE(record.getObjectType().empty());
}

TEST(Record, InvalidHandlesAndUnboundRecords) {
    VlRecordField none;
    int64_t v = 3;
    // Typed getters treat an invalid handle like an absent field, with false and a zeroed output,
    // while the calls below throw. This is why getField(name).getInt64(v) needs no check in
    // between.
    EXPECT_FALSE(none.getInt64(v));
    EXPECT_EQ(v, 0);
    EXPECT_RECORD_ERROR(none.getFlags(), "invalid field object");
    EXPECT_RECORD_ERROR(none.setInt32(1), "invalid field object");
    EXPECT_RECORD_ERROR(none.getName(), "invalid field object");

    VlRecord unbound(VlRecord::kUnbound);
    EXPECT_FALSE(unbound.isBound());
    EXPECT_RECORD_ERROR(unbound.getField("a"), "invalid record: bad toc");
    EXPECT_RECORD_ERROR(unbound.fieldCount(), "invalid record header, no TOC block");
    VlBuf stream;
    VlBufWriter writer(stream);
    EXPECT_RECORD_ERROR(unbound.write(writer), "invalid record: record is not bound");
    // The refusal comes before the first byte is written, so a stream that carries other data is
    // not left with half a record.
    EXPECT_EQ(stream.totalSize(), 0u);
    unbound.clear();
    EXPECT_FALSE(unbound.isBound());
}

TEST(Record, StreamWriteSerialisesFirstAndReadParses) {
    VlRecord record;
    record.getOrCreateField("a").setString(u"x");
    VlBuf stream;
    VlBufWriter writer(stream);
    record.write(writer);  // a working buffer without header: serialised first
    record.getField("a").setString(u"y");
    record.write(writer);  // changed after parsing: serialised again
    VlRecord parsed(VlRecord::kUnbound);
    // Parsing takes over the buffer without copying it, and the write after it leaves it in place,
    // as the comparison of the two pointers shows.
    VlRecord::parse(parsed, record.getBuffer());
    parsed.write(writer);  // pristine parsed bytes go out as they are
    EXPECT_EQ(parsed.getBuffer(), record.getBuffer());

    // Parsed bytes whose header does not describe exactly them are serialised too.
    const std::vector<uint8_t> valid = bytesOf(record);
    auto padded = std::make_shared<VlContigBuf>();
    padded->assign(valid.data(), valid.size());
    // Makes the buffer four bytes longer than its header announces. Writing it as it is would
    // leave those bytes in the stream, where the next read would take them for a length.
    padded->appendU32(0xDEADBEEF);
    VlRecord trailing(VlRecord::kUnbound);
    VlRecord::parse(trailing, padded);
    trailing.write(writer);
    EXPECT_EQ(trailing.getBuffer()->size(), valid.size());

    VlBufReader reader(stream);
    VlRecord first(VlRecord::kUnbound);
    VlRecord second(VlRecord::kUnbound);
    VlRecord third(VlRecord::kUnbound);
    VlRecord fourth(VlRecord::kUnbound);
    first.read(reader);
    second.read(reader);
    third.read(reader);
    fourth.read(reader);
    // Four writes and four reads have to match to the byte; one byte too many or too few in any
    // record would shift those after it.
    EXPECT_EQ(reader.available(), 0u);
    EXPECT_EQ(dumpRecord(fourth), dumpRecord(second));
    EXPECT_EQ(dumpRecord(first), "type -\nfield 61 0 0 0 0 0 5 78\n");
    EXPECT_EQ(dumpRecord(second), "type -\nfield 61 0 0 0 0 0 5 79\n");
    EXPECT_EQ(dumpRecord(third), dumpRecord(second));
}

TEST(Record, StreamReadChecksTheAnnouncedLength) {
    VlRecord target;
    target.getOrCreateField("keep").setInt32(1);
    const std::string before = dumpRecord(target);
    {
        VlBuf stream;
        VlBufWriter writer(stream);
        // The length counts its own four bytes, so 3 is impossible whatever follows.
        writer.writeU32(3);
        VlBufReader reader(stream);
        EXPECT_RECORD_ERROR(target.read(reader), "invalid record: bad size");
    }
    {
        VlBuf stream;
        VlBufWriter writer(stream);
        writer.writeU32(0xFFFFFFF0);  // 4 GiB announced, 10 bytes there
        writer.write("0123456789", 10);
        VlBufReader reader(stream);
        // Running out of stream is reported as VlIoException and not as VlRecordException, hence a
        // catch of its own in place of the macro.
        try {
            target.read(reader);
            ADD_FAILURE() << "no exception";
        } catch (const VlIoException& e) {
            EXPECT_EQ(messageOf(e), "Incomplete Read");
        }
    }
    // Both failed reads leave the target's earlier field untouched, so a record is replaced only
    // by one that was read whole.
    EXPECT_EQ(dumpRecord(target), before);
}

TEST(Record, DeserializeAdoptsOwnedBytesOrCopiesBorrowedOnes) {
    VlRecord source;
    source.getOrCreateField("a").setUInt32(77);
    source.serialize();
    const std::vector<uint8_t> bytes = bytesOf(source);

    // Never freed by the test: the block is marked as owned, and the record takes it over.
    auto* owned = static_cast<uint8_t*>(std::malloc(bytes.size()));
    std::memcpy(owned, bytes.data(), bytes.size());
    auto block = std::make_unique<VlRecordBytes>();
    *block = {owned, owned + bytes.size(), owned + bytes.size(), true};
    VlRecord adopted(VlRecord::kUnbound);
    VlRecord::deserialize(adopted, std::move(block));
    // The same address shows the bytes were adopted without a copy.
    EXPECT_EQ(adopted.getBuffer()->data(), owned);

    std::vector<uint8_t> borrowed = bytes;
    block = std::make_unique<VlRecordBytes>();
    *block = {borrowed.data(), borrowed.data() + borrowed.size(), nullptr, false};
    VlRecord copied(VlRecord::kUnbound);
    VlRecord::deserialize(copied, std::move(block));
    // Borrowed bytes still belong to the vector, so the record needs its own copy to outlive it.
    EXPECT_NE(copied.getBuffer()->data(), borrowed.data());
    EXPECT_EQ(dumpRecord(copied), dumpRecord(adopted));
    EXPECT_EQ(dumpRecord(copied), "type -\nfield 61 0 0 0 0 0 2 77\n");
}

TEST(Record, CopiesChangedOnManyThreadsLeaveTheSharedBufferIntact) {
    VlRecord original;
    original.getOrCreateField("n").setInt32(-1);
    original.serialize();
    const std::string expected = hexOf(original);
    std::vector<std::thread> threads;
    std::vector<int> failures(8, 0);
    for (int t = 0; t < 8; ++t) {
        // Copied on this thread before the new one starts, so no worker touches the record object
        // "original"; they share only its buffer.
        VlRecord mine(original);  // handed over; shares the buffer
        threads.emplace_back([t, mine, &failures]() mutable {
            for (int i = 0; i < 200; ++i) {
                VlRecord copy(mine);
                // The value is unique to thread and round, as i stays below 1000: thread 3 in
                // round 7 writes 3007. A write that leaked into another thread's record would be
                // read back as a foreign number.
                copy.getField("n").setInt32(t * 1000 + i);
                int64_t v = 0;
                if (!copy.getField("n").getInt64(v) || v != t * 1000 + i) {
                    // Needs no lock: each thread counts in its own element, the vector keeps its
                    // size, and the result is read after the joins.
                    ++failures[t];
                }
                // The next round then shares its buffer with the record just changed, so copying
                // on write is tried on fresh buffers too and not just on the original's.
                mine = copy;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, std::vector<int>(8, 0));
    EXPECT_EQ(hexOf(original), expected);
}
