// The skin of dialogs and sheets on the headless desktop: frame geometry against an outside
// reconstruction from the bitmaps, the close button at every caption height, the title, and the
// background colours.
#include <gtest/gtest.h>

#include <functional>

#include "framework/tests/test_process_util.h"
#include "photos_ui_fixture.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/controls/c_tab_ctrl.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "ui/controls/default_font.h"
#include "ui/skin/c_skinned_dialog.h"
#include "ui/skin/c_skinned_property_sheet.h"

using namespace ui;
using photos_ui_test::imageOracle;
using photos_ui_test::item;
using photos_ui_test::resourceFile;

namespace {

// Draws skinned dialogs on a simulated desktop and compares the pixels with an expectation built
// separately: an outside tool for the frame and close button, a memory DC for the title. Most
// tests call open() first, which creates the fixture's single modeless dialog, and then take
// snapshots of it. The close button test runs its own modal dialogs, because it needs the result
// of DoModal. The title fitting, control colours and tab background are also checked by calling
// the classes directly on a memory DC.
constexpr int kStatic = 1010;
constexpr int kIconSide = 16;  // bitmap 209 of the branding folder

// Counts how often the frame is drawn and then passes the call on, so the dialog looks the same as
// without the probe.
class ProbeDialog : public CSkinnedDialog {
  public:
    void DrawFrame(CWnd* owner) override {
        ++frames;
        CSkinnedDialog::DrawFrame(owner);
    }
    // A running total that also includes the drawing done while the window opens; compare it with
    // an earlier reading, not with a fixed number.
    int frames = 0;
};

class SkinTest : public photos_ui_test::UiFixture {
  protected:
    // A modeless skinned dialog of `width` × `height` pixels with one static.
    void open(int width, int height, const std::u16string& title = {}) {
        dialogTemplate = photos_ui_test::dialogTemplate(
            {item(u"Static", kStatic, u"Some words", 10, 10, 80, 10)});
        dialog.m_title = title;
        ASSERT_TRUE(dialog.CreateIndirect(&dialogTemplate));
        // The template measures in dialog units, so the exact pixel size can only be set once the
        // window exists.
        photos_ui_test::sizeWindow(dialog.m_hWnd, width, height);
        dialog.ShowWindow(SW_SHOW);
        desktop.pumpUntilIdle();
    }
    // Saves the whole window, frame included, and answers the path. Using a name again overwrites
    // the earlier picture.
    std::string shot(const std::string& name) {
        const std::string path = dir.file(name);
        desktop.snapshot(dialog.m_hWnd).savePng(path);
        return path;
    }
    // The outside reconstruction of the frame at caption height `h`, with `button` (a file of
    // the resource folder) as the close button.
    std::string frameCheck(const std::string& png, int h, const std::string& button) {
        // Answers the tool's verdict, "ok" on a match. The icon's side is passed twice, as width
        // and as height. The caption height has to be the one the picture was taken at.
        return imageOracle("skin-frame " + png + " " + resourceFile("skin.rc.txt") + " " +
                           std::to_string(h) + " " + std::to_string(kIconSide) + " " +
                           std::to_string(kIconSide) + " " + resourceFile(button));
    }
    // Takes coordinates from the window's outer corner, frame included, not from the client area.
    POINT screenPoint(int x, int y) {
        RECT window{};
        GetWindowRect(dialog.m_hWnd, &window);
        return POINT{window.left + x, window.top + y};
    }

    vl_test_process::TempDir dir;
    res::DialogTemplate dialogTemplate;
    ProbeDialog dialog;
};

TEST_F(SkinTest, TheFrameIsMadeOfTheStretchedBitmapsAroundTheClientArea) {
    for (const SIZE size : {SIZE{400, 300}, SIZE{237, 151}}) {
        SCOPED_TRACE(size.cx);
        open(size.cx, size.cy);
        EXPECT_EQ(dialog.captionHeight(), 25);
        EXPECT_EQ(frameCheck(shot("frame.png"), 25, "close_small_normal.png"), "ok");
        RECT client{};
        GetClientRect(dialog.m_hWnd, &client);
        // The frame takes 2 pixels on the left, 3 on the right, 25 for the caption and 3 at the
        // bottom, so a 400 × 300 window leaves a client area of 395 × 272.
        EXPECT_EQ(CRect(client), CRect(0, 0, size.cx - 5, size.cy - 28));
        POINT origin{0, 0};
        ClientToScreen(dialog.m_hWnd, &origin);
        EXPECT_EQ(CPoint(origin), CPoint(screenPoint(2, 25)));
        // The next size calls open() on the same dialog object, which must have no window by then.
        dialog.DestroyWindow();
    }
}

TEST_F(SkinTest, AMinimisedDialogGetsNoSkinnedFrame) {
    open(400, 300);
    dialog.ShowWindow(SW_MINIMIZE);
    desktop.pumpUntilIdle();
    // Read after minimising has settled, so only the message sent next can change the count.
    const int before = dialog.frames;
    // A WPARAM of 1 asks for the whole frame to be repainted rather than a region. The same
    // message after restoring does draw, which shows that it reaches the dialog.
    dialog.SendMessage(WM_NCPAINT, 1, 0);
    EXPECT_EQ(dialog.frames, before);
    dialog.ShowWindow(SW_RESTORE);
    dialog.SendMessage(WM_NCPAINT, 1, 0);
    EXPECT_GT(dialog.frames, before);
}

// The close button at each caption height: its images, and the clicks that close.
struct ButtonCase {
    // The system metric to set; `h` is the caption height expected from it, 4 more in each row,
    // and `side` is the edge of the square button.
    int cyCaption;
    int h;
    int side;
    const char* normal;
    const char* hover;
    const char* pressed;
};

// The rows sit on both sides of each change of button size: 23 still uses the small image, 24 and
// 28 the medium one, and 29 the large one.
const ButtonCase kButtonCases[] = {
    {23, 27, 15, "close_small_normal.png", "close_small_hover.png", "close_small_pressed.png"},
    {24, 28, 20, "close_medium_normal.png", "close_medium_hover.png", "close_medium_pressed.png"},
    {28, 32, 20, "close_medium_normal.png", "close_medium_hover.png", "close_medium_pressed.png"},
    {29, 33, 25, "close_large_normal.png", "close_large_hover.png", "close_large_pressed.png"},
};

TEST_F(SkinTest, TheCloseButtonLooksAndClosesAtEveryCaptionHeight) {
    constexpr int kWidth = 300;
    for (const ButtonCase& c : kButtonCases) {
        SCOPED_TRACE(c.cyCaption);
        desktop.setMetric(SM_CYCAPTION, c.cyCaption);
        // For the small button, left is 300 - 4 - 15 = 281 and the square covers x 281 to 295 and
        // y 6 to 20. Its centre is (288, 13) and its bottom-left pixel (281, 20).
        const int left = kWidth - 4 - c.side;
        const POINT centre{left + c.side / 2, 6 + c.side / 2};
        const POINT bottomLeft{left, 5 + c.side};

        // Runs a modal skinned dialog `kWidth` wide; `script` gets the window and a function
        // from window to screen coordinates. Answers DoModal's result.
        auto runModal = [&](const std::function<void(HWND, std::function<POINT(POINT)>)>& script) {
            ProbeDialog modal;
            dialogTemplate = photos_ui_test::dialogTemplate();
            modal.InitModalIndirect(&dialogTemplate);
            desktop.onModal(test::AnyWindow(), [&](HWND w) {
                photos_ui_test::sizeWindow(w, kWidth, 200);
                desktop.pumpUntilIdle();
                EXPECT_EQ(modal.captionHeight(), c.h);
                // Measured after the resize and captured by value, so the converter given to the
                // script matches the window's final position.
                RECT window{};
                GetWindowRect(w, &window);
                script(w, [window](POINT p) { return POINT{window.left + p.x, window.top + p.y}; });
            });
            return modal.DoModal();
        };
        // Compares the whole frame, so a wrong button image and damage elsewhere in the frame both
        // fail.
        auto frameWith = [&](HWND w, const char* button) {
            const std::string png = dir.file("button.png");
            desktop.snapshot(w).savePng(png);
            return frameCheck(png, c.h, button);
        };

        // Looks: normal, hovered, pressed; then the click completed on the centre closes.
        EXPECT_EQ(runModal([&](HWND w, auto at) {
                      EXPECT_EQ(frameWith(w, c.normal), "ok");
                      desktop.moveTo(at(centre));
                      EXPECT_EQ(frameWith(w, c.hover), "ok");
                      // The pressed look has to be captured between press and release, because the
                      // release closes the dialog and its window is gone.
                      desktop.press(at(centre));
                      EXPECT_EQ(frameWith(w, c.pressed), "ok");
                      desktop.release(at(centre));
                  }),
                  IDCANCEL);

        // The click completed on the square's bottom-left pixel closes as well.
        EXPECT_EQ(runModal([&](HWND, auto at) { desktop.click(at(bottomLeft)); }), IDCANCEL);

        // A press begun in the client area and released on the button is no click on it.
        EXPECT_EQ(runModal([&](HWND w, auto at) {
                      desktop.press(at(POINT{100, 120}));
                      desktop.moveTo(at(centre));
                      desktop.release(at(centre));
                      // Not pressed (the pointer rests on it, so it shows its hover image).
                      EXPECT_EQ(frameWith(w, c.hover), "ok");
                      EXPECT_TRUE(IsWindow(w));
                      // Closes with a result the button never gives, so IDOK from DoModal shows
                      // that the button did not end the dialog.
                      EndDialog(w, IDOK);
                  }),
                  IDOK);
    }
}

TEST_F(SkinTest, ATitleTooWideIsShortenedToTheLongestPrefixThatFitsAndThreeDots) {
    constexpr int kWidth = 380;
    const std::u16string title =
        u"Share the album \u201cSummer at the lake\u201d with everyone in the family and friends";
    open(kWidth, 200);
    // Taken while the title is empty; it serves as the background for the expected picture and as
    // the reference for counting ink.
    const test::Image blank = desktop.snapshot(dialog.m_hWnd);
    dialog.m_title = title;
    dialog.SendMessage(WM_NCPAINT, 1, 0);
    const test::Image titled = desktop.snapshot(dialog.m_hWnd);

    // The expected caption: the longest prefix narrower than W − 24 in the caption font
    // (regular 8.5 point), "..." after it, drawn at x 24 on the blank frame.
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CBitmap canvas;
    // The canvas starts as the untitled frame, so the text's smoothed edges blend with the same
    // pixels as in the real window.
    canvas.CreateBitmap(blank.width(), blank.height(), 1, 32, blank.pixels().data());
    CBitmap* old = dc.SelectObject(&canvas);
    DefaultFontSpec spec;
    CFont font;
    ASSERT_TRUE(CreateScaledFont(FillDefaultLogFont(false, spec, 85, false), font));
    dc.SelectObject(&font);
    std::u16string prefix = title;
    // The limit is 380 - 24 = 356 pixels and applies to the prefix alone; the three dots are not
    // counted.
    while (dc.GetTextExtent(prefix).cx >= kWidth - 24) {
        prefix.pop_back();
    }
    // Makes sure that the title was really too wide for this font; otherwise the shortening would
    // not be tested.
    ASSERT_LT(prefix.size(), title.size());
    dc.SetBkMode(TRANSPARENT);
    dc.SetTextColor(RGB(0, 0, 0));
    // The text's top is (25 - 16) / 2 + 3 = 7, with the division rounded down to 4.
    dc.ExtTextOut(24, (25 - kIconSide) / 2 + 3, 0, nullptr, prefix + u"...");

    int inked = 0;
    // 380 - 4 - 15 = 361, so the area skipped below is x 361 to 375 and y 6 to 20.
    const int buttonLeft = kWidth - 4 - 15;
    for (int y = 0; y < 25; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (x >= buttonLeft && x < kWidth - 4 && y >= 6 && y < 21) {
                continue;  // the button is drawn over the title
            }
            ASSERT_EQ(titled.pixel(x, y), dc.GetPixel(x, y)) << x << "," << y;
            inked += titled.pixel(x, y) != blank.pixel(x, y) ? 1 : 0;
        }
    }
    // Two untitled pictures would match as well, so a fair number of changed pixels is required.
    EXPECT_GT(inked, 100);
    // Takes the canvas out of the DC before both are destroyed.
    dc.SelectObject(old);
}

TEST_F(SkinTest, AShortenedTitleNeverEndsInHalfACharacter) {
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    DefaultFontSpec spec;
    CFont font;
    ASSERT_TRUE(CreateScaledFont(FillDefaultLogFont(false, spec, 85, false), font));
    dc.SelectObject(&font);
    // Characters outside the BMP are two units each.
    const std::u16string title = u"A\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600";
    // Starts at 24, where no room is left for text, and widens by one pixel at a time, so the cut
    // falls at many different places in the title.
    for (int width = 24; width < 140; ++width) {
        const std::u16string shown = CSkinnedWindow::FittedTitle(&dc, title, width);
        ASSERT_GE(shown.size(), 3u);
        if (shown == title) {
            continue;
        }
        const std::u16string kept = shown.substr(0, shown.size() - 3);
        EXPECT_EQ(shown.substr(kept.size()), u"...");
        EXPECT_EQ(title.compare(0, kept.size(), kept), 0) << width;
        // A last unit between 0xD800 and 0xDBFF is the first half of a pair whose second half was
        // cut off.
        EXPECT_TRUE(kept.empty() || kept.back() < 0xD800 || kept.back() > 0xDBFF) << width;
        // An empty prefix is exempt: at width 24 the limit is 0, and nothing is narrower than
        // that.
        if (!kept.empty()) {
            EXPECT_LT(dc.GetTextExtent(kept).cx, width - 24) << width;
        }
    }
    EXPECT_EQ(CSkinnedWindow::FittedTitle(&dc, u"", 100), u"");
}

TEST_F(SkinTest, ClientAndStaticsAreWhiteUntilABackgroundColourIsChosen) {
    open(300, 200);
    RECT label{};
    GetWindowRect(::ui::GetDlgItem(dialog.m_hWnd, kStatic), &label);
    RECT window{};
    GetWindowRect(dialog.m_hWnd, &window);
    const int sx = label.right - window.left - 2;  // right of the text, inside the static
    const int sy = label.top - window.top + 1;
    EXPECT_EQ(desktop.snapshot(dialog.m_hWnd).pixel(150, 150), RGB(255, 255, 255));
    EXPECT_EQ(desktop.snapshot(dialog.m_hWnd).pixel(sx, sy), RGB(255, 255, 255));

    dialog.SetBkColor(RGB(234, 239, 242));
    // The static is a window of its own, so it is invalidated separately on the next line; the
    // pump then repaints both before the snapshot.
    dialog.Invalidate();
    ::ui::InvalidateRect(::ui::GetDlgItem(dialog.m_hWnd, kStatic), nullptr, TRUE);
    desktop.pumpUntilIdle();
    const test::Image shot = desktop.snapshot(dialog.m_hWnd);
    EXPECT_EQ(shot.pixel(150, 150), RGB(234, 239, 242));
    EXPECT_EQ(shot.pixel(sx, sy), RGB(234, 239, 242));
    // The text is drawn on that colour: no white is left in the static.
    for (int y = label.top - window.top; y < label.bottom - window.top; ++y) {
        for (int x = label.left - window.left; x < label.right - window.left; ++x) {
            ASSERT_NE(shot.pixel(x, y), RGB(255, 255, 255)) << x << "," << y;
        }
    }
}

TEST_F(SkinTest, APageAnswersItsColourAndTheTabControlFillsWhiteTo500) {
    open(300, 200);
    CDC dc;
    dc.CreateCompatibleDC(nullptr);
    CBitmap canvas;
    canvas.CreateCompatibleBitmap(&dc, 600, 600);
    CBitmap* old = dc.SelectObject(&canvas);
    // Fills the canvas with a colour that nothing else here uses, so untouched pixels can be told
    // from painted ones.
    dc.FillSolidRect(0, 0, 600, 600, RGB(1, 2, 3));

    CSkinnedPropertyPage page;
    CBrush white(RGB(255, 255, 255));
    // The handler answers a brush handle; reading it back as a LOGBRUSH gives the colour to
    // compare. The page needs no window for this.
    LOGBRUSH brush{};
    CGdiObject::FromHandle(page.OnCtlColor(&dc, nullptr, CTLCOLOR_DLG))
        ->GetObject(sizeof brush, &brush);
    EXPECT_EQ(brush.lbColor, RGB(255, 255, 255));
    page.SetBkColor(GetSysColor(COLOR_BTNFACE));
    CGdiObject::FromHandle(page.OnCtlColor(&dc, nullptr, CTLCOLOR_STATIC))
        ->GetObject(sizeof brush, &brush);
    EXPECT_EQ(brush.lbColor, GetSysColor(COLOR_BTNFACE));
    // The DC's background colour has to follow too, or the text of a static would stand in boxes
    // of another colour.
    EXPECT_EQ(dc.GetBkColor(), GetSysColor(COLOR_BTNFACE));
    // A null brush means that the page leaves edit controls alone.
    EXPECT_EQ(page.OnCtlColor(&dc, nullptr, CTLCOLOR_EDIT), nullptr);

    CSkinnedTabCtrl tab;
    ASSERT_TRUE(tab.Create(WS_VISIBLE, CRect(10, 40, 200, 100), &dialog, 1300));
    // The clip reaches beyond 500 on both axes, so the stop at 500 must come from the tab
    // control's own fill. On the left the clip decides: column 19 keeps the marker colour. The
    // fill also extends well past the tab's own rectangle.
    dc.IntersectClipRect(20, 30, 550, 580);
    tab.SendMessage(WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc.m_hDC), 0);
    // GetPixel gives no usable colour outside the clip region, so the clip is removed before the
    // pixels are read.
    dc.SelectClipRgn(nullptr);
    EXPECT_EQ(dc.GetPixel(20, 30), RGB(255, 255, 255));
    EXPECT_EQ(dc.GetPixel(499, 499), RGB(255, 255, 255));
    EXPECT_EQ(dc.GetPixel(500, 499), RGB(1, 2, 3));
    EXPECT_EQ(dc.GetPixel(499, 500), RGB(1, 2, 3));
    EXPECT_EQ(dc.GetPixel(19, 30), RGB(1, 2, 3));
    dc.SelectObject(old);
}

TEST(SkinClasses, AreDynamicClassesUnderTheirOwnNames) {
    EXPECT_STREQ(CSkinnedDialog::GetThisClass()->m_lpszClassName, "CSkinnedDialog");
    EXPECT_TRUE(CSkinnedDialog::GetThisClass()->IsDerivedFrom(CDialog::GetThisClass()));
    EXPECT_STREQ(CSkinnedPropertySheet::GetThisClass()->m_lpszClassName, "CSkinnedPropertySheet");
    EXPECT_STREQ(CSkinnedPropertyPage::GetThisClass()->m_lpszClassName, "CSkinnedPropertyPage");
    EXPECT_STREQ(CSkinnedTabCtrl::GetThisClass()->m_lpszClassName, "CSkinnedTabCtrl");
    // Creates the object through its class record alone, as dynamic creation does; the caller owns
    // it, hence the unique_ptr.
    std::unique_ptr<CObject> made(CSkinnedDialog::GetThisClass()->CreateObject());
    EXPECT_TRUE(made->IsKindOf(CSkinnedDialog::GetThisClass()));
}

}  // namespace
