// Message maps: the chain of tables, explicit bases, handler arguments, reflection to the
// control before its parent, command routing through frame, view, document and application,
// and pre-translation (window messages up the parent chain, thread messages to the main frame).
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/testing/desktop.h"
#include "window_test_support.h"

using namespace ui;
using mfc_test::TestApp;

namespace {

// ---- Chains of maps -----------------------------------------------------------------------------

std::vector<std::string> g_log;

// Both size handlers write their letter to g_log, so the log shows which ran, and whether one ran
// in addition to the other.
class ChainA : public CWnd {
  public:
    static const MessageMap* GetThisMessageMap() {
        // A map names its base table first and then its own entries. The static is built on the
        // first call and keeps its address, so a derived class's table can point to it.
        static const MessageMap map{CWnd::GetThisMessageMap(), {OnWmSize(&ChainA::OnSize)}};
        return &map;
    }
    // The virtual call gives the table of the object's real class, while the static function lets
    // a derived class name this table as its base.
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

  protected:
    void OnSize(UINT, int, int) { g_log.push_back("A"); }
};

class ChainB : public ChainA {
  public:
    static const MessageMap* GetThisMessageMap() {
        // This entry handles the same message as ChainA's. The search meets it first and stops
        // there, so "A" is not logged for a ChainB window.
        static const MessageMap map{ChainA::GetThisMessageMap(), {OnWmSize(&ChainB::OnSize)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
    // None of the starting values, 99 and -1, can come from the sizes used in the test, so a
    // handler that never ran is noticed.
    UINT type = 99;
    int cx = -1;
    int cy = -1;

  protected:
    void OnSize(UINT t, int x, int y) {
        g_log.push_back("B");
        type = t;
        cx = x;
        cy = y;
    }
};

// Routes straight to CWnd's table, past both C++ bases (as the about box routes to CDialog).
class ChainC : public ChainB {
  public:
    static const MessageMap* GetThisMessageMap() {
        // OnSize is still inherited as a C++ member, but no table reachable from here names it, so
        // a size message goes past it to CWnd.
        static const MessageMap map{CWnd::GetThisMessageMap(), {}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
};

TEST(MessageMap, TheMostDerivedEntryRunsAndAMapMayNameAnyBase) {
    test::Desktop d;
    ChainB b;
    ChainC c;
    ASSERT_TRUE(mfc_test::MakePopup(b, RECT{0, 0, 100, 50}));
    ASSERT_TRUE(mfc_test::MakePopup(c, RECT{0, 0, 100, 50}));
    // Creating the windows may already have logged sizes. Clearing the log leaves only what
    // MoveWindow causes.
    g_log.clear();
    // The last two arguments are width and height, so the handler should report 120 by 70, not the
    // corner at 10, 10.
    b.MoveWindow(10, 10, 120, 70);
    EXPECT_EQ(g_log, std::vector<std::string>{"B"});
    EXPECT_EQ(b.type, SIZE_RESTORED);
    EXPECT_EQ(b.cx, 120);
    EXPECT_EQ(b.cy, 70);
    // This sends the message without resizing the window, so it checks only the unpacking: 640
    // from the low word of lParam and 480 from the high word.
    b.SendMessage(WM_SIZE, SIZE_MAXIMIZED, MAKELPARAM(640, 480));
    EXPECT_EQ(b.type, SIZE_MAXIMIZED);
    EXPECT_EQ(b.cx, 640);
    EXPECT_EQ(b.cy, 480);

    g_log.clear();
    c.MoveWindow(10, 10, 130, 80);
    // An empty log shows that neither ChainA's nor ChainB's entry was found, although ChainC
    // derives from both.
    EXPECT_TRUE(g_log.empty());
}

// ---- Handler arguments: control colours and payloads --------------------------------------------

constexpr COLORREF kParentColour = RGB(10, 200, 30);
// The control's colour differs from the parent's, so one painted pixel tells whose brush was used.
constexpr COLORREF kControlColour = RGB(220, 40, 90);

// Paints its client area with the brush its parent answers to WM_CTLCOLORSTATIC.
LRESULT ColourProbeProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        // The question goes to the parent window, as a standard control would send it. Any
        // reflection back to the control happens inside this call, before the brush is returned.
        const auto brush = reinterpret_cast<HBRUSH>(SendMessage(GetParent(hwnd), WM_CTLCOLORSTATIC,
                                                                reinterpret_cast<WPARAM>(dc),
                                                                reinterpret_cast<LPARAM>(hwnd)));
        RECT r;
        GetClientRect(hwnd, &r);
        // The brush belongs to whoever answered, so it is used here but not deleted.
        FillRect(dc, &r, brush);
        EndPaint(hwnd, &ps);
        return 0;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

class ColourParent : public CWnd {
  public:
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{CWnd::GetThisMessageMap(),
                                    {OnWmCtlColor(&ColourParent::OnCtlColor)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    // When false, OnCtlColor hands the question to CWnd, which leads to the default colour.
    bool answers = true;
    CBrush brush{kParentColour};
    HDC seenDc = nullptr;
    HWND seenControl = nullptr;
    UINT seenKind = 99;

  protected:
    HBRUSH OnCtlColor(CDC* dc, CWnd* control, UINT kind) {
        // The arguments are recorded before the answer is chosen, so the test can check them even
        // when the parent leaves the colour to the default.
        seenDc = dc->m_hDC;
        seenControl = control->m_hWnd;
        seenKind = kind;
        return answers ? static_cast<HBRUSH>(brush) : CWnd::OnCtlColor(dc, control, kind);
    }
};

// The control's own colours, reflected to it before its parent hears of them.
class ColourControl : public CWnd {
  public:
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{CWnd::GetThisMessageMap(),
                                    {OnWmCtlColorReflect(&ColourControl::CtlColor)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    bool answers = true;
    CBrush brush{kControlColour};

  protected:
    // A null brush means that the control has no answer, and the message then goes on to the
    // parent as if it had not been reflected.
    HBRUSH CtlColor(CDC*, UINT) { return answers ? static_cast<HBRUSH>(brush) : nullptr; }
};

TEST(MessageMap, ControlColoursReachTheControlFirstThenTheParentThenTheDefault) {
    struct Case {
        bool controlSubclassed;
        bool controlAnswers;
        bool parentAnswers;
        COLORREF painted;
    };
    // The rows follow the order of asking. In the second the control wins over a parent that would
    // answer too, in the third it is asked but declines, and in the last nobody answers and the
    // button face colour remains.
    const Case cases[] = {
        {false, false, true, kParentColour},
        {true, true, true, kControlColour},
        {true, false, true, kParentColour},
        {false, false, false, GetSysColor(COLOR_BTNFACE)},
    };
    for (const Case& c : cases) {
        test::Desktop d;
        ColourParent parent;
        parent.answers = c.parentAnswers;
        ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{100, 100, 300, 200}));
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = ColourProbeProc;
        wc.lpszClassName = u"ColourProbe";
        RegisterClassEx(&wc);
        const HWND probe = CreateWindowEx(0, u"ColourProbe", u"", WS_CHILD | WS_VISIBLE, 10, 10, 50,
                                          30, parent.m_hWnd, nullptr, nullptr, nullptr);
        ColourControl control;
        control.answers = c.controlAnswers;
        // Without this step the probe has no CWnd object behind it, so there is no map to reflect
        // to and the parent is asked directly.
        if (c.controlSubclassed) {
            ASSERT_TRUE(control.SubclassWindow(probe));
        }
        // Painting happens while pumping, so the control must have been subclassed before this
        // point.
        d.pumpUntilIdle();
        // The probe covers x from 10 to 59 and y from 10 to 39 in the parent, so the pixel at 30,
        // 20 lies well inside it.
        EXPECT_EQ(d.snapshot(parent.m_hWnd).pixel(30, 20), c.painted)
            << c.controlSubclassed << c.controlAnswers << c.parentAnswers;
        // The parent is asked in each case but the second, where the control's own brush ends the
        // search.
        if (!c.controlSubclassed || !c.controlAnswers) {
            EXPECT_NE(parent.seenDc, nullptr);
            EXPECT_EQ(parent.seenControl, probe);
            EXPECT_EQ(parent.seenKind, CTLCOLOR_STATIC);
        }
    }
}

constexpr UINT kTextMessage = WM_APP + 40;

class PayloadTaker : public CWnd {
  public:
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{CWnd::GetThisMessageMap(),
                                    {OnMessage(kTextMessage, &PayloadTaker::OnText)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    std::u16string text;
    // This is a copy, because the test looks at the message after its handler has returned.
    std::optional<MSG> current;

  protected:
    LRESULT OnText(WPARAM, LPARAM) {
        current = *GetCurrentMessage();
        // The type asked for must be the one that was posted, a ValuePayload of std::u16string.
        // Otherwise the result is null and text stays empty.
        if (auto payload = TakeMessagePayload<ValuePayload<std::u16string>>()) {
            text = payload->value();
        }
        return 0;
    }
};

TEST(MessageMap, AHandlerSeesTheCurrentMessageAndTakesItsPayload) {
    test::Desktop d;
    PayloadTaker taker;
    ASSERT_TRUE(mfc_test::MakePopup(taker, RECT{0, 0, 50, 50}));
    // 5 and 6 differ so that swapped parameters would be noticed.
    taker.PostMessage(kTextMessage, 5, 6, MakePayload(std::u16string(u"Grand Canyon")));
    d.pumpUntilIdle();
    EXPECT_EQ(taker.text, u"Grand Canyon");
    ASSERT_TRUE(taker.current.has_value());
    EXPECT_EQ(taker.current->hwnd, taker.m_hWnd);
    EXPECT_EQ(taker.current->message, kTextMessage);
    EXPECT_EQ(taker.current->wParam, 5u);
    EXPECT_EQ(taker.current->lParam, 6);
}

// ---- Reflection ---------------------------------------------------------------------------------

constexpr int kControlId = 7;
// Sent to the child to make it fire its notifications, so the test chooses the moment: after the
// control has been subclassed.
constexpr UINT kFireNotifications = WM_APP + 41;

struct Counts {
    int parentUpdate = 0;
    int parentChange = 0;
    int parentClick = 0;
    int controlUpdate = 0;
    int controlClick = 0;
};
// Shared by the parent and control classes, whose objects live only inside fireThrough. It is
// reset there at the start of each run.
Counts g_counts;

class NotifiedParent : public CWnd {
  public:
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{
            CWnd::GetThisMessageMap(),
            {ui::OnControl(EN_UPDATE, kControlId, &NotifiedParent::OnUpdate),
             ui::OnControl(EN_CHANGE, kControlId, &NotifiedParent::OnChange),
             ui::OnNotify(NM_CLICK, kControlId, &NotifiedParent::OnClick)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

  protected:
    void OnUpdate() { ++g_counts.parentUpdate; }
    void OnChange() { ++g_counts.parentChange; }
    // The parent answers 5 and ReflectingControl answers 9, so the value that gets back to the
    // sender tells whose result was used.
    void OnClick(NMHDR* header, LRESULT* result) {
        ++g_counts.parentClick;
        EXPECT_EQ(header->idFrom, static_cast<UINT_PTR>(kControlId));
        *result = 5;
    }
};

class ReflectingControl : public CWnd {
  public:
    static const MessageMap* GetThisMessageMap() {
        // EN_CHANGE has no reflected entry here, so that notification still reaches the parent
        // while the other two stop at the control.
        static const MessageMap map{CWnd::GetThisMessageMap(),
                                    {OnControlReflect(EN_UPDATE, &ReflectingControl::OnUpdate),
                                     OnNotifyReflect(NM_CLICK, &ReflectingControl::OnClick)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

  protected:
    void OnUpdate() { ++g_counts.controlUpdate; }
    void OnClick(NMHDR*, LRESULT* result) {
        ++g_counts.controlClick;
        *result = 9;
    }
};

// The _Ex forms answering FALSE: the parent hears the notification as well.
class SharingControl : public CWnd {
  public:
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{CWnd::GetThisMessageMap(),
                                    {OnControlReflectEx(EN_UPDATE, &SharingControl::OnUpdate),
                                     OnNotifyReflectEx(NM_CLICK, &SharingControl::OnClick)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

  protected:
    // The return value decides the routing: FALSE lets the notification go on to the parent, where
    // the plain reflected form would have ended it.
    BOOL OnUpdate() {
        ++g_counts.controlUpdate;
        return FALSE;
    }
    // The result is left unset, so the sender gets the 5 that the parent writes afterwards.
    BOOL OnClick(NMHDR*, LRESULT*) {
        ++g_counts.controlClick;
        return FALSE;
    }
};

// A child of a class of its own that tells its parent of an update, a change and a click.
ui_test::Handler NotifyingChild(LRESULT* clickAnswer) {
    // The pointer is captured by value, so the variable it points to must live as long as the
    // window can still be told to fire.
    return [clickAnswer](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message != kFireNotifications) {
            return std::nullopt;
        }
        const HWND parent = GetParent(hwnd);
        // The low word carries the control's id and the high word the notification code. The
        // parent's map matches on both.
        SendMessage(parent, WM_COMMAND, MAKEWPARAM(kControlId, EN_UPDATE),
                    reinterpret_cast<LPARAM>(hwnd));
        SendMessage(parent, WM_COMMAND, MAKEWPARAM(kControlId, EN_CHANGE),
                    reinterpret_cast<LPARAM>(hwnd));
        // The header can live on the stack because SendMessage returns only after the notification
        // has been handled.
        NMHDR header{hwnd, kControlId, NM_CLICK};
        *clickAnswer =
            SendMessage(parent, WM_NOTIFY, kControlId, reinterpret_cast<LPARAM>(&header));
        return 0;
    };
}

template <class Control>
Counts fireThrough(LRESULT* clickAnswer) {
    test::Desktop d;
    // The counts are global, so those of the previous run have to go before anything is fired.
    g_counts = Counts{};
    NotifiedParent parent;
    EXPECT_TRUE(mfc_test::MakePopup(parent, RECT{0, 0, 200, 100}));
    ui_test::WindowSpec ws;
    ws.style = WS_CHILD | WS_VISIBLE;
    ws.parent = parent.m_hWnd;
    ws.id = kControlId;
    ws.handler = NotifyingChild(clickAnswer);
    const HWND child = ui_test::MakeWindow(ws);
    // The control attaches to a window that already exists. Its map has no entry for
    // kFireNotifications, so that message falls through to the child's original handler, which
    // then notifies the parent.
    Control control;
    EXPECT_TRUE(control.SubclassWindow(child));
    SendMessage(child, kFireNotifications, 0, 0);
    // The counts are returned by value, so a result kept by the test survives the reset in the
    // next run.
    return g_counts;
}

TEST(MessageMap, AReflectedEntryTakesTheNotificationFromItsParent) {
    LRESULT clickAnswer = 0;
    const Counts consumed = fireThrough<ReflectingControl>(&clickAnswer);
    EXPECT_EQ(consumed.controlUpdate, 1);
    EXPECT_EQ(consumed.parentUpdate, 0);
    EXPECT_EQ(consumed.parentChange, 1);  // not reflected: the parent's
    EXPECT_EQ(consumed.controlClick, 1);
    EXPECT_EQ(consumed.parentClick, 0);
    // 9 is the control's answer. It travels back through the parent's window to the sender
    // although the parent's handler did not run.
    EXPECT_EQ(clickAnswer, 9);

    const Counts shared = fireThrough<SharingControl>(&clickAnswer);
    EXPECT_EQ(shared.controlUpdate, 1);
    EXPECT_EQ(shared.parentUpdate, 1);
    EXPECT_EQ(shared.controlClick, 1);
    EXPECT_EQ(shared.parentClick, 1);
    // Both handlers ran, but only the parent's wrote a result.
    EXPECT_EQ(clickAnswer, 5);

    // A bare CWnd has no reflected entries, so being subclassed does not by itself keep a
    // notification from the parent.
    const Counts plain = fireThrough<CWnd>(&clickAnswer);
    EXPECT_EQ(plain.parentUpdate, 1);
    EXPECT_EQ(plain.parentClick, 1);
}

// ---- Command routing ----------------------------------------------------------------------------

std::vector<std::string> g_route;

template <bool kHandles>
class RouteView : public CView {
  public:
    static const CRuntimeClass* GetThisClass() {
        // The frame gets the view as a class to create, not as an object, so the view needs a
        // runtime class that can make one.
        static const CRuntimeClass c = DynamicClass<RouteView>("RouteView", CView::GetThisClass());
        return &c;
    }
    const CRuntimeClass* GetRuntimeClass() const override { return GetThisClass(); }
    static const MessageMap* GetThisMessageMap() {
        // Without the entry the map still chains to its base but has nothing for ID_APP_EXIT, so
        // the command moves on to the next target. Each value of kHandles is a class of its own
        // with its own static map.
        static const MessageMap map =
            kHandles ? MessageMap{CView::GetThisMessageMap(),
                                  {ui::OnCommand(ID_APP_EXIT, &RouteView::OnExit)}}
                     : MessageMap{CView::GetThisMessageMap(), {}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
    // CView leaves OnDraw pure, so a view that is to be created must define it, even with nothing
    // to draw.
    void OnDraw(CDC*) override {}

  protected:
    void OnExit() { g_route.push_back("view"); }
};

template <bool kHandles>
class RouteDoc : public CDocument {
  public:
    static const MessageMap* GetThisMessageMap() {
        // As in the view, kHandles false leaves out the command's entry, which makes the document
        // pass the command on.
        static const MessageMap map =
            kHandles ? MessageMap{CDocument::GetThisMessageMap(),
                                  {ui::OnCommand(ID_APP_EXIT, &RouteDoc::OnExit)}}
                     : MessageMap{CDocument::GetThisMessageMap(), {}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

  protected:
    void OnExit() { g_route.push_back("document"); }
};

template <bool kHandles>
class RouteFrame : public CFrameWnd {
  public:
    static const MessageMap* GetThisMessageMap() {
        // The frame receives the WM_COMMAND itself, yet this entry counts only after the view and
        // the document have declined.
        static const MessageMap map =
            kHandles ? MessageMap{CFrameWnd::GetThisMessageMap(),
                                  {ui::OnCommand(ID_APP_EXIT, &RouteFrame::OnExit)}}
                     : MessageMap{CFrameWnd::GetThisMessageMap(), {}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

  protected:
    void OnExit() { g_route.push_back("frame"); }
};

template <bool kHandles>
class RouteApp : public CWinApp {
  public:
    static const MessageMap* GetThisMessageMap() {
        // The application is the last target. With kHandles false here and in the other three,
        // nothing is logged at all.
        static const MessageMap map =
            kHandles ? MessageMap{CWinApp::GetThisMessageMap(),
                                  {ui::OnCommand(ID_APP_EXIT, &RouteApp::OnExit)}}
                     : MessageMap{CWinApp::GetThisMessageMap(), {}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

  protected:
    void OnExit() { g_route.push_back("application"); }
};

template <bool kView, bool kDoc, bool kFrame, bool kApp>
std::vector<std::string> routeExit() {
    test::Desktop d;
    RouteApp<kApp> app;
    auto* doc = new RouteDoc<kDoc>();
    auto* frame = new RouteFrame<kFrame>();
    CCreateContext context;
    // The context tells LoadFrame which view to create and which document to join it to. That link
    // is how a command gets from the view to the document.
    context.m_pNewViewClass = RouteView<kView>::GetThisClass();
    context.m_pCurrentDoc = doc;
    EXPECT_TRUE(frame->LoadFrame(128, WS_OVERLAPPEDWINDOW, nullptr, &context));
    // This makes the new view the active one. Routing begins at the active view, so without it
    // neither the view nor its document would be asked, which is why the next line checks for one.
    frame->InitialUpdateFrame(doc, TRUE);
    EXPECT_NE(frame->GetActiveView(), nullptr);
    // The route is global and still holds the result of the previous call.
    g_route.clear();
    // SendMessage returns after routing is complete, so the route can be read at once without
    // pumping.
    frame->SendMessage(WM_COMMAND, ID_APP_EXIT, 0);
    return g_route;
}

TEST(MessageMap, CommandsGoToTheViewThenItsDocumentThenTheFrameThenTheApplication) {
    using Route = std::vector<std::string>;
    // The extra parentheses keep the commas between the template arguments from being read as
    // separate macro arguments. Each row below switches off one more handler from the front, so
    // the next target in line has to answer.
    EXPECT_EQ((routeExit<true, true, true, true>()), Route{"view"});
    EXPECT_EQ((routeExit<false, true, true, true>()), Route{"document"});
    EXPECT_EQ((routeExit<false, false, true, true>()), Route{"frame"});
    EXPECT_EQ((routeExit<false, false, false, true>()), Route{"application"});
    // With no handler left the command is dropped quietly and the route stays empty.
    EXPECT_EQ((routeExit<false, false, false, false>()), Route{});
}

// ---- Pre-translation ----------------------------------------------------------------------------

constexpr UINT kInstanceActivate = 0x82A1;
// Unlike kInstanceActivate, this message is posted to the frame's window and also has a map entry,
// so the test can tell pre-translation from dispatch.
constexpr UINT kInstanceImport = 0x8542;
constexpr UINT kPassedOn = WM_APP + 42;

std::vector<std::string> g_seen;

class InstanceFrame : public CFrameWnd {
  public:
    static const MessageMap* GetThisMessageMap() {
        // This entry would run if the message were dispatched. Its log line must not appear,
        // because PreTranslateMessage stops the message first.
        static const MessageMap map{CFrameWnd::GetThisMessageMap(),
                                    {OnMessage(kInstanceImport, &InstanceFrame::OnImport)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->message == kInstanceActivate || msg->message == kInstanceImport) {
            // A thread message has a null hwnd. The prefix therefore shows by which way the
            // message came: "thread activate" or "window import".
            g_seen.push_back(std::string(msg->hwnd == nullptr ? "thread " : "window ") +
                             (msg->message == kInstanceActivate ? "activate" : "import"));
            // TRUE means that the message is finished and will not be dispatched.
            return TRUE;
        }
        // The frame notes this message but does not consume it. It is addressed to the child, so
        // it gets here only by the walk up the parents.
        if (msg->message == kPassedOn) {
            g_seen.push_back("frame");
        }
        return CFrameWnd::PreTranslateMessage(msg);
    }

  protected:
    LRESULT OnImport(WPARAM, LPARAM) {
        g_seen.push_back("import dispatched");
        return 0;
    }
};

class PassingChild : public CWnd {
  public:
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{CWnd::GetThisMessageMap(),
                                    {OnMessage(kPassedOn, &PassingChild::OnPassed)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
    BOOL PreTranslateMessage(MSG* msg) override {
        if (msg->message == kPassedOn) {
            g_seen.push_back("child");
        }
        // FALSE lets the walk continue to the parent frame. TRUE would end it here, and neither
        // "frame" nor "child dispatched" would be logged.
        return FALSE;
    }

  protected:
    // Runs only after both windows have let the message pass, so its line comes last in the log.
    LRESULT OnPassed(WPARAM, LPARAM) {
        g_seen.push_back("child dispatched");
        return 0;
    }
};

TEST(MessageMap, ThreadMessagesReachTheMainFrameAndWindowMessagesWalkUpTheParents) {
    test::Desktop d;
    TestApp app;
    auto* frame = new InstanceFrame();
    ASSERT_TRUE(frame->LoadFrame(128));
    // A thread message names no window, so the frame can be found only through the application's
    // main window.
    app.m_pMainWnd = frame;
    PassingChild child;
    ASSERT_TRUE(child.Create(nullptr, u"", WS_VISIBLE, RECT{0, 0, 40, 40}, frame, 5));
    // Messages left over from creating the windows are handled first, and the log is cleared after
    // that, so only the three posts below count.
    d.pumpUntilIdle();
    g_seen.clear();

    // The three messages are posted in the order in which their log lines are expected.
    ASSERT_TRUE(PostThreadMessage(UiThreadId(), kInstanceActivate, 0, 0));
    frame->PostMessage(kInstanceImport);
    child.PostMessage(kPassedOn);
    d.pumpUntilIdle();
    // The first two messages leave one line each because the frame consumes them. The third leaves
    // three: the child, its parent frame, and then the child's own handler.
    EXPECT_EQ(g_seen, (std::vector<std::string>{"thread activate", "window import", "child",
                                                "frame", "child dispatched"}));
}

}  // namespace
