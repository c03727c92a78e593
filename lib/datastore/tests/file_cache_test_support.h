// Helpers shared by the file cache's tests: a real client store opened through the volume
// manager, a base directory for member files, file groups saved and read through a superuser
// session, and a reference listener that records what reaches it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/file/vl_file_group.h"
#include "datastore/filecache/vl_file_cache.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/filecache/vl_file_reference.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/volume_store_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"

namespace vl_file_cache_test {

inline std::u16string wide(const std::string& text) {
    return osUtf8ToWide(text);
}

// Writes `bytes` bytes (a repeating pattern) at `path`, making its folders.
inline void writeFile(const std::string& path, size_t bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < bytes; ++i) {
        out.put(static_cast<char>('a' + i % 26));
    }
}

inline bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// `ls` of the file: true when ls lists it.
inline bool listed(const std::string& path) {
    return vl_test_process::run("/bin/ls", {path}).exitCode == 0;
}

// The primary records at `paths` of the closed store (one dump), decoded by the record oracle.
inline std::map<std::string, vl_ds_test::OracleTree> storedTrees(
    const std::string& env, const std::vector<std::string>& paths) {
    const auto lines =
        vl_bdb_test::pairs(vl_bdb_test::dump(env, "default_db.bdb", "default_db.bdb", "primary"));
    std::map<std::string, vl_ds_test::OracleTree> trees;
    vl_test_process::TempDir dir;
    for (const std::string& path : paths) {
        const std::string keyHex = vl_bdb_test::hexOf(path);
        std::string hex;
        for (const auto& line : lines) {
            if (line.size() == 6 && line[1] == keyHex) {
                hex = line[5];
            }
        }
        if (hex.empty()) {
            ADD_FAILURE() << "no record at " << path;
            continue;
        }
        const std::string file = dir.file("record.bin");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << vl_ds_test::unhex(hex);
        const auto result = vl_test_process::run(
            VL_PYTHON,
            {std::string(VL_SOURCE_DIR) + "/tests/oracles/record_format.py", "tree", file});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        std::vector<std::string> text;
        std::istringstream out(result.out);
        for (std::string l; std::getline(out, l);) {
            text.push_back(l);
        }
        size_t next = 0;
        vl_ds_test::readOracleRecord(text, next, 0, "", trees[path]);
    }
    return trees;
}

// One member of a test group.
struct Member {
    std::u16string key = u"jpg1600x1200";
    uint32_t size = 100;
    bool local = true;  // HaveLocalCopy, LocalPath at the download path, cb_local = size
    std::u16string cacheName = u"Photos";
    bool synced = true;
    bool onServer = true;
    bool downloadRequested = false;
};

// The global member as a VlFileInfo whose file (when local) is at `localPath`.
inline VlFileInfo memberInfo(const Member& m, const VlPath& localPath) {
    VlFileInfo info;
    info.setExtension(u".jpg");
    info.setCbTotal(m.size);
    info.setCbLocal(m.local ? m.size : VlFileInfo::kNoSize);
    info.setFileDataSynced(m.synced);
    info.setPresentOnServer(m.onServer);
    info.setCacheName(m.cacheName);
    info.setHaveLocalCopy(m.local);
    info.setDownloadRequested(m.downloadRequested);
    if (m.local) {
        info.setLocalPath(localPath);
    }
    return info;
}

// A client store (volume 7 at "/", Berkeley DB) opened by the volume manager, the allocator's
// base directory, the global pool, and the file cache manager reset around each test.
class StoreFixture : public ::testing::Test {
  protected:
    StoreFixture() {
        static const bool s_poolStarted = [] {
            VlThreadTaskManager::instance().start();
            return true;
        }();
        (void)s_poolStarted;
        VlDatastoreAllocator::instance().resetForTesting();
        VlDatastoreAllocator::instance().addFileServerPath(VlPath(wide(base)));
        manager.resetForTesting();
    }
    ~StoreFixture() override {
        manager.resetForTesting();
        stopStore();
        VlDatastoreAllocator::instance().resetForTesting();
    }

    void startStore() {
        volumes.Configure(*vl_volume_test::configRoot(
            "<volume_manager><local_volume mount_point=\"/\" id=\"7\">"
            "<database type=\"BerkeleyDb\" path=\"" +
            env + "\" log_autoremove=\"true\"/></local_volume></volume_manager>"));
        volumes.start();
        running = true;
        session = std::make_unique<VlDatastoreSession>(nullptr);
        session->open(vl_volume_test::superuserToken());
    }
    void stopStore() {
        if (!running) {
            return;
        }
        session.reset();
        volumes.stop();
        running = false;
    }
    // Configures the manager (`attributes` of file_cache; no element for "-") and starts it.
    void startManager(const std::string& attributes = "enabled=\"true\"") {
        manager.Configure(*vl_volume_test::configRoot(
            attributes == "-" ? "<other/>" : "<file_cache " + attributes + "/>"));
        manager.start();
    }
    // Stops the manager and the store (so that the store's files can be read), forgetting the
    // caches as a restart would.
    void stopAll() {
        manager.resetForTesting();
        stopStore();
    }

    // The download path of a member of `group`: base + group path + "." + key + ".jpg".
    std::string downloadPath(const std::u16string& group, const std::u16string& key) const {
        return base + wideToOsUtf8(group) + "." + wideToOsUtf8(key) + ".jpg";
    }

    // Saves a group at `path` with the members (global), writing the files of local ones.
    void saveGroup(const std::u16string& path, const std::vector<Member>& members,
                   const std::string& importPath = "") {
        VlFileGroup group;
        group.setPath(VlPath(path));
        group.setExtension(u".jpg");
        if (!importPath.empty()) {
            group.setImportPath(VlPath(wide(importPath)));
        }
        for (const Member& m : members) {
            const std::string file = downloadPath(path, m.key);
            if (m.local) {
                writeFile(file, m.size);
            }
            group.addGlobalFile(m.key, memberInfo(m, VlPath(wide(file))));
        }
        ASSERT_EQ(session->saveObject(group), 0) << wideToOsUtf8(path);
    }
    void saveGroup(VlFileGroup& group) { ASSERT_EQ(session->saveObject(group), 0); }

    std::unique_ptr<VlFileGroup> readGroup(const std::u16string& path) {
        std::unique_ptr<VlDatastoreObject> object;
        if (session->getObject(VlPath(path), object) != 0) {
            return nullptr;
        }
        return std::unique_ptr<VlFileGroup>(dynamic_cast<VlFileGroup*>(object.release()));
    }
    // The stored member (a copy); a default VlFileInfo when the group or member is missing.
    VlFileInfo readMember(const std::u16string& path, const std::u16string& key) {
        auto group = readGroup(path);
        if (!group || group->getFileInfo(key) == nullptr) {
            ADD_FAILURE() << "no member " << wideToOsUtf8(path) << ":" << wideToOsUtf8(key);
            return VlFileInfo();
        }
        return *group->getFileInfo(key);
    }

    vl_test_process::TempDir dir;
    const std::string base = dir.file("files");
    const std::string env = dir.file("vl_000007.vol");
    VlVolumeManager& volumes = VlVolumeManager::instance();
    VlFileCacheManager& manager = VlFileCacheManager::instance();
    std::unique_ptr<VlDatastoreSession> session;
    bool running = false;
};

// Records every callback: "ref <group path>:<key>" (keeping the reference), "failed".
// Stops itself in its destructor.
class RecordingRefListener : public VlFileRefListener {
  public:
    explicit RecordingRefListener(VlDatastoreSession& session) : VlFileRefListener(session) {}
    ~RecordingRefListener() override { stop(); }

    void handleFileReference(std::unique_ptr<VlFileReference> reference) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(u"ref " + reference->getFileGroup().getPath().getText() + u":" +
                           reference->getKey());
        m_thread = std::this_thread::get_id();
        m_references.push_back(std::move(reference));
    }
    void handleDownloadFailed() override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(u"failed");
    }

    std::vector<std::u16string> events() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_events;
    }
    // Waits until `count` callbacks have arrived.
    bool waitFor(size_t count) {
        return vl_test::waitUntil([&] { return events().size() >= count; });
    }
    std::unique_ptr<VlFileReference> takeReference(size_t index) {
        std::lock_guard<std::mutex> guard(m_lock);
        return std::move(m_references.at(index));
    }
    std::thread::id lastThread() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_thread;
    }
    size_t referenceCount() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_references.size();
    }

  private:
    std::mutex m_lock;
    std::vector<std::u16string> m_events;
    std::vector<std::unique_ptr<VlFileReference>> m_references;
    std::thread::id m_thread;
};

}  // namespace vl_file_cache_test
