/*
 * Checks where resource lookups find their texts, icons and bitmaps: the program's own table is
 * asked first and the loaded branding module fills the gaps. The fixture builds a small branding
 * folder with a text table and two generated PNG files, which each test loads itself or leaves
 * unloaded. Bitmap contents are compared with what ImageMagick and Pillow read from the same file.
 * The last test uses the shipped branding to check which table holds which ids.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>

#include "framework/text/vl_text_encoding.h"
#include "platform/res_lookup.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/res/resource_module.h"
#include "test_support.h"

using photos_test::quoted;
using photos_test::run;

namespace {

// The ids must match the names of the PNG files written in SetUp, since images are found by
// number.
constexpr ui::UINT kBrandedBitmap = 4000;
constexpr ui::UINT kBrandedIcon = 4001;

class ResLookupTest : public photos_test::ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        m_branding = m_dir / "branding";
        std::filesystem::create_directories(m_branding);
        // 798 is also in the program's table; 2035 only here.
        std::ofstream(m_branding / "branding.txt") << "2035=Branded section\n798=Branded copy\n";
        // A 5 × 3 image with alpha, every pixel different, made by Pillow.
        const std::string script =
            "from PIL import Image\n"
            "im = Image.new('RGBA', (5, 3))\n"
            "im.putdata([(10*i, 255-7*i, (31*i) % 256, 40+13*i) for i in range(15)])\n"
            "im.save('" +
            (m_branding / "4000.png").string() +
            "')\n"
            "im.save('" +
            (m_branding / "4001.png").string() + "')\n";
        // The colour formulas stay within a byte for i from 0 to 14: the last pixel is (140, 157,
        // 434 % 256 = 178, 222). Red alone differs in each pixel, so swapped rows or columns are
        // noticed.
        run(std::string(VL_PYTHON) + " -c " + quoted(script));
    }
    void TearDown() override {
        unloadBrandingModule();
        ScratchFolder::TearDown();
    }
    std::filesystem::path m_branding;
};

TEST_F(ResLookupTest, ProgramTextsComeFirstAndBrandingFillsIn) {
    ASSERT_TRUE(loadBrandingModule(m_branding));
    EXPECT_EQ(loadResString(798),
              u"The email address or password entered did not match any accounts on record.");
    EXPECT_EQ(loadResString(2035), u"Branded section");
    EXPECT_EQ(loadResWString(2035), u"Branded section");
    // Id 2036 is in neither table, and a missing text reads as empty.
    EXPECT_EQ(loadResString(2036), u"");
    EXPECT_NE(loadResIcon(kBrandedIcon), nullptr);
    EXPECT_EQ(loadResIcon(9999), nullptr);
}

TEST_F(ResLookupTest, WithoutBrandingFolderLookupsAnswerNothing) {
    // A failed load must leave no module behind, which the null pointer and the empty lookups
    // below confirm.
    EXPECT_FALSE(loadBrandingModule(m_dir / "absent"));
    EXPECT_EQ(brandingModule(), nullptr);
    EXPECT_EQ(loadResString(2035), u"");
    EXPECT_EQ(loadResIcon(kBrandedIcon), nullptr);
    ui::CBitmap bitmap;
    EXPECT_FALSE(loadResBitmap(kBrandedBitmap, bitmap));
    EXPECT_EQ(loadResString(270), u"Error");  // the program's own still answer
}

TEST_F(ResLookupTest, BrandedBitmapIsAnOwnedCopyOfThePng) {
    ASSERT_TRUE(loadBrandingModule(m_branding));
    ui::CBitmap bitmap;
    ASSERT_TRUE(loadResBitmap(kBrandedBitmap, bitmap));
    unloadBrandingModule();  // the copy outlives the module

    const std::string png = (m_branding / "4000.png").string();
    int width = 0, height = 0;
    // If identify fails, both sizes stay 0 and the comparisons below fail.
    std::istringstream(run("identify -format '%w %h' " + quoted(png))) >> width >> height;
    ui::BITMAP info{};
    ASSERT_EQ(bitmap.GetBitmap(&info), static_cast<int>(sizeof info));
    EXPECT_EQ(info.bmWidth, width);
    EXPECT_EQ(info.bmHeight, height);
    EXPECT_EQ(info.bmBitsPixel, 32);

    // Pillow's pixels, top row first, as B G R A bytes.
    const std::string script =
        "import sys\nfrom PIL import Image\n"
        "for r, g, b, a in Image.open(sys.argv[1]).getdata():\n"
        "    print(b, g, r, a)\n";
    std::istringstream expected(
        run(std::string(VL_PYTHON) + " -c " + quoted(script) + " " + quoted(png)));
    // The buffer is sized by bytes per row, not by width times four, because rows may carry
    // padding. The cast comes before the multiplication so that the product is computed in size_t.
    std::vector<std::uint8_t> bits(static_cast<std::size_t>(info.bmWidthBytes) * info.bmHeight);
    ASSERT_EQ(bitmap.GetBitmapBits(static_cast<ui::DWORD>(bits.size()), bits.data()), bits.size());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < 4; ++c) {
                // No byte equals -1, so a pixel list that ends early fails the comparison.
                int value = -1;
                expected >> value;
                // With 20 bytes per row, the alpha of pixel x = 2, y = 1 is at 20 + 8 + 3 = 31.
                EXPECT_EQ(bits[y * info.bmWidthBytes + 4 * x + c], value) << x << "," << y;
            }
        }
    }
}

TEST(ShippedResources, BrandingHoldsEveryBrandingOnlyIdAndTheProgramNone) {
    ASSERT_TRUE(loadBrandingModule(photos_test::shippedBrandingFolder()));
    for (ui::UINT id :
         {237u,  632u,  716u,  790u,  791u,  797u,  800u,  2031u, 2032u, 2034u, 2035u, 2037u, 2042u,
          2043u, 2044u, 2045u, 2046u, 2048u, 2049u, 2050u, 2051u, 2054u, 2096u, 2124u, 2193u}) {
        std::u16string text;
        // The program's table is asked directly because loadResString would hide which of the two
        // tables gave the text.
        EXPECT_FALSE(ui::LoadString(ui::res::ProgramModule(), id, text)) << id;
        EXPECT_FALSE(loadResString(id).empty()) << id;
    }
    // The remembered-login key path names the proxy section's path in the profile.
    EXPECT_EQ(loadResString(2050), loadResString(632) + u"/Photos/" + loadResString(2035));
    for (ui::UINT id : {270u, 760u, 788u, 816u, 2052u, 763u, 764u}) {
        std::u16string text;
        EXPECT_TRUE(ui::LoadString(ui::res::ProgramModule(), id, text)) << id;
    }
    EXPECT_EQ(loadResString(763), u"Email address is not valid.");
    // This test has no fixture to clean up after it, and the module would otherwise stay loaded
    // for later tests.
    unloadBrandingModule();
}

}  // namespace
