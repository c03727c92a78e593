/*
 * Checks how a bitmap lays out, keeps, replaces and gives up its pixel buffer, and how it reads
 * and writes single pixels in each supported format. Failures are checked by exception text and
 * code, and in the logger fixture also by the single log line each throw leaves. A refused format
 * leaves the old buffer in place, whereas a refused size drops it. The test of a huge size runs in
 * a child process and relies on the replaced operator new to see what was asked of the heap.
 */
#include "graphics/bitmap/vl_bitmap.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/tests/bitmap_test_support.h"
#include "graphics/tests/heap_requests.h"

namespace {

using vl_test::CaptureAppender;

// Runs `action`, which must throw VlGraphicsException with `message` and `code`.
template <class Action>
void expectGraphicsError(Action action, const std::u16string& message, int32_t code) {
    // Only VlGraphicsException is caught here; an exception of another type leaves the helper and
    // is reported by GoogleTest as a failure of the test.
    try {
        action();
        ADD_FAILURE() << "no exception for " << wideToOsUtf8(message);
    } catch (const VlGraphicsException& e) {
        // Compared as UTF-8 so that a mismatch prints as readable text.
        EXPECT_EQ(wideToOsUtf8(e.getMessage()), wideToOsUtf8(message));
        EXPECT_EQ(e.getCode(), code);
    }
}

// Captures the lines of the bitmap logger, reduced to their messages.
class BitmapLogTest : public ::testing::Test {
  protected:
    // With time, name and level switched off, a captured line holds just the bracketed message
    // that expectThrow matches. Appenders left by earlier code are removed first.
    void SetUp() override {
        m_logger = VlLogManager::instance().getLogger(u"graphics.bitmap");
        m_logger->removeAppenders();
        auto capture = std::make_unique<CaptureAppender>();
        m_lines = capture.get();
        m_logger->addAppender(std::move(capture));
        m_logger->setLevel(kLogError);
        m_logger->setTimeFormat(VlLogTimeFormat::kNone);
        m_logger->setIncludeName(VlTriState::kFalse);
        m_logger->setIncludeLevel(VlTriState::kFalse);
    }
    void TearDown() override { m_logger->removeAppenders(); }

    // Runs `action`, which must throw VlGraphicsException with `message` and `code` and log it
    // in exactly one located line.
    template <class Action>
    void expectThrow(Action action, const std::u16string& message, int32_t code) {
        // One test may call this several times, so the new line is counted against what was
        // captured before.
        const size_t before = m_lines->lines().size();
        expectGraphicsError(action, message, code);
        const auto lines = m_lines->lines();
        ASSERT_EQ(lines.size(), before + 1);
        // The message goes into the pattern as it is, so it must not contain characters that are
        // special in a regular expression. The source line number is matched by digits only, which
        // lets vl_bitmap.cpp change freely.
        const std::string line = wideToOsUtf8(lines.back());
        // A line is "[" + message + "]" and a line end.
        EXPECT_TRUE(std::regex_match(line, std::regex("\\[vl_bitmap\\.cpp:[0-9]+ THROW: "
                                                      "VlGraphicsException: " +
                                                      wideToOsUtf8(message) + "\\]\n")))
            << line;
    }

    VlLogger* m_logger = nullptr;
    // Borrowed from the logger, which owns the appender; dangling once TearDown has removed it.
    CaptureAppender* m_lines = nullptr;
};

TEST_F(BitmapLogTest, AllocationRaisesTheStrideToAMultipleOfFourUnlessAdopted) {
    VlBitmap bitmap;
    // A stride of -1 asks for the smallest fitting one: 3 pixels of 3 bytes are 9, raised to 12.
    bitmap.allocate(-1, kBitmapFormat24Swapped, 3, 1);
    EXPECT_EQ(bitmap.stride(), 12);
    EXPECT_EQ(bitmap.byteSize(), 12);
    EXPECT_EQ(bitmap.bitsPerPixel(), 24);
    EXPECT_EQ(bitmap.right(), 2);
    EXPECT_EQ(bitmap.bottom(), 0);
    // The padding after the 9 pixel bytes is zeroed.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bitmap.bits()) + 9, 3),
              std::string(3, '\0'));

    // A given stride is raised in the same way, here from 10 to 12.
    bitmap.allocate(10, kBitmapFormat24Swapped, 3, 1);
    EXPECT_EQ(bitmap.stride(), 12);

    // Adopted memory already has its rows laid out, so its stride of 10 must stay: 2 rows make 20
    // bytes.
    bitmap.adoptBits(std::make_unique<uint8_t[]>(20), 3, 2, kBitmapFormat24Swapped, 10);
    EXPECT_EQ(bitmap.stride(), 10);
    EXPECT_EQ(bitmap.byteSize(), 20);
}

// A bitmap asked again for the byte size it holds keeps its buffer (with the new layout's
// padding zeroed again); any other size gets a new one.
TEST_F(BitmapLogTest, AllocationKeepsABufferOfTheSameByteSize) {
    VlBitmap bitmap;
    bitmap.allocate(-1, kBitmapFormat24Swapped, 3, 2);  // rows of 9 bytes + 3 of padding
    const uint8_t* buffer = bitmap.bits();
    // Filling the padding with a nonzero value shows that the next allocate clears it even though
    // the buffer is reused.
    std::memset(bitmap.bits(), 0xAB, 24);
    bitmap.allocate(-1, kBitmapFormat24Swapped, 3, 2);
    EXPECT_EQ(bitmap.bits(), buffer);
    EXPECT_EQ(bitmap.bits()[9], 0);
    // The last padding byte of the second row, which spans bytes 12 to 23.
    EXPECT_EQ(bitmap.bits()[23], 0);

    std::memset(bitmap.bits(), 0xAB, 24);
    bitmap.allocate(-1, kBitmapFormat24, 2, 3);  // rows of 6 bytes + 2, the same 24 bytes
    EXPECT_EQ(bitmap.bits(), buffer);
    EXPECT_EQ(bitmap.stride(), 8);
    EXPECT_EQ(bitmap.width(), 2);
    EXPECT_EQ(bitmap.height(), 3);
    EXPECT_EQ(bitmap.format(), kBitmapFormat24);
    for (int32_t y = 0; y < 3; ++y) {
        EXPECT_EQ(bitmap.bits()[y * 8 + 6], 0) << y;
        EXPECT_EQ(bitmap.bits()[y * 8 + 7], 0) << y;
    }

    bitmap.allocate(-1, kBitmapFormat32, 2, 4);
    EXPECT_EQ(bitmap.byteSize(), 32);
    EXPECT_NE(bitmap.bits(), buffer);  // asked for while the old one was still held
}

TEST_F(BitmapLogTest, UnsupportedFormatsThrowAndKeepTheOldBitmap) {
    VlBitmap bitmap;
    bitmap.allocate(-1, kBitmapFormatGrey, 5, 4);
    const uint8_t* buffer = bitmap.bits();
    const struct {
        int32_t format;
        std::u16string message;
    } cases[] = {{kBitmapFormat565, u"Bad format: 565"},
                 {kBitmapFormatNone, u"Unknown format: 6"},
                 {-3, u"Unknown format: -3"}};
    for (const auto& c : cases) {
        // The refused call asks for 7 x 7 so that a size taken over too early would differ from
        // the 5 x 4 still expected.
        expectThrow([&] { bitmap.allocate(-1, c.format, 7, 7); }, c.message, kGraphicsRefused);
        EXPECT_EQ(bitmap.bits(), buffer);
        EXPECT_EQ(bitmap.width(), 5);
        EXPECT_EQ(bitmap.format(), kBitmapFormatGrey);
        EXPECT_EQ(bitmap.bitsPerPixel(), 8);
    }
    expectThrow([&] { bitmap.setFormat(kBitmapFormat565); }, u"Bad format: 565", kGraphicsRefused);
    expectThrow([&] { bitmap.adoptBits(std::make_unique<uint8_t[]>(4), 1, 1, 9, 4); },
                u"Unknown format: 9", kGraphicsRefused);
    EXPECT_EQ(bitmap.bits(), buffer);
}

TEST_F(BitmapLogTest, SizesThatCannotBeABufferThrowCodeOne) {
    const struct {
        int32_t stride, width, height;
    } cases[] = {{-1, -1, 1}, {-1, 1, -1}, {-8, 1, 1}, {4, 2, 1}, {-1, 40000, 20000}};
    // In turn: a negative width, a negative height, a negative stride other than -1, a stride of 4
    // for rows of 6 bytes, and 40000 x 20000 pixels of 3 bytes, whose 2400000000 bytes exceed the
    // int32_t maximum of 2147483647.
    for (const auto& c : cases) {
        VlBitmap bitmap;
        // The bitmap holds a buffer first, so that the null check below proves it was dropped.
        bitmap.allocate(-1, kBitmapFormat24, 2, 2);
        expectThrow([&] { bitmap.allocate(c.stride, kBitmapFormat24, c.width, c.height); },
                    u"Could not allocate bits", kGraphicsNoMemory);
        EXPECT_EQ(bitmap.bits(), nullptr);
        EXPECT_EQ(bitmap.byteSize(), 0);
    }
    // Adopting checks the stride too: 3 pixels need 9 bytes, and the rows given are only 4 apart.
    VlBitmap adopted;
    expectThrow(
        [&] { adopted.adoptBits(std::make_unique<uint8_t[]>(4), 3, 1, kBitmapFormat24, 4); },
        u"Could not allocate bits", kGraphicsNoMemory);
}

// 100000 x 100000 pixels of 3 bytes are 30 GB, beyond what m_byteSize can hold: the bitmap must
// refuse them without asking the heap. Run in a child limited to a little more address space
// than it has, so that a regression fails rather than swaps.
TEST_F(BitmapLogTest, HugeBitmapIsRefusedWithoutAskingTheHeap) {
    auto child = [] {
        long pages = 0;
        // The first field of statm is the total program size in pages.
        std::ifstream("/proc/self/statm") >> pages;
        // The present size plus 64 MiB leaves room for ordinary small allocations.
        const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (64 << 20);
        const rlimit addressSpace{limit, limit};
        setrlimit(RLIMIT_AS, &addressSpace);
        VlBitmap bitmap;
        // Reset right before the call, so that neither the stream nor the test's setup counts.
        vl_gfx_test::resetLargestHeapRequest();
        int32_t code = 0;
        try {
            bitmap.allocate(-1, kBitmapFormat24Swapped, 100000, 100000);
        } catch (const VlGraphicsException& e) {
            code = e.getCode();
        }
        // Raising the exception may itself use the heap, so only requests of 1 MiB or more count
        // as an attempt to get the pixels.
        const bool bigRequest = vl_gfx_test::largestHeapRequest() >= (1u << 20);
        // The exit status is the child's only report, so the three conditions are folded into it.
        // _Exit ends the process without running destructors or exit handlers.
        std::_Exit(code == kGraphicsNoMemory && bitmap.bits() == nullptr && !bigRequest ? 0 : 1);
    };
    // EXPECT_EXIT evaluates the call in a child process, which keeps the address space limit away
    // from the remaining tests.
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");

    // Repeated in the parent, where the message and the log line can be checked as well.
    VlBitmap bitmap;
    expectThrow([&] { bitmap.allocate(-1, kBitmapFormat24Swapped, 100000, 100000); },
                u"Could not allocate bits", kGraphicsNoMemory);
}

TEST(Bitmap, PixelAccessByFormat) {
    const struct {
        int32_t format;
        std::vector<uint8_t> stored;  // bytes of pixel (1, 1) before
        VlPixel read;                 // getPixel into a pixel holding 7, 7, 7, 7
        VlPixel written;              // setPixel of this
        std::vector<uint8_t> after;   // bytes of pixel (1, 1) after
    } cases[] = {
        {kBitmapFormat24, {10, 20, 30}, {10, 20, 30, 255}, {1, 2, 3, 4}, {1, 2, 3}},
        {kBitmapFormat24Swapped, {10, 20, 30}, {30, 20, 10, 255}, {30, 20, 10, 255}, {10, 20, 30}},
        {kBitmapFormat32, {10, 20, 30, 40}, {10, 20, 30, 40}, {1, 2, 3, 4}, {1, 2, 3, 4}},
        {kBitmapFormat32Swapped, {10, 20, 30, 40}, {30, 20, 10, 40}, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {kBitmapFormatGrey, {10}, {10, 7, 7, 7}, {1, 2, 3, 4}, {1}},
    };
    for (const auto& c : cases) {
        VlBitmap bitmap;
        bitmap.allocate(-1, c.format, 3, 2);
        std::memset(bitmap.bits(), 0, static_cast<size_t>(bitmap.byteSize()));
        // Pixel (1, 1) is one row and one pixel in, so a mistake in either the stride or the pixel
        // size hits other bytes.
        uint8_t* pixel = bitmap.bits() + bitmap.stride() + bitmap.bytesPerPixel();
        std::memcpy(pixel, c.stored.data(), c.stored.size());
        // The sevens show which components getPixel writes: grey sets only the first, while the
        // 24-bit formats set the fourth to 255.
        VlPixel read{7, 7, 7, 7};
        bitmap.getPixel(1, 1, read);
        EXPECT_EQ(read, c.read) << "format " << c.format;
        bitmap.setPixel(c.written, 1, 1);
        EXPECT_EQ(std::vector<uint8_t>(pixel, pixel + c.after.size()), c.after)
            << "format " << c.format;
        // Nothing but the pixel's own bytes changes.
        EXPECT_EQ(pixel[c.after.size()], 0) << "format " << c.format;
    }

    // A bitmap without a format.
    VlBitmap empty;
    VlPixel pixel{1, 2, 3, 4};
    expectGraphicsError([&] { empty.getPixel(0, 0, pixel); }, u"Unknown format found in getPixel",
                        kGraphicsRefused);
    expectGraphicsError([&] { empty.setPixel(pixel, 0, 0); }, u"Unknown format found in setPixel",
                        kGraphicsRefused);
    EXPECT_EQ(pixel, (VlPixel{1, 2, 3, 4}));
}

TEST(Bitmap, CopyToCopiesPixelsOrLeavesTheDestinationAlone) {
    VlBitmap empty;
    VlBitmap destination;
    destination.allocate(-1, kBitmapFormatGrey, 2, 2);
    const uint8_t* buffer = destination.bits();
    // An empty source still returns the destination, whose buffer and size stay as they were.
    EXPECT_EQ(&empty.copyTo(destination), &destination);
    EXPECT_EQ(destination.bits(), buffer);
    EXPECT_EQ(destination.width(), 2);

    auto source = vl_gfx_test::randomBitmap(kBitmapFormat32Swapped, 5, 3, 1);
    source->copyTo(destination);
    EXPECT_EQ(destination.format(), kBitmapFormat32Swapped);
    EXPECT_EQ(destination.stride(), source->stride());
    // Rows of 5 pixels of 4 bytes need no padding, so 3 rows of 20 bytes can be compared in one
    // go.
    EXPECT_EQ(std::memcmp(destination.bits(), source->bits(), 60), 0);
}

// An adopted stride of 10 is raised to 12 in the copy; the rows must land 12 bytes apart, not
// shifted by 2 bytes a row.
TEST(Bitmap, CopyOfAnAdoptedOddStrideKeepsItsRows) {
    auto bits = std::make_unique<uint8_t[]>(30);
    for (int i = 0; i < 30; ++i) {
        // Each byte holds its own index, so a row copied from a shifted position cannot match by
        // chance.
        bits[i] = static_cast<uint8_t>(i);
    }
    VlBitmap source;
    source.adoptBits(std::move(bits), 3, 3, kBitmapFormat24, 10);
    VlBitmap copy;
    source.copyTo(copy);
    ASSERT_EQ(copy.stride(), 12);
    EXPECT_EQ(vl_gfx_test::packedRows(copy), vl_gfx_test::packedRows(source));

    VlBitmap filled;
    // The 10 describes the rows being read. Comparing packed rows leaves the padding out, so the
    // result does not depend on the stride `filled` uses.
    filled.allocateFrom(10, kBitmapFormat24, source.bits(), 3, 3);
    EXPECT_EQ(vl_gfx_test::packedRows(filled), vl_gfx_test::packedRows(source));
}

TEST(Bitmap, DetachAndAspectRatio) {
    VlBitmap bitmap;
    bitmap.allocate(-1, kBitmapFormatGrey, 1600, 1200);
    EXPECT_EQ(bitmap.aspectRatio(), 1600.0f / 1200.0f);
    const uint8_t* buffer = bitmap.bits();
    // The caller becomes the owner of the buffer, and the bitmap keeps its dimensions without any
    // bits behind them.
    std::unique_ptr<uint8_t[]> taken = bitmap.detachBits();
    EXPECT_EQ(taken.get(), buffer);
    EXPECT_EQ(bitmap.bits(), nullptr);
    EXPECT_EQ(bitmap.width(), 1600);
}

}  // namespace
