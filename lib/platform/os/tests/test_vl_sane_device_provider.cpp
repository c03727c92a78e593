// Scanners through SANE, against SANE's own "test" backend: the listing, the preview and the
// scan written as a JPEG, checked with scanimage and ImageMagick; a scanner that fails while
// scanning.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "platform/os/device/vl_sane_device_provider.h"

namespace {

using vl_test_process::run;
using vl_test_process::TempDir;

// Set in the process that re-runs the failure case with a scanner whose reads fail.
constexpr const char* kFailingMark = "VL_TEST_SANE_FAILING";

// A SANE configuration folder that enables only the test backend with one colour scanner; its
// reads fail with an I/O error when `failing`.
void writeConfiguration(const std::string& folder, bool failing) {
    std::ofstream(folder + "/dll.conf") << "test\n";
    std::ofstream conf(folder + "/test.conf");
    conf << "number_of_devices 1\nmode Color\ndepth 8\nresolution 50.0\n"
            "test-picture \"Color pattern\"\ngeometry_min 0.0\ngeometry_max 200.0\n"
            "tl_x 0.0\ntl_y 0.0\nbr_x 80.0\nbr_y 100.0\n";
    if (failing) {
        conf << "read-status-code \"SANE_STATUS_IO_ERROR\"\n";
    }
}

// SANE reads its configuration once per process: every test of this process sees one folder.
class SaneConfiguration : public ::testing::Environment {
  public:
    void SetUp() override {
        if (std::getenv(kFailingMark) == nullptr) {
            writeConfiguration(m_folder.path(), false);
            ::setenv("SANE_CONFIG_DIR", m_folder.path().c_str(), 1);
        }
    }
    const std::string& folder() const { return m_folder.path(); }

  private:
    TempDir m_folder;
};

SaneConfiguration* const s_configuration =
    static_cast<SaneConfiguration*>(::testing::AddGlobalTestEnvironment(new SaneConfiguration));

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

TEST(SaneDeviceProvider, TheScanIsAJpegOfWhatTheScannerSends) {
    const std::unique_ptr<vl_os::Device> device = openTestScanner();
    ASSERT_NE(device, nullptr);
    TempDir scratch;
    const std::string ours = scratch.file("scan.jpg");
    ASSERT_EQ(scanTo(*device, ours), 0);

    // SANE's own front end scans the same picture.
    const std::string theirs = scratch.file("scan.pnm");
    const auto scanned =
        run("/bin/sh", {"-c", "timeout 60 scanimage -d test:0 --format=pnm > '" + theirs + "'"});
    ASSERT_EQ(scanned.exitCode, 0) << scanned.err;
    const auto described =
        run("/usr/bin/identify", {"-format", "%m %w %h %[colorspace]\n", ours, theirs});
    ASSERT_EQ(described.exitCode, 0) << described.err;
    EXPECT_EQ(described.out, "JPEG 157 196 sRGB\nPPM 157 196 sRGB\n");
    // The same pixels as ImageMagick's JPEG of scanimage's picture at our quality and
    // subsampling: colour order, orientation and rows all as the scanner sent them.
    const std::string reference = scratch.file("reference.jpg");
    ASSERT_EQ(
        run("/usr/bin/convert", {theirs, "-quality", "90", "-sampling-factor", "2x2", reference})
            .exitCode,
        0);
    const auto compared = run("/usr/bin/compare", {"-metric", "MAE", ours, reference, "null:"});
    const double difference = std::stod(compared.err.substr(compared.err.find('(') + 1));
    EXPECT_LT(difference, 0.02) << compared.err;  // a swapped channel or row order: > 0.1

    // The preview is a smaller scan of the same area, and leaves the settings as they were.
    vl_os::DeviceThumbnail preview;
    device->readThumbnail(device->root(), preview);
    EXPECT_EQ(preview.width, 94);  // 80 mm at 30 dpi
    EXPECT_EQ(preview.height, 118);
    EXPECT_EQ(preview.pixels.size(), static_cast<size_t>((94 * 3 + 3) / 4 * 4 * 118));
    ASSERT_EQ(scanTo(*device, ours), 0);
    const auto again = run("/usr/bin/identify", {"-format", "%w %h", ours});
    EXPECT_EQ(again.out, "157 196");
}

// Runs in a process of its own whose scanner fails every read (see the next test), and closes
// SANE at its end.
TEST(SaneDeviceProvider, FailingScannerCase) {
    if (std::getenv(kFailingMark) == nullptr) {
        GTEST_SKIP() << "run by AScannerThatFailsFailsTheReadAndNothingWaits";
    }
    const std::unique_ptr<vl_os::Device> device = openTestScanner();
    ASSERT_NE(device, nullptr);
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

TEST(SaneDeviceProvider, AScannerThatFailsFailsTheReadAndNothingWaits) {
    if (std::getenv(kFailingMark) != nullptr) {
        GTEST_SKIP();
    }
    TempDir failing;
    writeConfiguration(failing.path(), true);
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const auto result =
        run("/usr/bin/env", {"SANE_CONFIG_DIR=" + failing.path(), std::string(kFailingMark) + "=1",
                             "timeout", "60", self, "--gtest_filter=*FailingScannerCase"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("[  PASSED  ] 1 test"), std::string::npos) << result.out;
}

}  // namespace
