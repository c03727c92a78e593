/*
 * Exercises a chunked byte buffer through its writers and readers: the byte form of counts and
 * strings, reads that run out of data, flattening, and when chunks are freed. Most tests fill a
 * buffer, read it back and compare bytes or hex text; the count codes are also checked against an
 * outside script. The global operator new and delete are replaced for the whole program, to record
 * the largest single request. In the buffers' constructor the first argument sets the chunk size,
 * and true as the second keeps chunks that have been read.
 */
#include "framework/buffer/vl_buf.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/base/vl_exception.h"
#include "test_support.h"

// The largest single request to operator new, so a test can show that a
// hostile count reserves nothing near what it announces.
namespace {

using vl_test::runOracle;
std::atomic<size_t> g_largestAllocation{0};
}  // namespace

namespace {
void* trackedAllocate(size_t n) {
    size_t seen = g_largestAllocation.load(std::memory_order_relaxed);
    // A failed exchange reloads seen with the current maximum, so the loop ends once n is stored
    // or another thread has stored something at least as large.
    while (n > seen && !g_largestAllocation.compare_exchange_weak(seen, n)) {
    }
    // malloc(0) may return null, which operator new would take for a lack of memory, so an empty
    // request asks for one byte.
    return std::malloc(n ? n : 1);
}
// Through a pointer, so the compiler does not pair this free with a new.
void (*volatile g_free)(void*) = std::free;
}  // namespace

// Every form is replaced, so allocation and release always pair malloc with free.
void* operator new(size_t n) {
    if (void* p = trackedAllocate(n)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](size_t n) {
    // Goes through the single-object form, so arrays are recorded too and a failure throws
    // bad_alloc.
    return operator new(n);
}
void* operator new(size_t n, const std::nothrow_t&) noexcept {
    // Reports failure by returning null, as the nothrow form must; throwing out of a noexcept
    // function would end the program.
    return trackedAllocate(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
    return trackedAllocate(n);
}
void operator delete(void* p) noexcept {
    g_free(p);
}
void operator delete[](void* p) noexcept {
    g_free(p);
}
void operator delete(void* p, size_t) noexcept {
    g_free(p);
}
void operator delete[](void* p, size_t) noexcept {
    g_free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    g_free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    g_free(p);
}

namespace {

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        // High half first, so 0xc3 becomes "c3".
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Reads from the first byte to the end with a reader of its own. The bytes stay in the buffer
// afterwards because the callers pass buffers that keep their chunks.
std::vector<uint8_t> contents(VlBuf& buf) {
    VlBufReader reader(buf);
    std::vector<uint8_t> out(reader.available());
    reader.read(out.data(), out.size());
    return out;
}

template <class Write>
std::string written(Write write) {
    VlBuf buf(4096, true);
    VlBufWriter writer(buf);
    write(writer);
    return hex(contents(buf));
}

void fill(VlBuf& buf, const std::vector<uint8_t>& bytes) {
    VlBufWriter writer(buf);
    writer.write(bytes.data(), bytes.size());
}

// Passes for a VlIoException with exactly this message; another type of exception is not caught
// here and fails the test.
template <class Body>
void expectIoError(Body body, const char16_t* message) {
    try {
        body();
        ADD_FAILURE() << "no VlIoException";
    } catch (const VlIoException& e) {
        EXPECT_EQ(e.getMessage(), message);
    }
}

}  // namespace

TEST(VlBuf, CountCodeBytes) {
    // The cases sit on both sides of each change of length. Up to 253 the count is one byte; from
    // 254 it is fe and two bytes, high byte first; from 65536 it is ff and four bytes, so 65536
    // gives ff 00 01 00 00.
    struct Case {
        uint32_t n;
        const char* bytes;
    } cases[] = {
        {0, "00"},
        {253, "fd"},
        {254, "fe00fe"},
        {255, "fe00ff"},
        {65535, "feffff"},
        {65536, "ff00010000"},
        {0xFFFFFFFF, "ffffffffff"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(written([&](VlBufWriter& w) { w.writeCount(c.n); }), c.bytes) << c.n;
        VlBuf buf(4096, true);
        VlBufWriter writer(buf);
        writer.writeCount(c.n);
        VlBufReader reader(buf);
        EXPECT_EQ(reader.readCount(), c.n);
        EXPECT_EQ(reader.available(), 0u);
    }
}

TEST(VlBuf, CountCodeMatchesStructCodecOnRandomValues) {
    std::mt19937 rng(5);
    std::vector<uint32_t> values;
    for (int i = 0; i < 1000; ++i) {
        // Shifting by 0 to 31 bits spreads the values over all magnitudes; unshifted ones would
        // nearly all need the five-byte form. The fixed seed gives the same values in each run.
        values.push_back(rng() >> (rng() % 32));
    }
    std::string input;
    for (uint32_t v : values) {
        // One line per value, the number in decimal and then this side's hex, so the script can
        // decode the bytes and encode the number independently.
        input += std::to_string(v) + " " + written([&](VlBufWriter& w) { w.writeCount(v); }) + "\n";
    }
    std::istringstream out(runOracle("vl_length_codes.py count", input));
    for (uint32_t v : values) {
        uint64_t decoded = 0;
        std::string theirs;
        // Stops at the first absent answer, because the answers are matched to the values by order
        // alone.
        ASSERT_TRUE(out >> decoded >> theirs);
        EXPECT_EQ(decoded, v);
        EXPECT_EQ(theirs, written([&](VlBufWriter& w) { w.writeCount(v); })) << v;
    }
}

TEST(VlBuf, CountedStrings) {
    EXPECT_EQ(written([](VlBufWriter& w) { w.writeString(u""); }), "00");
    EXPECT_EQ(written([](VlBufWriter& w) { w.writeString(u"abc"); }), "03616263");
    EXPECT_EQ(written([](VlBufWriter& w) { w.writeString(u"\u00e9\U0001F600"); }),
              "08c3a9eda0bdedb880");
    // The size includes the count: 1 + 3 = 4 for abc, while 300 characters need a three-byte
    // count, 300 + 3 = 303.
    EXPECT_EQ(encodedStringSize(u""), 1u);
    EXPECT_EQ(encodedStringSize(u"abc"), 4u);
    EXPECT_EQ(encodedStringSize(std::u16string(300, u'x')), 303u);

    // The count is in bytes, not characters, and it alone decides where the string ends. Both
    // forms of the character beyond 16 bits, two three-byte halves or one four-byte sequence, give
    // the same text.
    struct Case {
        std::vector<uint8_t> bytes;
        std::u16string text;
    } cases[] = {
        {{0x02, 0xC3, 0xA9}, u"\u00e9"},
        {{0x01, 0xC3}, u""},                                     // cut short by the count
        {{0x03, 0x61, 0x00, 0x62}, std::u16string(u"a\0b", 3)},  // zero does not end it
        {{0x06, 0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, u"\U0001F600"},
        {{0x04, 0xF0, 0x9F, 0x98, 0x80}, u"\U0001F600"},  // a four-byte form too
        {{0x05, 0xF8, 0x41, 0x41, 0x41, 0x42}, u"B"},     // 0xF8 swallows four bytes
    };
    for (const auto& c : cases) {
        VlBuf buf(4096, true);
        fill(buf, c.bytes);
        VlBufReader reader(buf);
        // Old content that must be replaced, even when the decoded string is empty.
        std::u16string text = u"junk";
        reader.readString(text);
        EXPECT_EQ(text, c.text) << hex(c.bytes);
        EXPECT_EQ(reader.available(), 0u) << hex(c.bytes);
    }
}

TEST(VlBuf, HostileCountsReserveNothing) {
    // The first input announces 4294967295 bytes and brings ten; the second announces 65535 and
    // brings one.
    const std::vector<std::vector<uint8_t>> inputs = {
        {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
        {0xFE, 0xFF, 0xFF, 'a'},
    };
    for (const auto& bytes : inputs) {
        VlBuf buf(4096, true);
        fill(buf, bytes);
        VlBufReader reader(buf);
        std::u16string text;
        // Reset after the buffer and reader are set up, so that their own allocations do not count
        // towards the limit below.
        g_largestAllocation = 0;
        expectIoError([&] { reader.readString(text); }, u"Incomplete Read");
        EXPECT_LT(g_largestAllocation.load(), 4096u);
        EXPECT_EQ(reader.available(), 0u);  // what was there is consumed
    }
}

TEST(VlBuf, ChunksAndFlatten) {
    VlBuf buf(4096, false);
    VlBufWriter writer(buf);
    VlBufReader reader(buf);
    // 5000 bytes in chunks of 4096 take two chunks, the second holding 904.
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<uint8_t>(i * 7);
    }
    writer.write(bytes.data(), bytes.size());
    EXPECT_EQ(buf.chunkCount(), 2u);
    EXPECT_EQ(reader.available(), 5000u);
    EXPECT_EQ(writer.offset(), 5000u);

    VlBufChunk* single = buf.flatten();
    EXPECT_EQ(buf.chunkCount(), 1u);
    EXPECT_EQ(single->used(), 5000u);
    // Flattening sends both cursors to offset 0, even the writer that stood at 5000. The reader
    // can still deliver the whole content from there.
    EXPECT_EQ(writer.offset(), 0u);
    EXPECT_EQ(reader.offset(), 0u);
    EXPECT_EQ(buf.flatten(), single);  // one chunk already: no copy
    std::vector<uint8_t> back(5000);
    reader.read(back.data(), back.size());
    EXPECT_EQ(back, bytes);

    VlBuf other(16, true);
    fill(other, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
    VlBufReader otherReader(other);
    // Hands the joined 20 bytes over as a shared chunk and leaves the buffer empty, so a reader
    // still attached to it finds nothing.
    const std::shared_ptr<VlBufChunk> taken = other.takeFlattened();
    EXPECT_EQ(taken->used(), 20u);
    EXPECT_EQ(taken->begin()[19], 20);
    EXPECT_EQ(other.chunkCount(), 0u);
    EXPECT_EQ(otherReader.available(), 0u);
}

TEST(VlBuf, ReadPastTheEnd) {
    VlBuf buf(4, true);  // small chunks: reads cross chunk boundaries
    fill(buf, {1, 2, 3, 4, 5, 6});
    VlBufReader reader(buf);
    uint8_t out[10];
    // Ten bytes are asked for and six exist. Those six are consumed before the exception, so a
    // failed read cannot simply be repeated.
    expectIoError([&] { reader.read(out, 10); }, u"Incomplete Read");
    EXPECT_EQ(reader.offset(), 6u);
    EXPECT_EQ(reader.available(), 0u);

    VlBufReader skipper(buf);
    skipper.skip(5);
    // One byte is left after skipping five of six. Running out in skip has a message different
    // from that of read and copyTo.
    expectIoError([&] { skipper.skip(2); }, u"End of data reached");

    VlBuf target(4, true);
    VlBufWriter targetWriter(target);
    VlBufReader copier(buf);
    // Five bytes cross the boundary of the four-byte chunks in the source and in the target.
    copier.copyTo(targetWriter, 5);
    EXPECT_EQ(hex(contents(target)), "0102030405");
    expectIoError([&] { copier.copyTo(targetWriter, 2); }, u"Incomplete Read");

    VlBuf u16(4096, true);
    fill(u16, {0x12});
    VlBufReader narrow(u16);
    expectIoError([&] { narrow.readU16(); }, u"Incomplete Read");
}

TEST(VlBuf, ReaderAtTheEndSeesLaterWrites) {
    VlBuf buf(8, false);
    VlBufWriter writer(buf);
    VlBufReader reader(buf);
    writer.writeU16(0x0102);
    EXPECT_EQ(reader.readU16(), 0x0102);
    // No bytes are left, so the span is 0 however many are asked for; the write that follows makes
    // the reader continue.
    EXPECT_EQ(reader.readableSpan(100), 0u);
    writer.writeU32(0x03040506);
    EXPECT_EQ(reader.readU32(), 0x03040506u);
    // Crossing into the next chunk frees the one read past.
    writer.writeU32(0x0708090A);
    // Two and four bytes filled six of the first eight, so four more need a second chunk.
    EXPECT_EQ(buf.chunkCount(), 2u);
    EXPECT_EQ(reader.readU32(), 0x0708090Au);
    EXPECT_EQ(buf.chunkCount(), 1u);
}

TEST(VlBuf, KeptDataAndCursorLifetimes) {
    VlBuf buf(4, true);
    fill(buf, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    {
        VlBufReader first(buf);
        first.skip(9);
    }
    // Nine bytes in chunks of four make three chunks: 4 + 4 + 1.
    EXPECT_EQ(buf.chunkCount(), 3u);  // keep: nothing freed
    VlBufReader second(buf);
    EXPECT_EQ(second.available(), 9u);

    // A slower reader pins the chunks it has not read yet.
    VlBuf stream(4, false);
    fill(stream, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    VlBufReader slow(stream);
    slow.readU8();
    VlBufReader fast(stream);
    fast.skip(9);
    // The fast reader has passed all nine bytes, but the slow one took one and can still read the
    // other eight.
    EXPECT_EQ(slow.available(), 8u);
    std::vector<uint8_t> rest(8);
    slow.read(rest.data(), rest.size());
    EXPECT_EQ(hex(rest), "0203040506070809");

    // A destroyed reader leaves its chunk, so the chunk it read can be freed.
    VlBuf dropped(4, false);
    fill(dropped, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    {
        VlBufReader reader(dropped);
        reader.skip(4);  // still standing at the end of the first chunk
        EXPECT_EQ(dropped.chunkCount(), 3u);
    }
    // While the reader stood in the first chunk, that chunk was held. Its destruction releases it,
    // and three chunks become two.
    EXPECT_EQ(dropped.chunkCount(), 2u);

    auto* owned = new VlBuf(4, false);
    VlBufReader orphan(*owned);
    // The buffer goes before its reader, which must then be detached; otherwise the calls below
    // would reach freed memory.
    delete owned;
    EXPECT_EQ(orphan.buffer(), nullptr);
    EXPECT_EQ(orphan.available(), 0u);

    VlBuf cleared(4, true);
    VlBufWriter w(cleared);
    w.writeU32(1);
    // The writer stays attached but goes back to offset 0, with no chunk left beneath it.
    cleared.clear();
    EXPECT_EQ(w.offset(), 0u);
    EXPECT_EQ(cleared.chunkCount(), 0u);
}

TEST(VlBuf, ChunkStorage) {
    VlBufChunk chunk(4);
    const uint8_t bytes[] = {9, 8, 7, 6, 5, 4};
    // Six bytes do not fit the four the chunk was made with, so its storage grows to six.
    chunk.copyFrom(bytes, 6);
    EXPECT_EQ(chunk.used(), 6u);
    EXPECT_EQ(chunk.capacity(), 6u);
    uint8_t outside[3] = {1, 2, 3};
    // The chunk now points straight at the caller's array, with two of its three bytes counted as
    // used.
    chunk.assign(outside, 2, 3, false);
    EXPECT_EQ(chunk.begin(), outside);
    EXPECT_EQ(chunk.used(), 2u);
    // Two bytes would fit into the outside array, yet the chunk moves to storage of its own first,
    // and outside[0] is still 1.
    chunk.copyFrom(bytes, 2);  // outside storage is never written
    EXPECT_NE(chunk.begin(), outside);
    EXPECT_EQ(outside[0], 1);
}
