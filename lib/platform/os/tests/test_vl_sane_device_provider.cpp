// Scanners through SANE, against SANE's own "test" backend: the listing, the preview and the
// scan written as a JPEG, checked with scanimage and ImageMagick; a scanner that fails while
// scanning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "platform/os/device/vl_sane_device_provider.h"

namespace {

using vl_test_process::run;
using vl_test_process::TempDir;

// Set in a process that runs one case with a configuration of its own: "failing" or "compare".
constexpr const char* kCaseMark = "VL_TEST_SANE_CASE";

// A SANE configuration folder that enables only the test backend with one scanner: colour,
// 8 bits, 50 dpi over 80 x 100 mm, then `extra` lines that override those.
void writeConfiguration(const std::string& folder, const std::string& extra = "") {
    std::ofstream(folder + "/dll.conf") << "test\n";
    std::ofstream(folder + "/test.conf")
        << "number_of_devices 1\nmode Color\ndepth 8\nresolution 50.0\n"
           "test-picture \"Color pattern\"\ngeometry_min 0.0\ngeometry_max 200.0\n"
           "tl_x 0.0\ntl_y 0.0\nbr_x 80.0\nbr_y 100.0\n"
        << extra;
}

// SANE reads its configuration once per process: every test of this process sees one folder.
class SaneConfiguration : public ::testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv(kCaseMark) == nullptr) {
            writeConfiguration(m_folder.path());
            ::setenv("SANE_CONFIG_DIR", m_folder.path().c_str(), 1);
        }
    }

  private:
    TempDir m_folder;
};

[[maybe_unused]] ::testing::Environment* const s_configuration =
    ::testing::AddGlobalTestEnvironment(new SaneConfiguration);

// Runs OwnProcessCase of this program as `caseName` with `extra` configuration lines (and the
// `backend` SANE loads besides the test backend); its output.
vl_test_process::Result runOwnProcessCase(const std::string& caseName, const std::string& extra,
                                          const std::string& backend = "") {
    TempDir folder;
    writeConfiguration(folder.path(), extra);
    if (!backend.empty()) {
        std::ofstream(folder.path() + "/dll.conf") << backend << "\ntest\n";
        // With the configuration Debian installs for it.
        std::error_code error;
        std::filesystem::copy_file("/etc/sane.d/" + backend + ".conf",
                                   folder.path() + "/" + backend + ".conf", error);
    }
    char self[4096] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) {
        return {};
    }
    return run("/usr/bin/env",
               {"SANE_CONFIG_DIR=" + folder.path(), std::string(kCaseMark) + "=" + caseName,
                "timeout", "60", self, "--gtest_filter=*OwnProcessCase"});
}

std::unique_ptr<vl_os::Device> openTestScanner() {
    vl_os::SaneDeviceProvider provider;
    return provider.open("sane:test:0");
}

// Scans through the provider into `path`; the provider's code.
int32_t scanTo(vl_os::Device& device, const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int32_t code = device.readFile(device.root(), fd);
    ::close(fd);
    return code;
}

TEST(SaneDeviceProvider, ListsTheTestScannerAsOnePicture) {
    vl_os::SaneDeviceProvider provider;
    std::vector<vl_os::DeviceInfo> devices;
    provider.listDevices(devices);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, "sane:test:0");
    EXPECT_EQ(devices[0].name, "test:0");

    for (const char* id : {"sane:", "sane:test:9", "gphoto2:test:0", "test:0"}) {
        EXPECT_EQ(provider.open(id), nullptr) << id;
    }
    const std::unique_ptr<vl_os::Device> device = provider.open(devices[0].id);
    ASSERT_NE(device, nullptr);
    std::vector<vl_os::DeviceItem> items;
    ASSERT_EQ(device->listChildren(device->root(), items), 0);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].fileName, "Scan.jpg");
    EXPECT_FALSE(items[0].isFolder);
    std::vector<vl_os::DeviceItem> inner;
    EXPECT_EQ(device->listChildren(items[0], inner), 0);
    EXPECT_TRUE(inner.empty());
}

// Scans through `device` and checks the JPEG against scanimage's scan of the same scanner: the
// same size and colour space, and the same pixels as ImageMagick's JPEG of scanimage's picture
// at our quality and subsampling (colour order, orientation, rows and sample decoding all as the
// scanner sent them; a swapped channel or row order gives a difference above 0.1).
void expectScanimagesPicture(vl_os::Device& device, const std::string& colorspace) {
    TempDir scratch;
    const std::string ours = scratch.file("scan.jpg");
    ASSERT_EQ(scanTo(device, ours), 0);
    const std::string theirs = scratch.file("scan.pnm");
    const auto scanned =
        run("/bin/sh", {"-c", "timeout 60 scanimage -d test:0 --format=pnm > '" + theirs + "'"});
    ASSERT_EQ(scanned.exitCode, 0) << scanned.err;
    const auto size = run("/usr/bin/identify", {"-format", "%w %h", theirs});
    ASSERT_FALSE(size.out.empty()) << size.err;
    const auto described = run("/usr/bin/identify", {"-format", "%w %h %[colorspace]", ours});
    EXPECT_EQ(described.out, size.out + " " + colorspace) << described.err;
    const std::string reference = scratch.file("reference.jpg");
    ASSERT_EQ(
        run("/usr/bin/convert", {theirs, "-quality", "90", "-sampling-factor", "2x2", reference})
            .exitCode,
        0);
    const auto compared = run("/usr/bin/compare", {"-metric", "MAE", ours, reference, "null:"});
    ASSERT_NE(compared.err.find('('), std::string::npos) << compared.err;
    const double difference = std::stod(compared.err.substr(compared.err.find('(') + 1));
    EXPECT_LT(difference, 0.02) << compared.err;
}

TEST(SaneDeviceProvider, TheScanIsAJpegOfWhatTheScannerSends) {
    const std::unique_ptr<vl_os::Device> device = openTestScanner();
    ASSERT_NE(device, nullptr);
    expectScanimagesPicture(*device, "sRGB");

    // The preview is a smaller scan of the same area, and leaves the settings as they were.
    vl_os::DeviceThumbnail preview;
    device->readThumbnail(device->root(), preview);
    EXPECT_EQ(preview.width, 94);  // 80 mm at 30 dpi
    EXPECT_EQ(preview.height, 118);
    EXPECT_EQ(preview.pixels.size(), static_cast<size_t>((94 * 3 + 3) / 4 * 4 * 118));
    TempDir scratch;
    ASSERT_EQ(scanTo(*device, scratch.file("again.jpg")), 0);
    const auto again = run("/usr/bin/identify", {"-format", "%w %h", scratch.file("again.jpg")});
    EXPECT_EQ(again.out, "157 196");
}

// Runs in a process of its own (runOwnProcessCase): "compare" checks a scan against
// scanimage's; "failing" has a scanner whose reads fail, and closes SANE at its end; "exit"
// lists the scanners and leaves SANE to the exit.
TEST(SaneDeviceProvider, OwnProcessCase) {
    const char* caseName = std::getenv(kCaseMark);
    if (caseName == nullptr) {
        GTEST_SKIP() << "run by the tests below in processes of their own";
    }
    if (std::string(caseName) == "exit") {
        // Lists with every configured backend loaded; the process then ends as a normal exit.
        std::vector<vl_os::DeviceInfo> devices;
        vl_os::SaneDeviceProvider().listDevices(devices);
        EXPECT_FALSE(devices.empty());
        return;
    }
    const std::unique_ptr<vl_os::Device> device = openTestScanner();
    ASSERT_NE(device, nullptr);
    if (std::string(caseName) == "compare") {
        const char* colorspace = std::getenv("VL_TEST_SANE_COLORSPACE");
        expectScanimagesPicture(*device, colorspace != nullptr ? colorspace : "");
        return;
    }
    TempDir scratch;
    EXPECT_EQ(scanTo(*device, scratch.file("scan.jpg")), vl_os::kDeviceReadFailed);
    vl_os::DeviceThumbnail preview;
    device->readThumbnail(device->root(), preview);
    EXPECT_TRUE(preview.pixels.empty());
    EXPECT_EQ(preview.width, 0);

    // Once SANE is closed, as the program's fast exit closes it, nothing reaches a scanner.
    vl_os::SaneDeviceProvider::closeSane();
    EXPECT_EQ(scanTo(*device, scratch.file("after.jpg")), vl_os::kDeviceReadFailed);
    std::vector<vl_os::DeviceInfo> devices;
    vl_os::SaneDeviceProvider().listDevices(devices);
    EXPECT_TRUE(devices.empty());
    EXPECT_EQ(openTestScanner(), nullptr);
}

// Grey at 8 and 16 bits, line art, a three-pass colour scanner and a hand scanner (which
// does not know its height before the end), each decoded as scanimage decodes it.
TEST(SaneDeviceProvider, EveryScanModeGivesWhatScanimageGets) {
    if (std::getenv(kCaseMark) != nullptr) {
        GTEST_SKIP();
    }
    struct Case {
        const char* configuration;
        const char* colorspace;
    };
    const Case cases[] = {
        {"mode Gray\n", "Gray"},
        {"mode Gray\ndepth 16\n", "Gray"},
        {"mode Gray\ndepth 1\ntest-picture \"Grid\"\n", "Gray"},
        {"three-pass true\nthree-pass-order GBR\n", "sRGB"},
        {"hand-scanner true\n", "sRGB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configuration);
        ::setenv("VL_TEST_SANE_COLORSPACE", c.colorspace, 1);
        const auto result = runOwnProcessCase("compare", c.configuration);
        ::unsetenv("VL_TEST_SANE_COLORSPACE");
        EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
        EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
    }
}

TEST(SaneDeviceProvider, AScannerThatFailsFailsTheReadAndNothingWaits) {
    if (std::getenv(kCaseMark) != nullptr) {
        GTEST_SKIP();
    }
    // A picture of 2 x 2 mm: the test backend's reader thread has written it and ended before
    // the scan is cancelled. A larger one keeps the thread busy, and the backend cancels it
    // asynchronously, which can leave it holding malloc's lock and hang its join (a third of the
    // runs with 80 x 100 mm), whatever the program does.
    const auto result = runOwnProcessCase(
        "failing", "br_x 2.0\nbr_y 2.0\nread-status-code \"SANE_STATUS_IO_ERROR\"\n");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

// Backends that keep static objects made while listing (genesys does) are closed before those
// objects go: a program that listed scanners ends normally instead of crashing in its exit.
TEST(SaneDeviceProvider, AProcessThatListedWithOtherBackendsExitsCleanly) {
    if (std::getenv(kCaseMark) != nullptr) {
        GTEST_SKIP();
    }
    const auto result = runOwnProcessCase("exit", "", "genesys");
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

}  // namespace
