/*
 * Exercises a growable byte buffer: big-endian reads and writes checked against the used size,
 * variable-width length codes, and typed blocks laid out inside the bytes. Expected results are
 * mostly exact bytes compared as hex text, and the length codes are also compared with an external
 * script on pseudo-random values. Offsets passed by reference act as cursors that a successful
 * call moves past what it handled. Failure cases check the exception and, for several operations,
 * that the buffer or cursor kept its earlier state.
 */
#include "framework/buffer/vl_contig_buf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>
#include "test_support.h"

namespace {

using vl_test::hex;
using vl_test::runOracle;

// Covers the used size only, so spare capacity never shows in an expected string. The
// using-declaration above keeps the pointer-and-length version visible beside this overload;
// without it the inner call would find no match.
std::string hex(const VlContigBuf& b) {
    return hex(b.data(), b.size());
}

// The buffer is sized to exactly what varlenSize predicts before the write, so the cursor check
// ties that prediction to the number of bytes putVarlen really produces.
std::string varlenBytes(uint64_t v) {
    VlContigBuf b;
    b.setSize(VlContigBuf::varlenSize(v));
    uint64_t off = 0;
    b.putVarlen(off, v);
    EXPECT_EQ(off, b.size());
    return hex(b);
}

// The failure line is reached only when the statement returns normally, and an exception of
// another type escapes to the test framework. The message is compared word for word, so its
// spelling here must match the buffer's.
#define EXPECT_PAST_END(statement)                                        \
    try {                                                                 \
        statement;                                                        \
        ADD_FAILURE() << #statement " did not throw";                     \
    } catch (const VlContigBufException& e) {                             \
        EXPECT_EQ(e.getMessage(), u"offset is passed the end of buffer"); \
        EXPECT_EQ(e.getType(), u"VlContigBufException");                  \
    }

}  // namespace

// The values sit on both sides of each change of width. Up to 252 the value is its own byte; ff
// leads two more bytes, fe four and fd eight. So 253 becomes ff00fd (3 bytes) and 65536 becomes
// fe00010000 (5 bytes).
TEST(VlContigBuf, RecordLengthCodeBytes) {
    struct Case {
        uint64_t value;
        const char* bytes;
    } cases[] = {
        {0, "00"},
        {252, "fc"},
        {253, "ff00fd"},
        {65535, "ffffff"},
        {65536, "fe00010000"},
        {0xFFFFFFFFull, "feffffffff"},
        {0x100000000ull, "fd0000000100000000"},
        {UINT64_MAX, "fdffffffffffffffff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(varlenBytes(c.value), c.bytes) << c.value;
        VlContigBuf b;
        b.setSize(VlContigBuf::varlenSize(c.value));
        uint64_t off = 0;
        b.putVarlen(off, c.value);
        // Writing left the cursor at the end, so it is rewound; decoding must then consume exactly
        // the bytes that were written.
        off = 0;
        EXPECT_EQ(b.getVarlen(off), c.value);
        EXPECT_EQ(off, b.size());
    }
}

TEST(VlContigBuf, RecordLengthCodeMatchesStructCodecOnRandomValues) {
    // The fixed seed gives the same values on every run, so a mismatch can be reproduced.
    std::mt19937_64 rng(77);
    std::vector<uint64_t> values;
    for (int i = 0; i < 2000; ++i) {
        // Drawing a bit width from 0 to 64 first spreads the values over all code widths, where
        // plain 64-bit draws would nearly always need the longest one. With 8 bits the shift is 56
        // and the value is at most 255. Width 0 is handled apart because shifting a 64-bit value
        // by 64 is undefined.
        const int bits = static_cast<int>(rng() % 65);
        values.push_back(bits == 0 ? 0 : rng() >> (64 - bits));
    }
    std::string input;
    for (uint64_t v : values) {
        input += std::to_string(v) + " " + varlenBytes(v) + "\n";
    }
    std::istringstream out(runOracle("vl_length_codes.py record", input));
    for (uint64_t v : values) {
        uint64_t decoded = 0;
        std::string theirs;
        // Output is matched to input by position. Stopping at the first missing pair avoids a
        // mismatch report for every remaining value.
        ASSERT_TRUE(out >> decoded >> theirs);
        EXPECT_EQ(decoded, v);
        EXPECT_EQ(theirs, varlenBytes(v)) << v;
    }
}

TEST(VlContigBuf, TruncatedLengthCodeRaises) {
    VlContigBuf b;
    // The lead byte fe announces four value bytes, but only two follow.
    const uint8_t bytes[] = {0xFE, 0x00, 0x01};
    b.append(bytes, sizeof bytes);
    uint64_t off = 0;
    EXPECT_PAST_END(b.getVarlen(off));
    // The cursor moves only on success, so after a failed read it still points at the start of the
    // code.
    EXPECT_EQ(off, 0u);
}

TEST(VlContigBuf, CapacityDoublesFrom32) {
    VlContigBuf b;
    EXPECT_EQ(b.capacity(), 0u);
    EXPECT_EQ(b.data(), nullptr);
    b.appendByte(0);
    EXPECT_EQ(b.capacity(), 32u);
    // This brings the used size to 32, exactly the capacity, so the next append is the first that
    // has to grow the storage.
    for (int i = 1; i < 32; ++i) {
        b.appendByte(static_cast<uint8_t>(i));
    }
    EXPECT_EQ(b.capacity(), 32u);
    b.appendByte(32);
    EXPECT_EQ(b.capacity(), 64u);
    for (int i = 0; i < 33; ++i) {
        EXPECT_EQ(b.getU8(i), i);
    }
    // Doubling 64 gives 128, which already covers the 100 asked for.
    b.ensureCapacity(100);
    EXPECT_EQ(b.capacity(), 128u);

    VlContigBuf c;
    c.ensureCapacity(64);
    // Doubling 64 gives only 128, too little for 300, so the request itself becomes the new
    // capacity.
    c.ensureCapacity(300);
    EXPECT_EQ(c.capacity(), 300u);
    c.setSize(10);
    c.setSize(2);  // shrinking only shortens the used size
    EXPECT_EQ(c.capacity(), 300u);
    EXPECT_EQ(c.size(), 2u);
}

TEST(VlContigBuf, GrowthPast4GiBIsRefusedWithoutChange) {
    VlContigBuf b;
    b.appendU32(0x01020304);
    // The first size is one more than 32 bits can hold; the second would wrap round if anything
    // were added to it.
    for (uint64_t n : {uint64_t{0x100000000ull}, uint64_t{UINT64_MAX}}) {
        try {
            b.ensureCapacity(n);
            ADD_FAILURE() << "no throw for " << n;
        } catch (const VlContigBufException& e) {
            EXPECT_EQ(e.getMessage(), u"buffer size limit exceeded");
        }
        EXPECT_THROW(b.setSize(n), VlContigBufException);
    }
    // 0xFFFFFFFF data bytes fit in 32 bits alone, but not with a header and the 4 bytes already
    // used. In the next call the slots take 4 bytes each, 2^64 - 4 in total, so adding the used
    // size would wrap to 0 if the sum were not guarded.
    EXPECT_THROW(b.allocateBlock(24, 0, 0xFFFFFFFFull, 0), VlContigBufException);
    EXPECT_THROW(b.allocateBlock(24, UINT64_MAX / 4, 0, 0), VlContigBufException);
    EXPECT_EQ(b.size(), 4u);
    EXPECT_EQ(b.getU32(0), 0x01020304u);
}

TEST(VlContigBuf, BigEndianAccessIsBoundedByUsedSize) {
    VlContigBuf b;
    b.appendU64(0x0102030405060708ull);
    b.appendU32(0xA0B0C0D0);
    EXPECT_EQ(hex(b), "0102030405060708a0b0c0d0");
    // Offset 1 shows that multi-byte reads need no alignment.
    EXPECT_EQ(b.getU16(1), 0x0203);
    EXPECT_EQ(b.getU32(b.size() - 4), 0xA0B0C0D0u);
    EXPECT_EQ(b.getU64(0), 0x0102030405060708ull);
    uint64_t off = 0;
    EXPECT_EQ(b.readU64(off), 0x0102030405060708ull);
    EXPECT_EQ(off, 8u);
    b.putU16(0, 0xBEEF);
    EXPECT_EQ(b.getU8(0), 0xBE);
    // One past the last byte is a valid end pointer here, while pointerAt refuses the same offset
    // below.
    EXPECT_EQ(b.pointerAtOrEnd(b.size()), b.data() + b.size());

    // With 12 bytes used, a four-byte read at 9 would end at 13. Each refusal below depends on
    // offset plus width, not on the offset alone.
    EXPECT_PAST_END(b.getU32(b.size() - 3));
    EXPECT_PAST_END(b.getU8(b.size()));
    EXPECT_PAST_END(b.pointerAt(b.size()));
    EXPECT_PAST_END(b.pointerAtOrEnd(b.size() + 1));
    EXPECT_PAST_END(b.getU64(UINT64_MAX - 3));  // no wrap-around of offset + width
    // Two of the four bytes would fit, so the whole range has to be checked before the first byte
    // is stored.
    EXPECT_PAST_END(b.putU32(b.size() - 2, 7));
    EXPECT_EQ(b.getU16(b.size() - 2), 0xC0D0);  // the failed write changed nothing

    b.ensureCapacity(200);  // bytes beyond the used size stay unreadable
    EXPECT_PAST_END(b.getU8(b.size()));
}

TEST(VlContigBuf, BlocksOpenAndAllocated) {
    VlContigBuf open;
    open.beginBlock(22);
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    open.append(ten, sizeof ten);
    // Data starts at offset 7, and the header is set directly before it once the length is known.
    // The body is 12 bytes (type, slot count, 10 data bytes), its code takes one byte, and the
    // block therefore starts at 7 - 2 - 1 = 4. The full length of 13 includes the code.
    const uint64_t b = open.endBlock();
    EXPECT_EQ(b, 4u);
    EXPECT_EQ(open.getU8(4), 12);  // L
    EXPECT_EQ(open.blockType(b), 22);
    EXPECT_EQ(open.dataOffset(b), 7u);
    EXPECT_EQ(open.dataLength(b), 10u);
    EXPECT_EQ(open.blockLength(b), 13u);

    // A long open block needs a three-byte length code and starts at offset 2.
    VlContigBuf longer;
    longer.beginBlock(24);
    std::vector<uint8_t> bytes(300, 0xAB);
    longer.append(bytes.data(), bytes.size());
    const uint64_t lb = longer.endBlock();
    EXPECT_EQ(lb, 2u);
    EXPECT_EQ(longer.dataLength(lb), 300u);
    // 300 data bytes plus type and slot count make 302, and the three-byte code brings the total
    // to 305.
    EXPECT_EQ(longer.blockLength(lb), 305u);

    VlContigBuf plain;
    EXPECT_EQ(plain.allocateBlock(17, 0, 0, 0), 0u);
    EXPECT_EQ(hex(plain), "021100");

    VlContigBuf slots;
    slots.appendByte(0x99);
    const uint64_t sb = slots.allocateBlock(1, 2, 3, 0);
    EXPECT_EQ(sb, 1u);
    // The length 0d is 13: one type byte, one slot count, two four-byte slots and 3 data bytes.
    // Slots and data start out as zeros.
    EXPECT_EQ(hex(slots),
              "99"
              "0d"
              "01"
              "02"
              "00000000"
              "00000000"
              "000000");
    // The 13 body bytes need a one-byte code, giving 14; with true the result leaves room for a
    // five-byte code, giving 18.
    EXPECT_EQ(VlContigBuf::blockSpace(2, 3, false), 14u);
    EXPECT_EQ(VlContigBuf::blockSpace(2, 3, true), 18u);
    slots.setSubOffset(sb, 1, 0x11223344);
    EXPECT_EQ(slots.getSubOffset(sb, 1), 0x11223344u);
    // Slot indexes start at 0. The block starts at 1 and its three header bytes end at 4, so slot
    // 1 lies at 8 and the data at 12.
    EXPECT_EQ(slots.subOffsetPointer(sb, 1), slots.data() + 8);
    EXPECT_EQ(slots.dataOffset(sb), 12u);
    EXPECT_EQ(slots.dataLength(sb), 3u);
}

TEST(VlContigBuf, HostileBlockHeadersRaise) {
    // In the second case the slot's four bytes do exist in the buffer, but a length of 2 covers
    // only type and count, so the check must use the block's own end. In the third, fd announces
    // eight bytes and one is there.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"slot count beyond the buffer", {0x05, 0x18, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"slots beyond the block's length", {0x02, 0x18, 0x01, 0, 0, 0, 0, 0, 0}},
        {"length code cut short", {0xFD, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VlContigBuf b;
        b.append(c.bytes.data(), c.bytes.size());
        EXPECT_PAST_END(b.dataOffset(0));
        EXPECT_PAST_END(b.dataLength(0));
    }
}

TEST(VlContigBuf, WholeBufferOperations) {
    VlContigBuf b;
    b.assign("abcdef", 6);
    EXPECT_EQ(b.capacity(), 6u);
    // Capacity is exactly 6, so this append has to grow the storage its source points into.
    b.append(b.data() + 1, 2);  // a range of itself survives the growth
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data()), b.size()), "abcdefbc");
    b.reallocate(3);
    EXPECT_EQ(b.size(), 3u);
    EXPECT_EQ(b.capacity(), 3u);

    // Ownership passes to the buffer with adopt, so the test never frees this block.
    auto* block = static_cast<uint8_t*>(std::malloc(16));
    std::memcpy(block, "xyz", 3);
    b.adopt(block, 20, 16);
    EXPECT_EQ(b.size(), 16u);  // size is capped by the capacity
    EXPECT_EQ(b.data(), block);
    try {
        b.adopt(nullptr, 0, 0);
        ADD_FAILURE() << "adopt(null) did not throw";
    } catch (const VlContigBufException& e) {
        EXPECT_EQ(e.getMessage(), u"invalid data");
    }
    EXPECT_EQ(b.data(), block);  // old storage kept

    VlContigBuf text;
    text.appendCString("hi");
    // The two characters take two and three bytes in UTF-8, and a closing zero byte is added as
    // for appendCString.
    text.appendUtf8(u"\u00e9\u20ac");
    EXPECT_EQ(hex(text),
              "686900"
              "c3a9e282ac00");

    VlContigBuf copy(text);
    // Writing to the copy must leave the source as it was, so the two cannot share storage.
    copy.putU8(0, 'H');
    EXPECT_EQ(text.getU8(0), 'h');
}

TEST(VlContigBuf, Companions) {
    const uint8_t ab[] = {'a', 'b'};
    const uint8_t abc[] = {'a', 'b', 'c'};
    const uint8_t b[] = {'b'};
    const uint8_t high[] = {0xFF};
    // A prefix sorts before the longer range, but the first differing byte outweighs length: abc
    // comes before b. Results are exactly -1, 0 or 1, and a null pointer with length 0 counts as
    // empty.
    EXPECT_EQ(compareBytes(ab, 2, abc, 3), -1);
    EXPECT_EQ(compareBytes(abc, 3, ab, 2), 1);
    EXPECT_EQ(compareBytes(ab, 2, ab, 2), 0);
    EXPECT_EQ(compareBytes(abc, 3, b, 1), -1);
    EXPECT_EQ(compareBytes(b, 1, high, 1), -1);  // bytes compare unsigned
    EXPECT_EQ(compareBytes(nullptr, 0, ab, 2), -1);

    EXPECT_EQ(xmlEscape(u"a<b & \"c\" 'd' >"), u"a&lt;b &amp; &quot;c&quot; &apos;d&apos; &gt;");
    // Escaping is not idempotent: the ampersand of an existing entity is escaped again, so text
    // must pass through once only.
    EXPECT_EQ(xmlEscape(xmlEscape(u"&")), u"&amp;amp;");

    EXPECT_EQ(byteSwap32(0x01020304u), 0x04030201u);
    EXPECT_EQ(byteSwap64(0x0102030405060708ull), 0x0807060504030201ull);

    std::u16string printed;
    printBinary(printed, ab, 2);
    EXPECT_EQ(printed.substr(0, 2), u"p=");
    EXPECT_EQ(printed.substr(printed.size() - 5), u" cb=2");
}
