/*
 * Checks the helpers for text, sizes, dates, disk space, folders and the user name, several of
 * them against what the system's own commands report. The disk tests pass in a replacement for the
 * file-system query, so the amount of free space is under their control. The folder tests steer
 * the helpers through HOME and the XDG variables, which belong to the whole process, so the
 * fixture puts HOME back, clears the others and works below a scratch folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "framework/text/vl_text_encoding.h"
#include "platform/res_lookup.h"
#include "platform/user_data_folder.h"
#include "platform/win32_helpers.h"
#include "test_support.h"

using photos_test::run;

namespace {

TEST(TextHelpers, BlankAndHasText) {
    struct Case {
        std::u16string text;
        bool blank;
        bool has;
    };
    // The no-break space U+00A0 counts as blank, like the ASCII ones, and in these cases the two
    // helpers are exact opposites.
    for (const auto& c : {Case{u"", true, false}, Case{u" \t\r\n", true, false},
                          Case{u" a ", false, true}, Case{u"\u00a0", true, false}}) {
        EXPECT_EQ(isBlankText(c.text), c.blank);
        EXPECT_EQ(hasText(c.text), c.has);
    }
}

TEST(TextHelpers, FormatByteSizeUsesStrictLimits) {
    struct Case {
        float count;
        const char16_t* text;
    };
    // A unit changes only above its limit: 1048576 / 1024 still reads 1024.0KB, and one byte more
    // reads 1.0MB. A float holds these counts exactly, including 1048577, so rounding can't blur
    // the edge.
    for (const auto& c :
         {Case{0, u"0.0KB"}, Case{1048576, u"1024.0KB"}, Case{1048577, u"1.0MB"},
          Case{1073741824, u"1024.0MB"}, Case{1536, u"1.5KB"}, Case{3221225472.0f, u"3.0GB"}}) {
        EXPECT_EQ(formatByteSize(c.count), c.text) << c.count;
    }
}

TEST(TextHelpers, FormatCommentDateMatchesDateInEveryMonth) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    for (int month = 0; month < 12; ++month) {
        // Each step is 2629800 + 259200 seconds, or 33.4375 days, so month and day both move. Step
        // 6 lands on June 2, 2024, which shows that a single-digit day gets no leading zero.
        const std::time_t t = 1700000000 + month * 2629800 + month * 86400 * 3;
        std::string expected =
            run("LC_ALL=C TZ=UTC date -d @" + std::to_string(t) + " '+%B %-d, %Y'");
        while (!expected.empty() && expected.back() == '\n')
            expected.pop_back();
        EXPECT_EQ(wideToOsUtf8(formatCommentDate(t)), expected) << t;
    }
    ::unsetenv("TZ");
    ::tzset();
}

TEST(TextHelpers, EmailAddresses) {
    EXPECT_TRUE(isValidEmailAddress(u"a.b+c@mail.x.org"));
    // In turn: nothing before the @, no dot in the domain, a last part that is too long, a space,
    // and an empty text.
    for (const char16_t* bad : {u"@x.org", u"a@b", u"a@b.toolongtld", u"a b@x.org", u""}) {
        EXPECT_FALSE(isValidEmailAddress(bad)) << wideToOsUtf8(bad);
    }
    EXPECT_FALSE(isValidEmailAddress(nullptr));
}

// The injected file-system query: fragments of 1 byte (blocks of 4096), or a failure.
unsigned long long g_freeBytes = 0;
int fakeStatvfs(const char*, struct statvfs* info) {
    *info = {};
    info->f_frsize = 1;
    // Differs from f_frsize on purpose: f_bfree counts fragments, and multiplying by this size
    // instead would make 52428800 look 4096 times larger and break the first check.
    info->f_bsize = 4096;
    info->f_bfree = g_freeBytes;
    info->f_bavail = 0;  // the user's share must not decide
    return 0;
}
int failingStatvfs(const char*, struct statvfs*) {
    errno = EIO;
    return -1;
}

TEST(DiskSpace, MoreThanFiftyMebibytesOfAllFreeBytes) {
    // 50 * 1024 * 1024 = 52428800 is still refused; one more byte is enough.
    g_freeBytes = 52428800;
    EXPECT_FALSE(hasFreeDiskSpace("/", fakeStatvfs));
    g_freeBytes = 52428801;
    EXPECT_TRUE(hasFreeDiskSpace("/", fakeStatvfs));
    // When the query fails, the answer is true, so an unreadable or missing folder does not count
    // as a full disk.
    EXPECT_TRUE(hasFreeDiskSpace("/", failingStatvfs));
    EXPECT_TRUE(hasFreeDiskSpace("/no/such/folder"));
}

// Loads the branding module that the tests read the product name from and saves HOME, which they
// overwrite. TearDown undoes this in reverse order, with the scratch folder last.
class FolderTest : public photos_test::ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        ASSERT_TRUE(loadBrandingModule(photos_test::shippedBrandingFolder()));
        // Copied into a string because the tests change HOME later; an unset HOME becomes an empty
        // string, since building a std::string from null is undefined.
        m_home = ::getenv("HOME") ? ::getenv("HOME") : "";
    }
    void TearDown() override {
        unloadBrandingModule();
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("HOME", m_home.c_str(), 1);
        ScratchFolder::TearDown();
    }
    std::string m_home;
};

TEST_F(FolderTest, UserDataFolderFollowsTheDataHome) {
    const std::u16string product = loadResString(2031);
    ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    EXPECT_EQ(GetUserDataFolder().getText(),
              osUtf8ToWide((m_dir / "data").string()) + u"/" + product);
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", (m_dir / "home").c_str(), 1);
    EXPECT_EQ(GetUserDataFolder().getText(),
              osUtf8ToWide((m_dir / "home").string()) + u"/.local/share/" + product);

    // These four bytes are U+1F600, which takes two UTF-16 units, so the path survives only if the
    // conversion handles surrogate pairs in both directions.
    const std::string emoji = (m_dir / "d\xF0\x9F\x98\x80ta").string();
    ::setenv("XDG_DATA_HOME", emoji.c_str(), 1);
    const VlPath folder = GetUserDataFolder();
    EXPECT_EQ(folder.getText(), osUtf8ToWide(emoji) + u"/" + product);
    EXPECT_NE(folder.getText().find(u"\U0001F600"), std::u16string::npos);
    // Files made there keep their names.
    ASSERT_TRUE(ensureDirectoryPath(folder.getText()));
    const std::u16string name = u"photo \U0001F4F7 \u00e9.jpg";
    // The temporary stream closes at the end of the statement, so the file exists before the
    // folder is listed.
    std::ofstream(wideToOsUtf8(folder.getText() + u"/" + name)) << "x";
    std::vector<std::u16string> names;
    std::filesystem::directory_iterator it(wideToOsUtf8(folder.getText()));
    for (const auto& entry : it)
        names.push_back(osUtf8ToWide(entry.path().filename().string()));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], name);
}

TEST_F(FolderTest, SpecialFoldersAreMadeWhenMissing) {
    ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
    std::u16string path;
    ASSERT_TRUE(getSpecialFolderPath(kCsidlStartup, path));
    EXPECT_EQ(path, osUtf8ToWide((m_dir / "config" / "autostart").string()));
    struct stat info {};
    ASSERT_EQ(::stat((m_dir / "config" / "autostart").c_str(), &info), 0);
    // The mask keeps only the permission bits: the new folder is open to its owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    ::setenv("XDG_DATA_HOME", (m_dir / "data").c_str(), 1);
    ASSERT_TRUE(getSpecialFolderPath(kCsidlAppData, path));
    EXPECT_EQ(path, osUtf8ToWide((m_dir / "data").string()));
    ::setenv("HOME", (m_dir / "home").c_str(), 1);
    // The pictures folder resolves to HOME itself here, while an unknown id such as 0x7777 is
    // refused.
    ASSERT_TRUE(getSpecialFolderPath(kCsidlMyPictures, path));
    EXPECT_EQ(path, osUtf8ToWide((m_dir / "home").string()));
    EXPECT_FALSE(getSpecialFolderPath(0x7777, path));

    // A read-only folder still answers true: it is a folder.
    ASSERT_TRUE(ensureDirectoryPath(osUtf8ToWide((m_dir / "ro").string())));
    ::chmod((m_dir / "ro").c_str(), 0500);
    EXPECT_TRUE(ensureDirectoryPath(osUtf8ToWide((m_dir / "ro").string())));
    // An existing path is not enough: a plain file in the folder's place makes the call fail.
    std::ofstream(m_dir / "plain") << "x";
    EXPECT_FALSE(ensureDirectoryPath(osUtf8ToWide((m_dir / "plain").string())));
}

TEST(UserName, IsTheLoginName) {
    std::string expected = run("id -un");
    // The command's output ends in a newline that the helper's answer does not have.
    while (!expected.empty() && expected.back() == '\n')
        expected.pop_back();
    EXPECT_EQ(wideToOsUtf8(getWindowsUserName()), expected);
}

}  // namespace
