// CMemDC and the interface's fonts.
#include <gtest/gtest.h>

#include "framework/task/vl_task.h"
#include "photos_ui_fixture.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/font.h"
#include "ui/controls/c_mem_dc.h"
#include "ui/controls/default_font.h"

using namespace ui;

namespace {

// The target is a 40 by 30 bitmap filled with one colour, with another set as its background
// colour. Together with the colours the tests draw, each pixel tells whether it was left alone,
// cleared by the buffer or drawn on.
class MemDcTest : public photos_ui_test::UiFixture {
  protected:
    MemDcTest() {
        target.CreateCompatibleDC(nullptr);
        bitmap.CreateCompatibleBitmap(&target, 40, 30);
        target.SelectObject(&bitmap);
        target.FillSolidRect(0, 0, 40, 30, RGB(1, 2, 3));
        target.SetBkColor(RGB(200, 100, 50));
    }
    CDC target;
    CBitmap bitmap;
};

TEST_F(MemDcTest, DrawsOffScreenInTheTargetsCoordinatesAndCopiesItsRectangleBack) {
    // Right and bottom are exclusive: (29, 24) is the last pixel inside and (30, 24) is already
    // outside.
    const CRect rect(10, 5, 30, 25);
    {
        // The inner scope matters: the copy to the target happens when mem is destroyed at its
        // closing brace.
        CMemDC mem(&target, &rect);
        // With the origin at the rectangle's corner, callers keep the target's coordinates; (12,
        // 7) lands on pixel (2, 2) of the buffer.
        EXPECT_EQ(mem.GetWindowOrg(), CPoint(10, 5));
        // Three by three from (12, 7) ends at (14, 9), so the two corners are read back below.
        mem.FillSolidRect(12, 7, 3, 3, RGB(0, 255, 0));
        mem.FillSolidRect(0, 0, 40, 30 - 26, RGB(9, 9, 9));  // outside the rectangle: lost
        // Nothing reaches the target before the buffer goes.
        EXPECT_EQ(target.GetPixel(12, 7), RGB(1, 2, 3));
    }
    EXPECT_EQ(target.GetPixel(12, 7), RGB(0, 255, 0));
    EXPECT_EQ(target.GetPixel(14, 9), RGB(0, 255, 0));
    // Parts of the rectangle nobody drew on do not keep the target's old pixels: they come back in
    // its background colour.
    EXPECT_EQ(target.GetPixel(10, 5), RGB(200, 100, 50));  // the target's background colour
    EXPECT_EQ(target.GetPixel(29, 24), RGB(200, 100, 50));
    EXPECT_EQ(target.GetPixel(9, 5), RGB(1, 2, 3));
    EXPECT_EQ(target.GetPixel(30, 24), RGB(1, 2, 3));
    EXPECT_EQ(target.GetPixel(10, 4), RGB(1, 2, 3));
}

TEST_F(MemDcTest, WithoutARectangleCoversTheTargetsClipBox) {
    // Without a rectangle the buffer takes this 10 by 10 clip box for its size and position.
    target.IntersectClipRect(4, 6, 14, 16);
    {
        CMemDC mem(&target);
        EXPECT_EQ(mem.rect(), CRect(4, 6, 14, 16));
        mem.FillSolidRect(4, 6, 1, 1, RGB(0, 0, 255));
    }
    // GetPixel fails outside the clipping region, so the clip has to go before (14, 16), the first
    // pixel beyond the box, can be read.
    target.SelectClipRgn(nullptr);
    EXPECT_EQ(target.GetPixel(4, 6), RGB(0, 0, 255));
    EXPECT_EQ(target.GetPixel(13, 15), RGB(200, 100, 50));
    EXPECT_EQ(target.GetPixel(14, 16), RGB(1, 2, 3));
}

using FontTest = photos_ui_test::UiFixture;

// Reads the description back from the created font, so the tests see the face and height really
// chosen and not those asked for.
LOGFONTW created(const DefaultFontSpec& fontSpec) {
    CFont font;
    EXPECT_TRUE(CreateScaledFont(fontSpec, font));
    LOGFONTW lf{};
    font.GetLogFont(&lf);
    return lf;
}

TEST_F(FontTest, TheDefaultFontKeepsItsPixelSizeAtAnyDpi) {
    DefaultFontSpec fontSpec;
    // The two true arguments become weight 700 and underline. The height stays 85 in the
    // specification; scaling is left to the creation of the font.
    FillDefaultLogFont(true, fontSpec, 85, true);
    EXPECT_EQ(FaceName(fontSpec.font), u"Verdana");
    EXPECT_EQ(std::u16string(fontSpec.fallbackFace), u"Tahoma");
    EXPECT_EQ(fontSpec.font.lfHeight, 85);
    EXPECT_EQ(fontSpec.font.lfWeight, 700);
    EXPECT_EQ(fontSpec.font.lfUnderline, 1);
    EXPECT_EQ(fontSpec.font.lfItalic, 0);
    EXPECT_EQ(fontSpec.font.lfWidth, 0);
    // Filling the same specification again must clear what the first call set, hence the check
    // that the underline is gone.
    EXPECT_EQ(FillDefaultLogFont(false, fontSpec, 85, false).font.lfWeight, 400);
    EXPECT_EQ(fontSpec.font.lfUnderline, 0);

    LOGFONTW at96 = created(fontSpec);
    EXPECT_EQ(FaceName(at96), u"Verdana");
    // Taken as tenths of a point, 85 gives 8.5 · 96 / 72 = 11.33, so 11 pixels. The minus sign
    // asks for character height and not cell height.
    EXPECT_EQ(at96.lfHeight, -11);

    // At 120 dpi the height is first scaled by 96/120 to 68, and 6.8 · 120 / 72 is again 11.33, so
    // the font keeps its 11 pixels.
    desktop.setDpi(120);
    EXPECT_EQ(ScaledPointHeight(85, 120), 68);
    EXPECT_EQ(created(fontSpec).lfHeight, -11);
    // Single precision, truncated toward zero: 100 · 0.8 is 80 exactly, 77 · 0.8 is 61.6.
    EXPECT_EQ(ScaledPointHeight(100, 120), 80);
    EXPECT_EQ(ScaledPointHeight(77, 120), 61);
    EXPECT_EQ(ScaledPointHeight(75, 144), 50);
}

TEST_F(FontTest, AScreenWithoutVerdanaGetsTahoma) {
    // Takes the face away from the screen. The specification still names Verdana first, and the
    // fallback is chosen only when the font is created.
    gdi::SetFaceMapping(u"Verdana", std::nullopt);
    DefaultFontSpec fontSpec;
    FillDefaultLogFont(false, fontSpec, 85, false);
    CFont font;
    EXPECT_TRUE(CreateScaledFont(fontSpec, font));
    LOGFONTW lf{};
    font.GetLogFont(&lf);
    EXPECT_EQ(FaceName(lf), u"Tahoma");
    EXPECT_EQ(lf.lfHeight, -11);

    // With both faces gone creation reports failure and leaves the font without a handle, so
    // callers must look at the result.
    gdi::SetFaceMapping(u"Tahoma", std::nullopt);
    CFont none;
    EXPECT_FALSE(CreateScaledFont(fontSpec, none));
    EXPECT_EQ(none.GetSafeHandle(), nullptr);
}

}  // namespace

namespace {

// The fixture's store mirror hands its UI-thread work to the desktop's idle time.
class FlagTask : public VlTask {
  public:
    // The flag belongs to the caller and must outlive the run of the task.
    FlagTask(VlTaskManager* manager, bool* ran) : VlTask(manager), m_ran(ran) {}
    void execute() override { *m_ran = true; }

  private:
    bool* m_ran;
};

using FixtureTest = photos_ui_test::UiFixture;

TEST_F(FixtureTest, TheMirrorsUiTasksRunWhenTheDesktopIsIdle) {
    bool ran = false;
    FlagTask task(&mirror().ui, &ran);
    task.schedule();
    // schedule() only queues the task. It lives on this test's stack, so the pump below has to run
    // it before the test returns.
    EXPECT_FALSE(ran);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(ran);
    EXPECT_TRUE(mirror().cache != nullptr);
}

}  // namespace
