// Crash safety with the shipped settings: a writer process is killed with SIGKILL at random
// moments, many rounds; after each, this process opens the store at once (the dead writer's lock
// went with it) and finds every commit the writer reported, each five-record transaction whole
// or absent, and no change id given twice.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "datastore/query/vl_query.h"
#include "datastore/tests/bdb_crash_records.h"

using namespace vl_bdb_test;
using namespace vl_bdb_crash;

namespace {

// A writer process whose standard output is a pipe to this process.
class Writer {
  public:
    Writer(const std::string& env, bool isPrivate) {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<std::string> args = {VL_BDB_STORE_PROBE, "writer", env,
                                         isPrivate ? "true" : "false"};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&m_pid, VL_BDB_STORE_PROBE, &actions, nullptr, argv.data(), environ),
                  0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        m_fd = fds[0];
    }
    ~Writer() {
        if (m_pid > 0) {
            kill();
        }
        ::close(m_fd);
    }

    // Reads what the writer reports for `ms` milliseconds (or until it ends).
    void readFor(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end && readSome(end) != kEnded) {
        }
    }
    // Waits for "ready" (at most 20 s).
    bool waitReady() {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_text.find("ready\n") == std::string::npos) {
            if (std::chrono::steady_clock::now() >= end || readSome(end) == kEnded) {
                return false;
            }
        }
        return true;
    }
    // SIGKILL, then everything the writer had written.
    void kill() {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (readSome(end) == kRead) {
        }
    }
    const std::string& text() const { return m_text; }

  private:
    enum Outcome { kRead, kTimedOut, kEnded };
    // Reads what is there, waiting at most until `end`.
    Outcome readSome(std::chrono::steady_clock::time_point end) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, std::max<int>(0, static_cast<int>(left.count()))) <= 0) {
            return kTimedOut;
        }
        char buffer[4096];
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n <= 0) {
            return kEnded;
        }
        m_text.append(buffer, static_cast<size_t>(n));
        return kRead;
    }

    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_text;
};

class PathCollector : public VlDatabaseListener {
  public:
    void onRecord(VlQuery&, std::unique_ptr<VlRecord> record, bool) override {
        VlPath path;
        record->getField("p").getPath(path);
        paths.push_back(path.getText());
    }
    std::vector<std::u16string> paths;
};

// Every commit the writer reported is stored with its exact bytes, and the stored counter has
// handed out its change id.
void checkReported(VlDatabase& db, const std::string& reports) {
    VlRecord counter(VlRecord::kUnbound);
    int64_t handedOut = 0;
    if (db.getRecord(VlPath(kCounterPath), counter, nullptr) == 0) {
        counter.getField("n").getInt64(handedOut);
    }
    std::istringstream lines(reports);
    std::string kind;
    int64_t ch = 0;
    lines >> kind;  // "ready"
    while (lines >> kind >> ch) {
        EXPECT_LE(ch + (kind == "s" ? 0 : kTxnRecords - 1), handedOut);
        if (kind == "s") {
            EXPECT_EQ(storedBytes(db, singlePath(ch)), bytesOf(crashRecord(singlePath(ch), ch)))
                << "single " << ch;
        } else {
            for (int i = 0; i < kTxnRecords; ++i) {
                EXPECT_EQ(storedBytes(db, txnPath(ch, i)),
                          bytesOf(crashRecord(txnPath(ch, i), ch + i)))
                    << "transaction " << ch << " record " << i;
            }
        }
    }
}

// Each transaction's records are all there or none is.
void checkTransactionsWhole(VlDatabase& db) {
    VlQuery query(nullptr);
    query.setPath(VlPath(u"/vl/5/t"));
    PathCollector collector;
    db.executeQuery(query, collector);
    std::map<std::u16string, int> perTransaction;
    for (const std::u16string& path : collector.paths) {
        ++perTransaction[VlPath(path).getParent().getText()];
    }
    for (const auto& [transaction, count] : perTransaction) {
        EXPECT_EQ(count, kTxnRecords) << wideToOsUtf8(transaction);
    }
}

void crashRounds(bool isPrivate) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    std::mt19937 rng(isPrivate ? 7 : 11);
    int reported = 0;
    for (int round = 0; round < 10; ++round) {
        {
            Writer writer(env, isPrivate);
            ASSERT_TRUE(writer.waitReady()) << writer.text();
            writer.readFor(5 + static_cast<int>(rng() % 40));
            writer.kill();
            auto db = makeDatabase(env, shippedSettings(isPrivate));
            ASSERT_EQ(db->open(), 0) << "round " << round;
            checkReported(*db, writer.text());
            checkTransactionsWhole(*db);
            db->close();
            reported +=
                static_cast<int>(std::count(writer.text().begin(), writer.text().end(), '\n')) - 1;
        }
    }
    EXPECT_GT(reported, 10);  // the writer got to work in most rounds

    // The change ids, read by the independent decoders from the closed store.
    EXPECT_EQ(runTool(kVerifyTool, {"-h", env, "default_db.bdb"}), 0);
    std::set<std::string> changeIds;
    std::map<std::string, int> perTransaction;
    const auto unhex = [](const std::string& hex) {
        std::string bytes;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        }
        return bytes;
    };
    for (const DumpLine& line : pairs(dump(env, "default_db.bdb", "default_db.bdb", "primary"))) {
        ASSERT_EQ(line.size(), 6u);
        if (line[2] == "-") {
            continue;  // the counter
        }
        EXPECT_TRUE(changeIds.insert(line[2]).second) << "change id " << line[2] << " twice";
        // Keys /vl/5/t/<first>/<i>: the transaction is the key up to its last "/".
        const std::string key = unhex(line[1]);
        if (key.rfind("/vl/5/t/", 0) == 0) {
            ++perTransaction[key.substr(0, key.rfind('/'))];
        }
    }
    EXPECT_GT(changeIds.size(), 10u);
    for (const auto& [transaction, count] : perTransaction) {
        EXPECT_EQ(count, kTxnRecords) << transaction;
    }
}

}  // namespace

TEST(VlBdbCrash, PrivateEnvironmentLosesNoCommit) {
    crashRounds(true);
}

TEST(VlBdbCrash, SharedEnvironmentLosesNoCommit) {
    crashRounds(false);
}
