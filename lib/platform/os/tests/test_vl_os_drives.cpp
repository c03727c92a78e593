/*
 * Checks the drive listing that is read from a mount table. Most of the checks feed it a made-up
 * table through setDriveSources(), whose setting outlasts the call, so each test that changes it
 * sets it back to empty before checking anything. The made-up table is also read by a separate
 * Python script, and both results are compared with each other and with a list written out by
 * hand. The last test uses the machine's real mounts instead.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "platform/os/drives/vl_drives.h"

namespace {

// A container-like table: pseudo file systems, an overlay root, a second mount of the root's
// device, a fixed disk, a bind mount of a device onto a file, two media (one name with an
// escaped blank) and a line cut short.
const char* const kMountInfo =
    "22 28 0:21 / /proc rw,relatime - proc proc rw\n"
    "23 28 0:22 / /sys rw,relatime shared:7 - sysfs sysfs rw\n"
    "24 28 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw,mode=755\n"
    "26 24 0:24 / /dev/shm rw,relatime - tmpfs tmpfs rw\n"
    "28 1 0:40 / / rw,relatime master:1 - overlay overlay rw,lowerdir=/l,upperdir=/u\n"
    "29 28 254:0 /srv /data rw,relatime shared:2 master:3 - ext4 /dev/vda rw\n"
    "30 28 254:0 /etc/hosts /etc/hosts rw - ext4 /dev/vda rw\n"
    "31 28 0:50 / /run/user/1000 rw - tmpfs tmpfs rw\n"
    "32 28 8:17 / /media/ann/NIKON\\040D90 rw,nosuid - vfat /dev/sdb1 rw\n"
    "33 28 8:33 / /run/media/ann/STICK rw,nosuid - exfat /dev/sdc1 rw\n"
    "34 28 8:33 / /run/media/ann/STICK rw,nosuid - exfat /dev/sdc1 rw\n"
    "35 28 8:49 / /mediax/other rw - ext4 /dev/sdd1 rw\n"
    "36 28 8:49 / /broken rw\n";

// Mount points below these folders count as removable. "/mediax/other" in the table begins with
// the same letters as "/media" but is not below it, so it must stay fixed.
const std::vector<std::string> kRoots = {"/media", "/run/media"};

// One line a drive, "1 " or "0 " for removable and then the path. This must match the script's
// output byte for byte, order included.
std::string describe(const std::vector<vl_os::DriveInfo>& drives) {
    std::string out;
    for (const vl_os::DriveInfo& drive : drives) {
        out += (drive.removable ? "1 " : "0 ") + drive.path + "\n";
    }
    return out;
}

TEST(DrivesTest, TheListingEqualsAnIndependentReadingOfTheTable) {
    vl_test_process::TempDir dir;
    const std::string table = dir.file("mountinfo");
    std::ofstream(table) << kMountInfo;
    std::vector<std::string> args = {std::string(VL_SOURCE_DIR) + "/tests/oracles/mount_drives.py",
                                     table};
    // The script gets the same roots as the code under test, after the table's path.
    args.insert(args.end(), kRoots.begin(), kRoots.end());
    const auto oracle = vl_test_process::run(VL_PYTHON, args);
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;

    vl_os::setDriveSources({table, kRoots});
    const std::vector<vl_os::DriveInfo> drives = vl_os::listDrives();
    vl_os::setDriveSources({});
    EXPECT_EQ(describe(drives), oracle.out);
    // What the oracle must have said, so that both cannot be wrong the same way.
    const std::vector<vl_os::DriveInfo> expected = {{"/", false},
                                                    {"/data", false},
                                                    {"/etc/hosts", false},
                                                    {"/media/ann/NIKON D90", true},
                                                    {"/run/media/ann/STICK", true},
                                                    {"/mediax/other", false}};
    EXPECT_EQ(drives, expected);
}

TEST(DrivesTest, EscapesAreDecodedAndOtherBackslashesKept) {
    // An escape is a backslash and three octal digits: \040 is 32, a blank, and \134 is 92, the
    // backslash itself. "\04" has a digit too few and "\089" has digits that are not octal, so
    // both stay as written.
    const struct {
        const char* field;
        const char* decoded;
    } cases[] = {
        {"a\\040b", "a b"},      {"tab\\011x", "tab\tx"},    {"back\\134slash", "back\\slash"},
        {"line\\012", "line\n"}, {"short\\04", "short\\04"}, {"not\\089", "not\\089"},
        {"end\\", "end\\"}};
    for (const auto& c : cases) {
        EXPECT_EQ(vl_os::decodeMountInfoField(c.field), c.decoded) << c.field;
    }
}

TEST(DrivesTest, AnUnreadableTableGivesTheRootAlone) {
    vl_os::setDriveSources({"/nonexistent/mountinfo", kRoots});
    const std::vector<vl_os::DriveInfo> drives = vl_os::listDrives();
    vl_os::setDriveSources({});
    EXPECT_EQ(describe(drives), "0 /\n");
}

TEST(DrivesTest, OnThisMachineEveryDriveIsAMountPoint) {
    // Prints the mount points alone, without a heading and as a flat list, one a line.
    const auto listed = vl_test_process::run("/usr/bin/findmnt", {"-n", "-l", "-o", "TARGET"});
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::set<std::string> targets;
    std::istringstream lines(listed.out);
    for (std::string line; std::getline(lines, line);) {
        targets.insert(line);
    }
    const std::vector<vl_os::DriveInfo> drives = vl_os::listDrives();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives.front().path, "/");
    for (const vl_os::DriveInfo& drive : drives) {
        // The set folds mounts stacked on one path into a single entry, so the count is 1 or 0.
        EXPECT_EQ(targets.count(drive.path), 1u) << drive.path;
    }
}

}  // namespace
