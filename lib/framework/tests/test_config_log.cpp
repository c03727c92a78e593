/*
 * Feeds configuration documents to the process-wide configuration manager and checks what its
 * log_manager elements do to the loggers: levels, formats, inheritance, the log file and the error
 * messages. A document goes in through load or parseString, the log configurator applies it, and
 * the tests look at the loggers, the lines in photos.log or the text of the exception. Both
 * managers are singletons, so state outlives a test: the fixture resets the configuration manager
 * before each test and the loggers after it. Properties used by a document must be set before it
 * is loaded.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "framework/config/vl_config_manager.h"
#include "framework/config/vl_log_manager_configure.h"
#include "framework/log/vl_log.h"
#include "test_config_util.h"

using namespace config_test;

namespace {

class LogConfiguration : public ::testing::Test {
  protected:
    void SetUp() override {
        // Obtains the configurator before any document is parsed. A wrong name is a fatal failure
        // in SetUp, so the test body is then not run.
        ASSERT_EQ(VlLogManagerConfigurator::instance().getName(), u"VlLogManager");
        VlConfigManager::instance().resetForTesting();
    }
    // No logger may keep writing into a removed temporary folder.
    void TearDown() override { VlLogManager::instance().resetLoggers(); }

    // Does not reset the manager first, so a test can parse several documents in a row and see
    // what a later one changes or keeps.
    static void parse(const std::u16string& document) {
        VlConfigManager::instance().parseString(document);
    }
};

// The message of a failing load, the column replaced by "C" (it is the parser's to choose).
std::string failure(const std::u16string& document) {
    // Starts from a reset manager, so that one refused document cannot affect the message of the
    // next.
    VlConfigManager::instance().resetForTesting();
    std::string message = messageOf([&] { VlConfigManager::instance().parseString(document); });
    // Turns ", column 12)" into ", column C)". The line number stays as it is and is compared
    // exactly.
    return std::regex_replace(message, std::regex(", column \\d+\\)"), ", column C)");
}

}  // namespace

TEST_F(LogConfiguration, ShippedDocumentStartsTheLogFile) {
    TempDir dir;
    // Must come before the load: the test expects the document's log file below this folder, and
    // the property is what carries the folder in.
    VlConfigManager::instance().setProperty(u"UserSpecificRoot=" + wide(dir.path().string()));
    VlConfigManager::instance().load(wide(fixturePath("photos_conf.xml")), true);

    VlLogger* root = VlLogManager::instance().getRoot();
    EXPECT_EQ(root->getOwnLevel(), kLogInfo);
    VlLogger* probe = VlLogManager::instance().getLogger(u"test.config_log");
    // With the root at info and no level given for this logger, the info line passes and the debug
    // line is dropped.
    VL_LOG(probe, kLogInfo, u"shown");
    VL_LOG(probe, kLogDebug1, u"hidden");

    // The file is read while the logger is still in use, so lines must reach it without waiting
    // for a close.
    std::ifstream in(dir.path() / "photos.log");
    std::string first, second, third;
    std::getline(in, first);
    std::getline(in, second);
    EXPECT_TRUE(
        std::regex_match(first, std::regex(R"(\[.+\] \[critical\] \[main\] \[LOGGING STARTS\])")))
        << first;
    EXPECT_NE(second.find("[info] [test.config_log] [shown]"), std::string::npos) << second;
    // A third line would mean that the debug line got through; the failed read shows that the file
    // ends after two.
    EXPECT_FALSE(std::getline(in, third)) << third;
}

TEST_F(LogConfiguration, LoggersTakeTheirSettingsAndARepeatedLoadResetsLevels) {
    parse(
        u"<vl_conf><log_manager level='warning' time_format='none' include_name='false'>"
        u"<logger name='a.b.c' level='debug2' fixed_format='true' time_format='millis'"
        u" include_level='false' include_thread_id='true'/>"
        u"</log_manager></vl_conf>");
    VlLogManager& manager = VlLogManager::instance();
    VlLogger* root = manager.getRoot();
    // The pointer is kept across the later parses, which therefore have to change this logger in
    // place and not replace it.
    VlLogger* abc = manager.getLogger(u"a.b.c");
    EXPECT_EQ(root->getOwnLevel(), kLogWarning);
    EXPECT_EQ(abc->getOwnLevel(), kLogDebug2);
    // The document does not name "a.b", so its effective level comes from the root, although its
    // child "a.b.c" has a level of its own.
    EXPECT_EQ(manager.getLogger(u"a.b")->getLevel(), kLogWarning);
    // Without time and name, only the level and the message are left in the line.
    EXPECT_EQ(root->formatLine(kLogWarning, u"m"), u"[warning] [m]\n");
    EXPECT_EQ(abc->effectiveTimeFormat(), VlLogTimeFormat::kMillis);
    EXPECT_TRUE(abc->effectiveFixedFormat());
    EXPECT_FALSE(abc->effectiveIncludeLevel());
    EXPECT_TRUE(abc->effectiveIncludeThreadId());
    EXPECT_FALSE(abc->effectiveIncludeName()) << "inherited from the root";

    parse(u"<vl_conf><task_manager num_threads='1'/></vl_conf>");
    EXPECT_EQ(abc->getOwnLevel(), kLogDebug2) << "no log_manager: nothing changes";

    // The new log_manager does not name "a.b.c", so that logger loses its debug2 and falls back to
    // unset, while its format settings stay.
    parse(u"<vl_conf><log_manager level='info'/></vl_conf>");
    EXPECT_EQ(root->getOwnLevel(), kLogInfo);
    EXPECT_EQ(abc->getOwnLevel(), kLogUnset);
    EXPECT_TRUE(abc->effectiveFixedFormat()) << "settings not named again are kept";
}

TEST_F(LogConfiguration, InvalidElementsAreReported) {
    const std::string prefix = "Invalid config element: ";
    struct Case {
        const char16_t* document;
        // The expected text without the common prefix, with the column already written as "C".
        std::string message;
    };
    const Case cases[] = {
        {u"<r><log_manager level='info'><logger name='x'/></log_manager></r>",
         "logger (Config String: line 1, column C): Invalid logger level: undefined"},
        {u"<r><log_manager level='loud'/></r>",
         "log_manager (Config String: line 1, column C): Invalid logger level: loud"},
        {u"<r><log_manager level='info'><logger level='info'/></log_manager></r>",
         "logger (Config String: line 1, column C): Required attribute not found: name"},
        {u"<r><log_manager level='info' time_format='sometimes'/></r>",
         "log_manager (Config String: line 1, column C): Invalid logger time_format: sometimes"},
        {u"<r><log_manager level='info' include_name='yes'/></r>",
         "log_manager (Config String: line 1, column C): Invalid logger include_name: yes"},
        {u"<r><log_manager level='info'>\n<appender type='bogus'/></log_manager></r>",
         "appender (Config String: line 2, column C): Invalid appender type: bogus"},
        {u"<r><log_manager level='info'><appender/></log_manager></r>",
         "appender (Config String: line 1, column C): Required attribute not found: type"},
        {u"<r><log_manager level='info'><appender type='file'/></log_manager></r>",
         "appender (Config String: line 1, column C): Required attribute not found: file_name"},
        // Only a file appender reads file_name: an unknown type is reported as such even when
        // its file_name could not be resolved.
        {u"<r><log_manager level='info'><appender type='bogus' file_name='${unset}'/>"
         u"</log_manager></r>",
         "appender (Config String: line 1, column C): Invalid appender type: bogus"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.document), prefix + c.message);

    // A stream appender ignores a file_name it does not use.
    EXPECT_EQ(failure(u"<r><log_manager level='info'><appender type='stderr' "
                      u"file_name='${unset}/x.log'/></log_manager></r>"),
              "no exception");

    // Catches only VlFileOpenException; an exception of an unrelated type would escape the helper
    // and fail the test. Just the end of the message, with the path, is compared.
    const std::string unopenable = messageOf<VlFileOpenException>([] {
        VlConfigManager::instance().parseString(
            u"<r><log_manager level='info'><appender type='file' "
            u"file_name='/nonexistent/folder/x.log'/></log_manager></r>");
    });
    EXPECT_NE(unopenable.find(": /nonexistent/folder/x.log"), std::string::npos) << unopenable;
}

// Lines logged before the document is loaded reach its log file after "LOGGING STARTS", as far
// as its levels show them; beyond the limit, a note says that later ones were not kept.
TEST_F(LogConfiguration, LinesHeldBeforeTheDocumentReachItsFile) {
    TempDir dir;
    // The limit counts lines before any level is known. The info and debug lines fill the two
    // places, so the third is not kept even though the document's level would have shown it.
    VlLogManager::instance().holdEarlyLines(2);
    VlLogger* early = VlLogManager::instance().getLogger(u"test.config_log.early");
    VL_LOG(early, kLogInfo, u"Start initManagers");
    VL_LOG(early, kLogDebug1, u"too verbose for the document");
    VL_LOG(early, kLogInfo, u"beyond the limit");

    VlConfigManager::instance().setProperty(u"UserSpecificRoot=" + wide(dir.path().string()));
    VlConfigManager::instance().load(wide(fixturePath("photos_conf.xml")), true);
    VL_LOG(early, kLogInfo, u"after the configuration");

    std::ifstream in(dir.path() / "photos.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    // Four lines: the start line, the one held line that passes the info level, the note about the
    // limit, and the line logged after loading. The held debug line is filtered out. The assertion
    // is fatal because the indexes below need all four.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("[main] [LOGGING STARTS]"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("[info] [test.config_log.early] [Start initManagers]"),
              std::string::npos)
        << lines[1];
    EXPECT_NE(lines[2].find("[warning] [main] [Only the first 2 lines logged before the "
                            "configuration were kept]"),
              std::string::npos)
        << lines[2];
    EXPECT_NE(lines[3].find("[after the configuration]"), std::string::npos) << lines[3];
}
