// Helpers of the serving side's tests: a server-mode store on Berkeley DB with the datastore
// authentication handler started over it, users made from a few fields, and the records of a
// bucket as the outside tools read them (db5.3_dump, bdb_dump.py, record_format.py).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/serve/vl_config_user_loader.h"
#include "datastore/serve/vl_datastore_auth_handler.h"
#include "datastore/serve/vl_user_bootstrap_manager.h"
#include "datastore/tests/bdb_test_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/user/vl_user.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/auth/vl_auth_manager.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"

namespace vl_serve_test {

using vl_test::unhex;

// A user as the configuration would declare it (id -1: the handler assigns one).
inline std::unique_ptr<VlUser> makeUser(const std::u16string& name,
                                        const std::u16string& displayName,
                                        const std::u16string& password = u"pw", uint32_t roles = 1,
                                        uint32_t id = VlUser::kNoUserId, uint32_t volumeId = 0) {
    auto user = std::make_unique<VlUser>();
    user->setUserId(id);
    user->setUsername(name);
    user->setPassword(password);
    user->setUserDisplayName(displayName);
    user->setRoles(roles);
    user->setVolumeId(volumeId);
    return user;
}

// Every field of a serialised record as record_format.py decodes it, sub-records included:
// "dn" or "permset_map/default_perms/col_perms" -> "<flags> <kind> <payload>".
inline std::map<std::string, std::string> decodeRecordBytes(const std::string& bytes) {
    vl_test_process::TempDir dir;
    const std::string file = dir.file("record");
    std::ofstream(file, std::ios::binary) << bytes;
    const vl_test_process::Result result = vl_test_process::run(
        VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/record_format.py", "tree", file});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    std::map<std::string, std::string> fields;
    std::map<size_t, std::vector<std::string>> pending;  // indent -> sub-record fields to open
    std::map<size_t, std::string> prefix;                // indent -> path of the open record
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t indent = line.find_first_not_of(' ');
        std::istringstream words(line.substr(indent));
        std::string what, name, flags, mv, mn, cv, cn, kind, payload;
        words >> what >> name >> flags >> mv >> mn >> cv >> cn >> kind >> payload;
        if (what == "type" && indent > 0) {
            std::vector<std::string>& parents = pending[indent - 2];
            if (!parents.empty()) {
                prefix[indent] = parents.front() + "/";
                parents.erase(parents.begin());
            }
        } else if (what == "field") {
            const std::string fieldPath = prefix[indent] + unhex(name);
            fields[fieldPath] = flags + " " + kind + " " + payload;
            if (kind == "6") {
                pending[indent].push_back(fieldPath);
            }
        }
    }
    return fields;
}

// The stored records of the closed store in `env` whose path starts with `prefix`, by path, each
// with its type ("otype") and its decoded fields.
inline std::map<std::string, std::map<std::string, std::string>> storedRecords(
    const std::string& env, const std::string& prefix) {
    std::map<std::string, std::map<std::string, std::string>> records;
    for (const auto& line : vl_bdb_test::pairs(
             vl_bdb_test::dump(env, "default_db.bdb", "default_db.bdb", "primary"))) {
        // record <key path hex> <ch> <p hex> <type hex> <data hex>
        if (line.size() < 6 || line[0] != "record") {
            continue;
        }
        std::string path = unhex(line[1]);
        if (!path.empty() && path.back() == '\0') {
            path.pop_back();
        }
        if (path.rfind(prefix, 0) != 0) {
            continue;
        }
        auto fields = decodeRecordBytes(unhex(line[5]));
        fields["otype"] = unhex(line[4]);
        records[path] = std::move(fields);
    }
    return records;
}

// A server-mode store on Berkeley DB at "/" (volume id 7) and the authentication handler,
// configured with `handlerConfig` and started over it.
class ServingStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        VlThreadTaskManager::instance().start();
        VlAuthManager::instance().resetForTesting();
        startStore();
    }
    void TearDown() override { stopStore(); }

    void startStore(const std::string& handlerConfig = "") {
        volumes().Configure(*vl_volume_test::configRoot(
            "<volume_manager><local_volume mount_point=\"/\" id=\"7\" server=\"true\">"
            "<database type=\"BerkeleyDb\" path=\"" +
            env + "\" log_autoremove=\"true\"/></local_volume></volume_manager>"));
        volumes().start();
        VlDatastoreAllocator::instance().start();
        handler().Configure(*vl_volume_test::configRoot(handlerConfig));
        handler().start();
        m_running = true;
    }
    // Stops everything and closes the store, so that the outside tools may read it.
    void stopStore() {
        if (!m_running) {
            return;
        }
        handler().resetForTesting();
        VlAuthManager::instance().resetForTesting();
        VlQuotaManager::instance().resetForTesting();
        VlDatastoreAllocator::instance().cleanup();
        VlDatastoreAllocator::instance().resetForTesting();
        VlLoginManager::instance().resetForTesting();
        volumes().stop();
        m_running = false;
    }

    static VlVolumeManager& volumes() { return VlVolumeManager::instance(); }
    static VlDatastoreAuthHandler& handler() { return VlDatastoreAuthHandler::instance(); }

    vl_test_process::TempDir dir;
    const std::string env = dir.file("server.vol");
    bool m_running = false;
};

}  // namespace vl_serve_test

namespace vl_serve_test {

// Captures one logger's lines at `level` and above for its scope.
class LogCapture {
  public:
    LogCapture(const char16_t* logger, int level)
        : m_logger(VlLogManager::instance().getLogger(logger)) {
        auto capture = std::make_unique<vl_test::CaptureAppender>();
        m_capture = capture.get();
        m_logger->addAppender(std::move(capture));
        m_logger->setLevel(level);
    }
    ~LogCapture() {
        m_logger->removeAppenders();
        m_logger->setLevel(kLogUnset);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool contains(std::u16string_view text) const { return m_capture->contains(text); }
    // The lines holding `text`, in order.
    std::vector<std::u16string> matching(std::u16string_view text) const {
        std::vector<std::u16string> found;
        for (const auto& line : m_capture->lines()) {
            if (line.find(text) != std::u16string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

  private:
    VlLogger* m_logger;
    vl_test::CaptureAppender* m_capture;
};

}  // namespace vl_serve_test
