// Frames: a bottom control bar of fixed height spans the frame's client width and the view takes
// the rest, also after the frame grows; commands from the bar's controls reach the frame; the
// stay-active flag; the wait cursor; the window DCs.
#include <gtest/gtest.h>

#include <optional>

#include "mfc_test_support.h"
#include "platform/ui/testing/desktop.h"
#include "window_test_support.h"

using namespace ui;

namespace {

constexpr int kBarHeight = 60;
constexpr UINT kBarId = 111;
constexpr UINT kImportCommand = 32772;
// The same number as kImportCommand on purpose: a click on the button arrives as that command and
// so finds OnImport.
constexpr int kButtonId = 32772;

// A bar that always spans its parent's client width at a fixed height.
class BottomBar : public CControlBar {
  public:
    BOOL Create(CWnd* parent, DWORD style, UINT id) {
        // Stored before the window is made, so that code running during creation already sees the
        // alignment and border bits. The mask drops the ordinary window styles.
        m_dwStyle = style & CBRS_ALL;
        const LPCWSTR cls = AfxRegisterWndClass(0, LoadCursor(nullptr, IDC_ARROW),
                                                static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        // The empty rectangle is enough, because the frame's layout gives the bar its size through
        // CalcFixedLayout.
        return CWnd::Create(cls, nullptr, style, RECT{0, 0, 0, 0}, parent, id);
    }
    // Reads the parent's width anew at each call, which is how the bar follows a frame that grows.
    // The two flags make no difference to the answer.
    CSize CalcFixedLayout(BOOL, BOOL) override {
        CRect client;
        GetParent()->GetClientRect(&client);
        return CSize(client.Width(), kBarHeight);
    }
};

// The frame creates its view from a runtime class given in CCreateContext, so this class needs
// DynamicClass and the matching GetRuntimeClass override.
class PlainView : public CView {
  public:
    static const CRuntimeClass* GetThisClass() {
        static const CRuntimeClass c = DynamicClass<PlainView>("PlainView", CView::GetThisClass());
        return &c;
    }
    const CRuntimeClass* GetRuntimeClass() const override { return GetThisClass(); }
    // Left empty since the tests ask where the view lies, not what it shows.
    void OnDraw(CDC*) override {}
};

class BarFrame : public CFrameWnd {
  public:
    static const MessageMap* GetThisMessageMap() {
        // Names the map of CFrameWnd as its parent, so messages without an entry here still reach
        // the base class handlers.
        static const MessageMap map{CFrameWnd::GetThisMessageMap(),
                                    {ui::OnCommand(kImportCommand, &BarFrame::OnImport)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    BottomBar bar;
    int imports = 0;

  protected:
    // The base class goes first and makes the view when the context names one; the bar follows. A
    // failure of either is passed on as FALSE, so the frame is not left half built without notice.
    BOOL OnCreateClient(CREATESTRUCT* cs, CCreateContext* context) override {
        if (!CFrameWnd::OnCreateClient(cs, context)) {
            return FALSE;
        }
        return bar.Create(this, WS_CHILD | WS_VISIBLE | CBRS_ALIGN_BOTTOM | CBRS_BORDER_TOP,
                          kBarId);
    }
    void OnImport() { ++imports; }
};

TEST(Frame, ABottomBarSpansTheFrameAtItsHeightAndTheViewTakesTheRest) {
    test::Desktop d;
    auto* frame = new BarFrame();
    CCreateContext context;
    context.m_pNewViewClass = PlainView::GetThisClass();
    ASSERT_TRUE(frame->LoadFrame(128, WS_OVERLAPPEDWINDOW, nullptr, &context));
    frame->MoveWindow(100, 100, 400, 300);
    frame->ShowWindow(SW_SHOW);
    d.pumpUntilIdle();
    CWnd* view = frame->GetDlgItem(AFX_IDW_PANE_FIRST);
    ASSERT_NE(view, nullptr);

    // The first round checks the layout as shown, the second the same rules at 500 by 400, after a
    // resize.
    for (int grow : {0, 100}) {
        if (grow != 0) {
            frame->MoveWindow(100, 100, 400 + grow, 300 + grow);
            d.pumpUntilIdle();
        }
        CRect client;
        frame->GetClientRect(&client);
        const int w = client.Width();
        const int h = client.Height();
        // Both rectangles share the edge h - 60, so bar and view leave no gap and do not overlap.
        // With a client height of 250 the bar would take rows 190 to 250 and the view 0 to 190.
        EXPECT_EQ(mfc_test::RectInParent(frame->bar), CRect(0, h - kBarHeight, w, h)) << grow;
        EXPECT_EQ(mfc_test::RectInParent(*view), CRect(0, 0, w, h - kBarHeight)) << grow;
        // The top border line over the bar's white background.
        const test::Image shot = d.snapshot(frame->bar.m_hWnd);
        EXPECT_EQ(shot.pixel(w / 2, 0), GetSysColor(COLOR_BTNSHADOW));
        EXPECT_EQ(shot.pixel(w / 2, 1), RGB(255, 255, 255));
    }
}

TEST(Frame, CommandsOfTheControlsOnABarReachTheFrame) {
    test::Desktop d;
    auto* frame = new BarFrame();
    ASSERT_TRUE(frame->LoadFrame(128));
    ui_test::WindowSpec ws;
    ws.style = WS_CHILD | WS_VISIBLE;
    // The button is a child of the bar and not of the frame, so its notification goes to the bar,
    // which has to hand it on.
    ws.parent = frame->bar.m_hWnd;
    ws.id = kButtonId;
    const HWND button = ui_test::MakeWindow(ws);
    // SendMessage returns after the command has been handled, so the count can be checked without
    // pumping messages.
    SendMessage(frame->bar.m_hWnd, WM_COMMAND, MAKEWPARAM(kButtonId, BN_CLICKED),
                reinterpret_cast<LPARAM>(button));
    EXPECT_EQ(frame->imports, 1);
}

TEST(Frame, AFrameThatStaysActiveKeepsItsActiveCaptionWhenAnotherWindowIsActivated) {
    test::Desktop d;
    // The round without the flag proves that the caption does change colour by default; otherwise
    // the second round would show nothing.
    for (bool stay : {false, true}) {
        auto* frame = new CFrameWnd();
        ASSERT_TRUE(frame->LoadFrame(128));
        frame->MoveWindow(100, 100, 300, 200);
        frame->ShowWindow(SW_SHOW);
        if (stay) {
            frame->m_nFlags |= WF_STAYACTIVE;
        }
        auto* other = new CFrameWnd();
        ASSERT_TRUE(other->LoadFrame(128));
        // The first frame ends at x = 400, so a second one starting at 500 takes the activation
        // without covering the caption that is sampled.
        other->MoveWindow(500, 100, 300, 200);
        other->ShowWindow(SW_SHOW);
        d.pumpUntilIdle();
        ASSERT_EQ(GetActiveWindow(), other->m_hWnd);
        // Column 150 is the middle of the 300 pixel wide frame and row 10 lies in its caption.
        const COLORREF caption = d.snapshot(frame->m_hWnd).pixel(150, 10);
        EXPECT_EQ(caption, GetSysColor(stay ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION)) << stay;
        // As usual in MFC, a frame window deletes its own object when the window is destroyed, so
        // neither pointer may be used after these calls.
        frame->DestroyWindow();
        other->DestroyWindow();
    }
}

TEST(Frame, AWaitCursorShowsOverTheFrameUntilItGoes) {
    test::Desktop d;
    mfc_test::TestApp app;
    auto* frame = new CFrameWnd();
    ASSERT_TRUE(frame->LoadFrame(128));
    frame->MoveWindow(100, 100, 300, 200);
    frame->ShowWindow(SW_SHOW);
    // The point lies inside the frame, which covers 100 to 400 across and 100 to 300 down, so the
    // arrow is the frame's own cursor.
    d.moveTo(POINT{250, 200});
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_ARROW));
    {
        // The nested object below comes and goes while this one lives. Its end must not bring the
        // arrow back, which the check after the mouse move would reveal.
        CWaitCursor wait;
        EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_WAIT));
        { CWaitCursor nested; }
        d.moveTo(POINT{260, 210});  // the frame's WM_SETCURSOR keeps it
        EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_WAIT));
    }
    // The arrow has to return as soon as the object is gone, without another mouse move.
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, IDC_ARROW));
}

TEST(Frame, AWindowDcStartsAtTheFrameAndAClientDcAtTheClientArea) {
    test::Desktop d;
    auto* frame = new CFrameWnd();
    ASSERT_TRUE(frame->LoadFrame(128));
    frame->MoveWindow(100, 100, 300, 200);
    frame->ShowWindow(SW_SHOW);
    d.pumpUntilIdle();
    {
        // The block ends the life of both DCs before the snapshot is taken. Each paints a 3 by 3
        // square at its own origin, so the place of the colour tells where that origin is.
        CWindowDC window(frame);
        window.FillSolidRect(0, 0, 3, 3, RGB(255, 0, 0));
        CClientDC client(frame);
        client.FillSolidRect(0, 0, 3, 3, RGB(0, 255, 0));
    }
    CRect client;
    frame->GetClientRect(&client);
    frame->ClientToScreen(&client);
    const test::Image shot = d.snapshot(frame->m_hWnd);
    EXPECT_EQ(shot.pixel(1, 1), RGB(255, 0, 0));
    // The snapshot starts at the frame's corner, which is (100, 100) on the screen, hence the
    // subtraction; the 1 steps inside the square. A client area starting at x = 104 would be
    // sampled at column 5.
    EXPECT_EQ(shot.pixel(client.left - 100 + 1, client.top - 100 + 1), RGB(0, 255, 0));
}

}  // namespace
