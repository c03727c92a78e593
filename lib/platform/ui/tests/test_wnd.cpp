// CWnd and its objects: run-time classes, binding at creation, subclassing an existing window,
// temporary objects, self-deleting views, and a window procedure override over a control.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/tests/test_support.h"
#include "mfc_test_support.h"
#include "platform/ui/testing/desktop.h"
#include "window_test_support.h"

using namespace ui;
using mfc_test::TestApp;

namespace {

// ---- Run-time classes ---------------------------------------------------------------------------

class NavFrame : public CFrameWnd {
  public:
    // The record is a local static, built at the first call. Building it calls the base class's
    // GetThisClass, so the base record exists before this one points to it.
    static const CRuntimeClass* GetThisClass() {
        static const CRuntimeClass c =
            DynamicClass<NavFrame>("NavFrame", CFrameWnd::GetThisClass());
        return &c;
    }
    // Virtual, so an object held as a CObject pointer still reports its real class.
    const CRuntimeClass* GetRuntimeClass() const override { return GetThisClass(); }
};

TEST(RuntimeClass, NamesKindsAndCreationByClass) {
    NavFrame frame;
    EXPECT_STREQ(frame.GetRuntimeClass()->m_lpszClassName, "NavFrame");
    EXPECT_TRUE(frame.IsKindOf(CFrameWnd::GetThisClass()));
    EXPECT_TRUE(frame.IsKindOf(CWnd::GetThisClass()));
    EXPECT_TRUE(frame.IsKindOf(CObject::GetThisClass()));
    EXPECT_FALSE(frame.IsKindOf(CView::GetThisClass()));
    EXPECT_FALSE(frame.IsKindOf(CSplitterWnd::GetThisClass()));

    // The object comes from the heap and belongs to the caller. It has no window yet, so a plain
    // delete is enough.
    CObject* made = NavFrame::GetThisClass()->CreateObject();
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(made->GetRuntimeClass()->m_lpszClassName, "NavFrame");
    delete made;
    // Classes with run-time information only cannot be made by class.
    EXPECT_EQ(CView::GetThisClass()->CreateObject(), nullptr);
    EXPECT_EQ(CControlBar::GetThisClass()->CreateObject(), nullptr);
}

// ---- Binding at creation ------------------------------------------------------------------------

class FirstMessage : public CWnd {
  public:
    // Notes the state on arrival, before the base class handles the message, so binding done
    // during that handling would come too late to count.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (!first) {
            first = message;
            // Asks the permanent map, which does not make a temporary object for an unknown
            // handle, so the lookup cannot hide a missing binding.
            boundAtFirst = m_hWnd != nullptr && FromHandlePermanent(m_hWnd) == this;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
    // Empty until a message arrives; a plain 0 would be the same as WM_NULL.
    std::optional<UINT> first;
    bool boundAtFirst = false;
};

// Checks both routes: a window of the default class and one whose class brings its own procedure.
// In each, the handle and the map entry must be in place when the first message comes in.
TEST(CWnd, CreationBindsTheObjectBeforeTheFirstMessage) {
    test::Desktop d;
    FirstMessage top;
    ASSERT_TRUE(
        top.CreateEx(0, nullptr, u"top", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr));
    // An overlapped window is asked for its size limits before WM_NCCREATE, so binding at
    // WM_NCCREATE would be too late. The child below starts with WM_NCCREATE.
    EXPECT_EQ(top.first, WM_GETMINMAXINFO);
    EXPECT_TRUE(top.boundAtFirst);
    // A window of a class with its own procedure (the layer's static) is bound the same way.
    FirstMessage child;
    ASSERT_TRUE(child.Create(u"Static", u"label", WS_VISIBLE, RECT{0, 0, 50, 20}, &top, 3));
    EXPECT_EQ(child.first, WM_NCCREATE);
    EXPECT_TRUE(child.boundAtFirst);
    EXPECT_EQ(child.GetWindowText(), u"label");
    // The lookup gives back the very object bound above, not a temporary one.
    EXPECT_EQ(top.GetDlgItem(3), &child);
}

// ---- Subclassing --------------------------------------------------------------------------------

constexpr COLORREF kOwnColour = RGB(0, 128, 255);
// Counted from WM_APP, the range left to applications, so it does not collide with system
// messages.
constexpr UINT kPing = WM_APP + 50;

// Fills its client area with one colour and answers kPing with 100. Both can be seen from outside,
// which is how the test tells that this procedure still runs beneath a bound object.
LRESULT PaintingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        // BeginPaint also clears the update region; without it the window would go on being sent
        // WM_PAINT.
        HDC dc = BeginPaint(hwnd, &ps);
        RECT r;
        GetClientRect(hwnd, &r);
        HBRUSH brush = CreateSolidBrush(kOwnColour);
        FillRect(dc, &r, brush);
        DeleteObject(brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    if (message == kPing) {
        return 100;  // the class's own answer
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class Binder : public CWnd {
  public:
    // Names the base map as its parent, so messages without an entry here are looked up there.
    // WM_PAINT has no entry and ends up in the window's own procedure.
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{
            CWnd::GetThisMessageMap(),
            {OnWmLButtonDown(&Binder::OnLButtonDown), OnMessage(kPing, &Binder::OnPing)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
    // Copies m_hWnd to show that the handle is already set when this hook is called.
    void PreSubclassWindow() override { preSubclassed = m_hWnd; }

    HWND preSubclassed = nullptr;
    std::vector<CPoint> presses;
    std::vector<LRESULT> pings;

  protected:
    void OnLButtonDown(UINT flags, CPoint point) {
        presses.push_back(point);
        CWnd::OnLButtonDown(flags, point);
    }
    // Default takes the message being handled from the object, so the parameters are not needed.
    // The sender gets 7, while the 100 from beneath is kept in pings.
    LRESULT OnPing(WPARAM, LPARAM) {
        pings.push_back(Default());  // the window's own procedure answers underneath
        return 7;
    }
};

// Binds an object to a window made without one, checks that map and procedure both take part, then
// unbinds and checks that the procedure alone is left.
TEST(CWnd, SubclassingAWindowShowsItsMessagesToTheMapWhileItsOwnProcedureRuns) {
    test::Desktop d;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = PaintingProc;
    wc.lpszClassName = u"OwnPainter";
    RegisterClassEx(&wc);
    const HWND hwnd = CreateWindowEx(0, u"OwnPainter", u"", WS_POPUP | WS_VISIBLE, 100, 100, 80, 60,
                                     nullptr, nullptr, nullptr, nullptr);
    {
        Binder binder;
        ASSERT_TRUE(binder.SubclassWindow(hwnd));
        EXPECT_EQ(binder.preSubclassed, hwnd);
        EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), &binder);
        // The refused object is destroyed at the end of this statement, and the checks that follow
        // show that the first binding survives it.
        EXPECT_FALSE(Binder().SubclassWindow(hwnd));  // one object a window

        // The click is in screen coordinates. The popup has no frame and its corner is at 100,100,
        // so 110,120 becomes 10,20 in the client area.
        d.click(POINT{110, 120});
        ASSERT_EQ(binder.presses.size(), 1u);
        EXPECT_EQ(binder.presses[0], CPoint(10, 20));
        EXPECT_EQ(SendMessage(hwnd, kPing, 0, 0), 7);
        EXPECT_EQ(binder.pings, std::vector<LRESULT>{100});
        InvalidateRect(hwnd, nullptr, TRUE);
        d.pumpUntilIdle();
        // 40,30 is the middle of the 80 by 60 window.
        EXPECT_EQ(d.snapshot(hwnd).pixel(40, 30), kOwnColour);

        EXPECT_EQ(binder.UnsubclassWindow(), hwnd);
        EXPECT_EQ(reinterpret_cast<WNDPROC>(GetWindowLongPtr(hwnd, GWLP_WNDPROC)), &PaintingProc);
        EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
        // The object no longer stands in between, so the 100 that was replaced by 7 now reaches
        // the sender.
        EXPECT_EQ(SendMessage(hwnd, kPing, 0, 0), 100);
        d.click(POINT{110, 120});
        EXPECT_EQ(binder.presses.size(), 1u);
    }
    EXPECT_TRUE(IsWindow(hwnd));  // an object no longer bound leaves the window alone
}

// ---- Exceptions -------------------------------------------------------------------------------

constexpr UINT kThrow = WM_APP + 51;

// Throws from two places, an ordinary message and WM_CREATE, because the outcome differs: the
// first loses one answer, the second loses the window.
class Throwing : public CWnd {
  public:
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{
            CWnd::GetThisMessageMap(),
            {OnWmCreate(&Throwing::OnCreate), OnMessage(kThrow, &Throwing::OnThrow)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
    // To be set before the window is created, since WM_CREATE arrives during that call.
    bool failCreation = false;

  protected:
    int OnCreate(CREATESTRUCT*) {
        if (failCreation) {
            throw std::runtime_error("no album");
        }
        // Zero lets the creation go on; -1 would stop it.
        return 0;
    }
    LRESULT OnThrow(WPARAM, LPARAM) { throw std::runtime_error("bad album"); }
};

TEST(CWnd, AnExceptionFromAHandlerIsLoggedAndFailsOnlyItsMessage) {
    test::Desktop d;
    auto capture = std::make_unique<vl_test::CaptureAppender>();
    vl_test::CaptureAppender* lines = capture.get();
    VlLogger* log = VlLogManager::instance().getLogger(u"ui.mfc");
    log->addAppender(std::move(capture));

    Throwing window;
    ASSERT_TRUE(mfc_test::MakePopup(window, RECT{0, 0, 50, 50}));
    // The exception does not reach this caller: the message answers 0 and the window lives on.
    EXPECT_EQ(window.SendMessage(kThrow, 1, 2), 0);
    EXPECT_TRUE(IsWindow(window.m_hWnd));
    EXPECT_TRUE(lines->contains(u"bad album"));

    Throwing failing;
    failing.failCreation = true;
    EXPECT_FALSE(mfc_test::MakePopup(failing, RECT{0, 0, 50, 50}));
    // After the failed creation the object must not hold on to a dead handle.
    EXPECT_EQ(failing.m_hWnd, nullptr);
    EXPECT_TRUE(lines->contains(u"no album"));
    log->removeAppenders();
}

// ---- Lifetime -----------------------------------------------------------------------------------

int g_viewsDeleted = 0;
// The counters are global because the objects delete themselves, so nothing is left to ask
// afterwards. The test sets both to zero first.
int g_framesDeleted = 0;

// Carries a dynamic run-time class because the frame is given just the class and has to make the
// view from it.
class CountedView : public CView {
  public:
    static const CRuntimeClass* GetThisClass() {
        static const CRuntimeClass c =
            DynamicClass<CountedView>("CountedView", CView::GetThisClass());
        return &c;
    }
    const CRuntimeClass* GetRuntimeClass() const override { return GetThisClass(); }
    ~CountedView() override { ++g_viewsDeleted; }
    void OnDraw(CDC*) override {}
};

class CountedFrame : public CFrameWnd {
  public:
    ~CountedFrame() override { ++g_framesDeleted; }
};

TEST(CWnd, ViewsAndFramesDeleteThemselvesOnceWhenTheFrameIsDestroyed) {
    test::Desktop d;
    TestApp app;
    g_viewsDeleted = g_framesDeleted = 0;
    // Made with new and never deleted here: the frame deletes itself once its window is gone, so
    // it must not live on the stack.
    auto* frame = new CountedFrame();
    CCreateContext context;
    context.m_pNewViewClass = CountedView::GetThisClass();
    ASSERT_TRUE(frame->LoadFrame(128, WS_OVERLAPPEDWINDOW, nullptr, &context));
    CWnd* view = frame->GetDlgItem(AFX_IDW_PANE_FIRST);
    ASSERT_NE(view, nullptr);
    // Both handles are copied now, because the view and frame pointers are dead after
    // DestroyWindow.
    const HWND viewHwnd = view->m_hWnd;
    const HWND frameHwnd = frame->m_hWnd;
    // Makes the frame the main window, which ties its destruction to the end of the application.
    app.m_pMainWnd = frame;
    frame->DestroyWindow();
    EXPECT_EQ(g_viewsDeleted, 1);
    EXPECT_EQ(g_framesDeleted, 1);
    EXPECT_FALSE(IsWindow(viewHwnd));
    EXPECT_EQ(CWnd::FromHandlePermanent(frameHwnd), nullptr);
    // The main window went: the application is told to quit.
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    d.pumpUntilIdle();
    EXPECT_EQ(d.quitCode(), 0);
    // Checked again after the pump, so that a late message cannot delete the view a second time
    // unnoticed.
    EXPECT_EQ(g_viewsDeleted, 1);
}

TEST(CWnd, AnObjectForAWindowWithoutOneIsTemporaryUntilTheNextIdle) {
    test::Desktop d;
    TestApp app;
    ui_test::WindowSpec ws;
    const HWND hwnd = ui_test::MakeWindow(ws);
    // Starts from an empty map, so the counts below are for this window alone.
    CWnd::DeleteTempMap();
    CWnd* temporary = CWnd::FromHandle(hwnd);
    ASSERT_NE(temporary, nullptr);
    EXPECT_EQ(temporary->m_hWnd, hwnd);
    // A second lookup finds the first temporary object instead of making another.
    EXPECT_EQ(CWnd::FromHandle(hwnd), temporary);
    EXPECT_EQ(CWnd::FromHandlePermanent(hwnd), nullptr);
    EXPECT_EQ(CWnd::TemporaryObjectCount(), 1u);
    // The idle pass frees the temporary objects, so the pointer above must not be used from here
    // on.
    EXPECT_TRUE(app.OnIdle(0));
    EXPECT_EQ(CWnd::TemporaryObjectCount(), 0u);
    EXPECT_TRUE(IsWindow(hwnd));  // freeing the object leaves the window alone

    // The loop's idle processing frees them too.
    CWnd::FromHandle(hwnd);
    EXPECT_EQ(CWnd::TemporaryObjectCount(), 1u);
    // An empty message gives the loop something to handle, after which it goes idle.
    PostMessage(hwnd, WM_NULL, 0, 0);
    d.pumpUntilIdle();
    EXPECT_EQ(CWnd::TemporaryObjectCount(), 0u);
}

// ---- A window procedure override over a control -------------------------------------------------

constexpr UINT kInsertItem = WM_USER + 50;  // lParam 0 fails; answers the new item
constexpr UINT kDeleteItem = WM_USER + 51;  // wParam: the item; TRUE when it existed
// The number is handed out at run time, so this cannot be a constexpr or a case label like the two
// above.
const UINT kTreeSize = RegisterWindowMessage(u"VLM_TREE_SIZE");

// A stand-in for a tree control: a class with its own procedure answering two messages.
LRESULT StandInTreeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Shared by all windows of this class and kept between messages, so a deletion depends on
    // earlier insertions.
    static int s_items = 0;
    switch (message) {
        case kInsertItem:
            // Items are numbered from 1, which leaves 0 free to mean failure.
            return lParam == 0 ? 0 : ++s_items;
        case kDeleteItem:
            // With one item inserted, item 1 gives TRUE, while 0 and 999 give FALSE.
            return wParam != 0 && static_cast<int>(wParam) <= s_items ? TRUE : FALSE;
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

class SizingTree : public CWnd {
  public:
    // After the control did its work: tell the parent when the work succeeded.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // The control has to run first, because its answer decides whether the parent is told.
        const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
        if (message == kInsertItem || message == kDeleteItem) {
            seen.push_back(result);
            if (result != 0) {
                // Posted and not sent, so the parent reacts after the control's caller has its
                // answer back.
                GetParent()->PostMessage(kTreeSize);
            }
        }
        return result;
    }
    std::vector<LRESULT> seen;
};

// Counts the notices that reach it through the message map, using the entry type for numbers known
// only at run time.
class TreeParent : public CWnd {
  public:
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{CWnd::GetThisMessageMap(),
                                    {OnRegistered(kTreeSize, &TreeParent::OnTreeSize)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
    int sizeMessages = 0;

  protected:
    LRESULT OnTreeSize(WPARAM, LPARAM) {
        ++sizeMessages;
        return 0;
    }
};

// Runs two insertions and two deletions, one of each failing, and compares what the override saw
// with what the sender got and with the notices the parent received.
TEST(CWnd, AWindowProcedureOverrideSeesTheControlsResultAndPostsOnlyOnSuccess) {
    test::Desktop d;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = StandInTreeProc;
    wc.lpszClassName = u"StandInTree";
    RegisterClassEx(&wc);
    TreeParent parent;
    ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{0, 0, 200, 200}));
    SizingTree tree;
    ASSERT_TRUE(tree.Create(u"StandInTree", u"", WS_VISIBLE, RECT{0, 0, 100, 100}, &parent, 9));

    struct Step {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        bool posts;
    };
    // The order matters: deleting item 1 succeeds because the first step inserted it.
    const Step steps[] = {
        {kInsertItem, 0, 1, true},
        {kInsertItem, 0, 0, false},
        {kDeleteItem, 1, 0, true},
        {kDeleteItem, 999, 0, false},
    };
    for (const Step& step : steps) {
        // Notices add up over the steps, so each step is judged by the difference.
        const int before = parent.sizeMessages;
        const LRESULT answer = tree.SendMessage(step.message, step.wParam, step.lParam);
        ASSERT_FALSE(tree.seen.empty());
        EXPECT_EQ(tree.seen.back(), answer);
        // The notice is still in the queue when SendMessage returns; without the pump the count
        // would not have moved.
        d.pumpUntilIdle();
        EXPECT_EQ(parent.sizeMessages - before, step.posts ? 1 : 0) << step.message;
    }
}

}  // namespace
