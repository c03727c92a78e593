// The about box: its version lines, a borderless white box, and the frame painted from its
// eight bitmaps, checked against an outside composition of the resource PNGs.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "datastore/login/vl_login_manager.h"
#include "datastore/tests/volume_test_support.h"
#include "dialogs_test_support.h"
#include "framework/record/vl_version.h"
#include "framework/tests/test_process_util.h"
#include "platform/photos_version.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/dialog/c_dialog.h"
#include "platform/ui/dialog/dialog.h"
#include "ui/dialogs/c_about_dlg.h"

using namespace ui;
using photos_ui_test::itemText;

namespace {

// Opens the about box on the headless desktop and checks its texts, styles, geometry and pixels
// from inside a callback that runs while DoModal is blocked. Each callback is therefore registered
// before DoModal and ends with a key press that closes the box, and the return value tells which
// key it was. The fixture configures a host name and an agent version in the shared login manager;
// the host must appear in the version lines, the agent version must not. Other tests check the
// version formatting alone and compare the dialog's texts with the built program.
class AboutTest : public photos_ui_test::UiFixture {
  protected:
    AboutTest() {
        VlLoginManager::instance().Configure(
            *vl_volume_test::configRoot("<login_manager admin_hostname=\"h.example\"/>"
                                        "<agent majorVersion=\"9\" minorVersion=\"8\" "
                                        "revisionVersion=\"7\"/>"));
    }
    // The login manager is a single shared instance, so the reset keeps this configuration from
    // reaching later tests.
    ~AboutTest() override { VlLoginManager::instance().resetForTesting(); }
    vl_test_process::TempDir dir;
};

TEST(AboutVersion, TheBuildDateHasSixDigits) {
    // The build number is the fourth argument and the date the fifth, but the text puts the date
    // first. The date 101 is padded to 000101, while the eight digits of 20070307 stay whole. An
    // empty host still leaves the line break before it.
    EXPECT_EQ(aboutVersionText(VlVersion(1, 2, 3, 4, 101), u"h.example"),
              u"Version 1.2.3\nBuild 000101.4\nh.example");
    EXPECT_EQ(aboutVersionText(VlVersion(10, 0, 255, 0, 20070307), u""),
              u"Version 10.0.255\nBuild 20070307.0\n");
}

TEST_F(AboutTest, ABorderlessWhiteBoxInItsOwnFrameThatOkAndEscapeClose) {
    // The build's version, not what a configuration file's agent element says.
    const std::u16string expected =
        aboutVersionText(VlVersion(kPhotosVersionMajor, kPhotosVersionMinor, kPhotosVersionRevision,
                                   kPhotosBuildNumber, kPhotosBuildDate),
                         u"h.example");
    for (const UINT key : {UINT(VK_RETURN), UINT(VK_ESCAPE)}) {
        CAboutDlg dialog;
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            EXPECT_EQ(itemText(w, 1070), expected);
            const auto style = static_cast<DWORD>(GetWindowLong(w, GWL_STYLE));
            // WS_CAPTION consists of the border and dialog frame bits, so zero here rules out both
            // of those as well as a title bar.
            EXPECT_EQ(style & WS_CAPTION, 0u);
            EXPECT_EQ(style & WS_SYSMENU, 0u);
            RECT window{};
            RECT client{};
            GetWindowRect(w, &window);
            GetClientRect(w, &client);
            // Equal sizes mean that the window has no non-client area. Offsets from the window's
            // corner can then serve as client and picture coordinates in the checks below.
            EXPECT_EQ(client.right, window.right - window.left);
            EXPECT_EQ(client.bottom, window.bottom - window.top);
            // A wParam of 1 asks for the whole frame to be painted, not just a region of it.
            SendMessage(w, WM_NCPAINT, 1, 0);
            const test::Image shot = desktop.snapshot(w);
            const std::string png = dir.file("about.png");
            shot.savePng(png);
            // The banner's corner lies over the frame's top-left corner.
            RECT banner{};
            GetWindowRect(GetDlgItem(w, 1276), &banner);
            // The outside check gets the banner's left, top, width and height, with the screen
            // position turned into an offset within the picture.
            EXPECT_EQ(photos_ui_test::imageOracle("about-frame " + png + " " +
                                                  photos_ui_test::resourceFile("dialogs.rc.txt") +
                                                  " " + std::to_string(banner.left - window.left) +
                                                  " " + std::to_string(banner.top - window.top) +
                                                  " " + std::to_string(banner.right - banner.left) +
                                                  " " + std::to_string(banner.bottom - banner.top)),
                      "ok");
            // The client between the statics and the statics' empty ends are white.
            RECT credits{};
            GetWindowRect(GetDlgItem(w, 1066), &credits);
            RECT version{};
            GetWindowRect(GetDlgItem(w, 1070), &version);
            // A rectangle's right and bottom lie just outside it, so subtracting 2 picks a pixel
            // inside the corner of each static.
            const POINT samples[] = {
                {20, client.bottom - 20},
                {credits.right - window.left - 2, credits.bottom - window.top - 2},
                {version.right - window.left - 2, version.bottom - window.top - 2}};
            for (const POINT p : samples) {
                EXPECT_EQ(shot.pixel(p.x, p.y), RGB(255, 255, 255)) << p.x << "," << p.y;
            }
            desktop.key(key);
        });
        EXPECT_EQ(dialog.DoModal(), key == VK_RETURN ? IDOK : IDCANCEL);
    }
}

// What the program itself says: its --version line carries the numbers of the about box's
// version lines, and every library the credits name is one the program is linked with.
TEST_F(AboutTest, VersionAgreesWithTheProgramAndTheCreditsNameLinkedLibrariesOnly) {
    const vl_test_process::Result version = vl_test_process::run(VL_PHOTOS_BINARY, {"--version"});
    ASSERT_EQ(version.exitCode, 0) << version.err;
    std::smatch numbers;
    // The match results hold iterators into this string, so it has to stay alive while numbers is
    // read. Without a line break the whole output is taken.
    const std::string first = version.out.substr(0, version.out.find('\n'));
    ASSERT_TRUE(
        std::regex_match(first, numbers, std::regex(R"(.* (\d+)\.(\d+)\.(\d+)\.(\d+)\.(\d+))")))
        << first;
    // The program prints the date before the build number, the reverse of the constructor's order,
    // so groups 5 and 4 are swapped here. A line ending in 1.2.3.101.4 means build 4 of date 101.
    const VlVersion program(std::stoi(numbers[1]), std::stoi(numbers[2]), std::stoi(numbers[3]),
                            std::stoi(numbers[5]), std::stoul(numbers[4]));
    // The dialog is never opened in this test, so its version and credits must be filled by
    // construction alone.
    CAboutDlg dialog;
    EXPECT_EQ(dialog.m_version,
              aboutVersionText(program, VlLoginManager::instance().getAdminHostname()));

    const vl_test_process::Result ldd = vl_test_process::run("/usr/bin/ldd", {VL_PHOTOS_BINARY});
    ASSERT_EQ(ldd.exitCode, 0) << ldd.err;
    struct Library {
        const char16_t* credited;  // as the credits name it
        const char* soname;        // as ldd lists it
    };
    // The second names are matched as substrings of the ldd output, so "libcurl" also fits a name
    // with a suffix or version after it.
    const Library libraries[] = {
        {u"libjpeg-turbo", "libjpeg.so"}, {u"OpenJPEG", "libopenjp2.so"},
        {u"Berkeley DB", "libdb_cxx"},    {u"ACE", "libACE-"},
        {u"Cairo", "libcairo.so"},        {u"Pango", "libpango-1.0.so"},
        {u"libcurl", "libcurl"},          {u"libgphoto2", "libgphoto2.so"},
        {u"SANE", "libsane.so"},          {u"libproxy", "libproxy.so"},
    };
    // A library missing from the credits is skipped: the check runs from credits to linkage, not
    // the other way.
    for (const Library& library : libraries) {
        if (dialog.m_credits.find(library.credited) != std::u16string::npos) {
            EXPECT_NE(ldd.out.find(library.soname), std::string::npos) << library.soname;
        }
    }
    // Codecs the program does not use are not credited.
    for (const char16_t* absent : {u"Kakadu", u"PICTools"}) {
        EXPECT_EQ(dialog.m_credits.find(absent), std::u16string::npos);
    }
}

TEST_F(AboutTest, TheBannerKeepsItsTemplatePlaceAndCoversNoText) {
    // The banner bitmap is taller than its place when the dialog font is short: it must not
    // grow over the version lines and the notice below it.
    CAboutDlg dialog;
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        // The place is given in dialog units. MapDialogRect turns it into pixels with this
        // dialog's own font, so the expected values follow the font in use.
        RECT place{7, 7, 7 + 380, 7 + 131};
        MapDialogRect(w, &place);
        RECT window{};
        RECT banner{};
        GetWindowRect(w, &window);
        GetWindowRect(GetDlgItem(w, 1276), &banner);
        EXPECT_EQ(banner.left - window.left, place.left);
        EXPECT_EQ(banner.top - window.top, place.top);
        EXPECT_EQ(banner.right - banner.left, place.right - place.left);
        EXPECT_EQ(banner.bottom - banner.top, place.bottom - place.top);
        for (const int text : {1070, 1066}) {
            RECT below{};
            GetWindowRect(GetDlgItem(w, text), &below);
            // The banner's bottom edge is exclusive, so equality means that the two controls touch
            // without overlapping.
            EXPECT_LE(banner.bottom, below.top) << text;
        }
        desktop.key(VK_ESCAPE);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

TEST_F(AboutTest, OkHasTheSizeOfTheOtherDialogsOkAtItsTemplateCorner) {
    // An OK button of an ordinary dialog (template 199, 50 x 14 units of the 8-point face).
    SIZE ordinary{};
    {
        CDialog other(199);
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            RECT ok{};
            GetWindowRect(GetDlgItem(w, IDOK), &ok);
            ordinary = SIZE{ok.right - ok.left, ok.bottom - ok.top};
            desktop.key(VK_ESCAPE);
        });
        other.DoModal();
    }
    // The size is filled in only by the callback, so a callback that never ran leaves 0 and stops
    // the test here.
    ASSERT_GT(ordinary.cy, 20);
    CAboutDlg dialog;
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        RECT window{};
        RECT ok{};
        GetWindowRect(w, &window);
        GetWindowRect(GetDlgItem(w, IDOK), &ok);
        EXPECT_EQ(ok.right - ok.left, ordinary.cx);
        EXPECT_EQ(ok.bottom - ok.top, ordinary.cy);
        // The template place is 16 units high but the ordinary button is 14, so only the right and
        // bottom edges are compared with it: 341 + 50 = 391 and 274 + 16 = 290 units. The size is
        // compared with the other dialog's button instead.
        RECT place{341, 274, 341 + 50, 274 + 16};
        MapDialogRect(w, &place);
        EXPECT_EQ(ok.right - window.left, place.right);
        EXPECT_EQ(ok.bottom - window.top, place.bottom);
        desktop.key(VK_ESCAPE);
    });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
}

}  // namespace
