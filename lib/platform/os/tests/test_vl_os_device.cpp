/*
 * Checks the decoding of device pictures and the walk through a folder that stands in for a
 * device. The preview tests have a Python script write a JPEG into a scratch folder, read it back
 * as bytes and pass those whole, cut short or with a false thumbnail length to the decoders. One
 * thumbnail object is reused through each of these tests, so a failed decode must also clear what
 * an earlier one left. The folder test builds a small tree with symbolic links and walks it
 * through the provider's own listing calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "platform/os/device/vl_device_preview.h"
#include "platform/os/device/vl_folder_device_provider.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> readBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DevicePreviewTest : public ::testing::Test {
  protected:
    // A 32 x 32 JPEG with an 8 x 8 EXIF thumbnail whose declared length is `extra` bytes more
    // than it holds.
    std::vector<uint8_t> pictureWithThumbnail(int extra) {
        const fs::path file = fs::path(m_scratch.path()) / "p.jpg";
        const std::string command = std::string(VL_PYTHON) + " " + VL_SOURCE_DIR +
                                    "/lib/platform/os/tests/device_fixture.py thumb '" +
                                    file.string() + "' " + std::to_string(extra);
        // EXPECT rather than ASSERT, because a fatal assertion can only stand in a function that
        // returns void.
        EXPECT_EQ(std::system(command.c_str()), 0);
        return readBytes(file);
    }

    vl_test_process::TempDir m_scratch;
};

TEST_F(DevicePreviewTest, ThumbnailOnlyWhenItsDeclaredSizeHolds) {
    vl_os::DeviceThumbnail thumbnail;
    const std::vector<uint8_t> honest = pictureWithThumbnail(0);
    ASSERT_TRUE(vl_os::decodeJpegFileThumbnail(honest.data(), honest.size(), thumbnail));
    EXPECT_EQ(thumbnail.width, 8);
    EXPECT_EQ(thumbnail.height, 8);
    // 8 rows of 24 bytes: 8 pixels of 3 bytes each, with no padding between rows.
    ASSERT_EQ(thumbnail.pixels.size(), 8u * 24);
    // Pure green in blue-green-red order (JPEG rounding allows a little).
    EXPECT_LE(thumbnail.pixels[0], 8);
    EXPECT_GE(thumbnail.pixels[1], 247);
    EXPECT_LE(thumbnail.pixels[2], 8);

    // The EXIF block alone, as a camera library hands it over, with and without its prefix.
    const uint8_t prefix[] = {'E', 'x', 'i', 'f', 0, 0};
    // The first "Exif" followed by two zero bytes marks where the block starts inside the JPEG
    // file.
    const auto exif = std::search(honest.begin(), honest.end(), prefix, prefix + 6);
    ASSERT_NE(exif, honest.end());
    // Skipping 0 bytes leaves the prefix on the block, skipping 6 takes it off; both forms must
    // decode. The size shrinks with the start, so the block still ends with the file.
    for (size_t skip : {size_t{0}, size_t{6}}) {
        const uint8_t* block = &*exif + skip;
        const size_t size = static_cast<size_t>(honest.end() - exif) - skip;
        ASSERT_TRUE(vl_os::decodeExifBlockThumbnail(block, size, thumbnail)) << skip;
        EXPECT_EQ(thumbnail.width, 8);
    }

    // From one byte too many up to the largest 32-bit signed value, where adding an offset in that
    // type would overflow. The thumbnail still holds the 8 x 8 picture before the first round, so
    // the zero checks show that failure resets it.
    for (int extra : {1, 4000, 0x7fffffff}) {
        const std::vector<uint8_t> liar = pictureWithThumbnail(extra);
        EXPECT_FALSE(vl_os::decodeJpegFileThumbnail(liar.data(), liar.size(), thumbnail)) << extra;
        EXPECT_TRUE(thumbnail.pixels.empty());
        EXPECT_EQ(thumbnail.width, 0);
        EXPECT_EQ(thumbnail.height, 0);
    }
}

TEST_F(DevicePreviewTest, PreviewCutShortGivesNothing) {
    const std::vector<uint8_t> picture = pictureWithThumbnail(0);
    vl_os::DeviceThumbnail thumbnail;
    ASSERT_TRUE(vl_os::decodePreviewJpeg(picture.data(), picture.size(), thumbnail));
    EXPECT_EQ(thumbnail.width, 32);
    EXPECT_EQ(thumbnail.pixels.size(), 32u * 96);
    // The cuts lose the last 40 bytes, lose half the file, leave 3 bytes and leave none. The full
    // decode above filled the thumbnail, so it has to be emptied here.
    for (size_t keep : {picture.size() - 40, picture.size() / 2, size_t{3}, size_t{0}}) {
        EXPECT_FALSE(vl_os::decodePreviewJpeg(picture.data(), keep, thumbnail)) << keep;
        EXPECT_TRUE(thumbnail.pixels.empty());
        EXPECT_EQ(thumbnail.width, 0);
    }
    const uint8_t text[] = "not a picture";
    EXPECT_FALSE(vl_os::decodeJpegFileThumbnail(text, sizeof text, thumbnail));
    EXPECT_FALSE(vl_os::decodeExifBlockThumbnail(text, sizeof text, thumbnail));
}

// Link loops on the descent path are not entered; a link to a folder elsewhere is.
TEST(FolderDeviceTest, LinkLoopsEndAndFoldersFollowLinks) {
    vl_test_process::TempDir scratch;
    const fs::path medium = fs::path(scratch.path()) / "CARD";
    const fs::path other = fs::path(scratch.path()) / "other";
    fs::create_directories(medium / "DCIM" / "a" / "b");
    fs::create_directories(other);
    std::ofstream(other / "x.jpg") << "x";
    std::ofstream(medium / "DCIM" / "a" / "b" / "y.jpg") << "y";
    // A relative target counts from the link's own folder: "../.." from DCIM/a/b is DCIM, an
    // ancestor of the link, so following it would never end.
    fs::create_directory_symlink("../..", medium / "DCIM" / "a" / "b" / "up");
    fs::create_directory_symlink(other, medium / "DCIM" / "elsewhere");
    // The target does not exist, so this entry may turn up neither as a file nor as a folder in
    // the result below.
    fs::create_symlink("missing", medium / "DCIM" / "broken.jpg");

    vl_os::FolderDeviceProvider provider({scratch.path()});
    std::unique_ptr<vl_os::Device> device = provider.open("folder:" + medium.string());
    ASSERT_NE(device, nullptr);
    // Every file reached, each folder once.
    std::vector<std::string> files;
    // The vector serves as a stack of folders still to list. The order of visits does not matter,
    // as the files are sorted before they are compared.
    std::vector<vl_os::DeviceItem> pending{device->root()};
    while (!pending.empty()) {
        // Copied, not referenced: pop_back() destroys the element.
        const vl_os::DeviceItem folder = pending.back();
        pending.pop_back();
        std::vector<vl_os::DeviceItem> children;
        ASSERT_EQ(device->listChildren(folder, children), 0);
        // A bound far above the handful of entries made here, so that a followed loop fails the
        // test instead of hanging it.
        ASSERT_LT(files.size() + pending.size(), 100u) << "the walk does not end";
        for (const vl_os::DeviceItem& child : children) {
            if (child.isFolder) {
                pending.push_back(child);
            } else {
                files.push_back(child.folder + "/" + child.fileName);
            }
        }
    }
    std::sort(files.begin(), files.end());
    // A folder entered twice would show up as a repeated name, since the list keeps duplicates.
    EXPECT_EQ(files, (std::vector<std::string>{"/DCIM/a/b/y.jpg", "/DCIM/elsewhere/x.jpg"}));

    std::vector<vl_os::DeviceInfo> devices;
    provider.listDevices(devices);
    // The folder "other" lies beside CARD under the same root, yet CARD alone is expected as a
    // device.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].id, "folder:" + medium.string());
    EXPECT_EQ(devices[0].name, "CARD");
}

}  // namespace
