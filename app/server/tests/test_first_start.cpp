// The first start of a new client store, as separate processes: photos-server with a
// server-mode store, the datastore authentication handler and two configured users; the
// first-start client program; the logging relay between them. The relay's log shows what went
// over the wire, and the stores are read with db5.3_dump and the record reader.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "datastore/tests/relay_test_support.h"
#include "datastore/tests/serve_test_support.h"

namespace {

using vl_relay_test::RelayOracle;
using vl_test::unhex;

// Every field of a serialised record with its flags, revision, kind and payload as the record
// reader prints them: "ch" -> "<flags> <mv> <mn> <cv> <cn> <kind> <payload>" (top level only).
std::map<std::string, std::string> fieldLines(const std::string& bytes) {
    vl_test_process::TempDir dir;
    const std::string file = dir.file("record");
    std::ofstream(file, std::ios::binary) << bytes;
    const vl_test_process::Result result = vl_test_process::run(
        VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/record_format.py", "tree", file});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::map<std::string, std::string> fields;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("field ", 0) != 0) {
            continue;  // the type line and the sub-records' lines
        }
        std::istringstream words(line);
        std::string what, name;
        words >> what >> name;
        std::string rest;
        std::getline(words, rest);
        fields[unhex(name)] = rest;
    }
    return fields;
}

// The records of a closed store under `prefix`, by path: the record bytes.
std::map<std::string, std::string> storeRecords(const std::string& env, const std::string& prefix) {
    std::map<std::string, std::string> records;
    for (const auto& line : vl_bdb_test::pairs(
             vl_bdb_test::dump(env, "default_db.bdb", "default_db.bdb", "primary"))) {
        if (line.size() < 6 || line[0] != "record") {
            continue;
        }
        std::string path = unhex(line[1]);
        if (!path.empty() && path.back() == '\0') {
            path.pop_back();
        }
        if (path.rfind(prefix, 0) == 0) {
            records[path] = unhex(line[5]);
        }
    }
    return records;
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;) {
        result.push_back(word);
    }
    return result;
}

// A JSON value of a logged frame: the text after `"key":` up to the next ',' or '}'.
std::string jsonValue(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) {
        return "";
    }
    const size_t start = at + key.size() + 3;
    return line.substr(start, line.find_first_of(",}", start) - start);
}

class FirstStartTest : public ::testing::Test {
  protected:
    // photos-server on a free port with its store in `serverEnv`; false when it does not listen.
    bool startServer(bool rootAlbums) {
        m_port = net_test::freePort();
        std::ofstream(m_dir.file("server.xml"))
            << "<vl_conf><task_manager num_threads='4' remote_volume_threads='2'/>"
               "<event_loop num_threads='2'/>"
               "<log_manager level='info'><appender type='stderr'/></log_manager>"
               "<listen port='"
            << m_port
            << "' address='127.0.0.1'/><protocol heartbeat_interval='300' hash_algorithm='MD_5'/>"
               "<capabilities><capability key='velmorant.agent' "
               "name='velmorant/apps/photos/desktop' majorVersion='3' minorVersion='0'/>"
               "</capabilities><volume_manager><local_volume mount_point='/' id='7' "
               "server='true'><database type='BerkeleyDb' path='"
            << serverEnv << "'/></local_volume></volume_manager><app_bootstrap root_albums='"
            << (rootAlbums ? "true" : "false")
            << "'/><user_database>"
               "<user username='alice@example.com' password='pa55' displayname='Alice' "
               "fileQuota='1000000'/>"
               "<user username='bob@example.com' password='b0b' displayname='Bob' "
               "fileQuota='-1'/></user_database></vl_conf>";
        m_server =
            vl_test_process::start(VL_PHOTOS_SERVER_BINARY, {"--conf", m_dir.file("server.xml")},
                                   m_dir.file("server.out"), m_dir.file("server.err"));
        const std::string listening = "Listening on  127.0.0.1:" + std::to_string(m_port);
        return vl_test::waitUntil([&] {
                   return serverLog().find(listening) != std::string::npos ||
                          ::waitpid(m_server, nullptr, WNOHANG) != 0;
               }) &&
               serverLog().find(listening) != std::string::npos;
    }
    void TearDown() override {
        if (m_server > 0) {
            ::kill(m_server, SIGTERM);
            vl_test_process::waitExit(m_server);
        }
    }

    std::string serverLog() const { return vl_test_process::readFile(m_dir.file("server.err")); }
    std::string clientLog() const { return vl_test_process::readFile(m_dir.file("client.err")); }

    // Runs the client program against `port` once; its exit status (-1 when it did not end within
    // the wait of vl_test::waitUntil).
    int runClient(uint16_t port) {
        std::ofstream(m_dir.file("client.xml"))
            << "<vl_conf><task_manager num_threads='4'/><event_loop num_threads='2'/>"
               "<log_manager level='debug2'><appender type='stderr'/></log_manager>"
               "<agent name='velmorant/apps/photos/desktop' majorVersion='3' minorVersion='1'/>"
               "<login domain='velmorant' username='alice@example.com' password='pa55'/>"
               "<volume_manager><local_volume mount_point='/' id='0'><database "
               "type='BerkeleyDb' path='"
            << clientEnv << "'/></local_volume><bootstrap_server host='127.0.0.1' port='" << port
            << "'/></volume_manager></vl_conf>";
        const pid_t pid = vl_test_process::start(
            VL_FIRST_START_CLIENT_BINARY, {"--conf", m_dir.file("client.xml")},
            m_dir.file("client.out"), m_dir.file("client.err"));
        int status = 0;
        const bool ended =
            vl_test::waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
        if (!ended) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    vl_test_process::TempDir m_dir;
    const std::string serverEnv = m_dir.file("server.vol");
    const std::string clientEnv = m_dir.file("client.vol");
    uint16_t m_port = 0;
    pid_t m_server = -1;
};

constexpr const char* kFirstRecords[] = {"quota",
                                         "00_global_photos_prefs",
                                         "0_root_album",
                                         "0_accepted_share_cg",
                                         "0_pending_share_cg",
                                         "0_blocked_share_cg"};

TEST_F(FirstStartTest, ANewClientStoreGetsItsVolumeIdAndCopiesTheUsersFirstRecords) {
    ASSERT_TRUE(startServer(true)) << serverLog();
    RelayOracle relay = RelayOracle::proxy(m_port);
    ASSERT_NE(relay.port(), 0);
    ASSERT_EQ(runClient(relay.port()), 0) << clientLog();
    EXPECT_NE(clientLog().find("client store open with volume id 10001"), std::string::npos);

    // The volume id came from "VolBootstrap".
    const auto volumeReplies = relay.lines({R"("from":"server")", R"("type":"VolBootstrap")"});
    ASSERT_EQ(volumeReplies.size(), 1u) << relay.log();
    EXPECT_NE(volumeReplies[0].find(R"("id":{"int":10001})"), std::string::npos);

    // Six gets of alice's first records, in order, as the bootstrap identity.
    const auto gets = relay.lines({R"("from":"client")", R"("type":"GetObject")"});
    ASSERT_EQ(gets.size(), 6u) << relay.log();
    std::map<std::string, std::string> pathOfRequest;  // message id -> path
    for (size_t i = 0; i < gets.size(); ++i) {
        const std::string path = std::string("/vl/10000/") + kFirstRecords[i];
        EXPECT_NE(gets[i].find(R"("path":{"path":")" + path + "\"}"), std::string::npos) << gets[i];
        EXPECT_NE(gets[i].find(R"("agentName":{"string":"client bootstrap"})"), std::string::npos);
        EXPECT_NE(gets[i].find(R"("roles":{"uint":0})"), std::string::npos);
        EXPECT_NE(gets[i].find(R"("userId":{"uint":0})"), std::string::npos);
        pathOfRequest[jsonValue(gets[i], "msgID")] = path;
    }

    // Stored with the server's change ids and revisions: the records as the server sent them
    // against the client's store.
    const auto stored = storeRecords(clientEnv, "/vl/10000/");
    EXPECT_EQ(stored.size(), 6u);
    for (const auto& reply : relay.lines({R"("from":"server")", R"("type":"GetObject")"})) {
        const std::string path = pathOfRequest[jsonValue(reply, "msgID")];
        const size_t at = reply.find(R"("DsObjRec":{"binary":")");
        ASSERT_NE(at, std::string::npos) << reply;
        const size_t start = at + std::string(R"("DsObjRec":{"binary":")").size();
        const auto served = fieldLines(unhex(reply.substr(start, reply.find('"', start) - start)));
        ASSERT_EQ(stored.count(path), 1u) << path;
        const auto kept = fieldLines(stored.at(path));
        EXPECT_EQ(words(kept.at("ch")).back(), words(served.at("ch")).back()) << path;
        for (const auto& [name, line] : served) {
            // Local fields (flag 1) never leave the server; "tc" and "fs" are each store's own
            // (when it stored the record, whether it is in step).
            if ((std::stoi(words(line)[0]) & 1) != 0 || name == "tc" || name == "fs") {
                continue;
            }
            if (kept.count(name) == 0) {
                ADD_FAILURE() << path << " " << name << " " << line;
                continue;
            }
            // The current revision (cv, cn), kind and value are the server's; the modified
            // revision (mv, mn) is cleared, since the field is in step with the server.
            std::vector<std::string> a = words(line), b = words(kept.at(name));
            ASSERT_EQ(a.size(), b.size()) << path << " " << name;
            for (size_t column : {3u, 4u, 5u, 6u}) {
                if (column < a.size()) {
                    EXPECT_EQ(b[column], a[column]) << path << " " << name << " column " << column;
                }
            }
        }
    }
}

TEST_F(FirstStartTest, WithoutTheUsersAlbumsTheFirstStartFailsAndTheNextAsksAgain) {
    ASSERT_TRUE(startServer(false)) << serverLog();
    EXPECT_NE(runClient(m_port), 0);
    const std::string log = clientLog();
    for (const char* missing : {"00_global_photos_prefs", "0_root_album"}) {
        EXPECT_NE(log.find(std::string("bootstrap failure: getObject at /vl/10000/") + missing +
                           " failed with status 1"),
                  std::string::npos)
            << missing;
    }
    EXPECT_EQ(log.find("client store open"), std::string::npos);

    EXPECT_NE(runClient(m_port), 0);
    EXPECT_NE(serverLog().find("provisioning volume ID 10001"), std::string::npos);
    EXPECT_NE(serverLog().find("provisioning volume ID 10002"), std::string::npos);
    // Nothing of the failed copies and no volume information is left in the store.
    ASSERT_EQ(vl_bdb_test::runTool("/usr/bin/db5.3_recover", {"-h", clientEnv}), 0);
    const auto records = storeRecords(clientEnv, "/");
    for (const auto& [path, bytes] : records) {
        EXPECT_EQ(path.rfind("/vl/10000/", 0), std::string::npos) << path;
        EXPECT_NE(path, "/vl/1/volinfo");
    }
}

}  // namespace
