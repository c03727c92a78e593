/*
 * Checks the library's allocation, zero-fill and copy helpers. Blocks are allocated, written in
 * full and released; fills and copies run over buffers of guard bytes that are then examined byte
 * by byte, so both missed and stray writes are found. The null and size checks have a fixed order,
 * null first, and a refused call must leave memory as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "resample/resample_internal.h"
#include "resample_test_support.h"

namespace {

using resample_test::keepsFloatControl;

TEST(ResampleMemory, BlocksAreAlignedWritableAndReleased) {
    for (int32_t n = 1; n <= 5000; ++n) {
        void* blocks[4] = {resampleAllocBytes(n), resampleAllocInt16(n), resampleAllocInt32(n),
                           resampleAllocFloat32(n)};
        const size_t sizes[4] = {1, 2, 4, 4};
        for (int k = 0; k < 4; ++k) {
            ASSERT_NE(blocks[k], nullptr) << n;
            // The allocators promise 32-byte alignment for every element type, also for a count of
            // 1.
            ASSERT_EQ(reinterpret_cast<uintptr_t>(blocks[k]) % 32, 0u) << n;
            // The whole payload is ours to write; ASan and valgrind see any overrun.
            std::memset(blocks[k], 0xA5, n * sizes[k]);
            resampleFree(blocks[k]);
        }
    }
}

TEST(ResampleMemory, NonPositiveCountsGiveNullAndNullIsFreedHarmlessly) {
    // INT32_MIN is the extreme case: scaling it by an element size would overflow 32 bits, so the
    // sign has to be tested before any such product.
    for (int32_t n : {0, -1, INT32_MIN}) {
        EXPECT_EQ(resampleAllocBytes(n), nullptr) << n;
        EXPECT_EQ(resampleAllocInt16(n), nullptr) << n;
        EXPECT_EQ(resampleAllocInt32(n), nullptr) << n;
        EXPECT_EQ(resampleAllocFloat32(n), nullptr) << n;
    }
    resampleFree(nullptr);
}

using ZeroFill = ResampleStatus (*)(void*, int32_t);

struct NamedFill {
    const char* name;
    ZeroFill fill;
};

const NamedFill kFills[] = {
    {"generic", resampleZeroGeneric},
#if RESAMPLE_HAVE_X86
    {"sse", resampleZeroSse},
    {"sse2", resampleZeroSse2},
    {"sse3", resampleZeroSse3},
#endif
};

TEST(ResampleMemory, ZeroFillsClearExactlyTheRange) {
    constexpr uint8_t kGuard = 0xCD;
    constexpr size_t kSlack = 64;
    for (int32_t n : {1, 3, 4, 7, 8, 15, 16, 17, 63, 64, 65, 20479, 20480, 600000}) {
        std::vector<uint8_t> buffer(n + 2 * kSlack + 32);
        // Rounds up to a multiple of 32 after skipping 64 bytes. The base is at most 95 bytes in
        // and the offset at most 31, so at least 64 guard bytes precede the range and at least 34
        // follow it.
        uint8_t* base = reinterpret_cast<uint8_t*>(
            (reinterpret_cast<uintptr_t>(buffer.data()) + kSlack + 31) & ~uintptr_t(31));
        for (const NamedFill& f : kFills) {
            for (int offset = 0; offset < 32; ++offset) {
                std::fill(buffer.begin(), buffer.end(), kGuard);
                uint8_t* start = base + offset;
                ASSERT_EQ(keepsFloatControl([&] { return f.fill(start, n); }), resampleOk);
                SCOPED_TRACE(testing::Message() << f.name << " n=" << n << " offset=" << offset);
                // Scans the whole buffer, not just the edges of the range. FAIL leaves the test at
                // the first wrong byte and gives its position relative to the start.
                for (uint8_t* p = buffer.data(); p < buffer.data() + buffer.size(); ++p) {
                    bool inside = p >= start && p < start + n;
                    if (*p != (inside ? 0 : kGuard)) {
                        FAIL() << "byte " << (p - start) << " relative to the start is " << int(*p);
                    }
                }
            }
        }
    }
}

TEST(ResampleMemory, ZeroFillsRejectNullAndBadSizesWritingNothing) {
    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (const NamedFill& f : kFills) {
        EXPECT_EQ(f.fill(nullptr, 16), resampleNullPointer) << f.name;
        // Both arguments are wrong here, and the null pointer is the one reported.
        EXPECT_EQ(f.fill(nullptr, 0), resampleNullPointer) << f.name;
        EXPECT_EQ(f.fill(bytes, 0), resampleBadSize) << f.name;
        EXPECT_EQ(f.fill(bytes, -1), resampleBadSize) << f.name;
        EXPECT_EQ(bytes[0], 1) << f.name;
    }
}

TEST(ResampleMemory, ElementCopies) {
    std::mt19937 random(7);
    std::vector<uint8_t> src(300), dst(300);
    for (auto& b : src)
        b = uint8_t(random());
    for (int32_t n = 0; n <= 100; ++n) {
        for (int offset = 0; offset < 8; ++offset) {
            std::fill(dst.begin(), dst.end(), 0xEE);
            // The source starts 3 bytes in, so source and destination offsets run through
            // different alignments. The call returns the destination pointer, also for n = 0, when
            // nothing may be written.
            EXPECT_EQ(resampleCopyBytes(src.data() + 3, dst.data() + offset, n),
                      dst.data() + offset);
            for (int i = 0; i < 300; ++i) {
                bool inside = i >= offset && i < offset + n;
                ASSERT_EQ(dst[i], inside ? src[3 + i - offset] : 0xEE) << n << " " << offset;
            }
        }
    }

    float from[70], to[70];
    for (int i = 0; i < 70; ++i)
        from[i] = float(i) * 0.25f - 3.0f;
    std::fill(std::begin(to), std::end(to), -1.0f);
    EXPECT_EQ(resampleCopyFloat32(from, to, 0), resampleBadSize);
    EXPECT_EQ(resampleCopyFloat32(nullptr, to, 5), resampleNullPointer);
    EXPECT_EQ(resampleCopyFloat32(from, nullptr, 0), resampleNullPointer);
    EXPECT_EQ(to[0], -1.0f);
    // Reads from[1] to from[69] and writes to[0] to to[68], so to[69] must keep its -1 as proof
    // that the copy stops on time.
    EXPECT_EQ(resampleCopyFloat32(from + 1, to, 69), resampleOk);
    EXPECT_EQ(std::memcmp(from + 1, to, 69 * sizeof(float)), 0);
    EXPECT_EQ(to[69], -1.0f);
}

}  // namespace
