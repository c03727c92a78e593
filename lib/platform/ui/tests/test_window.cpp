// Windows: chained procedures, properties, show states, relations, destruction and the
// settings broadcasts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/ui/base/metrics.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/layer.h"
#include "platform/ui/testing/desktop.h"
#include "window_test_support.h"

using namespace ui;
using ui_test::MakeWindow;
using ui_test::WindowSpec;

namespace {

// Two subclass procedures that log their name and pass every message on.
std::vector<std::string> s_trail;
// The procedure that outerProc replaced. A WNDPROC is a plain function with no object behind it,
// so what it must call next is kept at file scope.
WNDPROC s_outerNext = nullptr;
WNDPROC s_innerNext = nullptr;

// Logs before it forwards, so the trail reads from the outermost procedure inwards. The return
// value of the next procedure is handed back unchanged.
LRESULT innerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) {
        s_trail.push_back("inner");
    }
    return CallWindowProc(s_innerNext, hwnd, message, wParam, lParam);
}

LRESULT outerProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_USER) {
        s_trail.push_back("outer");
    }
    return CallWindowProc(s_outerNext, hwnd, message, wParam, lParam);
}

// Returns the procedure that was in place. The caller keeps it, first as the next link of the
// chain and later as the value to pass in again to take the subclass off.
WNDPROC subclass(HWND hwnd, WNDPROC proc) {
    return reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc)));
}

}  // namespace

// Sends one message and posts one through two stacked procedures, then takes the stack apart and
// compares the window's procedure with the one it began with.
TEST(Window, ProceduresChainThroughEverySubclassAndUnwindToTheOriginal) {
    test::Desktop d;
    WindowSpec ws;
    ws.handler = [](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_USER) {
            s_trail.push_back("original");
            return 7;
        }
        return std::nullopt;
    };
    const HWND w = MakeWindow(ws);
    const LONG_PTR original = GetWindowLongPtr(w, GWLP_WNDPROC);
    // The trail is shared by the file, so entries from window creation or an earlier run must not
    // count.
    s_trail.clear();
    // The last one installed is called first: innerProc gets the window's own procedure as its
    // next, and outerProc then gets innerProc.
    s_innerNext = subclass(w, innerProc);
    s_outerNext = subclass(w, outerProc);
    EXPECT_EQ(reinterpret_cast<LONG_PTR>(s_innerNext), original);
    // The 7 is answered by the handler at the bottom and comes back up through both CallWindowProc
    // calls.
    EXPECT_EQ(SendMessage(w, WM_USER, 0, 0), 7);
    PostMessage(w, WM_USER, 0, 0);
    d.pumpUntilIdle();
    // Two passes of three entries, the first from SendMessage and the second from the posted
    // message once it was pumped.
    EXPECT_EQ(s_trail, (std::vector<std::string>{"outer", "inner", "original", "outer", "inner",
                                                 "original"}));
    // Removed in reverse order, each putting back what it replaced.
    subclass(w, s_outerNext);
    subclass(w, s_innerNext);
    EXPECT_EQ(GetWindowLongPtr(w, GWLP_WNDPROC), original);
}

TEST(Window, PropertiesRoundTripAndGoWithTheWindow) {
    test::Desktop d;
    const HWND parent = MakeWindow(WindowSpec{});
    WindowSpec childSpec;
    childSpec.style = WS_CHILD | WS_VISIBLE;
    childSpec.parent = parent;
    const HWND child = MakeWindow(childSpec);
    // Any distinctive pointer would do as the value; the checks below compare it and never call
    // it.
    auto* proc = reinterpret_cast<HANDLE>(GetWindowLongPtr(child, GWLP_WNDPROC));
    EXPECT_TRUE(SetProp(child, u"_Hyperlink_Original_Proc_", proc));
    EXPECT_TRUE(SetProp(child, u"_Hyperlink_From_Static_", reinterpret_cast<HANDLE>(1)));
    EXPECT_EQ(GetProp(child, u"_hyperlink_original_proc_"), proc) << "names ignore case";
    // A property belongs to the window it was set on, so the parent does not see its child's.
    EXPECT_EQ(GetProp(parent, u"_Hyperlink_Original_Proc_"), nullptr);
    // Removing hands the stored value back, which lets a caller restore it. A second removal finds
    // nothing and gives null.
    EXPECT_EQ(RemoveProp(child, u"_Hyperlink_Original_Proc_"), proc);
    EXPECT_EQ(GetProp(child, u"_Hyperlink_Original_Proc_"), nullptr);
    EXPECT_EQ(RemoveProp(child, u"_Hyperlink_Original_Proc_"), nullptr);
    // Destroyed with a property still set: nothing is left behind (the sanitizer build checks).
    EXPECT_TRUE(DestroyWindow(parent));
    // The child was not destroyed by name; it went with its parent, and a property lookup on its
    // dead handle gives null.
    EXPECT_FALSE(IsWindow(child));
    EXPECT_EQ(GetProp(child, u"_Hyperlink_From_Static_"), nullptr);
}

// Follows one window through ShowWindow first and then through direct changes of the WS_VISIBLE
// bit, which take a different path: they change what is on the screen but send neither of the
// logged messages.
TEST(Window, ShowStatesSendShowWindowAndFollowTheStyle) {
    test::Desktop d;
    std::vector<UINT> log;
    WindowSpec ws;
    ws.style = WS_OVERLAPPEDWINDOW;
    ws.rect = {100, 100, 500, 400};
    ws.handler = ui_test::Logging(log, {WM_SHOWWINDOW, WM_ACTIVATE});
    const HWND w = MakeWindow(ws);
    EXPECT_FALSE(IsWindowVisible(w));
    // ShowWindow answers whether the window was visible before the call, not whether it worked.
    // The first show therefore gives FALSE, and the hide at the end gives TRUE.
    EXPECT_FALSE(ShowWindow(w, SW_SHOW));
    EXPECT_TRUE(IsWindowVisible(w));
    EXPECT_EQ(GetActiveWindow(), w);
    EXPECT_EQ(log, (std::vector<UINT>{WM_SHOWWINDOW, WM_ACTIVATE}));

    ShowWindow(w, SW_MAXIMIZE);
    EXPECT_TRUE(IsZoomed(w));
    RECT r;
    GetWindowRect(w, &r);
    // The screen is 1280 by 800 and the work area ends at 760, so a maximized window leaves the
    // bottom 40 rows free.
    EXPECT_EQ(CRect(r), CRect(0, 0, 1280, 760)) << "the work area";
    ShowWindow(w, SW_MINIMIZE);
    EXPECT_TRUE(IsIconic(w));
    EXPECT_FALSE(IsZoomed(w));
    ShowWindow(w, SW_RESTORE);
    EXPECT_FALSE(IsIconic(w));
    GetWindowRect(w, &r);
    EXPECT_EQ(CRect(r), CRect(100, 100, 500, 400));

    // WS_VISIBLE through the style: hidden and shown without WM_SHOWWINDOW and without
    // activation; taken away and put back within one message it repaints nothing.
    d.pumpUntilIdle();
    // Cleared after the queue has been drained, so the log and the spy below see just what the
    // style changes cause.
    log.clear();
    auto paints = d.spy(w, {WM_PAINT, WM_NCPAINT});
    const LONG_PTR style = GetWindowLongPtr(w, GWL_STYLE);
    // Nothing is pumped between taking the bit away and putting it back, so no paint can be
    // handled in the gap.
    SetWindowLongPtr(w, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_VISIBLE));
    EXPECT_FALSE(IsWindowVisible(w));
    SetWindowLongPtr(w, GWL_STYLE, style);
    d.pumpUntilIdle();
    EXPECT_TRUE(paints->records().empty());
    SetWindowLongPtr(w, GWL_STYLE, style & ~static_cast<LONG_PTR>(WS_VISIBLE));
    // This time the queue runs while the window is hidden, so it really leaves the screen. The
    // pixel checked, 300,250, is the centre of the rectangle 100,100 to 500,400.
    d.pumpUntilIdle();
    EXPECT_EQ(d.snapshotScreen().pixel(300, 250), RGB(0, 0, 0)) << "off the screen";
    SetWindowLongPtr(w, GWL_STYLE, style);
    d.pumpUntilIdle();
    // The window had left the screen, so coming back costs one paint, unlike the quick change
    // above.
    EXPECT_EQ(paints->count(WM_PAINT), 1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(GetActiveWindow(), w);
    EXPECT_TRUE(ShowWindow(w, SW_HIDE));
    // Hiding the active window also takes its activation away, hence WM_ACTIVATE after
    // WM_SHOWWINDOW.
    EXPECT_EQ(log, (std::vector<UINT>{WM_SHOWWINDOW, WM_ACTIVATE}));
}

// Covers the two meanings of parent: SetParent on a top-level window changes its owner and leaves
// it top-level, while a WS_CHILD window really sits inside its parent. Both kinds are then
// destroyed along with the frame.
TEST(Window, ATopLevelWindowsParentIsItsOwnerAndOwnedWindowsGoWithIt) {
    test::Desktop d;
    WindowSpec frameSpec;
    frameSpec.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    frameSpec.text = u"Photos";
    const HWND frame = MakeWindow(frameSpec);
    WindowSpec popupSpec;
    popupSpec.style = WS_POPUP;
    const HWND hiddenPopup = MakeWindow(popupSpec);
    // SetParent returns the previous owner. The frame had none, so this gives null, and undoing it
    // below gives hiddenPopup.
    EXPECT_EQ(SetParent(frame, hiddenPopup), nullptr);
    EXPECT_EQ(GetWindow(frame, GW_OWNER), hiddenPopup);
    EXPECT_EQ(GetAncestor(frame, GA_PARENT), GetDesktopWindow()) << "still a top-level window";
    EXPECT_EQ(GetParent(frame), nullptr) << "an overlapped window names no parent";
    EXPECT_EQ(SetParent(frame, nullptr), hiddenPopup);
    EXPECT_EQ(GetWindow(frame, GW_OWNER), nullptr);

    // The class is asked for in lower case, since class names are matched without regard to case.
    EXPECT_EQ(FindWindow(u"testwindow", u"Photos"), frame);
    EXPECT_EQ(FindWindow(u"Shell_TrayWnd", nullptr), nullptr);
    RECT screen;
    GetWindowRect(GetDesktopWindow(), &screen);
    EXPECT_EQ(CRect(screen), CRect(0, 0, 1280, 800));

    std::vector<std::string> order;
    // Makes a handler that notes the two destruction messages under a name. It holds a reference
    // to the list and the bare pointer to the name, so the list must outlive the windows and the
    // names are string literals.
    auto logger = [&order](const char* name) {
        return [&order, name](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
            if (message == WM_DESTROY || message == WM_NCDESTROY) {
                order.push_back(std::string(name) +
                                (message == WM_DESTROY ? " destroy" : " ncdestroy"));
            }
            return std::nullopt;
        };
    };
    WindowSpec ownedSpec;
    ownedSpec.parent = frame;
    ownedSpec.handler = logger("owned");
    const HWND owned = MakeWindow(ownedSpec);
    EXPECT_EQ(GetParent(owned), frame) << "a popup names its owner";
    WindowSpec childSpec;
    childSpec.style = WS_CHILD | WS_VISIBLE;
    childSpec.parent = frame;
    childSpec.id = 12;
    childSpec.handler = logger("child");
    const HWND child = MakeWindow(childSpec);
    EXPECT_EQ(GetDlgItem(frame, 12), child);
    // The frame was made without a handler, so its logger is entered under its handle here, before
    // the destruction starts.
    ui_test::handlers()[frame] = logger("frame");
    DestroyWindow(frame);
    // The owned window is gone completely before the frame gets WM_DESTROY. The frame hears
    // WM_DESTROY while its child still exists and WM_NCDESTROY after the child has gone, so
    // cleanup that needs the children belongs in the former.
    EXPECT_EQ(order,
              (std::vector<std::string>{"owned destroy", "owned ncdestroy", "frame destroy",
                                        "child destroy", "child ncdestroy", "frame ncdestroy"}));
    EXPECT_FALSE(IsWindow(owned));
    EXPECT_FALSE(IsWindow(child));
}

// Changes one metric and the work area, and expects one WM_SETTINGCHANGE for each, with the new
// values already in force.
TEST(Window, SettingsChangesAreBroadcastToTopLevelWindows) {
    test::Desktop d;
    std::vector<std::pair<WPARAM, std::u16string>> seen;
    WindowSpec ws;
    ws.style = WS_OVERLAPPEDWINDOW | WS_VISIBLE;
    ws.handler = [&](HWND, UINT message, WPARAM wParam, LPARAM lParam) -> std::optional<LRESULT> {
        if (message == WM_SETTINGCHANGE) {
            const auto* section = reinterpret_cast<const char16_t*>(lParam);
            // The name is copied because the pointer in lParam may not outlive the message. A null
            // pointer is stored as an empty string.
            seen.emplace_back(wParam, section == nullptr ? u"" : section);
        }
        return std::nullopt;
    };
    const HWND w = MakeWindow(ws);
    d.setMetric(SM_CYCAPTION, 27);
    d.setWorkArea(RECT{0, 40, 1280, 800});
    // An assertion and not an expectation, because the lines below index both entries.
    ASSERT_EQ(seen.size(), 2u);
    // A metric change is told apart by its text, with wParam 0; a work area change by its wParam.
    EXPECT_EQ(seen[0], (std::pair<WPARAM, std::u16string>{0, u"WindowMetrics"}));
    EXPECT_EQ(seen[1].first, SPI_SETWORKAREA);
    RECT area;
    ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0));
    EXPECT_EQ(CRect(area), CRect(0, 40, 1280, 800));
    RECT client;
    GetClientRect(w, &client);
    // With a window 100 high, a frame of 4 above and below and the caption of 27, the client
    // height is 65.
    EXPECT_EQ(client.bottom, 100 - 2 * 4 - 27) << "the frame was laid out with the new caption";
}

// The class registration and the desktop handle must work with no display at all; creating the
// window is the step that ends the process, with exit code 1 and a message and not with an abort.
TEST(WindowDeathTest, TheFirstWindowWithoutADisplayEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // No desktop and no backend: nothing before the first window needs a display.
    EXPECT_EXIT(
        {
            ui_test::EnsureClass(u"TestWindow");
            EXPECT_TRUE(IsWindow(GetDesktopWindow()));
            MakeWindow(WindowSpec{});
        },
        ::testing::ExitedWithCode(1), "cannot open display");
}
