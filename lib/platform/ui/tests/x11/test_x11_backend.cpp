// The X11 backend on a real X server: each test starts its own Xvfb, runs ui-demo on it, drives
// it with xdotool and reads the display back with xprop, xwininfo and ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "platform/ui/testing/x_server.h"

// Xlib last: its macros (None, Bool) clash with names in gtest.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace {

using ui::test::ProcessResult;

// What xwininfo tells of a window.
struct WindowInfo {
    bool exists = false;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::string mapState;
    bool overrideRedirect = false;
};

int field(const std::string& text, const std::string& name) {
    const std::size_t at = text.find(name);
    return at == std::string::npos ? -1 : std::stoi(text.substr(at + name.size()));
}

class X11Demo : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(x.ok()) << "Xvfb did not start"; }

    std::string out() const { return vl_test_process::readFile(dir.file("out")); }

    pid_t startDemo(const std::vector<std::string>& args) {
        demo = x.start(UI_DEMO, args, dir.file("out"), dir.file("err"));
        EXPECT_GT(demo, 0);
        // Generous limits: the whole suite may be running beside the server and its clients.
        EXPECT_TRUE(ui::test::WaitForText(dir.file("out"), "settled\n", 30))
            << out() << vl_test_process::readFile(dir.file("err"));
        return demo;
    }

    bool waitOut(const std::string& text) {
        return ui::test::WaitForText(dir.file("out"), text, 30);
    }
    // Polls until the demo printed `count` lines holding `text` (at most 30 s).
    bool waitLines(const std::string& text, int count) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (ui::test::CountLines(dir.file("out"), text) < count) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // The X window the demo printed for `name` ("<name> xid=0x...").
    std::string xid(const std::string& name) {
        std::smatch m;
        const std::string text = out();
        const std::regex pattern(name + " xid=(0x[0-9a-f]+)");
        return std::regex_search(text, m, pattern) ? m[1].str() : std::string();
    }
    // The X window of the last "<name> xid=0x..." line.
    std::string lastXid(const std::string& name) {
        const std::string text = out();
        const std::string key = name + " xid=";
        const std::size_t at = text.rfind(key);
        if (at == std::string::npos) {
            return {};
        }
        return text.substr(at + key.size(), text.find('\n', at) - at - key.size());
    }
    // The last line the demo printed that starts with `start`.
    std::string lastLine(const std::string& start) {
        const std::string text = "\n" + out();
        const std::size_t at = text.rfind("\n" + start);
        if (at == std::string::npos) {
            return {};
        }
        return text.substr(at + 1, text.find('\n', at + 1) - at - 1);
    }
    // The last line the demo printed that holds `text`.
    std::string lastLineWith(const std::string& text) {
        const std::string all = out();
        const std::size_t at = all.rfind(text);
        if (at == std::string::npos) {
            return {};
        }
        const std::size_t start = all.rfind('\n', at);
        const std::size_t begin = start == std::string::npos ? 0 : start + 1;
        return all.substr(begin, all.find('\n', at) - begin);
    }
    // The size the demo printed for `name` ("<name> xid=... size=WxH").
    std::string printedSize(const std::string& text, const std::string& name) {
        std::smatch m;
        const std::regex pattern(name + " xid=0x[0-9a-f]+ size=([0-9]+x[0-9]+)");
        return std::regex_search(text, m, pattern) ? m[1].str() : std::string();
    }

    ProcessResult tool(const std::string& program, const std::vector<std::string>& args) {
        return x.run(program, args);
    }

    WindowInfo info(const std::string& id) {
        const ProcessResult r = tool("xwininfo", {"-id", id});
        WindowInfo i;
        i.exists = r.exitCode == 0;
        i.x = field(r.out, "Absolute upper-left X:");
        i.y = field(r.out, "Absolute upper-left Y:");
        i.width = field(r.out, "Width:");
        i.height = field(r.out, "Height:");
        const std::size_t state = r.out.find("Map State: ");
        if (state != std::string::npos) {
            i.mapState = r.out.substr(state + 11, r.out.find('\n', state) - state - 11);
        }
        i.overrideRedirect = r.out.find("Override Redirect State: yes") != std::string::npos;
        return i;
    }

    // Polls until `check` holds for the window's xwininfo (at most 30 s).
    template <class Check>
    bool waitFor(const std::string& id, Check check) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            if (check(info(id))) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    bool waitViewable(const std::string& id) {
        return waitFor(id, [](const WindowInfo& i) { return i.mapState == "IsViewable"; });
    }

    std::string property(const std::string& id, const std::string& name) {
        return tool("xprop", {"-id", id, name}).out;
    }

    void xdotool(const std::vector<std::string>& args) {
        EXPECT_EQ(tool("xdotool", args).exitCode, 0);
    }

    bool demoRunning() { return x.waitExit(demo, 0) == -1; }

    // The demo's frame shown minimised stays so and off the screen until the demo restores it,
    // and then shows.
    void showMinimisedThenRestore();

    // Puts `sym` on an unused key of the server's keyboard for the rest of the test, so that
    // xdotool types it with that key. Left to itself, xdotool maps a spare key for each such
    // character and unmaps it right after sending the press: a client that reads the changed
    // mapping only after the unmapping (any client, on a loaded machine) finds no symbol on the
    // key and the character is lost.
    bool bindSpareKey(KeySym sym) {
        Display* display = XOpenDisplay(x.display().c_str());
        if (display == nullptr) {
            return false;
        }
        int first = 0;
        int last = 0;
        XDisplayKeycodes(display, &first, &last);
        int perKey = 0;
        KeySym* map =
            XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &perKey);
        int spare = -1;
        for (int code = last; code >= first && spare < 0 && map != nullptr; --code) {
            const KeySym* syms = map + static_cast<std::ptrdiff_t>(code - first) * perKey;
            if (std::all_of(syms, syms + perKey, [](KeySym s) { return s == NoSymbol; })) {
                spare = code;
            }
        }
        if (map != nullptr) {
            XFree(map);
        }
        if (spare >= 0) {
            XChangeKeyboardMapping(display, spare, 1, &sym, 1);
            XSync(display, False);
        }
        XCloseDisplay(display);
        return spare >= 0;
    }

    vl_test_process::TempDir dir;
    ui::test::XServer x;
    pid_t demo = -1;
};

// ---- Windows and their properties ------------------------------------------------------------

TEST_F(X11Demo, AnOwnedDialogIsATransientUndecoratedDialogOfItsHeadlessSize) {
    startDemo({"dialog"});
    const std::string frame = xid("frame");
    const std::string dialog = xid("dialog");
    ASSERT_FALSE(dialog.empty()) << out();
    ASSERT_TRUE(waitViewable(dialog));

    EXPECT_NE(property(dialog, "WM_TRANSIENT_FOR").find("window id # " + frame), std::string::npos);
    EXPECT_NE(property(dialog, "_NET_WM_WINDOW_TYPE").find("= _NET_WM_WINDOW_TYPE_DIALOG"),
              std::string::npos);
    EXPECT_NE(property(frame, "_NET_WM_WINDOW_TYPE").find("= _NET_WM_WINDOW_TYPE_NORMAL"),
              std::string::npos);
    // Flags 2 (decorations given), decorations 0.
    EXPECT_NE(property(dialog, "_MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"), std::string::npos);
    EXPECT_NE(property(dialog, "_NET_WM_NAME").find("= \"Sign in\""), std::string::npos);
    EXPECT_NE(property(dialog, "_NET_WM_PID").find(std::to_string(demo)), std::string::npos);
    EXPECT_NE(property(dialog, "WM_PROTOCOLS").find("WM_DELETE_WINDOW"), std::string::npos);

    const ProcessResult twin = tool(UI_DEMO, {"--headless", "dialog"});
    ASSERT_EQ(twin.exitCode, 0) << twin.err;
    const std::string size = printedSize(twin.out, "dialog");
    ASSERT_FALSE(size.empty()) << twin.out;
    const WindowInfo shown = info(dialog);
    EXPECT_EQ(std::to_string(shown.width) + "x" + std::to_string(shown.height), size);
    EXPECT_EQ(printedSize(out(), "dialog"), size);
}

TEST_F(X11Demo, TheDisplayShowsTheHeadlessPixels) {
    startDemo({"dialog"});
    const std::string dialog = xid("dialog");
    ASSERT_TRUE(waitViewable(dialog));
    const ProcessResult twin =
        tool(UI_DEMO, {"--headless", "--snapshot", dir.file("head.png"), "dialog"});
    ASSERT_EQ(twin.exitCode, 0) << twin.err;
    ASSERT_TRUE(x.captureWindow(std::stoul(dialog, nullptr, 16), dir.file("x11.png")));
    const ProcessResult compared =
        tool("compare", {"-metric", "AE", dir.file("x11.png"), dir.file("head.png"), "null:"});
    EXPECT_EQ(compared.exitCode, 0) << compared.err;
    EXPECT_EQ(compared.err, "0");
}

TEST_F(X11Demo, TheFrameCarriesItsMinimumSizeAndIcon) {
    startDemo({"frame"});
    const std::string frame = xid("frame");
    ASSERT_FALSE(frame.empty()) << out();
    EXPECT_NE(property(frame, "WM_NORMAL_HINTS").find("program specified minimum size: 845 by 500"),
              std::string::npos);
    EXPECT_NE(property(frame, "_NET_WM_ICON").find("Icon (16 x 16)"), std::string::npos);
    EXPECT_NE(property(frame, "WM_CLASS").find("\"ui-demo\", \"Ui-demo\""), std::string::npos);
}

TEST_F(X11Demo, WithoutAWindowManagerAFrameShownMinimisedStaysOffTheScreenUntilRestored) {
    showMinimisedThenRestore();
}

TEST_F(X11Demo, UnderAWindowManagerAFrameShownMinimisedIsIconicFromItsMapUntilRestored) {
    // Mapped normal and iconified after, the frame was shown for a moment and reported normal,
    // and the layer, following that report, could ask for it back for good.
    ASSERT_TRUE(x.startWindowManager());
    showMinimisedThenRestore();
    EXPECT_NE(property(xid("frame"), "WM_STATE").find("window state: Normal"), std::string::npos);
}

void X11Demo::showMinimisedThenRestore() {
    // The demo shows its frame minimised, tells its state half a second later, restores it and
    // tells its state again.
    startDemo({"--minimise", "frame"});
    const std::string told = out();
    const std::size_t minimised = told.find("WM_SIZE minimised");
    const std::size_t stateMinimised = told.find("minimised iconic=");
    ASSERT_NE(minimised, std::string::npos) << told;
    ASSERT_NE(stateMinimised, std::string::npos) << told;
    // Nothing took the layer's own showing for another program's and restored it meanwhile.
    EXPECT_EQ(told.find("minimised iconic=1 off display\n"), stateMinimised) << told;
    const std::string between = told.substr(minimised, stateMinimised - minimised);
    EXPECT_EQ(between.find("WM_SIZE restored"), std::string::npos) << told;
    // The restore brings it onto the screen.
    EXPECT_NE(told.find("restored iconic=0", stateMinimised), std::string::npos) << told;
    EXPECT_TRUE(waitViewable(xid("frame"))) << told;
}

// ---- Moving
// --------------------------------------------------------------------------------------

TEST_F(X11Demo, WithoutAWindowManagerTheLayerMovesTheFrameByTheDrag) {
    startDemo({"frame"});
    const std::string frame = xid("frame");
    ASSERT_TRUE(waitViewable(frame));
    const WindowInfo before = info(frame);
    xdotool({"mousemove", std::to_string(before.x + 200), std::to_string(before.y + 10)});
    xdotool({"mousedown", "1"});
    xdotool({"mousemove_relative", "120", "40"});
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(waitFor(frame, [&](const WindowInfo& i) {
        return i.x == before.x + 120 && i.y == before.y + 40;
    })) << out();
}

TEST_F(X11Demo, UnderAWindowManagerTheDragIsTheWindowManagersMove) {
    ASSERT_TRUE(x.startWindowManager());
    startDemo({"frame"});
    const std::string frame = xid("frame");
    ASSERT_TRUE(waitViewable(frame));
    // Where the window manager placed the frame, once the layer has followed it there.
    WindowInfo before;
    ASSERT_TRUE(waitFor(frame,
                        [&](const WindowInfo& i) {
                            before = i;
                            return lastLine("WM_MOVE ") ==
                                   "WM_MOVE " + std::to_string(i.x) + "," + std::to_string(i.y);
                        }))
        << out() << "xwininfo " << before.x << "," << before.y;
    const int pressX = before.x + 200;
    const int pressY = before.y + 10;
    xdotool({"mousemove", std::to_string(pressX), std::to_string(pressY)});
    xdotool({"mousedown", "1"});
    // The window manager takes the pointer only when the layer's request has reached it; motion
    // before that is no part of its move. So the pointer goes to the end of the drag (by way of
    // a neighbouring point, so that it moves) until the frame has followed it there.
    EXPECT_TRUE(waitFor(frame, [&](const WindowInfo& i) {
        if (i.x == before.x + 120 && i.y == before.y + 40) {
            return true;
        }
        xdotool({"mousemove", std::to_string(pressX + 119), std::to_string(pressY + 40)});
        xdotool({"mousemove", std::to_string(pressX + 120), std::to_string(pressY + 40)});
        return false;
    })) << out();
    xdotool({"mouseup", "1"});
    // The layer follows the window manager's move, and the press ends without a stray release.
    EXPECT_TRUE(
        waitOut("WM_MOVE " + std::to_string(before.x + 120) + "," + std::to_string(before.y + 40)))
        << out();
    xdotool({"mousemove_relative", "5", "5"});
    EXPECT_EQ(out().find("WM_LBUTTONUP"), std::string::npos) << out();
}

TEST_F(X11Demo, ABorderDragSizesTheFrameWithOrWithoutAWindowManager) {
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "openbox" : "no window manager");
        if (managed) {
            x.stop(demo);
            ASSERT_TRUE(x.startWindowManager());
        }
        startDemo({"frame"});
        const std::string frame = lastXid("frame");
        ASSERT_TRUE(waitViewable(frame));
        const WindowInfo before = info(frame);
        // The right sizing border is the frame's last 4 columns.
        xdotool({"mousemove", std::to_string(before.x + before.width - 2),
                 std::to_string(before.y + 200)});
        xdotool({"mousedown", "1"});
        xdotool({"mousemove_relative", "60", "0"});
        xdotool({"mouseup", "1"});
        EXPECT_TRUE(waitFor(frame, [&](const WindowInfo& i) {
            return i.width == before.width + 60 && i.height == before.height && i.x == before.x;
        })) << out();
    }
}

// ---- States and closing ----------------------------------------------------------------------

TEST_F(X11Demo, UnderAWindowManagerAMaximisedFrameAsksForBothMaximisedStates) {
    ASSERT_TRUE(x.startWindowManager());
    startDemo({"--maximise", "frame"});
    const std::string frame = xid("frame");
    ASSERT_TRUE(waitViewable(frame));
    const std::string state = property(frame, "_NET_WM_STATE");
    EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_VERT"), std::string::npos) << state;
    EXPECT_NE(state.find("_NET_WM_STATE_MAXIMIZED_HORZ"), std::string::npos) << state;
}

TEST_F(X11Demo, UnderAWindowManagerAltF4ClosesTheFrameWhichOnlyHides) {
    ASSERT_TRUE(x.startWindowManager());
    startDemo({"frame"});
    const std::string frame = xid("frame");
    ASSERT_TRUE(waitViewable(frame));
    ASSERT_TRUE(waitOut("WM_MOVE")) << out();
    xdotool({"windowfocus", "--sync", frame});
    xdotool({"key", "alt+F4"});
    ASSERT_TRUE(waitOut("WM_CLOSE")) << out();
    const std::string text = out();
    ASSERT_NE(text.find("WM_SYSCOMMAND SC_CLOSE\nWM_CLOSE\n"), std::string::npos) << text;
    EXPECT_TRUE(waitFor(frame, [](const WindowInfo& i) { return i.mapState == "IsUnMapped"; }));
    EXPECT_TRUE(demoRunning());
}

TEST_F(X11Demo, WithoutAWindowManagerAltF4ReachesTheFrameAsASystemKey) {
    startDemo({"frame"});
    xdotool({"key", "alt+F4"});
    EXPECT_TRUE(waitOut("WM_SYSKEYDOWN vk=0x73 ctrl=0 shift=0 alt=1")) << out();
    // Its default processing closes the window, as the system's does.
    EXPECT_TRUE(
        waitOut("WM_SYSKEYDOWN vk=0x73 ctrl=0 shift=0 alt=1 repeat=0\n"
                "WM_SYSCOMMAND SC_CLOSE\nWM_CLOSE\n"))
        << out();
}

// The oracle's reading of the glyph in the box the demo printed as "max box <l>,<t>,<r>,<b>"
// in `text`, from the window picture `png`.
std::string maxBoxGlyph(ui::test::XServer& x, const std::string& text, const std::string& png) {
    std::smatch m;
    if (!std::regex_search(text, m, std::regex("max box ([0-9]+),([0-9]+),([0-9]+),([0-9]+)"))) {
        return "no max box";
    }
    const ProcessResult r =
        x.run(VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/ui_image_oracle.py",
                          "window-glyph", png, m[1].str(), m[2].str(), m[3].str(), m[4].str()});
    return r.out + r.err;
}

TEST_F(X11Demo, WithoutAWindowManagerAMaximisedFrameFillsTheScreenWithTheRestoreBoxAndNoBorder) {
    startDemo({"--maximise", "--snapshot", dir.file("max.png"), "frame"});
    const std::string frame = xid("frame");
    ASSERT_TRUE(waitViewable(frame));
    const WindowInfo shown = info(frame);
    EXPECT_EQ(std::vector<int>({shown.x, shown.y, shown.width, shown.height}),
              std::vector<int>({0, 0, 1280, 800}));
    // The layer's own picture is what the display shows.
    ASSERT_TRUE(x.captureWindow(std::stoul(frame, nullptr, 16), dir.file("x11.png")));
    const ProcessResult compared =
        tool("compare", {"-metric", "AE", dir.file("x11.png"), dir.file("max.png"), "null:"});
    EXPECT_EQ(compared.err, "0");
    EXPECT_EQ(maxBoxGlyph(x, out(), dir.file("max.png")), "restore\n");

    // The same frame not maximised: the maximise glyph, and a sizing border whose colour the
    // maximised frame's edge does not show.
    const ProcessResult normal =
        tool(UI_DEMO, {"--headless", "--snapshot", dir.file("normal.png"), "frame"});
    ASSERT_EQ(normal.exitCode, 0) << normal.err;
    EXPECT_EQ(maxBoxGlyph(x, normal.out, dir.file("normal.png")), "maximise\n");
    const auto pixels = [&](const std::string& png, const std::vector<std::string>& points) {
        std::vector<std::string> args{
            std::string(VL_SOURCE_DIR) + "/tests/oracles/ui_image_oracle.py", "pixels", png};
        args.insert(args.end(), points.begin(), points.end());
        return tool(VL_PYTHON, args).out;
    };
    const std::string border = pixels(dir.file("normal.png"), {"1", "300"});
    const std::string client = pixels(dir.file("max.png"), {"400", "300"});
    ASSERT_NE(border, client);
    EXPECT_EQ(pixels(dir.file("max.png"), {"0", "300", "1279", "300", "400", "799"}),
              client + client + client);
}

// ---- Pop-ups -----------------------------------------------------------------------------------

TEST_F(X11Demo, APopupMenuIsAnOverrideRedirectMenuWindowDrivenByKeys) {
    startDemo({"frame"});
    const std::string frame = xid("frame");
    ASSERT_TRUE(waitViewable(frame));
    const WindowInfo f = info(frame);
    xdotool({"mousemove", std::to_string(f.x + 300), std::to_string(f.y + 200)});
    xdotool({"click", "3"});
    ASSERT_TRUE(waitOut("menu xid=")) << out();
    const std::string menu = lastXid("menu");
    ASSERT_TRUE(waitViewable(menu));
    EXPECT_TRUE(info(menu).overrideRedirect);
    EXPECT_NE(property(menu, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_POPUP_MENU"),
              std::string::npos);
    // Opened by the pointer at its corner, the menu has no item selected: the first Down
    // selects the first item.
    xdotool({"key", "Down", "Down", "Return"});
    // The menu closes before its command arrives; the Return key's release may come between.
    ASSERT_TRUE(waitOut("WM_COMMAND 40102\n")) << out();
    const std::string chosen = out();
    const size_t closed = chosen.find("menu closed\n");
    ASSERT_NE(closed, std::string::npos) << chosen;
    EXPECT_LT(closed, chosen.find("WM_COMMAND 40102\n")) << chosen;
    EXPECT_NE(info(menu).mapState, "IsViewable");

    // Reopened and left with Escape: closed without a command.
    xdotool({"click", "3"});
    ASSERT_TRUE(waitFor(frame, [&](const WindowInfo&) {
        return ui::test::CountLines(dir.file("out"), "menu xid=") == 2;
    })) << out();
    const std::string reopened = lastXid("menu");
    ASSERT_TRUE(waitViewable(reopened));
    xdotool({"key", "Escape"});
    EXPECT_TRUE(waitFor(reopened, [](const WindowInfo& i) { return i.mapState != "IsViewable"; }));
    // Closed after it opened; other events the demo prints may come between.
    ASSERT_TRUE(waitLines("menu closed", 2)) << out();
    const std::string events = out();
    EXPECT_LT(events.find("menu xid=" + reopened), events.rfind("menu closed")) << events;
    EXPECT_EQ(ui::test::CountLines(dir.file("out"), "WM_COMMAND"), 1) << out();
}

TEST_F(X11Demo, TheMenuBarOpensFromAClickAndChoosesByKey) {
    startDemo({"frame"});
    ASSERT_TRUE(waitViewable(xid("frame")));
    std::smatch m;
    const std::string text = out();
    ASSERT_TRUE(std::regex_search(text, m, std::regex("file item ([0-9]+),([0-9]+)"))) << text;
    xdotool({"mousemove", m[1].str(), m[2].str()});
    xdotool({"click", "1"});
    ASSERT_TRUE(waitOut("menu xid=")) << out();
    const std::string menu = lastXid("menu");
    ASSERT_TRUE(waitViewable(menu));
    EXPECT_TRUE(info(menu).overrideRedirect);
    // Opened by the pointer, the pop-up has no item selected yet.
    xdotool({"key", "Down", "Return"});
    EXPECT_TRUE(waitOut("WM_COMMAND 40001\n")) << out();
    EXPECT_TRUE(waitFor(menu, [](const WindowInfo& i) { return i.mapState != "IsViewable"; }));
}

TEST_F(X11Demo, TheNotifierShowsWithoutTakingTheFocus) {
    startDemo({"notifier"});
    const std::string frame = xid("frame");
    ASSERT_TRUE(waitViewable(frame));
    const std::string before = tool("xdotool", {"getwindowfocus"}).out;
    xdotool({"key", "n"});
    ASSERT_TRUE(waitOut("notifier xid=")) << out();
    const std::string notifier = xid("notifier");
    ASSERT_TRUE(waitViewable(notifier));
    // Its region (the top 60 rows of 240 × 110) is the X window's size.
    const WindowInfo shown = info(notifier);
    EXPECT_TRUE(shown.overrideRedirect);
    EXPECT_EQ(shown.width, 240);
    EXPECT_EQ(shown.height, 60);
    EXPECT_EQ(shown.x, 1280 - 240);
    EXPECT_EQ(shown.y, 800 - 110);
    // Opacity 227 of 255 as a fraction of 0xffffffff.
    EXPECT_NE(property(notifier, "_NET_WM_WINDOW_OPACITY").find("= 3823363043"), std::string::npos)
        << property(notifier, "_NET_WM_WINDOW_OPACITY");
    EXPECT_NE(property(notifier, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_NOTIFICATION"),
              std::string::npos);
    EXPECT_EQ(tool("xdotool", {"getwindowfocus"}).out, before);
}

// ---- Full screen
// ---------------------------------------------------------------------------------

TEST_F(X11Demo, AFullScreenWindowCoversTheScreenAndEndsWithEscape) {
    startDemo({"fullscreen"});
    const std::string window = xid("fullscreen");
    ASSERT_TRUE(waitViewable(window));
    const WindowInfo i = info(window);
    EXPECT_EQ(i.x, 0);
    EXPECT_EQ(i.y, 0);
    EXPECT_EQ(i.width, 1280);
    EXPECT_EQ(i.height, 800);
    xdotool({"key", "Escape"});
    EXPECT_EQ(x.waitExit(demo, 30), 0) << out();
    EXPECT_EQ(ui::test::CountLines(dir.file("out"), "close"), 1) << out();
}

TEST_F(X11Demo, UnderAWindowManagerAFullScreenWindowAsksForFullScreen) {
    ASSERT_TRUE(x.startWindowManager());
    startDemo({"fullscreen"});
    const std::string window = xid("fullscreen");
    ASSERT_TRUE(waitViewable(window));
    EXPECT_NE(property(window, "_NET_WM_STATE").find("_NET_WM_STATE_FULLSCREEN"),
              std::string::npos);
    EXPECT_TRUE(waitFor(window, [](const WindowInfo& i) {
        return i.x == 0 && i.y == 0 && i.width == 1280 && i.height == 800;
    }));
    xdotool({"key", "Escape"});
    EXPECT_EQ(x.waitExit(demo, 30), 0) << out();
}

// ---- Keyboard, wheel, work area ----------------------------------------------------------------

TEST_F(X11Demo, KeysArriveWithTheirVirtualKeysAndModifiers) {
    startDemo({"frame"});
    struct Case {
        const char* keys;
        const char* line;
    };
    const Case cases[] = {
        {"F1", "WM_KEYDOWN vk=0x70 ctrl=0 shift=0 alt=0"},
        {"F2", "WM_KEYDOWN vk=0x71 ctrl=0 shift=0 alt=0"},
        {"Delete", "WM_KEYDOWN vk=0x2e ctrl=0 shift=0 alt=0"},
        {"ctrl+KP_Add", "WM_KEYDOWN vk=0x6b ctrl=1 shift=0 alt=0"},
        {"ctrl+equal", "WM_KEYDOWN vk=0xbb ctrl=1 shift=0 alt=0"},
        {"ctrl+comma", "WM_KEYDOWN vk=0xbc ctrl=1 shift=0 alt=0"},
        {"ctrl+BackSpace", "WM_KEYDOWN vk=0x8 ctrl=1 shift=0 alt=0"},
        {"ctrl+KP_1", "WM_KEYDOWN vk=0x61 ctrl=1"},
        {"shift+Tab", "WM_KEYDOWN vk=0x9 ctrl=0 shift=1 alt=0"},
        {"alt+F4", "WM_SYSKEYDOWN vk=0x73 ctrl=0 shift=0 alt=1"},
    };
    for (const Case& c : cases) {
        xdotool({"key", c.keys});
        EXPECT_TRUE(waitOut(c.line)) << c.keys << "\n" << out();
    }
}

TEST_F(X11Demo, TextTypedIntoAWindowArrivesAsCharacters) {
    startDemo({"frame"});
    const std::string frame = xid("frame");
    ASSERT_TRUE(waitViewable(frame));
    // Sent to the window (xdotool's XSendEvent path: the shift state only in the events).
    xdotool({"type", "--window", frame, "user@example.com"});
    xdotool({"key", "--window", frame, "Return"});
    EXPECT_TRUE(waitOut("line=user@example.com\n")) << out();
    // Through the keyboard (XTEST): Ctrl+A is the control character 1.
    xdotool({"key", "ctrl+a"});
    EXPECT_TRUE(waitOut("WM_CHAR 0x1\n")) << out();
    // A character the keyboard lacks, on a key of its own as a keyboard layout would put it.
    ASSERT_TRUE(bindSpareKey(XK_eacute));
    xdotool({"type", "\xc3\xa9t\xc3\xa9"});
    xdotool({"key", "Return"});
    EXPECT_TRUE(waitOut("line=\xc3\xa9t\xc3\xa9\n")) << out();
}

TEST_F(X11Demo, TextTypedIntoTheDialogFillsItsEditsAndCtrlASelectsAll) {
    struct Case {
        const char* afterEmail;  // keys pressed in the email edit after typing into it
        const char* typed;       // then typed there
        const char* line;
    };
    const Case cases[] = {
        {nullptr, nullptr, "IDOK email=user@example.com password=pw\n"},
        // The email edit selects all on Ctrl+A, so the next letter replaces the text.
        {"ctrl+a", "x", "IDOK email=x password=pw\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        if (demo > 0) {
            x.stop(demo);
        }
        startDemo({"dialog"});
        const std::string dialog = xid("dialog");
        ASSERT_TRUE(waitViewable(dialog));
        // Sent to the dialog's window; it passes them to its focused edit, the first one.
        xdotool({"type", "--window", dialog, "user@example.com"});
        // The rest through the keyboard (XTEST), which the focused dialog receives.
        if (c.afterEmail != nullptr) {
            xdotool({"key", c.afterEmail});
            xdotool({"type", c.typed});
        }
        xdotool({"key", "Tab"});
        xdotool({"type", "pw"});
        xdotool({"key", "Return"});
        EXPECT_TRUE(waitOut(c.line)) << out();
    }
}

TEST_F(X11Demo, AHeldKeyRepeatsAndIsReleasedOnce) {
    startDemo({"frame"});
    xdotool({"keydown", "Right"});
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    xdotool({"keyup", "Right"});
    ASSERT_TRUE(waitOut("WM_KEYUP vk=0x27")) << out();
    EXPECT_GE(
        ui::test::CountLines(dir.file("out"), "WM_KEYDOWN vk=0x27 ctrl=0 shift=0 alt=0 repeat=1"),
        2)
        << out();
    EXPECT_EQ(
        ui::test::CountLines(dir.file("out"), "WM_KEYDOWN vk=0x27 ctrl=0 shift=0 alt=0 repeat=0"),
        1);
    EXPECT_EQ(ui::test::CountLines(dir.file("out"), "WM_KEYUP vk=0x27"), 1);
}

// A window of another program (the test's own connection) for the keyboard to go to.
class OtherProgramsWindow {
  public:
    explicit OtherProgramsWindow(const std::string& display)
        : m_display(XOpenDisplay(display.c_str())) {
        if (m_display == nullptr) {
            return;
        }
        m_window = XCreateSimpleWindow(m_display, DefaultRootWindow(m_display), 1000, 620, 200, 100,
                                       0, 0, 0);
        XMapWindow(m_display, m_window);
        XSync(m_display, False);
    }
    ~OtherProgramsWindow() {
        if (m_display != nullptr) {
            XCloseDisplay(m_display);
        }
    }
    bool ok() const { return m_display != nullptr; }
    std::string id() const {
        char text[32];
        std::snprintf(text, sizeof text, "0x%lx", m_window);
        return text;
    }

  private:
    Display* m_display;
    Window m_window = 0;
};

// Keys pressed or let go while another program has the keyboard never reach the demo; once
// the keyboard is back, the key state is the server's (Alt+F4 under a window manager: the
// manager takes F4, the frame hides, and Alt is let go in another window).
TEST_F(X11Demo, KeysPressedOrLetGoWhileAnotherProgramHasTheKeyboardCountAsTheServerHasThem) {
    struct Case {
        const char* name;
        std::vector<std::string> here;  // xdotool, before the keyboard leaves the frame
        std::string seenHere;           // what the frame prints for it
        std::vector<std::string> away;  // while the other window has the keyboard
        std::vector<std::string> back;  // once the frame has it again
    };
    const Case cases[] = {
        {"Ctrl pressed elsewhere and held",
         {},
         "",
         {"keydown", "ctrl"},
         {"key", "w", "keyup", "ctrl"}},
        {"Alt let go elsewhere",
         {"keydown", "alt"},
         "WM_SYSKEYDOWN vk=0x12",
         {"keyup", "alt"},
         {"key", "ctrl+w"}},
    };
    const std::string ctrlW = "WM_KEYDOWN vk=0x57 ctrl=1 shift=0 alt=0 repeat=0";
    for (bool managed : {false, true}) {
        SCOPED_TRACE(managed ? "openbox" : "no window manager");
        if (managed) {
            x.stop(demo);
            ASSERT_TRUE(x.startWindowManager());
        }
        startDemo({"frame"});
        const std::string frame = lastXid("frame");
        ASSERT_TRUE(waitViewable(frame));
        OtherProgramsWindow other(x.display());
        ASSERT_TRUE(other.ok());
        ASSERT_TRUE(waitViewable(other.id()));
        int pressesOfW = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            xdotool({"windowfocus", "--sync", frame});
            if (!c.here.empty()) {
                xdotool(c.here);
                ASSERT_TRUE(waitOut(c.seenHere)) << out();
            }
            xdotool({"windowfocus", "--sync", other.id()});
            xdotool(c.away);
            xdotool({"windowfocus", "--sync", frame});
            xdotool(c.back);
            // Plain or system key: with Alt thought held, W comes as WM_SYSKEYDOWN.
            ASSERT_TRUE(waitLines("KEYDOWN vk=0x57", ++pressesOfW)) << out();
            EXPECT_EQ(lastLineWith("KEYDOWN vk=0x57"), ctrlW) << out();
        }
        // The Ctrl held when the keyboard came back was let go here as any key.
        EXPECT_NE(out().find("WM_KEYUP vk=0x11 ctrl=0 shift=0 alt=0"), std::string::npos) << out();
    }
}

TEST_F(X11Demo, TheWheelAndTheWorkAreaReachTheFrame) {
    startDemo({"frame"});
    const std::string frame = xid("frame");
    const WindowInfo f = info(frame);
    xdotool({"mousemove", std::to_string(f.x + 300), std::to_string(f.y + 200)});
    xdotool({"click", "4"});
    EXPECT_TRUE(waitOut("WM_MOUSEWHEEL delta=120")) << out();
    xdotool({"click", "5"});
    EXPECT_TRUE(waitOut("WM_MOUSEWHEEL delta=-120")) << out();

    EXPECT_EQ(tool("xprop",
                   {"-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0,0,1280,760"})
                  .exitCode,
              0);
    EXPECT_TRUE(waitOut("WM_SETTINGCHANGE SPI_SETWORKAREA\nSPI_GETWORKAREA (0,0)-(1280,760)\n"))
        << out();
}

TEST_F(X11Demo, ALostDisplayEndsTheProgramThroughItsHandler) {
    startDemo({"frame"});
    x.stopServer();
    EXPECT_EQ(x.waitExit(demo, 30), 1);
    EXPECT_TRUE(waitOut("display lost\n")) << out();
}

TEST_F(X11Demo, TheDpiIsTheDisplaysXftDpiElse96) {
    startDemo({"frame"});
    EXPECT_TRUE(waitOut("dpi=96\n")) << out();
    x.stop(demo);
    ASSERT_EQ(tool("xprop", {"-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER",
                             "Xft.dpi:\t120\n"})
                  .exitCode,
              0);
    startDemo({"frame"});
    EXPECT_TRUE(waitOut("dpi=120\n")) << out();
}

TEST_F(X11Demo, AClickOnAnotherTopLevelWindowGivesItTheKeyboard) {
    startDemo({"dialog"});
    const std::string frame = xid("frame");
    const std::string dialog = xid("dialog");
    ASSERT_TRUE(waitViewable(dialog));
    auto focus = [&] {
        const std::string id = tool("xdotool", {"getwindowfocus"}).out;
        char hex[32];
        std::snprintf(hex, sizeof hex, "0x%lx", std::stoul(id));
        return std::string(hex);
    };
    EXPECT_EQ(focus(), dialog);
    const WindowInfo f = info(frame);
    xdotool({"mousemove", std::to_string(f.x + 20), std::to_string(f.y + f.height - 20)});
    xdotool({"click", "1"});
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (focus() != frame && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(focus(), frame);
    xdotool({"key", "F5"});
    EXPECT_TRUE(waitOut("WM_KEYDOWN vk=0x74")) << out();
}

TEST_F(X11Demo, WithoutAWindowManagerAClickOnTheOwnerKeepsItsDialogAboveIt) {
    startDemo({"dialog"});
    const std::string frame = xid("frame");
    const std::string dialog = xid("dialog");
    ASSERT_TRUE(waitViewable(dialog));
    // The top-level windows, top first.
    const auto stacking = [&] {
        std::vector<std::string> windows;
        std::istringstream in(tool("xwininfo", {"-children", "-root"}).out);
        for (std::string line; std::getline(in, line);) {
            std::smatch m;
            if (std::regex_search(line, m, std::regex("^\\s+(0x[0-9a-f]+) "))) {
                windows.push_back(m[1].str());
            }
        }
        return windows;
    };
    const auto above = [&](const std::vector<std::string>& windows) {
        const auto d = std::find(windows.begin(), windows.end(), dialog);
        return d != windows.end() && std::find(d, windows.end(), frame) != windows.end();
    };
    ASSERT_TRUE(above(stacking()));
    std::smatch m;
    const std::string text = out();
    ASSERT_TRUE(std::regex_search(text, m, std::regex("file item ([0-9]+),([0-9]+)"))) << text;
    xdotool({"mousemove", m[1].str(), m[2].str()});
    xdotool({"click", "1"});
    ASSERT_TRUE(waitOut("menu xid=")) << out();
    ASSERT_TRUE(waitViewable(lastXid("menu")));
    EXPECT_TRUE(above(stacking())) << tool("xwininfo", {"-children", "-root"}).out;
}

// ---- Clipboard, drops and the notification icon ---------------------------------------------

// The words of a text, split at white space (od's columns).
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> all;
    std::istringstream in(text);
    for (std::string w; in >> w;) {
        all.push_back(w);
    }
    return all;
}

// Lines of `text` that start with `prefix`, without it.
std::vector<std::string> linesAfter(const std::string& text, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(prefix, 0) == 0) {
            found.push_back(line.substr(prefix.size()));
        }
    }
    return found;
}

TEST_F(X11Demo, TheClipboardIsTheDisplaysClipboardSelectionInUtf8) {
    startDemo({"clipboard"});
    ASSERT_TRUE(waitOut("copied\n")) << out();

    // Another program reads the demo's text: the exact UTF-8 bytes.
    const ProcessResult bytes = tool("sh", {"-c", "xclip -o -selection clipboard | od -An -tx1"});
    ASSERT_EQ(bytes.exitCode, 0) << bytes.err;
    const ProcessResult oracle =
        tool("python3", {"-c",
                         "print(' '.join('%02x' % b for b in "
                         "'abc \\u00e9\\u20ac\\U0001F600'.encode('utf-8')))"});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
    EXPECT_EQ(words(bytes.out), words(oracle.out));
    const ProcessResult targets = tool("xclip", {"-o", "-selection", "clipboard", "-t", "TARGETS"});
    EXPECT_NE(targets.out.find("UTF8_STRING"), std::string::npos) << targets.out;

    // Another program takes the clipboard: the demo pastes its text.
    { std::ofstream(dir.file("xyz")) << "xyz"; }
    const pid_t xclip =
        x.start("xclip", {"-selection", "clipboard", "-i", "-quiet", dir.file("xyz")},
                dir.file("xclip.out"), dir.file("xclip.err"));
    ASSERT_GT(xclip, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tool("xclip", {"-o", "-selection", "clipboard"}).out != "xyz" &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    xdotool({"key", "p"});
    EXPECT_TRUE(waitOut("paste=xyz\n")) << out();

    // A text too long for one transfer comes in pieces (INCR), whole.
    x.stop(xclip);
    {
        std::ofstream big(dir.file("big"));
        for (int i = 0; i < 150'000; ++i) {
            big << "line " << (i % 10) << "\xc3\xa9\n";  // 9 bytes, 8 units
        }
        big << "THE END.";
    }
    const pid_t bigOwner =
        x.start("xclip", {"-selection", "clipboard", "-i", "-quiet", dir.file("big")},
                dir.file("xclip.out"), dir.file("xclip.err"));
    ASSERT_GT(bigOwner, 0);
    const auto taken = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (tool("sh", {"-c", "xclip -o -selection clipboard | tail -c 8"}).out != "THE END." &&
           std::chrono::steady_clock::now() < taken) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    xdotool({"key", "p"});
    EXPECT_TRUE(waitOut("paste 1200008 units ending THE END.\n")) << out().substr(0, 2000);

    // An owner that does not answer: the paste gives up after its bounded wait.
    ASSERT_EQ(::kill(bigOwner, SIGSTOP), 0);
    xdotool({"key", "p"});
    EXPECT_TRUE(waitOut("paste none\n")) << out().substr(0, 2000);
    EXPECT_NE(
        vl_test_process::readFile(dir.file("err")).find("no answer from the selection's owner"),
        std::string::npos)
        << vl_test_process::readFile(dir.file("err"));
    ::kill(bigOwner, SIGCONT);

    // With no owner at all the clipboard holds nothing (the demo's own text went to xclip).
    x.stop(bigOwner);
    xdotool({"key", "p"});
    const auto none = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ui::test::CountLines(dir.file("out"), "paste none") < 2 &&
           std::chrono::steady_clock::now() < none) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ui::test::CountLines(dir.file("out"), "paste none"), 2) << out().substr(0, 2000);
}

TEST_F(X11Demo, FilesDroppedByAnotherProgramReachTheDropTargetAsWholeLocalPaths) {
    startDemo({"drop"});
    const std::string frame = xid("frame");
    ASSERT_TRUE(waitViewable(frame));
    const WindowInfo f = info(frame);
    const std::string px = std::to_string(f.x + f.width / 2);
    const std::string py = std::to_string(f.y + f.height / 2);

    ProcessResult source = tool(
        XDND_SOURCE, {frame, px, py, "file:///tmp/x/a%20b.jpg", "file:///tmp/x/dir", "http://h/x"});
    EXPECT_EQ(source.exitCode, 0) << source.out << source.err;
    EXPECT_NE(source.out.find("aware version=5\n"), std::string::npos) << source.out;
    EXPECT_NE(source.out.find("status accept=1 action=XdndActionCopy\n"), std::string::npos)
        << source.out;
    EXPECT_NE(source.out.find("finished success=1 action=XdndActionCopy\n"), std::string::npos)
        << source.out;
    ASSERT_TRUE(waitOut("OnDrop\n")) << out();
    ASSERT_TRUE(waitOut("dropped /tmp/x/dir\n")) << out();
    EXPECT_EQ(linesAfter(out(), "dropped "),
              (std::vector<std::string>{"/tmp/x/a b.jpg", "/tmp/x/dir"}));
    EXPECT_NE(out().find("OnDragEnter 2 files\n"), std::string::npos) << out();

    // A path of 300 characters arrives whole (escaped UTF-8 included).
    const std::string folder = "/tmp/" + std::string(287, 'p');
    const std::string longPath = folder + "/\xc3\xa9t\xc3\xa9.jpg";  // "été.jpg"
    ASSERT_EQ(longPath.size() - 2, 300u);                            // two 2-byte characters
    source = tool(XDND_SOURCE, {frame, px, py, "file://" + folder + "/%C3%A9t%C3%A9.jpg"});
    EXPECT_EQ(source.exitCode, 0) << source.out << source.err;
    ASSERT_TRUE(waitOut("dropped " + longPath + "\n")) << out();

    // While the target answers none the source sees a refusal and leaves; nothing is dropped.
    xdotool({"key", "r"});
    ASSERT_TRUE(waitOut("answer none\n")) << out();
    source = tool(XDND_SOURCE, {frame, px, py, "file:///tmp/x/c.jpg"});
    EXPECT_EQ(source.exitCode, 0) << source.out << source.err;
    EXPECT_NE(source.out.find("status accept=0 action=None\nleft\n"), std::string::npos)
        << source.out;
    EXPECT_TRUE(waitOut("OnDragLeave\n")) << out();
    EXPECT_EQ(ui::test::CountLines(dir.file("out"), "OnDrop"), 2) << out();
}

// Four numbers "l,t,r,b" after `key` in `line`.
std::vector<int> rectAfter(const std::string& line, const std::string& key) {
    std::vector<int> v;
    std::size_t at = line.find(key);
    if (at == std::string::npos) {
        return v;
    }
    std::istringstream in(line.substr(at + key.size()));
    for (int i = 0; i < 4; ++i) {
        int n = 0;
        char comma = 0;
        in >> n;
        v.push_back(n);
        if (i < 3) {
            in >> comma;
        }
    }
    return v;
}

TEST_F(X11Demo, TheTrayIconDocksInTrayerTakesClicksHidesAndReturnsWithANewHost) {
    const std::vector<std::string> trayerArgs{"--edge",      "bottom",  "--align",  "right",
                                              "--widthtype", "request", "--height", "24"};
    // The panel trayer shows, once it is up ("" while there is none).
    auto panel = [&] {
        const std::string tree = tool("xwininfo", {"-root", "-tree"}).out;
        const std::size_t at = tree.find("(\"panel\" \"trayer\")");
        if (at == std::string::npos) {
            return std::string();
        }
        const std::size_t lineStart = tree.rfind('\n', at) + 1;
        return words(tree.substr(lineStart, at - lineStart)).front();
    };
    auto waitPanel = [&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (panel().empty() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return panel();
    };
    // Whether `icon` is inside the panel's window, in the given map state.
    auto docked = [&](const std::string& icon, const std::string& state) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < end) {
            const std::string host = panel();
            if (!host.empty() &&
                tool("xwininfo", {"-tree", "-id", host}).out.find(icon + " ") !=
                    std::string::npos &&
                info(icon).mapState == state) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    };

    pid_t trayer = x.start("trayer", trayerArgs, dir.file("trayer.out"), dir.file("trayer.err"));
    ASSERT_GT(trayer, 0);
    ASSERT_FALSE(waitPanel().empty()) << vl_test_process::readFile(dir.file("trayer.err"));
    startDemo({"--snapshot", dir.file("balloon.png"), "tray"});
    // (Should trayer take the tray's selection only after the demo asked, the demo hears of it
    // through "TaskbarCreated" and adds its icon then.)
    ASSERT_TRUE(waitOut("NIM_ADD ok\nicon xid=")) << out();
    const std::string icon = lastXid("icon").substr(0, lastXid("icon").find(' '));
    ASSERT_FALSE(icon.empty()) << out();
    ASSERT_TRUE(docked(icon, "IsViewable")) << tool("xwininfo", {"-root", "-tree"}).out;

    // Resting on the icon shows its tooltip (a second window of that name). The panel may still
    // be placing itself after taking the icon, carrying the icon away from under the pointer: the
    // pointer goes back onto the icon while waiting (no motion while it is there already).
    const auto shownBy = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do {
        xdotool({"mousemove", "--window", icon, "4", "4"});
    } while (
        words(tool("xdotool", {"search", "--onlyvisible", "--name", "^Photos demo$"}).out).size() <
            2 &&
        std::chrono::steady_clock::now() < shownBy);
    EXPECT_EQ(
        words(tool("xdotool", {"search", "--onlyvisible", "--name", "^Photos demo$"}).out).size(),
        2u);

    // The host's clicks reach the owner as its callback message.
    xdotool({"click", "1"});
    EXPECT_TRUE(
        waitOut("0x847D wParam=119 lParam=WM_LBUTTONDOWN\n"
                "0x847D wParam=119 lParam=WM_LBUTTONUP\n"))
        << out();
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(waitOut("0x847D wParam=119 lParam=WM_LBUTTONDBLCLK\n")) << out();
    xdotool({"click", "3"});
    EXPECT_TRUE(waitOut("0x847D wParam=119 lParam=WM_RBUTTONUP\n")) << out();

    // The balloon: above the icon, the demo's own pixels on the display; a click closes it.
    xdotool({"key", "b"});
    ASSERT_TRUE(waitOut("balloon xid=")) << out();
    std::string line = out().substr(out().find("balloon xid="));
    line = line.substr(0, line.find('\n'));
    const std::string balloon = line.substr(12, line.find(' ') - 12);
    const std::vector<int> at = rectAfter(line, " at ");
    const std::vector<int> near = rectAfter(line, " icon ");
    ASSERT_EQ(at.size(), 4u) << line;
    ASSERT_EQ(near.size(), 4u) << line;
    EXPECT_EQ(at[3], near[1]) << line;  // its bottom on the icon's top
    EXPECT_EQ(at[2], near[2]) << line;  // right edges aligned
    ASSERT_TRUE(waitViewable(balloon));
    EXPECT_TRUE(info(balloon).overrideRedirect);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string compared;
    do {
        ASSERT_TRUE(x.captureWindow(std::stoul(balloon, nullptr, 16), dir.file("x11.png")));
        compared = tool("compare",
                        {"-metric", "AE", dir.file("x11.png"), dir.file("balloon.png"), "null:"})
                       .err;
    } while (compared != "0" && std::chrono::steady_clock::now() < end);
    EXPECT_EQ(compared, "0");
    xdotool({"mousemove", std::to_string(at[0] + 10), std::to_string(at[1] + 10)});
    xdotool({"click", "1"});
    EXPECT_TRUE(waitFor(balloon, [](const WindowInfo& i) { return !i.exists; }));

    // Hidden, the icon is unmapped but stays docked; shown, it is back.
    xdotool({"key", "h"});
    ASSERT_TRUE(waitOut("hidden\n")) << out();
    EXPECT_TRUE(docked(icon, "IsUnMapped"));
    xdotool({"key", "s"});
    ASSERT_TRUE(waitOut("shown\n")) << out();
    EXPECT_TRUE(docked(icon, "IsViewable"));

    // A new host: the demo hears "TaskbarCreated" and docks its icon there.
    const int added = ui::test::CountLines(dir.file("out"), "NIM_ADD ok");
    const int announced = ui::test::CountLines(dir.file("out"), "TaskbarCreated");
    x.stop(trayer);
    trayer = x.start("trayer", trayerArgs, dir.file("trayer.out"), dir.file("trayer.err"));
    ASSERT_GT(trayer, 0);
    const auto readded = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((ui::test::CountLines(dir.file("out"), "NIM_ADD ok") == added ||
            out().rfind("icon xid=") < out().rfind("NIM_ADD ok")) &&
           std::chrono::steady_clock::now() < readded) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ui::test::CountLines(dir.file("out"), "TaskbarCreated"), announced + 1) << out();
    ASSERT_EQ(ui::test::CountLines(dir.file("out"), "NIM_ADD ok"), added + 1) << out();
    const std::string again = lastXid("icon").substr(0, lastXid("icon").find(' '));
    EXPECT_TRUE(docked(again, "IsViewable")) << tool("xwininfo", {"-root", "-tree"}).out;
}

TEST_F(X11Demo, WithoutADisplayOnlyTheCommandLineWorks) {
    const ProcessResult help = x.run(UI_DEMO, {"--help"}, true);
    EXPECT_EQ(help.exitCode, 0) << help.err;
    EXPECT_NE(help.out.find("Usage: ui-demo"), std::string::npos) << help.out;
    const ProcessResult shown = x.run(UI_DEMO, {"dialog"}, true);
    EXPECT_EQ(shown.exitCode, 1);
    EXPECT_NE(shown.err.find("cannot open display"), std::string::npos) << shown.err;
}

}  // namespace
