// Helpers of the file channel's tests: a recording download sink, member groups whose files lie
// in a temporary folder, and file comparison through outside tools.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datastore/file/vl_file_group.h"
#include "datastore/filechannel/vl_file_channel.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"

namespace vl_file_channel_test {

// Records the downloads a channel hands over: "<group path>:<key>" per outcome.
class RecordingSink : public VlDownloadSink {
  public:
    void downloadComplete(std::unique_ptr<VlFileGroup> group, const std::u16string& key) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_completed.push_back(wideToOsUtf8(group->getPath().getText() + u":" + key));
    }
    void downloadFailed(std::unique_ptr<VlFileGroup> group, const std::u16string& key,
                        bool forTheMoment) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_failed.push_back(wideToOsUtf8(group->getPath().getText() + u":" + key));
        m_forTheMoment.push_back(forTheMoment);
    }
    std::vector<std::string> completed() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_completed;
    }
    std::vector<std::string> failed() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_failed;
    }
    // Whether each failure was one of the moment (this side's disk), in order.
    std::vector<bool> forTheMoment() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_forTheMoment;
    }

  private:
    std::mutex m_lock;
    std::vector<std::string> m_completed;
    std::vector<std::string> m_failed;
    std::vector<bool> m_forTheMoment;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

inline bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// `cmp` of two files: true when they are byte for byte the same.
inline bool sameFiles(const std::string& a, const std::string& b) {
    return vl_test_process::run("/usr/bin/cmp", {"-s", a, b}).exitCode == 0;
}

// The SHA-256 of a file as `sha256sum` prints it.
inline std::string sha256Of(const std::string& path) {
    const auto result = vl_test_process::run("/usr/bin/sha256sum", {path});
    return result.out.substr(0, 64);
}

// Bytes 0, 1, 2, ... 250, 0, ... (a prime period, so a shifted copy never matches).
inline std::string patternBytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>(i % 251);
    }
    return bytes;
}

// A group at `groupPath` with the global member `key` of `size` bytes whose local file is
// `localPath` (HaveLocalCopy as given, on the server, synced).
inline std::unique_ptr<VlFileGroup> memberGroup(const std::u16string& groupPath,
                                                const std::u16string& key, uint32_t size,
                                                const std::string& localPath, bool haveLocal) {
    auto group = std::make_unique<VlFileGroup>();
    group->setPath(VlPath(groupPath));
    group->setImportPath(VlPath(u"/import/x.jpg"));
    group->setExtension(u".jpg");
    VlFileInfo info;
    info.setCbTotal(size);
    info.setCbLocal(size);
    info.setExtension(u".jpg");
    info.setFileDataSynced(true);
    info.setPresentOnServer(true);
    info.setHaveLocalCopy(haveLocal);
    info.setLocalPath(VlPath(osUtf8ToWide(localPath)));
    group->addGlobalFile(key, info);
    return group;
}

}  // namespace vl_file_channel_test
