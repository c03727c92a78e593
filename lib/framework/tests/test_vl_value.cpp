/*
 * Checks a typed value that keeps its content as an encoded block at some offset in a byte buffer.
 * A block here is a length byte that does not count itself, a type byte, a zero byte and then the
 * data. The tests write values and compare the block in hex, read them back with matching and
 * mismatching getters, and feed in hand-made blocks. Others cover which operations may share or
 * must replace a buffer, how values compare, and their text and XML dumps.
 */
#include "framework/value/vl_value.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "framework/path/vl_path.h"
#include "framework/text/vl_text_encoding.h"
#include "test_support.h"

namespace {

using vl_test::hex;
using vl_test::runWithFile;

// Shows the whole block, length byte included. It starts at the value's offset, not at the start
// of the buffer, and needs a value that already has a buffer.
std::string blockHex(const VlValue& v) {
    const VlContigBuf& b = *v.buffer();
    const uint64_t length = b.blockLength(v.offset());
    return hex(b.data() + v.offset(), length);
}

// Shows only the data after the block's header, so the block 0363007f gives "7f".
std::string dataHex(const VlValue& v) {
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    v.getBinary(data, length);
    return hex(data, length);
}

std::string dumpOf(const VlValue& v) {
    std::u16string out;
    v.dump(out);
    return wideToUtf8String(out);
}

// The cast keeps the bit pattern, so -1 is passed as 64 set bits and the block type alone marks it
// as signed.
VlValue intValue(int64_t v) {
    VlValue value;
    value.setInteger(static_cast<uint64_t>(v), kVlBlockInt);
    return value;
}

VlValue uintValue(uint64_t v) {
    VlValue value;
    value.setInteger(v, kVlBlockUInt);
    return value;
}

}  // namespace

TEST(VlValue, IntegersTakeTheFewestBytes) {
    // Data widths seen here are 0, 1, 2, 4 and 8 bytes. So 65536 takes four, not three, and its
    // length byte is 2 + 4 = 6; a negative int takes all eight.
    struct Case {
        VlValue value;
        const char* block;
    } cases[] = {
        {intValue(0), "021200"},
        {intValue(255), "031200ff"},
        {intValue(256), "0412000100"},
        {intValue(65536), "06120000010000"},
        {intValue(-1), "0a1200ffffffffffffffff"},
        {uintValue(1ull << 32), "0a13000000000100000000"},
        {VlValue(int32_t{-2}), "0a1200fffffffffffffffe"},  // sign-extended
        {VlValue(uint32_t{0xFFFFFFFF}), "061300ffffffff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.offset(), 0u);
        EXPECT_EQ(blockHex(c.value), c.block);
    }
    uint64_t out = 99;
    EXPECT_TRUE(intValue(-1).getInteger(kVlBlockInt, out));
    EXPECT_EQ(out, UINT64_MAX);
    // Signedness must match even when the number would fit, and a failed read sets the output to
    // 0.
    EXPECT_FALSE(uintValue(7).getInteger(kVlBlockInt, out));
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(intValue(0).getKind(), kVlKindInt);
    EXPECT_EQ(uintValue(0).getKind(), kVlKindUInt);
}

TEST(VlValue, OpenBlocksOfStringsAndOtherKinds) {
    const VlValue abc(u"abc");
    // A string's block does not start at the beginning of its buffer as an integer's does, so
    // readers have to go through offset().
    EXPECT_EQ(abc.offset(), 4u);
    EXPECT_EQ(blockHex(abc), "06160061626300");

    VlValue t;
    t.setTime(VlTimestamp{-2, 7});
    // Length 0e is 14: two header bytes, eight for the first number and four for the second, high
    // byte first.
    EXPECT_EQ(blockHex(t), "0e1500fffffffffffffffe00000007");
    VlTimestamp back;
    EXPECT_TRUE(t.getTime(back));
    EXPECT_EQ(back, (VlTimestamp{-2, 7}));

    VlValue p;
    p.setPath(VlPath(u"/a//b/"));
    // The path is stored in its cleaned form: the doubled and the trailing slash are gone, leaving
    // "/a/b" and a closing zero.
    EXPECT_EQ(blockHex(p), "0717002f612f6200");
    VlPath path;
    EXPECT_TRUE(p.getPath(path));
    EXPECT_EQ(path.getText(), u"/a/b");

    VlValue bin;
    const uint8_t bytes[] = {0, 1, 2};
    bin.setBinary(bytes, 3);
    // Binary data gets no closing zero: the length 5 is two header bytes plus the three data
    // bytes.
    EXPECT_EQ(blockHex(bin),
              "0518"
              "00000102");
    EXPECT_EQ(VlValue(true).getKind(), kVlKindBool);
    EXPECT_EQ(blockHex(VlValue(true)), "03140001");

    std::string narrow;
    EXPECT_TRUE(VlValue("r\xC3\xA9").getNarrowString(narrow));
    EXPECT_EQ(narrow, "r\xC3\xA9");
    std::u16string wide;
    EXPECT_TRUE(VlValue("r\xC3\xA9").getString(wide));
    EXPECT_EQ(wide, u"r\u00e9");
}

// Failed getters differ in what they leave behind: integer, bool, string and path outputs are
// cleared, while a time keeps its old value.
TEST(VlValue, KindMismatchAndShortBlocks) {
    const VlValue s(u"x");
    uint64_t i = 5;
    bool b = true;
    VlTimestamp t{3, 4};
    VlPath p(u"/keep");
    EXPECT_FALSE(s.getInteger(kVlBlockInt, i));
    EXPECT_EQ(i, 0u);
    EXPECT_FALSE(s.getBool(b));
    EXPECT_FALSE(b);
    EXPECT_FALSE(s.getTime(t));
    EXPECT_EQ(t, (VlTimestamp{3, 4}));  // untouched
    EXPECT_FALSE(s.getPath(p));
    EXPECT_EQ(p.getText(), u"");
    std::u16string text = u"old";
    EXPECT_FALSE(VlValue(true).getString(text));
    EXPECT_EQ(text, u"");

    // Blocks a record could hold: a short time, a string without its zero, an
    // integer of three bytes, an unknown type read as binary.
    auto shared = std::make_shared<VlContigBuf>();
    const uint8_t shortTime[] = {0x04, 0x15, 0x00, 0x01, 0x02};
    const uint8_t noZero[] = {0x03, 0x16, 0x00, 0x41};
    const uint8_t oddInt[] = {0x05, 0x12, 0x00, 0x01, 0x02, 0x03};
    const uint8_t unknown[] = {0x03, 0x63, 0x00, 0x7F};
    shared->append(shortTime, sizeof shortTime);
    shared->append(noZero, sizeof noZero);
    shared->append(oddInt, sizeof oddInt);
    shared->append(unknown, sizeof unknown);
    VlValue v;
    // The blocks take 5, 4 and 6 bytes, so the later ones start at offsets 5, 9 and 15. Too little
    // data for a time or a missing string terminator throws, whereas an integer of odd width just
    // answers false.
    v.share(shared, 0);
    EXPECT_THROW(v.getTime(t), VlContigBufException);
    v.share(shared, 5);
    EXPECT_THROW(v.getString(text), VlContigBufException);
    v.share(shared, 9);
    EXPECT_FALSE(v.getInteger(kVlBlockInt, i));
    v.share(shared, 15);
    EXPECT_EQ(v.getKind(), kVlKindBinary);
    EXPECT_EQ(dataHex(v), "7f");
}

TEST(VlValue, WritingNeverChangesASharedBuffer) {
    VlValue first(u"first");
    VlValue copy(first);
    // Copying a value shares its buffer; a separate one appears only when one of the two is
    // written.
    EXPECT_EQ(copy.buffer(), first.buffer());
    copy.setInteger(9, kVlBlockInt);
    std::u16string text;
    EXPECT_TRUE(first.getString(text));
    EXPECT_EQ(text, u"first");

    // An unshared buffer is reused.
    const VlContigBuf* own = copy.buffer().get();
    copy.setBool(false);
    EXPECT_EQ(copy.buffer().get(), own);

    // A value pointing into a record's buffer leaves that buffer alone.
    auto record = std::make_shared<VlContigBuf>();
    // Four marker bytes put the block at a non-zero offset and let the test see whether anything
    // before it was overwritten.
    record->appendU32(0xDEADBEEF);
    const uint64_t at = VlValue(u"in record").copyBlockTo(*record);
    VlValue field;
    field.share(record, at);
    field.setString(std::u16string(u"changed"));
    // Reads the record directly rather than through the value, which has moved to another buffer
    // by now.
    EXPECT_EQ(wideStringAt(*record, record->dataOffset(at)), u"in record");
    EXPECT_EQ(record->getU32(0), 0xDEADBEEFu);

    VlValue null;
    VlContigBuf target;
    // A null value still writes a block, two header bytes behind a length of 2, and answers the
    // offset where it was placed.
    EXPECT_EQ(null.copyBlockTo(target), 0u);
    EXPECT_EQ(hex(target.data(), target.size()), "021100");

    // compact leaves a value owning exactly its block.
    VlValue pointing;
    pointing.share(record, at);
    pointing.compact();
    EXPECT_NE(pointing.buffer(), record);
    EXPECT_EQ(pointing.offset(), 0u);
    EXPECT_EQ(pointing.buffer()->capacity(), pointing.buffer()->blockLength(0));
    EXPECT_TRUE(pointing.getString(text));
    EXPECT_EQ(text, u"in record");
    const VlContigBuf* compacted = pointing.buffer().get();
    // The value already owns exactly its block, so a second call must not allocate again.
    pointing.compact();
    EXPECT_EQ(pointing.buffer().get(), compacted);
}

TEST(VlValue, Comparisons) {
    // The first two rows differ in sign handling: -1 and UINT64_MAX have the same 64 bits, yet the
    // int is below 1 and the uint above it.
    struct Case {
        VlValue a;
        VlValue b;
        bool comparable;
        bool less;
        bool greater;
    } cases[] = {
        {intValue(-1), intValue(1), true, true, false},
        {uintValue(UINT64_MAX), uintValue(1), true, false, true},
        {VlValue(false), VlValue(true), true, true, false},
        {VlValue(VlTimestamp{5, 1}), VlValue(VlTimestamp{5, 2}), true, true, false},
        {VlValue(VlTimestamp{-1, 9}), VlValue(VlTimestamp{0, 0}), true, true, false},
        {VlValue(u"ab"), VlValue(u"abc"), true, true, false},  // proper prefix first
        // UTF-16 order: U+FF5E sorts after a surrogate (U+D83D), unlike code point order.
        {VlValue(u"\uff5e"), VlValue(u"\U0001F600"), true, false, true},
        {intValue(5), uintValue(5), false, false, false},
        {intValue(1), VlValue(u"1"), false, false, false},
        {VlValue(), VlValue(), false, false, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(i);
        // Starts as the opposite of the expected answer, so a comparison that never sets the flag
        // is caught.
        bool comparable = !c.comparable;
        EXPECT_EQ(VlValue::lessThan(c.a, c.b, comparable), c.less);
        EXPECT_EQ(comparable, c.comparable);
        EXPECT_EQ(VlValue::greaterThan(c.a, c.b, comparable), c.greater);
        // "Or equal" cannot be taken as the plain negation of "less": for values that do not
        // compare, all four functions answer false.
        EXPECT_EQ(VlValue::greaterOrEqual(c.a, c.b, comparable), c.comparable && !c.less);
        EXPECT_EQ(VlValue::lessOrEqual(c.a, c.b, comparable), c.comparable && !c.greater);
    }

    // A binary first operand compares data bytes whatever the second's kind.
    VlValue bin;
    const uint8_t bytes[] = {0x00};
    bin.setBinary(bytes, 1);
    bool comparable = false;
    EXPECT_TRUE(VlValue::lessThan(bin, intValue(5), comparable));  // 00 < 05
    EXPECT_TRUE(comparable);
    EXPECT_FALSE(VlValue::lessThan(bin, VlValue(), comparable));  // null counts as empty
    EXPECT_TRUE(comparable);

    bool kindsMatch = true;
    EXPECT_FALSE(VlValue::equals(intValue(5), uintValue(5), kindsMatch));
    EXPECT_FALSE(kindsMatch);
    // With different kinds both equals and differsFrom answer false, so a caller has to look at
    // kindsMatch before reading either as a no.
    EXPECT_FALSE(VlValue::differsFrom(intValue(5), uintValue(5), kindsMatch));
    // Two nulls are equal here, although the ordering functions above call them not comparable.
    EXPECT_TRUE(VlValue::equals(VlValue(), VlValue(), kindsMatch));
    EXPECT_TRUE(VlValue::equals(intValue(300), intValue(300), kindsMatch));
    EXPECT_TRUE(VlValue::differsFrom(intValue(300), intValue(301), kindsMatch));
    EXPECT_TRUE(kindsMatch);
}

TEST(VlValue, OneLineDump) {
    // The dump is for reading, not parsing: a quote inside a string is not escaped, and a time
    // shows only its first number.
    struct Case {
        VlValue value;
        const char* text;
    } cases[] = {
        {VlValue(true), "[value bool 1]"},
        {VlValue(), "[value null]"},
        {intValue(-42), "[value int -42]"},
        {uintValue(UINT64_MAX), "[value uint 18446744073709551615]"},
        {VlValue(u"it's"), "[value string 'it's']"},
        {VlValue(VlTimestamp{1700000000, 5}), "[value time '1700000000']"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dumpOf(c.value), c.text);
    }
    VlValue p;
    p.setPath(VlPath(u"/x"));
    EXPECT_EQ(dumpOf(p), "[value path '/x']");
    VlValue bin;
    bin.setBinary("ab", 2);
    const std::string binary = dumpOf(bin);
    // The text after "p=" is not fixed, so only the start and the size at the end are compared.
    EXPECT_EQ(binary.rfind("[value binary 'p=", 0), 0u) << binary;
    EXPECT_EQ(binary.substr(binary.size() - 7), " cb=2']");
}

TEST(VlValue, XmlDumpIsWellFormedAndBinaryIsBase64) {
    std::u16string xml;
    // The second argument is the indentation in tabs.
    VlValue(u"<&\"'>").dumpXml(xml, 2);
    EXPECT_EQ(xml, u"\t\t<value type=\"5\">&lt;&amp;&quot;&apos;&gt;</value>\n");

    // dumpXml appends to the string, which lets several values be collected under one root
    // element.
    std::u16string doc = u"<root>\n";
    VlValue(u"a < b && \"c\" 'd'").dumpXml(doc, 1);
    VlValue p;
    p.setPath(VlPath(u"/x&y/<z>"));
    p.dumpXml(doc, 1);
    intValue(-3).dumpXml(doc, 1);
    VlValue(false).dumpXml(doc, 1);
    VlValue().dumpXml(doc, 1);
    std::vector<uint8_t> bytes(200);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // The factor 37 is odd, so the values do not repeat within 256 steps and all 200 bytes
        // differ; a lost or swapped byte would show.
        bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    VlValue bin;
    bin.setBinary(bytes.data(), bytes.size());
    bin.dumpXml(doc, 1);
    doc += u"</root>\n";
    const auto [lintStatus, lintOutput] =
        runWithFile("xmllint --noout {} 2>&1", wideToUtf8String(doc));
    EXPECT_EQ(lintStatus, 0) << lintOutput;

    std::u16string binXml;
    // With no indentation the text starts right at the opening tag, so cutting off both tags by
    // their lengths leaves only the base64 lines.
    bin.dumpXml(binXml, 0);
    const std::u16string open = u"<value type=\"8\">";
    const std::string base64 = wideToUtf8String(binXml.substr(
        open.size(), binXml.size() - open.size() - std::u16string(u"</value>\n").size()));
    size_t start = 0;
    int lines = 0;
    while (start < base64.size()) {
        const size_t end = base64.find('\n', start);
        ASSERT_NE(end, std::string::npos) << "every line ends with a newline";
        const size_t length = end - start;
        start = end + 1;
        ++lines;
        EXPECT_TRUE(length == 72 || start == base64.size()) << "line " << lines;
    }
    // 200 bytes make 67 groups of four characters, 268 in all: three lines of 72 and a last one of
    // 52.
    EXPECT_EQ(lines, 4);  // 200 bytes: 268 characters
    // The -v option keeps od from shortening repeated lines to an asterisk, and tr removes the
    // spacing so the result matches the hex helper's form.
    const auto [status, decoded] =
        runWithFile("base64 -d {} | od -An -v -tx1 | tr -d ' \\n' 2>&1", base64);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(decoded, hex(bytes.data(), bytes.size()));
}
