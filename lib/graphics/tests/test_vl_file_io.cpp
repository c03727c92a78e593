/*
 * Exercises the "file" protocol on real files, both directly through VlFileIO and the protocol
 * writer and through whole BMP loads and stores. The main rule checked is that a store replaces a
 * file as a whole: an unclosed or failed write leaves the old file and no stray one beside it.
 * Each test works in its own temporary folder, whose listing shows leftovers. Changes of user or
 * of resource limits are made in a forked child, so that they do not reach the later tests.
 */
#include "graphics/format/vl_file_io.h"

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "framework/buffer/vl_buf.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_data_protocol_manager.h"
#include "graphics/format/vl_file_protocol.h"
#include "graphics/format/vl_image.h"
#include "graphics/tests/bitmap_test_support.h"

namespace {

using vl_test::CaptureAppender;
using vl_test_process::readFile;
using vl_test_process::TempDir;

VlDataLocator fileLocator(const std::string& path) {
    return {u"file", osUtf8ToWide(path)};
}

// Stores a square picture of random pixels and answers the store's status. The same width and seed
// give the same bytes, which lets tests compare files.
int32_t storeBmp(const std::string& path, int32_t width, uint32_t seed) {
    const auto bitmap = vl_gfx_test::randomBitmap(kBitmapFormat24, width, width, seed);
    VlImage image;
    return VlDataFormatManager::instance().store(fileLocator(path), image, *bitmap);
}

int32_t loadBmp(const std::string& path) {
    VlImage image;
    VlBitmap bitmap;
    return loadImageFromLocator(fileLocator(path), &bitmap, nullptr, image);
}

void writeBytes(const std::string& path, const std::string& bytes) {
    // The unnamed stream is closed at the end of the statement, so the file is complete when the
    // function returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

// The names in `folder`, "." and ".." left out.
std::vector<std::string> entries(const std::string& folder) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, just as an empty folder does.
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
    }
    // readdir promises no order; sorting lets tests compare with a written list.
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` in a forked child and answers its exit code (128 + the signal when killed).
int inChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        // _Exit skips the exit handlers and static destructors the child shares with the test
        // program, so gtest's work is not finished twice.
        std::_Exit(body());
    }
    return vl_test_process::waitExit(pid);
}

// Captures a logger's lines, reduced to their messages, at `level`.
CaptureAppender* capture(const char16_t* name, int level) {
    VlLogger* logger = VlLogManager::instance().getLogger(name);
    // Earlier appenders go first, and time, name and level are switched off below, so that tests
    // can compare whole lines.
    logger->removeAppenders();
    auto appender = std::make_unique<CaptureAppender>();
    // The logger takes the appender over; the returned pointer must not be used once the logger's
    // appenders are removed.
    CaptureAppender* lines = appender.get();
    logger->addAppender(std::move(appender));
    logger->setLevel(level);
    logger->setTimeFormat(VlLogTimeFormat::kNone);
    logger->setIncludeName(VlTriState::kFalse);
    logger->setIncludeLevel(VlTriState::kFalse);
    return lines;
}

TEST(FileProtocol, AnEmptyOrMissingFileCannotBeOpenedForReading) {
    TempDir dir;
    writeBytes(dir.file("empty.bmp"), "");
    VlFileIO empty(fileLocator(dir.file("empty.bmp")));
    EXPECT_FALSE(empty.open(kFileIORead));
    // An empty file already fails at open, so the load reports an I/O failure and the BMP decoder
    // is not blamed.
    EXPECT_EQ(loadBmp(dir.file("empty.bmp")), kFormatIoFailed);
    EXPECT_EQ(loadBmp(dir.file("missing.bmp")), kFormatIoFailed);
    EXPECT_EQ(loadBmp(dir.path() + "/.bmp"), kFormatIoFailed);
    // A plain open of a pipe for reading waits until somebody opens it for writing, which nobody
    // does here, so waiting would hang the test.
    ASSERT_EQ(::mkfifo(dir.file("pipe.bmp").c_str(), 0600), 0);
    EXPECT_EQ(loadBmp(dir.file("pipe.bmp")), kFormatIoFailed);  // refused, not waited on
}

TEST(FileProtocol, ReadsInPiecesUpToTheSizeTakenAtOpen) {
    TempDir dir;
    writeBytes(dir.file("f"), "0123456789");
    VlFileIO file(fileLocator(dir.file("f")));
    ASSERT_TRUE(file.open(kFileIORead));
    EXPECT_EQ(file.size(), 10);
    VlBufChunk chunk;
    EXPECT_EQ(file.read(chunk, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk.begin()), chunk.used()), "0123");
    EXPECT_EQ(file.read(chunk, 1 << 30), 6);  // asks for no more than the file holds
    // Each read replaces the chunk's contents: the first four bytes are gone.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(chunk.begin()), chunk.used()), "456789");
    EXPECT_EQ(file.read(chunk, 4), 0);
    EXPECT_EQ(chunk.used(), 6u);  // left as it was
    // At the end of the file read answers 0, while readAll reports the lack of bytes as a failure.
    EXPECT_FALSE(file.readAll(chunk));
    EXPECT_TRUE(file.close());
}

TEST(FileProtocol, WritesCreatePrivateFilesAndReplaceWholeFiles) {
    TempDir dir;
    const std::string path = dir.file("photo.bmp");
    ASSERT_EQ(storeBmp(path, 8, 1), kFormatOk);
    struct stat info;
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also holds.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    // A shorter picture over a longer one leaves exactly the new bytes, and the file keeps the
    // permissions its owner gave it.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    ASSERT_EQ(storeBmp(path, 2, 2), kFormatOk);
    ASSERT_EQ(storeBmp(dir.file("fresh.bmp"), 2, 2), kFormatOk);
    // The same size and seed make fresh.bmp exactly what the replaced file must hold; a leftover
    // tail of the 8 x 8 picture would make cmp fail.
    EXPECT_EQ(vl_gfx_test::run("cmp -s " + path + " " + dir.file("fresh.bmp")), 0);
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // No temporary file of either store may remain beside the two pictures.
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"fresh.bmp", "photo.bmp"}));

    // remove leaves the file.
    VlDataProtocolManager::instance().remove(fileLocator(path));
    EXPECT_EQ(loadBmp(path), kFormatOk);
}

TEST(FileProtocol, AWriterNotClosedLeavesTheOldFile) {
    TempDir dir;
    const std::string path = dir.file("keep");
    writeBytes(path, "old bytes");
    VlBufChunk bytes;
    bytes.copyFrom("new", 3);
    {
        // The writer is destroyed at the end of the block without close, which must drop the bytes
        // already written.
        VlFileProtocolWriter writer(fileLocator(path));
        ASSERT_TRUE(writer.open());
        ASSERT_TRUE(writer.write(bytes));
    }
    EXPECT_EQ(readFile(path), "old bytes");
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"keep"});

    // Without the create bit a missing file is not written.
    VlFileIO file(fileLocator(dir.file("none")));
    EXPECT_FALSE(file.open(kFileIORead | kFileIOWrite));
    // Closing a file that was never opened answers false.
    EXPECT_FALSE(file.close());
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"keep"});
}

TEST(FileProtocol, OpenLinesAtLevel8) {
    TempDir dir;
    CaptureAppender* reader = capture(u"graphics.vlfileprotocolreader", kLogDebug2);
    CaptureAppender* io = capture(u"graphics.vlfileio", kLogDebug2);
    const std::string path = dir.file("x.bmp");
    const std::string missing = dir.file("missing.bmp");
    // The order of these three calls, a store, a load and a failed load, is the order of the lines
    // expected below.
    ASSERT_EQ(storeBmp(path, 3, 1), kFormatOk);
    ASSERT_EQ(loadBmp(path), kFormatOk);
    ASSERT_EQ(loadBmp(missing), kFormatIoFailed);

    // Two lines for three calls: the store does not pass through the reader.
    const std::vector<std::u16string> readerLines = {
        osUtf8ToWide("[open (m_locator.m_strPath=" + path + ", m_locator.m_strProtocol=file)]\n"),
        osUtf8ToWide("[open (m_locator.m_strPath=" + missing +
                     ", m_locator.m_strProtocol=file)]\n"),
    };
    EXPECT_EQ(reader->lines(), readerLines);
    // Each of the three opens logs its line before the attempt; the missing file adds a second one
    // with the system's reason.
    const std::vector<std::u16string> ioLines = {
        osUtf8ToWide("[open (" + path + ", flags=7) calling fileName.open (m_file, flags=66)]\n"),
        osUtf8ToWide("[open (" + path + ", flags=1) calling fileName.open (m_file, flags=0)]\n"),
        osUtf8ToWide("[open (" + missing + ", flags=1) calling fileName.open (m_file, flags=0)]\n"),
        osUtf8ToWide("[open (" + missing +
                     ", flags=1) catched VlFileOpenException (No such file or directory: " +
                     missing + ")]\n"),
    };
    EXPECT_EQ(io->lines(), ioLines);
    // The loggers live on after this test, so their appenders are taken off again.
    VlLogManager::instance().getLogger(u"graphics.vlfileprotocolreader")->removeAppenders();
    VlLogManager::instance().getLogger(u"graphics.vlfileio")->removeAppenders();
}

// Names outside the Basic Multilingual Plane reach the file system as standard UTF-8.
TEST(FileProtocol, NamesOutsideTheBmpRoundTrip) {
    TempDir dir;
    // In the UTF-16 path this character is a surrogate pair; encoding each half by itself would
    // give six bytes instead of these four.
    const std::string path = dir.file("\xF0\x9F\x93\xB7 photo.bmp");  // U+1F4F7
    ASSERT_EQ(storeBmp(path, 4, 5), kFormatOk);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"\xF0\x9F\x93\xB7 photo.bmp"});
    EXPECT_EQ(loadBmp(path), kFormatOk);
}

// Run as a user the folder's permissions apply to (root bypasses them).
TEST(FileProtocol, AStoreIntoAReadOnlyFolderFailsAndLeavesNothing) {
    TempDir dir;
    const std::string folder = dir.file("locked");
    // The child may run as another user, who must still be able to pass through the outer folder;
    // otherwise the store would fail there and not at the locked one.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(folder.c_str(), 0555), 0);
    const int code = inChild([&] {
        // The group is changed first, because after setuid the process no longer has the right to
        // do it. The code 10 tells a failed change of user from a failed store.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            return 10;
        }
        return storeBmp(folder + "/x.bmp", 4, 1);
    });
    EXPECT_EQ(code, kFormatIoFailed);
    EXPECT_TRUE(entries(folder).empty());
}

// A write that runs out of the file-size limit: the store fails with the system's reason and
// the old file stays byte for byte.
TEST(FileProtocol, AFailedWriteKeepsTheOldFile) {
    TempDir dir;
    const std::string path = dir.file("old.bmp");
    ASSERT_EQ(storeBmp(path, 64, 1), kFormatOk);  // 54 + 192 x 64 bytes
    const std::string before = readFile(path);
    const int code = inChild([&] {
        // Set up inside the child, so the parent's logger stays as it was.
        CaptureAppender* lines = capture(u"graphics.vlfileio", kLogError);
        ::signal(SIGXFSZ, SIG_IGN);
        // The limit of 4096 bytes is well below the 12342 the picture needs, so writing fails
        // partway. With SIGXFSZ ignored, the write returns an error instead of the signal ending
        // the process.
        const rlimit limit{4096, 4096};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 10;
        }
        // Seed 2 gives other pixels than the old file has, so any replaced byte would show in the
        // parent's comparison. The exit codes 10, 11 and 12 tell which step went wrong.
        if (storeBmp(path, 64, 2) != kFormatIoFailed) {
            return 11;
        }
        // The number after the file name is left open, as it moves with each edit of that source;
        // the rest must match exactly, and there must be just one line.
        const std::regex expected(
            "\\[vl_file_io\\.cpp:[0-9]+ VlFileIO::Write: File IO Error: File too large\\]\n");
        const auto logged = lines->lines();
        return logged.size() == 1 && std::regex_match(wideToOsUtf8(logged[0]), expected) ? 0 : 12;
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"old.bmp"});
}

TEST(FileProtocol, CopyFileCopiesWholeFiles) {
    TempDir dir;
    const auto bitmap = vl_gfx_test::randomBitmap(kBitmapFormat24, 40, 30, 3);
    vl_gfx_test::writeNetpbm(dir.file("a.ppm"), *bitmap);
    writeBytes(dir.file("b.ppm"), std::string(100000, 'x'));  // longer, replaced whole
    EXPECT_TRUE(copyFile(osUtf8ToWide(dir.file("a.ppm")), osUtf8ToWide(dir.file("b.ppm"))));
    EXPECT_EQ(vl_gfx_test::run("cmp -s " + dir.file("a.ppm") + " " + dir.file("b.ppm")), 0);

    // A missing source is noticed before the target is created, so no empty c.ppm is left behind.
    EXPECT_FALSE(copyFile(osUtf8ToWide(dir.file("none")), osUtf8ToWide(dir.file("c.ppm"))));
    EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"a.ppm", "b.ppm"}));
}

}  // namespace
