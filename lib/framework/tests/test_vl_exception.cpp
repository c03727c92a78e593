/*
 * Checks the text that exceptions carry, the line the throw macro logs, and what the thread guard
 * and the fatal exit report. The logging tests give a named logger one appender that stores lines
 * in a vector owned by the test, then compare the stored levels or whole lines. Texts for system
 * errors come from a Python script run as a separate process, so the expected value does not rest
 * on the code being tested. The fatal exit ends its process, so it runs in a child process and is
 * judged by exit code and standard error.
 */
#include "framework/base/vl_exception.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"

namespace {

struct CapturedLine {
    int level;
    std::u16string line;
};

// Holds a plain pointer and does not own the vector, so the vector must outlive any logging
// through this appender. There is no lock either: a test that logs from a second thread has to
// join it before it logs again or reads the lines.
class CaptureAppender : public VlLogAppender {
  public:
    explicit CaptureAppender(std::vector<CapturedLine>* lines) : m_lines(lines) {}
    void write(const VlLogger&, int level, std::u16string_view line) override {
        // The view is copied into a string of its own, so the stored line does not depend on the
        // logger's buffer.
        m_lines->push_back({level, std::u16string(line)});
    }

  private:
    std::vector<CapturedLine>* m_lines;
};

// A logger of its own with a capturing appender and lines without the time part.
VlLogger* capturingLogger(const char16_t* name, int level, std::vector<CapturedLine>* lines) {
    VlLogger* logger = VlLogManager::instance().getLogger(name);
    logger->removeAppenders();
    logger->addAppender(std::make_unique<CaptureAppender>(lines));
    // The time would differ on each run, and the tests compare whole lines.
    logger->setTimeFormat(VlLogTimeFormat::kNone);
    logger->setLevel(level);
    return logger;
}

std::string pythonStrerror(int code) {
    const std::string command = std::string(VL_PYTHON) + " " + VL_SOURCE_DIR +
                                "/tests/oracles/text_encoding.py strerror " + std::to_string(code);
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[256] = {};
    // Reads just the first line, at most 255 bytes. Without output the result is empty, so a
    // comparison with a real error text fails.
    std::string text = std::fgets(buffer, sizeof buffer, pipe) != nullptr ? buffer : "";
    ::pclose(pipe);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

}  // namespace

TEST(Exception, StripSourcePathKeepsTextAfterLastSeparator) {
    // Both kinds of slash count, in any mix, and the last one decides. A path ending in a
    // separator gives an empty name.
    const std::pair<const char16_t*, std::u16string> cases[] = {
        {u"src/lib\\a/b\\file.cpp", u"file.cpp"},
        {u"dir/\\x.cpp", u"x.cpp"},
        {u"file.cpp", u"file.cpp"},
        {u"dir/", u""},
        {u"", u""},
    };
    for (const auto& [path, expected] : cases) {
        const char16_t* name = stripSourcePath(path);
        EXPECT_EQ(std::u16string(name), expected);
        EXPECT_GE(name, path);  // points into the given text
    }
    EXPECT_STREQ(stripSourcePath("/a/b/c.cpp"), "c.cpp");
}

TEST(Exception, SystemErrorsCarryTheCLibraryText) {
    // The type name follows from the error code here: ENOENT makes a VlSysException report itself
    // as VlFileException. The two-argument form below takes the type name from the caller instead.
    const VlSysException noEntry(ENOENT);
    EXPECT_EQ(noEntry.getType(), u"VlFileException");
    EXPECT_EQ(noEntry.getMessage(), osUtf8ToWide(pythonStrerror(ENOENT)));
    EXPECT_EQ(VlSysException(-1).getMessage(), u"Unknown error -1");
    EXPECT_EQ(VlSysException(u"Custom", EACCES).text(),
              u"Custom: " + osUtf8ToWide(pythonStrerror(EACCES)));

    // The constructor that gets just a path takes its code from errno, so nothing that could
    // change errno may stand between these two lines.
    errno = ENOTDIR;
    const VlFileOpenException open(u"/no/such/\u00E9");
    EXPECT_EQ(open.getType(), u"VlFileOpenException");
    EXPECT_EQ(open.getMessage(), osUtf8ToWide(pythonStrerror(ENOTDIR)) + u": /no/such/\u00E9");
    EXPECT_EQ(open.getPath(), u"/no/such/\u00E9");
    EXPECT_EQ(VlIoException(u"short read").text(), u"VlIoException: short read");
}

TEST(Exception, ThrowLogsOneLocatedLineOnlyFromErrorLevel) {
    std::vector<CapturedLine> lines;
    // With the logger at kLogNotice the exception is thrown but no line is stored. At kLogInfo,
    // below, the same macro stores a line of level kLogError.
    VlLogger* logger = capturingLogger(u"test.exception.throw", kLogNotice, &lines);
    EXPECT_THROW(VL_THROW(logger, VlIoException(u"quiet")), VlIoException);
    EXPECT_TRUE(lines.empty());

    logger->setLevel(kLogInfo);
    int throwLine = 0;
    try {
        // Must stay directly above the throw: the expected text contains the line number of the
        // macro call, taken as this line plus one.
        throwLine = __LINE__ + 1;
        VL_THROW(logger, VlFileOpenException(u"/x/y", ENOENT));
    } catch (const VlFileException& e) {
        // Caught through a base class, the object is still the one thrown.
        const auto* open = dynamic_cast<const VlFileOpenException*>(&e);
        ASSERT_NE(open, nullptr);
        EXPECT_EQ(open->getPath(), u"/x/y");
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kLogError);
    EXPECT_EQ(lines[0].line, u"[error] [test.exception.throw] [test_vl_exception.cpp:" +
                                 osUtf8ToWide(std::to_string(throwLine)) +
                                 u" THROW: VlFileOpenException: " +
                                 VlSysException(ENOENT).getMessage() + u": /x/y]\n");

    // Exceptions outside the family pass unlogged.
    EXPECT_THROW(VL_THROW(logger, std::runtime_error("plain")), std::runtime_error);
    EXPECT_EQ(lines.size(), 1u);
}

// Four of the six throws leave a line. "bad input" is at debug level while the logger is at info,
// so it is dropped. "nested" gives error, "seen" gives debug once the logger is lowered, and
// "other" and "after" give error again.
TEST(Exception, AThreadsThrowLevelLowersItsThrowLinesOnlyWhileItLasts) {
    std::vector<CapturedLine> lines;
    VlLogger* logger = capturingLogger(u"test.exception.level", kLogInfo, &lines);
    {
        const VlThrowLogLevel quiet(kLogDebug1);
        EXPECT_THROW(VL_THROW(logger, VlIoException(u"bad input")), VlIoException);
        EXPECT_TRUE(lines.empty());  // below the logger's level
        {
            // The inner scope wins while it lives. When it ends the outer debug level is back,
            // which the "seen" throw shows.
            const VlThrowLogLevel loud(kLogError);  // scopes nest
            EXPECT_THROW(VL_THROW(logger, VlIoException(u"nested")), VlIoException);
        }
        logger->setLevel(kLogDebug1);
        EXPECT_THROW(VL_THROW(logger, VlIoException(u"seen")), VlIoException);
        // Another thread's throws keep their level.
        std::thread([logger] {
            EXPECT_THROW(VL_THROW(logger, VlIoException(u"other")), VlIoException);
        }).join();
    }
    EXPECT_THROW(VL_THROW(logger, VlIoException(u"after")), VlIoException);
    std::vector<int> levels;
    for (const CapturedLine& line : lines) {
        levels.push_back(line.level);
    }
    EXPECT_EQ(levels, (std::vector<int>{kLogError, kLogDebug1, kLogError, kLogError}));
}

TEST(Exception, GuardLogsWhatReachesAThreadBoundary) {
    std::vector<CapturedLine> lines;
    VlLogger* logger = capturingLogger(u"test.exception.guard", kLogInfo, &lines);

    EXPECT_TRUE(runGuarded(logger, kLogCritical, [] {}));
    // The bytes C3 A9 are read as UTF-8 and appear in the line as one character, U+00E9.
    EXPECT_FALSE(
        runGuarded(logger, kLogCritical, [] { throw std::runtime_error("bad \xC3\xA9"); }));
    EXPECT_FALSE(runGuarded(logger, kLogCritical, [] { throw VlIoException(u"cut"); }));
    // An int carries no text, so the guard logs a fixed phrase for it.
    EXPECT_FALSE(runGuarded(logger, kLogCritical, [] { throw 42; }));

    // Three lines for four calls, because the run that threw nothing returns true and logs
    // nothing.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].line,
              u"[critical] [test.exception.guard] [Unhandled Exception: bad \u00E9]\n");
    EXPECT_EQ(lines[1].line,
              u"[critical] [test.exception.guard] [Unhandled Exception: VlIoException: cut]\n");
    EXPECT_EQ(lines[2].line,
              u"[critical] [test.exception.guard] [Unhandled Exception: unknown exception]\n");
}

// The located error line reaches standard error even from a logger set below error level, then
// "LOGGING ENDS", and the process ends with the fatal exit code.
TEST(ExceptionDeathTest, ExitFatallyLogsLocatedLineAndEndsTheProcess) {
    // In this style the child starts the test program afresh instead of continuing from a bare
    // fork, which matters once other tests have used threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            VlLogger* logger = VlLogManager::instance().getLogger(u"test.exception.fatal");
            logger->setLevel(kLogCritical);
            VL_EXIT_FATALLY(logger, u"store " << 19 << u" unusable");
        },
        ::testing::ExitedWithCode(kFatalExitCode),
        "test_vl_exception\\.cpp:[0-9]+ store 19 unusable\\].*\n(.|\n)*LOGGING ENDS");
}
