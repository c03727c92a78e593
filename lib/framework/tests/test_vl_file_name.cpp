/*
 * Runs the file operations against real files in a temporary folder that each test gets for
 * itself. An operation reports through its status argument, with 0 for success or an errno value,
 * and throws instead when that argument is the global throwOnErrorSentinel. The outcome is then
 * checked by other means, such as standard streams, directory listings, stat and the cmp tool, so
 * an operation is not judged by its own report alone.
 */
#include "framework/fs/vl_file_name.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/base/vl_exception.h"
#include "framework/text/vl_text_encoding.h"

namespace fs = std::filesystem;

namespace {

class FileNameTest : public testing::Test {
  protected:
    FileNameTest() {
        // The process id and the test's name keep test programs running at the same time out of
        // each other's folders.
        m_root = fs::temp_directory_path() /
                 ("vl_file_name_test." + std::to_string(::getpid()) + "." +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_root);
    }
    // Runs after a failed ASSERT as well, so no folder stays behind from a failing test.
    ~FileNameTest() override { fs::remove_all(m_root); }

    // The wide path of `relative` under the test's folder.
    std::u16string path(const std::string& relative) const {
        return osUtf8ToWide((m_root / relative).string());
    }
    std::string os(const std::string& relative) const { return (m_root / relative).string(); }

    void write(const std::string& relative, const std::string& content) const {
        // The stream is a temporary that closes at the end of this statement, so the content is in
        // the file before the tested call looks at it.
        std::ofstream(m_root / relative, std::ios::binary) << content;
    }
    std::string read(const std::string& relative) const {
        // A file that cannot be opened reads as empty text.
        std::ifstream in(m_root / relative, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Counts direct children only; a nested tree counts as one entry.
    std::size_t entries() const {
        return std::distance(fs::directory_iterator(m_root), fs::directory_iterator());
    }
    static unsigned mode(const std::string& osPath) {
        struct ::stat info;
        // Keeps just the permission bits. A failed stat gives all bits set, which cannot equal an
        // expected mode such as 0600.
        return ::stat(osPath.c_str(), &info) == 0 ? info.st_mode & 0777 : ~0u;
    }

    fs::path m_root;
};

TEST_F(FileNameTest, CopyReplacesALongerFileWithExactlyTheSourceBytes) {
    std::string content;
    // Since 7 is odd, the pattern runs through all 256 byte values, zero included, before it
    // repeats.
    for (int i = 0; i < 70000; ++i) {
        content.push_back(static_cast<char>(i * 7));
    }
    write("src.bin", content);
    // The old destination is 130000 bytes longer than the source, so a copy that failed to shorten
    // it would leave a tail of 'z' that cmp notices.
    write("dst.bin", std::string(200000, 'z'));
    int status = -1;
    VlFileName::copy(path("dst.bin"), status, path("src.bin"));
    EXPECT_EQ(status, 0);
    const std::string cmp = "cmp -s '" + os("src.bin") + "' '" + os("dst.bin") + "'";
    EXPECT_EQ(std::system(cmp.c_str()), 0);
    EXPECT_EQ(entries(), 2u);  // no temporary left behind
}

TEST_F(FileNameTest, CopyOntoItselfLeavesTheFileIntact) {
    write("same.txt", "keep me");
    // The link gives the same file a second name, so comparing the two path texts would not reveal
    // that source and destination are one. Emptying the destination before reading would lose the
    // content.
    fs::create_symlink(m_root / "same.txt", m_root / "alias.txt");
    int status = -1;
    VlFileName::copy(path("same.txt"), status, path("same.txt"));
    EXPECT_EQ(status, 0);
    VlFileName::copy(path("alias.txt"), status, path("same.txt"));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read("same.txt"), "keep me");
}

TEST_F(FileNameTest, FailedCopiesReportAndCreateNothing) {
    int status = 0;
    VlFileName::copy(path("sub/dst"), status, path("missing"));
    EXPECT_EQ(status, ENOENT);
    EXPECT_EQ(entries(), 0u);  // neither the destination nor its folder
    // The same failure as above, but with the sentinel as status it arrives as an exception.
    EXPECT_THROW(VlFileName::copy(path("dst"), throwOnErrorSentinel, path("missing")),
                 VlFileException);

    // The destination's folder cannot be made (its parent is a file): reported, not thrown.
    write("src", "data");
    write("plain", "not a folder");
    VlFileName::copy(path("plain/sub/dst"), status, path("src"));
    EXPECT_EQ(status, ENOTDIR);

    // A folder for the destination is made when missing.
    VlFileName::copy(path("a/b/dst"), status, path("src"));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read("a/b/dst"), "data");
    // The new file is readable and writable by its owner alone.
    EXPECT_EQ(mode(os("a/b/dst")), 0600u);
}

TEST_F(FileNameTest, MakeDirectory) {
    int status = -1;
    // The flag asks for missing parents to be made too, and the trailing slash is accepted.
    VlFileName::makeDirectory(path("one/two/three/"), true, status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::is_directory(m_root / "one/two/three"));
    // Parents made along the way get the same private mode, not just the last folder.
    EXPECT_EQ(mode(os("one/two")), 0700u);

    VlFileName::makeDirectory(path("one/two/three"), true, status);
    // An existing folder is an error even with the parents flag, unlike `mkdir -p`.
    EXPECT_EQ(status, EEXIST);
    VlFileName::makeDirectory(path("x/y"), false, status);
    EXPECT_EQ(status, ENOENT);
    EXPECT_THROW(VlFileName::makeDirectory(path("x/y"), false, throwOnErrorSentinel),
                 VlFileException);

    // A name outside the BMP reaches the system as standard UTF-8 and round-trips.
    const std::u16string emoji = path("\xF0\x9F\x98\x80/inner");
    VlFileName::makeDirectory(emoji, true, status);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(fs::is_directory(m_root / "\xF0\x9F\x98\x80" / "inner"));
    EXPECT_TRUE(VlFileName::exists(emoji));
    // The root now holds "one" and the emoji folder. The latter's name, as listed by the system,
    // must convert back to the same wide path.
    for (const auto& entry : fs::directory_iterator(m_root)) {
        if (entry.path().filename() != "one") {
            EXPECT_EQ(osUtf8ToWide(entry.path().string()), path("\xF0\x9F\x98\x80"));
        }
    }
}

TEST_F(FileNameTest, OpenCreatesPrivateFilesAndReportsFailures) {
    int handle = -1;
    int status = -1;
    // No mode is passed although O_CREAT is set; the check below shows the file gets 0600.
    VlFileName::open(path("new.log"), handle, status, O_WRONLY | O_CREAT | O_APPEND);
    ASSERT_EQ(status, 0);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(::write(handle, "x", 1), 1);
    ::close(handle);
    EXPECT_EQ(mode(os("new.log")), 0600u);
    EXPECT_EQ(read("new.log"), "x");

    VlFileName::open(path("nofolder/f"), handle, status, O_WRONLY | O_CREAT);
    EXPECT_EQ(status, ENOENT);
    // The handle still held the number of the closed file, so the failing call itself must have
    // set it to -1.
    EXPECT_EQ(handle, -1);
    try {
        VlFileName::open(path("nofolder/f"), handle, throwOnErrorSentinel, O_WRONLY | O_CREAT);
        FAIL() << "no exception";
    } catch (const VlFileOpenException& e) {
        const std::u16string suffix = u": " + path("nofolder/f");
        // Without this check a shorter message would make the subtraction in the next line wrap
        // around.
        ASSERT_GE(e.getMessage().size(), suffix.size());
        EXPECT_EQ(e.getMessage().substr(e.getMessage().size() - suffix.size()), suffix);
    }
}

// The sentinel is one global shared by every thread: a call that succeeds must not write it, or
// two threads opening files race on it.
TEST_F(FileNameTest, SuccessfulCallsLeaveTheSentinelUnwritten) {
    write("file", "abc");
    const int before = throwOnErrorSentinel;
    // A call that stored its success status would turn the 7 into 0. The value also shows that the
    // sentinel is not recognised by what it contains.
    throwOnErrorSentinel = 7;
    int handle = -1;
    struct ::stat info;
    VlFileName::open(path("file"), handle, throwOnErrorSentinel, O_RDONLY);
    ::close(handle);
    VlFileName::stat(throwOnErrorSentinel, info, path("file"));
    VlFileName::makeDirectory(path("a/b"), true, throwOnErrorSentinel);
    VlFileName::unlink(throwOnErrorSentinel, path("file"));
    EXPECT_EQ(throwOnErrorSentinel, 7);
    // Later tests in this process share the variable. The check above is an EXPECT, so this line
    // is reached even when it fails.
    throwOnErrorSentinel = before;
}

TEST_F(FileNameTest, StatExistsAndUnlink) {
    write("file", "abc");
    struct ::stat info;
    int status = -1;
    VlFileName::stat(status, info, path("file"));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(info.st_size, 3);
    EXPECT_TRUE(VlFileName::exists(path("file")));
    EXPECT_FALSE(VlFileName::exists(path("missing")));
    EXPECT_FALSE(VlFileName::exists(path("file/below")));  // ENOTDIR, still no throw
    EXPECT_THROW(VlFileName::stat(throwOnErrorSentinel, info, path("missing")), VlFileException);

    VlFileName::unlink(status, path("file"));
    EXPECT_EQ(status, 0);
    // Removing a file that is already gone is reported as ENOENT, not treated as success.
    VlFileName::unlink(status, path("file"));
    EXPECT_EQ(status, ENOENT);
}

}  // namespace
