// The interface's windows on a real X server: each test starts its own Xvfb, runs
// photos-ui-demo on it, drives it with xdotool and reads the display back with ImageMagick.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "platform/ui/testing/x_server.h"

namespace {

using ui::test::ProcessResult;

class PhotosUiX11 : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(x.ok()) << "Xvfb did not start"; }

    std::string out() const { return vl_test_process::readFile(dir.file("out")); }

    void startDemo(const std::string& scenario) {
        demo = x.start(PHOTOS_UI_DEMO, {scenario}, dir.file("out"), dir.file("err"));
        ASSERT_GT(demo, 0);
        // Generous limits: the whole suite may be running beside the server and its clients.
        ASSERT_TRUE(waitOut("settled\n")) << out() << vl_test_process::readFile(dir.file("err"));
    }
    bool waitOut(const std::string& text) {
        return ui::test::WaitForText(dir.file("out"), text, 30);
    }
    // The X window the demo printed for `name` ("<name> xid=0x...").
    std::string xid(const std::string& name) {
        std::smatch m;
        const std::string text = out();
        return std::regex_search(text, m, std::regex(name + " xid=(0x[0-9a-f]+)")) ? m[1].str()
                                                                                   : "";
    }
    // The point the demo printed for `what` ("<what> at <x>,<y>"), as xdotool arguments.
    std::vector<std::string> point(const std::string& what) {
        std::smatch m;
        const std::string text = out();
        if (!std::regex_search(text, m, std::regex(what + " at ([0-9]+),([0-9]+)"))) {
            return {"0", "0"};
        }
        return {m[1].str(), m[2].str()};
    }
    void xdotool(std::vector<std::string> args) {
        const ProcessResult r = x.run("xdotool", args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }
    void moveOnto(const std::string& window, const std::string& what) {
        const std::vector<std::string> at = point(what);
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
    const ProcessResult twin =
        x.run(PHOTOS_UI_DEMO, {"--headless", "--snapshot", dir.file("head.png"), "skin"});
    ASSERT_EQ(twin.exitCode, 0) << twin.err;
    ASSERT_TRUE(x.captureWindow(std::stoul(dialog, nullptr, 16), dir.file("x11.png")));
    const ProcessResult compared =
        x.run("compare", {"-metric", "AE", dir.file("x11.png"), dir.file("head.png"), "null:"});
    EXPECT_EQ(compared.err, "0");
}

TEST_F(PhotosUiX11, TheLinkTakesThePointerAndItsClickReachesTheDialog) {
    startDemo("skin");
    const std::string dialog = xid("dialog");
    moveOnto(dialog, "link");
    EXPECT_TRUE(waitOut("capture link\n")) << out();
    xdotool({"click", "1"});
    EXPECT_TRUE(waitOut("STN_CLICKED 1001\n")) << out();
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
    xdotool({"windowfocus", "--sync", dialog});
    xdotool({"type", "Trip"});
    xdotool({"key", "Return"});
    EXPECT_TRUE(waitOut("name=Trip\nindex=1\n")) << out();
    EXPECT_EQ(x.waitExit(demo, 30), 0) << out();
}

}  // namespace
