// The fast exit: every open database closed, last opened first, then "LOGGING ENDS" and exit
// code 0 at once. Each case runs in a child process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/db/vl_database.h"
#include "datastore/tests/close_recording_database.h"
#include "framework/log/vl_log.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// Notes its closes. Its destructor would note a line too, which the fast exit must never run.
class StandInDatabase : public CloseRecordingDatabase {
  public:
    StandInDatabase(std::string name, std::string file, int opens = 1)
        : CloseRecordingDatabase(std::move(file)), m_name(std::move(name)) {
        for (int i = 0; i < opens; ++i) {
            VlDatabase::open();
        }
    }
    ~StandInDatabase() override { note("destroyed " + m_name); }

    int32_t close() override {
        note("close " + m_name);
        // A thread still syncing when its store closes fails; a category turned up in the
        // configuration must not log that as a fault.
        VL_LOG(VlLogManager::instance().getLogger(u"fast_exit.sync"), kLogError,
               u"save failed while closing");
        return VlDatabase::close();
    }

  private:
    std::string m_name;
};

// In the child: logs to `logFile` at level 6 from the root, opens the databases and exits fast.
[[noreturn]] void exitWith(const std::string& logFile, const std::string& closeFile,
                           const std::vector<std::pair<std::string, int>>& databases) {
    VlLogger* root = VlLogManager::instance().getRoot();
    root->addAppender(std::make_unique<VlFileAppender>(osUtf8ToWide(logFile)));
    root->setLevel(kLogInfo);
    VlLogManager::instance().getLogger(u"fast_exit.sync")->setLevel(kLogDebug3);
    VL_LOG(root, kLogInfo, u"before the exit");
    for (const auto& [name, opens] : databases) {
        new StandInDatabase(name, closeFile, opens);  // never deleted: the process ends first
    }
    static StandInDatabase s_static("static", closeFile, 0);  // its destructor must not run
    VlDatabase::closeAllAndExit();
}

std::vector<std::string> linesOf(const std::string& file) {
    std::vector<std::string> lines;
    std::istringstream text(vl_test_process::readFile(file));
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

TEST(VlDatabaseFastExit, ClosesLastOpenedFirstAndEndsTheLog) {
    // Forked: the child shares this process's state (the scratch folder's name); the test
    // starts no thread of its own.
    GTEST_FLAG_SET(death_test_style, "fast");
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> databases;
        std::vector<std::string> closes;
    };
    const Case cases[] = {
        {"three", {{"A", 1}, {"B", 1}, {"C", 1}}, {"close C", "close B", "close A"}},
        {"opened twice", {{"A", 1}, {"B", 2}}, {"close B", "close B", "close A"}},
        {"none", {}, {}},
    };
    for (const Case& c : cases) {
        vl_test_process::TempDir dir;
        const std::string logFile = dir.file("photos.log");
        const std::string closeFile = dir.file("closes");
        EXPECT_EXIT(exitWith(logFile, closeFile, c.databases), testing::ExitedWithCode(0), "")
            << c.name;
        EXPECT_EQ(linesOf(closeFile), c.closes) << c.name;
        const std::vector<std::string> log = linesOf(logFile);
        ASSERT_GE(log.size(), 2u) << c.name;
        EXPECT_NE(log.front().find("[before the exit]"), std::string::npos) << c.name;
        EXPECT_NE(log.back().find("[critical] [main] [LOGGING ENDS]"), std::string::npos)
            << c.name << ": " << log.back();
        for (const std::string& line : log) {
            EXPECT_EQ(line.find("save failed while closing"), std::string::npos) << c.name;
        }
    }
}

namespace {

class ThrowingDatabase : public StandInDatabase {
  public:
    using StandInDatabase::StandInDatabase;
    int32_t close() override { throw VlDatastoreException(u"close failed"); }
};

}  // namespace

TEST(VlDatabaseFastExit, AFailingClosePropagatesAndReleasesTheList) {
    vl_test_process::TempDir dir;
    StandInDatabase first("A", dir.file("closes"));
    {
        ThrowingDatabase failing("B", dir.file("closes"));
        EXPECT_THROW(VlDatabase::closeAllAndExit(), VlDatastoreException);
        // Another thread can take the list's lock again.
        std::thread other([&] {
            EXPECT_EQ(VlDatabase::getOpenDatabases(), (std::vector<VlDatabase*>{&first, &failing}));
        });
        other.join();
    }
    // The destroyed database left the list with its destructor.
    EXPECT_EQ(VlDatabase::getOpenDatabases(), (std::vector<VlDatabase*>{&first}));
    first.close();
}
