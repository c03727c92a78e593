/*
 * Checks the shell helpers for free space, user folders, copying, folder listings and the login
 * name against the real system. Where a standard program knows the answer (stat, cat, id), its
 * output is the yardstick. The fixture gives each test its own scratch folder, and the folder test
 * points HOME and the XDG variables into it. Those variables belong to the whole process, so the
 * order in which they are set and cleared decides what each check sees.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/tests/test_process_util.h"
#include "platform/os/shell/vl_disk_space.h"
#include "platform/os/shell/vl_file_copy.h"
#include "platform/os/shell/vl_folder_listing.h"
#include "platform/os/shell/vl_user_account.h"
#include "platform/os/shell/vl_xdg_folders.h"

namespace fs = std::filesystem;

namespace {

// Returns what the command writes to standard output. The exit status is dropped and a pipe that
// cannot be opened gives an empty string, so a failure shows only as output that does not match.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
            out += buffer;
        ::pclose(pipe);
    }
    return out;
}

class ShellTest : public ::testing::Test {
  protected:
    vl_test_process::TempDir m_scratch;
    // Initialised from m_scratch, so it has to be declared after it.
    fs::path m_dir{m_scratch.path()};
};

TEST_F(ShellTest, FreeSpaceAgreesWithStat) {
    // Free blocks × fragment size, and the blocks available to the user × fragment size; the
    // two reads race with other writers, so allow for a little drift.
    unsigned long long blocks = 0, available = 0, fragment = 0;
    // Asks for the free blocks, the blocks available to ordinary users and the fragment size, in
    // that order; all three must be parsed for the figures to mean anything.
    ASSERT_EQ(std::sscanf(run("stat -f -c '%f %a %S' " + m_dir.string()).c_str(), "%llu %llu %llu",
                          &blocks, &available, &fragment),
              3);
    const auto space = vl_os::queryFreeSpace(m_dir.c_str());
    ASSERT_TRUE(space);
    // 64 MiB, or 67108864 bytes.
    const double slack = 64.0 * 1024 * 1024;
    EXPECT_NEAR(static_cast<double>(space->totalFree), static_cast<double>(blocks * fragment),
                slack);
    EXPECT_NEAR(static_cast<double>(space->userAvailable),
                static_cast<double>(available * fragment), slack);
    const auto user = vl_os::userFreeBytes(m_dir.c_str());
    ASSERT_TRUE(user);
    EXPECT_NEAR(static_cast<double>(*user), static_cast<double>(available * fragment), slack);
    // A path that does not exist gives no value rather than zero bytes free.
    EXPECT_FALSE(vl_os::userFreeBytes((m_dir / "missing").c_str()));
}

TEST_F(ShellTest, FoldersFollowTheXdgVariablesAndUserDirs) {
    const fs::path config = m_dir / "config";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    ::setenv("HOME", (m_dir / "home").c_str(), 1);
    EXPECT_EQ(vl_os::configHome(), config);
    EXPECT_EQ(vl_os::dataHome(), m_dir / "data");
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    // A relative value counts as unset, so the default below HOME is used.
    EXPECT_EQ(vl_os::dataHome(), m_dir / "home" / ".local/share");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(vl_os::configHome(), m_dir / "home" / ".config");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    // The configuration folder does not exist yet, so there is no user-dirs.dirs to read and the
    // home folder is the answer.
    EXPECT_EQ(vl_os::userDirectory("PICTURES"), m_dir / "home");
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs")
        << "# written by the desktop\nXDG_PICTURES_DIR=\"$HOME/My Pictures\"\n"
           "XDG_DOCUMENTS_DIR=\"/srv/docs\"\nXDG_DESKTOP_DIR=\"$HOME/\"\n";
    EXPECT_EQ(vl_os::userDirectory("PICTURES"), m_dir / "home" / "My Pictures");
    EXPECT_EQ(vl_os::userDirectory("DOCUMENTS"), fs::path("/srv/docs"));
    // "$HOME/" leaves nothing after the slash and must give the home folder itself; a trailing
    // slash would make the two paths compare unequal.
    EXPECT_EQ(vl_os::userDirectory("DESKTOP"), m_dir / "home");
    // No line names MUSIC, so the whole file is read and the home folder returned.
    EXPECT_EQ(vl_os::userDirectory("MUSIC"), m_dir / "home");

    ASSERT_TRUE(vl_os::makeFolders(m_dir / "new" / "deeper"));
    struct stat info {};
    ::stat((m_dir / "new" / "deeper").c_str(), &info);
    // The usual umasks clear only bits of the group and others, which 0700 does not have, so the
    // mode comes out whole.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    std::ofstream(m_dir / "file") << "x";
    // mkdir reports that the name exists, as it would for a folder; the closing folder check is
    // what makes this false.
    EXPECT_FALSE(vl_os::makeFolders(m_dir / "file"));
    // Here mkdir itself fails, because a component of the path is a file.
    EXPECT_FALSE(vl_os::makeFolders(m_dir / "file" / "below"));
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
}

TEST_F(ShellTest, CopiesReplaceFilesAndCreateFolders) {
    fs::create_directories(m_dir / "src" / "sub");
    std::ofstream(m_dir / "src" / "a.txt") << "new";
    std::ofstream(m_dir / "src" / "sub" / "b.txt") << "b";
    fs::create_directories(m_dir / "dst");
    std::ofstream(m_dir / "dst" / "a.txt") << "old";
    // The contents of "src" are merged into the existing "dst": a.txt is replaced and the missing
    // folder "sub" is made. No "dst/src" appears in the paths read below.
    ASSERT_TRUE(vl_os::copyFiles(m_dir / "src", m_dir / "dst"));
    EXPECT_EQ(run("cat " + (m_dir / "dst" / "a.txt").string()), "new");
    EXPECT_EQ(run("cat " + (m_dir / "dst" / "sub" / "b.txt").string()), "b");
    // The target does not exist, so it is taken as the new file's name, and its parent "made" is
    // created on the way.
    ASSERT_TRUE(vl_os::copyFiles(m_dir / "src" / "a.txt", m_dir / "made" / "c.txt"));
    EXPECT_EQ(run("cat " + (m_dir / "made" / "c.txt").string()), "new");
    // Now "made" is a folder, so the file goes into it under its own name.
    ASSERT_TRUE(vl_os::copyFiles(m_dir / "src" / "a.txt", m_dir / "made"));
    EXPECT_TRUE(fs::exists(m_dir / "made" / "a.txt"));
    EXPECT_FALSE(vl_os::copyFiles(m_dir / "missing", m_dir / "dst"));
}

TEST_F(ShellTest, FolderListingsComeInNameOrderWithoutRegardToCase) {
    // Made in a shuffled order; the listing's order is the names' whatever the file system keeps.
    const std::vector<std::string> made = {"PORTRAIT_2.jpg",
                                           "b",
                                           "IMG_1007.jpg",
                                           "alpha",
                                           "Alpha",
                                           "IMG_1002.jpg",
                                           "img_1003.JPG",
                                           "PORTRAIT_1.jpg",
                                           "\xc3\x9c.jpg",
                                           "_x",
                                           "Zed"};
    for (const std::string& name : made)
        std::ofstream(m_dir / name) << name;
    // The last name made is U+00DC in UTF-8. Case is set aside for A-Z only, and its unit 0xDC is
    // above "z" (0x7A), so it comes after "Zed".
    const auto listed = vl_os::listFolderInNameOrder(m_dir.string());
    ASSERT_TRUE(listed.has_value());
    // "_" lies between the upper- and lower-case letters, so it sorts before any letter once
    // case is set aside; "Alpha" and "alpha" differ only in case: the plain units decide.
    EXPECT_EQ(*listed, (std::vector<std::string>{"_x", "Alpha", "alpha", "b", "IMG_1002.jpg",
                                                 "img_1003.JPG", "IMG_1007.jpg", "PORTRAIT_1.jpg",
                                                 "PORTRAIT_2.jpg", "Zed", "\xc3\x9c.jpg"}));
    // A folder that cannot be opened gives no value, which a caller can tell from an empty
    // listing.
    EXPECT_FALSE(vl_os::listFolderInNameOrder((m_dir / "missing").string()).has_value());
}

TEST(UserAccount, LoginNameIsTheAccountOfTheEffectiveUser) {
    std::string expected = run("id -un");
    // id ends its output with a line break, which is not part of the name.
    while (!expected.empty() && expected.back() == '\n')
        expected.pop_back();
    EXPECT_EQ(vl_os::loginName(), expected);
}

}  // namespace
