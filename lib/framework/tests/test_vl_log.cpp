/*
 * Tests the logger tree, the formatting of lines, the appenders and the phases at the two ends of
 * a program's logging. A line that passes the level of the logger it is written to is formatted
 * and handed to the appenders of that logger and of its ancestors up to the root; standard error
 * receives what met no appender. Loggers belong to one process-wide manager and outlive a test, so
 * tests use names of their own or call `resetLoggers`. Most tests attach an appender that copies
 * lines into a local vector and compare the exact text, while others read a file or captured
 * standard error.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"

namespace {

class CaptureAppender : public VlLogAppender {
  public:
    // The vector stays the test's own. It must outlive the last line sent through the logger,
    // because the logger keeps this appender until its appenders are removed or reset.
    explicit CaptureAppender(std::vector<std::u16string>* lines) : m_lines(lines) {}
    void write(const VlLogger&, int, std::u16string_view line) override {
        // The view is valid for the call alone, so the text is copied.
        m_lines->emplace_back(line);
    }

  private:
    std::vector<std::u16string>* m_lines;
};

VlLogManager& manager() {
    return VlLogManager::instance();
}

// A logger of its own (each test uses distinct names) capturing its lines.
VlLogger* capturingLogger(const char16_t* name, std::vector<std::u16string>* lines) {
    // The same name gives the same logger each time, so reusing one would add a second appender
    // and record lines twice.
    VlLogger* logger = manager().getLogger(name);
    logger->addAppender(std::make_unique<CaptureAppender>(lines));
    logger->setLevel(kLogTraceTiming);
    return logger;
}

// `std::regex` has no support for `char16_t`, so lines are converted before they are matched.
std::string narrow(const std::u16string& text) {
    return wideToOsUtf8(text);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class TempDir {
  public:
    TempDir() {
        // The process id keeps parallel runs apart and the counter keeps directories within one
        // run apart.
        m_path = std::filesystem::temp_directory_path() /
                 ("vl_log_test." + std::to_string(::getpid()) + "." + std::to_string(s_next++));
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::filesystem::path operator/(const char* name) const { return m_path / name; }

  private:
    static inline int s_next = 0;
    std::filesystem::path m_path;
};

}  // namespace

TEST(Log, LevelNames) {
    const std::pair<int, std::u16string> cases[] = {
        {0, u"none"},   {1, u"critical"},      {4, u"notice"},     {5, u"error"},      {6, u"info"},
        {10, u"trace"}, {11, u"trace_timing"}, {12, u"undefined"}, {-1, u"undefined"},
    };
    for (const auto& [level, name] : cases) {
        EXPECT_EQ(logLevelName(level), name);
        // The way back works for 0 to 11. "undefined" is what any number outside gets, so it maps
        // to `kLogUnset` and not to a level.
        EXPECT_EQ(logLevelFromName(name), level >= 0 && level <= 11 ? level : kLogUnset);
    }
}

TEST(Log, LineFormats) {
    std::vector<std::u16string> lines;
    VlLogger* app = capturingLogger(u"framework.app", &lines);
    app->setTimeFormat(VlLogTimeFormat::kNone);
    app->log(kLogInfo, u"msg");
    // A number without a name is still written, with "undefined" in its place.
    app->log(12, u"odd");
    app->setIncludeLevel(VlTriState::kFalse);
    app->setIncludeName(VlTriState::kFalse);
    app->log(kLogInfo, u"bare");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], u"[info] [framework.app] [msg]\n");
    EXPECT_EQ(lines[1], u"[undefined] [framework.app] [odd]\n");
    EXPECT_EQ(lines[2], u"[bare]\n");
    lines.clear();

    // Fixed format: widths 8/30/5, names over 30 shortened to 7 + "..." + 20.
    const char16_t* longName = u"perf.framework.task_manager.abc";  // 31 characters
    const char16_t* fitName = u"perf.framework.task_manager.ab";    // 30 characters
    for (const char16_t* name : {longName, fitName, u"x.y"}) {
        VlLogger* logger = capturingLogger(name, &lines);
        logger->setTimeFormat(VlLogTimeFormat::kNone);
        logger->setFixedFormat(VlTriState::kTrue);
        logger->log(kLogError, u"m");
    }
    ASSERT_EQ(lines.size(), 3u);
    // The name has 31 characters, one too many: "perf.fr" and "ork.task_manager.abc" remain around
    // the dots, which makes 30 again. The level is padded on the left, three blanks before
    // "error".
    EXPECT_EQ(lines[0], u"[   error] [perf.fr...ork.task_manager.abc] [m]\n");
    EXPECT_EQ(lines[1], u"[   error] [perf.framework.task_manager.ab] [m]\n");
    // A short name is padded on the left as well, here with 27 blanks before its 3 characters.
    EXPECT_EQ(lines[2], u"[   error] [                           x.y] [m]\n");
    lines.clear();

    VlLogger* threads = capturingLogger(u"log.test.thread", &lines);
    threads->setTimeFormat(VlLogTimeFormat::kNone);
    threads->setIncludeThreadId(VlTriState::kTrue);
    threads->setIncludeName(VlTriState::kFalse);
    threads->setIncludeLevel(VlTriState::kFalse);
    threads->log(kLogInfo, u"t");
    threads->setFixedFormat(VlTriState::kTrue);
    threads->log(kLogInfo, u"t");
    // The kernel's thread id is expected, not the `pthread_t` value.
    const std::string tid = std::to_string(::gettid());
    EXPECT_EQ(narrow(lines[0]), "[" + tid + "] [t]\n");
    // The width of 5 is a minimum: an id of 3 digits gets 2 blanks, while one of 7 digits is
    // printed whole. The condition also keeps the unsigned subtraction from wrapping around for
    // long ids.
    EXPECT_EQ(narrow(lines[1]),
              "[" + std::string(tid.size() < 5 ? 5 - tid.size() : 0, ' ') + tid + "] [t]\n");
}

TEST(Log, TimeFormats) {
    std::vector<std::u16string> lines;
    VlLogger* logger = capturingLogger(u"log.test.time", &lines);
    logger->setIncludeLevel(VlTriState::kFalse);
    logger->setIncludeName(VlTriState::kFalse);

    timeval now;
    gettimeofday(&now, nullptr);
    const long long nowMillis = now.tv_sec * 1000LL + now.tv_usec / 1000;
    // Settings take effect from the next line on, so one logger yields four combinations:
    // milliseconds plain and fixed, then the full time fixed and plain.
    logger->setTimeFormat(VlLogTimeFormat::kMillis);
    logger->log(kLogInfo, u"a");
    logger->setFixedFormat(VlTriState::kTrue);
    logger->log(kLogInfo, u"b");
    logger->setTimeFormat(VlLogTimeFormat::kFull);
    logger->log(kLogInfo, u"c");
    logger->setFixedFormat(VlTriState::kFalse);
    logger->log(kLogInfo, u"d");

    std::smatch m;
    // Needs a variable of its own because the match results point into the string they came from.
    const std::string millis = narrow(lines[0]);
    ASSERT_TRUE(std::regex_match(millis, m, std::regex(R"(\[(\d+)\] \[a\]\n)"))) << millis;
    // Two seconds of tolerance allow for a slow machine between reading the clock and logging.
    EXPECT_LE(std::llabs(std::stoll(m[1]) - nowMillis), 2000);
    // Fixed format fills up with zeros, not blanks: a time of 13 digits gets 7 zeros in front.
    EXPECT_TRUE(std::regex_match(narrow(lines[1]), std::regex(R"(\[\d{20}\] \[b\]\n)")));
    EXPECT_TRUE(std::regex_match(narrow(lines[2]),
                                 std::regex(R"(\[\d\d/\d\d/\d{4}@\d\d:\d\d:\d\d:\d{3}\] \[c\]\n)")))
        << narrow(lines[2]);
    // "%c" in the C locale, then ":" and three digits of milliseconds.
    EXPECT_TRUE(std::regex_match(
        narrow(lines[3]),
        std::regex(R"(\[\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}:\d{3}\] \[d\]\n)")))
        << narrow(lines[3]);
}

TEST(Log, TreeOfLoggersInheritsLevelsAndWritesToEveryAncestorOnce) {
    // The deepest logger is requested first, so the parent links must be right whatever the order
    // in which the names are asked for.
    VlLogger* child = manager().getLogger(u"tree.middle.leaf");
    VlLogger* middle = manager().getLogger(u"tree.middle");
    VlLogger* top = manager().getLogger(u"tree");
    EXPECT_EQ(child->getParent(), middle);
    EXPECT_EQ(middle->getParent(), top);
    EXPECT_EQ(top->getParent(), manager().getRoot());
    // The empty name is an ordinary child of the root and not the root itself.
    EXPECT_EQ(manager().getLogger(u"")->getParent(), manager().getRoot());
    for (VlLogger* logger : {child, middle, top}) {
        EXPECT_EQ(logger->getOwnLevel(), kLogUnset);
        EXPECT_EQ(logger->getLevel(), manager().getRoot()->getLevel());
    }
    // A level set in the middle applies downwards: the leaf, which has none of its own, takes it
    // over, while `top` still follows the root.
    middle->setLevel(kLogDebug3);
    EXPECT_EQ(child->getLevel(), kLogDebug3);
    EXPECT_EQ(top->getLevel(), manager().getRoot()->getLevel());

    std::vector<std::u16string> leafLines;
    std::vector<std::u16string> topLines;
    child->addAppender(std::make_unique<CaptureAppender>(&leafLines));
    top->addAppender(std::make_unique<CaptureAppender>(&topLines));
    top->setTimeFormat(VlLogTimeFormat::kNone);  // inherited by the leaf
    testing::internal::CaptureStderr();
    // The line passes on the level the leaf inherits from `middle`. It then travels up through
    // `middle`, which has no appender, to the one at `top`.
    child->log(kLogInfo, u"once");
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_EQ(leafLines, std::vector<std::u16string>{u"[info] [tree.middle.leaf] [once]\n"});
    // Both copies carry the leaf's name, so the text depends on the logger written to and not on
    // the one whose appender takes it.
    EXPECT_EQ(topLines, leafLines);
    EXPECT_EQ(stderrText, "");  // the default appender is only for lines that met none
}

TEST(Log, LinesWithoutAnyAppenderGoToStandardError) {
    VlLogger* lonely = manager().getLogger(u"lonely.one");
    lonely->setTimeFormat(VlLogTimeFormat::kNone);
    testing::internal::CaptureStderr();
    // The surrogate pair D83D DE00 is one character and has to come out as the single four-byte
    // sequence F0 9F 98 80.
    lonely->log(kLogSevere, u"to stderr \xD83D\xDE00");
    // The terminal gets standard UTF-8.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[severe] [lonely.one] [to stderr \xF0\x9F\x98\x80]\n");
}

TEST(Log, FileAppenderWritesEachUnitAloneWithoutBom) {
    TempDir dir;
    const auto path = dir / "app.log";
    {
        // The temporary stream is closed at the end of the statement, so its text is on disk
        // before the appender opens the file.
        std::ofstream(path) << "earlier\n";  // appended to, never truncated
        VlLogger* logger = manager().getLogger(u"log.test.file");
        logger->setTimeFormat(VlLogTimeFormat::kNone);
        logger->setLevel(kLogInfo);
        logger->addAppender(VlLogAppender::create(u"file", osUtf8ToWide(path.string())));
        // Each UTF-16 unit is encoded by itself: D83D becomes ED A0 BD and DE00 becomes ED B8 80,
        // six bytes where standard UTF-8 has four. Units outside surrogate pairs come out as
        // usual, such as C3 A9 for U+00E9.
        VL_LOG(logger, kLogInfo, u"\u00E9\u20AC\xD83D\xDE00");
        VL_LOG(logger, kLogInfo, u"second");
        // Flushing and removing the appender come before the file is read and before the directory
        // is deleted.
        logger->flushAppenders();
        logger->removeAppenders();
    }
    EXPECT_EQ(readFile(path),
              "earlier\n[info] [log.test.file] [\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD\xED\xB8\x80]\n"
              "[info] [log.test.file] [second]\n");

    const auto created = dir / "new.log";
    // The returned appender is dropped at once; creating it is enough to create the file, without
    // any line.
    VlLogAppender::create(u"file", osUtf8ToWide(created.string()));
    struct stat info;
    ASSERT_EQ(::stat(created.c_str(), &info), 0);
    // The mask strips the file type bits, leaving the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A path that cannot be opened throws, and a missing directory is not created. An unknown kind
    // of appender gives a null pointer instead, which callers have to check.
    EXPECT_THROW(VlLogAppender::create(u"file", osUtf8ToWide((dir / "no/such.log").string())),
                 VlFileOpenException);
    EXPECT_EQ(VlLogAppender::create(u"bogus", u""), nullptr);
}

TEST(Log, Win32DebugAppenderWritesToStandardError) {
    VlLogger* logger = manager().getLogger(u"log.test.debugger");
    logger->setTimeFormat(VlLogTimeFormat::kNone);
    logger->addAppender(VlLogAppender::create(u"win32debug", u""));
    testing::internal::CaptureStderr();
    logger->log(kLogWarning, u"w");
    // Exactly one copy is expected: this appender takes the line, so the fallback to standard
    // error must not write it again.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[warning] [log.test.debugger] [w]\n");
}

TEST(Log, ConcurrentLinesNeverInterleave) {
    TempDir dir;
    const auto path = dir / "threads.log";
    VlLogger* logger = manager().getLogger(u"log.test.threads");
    logger->setTimeFormat(VlLogTimeFormat::kNone);
    logger->setLevel(kLogInfo);
    logger->addAppender(VlLogAppender::create(u"file", osUtf8ToWide(path.string())));
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value because the loop changes it while the threads run.
        threads.emplace_back([logger, t] {
            for (int i = 0; i < kLines; ++i) {
                // The 200 extra characters make the lines long, so that pieces of two lines mixed
                // together would break the pattern below.
                VL_LOG(logger, kLogInfo,
                       u"thread " << t << u" line " << i << u' ' << std::u16string(200, u'x'));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Done after the joins, so no thread is still writing when the appender goes.
    logger->removeAppenders();
    std::ifstream in(path);
    const std::regex form(R"(\[info\] \[log\.test\.threads\] \[thread \d line \d+ x{200}\])");
    int count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        ASSERT_TRUE(std::regex_match(line, form)) << line;
    }
    // The pattern finds mixed lines and the count of 4 * 300 = 1200 finds lost or doubled ones.
    EXPECT_EQ(count, kThreads * kLines);
}

TEST(Log, MessagesAreBuiltOnlyWhenTheLevelAllowsAndCutAtCapacity) {
    std::vector<std::u16string> lines;
    VlLogger* logger = capturingLogger(u"log.test.msg", &lines);
    logger->setTimeFormat(VlLogTimeFormat::kNone);
    logger->setLevel(kLogNotice);
    int evaluated = 0;
    // The macro tests the level before it evaluates the message, so an expression with a side
    // effect must not be placed in a log statement.
    VL_LOG(logger, kLogInfo, u"skipped " << ++evaluated);
    EXPECT_EQ(evaluated, 0);
    // A `bool` is written as 1 or 0, and narrow text is read as UTF-8: the bytes C3 A9 become the
    // single unit U+00E9.
    VL_LOG(logger, kLogNotice,
           -12 << u' ' << 7u << u' ' << 2.5 << u' ' << true << " narrow \xC3\xA9");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], u"[notice] [log.test.msg] [-12 7 2.5 1 narrow \u00E9]\n");

    VlLogMsg msg;
    // 2100 units are offered and the excess is cut without an error. From position 1990 there
    // follow 10 of "a" and 47 of "b", which puts the capacity at 2047. The terminator has a place
    // of its own behind that.
    msg << std::u16string(2000, u'a') << std::string(100, 'b');
    EXPECT_EQ(msg.size(), VlLogMsg::kCapacity);
    EXPECT_EQ(msg.c_str()[VlLogMsg::kCapacity], u'\0');
    EXPECT_EQ(msg.view().substr(1990), std::u16string(10, u'a') + std::u16string(47, u'b'));
}

TEST(Log, FunctionTracerLogsEnterTimingAndExitByLevel) {
    std::vector<std::u16string> lines;
    VlLogger* logger = capturingLogger(u"perf.log.test.tracer", &lines);
    logger->setTimeFormat(VlLogTimeFormat::kNone);
    logger->setIncludeName(VlTriState::kFalse);
    logger->setIncludeLevel(VlTriState::kFalse);

    // In each of these blocks the tracer's scope ends before the check, since the exit line is
    // written by its destruction. Below trace level both lines stay away.
    logger->setLevel(kLogDebug3);
    { VlFunctionTracer tracer(logger, u"quiet"); }
    EXPECT_TRUE(lines.empty());

    logger->setLevel(kLogTrace);
    { VL_TRACE_FUNCTION(logger); }
    // The macro takes the name of the enclosing function, which inside a googletest body is
    // "TestBody".
    EXPECT_EQ(lines, (std::vector<std::u16string>{u"[Enter Function :: TestBody]\n",
                                                  u"[Exit Function :: TestBody]\n"}));
    lines.clear();

    // The most verbose level adds one line between enter and exit. Its figures vary from run to
    // run, so the pattern fixes just their form, exponents included.
    logger->setLevel(kLogTraceTiming);
    { VlFunctionTracer tracer(logger, u"timed"); }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], u"[Enter Function :: timed]\n");
    EXPECT_TRUE(std::regex_match(
        narrow(lines[1]),
        std::regex(
            R"(\[Timing Function :: timed \[real: [-+.e\d]+ms user: [-+.e\d]+ms system: [-+.e\d]+ms\]\]\n)")))
        << narrow(lines[1]);
    EXPECT_EQ(lines[2], u"[Exit Function :: timed]\n");
}

TEST(Log, ResetClearsLevelsAndAppendersAndRestoresTheRoot) {
    std::vector<std::u16string> lines;
    VlLogger* logger = capturingLogger(u"log.test.reset", &lines);
    manager().getRoot()->setLevel(kLogTrace);
    // The logger object survives the reset, so pointers obtained earlier stay usable; its level
    // and appenders are what go.
    manager().resetLoggers();
    EXPECT_EQ(logger->getOwnLevel(), kLogUnset);
    EXPECT_FALSE(logger->hasAppenders());
    EXPECT_EQ(manager().getRoot()->getLevel(), kLogError);
    // Unlike the empty name, "main" is another name for the root.
    EXPECT_EQ(manager().getLogger(u"main"), manager().getRoot());
}

// A logger with a level of its own still logs while the fast exit has silenced the root; once
// "LOGGING ENDS" is written nothing may follow it.
TEST(Log, NothingIsWrittenAfterLoggingEnds) {
    std::vector<std::u16string> rootLines;
    std::vector<std::u16string> lines;
    manager().resetLoggers();
    manager().getRoot()->addAppender(std::make_unique<CaptureAppender>(&rootLines));
    VlLogger* chatty = manager().getLogger(u"log.test.chatty");
    chatty->setLevel(kLogDebug2);
    chatty->addAppender(std::make_unique<CaptureAppender>(&lines));
    // The root's level does not filter lines coming up from below: "before" is written at a debug
    // level and still reaches the root's appender.
    manager().getRoot()->setLevel(kLogCritical);
    VL_LOG(chatty, kLogDebug2, u"before");
    manager().shutdown();
    VL_LOG(chatty, kLogDebug2, u"after");
    // Even a critical line at the root is dropped now, so no level gets through after the
    // shutdown.
    VL_LOG(manager().getRoot(), kLogCritical, u"after");
    // Comes before the assertions: a failing one leaves the test at once, and the appenders would
    // then keep pointing at vectors that no longer exist.
    manager().resetLoggers();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(u"before"), std::u16string::npos);
    // "before" and the closing line. The closing line is written at the root, so the appender of
    // `chatty` never sees it.
    ASSERT_EQ(rootLines.size(), 2u);
    EXPECT_NE(rootLines[1].find(u"LOGGING ENDS"), std::u16string::npos);
    // The test hook lifts it.
    std::vector<std::u16string> later;
    VlLogger* again = capturingLogger(u"log.test.after_reset", &later);
    VL_LOG(again, kLogError, u"again");
    manager().resetLoggers();
    EXPECT_EQ(later.size(), 1u);
}

// A line another thread is writing when the program ends comes before "LOGGING ENDS", not
// after it: the shutdown waits for the lines already on their way.
TEST(Log, ALineBeingWrittenAtShutdownComesBeforeTheLastLine) {
    struct Shared {
        std::mutex lock;
        // One condition variable serves both flags. The waits test their flag, so a notification
        // that comes before the wait is not missed.
        std::condition_variable changed;
        std::vector<std::u16string> lines;
        bool writing = false;
        bool released = false;
    } shared;
    // Writes into the shared list; the blocking one holds "slow" there until released.
    class SlowAppender : public VlLogAppender {
      public:
        SlowAppender(Shared& shared, bool blocks) : m_shared(shared), m_blocks(blocks) {}
        void write(const VlLogger&, int, std::u16string_view line) override {
            std::unique_lock<std::mutex> hold(m_shared.lock);
            if (m_blocks) {
                m_shared.writing = true;
                m_shared.changed.notify_all();
                // Waiting gives up the mutex, so the root's appender could record a closing line
                // in the meantime. An early "LOGGING ENDS" would therefore show up in the list
                // instead of being blocked by the test itself.
                m_shared.changed.wait(hold, [&] { return m_shared.released; });
            }
            m_shared.lines.emplace_back(line);
        }

      private:
        Shared& m_shared;
        bool m_blocks;
    };
    manager().resetLoggers();
    manager().getRoot()->addAppender(std::make_unique<SlowAppender>(shared, false));
    manager().getRoot()->setLevel(kLogCritical);
    // The line stops on its way up, at a logger of its own, before it reaches the root.
    VlLogger* slow = manager().getLogger(u"log.test.slow_at_shutdown");
    slow->addAppender(std::make_unique<SlowAppender>(shared, true));
    slow->setLevel(kLogCritical);
    std::thread writer([slow] { VL_LOG(slow, kLogCritical, u"slow"); });
    {
        std::unique_lock<std::mutex> hold(shared.lock);
        // The shutdown may begin only once the line is inside the appender; otherwise it could
        // finish before the line had started.
        shared.changed.wait(hold, [&] { return shared.writing; });
    }
    std::thread ending([] { manager().shutdown(); });
    // Gives the shutdown time to overtake. One that did not wait would put its line first and fail
    // the order checked below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.released = true;
        shared.changed.notify_all();
    }
    writer.join();
    ending.join();
    // Removes the appenders that refer to `shared` before it goes out of scope.
    manager().resetLoggers();
    // The slow line counts twice, once from its own logger's appender and once from the root's,
    // followed by the closing line.
    ASSERT_EQ(shared.lines.size(), 3u);
    EXPECT_NE(shared.lines[0].find(u"slow"), std::u16string::npos);
    EXPECT_NE(shared.lines[1].find(u"slow"), std::u16string::npos);
    EXPECT_NE(shared.lines[2].find(u"LOGGING ENDS"), std::u16string::npos);
}

// A program's lines from before its configuration: those the levels drop are kept and written
// once released, with the time they were logged; those the levels pass are written at once.
TEST(Log, HeldEarlyLinesAreWrittenOnReleaseWhenTheLevelsPassThem) {
    std::vector<std::u16string> lines;
    VlLogger* logger = manager().getLogger(u"log.test.held");
    logger->addAppender(std::make_unique<CaptureAppender>(&lines));
    logger->setTimeFormat(VlLogTimeFormat::kMillis);
    // The test relies on this level: under it info and debug lines are dropped and would be held,
    // while an error passes.
    ASSERT_EQ(manager().getRoot()->getLevel(), kLogError);

    manager().holdEarlyLines(10);
    // Raising the root's level lets every line through the macro's check, so that it can be kept.
    // Whether it may be written at once is still decided by the level from before.
    EXPECT_EQ(manager().getRoot()->getLevel(), kLogTraceTiming);
    VL_LOG(logger, kLogInfo, u"kept");
    VL_LOG(logger, kLogDebug1, u"kept but too verbose");
    VL_LOG(logger, kLogError, u"written at once");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(u"[written at once]"), std::u16string::npos);

    // What a configuration would do: this logger shows "info".
    logger->setLevel(kLogInfo);
    const long long beforeRelease = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count();
    manager().releaseHeldLines();
    EXPECT_EQ(manager().getRoot()->getLevel(), kLogError);
    // The held line comes after the one written at once although it was logged earlier. The order
    // in an appender is the order of writing, and the time in the line tells when it was logged.
    ASSERT_EQ(lines.size(), 2u);
    std::smatch parts;
    const std::string kept = narrow(lines[1]);
    ASSERT_TRUE(std::regex_match(kept, parts, std::regex(R"(\[(\d+)\] \[info\] .*\[kept\]\n)")))
        << kept;
    // The time was taken before the release, so a line stamped during the release would normally
    // be later than this.
    EXPECT_LE(std::stoll(parts[1]), beforeRelease);

    // Released: lines follow the levels again, and a second release writes nothing twice.
    VL_LOG(logger, kLogDebug1, u"dropped");
    manager().releaseHeldLines();
    EXPECT_EQ(lines.size(), 2u);
    manager().resetLoggers();
}

// Before its configuration a program has no log: a line that no appender takes waits with the
// held ones instead of reaching standard error, reaches the configured appenders on release, and
// goes unwritten, "LOGGING ENDS" too, when the program ends unconfigured.
TEST(Log, LinesWithoutAnAppenderWaitForTheConfigurationInsteadOfStandardError) {
    const std::string captured =
        (std::filesystem::temp_directory_path() / ("vl_log_stderr_" + std::to_string(::getpid())))
            .string();
    // Keeps a second descriptor for the real standard error, from which it is restored at the end.
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    VlLogger* logger = manager().getLogger(u"log.test.unwritten");

    manager().holdEarlyLines(10);
    // An error passes the levels, so it is the missing appender alone that makes this line wait.
    VL_LOG_AT(logger, kLogError, u"before the log exists");
    std::vector<std::u16string> lines;
    // Attached at the root while lines are still held. The release sends the line through the tree
    // as it is then, so it finds this appender.
    manager().getRoot()->addAppender(std::make_unique<CaptureAppender>(&lines));
    manager().releaseHeldLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(u"before the log exists]"), std::u16string::npos) << narrow(lines[0]);
    // Takes the root's appender away again, so the second half starts with no appender at all.
    manager().resetLoggers();

    manager().holdEarlyLines(10);
    VL_LOG_AT(logger, kLogError, u"never configured");
    manager().shutdown();
    // Read after the shutdown, when both the held line and the closing line would have been
    // written if they were going to be.
    std::ifstream in(captured);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    manager().resetLoggers();
    // Ends the holding that the second half began, so that it does not carry over into later
    // tests.
    manager().releaseHeldLines();
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::filesystem::remove(captured);
    EXPECT_EQ(written, "");
}

// Holding is bounded: at the limit it ends, the root gets its level back and the first lines stay.
TEST(Log, HoldingEndsAtItsLimit) {
    std::vector<std::u16string> lines;
    VlLogger* logger = manager().getLogger(u"log.test.held_limit");
    logger->addAppender(std::make_unique<CaptureAppender>(&lines));
    // With room for two lines, "one" and "two" are kept and "three" and "four" are lost.
    manager().holdEarlyLines(2);
    for (const char16_t* text : {u"one", u"two", u"three", u"four"}) {
        VL_LOG(logger, kLogInfo, text);
    }
    EXPECT_EQ(manager().getRoot()->getLevel(), kLogError);
    // Reaching the limit ends the holding but writes nothing; the kept lines still wait for the
    // release.
    EXPECT_TRUE(lines.empty());
    logger->setLevel(kLogInfo);
    manager().releaseHeldLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find(u"[one]"), std::u16string::npos);
    EXPECT_NE(lines[1].find(u"[two]"), std::u16string::npos);
    manager().resetLoggers();
}
