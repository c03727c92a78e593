// The headless host's command line: words and quotes, the argument counts read from the usage
// texts, the help printed from the one command table, refusals, and the import report's words.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "headless/headless_command_line.h"
#include "headless/headless_console.h"
#include "headless/headless_host.h"
#include "headless/headless_import_report.h"

namespace {

TEST(PhotosHeadlessCommandLine, WordsQuotesAndTheRestOfTheLine) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
        // What rest(2) gives back is the line from the third word on as typed, so "Summer  Trip "
        // keeps its double and trailing spaces while the word list splits it. When a single word
        // with quotes is all that remains, its unquoted value comes back instead.
        const char* restOf2;  // rest(2)
    };
    // Inside quotes a backslash is dropped only before a quote or another backslash, so \n stays
    // two characters. Quotes can also open in the middle of a word, and an empty pair still counts
    // as a word.
    const Case cases[] = {
        {"mkalbum - Summer  Trip ", {"mkalbum", "-", "Summer", "Trip"}, "Summer  Trip "},
        {"mkalbum - \"Summer  Trip\"", {"mkalbum", "-", "Summer  Trip"}, "Summer  Trip"},
        {"  import\t-  \"/a b/c\"", {"import", "-", "/a b/c"}, "/a b/c"},
        {"x y \"say \\\"hi\\\" \\\\ \\n\"", {"x", "y", "say \"hi\" \\ \\n"}, "say \"hi\" \\ \\n"},
        {"x y a\"b c\"d", {"x", "y", "ab cd"}, "ab cd"},
        {"x y \"\"", {"x", "y", ""}, ""},
        // A quoted word followed by more is taken as typed.
        {"login me \"p w\" more", {"login", "me", "p w", "more"}, "\"p w\" more"},
        {"tree", {"tree"}, ""},
        {"", {}, ""},
    };
    for (const Case& c : cases) {
        HeadlessCommandLine line;
        std::string error;
        ASSERT_TRUE(line.parse(c.line, error)) << c.line;
        EXPECT_EQ(line.wordsFrom(0), c.words) << c.line;
        EXPECT_EQ(line.rest(2), c.restOf2) << c.line;
    }
    // A failed parse keeps no words, not even the two complete ones that stand before the open
    // quote.
    HeadlessCommandLine open;
    std::string error;
    EXPECT_FALSE(open.parse("mkalbum - \"Summer", error));
    EXPECT_EQ(error, "a quote is not closed");
    EXPECT_EQ(open.size(), 0u);
}

TEST(PhotosHeadlessCommandLine, UsageTextsSetTheWordCounts) {
    struct Case {
        const char* usage;
        std::size_t least;
        std::size_t most;
        bool rest;
    };
    // An optional argument raises only the upper count: [-r] <album|-> <folder...> needs two words
    // and names three. Spaces inside the angle brackets do not split an argument, and dots
    // anywhere in the text set the rest flag.
    const Case cases[] = {{"", 0, 0, false},
                          {"<seconds>", 1, 1, false},
                          {"<user name> <password...>", 2, 2, true},
                          {"[-r] <album|-> <folder...>", 2, 3, true},
                          {"<album> [<index>...]", 1, 2, true},
                          {"<album> <address> [<message...>]", 2, 3, true},
                          {"<product code> <quantity> <album> <photo>...", 4, 4, true}};
    for (const Case& c : cases) {
        const HeadlessUsage usage = HeadlessUsage::of(c.usage);
        EXPECT_EQ(usage.least, c.least) << c.usage;
        EXPECT_EQ(usage.most, c.most) << c.usage;
        EXPECT_EQ(usage.takesRest, c.rest) << c.usage;
    }
    EXPECT_FALSE(HeadlessUsage::of("<seconds>").admits(2));
    // Seven words pass although `most` is 2, because the rest flag lifts the upper limit.
    EXPECT_TRUE(HeadlessUsage::of("<album> [<index>...]").admits(7));
}

// Runs `input` through a host without a store and returns its output.
std::string answersTo(const std::string& input) {
    VlMFCEventTaskManager manager;
    // The loop ends only through the quit command, so it is added here. `input` must end with a
    // newline, or "quit" would be glued to its last command.
    std::istringstream in(input + "quit\n");
    std::ostringstream out;
    HeadlessHost host(manager, in, out);
    host.createMainWindow();
    // Must be set before runLoop(), since this handler is what ends the loop when "quit" is read.
    host.setQuitHandler([&] { host.endLoop(0); });
    host.startInput(false);
    host.runLoop();
    return out.str();
}

TEST(PhotosHeadlessHostCommands, HelpListsTheTableAndTheParserTakesNothingElse) {
    const std::string help = answersTo("help\n");
    std::istringstream lines(help);
    std::set<std::string> listed;
    for (std::string line; std::getline(lines, line);) {
        // The prefix is 8 characters long, and the name runs to the next space or bar. With a
        // space at 15 the name has 15 - 8 = 7 characters. If neither follows, npos - 8 is still a
        // huge count and substr stops at the end of the line.
        if (line.rfind("command ", 0) == 0)
            listed.insert(line.substr(8, line.find_first_of(" |", 8) - 8));
    }
    std::set<std::string> table;
    for (const HeadlessHost::Command& command : HeadlessHost::commands()) {
        // A set silently drops a repeated name, so the result of the insert is checked to catch
        // two table entries with the same name.
        EXPECT_TRUE(table.insert(command.name).second) << "twice: " << command.name;
        EXPECT_NE(command.run, nullptr) << command.name;
    }
    // Equality works both ways: a table entry that help leaves out fails, and so does a help line
    // without an entry.
    EXPECT_EQ(listed, table);
    EXPECT_NE(help.find("\nend of help\n"), std::string::npos) << help;
    // A word of no command, and a command given too many or too few words.
    EXPECT_EQ(answersTo("helps\ntree now\ncomment a b\nmkalbum - \"open\n"),
              "unknown command helps (\"help\" lists the commands)\n"
              "unknown command tree now\n"
              "usage tree\n"
              "unknown command comment a b\n"
              "usage comment <album> <photo> <text...>\n"
              "unknown command mkalbum - \"open (a quote is not closed)\n");
}

TEST(PhotosHeadlessHostCommands, BlankAlbumNamesAndCommentsAreRefused) {
    // The quoted blanks are real words, so the argument counts are met and the refusal comes from
    // the command itself, not as a usage text.
    EXPECT_EQ(answersTo("mkalbum - \"   \"\nmkalbum - \"\"\ncomment /vl/1/a /vl/1/p \" \t\"\n"
                        "comment /vl/1/a /vl/1/p \"\"\n"),
              "album not created: the name is blank\n"
              "album not created: the name is blank\n"
              "comment not posted: the text is blank\n"
              "comment not posted: the text is blank\n");
}

class PhotosHeadlessImportReport : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folder.
        m_folder = std::filesystem::temp_directory_path() /
                   ("headless_report_" + std::to_string(::getpid()));
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }
    std::string file(const std::string& name, const std::string& bytes) {
        const std::string path = (m_folder / name).string();
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the path is handed back.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path m_folder;
};

TEST_F(PhotosHeadlessImportReport, EachRefusalIsExplainedFromTheFile) {
    // The length is given because the literal holds a zero byte; without it the string would stop
    // after four bytes. The PNG head below needs its length for the same reason.
    const std::string jpegHead("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10);
    const std::string pngHead("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
    struct Case {
        std::string path;
        std::u16string reason;
        const char* why;
    };
    // The same bytes get different answers by reason: the JPEG head is "damaged" when it could not
    // be read and "not a picture it imports" when not importable. "disk full" comes through
    // unchanged.
    const Case cases[] = {
        {file("empty.jpg", ""), u"could not be read", "damaged"},
        {file("cut.jpg", jpegHead), u"could not be read", "damaged"},
        {file("notes.jpg", "a list\n"), u"could not be read", "not a picture"},
        {(m_folder / "gone.jpg").string(), u"could not be read", "unreadable"},
        {file("red.png", pngHead), u"not importable", "not a picture it imports"},
        {file("photo.jpeg.txt", jpegHead), u"not importable", "not a picture it imports"},
        {file("notes.txt", "a list\n"), u"not importable", "not a picture"},
        {file("empty.txt", ""), u"not importable", "not a picture"},
        {file("full.jpg", jpegHead), u"disk full", "disk full"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeadlessImportReport::explain(c.path, c.reason), c.why) << c.path;
    // Root can open a file whatever its mode bits say, so this case holds only for other users.
    if (::geteuid() != 0) {
        const std::string locked = file("locked.jpg", jpegHead);
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(HeadlessImportReport::explain(locked, u"could not be read"), "unreadable");
    }
}

TEST_F(PhotosHeadlessImportReport, SkippedFilesInNameOrderThenTheCount) {
    std::istringstream in;
    std::ostringstream out;
    HeadlessConsole console(in, out);
    HeadlessImportReport report(console);
    report.print();  // nothing asked, nothing counted: no report
    EXPECT_EQ(out.str(), "");
    // Once an import has been asked for, the closing line is printed even when no file was
    // counted.
    report.expect();
    EXPECT_TRUE(report.pending());
    report.print();
    EXPECT_EQ(out.str(), "import ended: 0 stored, 0 skipped\n");
    out.str("");
    // notes.jpg is reported first but must be printed second, which shows that the skipped files
    // are sorted and not listed as they came.
    const std::string notes = file("notes.jpg", "a list\n");
    const std::string empty = file("empty.jpg", "");
    report.fileDone(osUtf8ToWide(notes), u"could not be read");
    // An empty reason counts the file as stored. Such a file gets no line of its own, and the path
    // need not exist.
    report.fileDone(u"/a/b.jpg", u"");
    report.fileDone(osUtf8ToWide(empty), u"could not be read");
    report.fileDone(u"/a/c.jpg", u"");
    report.print();
    report.print();  // once
    EXPECT_EQ(out.str(), "skipped " + empty + ": damaged\nskipped " + notes +
                             ": not a picture\nimport ended: 2 stored, 2 skipped\n");
    // Printing also clears the pending state, so the next import starts from nothing.
    EXPECT_FALSE(report.pending());
}

}  // namespace
