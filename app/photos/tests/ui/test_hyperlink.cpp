// Hyperlink statics on a dialog: colour, underline on hover, capture, cursor, the click, and
// everything put back when the dialog goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "photos_ui_fixture.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/controls/c_static.h"
#include "platform/ui/core/input.h"
#include "platform/ui/dialog/c_dialog.h"
#include "platform/ui/gdi/object_table.h"
#include "ui/controls/hyperlink.h"

using namespace ui;
using photos_ui_test::item;

namespace {

// The first two become links in OnInitDialog. kPlain is subclassed the same way but stays
// unconverted as the control case, until the GUI font test converts it itself.
constexpr int kLinkA = 1001;
constexpr int kLinkB = 1002;
constexpr int kPlain = 1003;
// Tests also index this list, so its order matters: [0] is read as the original procedure and [2]
// as the underlined font.
const LPCWSTR kProperties[] = {u"_Hyperlink_Original_Proc_", u"_Hyperlink_Original_Font_",
                               u"_Hyperlink_Underline_Font_", u"_Hyperlink_From_Static_"};

// What a window held when it was finally destroyed.
struct LastWords {
    LONG_PTR proc = 0;
    int properties = 0;
    HFONT font = nullptr;
};

// Call it while the window still exists. The font is asked for by message, so the answer comes
// through whatever procedure is installed at that moment.
LastWords lastWords(HWND hwnd) {
    LastWords w;
    w.proc = GetWindowLongPtr(hwnd, GWLP_WNDPROC);
    for (LPCWSTR name : kProperties) {
        w.properties += GetProp(hwnd, name) != nullptr ? 1 : 0;
    }
    w.font = reinterpret_cast<HFONT>(SendMessage(hwnd, WM_GETFONT, 0, 0));
    return w;
}

class ProbeStatic : public CStatic {
  public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_NCDESTROY) {
            // The link's procedure was installed after this subclass and so sees messages earlier;
            // what is read here shows whether it had put things back by the time it passed this
            // one on. Read before the base call, which in MFC detaches m_hWnd.
            last = lastWords(m_hWnd);
        }
        return CStatic::WindowProc(message, wParam, lParam);
    }
    LastWords last;
};

class LinkDialog : public CDialog {
  public:
    BOOL OnInitDialog() override {
        const BOOL result = CDialog::OnInitDialog();
        for (int id : {kLinkA, kLinkB, kPlain}) {
            // A std::map never moves its elements, so the ProbeStatic attached to the window here
            // keeps its address while further ids are added.
            statics[id].SubclassDlgItem(id, this);
            // Taken between subclassing and conversion: this is the state that destruction has to
            // restore.
            before[id] = lastWords(GetDlgItem(id)->m_hWnd);
        }
        // Must be read before the first conversion, which replaces the dialog's procedure.
        ownProc = GetWindowLongPtr(m_hWnd, GWLP_WNDPROC);
        ConvertDlgItemToHyperlink(m_hWnd, kLinkA);
        // The dialog's procedure is already replaced by now; the stored original must still be
        // ownProc and not the first link's replacement.
        ConvertDlgItemToHyperlink(m_hWnd, kLinkB);
        return result;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_NCDESTROY) {
            // Windows sends a parent WM_NCDESTROY after its children are gone, so both links have
            // ended by this point.
            last = lastWords(m_hWnd);
        }
        return CDialog::WindowProc(message, wParam, lParam);
    }
    std::map<int, ProbeStatic> statics;
    std::map<int, LastWords> before;
    LONG_PTR ownProc = 0;
    LastWords last;
};

class HyperlinkTest : public photos_ui_test::UiFixture {
  protected:
    void open() {
        dialogTemplate = photos_ui_test::dialogTemplate(
            {item(u"Static", kLinkA, u"Forgot your password?", 10, 10, 120, 10),
             item(u"Static", kLinkB, u"Sign up", 10, 30, 120, 10),
             item(u"Static", kPlain, u"Plain words here", 10, 50, 120, 10)});
        ASSERT_TRUE(dialog.CreateIndirect(&dialogTemplate));
        dialog.ShowWindow(SW_SHOW);
        desktop.pumpUntilIdle();
    }
    HWND control(int id) { return ::ui::GetDlgItem(dialog.m_hWnd, id); }
    // The control's rectangle in the dialog's snapshot.
    RECT inSnapshot(int id) {
        RECT window{};
        RECT c{};
        GetWindowRect(dialog.m_hWnd, &window);
        GetWindowRect(control(id), &c);
        // Both rectangles are in screen coordinates, so the result counts from the corner of the
        // whole window, frame included: a dialog at (100, 50) and a control at (115, 90) give (15,
        // 40).
        OffsetRect(&c, -window.left, -window.top);
        return c;
    }
    // The text's ink in the control drawn in `colour` over the background (antialiased pixels
    // are blends of the two): the pixels at least half covered, the most of them in one row,
    // and whether every pixel of the control is such a blend (within rounding).
    struct Ink {
        int total = 0;
        int widestRow = 0;
        bool allOfColour = true;
    };
    Ink ink(int id, COLORREF colour) {
        const test::Image shot = desktop.snapshot(dialog.m_hWnd);
        const RECT r = inSnapshot(id);
        // The corner pixel stands for the background, so no letter may reach it.
        const COLORREF bk = shot.pixel(r.left, r.top);
        Ink ink;
        for (int y = r.top; y < r.bottom; ++y) {
            int row = 0;
            for (int x = r.left; x < r.right; ++x) {
                const COLORREF p = shot.pixel(x, y);
                // Coverage from the channel that moves most between background and colour.
                const int channels[3][3] = {{GetRValue(bk), GetRValue(colour), GetRValue(p)},
                                            {GetGValue(bk), GetGValue(colour), GetGValue(p)},
                                            {GetBValue(bk), GetBValue(colour), GetBValue(p)}};
                int best = 0;
                for (int c = 1; c < 3; ++c) {
                    // On a tie the earlier channel stays. From grey 240 to RGB(0, 0, 192) the
                    // channels move 240, 240 and 48, so red is used.
                    if (std::abs(channels[c][1] - channels[c][0]) >
                        std::abs(channels[best][1] - channels[best][0])) {
                        best = c;
                    }
                }
                // `colour` must differ from the background in some channel, or this divides by
                // zero.
                const double a = double(channels[best][2] - channels[best][0]) /
                                 double(channels[best][1] - channels[best][0]);
                for (const auto& ch : channels) {
                    // The coverage found in one channel must explain the other two. On grey 240, a
                    // pixel (120, 120, 216) has a = 0.5 towards link blue, and 240 - 0.5 * 48 =
                    // 216 fits; towards black the blue channel should be 120, so the pixel is
                    // rejected.
                    if (std::abs(ch[0] + a * (ch[1] - ch[0]) - ch[2]) > 3.0) {
                        ink.allOfColour = false;
                    }
                }
                row += a >= 0.5 ? 1 : 0;
            }
            ink.total += row;
            ink.widestRow = std::max(ink.widestRow, row);
        }
        return ink;
    }

    res::DialogTemplate dialogTemplate;
    LinkDialog dialog;
};

constexpr COLORREF kLinkBlue = RGB(0, 0, 192);

TEST_F(HyperlinkTest, LinksAreDarkBlueAndOtherStaticsKeepTheirColour) {
    open();
    for (int id : {kLinkA, kLinkB}) {
        const Ink blue = ink(id, kLinkBlue);
        // An empty control would pass allOfColour, with a coverage of 0 throughout; the count
        // proves that text was drawn.
        EXPECT_GT(blue.total, 15) << id;
        EXPECT_TRUE(blue.allOfColour) << id;
        EXPECT_FALSE(ink(id, RGB(0, 0, 0)).allOfColour) << id;
    }
    const Ink plain = ink(kPlain, RGB(0, 0, 0));
    EXPECT_GT(plain.total, 15);
    EXPECT_TRUE(plain.allOfColour);
    EXPECT_FALSE(ink(kPlain, kLinkBlue).allOfColour);
    // Without SS_NOTIFY a static does not report clicks to its parent.
    EXPECT_NE(GetWindowLongPtr(control(kLinkA), GWL_STYLE) & SS_NOTIFY, 0);
}

TEST_F(HyperlinkTest, HoveringUnderlinesCapturesAndShowsTheHandUntilThePointerLeaves) {
    open();
    const Ink plain = ink(kLinkA, kLinkBlue);
    RECT link{};
    GetWindowRect(control(kLinkA), &link);
    const POINT onText{link.left + 5, (link.top + link.bottom) / 2};

    desktop.moveTo(onText);
    // Capture lets the link receive mouse moves outside its own rectangle, and so notice that the
    // pointer has left.
    EXPECT_EQ(GetCapture(), control(kLinkA));
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_HAND));
    const Ink underlined = ink(kLinkA, kLinkBlue);
    // The underline: one row of ink under the whole text, wider than any row of the letters.
    EXPECT_GT(underlined.total, plain.total);
    EXPECT_GT(underlined.widestRow, plain.widestRow + 40);
    EXPECT_TRUE(underlined.allOfColour);

    // The three statics share their right edge, so a point beyond it does not land on the second
    // link.
    desktop.moveTo(POINT{link.right + 30, link.bottom + 40});
    EXPECT_EQ(GetCapture(), nullptr);
    EXPECT_EQ(ink(kLinkA, kLinkBlue).total, plain.total);
    EXPECT_EQ(ink(kLinkA, kLinkBlue).widestRow, plain.widestRow);
}

TEST_F(HyperlinkTest, AClickIsTheStaticsClickNotification) {
    open();
    // The spy starts after open(), so commands sent during creation are not counted.
    auto spy = desktop.spy(dialog.m_hWnd, {WM_COMMAND});
    desktop.click(desktop.centerOf(dialog.m_hWnd, kLinkB));
    ASSERT_EQ(spy->count(WM_COMMAND), 1);
    EXPECT_EQ(spy->records()[0].wParam, MAKEWPARAM(kLinkB, STN_CLICKED));
    EXPECT_EQ(reinterpret_cast<HWND>(spy->records()[0].lParam), control(kLinkB));
}

TEST_F(HyperlinkTest, DestroyingTheDialogPutsEveryProcedureAndFontBack) {
    // Fonts are compared with this baseline, since other live fonts may exist before the dialog
    // opens.
    const int fontsBefore = gdi::CountLiveObjects().fonts;
    open();
    // Two links, one replacement of the dialog's procedure, which keeps the dialog's own.
    EXPECT_NE(GetWindowLongPtr(dialog.m_hWnd, GWLP_WNDPROC), dialog.ownProc);
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(GetProp(dialog.m_hWnd, kProperties[0])), dialog.ownProc);
    EXPECT_EQ(gdi::CountLiveObjects().fonts, fontsBefore + 3);  // the dialog's and two copies
    desktop.moveTo(desktop.centerOf(dialog.m_hWnd, kLinkA));    // underlined while it goes

    dialog.DestroyWindow();
    desktop.pumpUntilIdle();
    // The C++ objects outlive their windows, so what they recorded at WM_NCDESTROY can still be
    // read here.
    EXPECT_EQ(dialog.last.proc, dialog.ownProc);
    EXPECT_EQ(dialog.last.properties, 0);
    for (int id : {kLinkA, kLinkB, kPlain}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(dialog.statics[id].last.proc, dialog.before[id].proc);
        EXPECT_EQ(dialog.statics[id].last.properties, 0);
        EXPECT_EQ(dialog.statics[id].last.font, dialog.before[id].font);
    }
    EXPECT_EQ(gdi::CountLiveObjects().fonts, fontsBefore);
}

TEST_F(HyperlinkTest, AStaticWithoutAFontIsUnderlinedFromTheGuiFont) {
    open();
    // A null font makes the static answer WM_GETFONT with null, which leaves the conversion no
    // font of the control's to copy.
    SendMessage(control(kPlain), WM_SETFONT, 0, FALSE);
    ConvertStaticToHyperlink(control(kPlain));
    LOGFONTW underlined{};
    // The structure starts zeroed, so a missing property or a failed GetObject shows up as
    // lfUnderline 0 below.
    GetObject(GetProp(control(kPlain), kProperties[2]), sizeof underlined, &underlined);
    LOGFONTW gui{};
    GetObject(GetStockObject(DEFAULT_GUI_FONT), sizeof gui, &gui);
    EXPECT_EQ(underlined.lfUnderline, 1);
    EXPECT_EQ(underlined.lfHeight, gui.lfHeight);
    EXPECT_EQ(FaceName(underlined), FaceName(gui));
}

}  // namespace
