#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/png_codec.h"
#include "ui_test_support.h"

using namespace ui;
using ui_test::TempDir;

namespace {

const std::string kData = std::string(VL_SOURCE_DIR) + "/lib/platform/ui/tests/data/";

// A DIB header with room for a 256-entry colour table, and its rows.
struct Dib {
    std::vector<std::uint8_t> info;  // BITMAPINFOHEADER + colour table
    std::vector<std::uint8_t> bits;

    Dib(int width, int height, int bitCount, unsigned seed) {
        const int rows = height < 0 ? -height : height;
        const std::size_t stride = (std::size_t(width) * bitCount + 31) / 32 * 4;
        BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER),
                                width,
                                height,
                                1,
                                static_cast<WORD>(bitCount),
                                BI_RGB,
                                static_cast<DWORD>(stride * rows),
                                0,
                                0,
                                0,
                                0};
        const std::size_t colours = bitCount == 8 ? 256 : 0;
        info.resize(sizeof header + colours * 4);
        std::memcpy(info.data(), &header, sizeof header);
        for (std::size_t i = 0; i < colours; ++i) {  // grey table (i, i, i)
            std::memset(&info[sizeof header + i * 4], static_cast<int>(i), 3);
        }
        bits = ui_test::randomBytes(stride * rows, seed);
        if (bitCount == 8) {  // a gradient along each row
            for (int y = 0; y < rows; ++y) {
                for (int x = 0; x < width; ++x) {
                    bits[y * stride + x] = static_cast<std::uint8_t>(x * 4 + y);
                }
            }
        }
    }

    const BITMAPINFO* header() const { return reinterpret_cast<const BITMAPINFO*>(info.data()); }

    // The same header and rows behind a 14-byte "BM" file header.
    void writeBmp(const std::string& path) const {
        const std::uint32_t offset = 14 + static_cast<std::uint32_t>(info.size());
        const std::uint32_t size = offset + static_cast<std::uint32_t>(bits.size());
        std::ofstream out(path, std::ios::binary);
        out.write("BM", 2);
        const std::uint32_t fields[] = {size, 0, offset};
        out.write(reinterpret_cast<const char*>(fields), sizeof fields);
        out.write(reinterpret_cast<const char*>(info.data()), std::streamsize(info.size()));
        out.write(reinterpret_cast<const char*>(bits.data()), std::streamsize(bits.size()));
    }
};

TEST(UiBitmap, DibSectionsHoldThePixelsAFileDecoderSees) {
    TempDir dir;
    struct Case {
        const char* name;
        int width, height, bitCount;
    } cases[] = {{"grey gradient bottom-up", 64, 3, 8},
                 {"24 bits bottom-up, padded rows", 13, 5, 24},
                 {"32 bits top-down", 7, -4, 32}};
    unsigned seed = 20;
    std::string files;
    for (const Case& c : cases) {
        const Dib dib(c.width, c.height, c.bitCount, seed);
        HBITMAP section = CreateDIBSection(nullptr, dib.header(), DIB_RGB_COLORS, dib.bits.data());
        ASSERT_NE(section, nullptr) << c.name;
        const std::string name = dir.file("dib" + std::to_string(seed++));
        dib.writeBmp(name + ".bmp");
        ui_test::writeRaw(name + ".raw", section);
        files += " " + name + ".bmp " + name + ".raw";
        BITMAP described{};
        ASSERT_EQ(GetObject(section, sizeof described, &described),
                  static_cast<int>(sizeof described));
        EXPECT_EQ(described.bmWidth, c.width);
        EXPECT_EQ(described.bmHeight, c.height < 0 ? -c.height : c.height);
        EXPECT_EQ(described.bmWidthBytes, 4 * c.width);
        EXPECT_EQ(described.bmBitsPixel, c.bitCount == 32 ? 32 : 24);
        EXPECT_NE(described.bmBits, nullptr);
        DeleteObject(section);
    }
    EXPECT_EQ(ui_test::oracle("bmp" + files), "ok");
}

TEST(UiBitmap, MalformedDibHeadersAreRefused) {
    const Dib good(4, 4, 24, 1);
    struct Case {
        const char* name;
        void (*spoil)(BITMAPINFOHEADER&);
    } cases[] = {
        {"16 bits", [](BITMAPINFOHEADER& h) { h.biBitCount = 16; }},
        {"compressed", [](BITMAPINFOHEADER& h) { h.biCompression = 1; }},
        {"two planes", [](BITMAPINFOHEADER& h) { h.biPlanes = 2; }},
        {"no width", [](BITMAPINFOHEADER& h) { h.biWidth = 0; }},
        {"no height", [](BITMAPINFOHEADER& h) { h.biHeight = 0; }},
        {"short header", [](BITMAPINFOHEADER& h) { h.biSize = 12; }},
        {"too wide", [](BITMAPINFOHEADER& h) { h.biWidth = 1 << 20; }},
        {"too many pixels", [](BITMAPINFOHEADER& h) { h.biWidth = h.biHeight = 30000; }},
    };
    for (const Case& c : cases) {
        Dib bad = good;
        c.spoil(*reinterpret_cast<BITMAPINFOHEADER*>(bad.info.data()));
        EXPECT_EQ(CreateDIBSection(nullptr, bad.header(), DIB_RGB_COLORS, bad.bits.data()), nullptr)
            << c.name;
    }
}

TEST(UiBitmap, DimensionIsRecordedAndStartsEmpty) {
    CBitmap bitmap;
    ASSERT_TRUE(bitmap.CreateBitmap(5, 3, 1, 32, nullptr));
    EXPECT_EQ(bitmap.GetBitmapDimension(), CSize(0, 0));
    EXPECT_EQ(bitmap.SetBitmapDimension(63, 47), CSize(0, 0));
    EXPECT_EQ(bitmap.GetBitmapDimension(), CSize(63, 47));
    const Dib dib(2, 2, 24, 3);
    HBITMAP section = CreateDIBSection(nullptr, dib.header(), DIB_RGB_COLORS, dib.bits.data());
    SIZE dimension{1, 1};
    ASSERT_TRUE(GetBitmapDimensionEx(section, &dimension));
    EXPECT_EQ(dimension.cx, 0);
    EXPECT_EQ(dimension.cy, 0);
    DeleteObject(section);
}

TEST(UiBitmap, PngFilesDecodeAsAFileDecoderSeesThem) {
    TempDir dir;
    std::string files;
    for (const char* name : {"header.png", "alpha.png", "palette.png", "grey16.png", "icon.png"}) {
        HBITMAP bitmap = gdi::LoadPngBitmapFile(kData + name);
        ASSERT_NE(bitmap, nullptr) << name;
        ui_test::writeRaw(dir.file(std::string(name) + ".raw"), bitmap);
        files += " " + kData + name + " " + dir.file(std::string(name) + ".raw");
        DeleteObject(bitmap);
    }
    EXPECT_EQ(ui_test::oracle("png" + files), "ok");
}

TEST(UiBitmap, StraightAlphaComesBackExactly) {
    HBITMAP bitmap = gdi::LoadPngBitmapFile(kData + "alpha.png");
    ASSERT_NE(bitmap, nullptr);
    const gdi::BitmapPixels pixels = gdi::GetBitmapPixels(bitmap);
    EXPECT_EQ(pixels.bitsPixel, 32);
    const std::uint8_t* p = pixels.data + 1 * 4;  // (1, 0): R 200, G 50, B 10, A 128
    EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{10, 50, 200, 128}));
    DeleteObject(bitmap);

    // Written and read again, a 32-bit bitmap keeps every byte.
    TempDir dir;
    const std::vector<std::uint8_t> bytes = ui_test::randomBytes(9 * 4 * 4, 8);
    HBITMAP random = CreateBitmap(9, 4, 1, 32, bytes.data());
    ASSERT_TRUE(gdi::SaveBitmapPng(random, dir.file("round.png"), true));
    HBITMAP back = gdi::LoadPngBitmapFile(dir.file("round.png"));
    ASSERT_NE(back, nullptr);
    const gdi::BitmapPixels again = gdi::GetBitmapPixels(back);
    EXPECT_EQ(std::vector<std::uint8_t>(again.data, again.data + bytes.size()), bytes);
    DeleteObject(random);
    DeleteObject(back);
}

TEST(UiBitmap, MalformedPngBytesGiveNoBitmap) {
    std::vector<std::uint8_t> png;
    ASSERT_TRUE(gdi::ReadFileBytes(kData + "header.png", png));
    std::vector<std::uint8_t> truncated(png.begin(), png.begin() + png.size() / 2);
    std::vector<std::uint8_t> huge = png;
    huge[16] = 0x7F;  // IHDR width far beyond the limit
    std::vector<std::uint8_t> corrupt = png;
    corrupt[40] ^= 0xFF;
    const std::vector<std::uint8_t> cases[] = {
        {}, truncated, huge, corrupt, ui_test::randomBytes(100, 9)};
    for (const auto& bytes : cases) {
        EXPECT_EQ(gdi::LoadPngBitmap(bytes.data(), bytes.size()), nullptr);
    }
    EXPECT_EQ(gdi::LoadPngBitmapFile(kData + "missing.png"), nullptr);
}

}  // namespace
