// The interface's windows on a real X server: each test starts its own Xvfb, runs
// photos-ui-demo on it, drives it with xdotool and reads the display back with ImageMagick.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "platform/ui/testing/x_server.h"
#include "support/stub_opener.h"

namespace {

using ui::test::ProcessResult;

// Each test gets its own folder, server and demo process, and learns what happened only from the
// lines the demo writes to the file "out". `dir` is declared before `x`, so the server object is
// destroyed first, while the folder holding its output files still exists.
class PhotosUiX11 : public ::testing::Test {
  protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs without a
    // server. A derived SetUp that calls this one still runs on to its own end.
    void SetUp() override { ASSERT_TRUE(x.ok()) << "Xvfb did not start"; }

    // Reads the whole file anew on each call. The text only grows while the demo runs, so a line
    // found once stays found, and two calls in one test may see different amounts.
    std::string out() const { return vl_test_process::readFile(dir.file("out")); }

    // The demo prints window ids and points before "settled", so xid() and point() can be used
    // once this returns. ASSERT macros need a void function and leave only this helper: after a
    // failure the test itself goes on, with xid() giving "" for a window that was never printed.
    void startDemo(const std::string& scenario) {
        demo = x.start(PHOTOS_UI_DEMO, {scenario}, dir.file("out"), dir.file("err"));
        ASSERT_GT(demo, 0);
        // Generous limits: the whole suite may be running beside the server and its clients.
        ASSERT_TRUE(waitOut("settled\n")) << out() << vl_test_process::readFile(dir.file("err"));
    }
    // Most callers end `text` with a newline so that a number is matched whole: "width 200" alone
    // would also fit "width 2000". Text that was printed earlier also counts, so waiting for a
    // second copy of the same line proves nothing.
    bool waitOut(const std::string& text) {
        return ui::test::WaitForText(dir.file("out"), text, 30);
    }
    // The X window the demo printed for `name` ("<name> xid=0x...").
    std::string xid(const std::string& name) {
        // The first match in the output wins and `name` goes into the pattern as it is, without an
        // anchor. "icon" would also fit inside "re-added icon xid=", but finds the original icon
        // because that line is printed first.
        std::smatch m;
        // The match results hold iterators into the searched string, so it must be a named copy
        // that outlives `m`, not the temporary out() returns.
        const std::string text = out();
        return std::regex_search(text, m, std::regex(name + " xid=(0x[0-9a-f]+)")) ? m[1].str()
                                                                                   : "";
    }
    // The point the demo printed for `what` ("<what> at <x>,<y>"), as xdotool arguments.
    std::vector<std::string> point(const std::string& what) {
        std::smatch m;
        const std::string text = out();
        // Only digits are accepted, so a negative coordinate counts as not printed. The fallback
        // 0,0 is the window's top-left corner, and the test then fails at its next wait rather
        // than here.
        if (!std::regex_search(text, m, std::regex(what + " at ([0-9]+),([0-9]+)"))) {
            return {"0", "0"};
        }
        return {m[1].str(), m[2].str()};
    }
    // Each call runs one xdotool process to its end, so consecutive calls keep their order. A
    // failed call is recorded but does not stop the test.
    void xdotool(std::vector<std::string> args) {
        const ProcessResult r = x.run("xdotool", args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    void moveOnto(const std::string& window, const std::string& what) {
        const std::vector<std::string> at = point(what);
        // --window makes the coordinates relative to `window`, which must be the one the demo
        // measured the point in: the dialog for "link", the frame for "thumb". --sync waits for
        // the pointer to move, so that a following click lands there.
        xdotool({"mousemove", "--sync", "--window", window, at[0], at[1]});
    }

    vl_test_process::TempDir dir;
    ui::test::XServer x;
    pid_t demo = -1;
};

TEST_F(PhotosUiX11, TheSkinnedDialogOnTheDisplayIsItsHeadlessPicture) {
    startDemo("skin");
    const std::string dialog = xid("dialog");
    ASSERT_FALSE(dialog.empty()) << out();
    // The second run draws the same scene without the display, writes its picture before it prints
    // "settled" and then ends by itself. It comes before any pointer movement, so that no hover
    // state can differ between the pictures.
    const ProcessResult twin =
        x.run(PHOTOS_UI_DEMO, {"--headless", "--snapshot", dir.file("head.png"), "skin"});
    ASSERT_EQ(twin.exitCode, 0) << twin.err;
    // The id is printed in hexadecimal with its "0x", which stoul accepts when the base is 16.
    ASSERT_TRUE(x.captureWindow(std::stoul(dialog, nullptr, 16), dir.file("x11.png")));
    const ProcessResult compared =
        x.run("compare", {"-metric", "AE", dir.file("x11.png"), dir.file("head.png"), "null:"});
    // The AE metric counts differing pixels and compare writes the count to stderr, while "null:"
    // drops the difference picture. "0" therefore means that every pixel agrees.
    EXPECT_EQ(compared.err, "0");
}

TEST_F(PhotosUiX11, TheLinkTakesThePointerAndItsClickReachesTheDialog) {
    startDemo("skin");
    const std::string dialog = xid("dialog");
    moveOnto(dialog, "link");
    EXPECT_TRUE(waitOut("capture link\n")) << out();
    xdotool({"click", "1"});
    EXPECT_TRUE(waitOut("STN_CLICKED 1001\n")) << out();
    // Sixty pixels down is well below the link's text line. The link holds the capture, so it
    // still gets this move from outside its area, and its handling of the move lets the capture
    // go.
    xdotool({"mousemove_relative", "--sync", "0", "60"});
    EXPECT_TRUE(waitOut("capture released\n")) << out();
}

TEST_F(PhotosUiX11, ThePaintedCloseButtonEndsTheDialogWithCancel) {
    startDemo("skin");
    moveOnto(xid("dialog"), "close");
    xdotool({"click", "1"});
    EXPECT_TRUE(waitOut("IDCANCEL\n")) << out();
    EXPECT_EQ(x.waitExit(demo, 30), 0) << out();
}

// ---- The notification-area icon and the taskbar notifier ----------------------------------------

// The X window of trayer's panel, waiting for it to appear ("" when it does not).
std::string trayerPanel(ui::test::XServer& x) {
    // Up to 1500 rounds with a 20 ms pause, which is 30 seconds plus the time the xwininfo runs
    // take.
    for (int i = 0; i < 1500; ++i) {
        const std::string tree = x.run("xwininfo", {"-root", "-tree"}).out;
        const std::size_t at = tree.find("(\"panel\" \"trayer\")");
        if (at != std::string::npos) {
            std::smatch m;
            // Goes back from the match to the start of its line, where xwininfo puts the window
            // id. Without an earlier newline rfind gives npos, and npos + 1 wraps to 0, the start
            // of the text.
            const std::string line = tree.substr(tree.rfind('\n', at) + 1);
            if (std::regex_search(line, m, std::regex("^\\s*(0x[0-9a-f]+)"))) {
                return m[1].str();
            }
        }
        usleep(20'000);
    }
    return "";
}

// Whether `window` lies in the tree under `ancestor`, waiting for it to be docked there.
bool dockedIn(ui::test::XServer& x, const std::string& window, const std::string& ancestor) {
    for (int i = 0; i < 1500; ++i) {
        // The space after the id keeps a longer id from matching: "0x40001" would otherwise be
        // found in "0x400012".
        if (x.run("xwininfo", {"-tree", "-id", ancestor}).out.find(window + " ") !=
            std::string::npos) {
            return true;
        }
        usleep(20'000);
    }
    return false;
}

TEST_F(PhotosUiX11, TheTrayIconDocksInTrayerOpensItsMenuAndComesBackWithANewHost) {
    const std::vector<std::string> trayerArgs{"--edge",      "bottom",  "--align",  "right",
                                              "--widthtype", "request", "--height", "24"};
    // The tray host runs, and its panel is known, before the demo starts, so that the icon has a
    // place to dock from the beginning.
    pid_t trayer = x.start("trayer", trayerArgs, dir.file("trayer.out"), dir.file("trayer.err"));
    ASSERT_GT(trayer, 0);
    const std::string panel = trayerPanel(x);
    ASSERT_FALSE(panel.empty()) << vl_test_process::readFile(dir.file("trayer.err"));
    startDemo("tray");
    const std::string icon = xid("icon");
    ASSERT_FALSE(icon.empty()) << out();
    EXPECT_TRUE(dockedIn(x, icon, panel)) << x.run("xwininfo", {"-root", "-tree"}).out;

    // A single click opens the menu only after a while, as a pop-up the window manager
    // never sees; from no highlighted item three Downs reach "Options...".
    xdotool({"mousemove", "--sync", "--window", icon, "4", "4"});
    xdotool({"click", "1"});
    // Read straight after the click: the menu must not be there yet, since a second click may
    // still turn the first into the double click tested below.
    EXPECT_EQ(out().find("menu xid="), std::string::npos);
    ASSERT_TRUE(waitOut("menu xid=")) << out();
    const std::string menu = xid("menu");
    // The demo prints the id as it creates the window; the server may map it a moment later.
    std::string menuInfo;
    // At most 250 rounds of 20 ms, about 5 seconds. The keys that follow need a menu that is
    // already mapped.
    for (int i = 0; i < 250 && menuInfo.find("Map State: IsViewable") == std::string::npos; ++i) {
        usleep(20'000);
        menuInfo = x.run("xwininfo", {"-id", menu}).out;
    }
    EXPECT_NE(menuInfo.find("Override Redirect State: yes"), std::string::npos) << menuInfo;
    xdotool({"key", "Down", "Down", "Down", "Return"});
    EXPECT_TRUE(waitOut("WM_COMMAND 32884\n")) << out();

    // Only keys were sent since the first click, so the pointer is still on the icon. Two clicks
    // 80 ms apart count as a double click, which sends its own command and not the menu's.
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    EXPECT_TRUE(waitOut("WM_COMMAND 32882\n")) << out();

    x.stop(trayer);
    trayer = x.start("trayer", trayerArgs, dir.file("trayer.out"), dir.file("trayer.err"));
    ASSERT_GT(trayer, 0);
    const std::string newPanel = trayerPanel(x);
    ASSERT_TRUE(waitOut("re-added icon xid=")) << out();
    // The icon's new window is looked up under its own name, because xid("icon") would still give
    // the first one.
    EXPECT_TRUE(dockedIn(x, xid("re-added icon"), newPanel))
        << x.run("xwininfo", {"-root", "-tree"}).out;
    x.stop(trayer);
}

TEST_F(PhotosUiX11, TheNotifierRisesWithoutTakingTheFocusAndReportsItsTextClick) {
    // Started without startDemo, because the focus has to be read between "frame shown" and
    // "settled", before the notifier has finished rising.
    demo = x.start(PHOTOS_UI_DEMO, {"notifier"}, dir.file("out"), dir.file("err"));
    ASSERT_GT(demo, 0);
    ASSERT_TRUE(waitOut("frame shown\n")) << out() << vl_test_process::readFile(dir.file("err"));
    const std::string focusBefore = x.run("xdotool", {"getwindowfocus"}).out;
    ASSERT_TRUE(waitOut("settled\n")) << out();
    const std::string notifier = xid("notifier");
    const std::string info = x.run("xwininfo", {"-id", notifier}).out;
    // The expected rectangle ends at 1100 + 180 = 1280 across and 720 + 80 = 800 down. Each fact
    // ends with a newline so that "Width: 180" cannot match a longer number.
    for (const char* fact : {"Absolute upper-left X:  1100\n", "Absolute upper-left Y:  720\n",
                             "Width: 180\n", "Height: 80\n", "Override Redirect State: yes\n"}) {
        EXPECT_NE(info.find(fact), std::string::npos) << fact << info;
    }
    EXPECT_EQ(x.run("xdotool", {"getwindowfocus"}).out, focusBefore);
    moveOnto(notifier, "text");
    xdotool({"click", "1"});
    EXPECT_TRUE(waitOut("0x847B\n")) << out();
}

}  // namespace

namespace {

// The positions the demo printed for `message` ("0x8466"), in order.
std::vector<int> positions(const std::string& out, const std::string& message) {
    std::vector<int> found;
    // 1021 is the slider's control id in the demo. The closing newline keeps a half-written number
    // from being taken as a position.
    const std::regex line(message + " 1021 ([0-9]+)\n");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
         ++it) {
        found.push_back(std::stoi((*it)[1].str()));
    }
    return found;
}

TEST_F(PhotosUiX11, DraggingTheSliderThumbPostsRisingMovesAndOneRelease) {
    startDemo("slider");
    const std::string frame = xid("frame");
    moveOnto(frame, "thumb");
    xdotool({"mousedown", "1"});
    // By the demo's own thumb formula 73 pixels of travel stand for 325 positions, about 4.5 each.
    // Five steps of 6 pixels add roughly 134, so a drag from 158 ends near 290, short of the
    // maximum 400, and every step can raise the position.
    for (int i = 0; i < 5; ++i) {
        xdotool({"mousemove_relative", "--sync", "6", "0"});
    }
    xdotool({"mouseup", "1"});
    // The final position is not known beforehand, so the wait stops at the id. The moves are read
    // only after this, when none can follow.
    ASSERT_TRUE(waitOut("0x8467 1021 ")) << out();
    const std::vector<int> moves = positions(out(), "0x8466");
    ASSERT_GE(moves.size(), 2u) << out();
    // The press already snaps 158 to a position the pointer's pixel stands for (155).
    EXPECT_GT(moves.back(), 158);
    // Strictly greater: a position posted twice in a row fails as well as one that falls.
    for (std::size_t i = 1; i < moves.size(); ++i) {
        EXPECT_GT(moves[i], moves[i - 1]) << out();
    }
    // Exactly one release, after the last move.
    const std::string text = out();
    EXPECT_EQ(positions(text, "0x8467"), std::vector<int>{moves.back()}) << text;
    EXPECT_GT(text.find("0x8467"), text.rfind("0x8466")) << text;
}

TEST_F(PhotosUiX11, EndOnTheFocusedSliderPostsTheMaximum) {
    startDemo("slider");
    // The point is inside the frame but far from the slider, so the frame gets the keys without
    // the pointer touching the thumb. The demo itself has given the slider the focus.
    xdotool({"mousemove", "--sync", "--window", xid("frame"), "600", "300"});
    xdotool({"key", "End"});
    EXPECT_TRUE(waitOut("0x8467 1021 400\n")) << out();
    // The key reports its result as a release only, with no moving messages before it.
    EXPECT_TRUE(positions(out(), "0x8466").empty()) << out();
}

TEST_F(PhotosUiX11, DraggingTheSplitterBarLeftStopsAtTheNavigationMinimum) {
    startDemo("slider");
    const std::string frame = xid("frame");
    moveOnto(frame, "bar");
    xdotool({"mousedown", "1"});
    xdotool({"mousemove", "--sync", "--window", frame, "200", "200"});
    // The left column starts 250 wide and its minimum is 200. The pointer goes on to 150, so a
    // splitter that merely followed it would end below 200.
    xdotool({"mousemove", "--sync", "--window", frame, "150", "200"});
    xdotool({"mouseup", "1"});
    EXPECT_TRUE(waitOut("column 0 width 200\n")) << out();
}

// The sign-in dialog: typed credentials reach the waiting login, the display shows the
// headless picture, and the forgotten-password link opens its page and ends the program.
class LoginX11 : public PhotosUiX11 {
  protected:
    // The variable has to be set before the demo starts, because a child process takes its
    // environment at launch. The test's folder then replaces the user's own configuration.
    void SetUp() override {
        PhotosUiX11::SetUp();
        ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    }
    // The environment belongs to the whole test process, so it is cleared for the tests that run
    // after this one.
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
};

TEST_F(LoginX11, TypedCredentialsReachTheWaitingLogin) {
    startDemo("login");
    const std::string frame = xid("frame");
    const ProcessResult twin =
        x.run(PHOTOS_UI_DEMO, {"--headless", "--snapshot", dir.file("head.png"), "login"});
    ASSERT_EQ(twin.exitCode, 0) << twin.err;
    ASSERT_TRUE(x.captureWindow(std::stoul(frame, nullptr, 16), dir.file("x11.png")));
    const ProcessResult compared =
        x.run("compare", {"-metric", "AE", dir.file("x11.png"), dir.file("head.png"), "null:"});
    EXPECT_EQ(compared.err, "0");

    // Without a window manager the keyboard follows the pointer.
    moveOnto(frame, "forgot");
    // Nothing has been clicked: the text goes to the field that has the focus when the dialog
    // opens, and Tab leads on to the password.
    xdotool({"type", "user@example.com"});
    xdotool({"key", "Tab"});
    xdotool({"type", "pw"});
    xdotool({"key", "Return"});
    EXPECT_TRUE(waitOut("credentials user@example.com pw\n")) << out();
    EXPECT_EQ(x.waitExit(demo, 30), 0) << out();
}

TEST_F(LoginX11, TheForgottenPasswordLinkOpensItsPageAndEndsTheProgram) {
    photos_test::StubOpener opener(dir.path());
    startDemo("login");
    moveOnto(xid("frame"), "forgot");
    xdotool({"click", "1"});
    EXPECT_EQ(x.waitExit(demo, 30), 0) << out();
    ASSERT_TRUE(opener.waitForCalls(1));
    // The outer list holds the calls and the inner one their arguments, so this demands exactly
    // one call with the address as its single argument.
    EXPECT_EQ(opener.calls(),
              (std::vector<std::vector<std::string>>{
                  {"http://photos.example.com/redirect/desktop/1.0/forgotPassword"}}));
}

TEST_F(PhotosUiX11, TheNewAlbumDialogTakesTypedNameAndReturnsWithTheChosenAlbum) {
    startDemo("new-album");
    const std::string dialog = xid("dialog");
    ASSERT_FALSE(dialog.empty()) << out();
    const ProcessResult twin =
        x.run(PHOTOS_UI_DEMO, {"--headless", "--snapshot", dir.file("head.png"), "new-album"});
    ASSERT_EQ(twin.exitCode, 0) << twin.err;
    ASSERT_TRUE(x.captureWindow(std::stoul(dialog, nullptr, 16), dir.file("x11.png")));
    const ProcessResult compared =
        x.run("compare", {"-metric", "AE", dir.file("x11.png"), dir.file("head.png"), "null:"});
    EXPECT_EQ(compared.err, "0");
    // The dialog is given the keyboard explicitly here, so the pointer's place does not matter.
    xdotool({"windowfocus", "--sync", dialog});
    xdotool({"type", "Trip"});
    xdotool({"key", "Return"});
    // The chooser's index counts from 0, so 1 is the second album, which the demo selected before
    // the dialog was shown.
    EXPECT_TRUE(waitOut("name=Trip\nindex=1\n")) << out();
    EXPECT_EQ(x.waitExit(demo, 30), 0) << out();
}

TEST_F(PhotosUiX11, TheSlideshowDelayIsRefusedAtZeroAndStoredWhenCorrected) {
    startDemo("options");
    const std::string sheet = xid("sheet");
    ASSERT_FALSE(sheet.empty()) << out();
    // Without a window manager the keyboard follows the pointer.
    moveOnto(sheet, "slideshow tab");
    xdotool({"click", "1"});
    moveOnto(sheet, "delay");
    // The double click selects the number already in the field, so that the typed digit replaces
    // it instead of being added to it.
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    xdotool({"type", "0"});
    xdotool({"key", "Return"});
    EXPECT_TRUE(
        waitOut("message box text=The slideshow delay must be between 1 and 60 "
                "seconds. caption=Options\n"))
        << out();
    // This Return closes the message box. The sheet is still open behind it and the pointer still
    // on the delay field, so the next double click selects the refused 0.
    xdotool({"key", "Return"});
    xdotool({"click", "--repeat", "2", "--delay", "80", "1"});
    xdotool({"type", "7"});
    xdotool({"key", "Return"});
    EXPECT_TRUE(waitOut("PREF_DELAY_IN_SLIDESHOW 7\n")) << out();
    EXPECT_EQ(x.waitExit(demo, 30), 0) << out();
}

}  // namespace

namespace {

// The export dialog over an album of three imported photos, with the pictures folder of the
// user's directories inside the test's folder.
class ExportX11 : public PhotosUiX11 {
  protected:
    void SetUp() override {
        PhotosUiX11::SetUp();
        std::filesystem::create_directories(dir.file("config"));
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before a demo can read it.
        std::ofstream(dir.file("config/user-dirs.dirs"))
            << "XDG_PICTURES_DIR=\"" << dir.file("pics") << "\"\n";
        ::setenv("XDG_CONFIG_HOME", dir.file("config").c_str(), 1);
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }
};

TEST_F(ExportX11, ASizePickedByKeyboardAndACommonBaseNameMakeTheExportedFiles) {
    photos_test::StubOpener opener(dir.path());
    startDemo("export");
    const std::string dialog = xid("dialog");
    ASSERT_FALSE(dialog.empty()) << out();
    // Without a window manager the keyboard follows the pointer. The size list has the focus
    // and shows "Original (best for printing)": two steps up is "Medium (800 x 600 pixels)".
    moveOnto(dialog, "export");
    xdotool({"key", "Up", "Up"});
    moveOnto(dialog, "common base");
    xdotool({"click", "1"});
    moveOnto(dialog, "base name");
    xdotool({"click", "1"});
    xdotool({"type", "Trip"});
    moveOnto(dialog, "export");
    xdotool({"click", "1"});
    ASSERT_TRUE(waitOut("exports 0\n")) << out();
    EXPECT_EQ(x.waitExit(demo, 30), 0) << out();

    const std::string folder = dir.file("pics") + "/Velmorant/Trip";
    EXPECT_NE(out().find("folder " + folder + "\n"), std::string::npos) << out();
    ASSERT_TRUE(opener.waitForCalls(1));
    // The folder is opened once for the whole export, not once for each file.
    EXPECT_EQ(opener.calls(), (std::vector<std::vector<std::string>>{{folder}}));
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path().filename().string());
    }
    // A directory iterator gives its entries in no fixed order.
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"Trip001.jpg", "Trip002.jpg", "Trip003.jpg"}));
    // 1600 × 1200, 1200 × 1600 and 2000 × 1000 at Medium: 800 on the longer side.
    std::vector<std::string> sizes;
    for (const std::string& file : files) {
        const ProcessResult r = x.run("identify", {"-format", "%w %h", folder + "/" + file});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        sizes.push_back(r.out);
    }
    // Sorted as text, so the check covers which sizes were made but not which file has which. For
    // example, 2000 × 1000 scaled by 0.4 gives "800 400".
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<std::string>{"600 800", "800 400", "800 600"}));
}

}  // namespace
