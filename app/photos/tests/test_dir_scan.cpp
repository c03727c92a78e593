/*
 * Runs processDirectory and listFolderNames over a real folder tree and checks what they report.
 * The fixture builds a scratch tree with mixed-case, non-ASCII and linked names; a scan then
 * writes each entry it is offered into one text, which most tests compare with the output of a
 * Python script for the same tree and depth. The script's "L " lines have no counterpart among the
 * entries, so they are cut out first, and the link loop is looked for in the captured log instead.
 * The logger is shared by the process, so it is hooked up before each test and restored after it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "framework/log/vl_log.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "platform/c_dir_processor.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// Records the entries as the reference prints them; can refuse to list one folder.
class RecordingProcessor : public CDirProcessor {
  public:
    void OnBeginScan() override { ++begins; }
    // The counter is compared before it drops: 0 refuses the first folder, 1 allows one and
    // refuses the second. A refusal leaves it at -1, so the folders after it are listed again.
    bool ContinueScan() override { return continueAnswers-- != 0; }
    bool OnEntry(const VlFindData& data, const VlPath& path, void* context,
                 std::uintptr_t argument) override {
        // Both values are handed to processDirectory by the caller and must come through
        // unchanged.
        EXPECT_EQ(context, this);
        EXPECT_EQ(argument, 42u);
        lines += (data.directory ? "D " : "F ") + wideToOsUtf8(path.getText()) + "\n";
        // The scan's result is expected to equal the number of true answers, so folders are
        // recorded without being counted.
        return !data.directory;  // takes the files only
    }
    void OnEndScan(const VlPath& path) override { ended = path.getText(); }

    int begins = 0;
    int continueAnswers = -1;  // -1: always continue
    std::string lines;
    std::u16string ended;
};

class DirScanTest : public photos_test::ScratchFolder {
  protected:
    void SetUp() override {
        ScratchFolder::SetUp();
        m_root = m_dir / "root";
        for (const char* folder : {"Beta/inner", "alpha", "\xF0\x9F\x98\x80 smile"}) {
            fs::create_directories(m_root / folder);
        }
        // "b.txt" and "B.txt" differ in case alone, so the tree needs a file system that keeps
        // both. In ASCII '_' lies between the upper and the lower case letters and '~' after both,
        // so their places show how the order folds case.
        for (const char* file : {"b.txt", "B.txt", "a.TXT", "_under", "Zeta", "~tilde",
                                 "\xF0\x9F\x93\xB7.jpg", "\xC3\xA9t\xC3\xA9.jpg", "Beta/z.txt",
                                 "Beta/A.txt", "Beta/inner/deep.txt", "alpha/b.JPG"}) {
            std::ofstream(m_root / file) << file;
        }
        // The target is relative to the folder holding the link, so root/self is root again, and
        // following it would never end.
        fs::create_directory_symlink(".", m_root / "self");  // a link loop
        fs::create_symlink("missing", m_root / "dangling");  // reported as a file

        m_logger = VlLogManager::instance().getLogger(u"photos.platform");
        auto capture = std::make_unique<vl_test::CaptureAppender>();
        // The pointer is taken before the move, since the logger holds the appender afterwards; it
        // must not be used once TearDown has removed the appenders.
        m_log = capture.get();
        m_logger->addAppender(std::move(capture));
        m_logger->setLevel(kLogError);
    }
    void TearDown() override {
        m_logger->removeAppenders();
        m_logger->setLevel(kLogUnset);
        ScratchFolder::TearDown();
    }
    std::string reference(int depth) {
        return photos_test::run(std::string(VL_PYTHON) + " " + VL_SOURCE_DIR +
                                "/tests/oracles/dir_scan_reference.py " +
                                photos_test::quoted(m_root.string()) + " " + std::to_string(depth));
    }
    // Keeps each other line with its newline: "L x\nF a\n" becomes "F a\n".
    static std::string withoutLoopLines(const std::string& text) {
        std::string out;
        std::size_t start = 0;
        while (start < text.size()) {
            const std::size_t end = text.find('\n', start);
            const std::string line = text.substr(start, end - start + 1);
            if (line.rfind("L ", 0) != 0)
                out += line;
            start = end + 1;
        }
        return out;
    }
    // The processor goes in twice, as the receiver and as the context that OnEntry compares with
    // itself.
    int scan(RecordingProcessor& processor, int depth) {
        return processDirectory(&processor, VlPath(osUtf8ToWide(m_root.string())), depth,
                                &processor, false, 42);
    }

    fs::path m_root;
    VlLogger* m_logger = nullptr;
    vl_test::CaptureAppender* m_log = nullptr;
};

TEST_F(DirScanTest, OrderMatchesTheReferenceAtDepthsZeroAndOne) {
    for (int depth : {0, 1}) {
        RecordingProcessor processor;
        const int taken = scan(processor, depth);
        const std::string expected = reference(depth);
        // Without this stop, a script that printed nothing would agree with a scan that found
        // nothing.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(processor.lines, withoutLoopLines(expected)) << "depth " << depth;
        // One begin for the whole scan, also at depth 1 where sub-folders are listed.
        EXPECT_EQ(processor.begins, 1);
        EXPECT_EQ(processor.ended, osUtf8ToWide(m_root.string()));
        int files = 0;
        // Counts "F " at the start of a line only, since a path may contain the same two
        // characters.
        for (std::size_t at = 0; (at = processor.lines.find("F ", at)) != std::string::npos; ++at) {
            if (at == 0 || processor.lines[at - 1] == '\n')
                ++files;
        }
        EXPECT_EQ(taken, files);
    }
}

TEST_F(DirScanTest, LinkLoopIsReportedOnceAndNotEntered) {
    RecordingProcessor processor;
    scan(processor, -1);
    const std::string expected = reference(-1);
    EXPECT_EQ(processor.lines, withoutLoopLines(expected));
    const std::string self = "D " + (m_root / "self").string() + "\n";
    // The first and the last match coincide when the entry occurs no more than once; the
    // comparison above covers its presence.
    EXPECT_EQ(processor.lines.find(self), processor.lines.rfind(self));
    // A path continuing after "self/" would mean that the link had been entered.
    EXPECT_EQ(processor.lines.find((m_root / "self").string() + "/"), std::string::npos);
    int loopLines = 0;
    for (const auto& line : m_log->lines()) {
        if (line.find(u"self") != std::u16string::npos)
            ++loopLines;
    }
    EXPECT_EQ(loopLines, 1);
}

TEST_F(DirScanTest, ContinueScanFalseLeavesThatFolderUnlisted) {
    RecordingProcessor processor;
    processor.continueAnswers = 0;  // the root itself
    EXPECT_EQ(scan(processor, 1), 0);
    EXPECT_EQ(processor.lines, "");

    RecordingProcessor second;
    second.continueAnswers = 1;  // the root is listed, its first sub-folder is not
    scan(second, 1);
    const std::string full = withoutLoopLines(reference(1));
    // The first sub-folder after "." and ".." is "alpha"; its entries are missing.
    EXPECT_NE(full.find((m_root / "alpha" / "b.JPG").string()), std::string::npos);
    EXPECT_EQ(second.lines.find((m_root / "alpha" / "b.JPG").string()), std::string::npos);
    // The refused folder itself is still reported, as an entry of the root; only its contents are
    // absent.
    EXPECT_NE(second.lines.find("D " + (m_root / "alpha").string() + "\n"), std::string::npos);
}

TEST_F(DirScanTest, PatternPathReportsOneEntryAndFolderNamesAreListed) {
    RecordingProcessor processor;
    const VlPath file(osUtf8ToWide((m_root / "Beta" / "z.txt").string()));
    // The path names a single file, so the depth of 3 adds nothing and one taken entry is the
    // result.
    EXPECT_EQ(processDirectory(&processor, file, 3, &processor, true, 42), 1);
    EXPECT_EQ(processor.lines, "F " + (m_root / "Beta" / "z.txt").string() + "\n");

    std::vector<std::u16string> names;
    // The pattern also matches "inner", which has no dot, and the list holds files as well as
    // folders.
    EXPECT_TRUE(listFolderNames(osUtf8ToWide((m_root / "Beta").string()) + u"/*.*", names));
    // Name order without regard to case, whatever order the file system keeps.
    EXPECT_EQ(names, (std::vector<std::u16string>{u".", u"..", u"A.txt", u"inner", u"z.txt"}));
}

}  // namespace
