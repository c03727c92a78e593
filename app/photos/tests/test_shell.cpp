/*
 * Checks the autostart entry that starts the program after a reboot and the call that opens a file
 * or its folder on the desktop. Entries are written under a scratch configuration folder, then
 * judged by desktop-file-validate and by a Python script that recovers the command's arguments.
 * Opening is observed through a stub that records the arguments it gets. The fixture restores
 * PATH, which is shared by the whole process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "platform/os/shell/vl_desktop_entry.h"
#include "platform/res_lookup.h"
#include "platform/win32_helpers.h"
#include "support/stub_opener.h"
#include "test_support.h"

using photos_test::quoted;
using photos_test::run;

namespace fs = std::filesystem;

namespace {

// Each NUL ends a part, so "a\0\0" gives "a" and an empty string, and text after the last NUL is
// dropped. NUL suits as the separator because it cannot occur inside a program argument.
std::vector<std::string> splitAtNul(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    return parts;
}

// A file that cannot be opened reads as an empty string.
std::string readWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class StartupAndOpenerTest : public photos_test::ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        ::setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        ASSERT_TRUE(loadBrandingModule(photos_test::shippedBrandingFolder()));
        m_path = ::getenv("PATH") ? ::getenv("PATH") : "";
    }
    void TearDown() override {
        unloadBrandingModule();
        ::unsetenv("XDG_CONFIG_HOME");
        ::setenv("PATH", m_path.c_str(), 1);
        ScratchFolder::TearDown();
    }
    std::vector<std::string> execArguments(const fs::path& entry) {
        return splitAtNul(run(std::string(VL_PYTHON) + " " + VL_SOURCE_DIR +
                              "/tests/oracles/desktop_exec.py " + quoted(entry.string())));
    }
    std::string m_path;
};

TEST_F(StartupAndOpenerTest, StartupEntryIsValidAndStartsThisProgramAfterReboot) {
    ASSERT_TRUE(createStartupShortcut());
    const fs::path entry = m_dir / "config" / "autostart" / wideToOsUtf8(loadResString(2051));
    ASSERT_TRUE(fs::exists(entry));
    // The validator's messages and exit code are compared together, so a mere warning fails the
    // check too.
    EXPECT_EQ(run("desktop-file-validate " + quoted(entry.string()) + " 2>&1; echo rc=$?"),
              "rc=0\n");
    const std::string self = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(execArguments(entry), (std::vector<std::string>{self, "--launch-reason", "reboot"}));
    // The newline at the end keeps a longer name with the same beginning from matching.
    EXPECT_NE(readWhole(entry).find("Name=" + wideToOsUtf8(loadResString(716)) + "\n"),
              std::string::npos);

    // A second call replaces the file.
    std::ofstream(entry) << "stale";
    ASSERT_TRUE(createStartupShortcut());
    // rfind with position 0 tests for a prefix, so the check fails if the old text still stands
    // before the new entry.
    EXPECT_EQ(readWhole(entry).rfind("[Desktop Entry]\n", 0), 0u);
}

TEST_F(StartupAndOpenerTest, ExecQuotingSurvivesAwkwardProgramPaths) {
    // The second path mixes characters that need a backslash inside a quoted Exec argument with a
    // percent sign, which otherwise begins a field code.
    for (const std::string& program :
         {std::string("/opt/my photos/photos"), std::string("/opt/a\"b`c$d\\e/100%/x;y")}) {
        const fs::path entry = m_dir / "entry.desktop";
        ASSERT_TRUE(
            vl_os::writeAutostartEntry(entry, "Photos", {program, "--launch-reason", "reboot"}));
        EXPECT_EQ(run("desktop-file-validate " + quoted(entry.string()) + " 2>&1; echo rc=$?"),
                  "rc=0\n")
            << readWhole(entry);
        EXPECT_EQ(execArguments(entry),
                  (std::vector<std::string>{program, "--launch-reason", "reboot"}))
            << readWhole(entry);
    }
}

TEST_F(StartupAndOpenerTest, OpenerGetsThePathAsOneArgument) {
    photos_test::StubOpener opener(m_dir);

    // Spaces, both kinds of quote and a semicolon would split or end the argument if the path went
    // through a shell unquoted.
    const std::string awkward = (m_dir / "my \"odd\" it's; folder" / "a b.jpg").string();
    struct Case {
        bool select;
        std::string expected;
    };
    // With select set, the opener is expected to get the parent folder and not the file itself.
    for (const auto& c : {Case{false, awkward}, Case{true, fs::path(awkward).parent_path()}}) {
        opener.clear();
        ASSERT_TRUE(showInExplorer(osUtf8ToWide(awkward), c.select));
        // The record is read only after a call has arrived, and the clearing above keeps the
        // previous case's call from counting.
        ASSERT_TRUE(opener.waitForCalls(1));
        EXPECT_EQ(opener.calls(), std::vector<std::vector<std::string>>{{c.expected}});
    }

    ::setenv("PATH", (m_dir / "empty").c_str(), 1);
    // PATH now names a folder without an opener, and the failure to start one must reach the
    // caller.
    EXPECT_FALSE(showInExplorer(osUtf8ToWide(awkward), false));
}

}  // namespace
