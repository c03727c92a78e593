// Helpers shared by the Berkeley DB store's tests: settings and records as the system stores
// them, the db5.3 tools run on closed environments with the independent key decoder
// (tests/oracles/bdb_dump.py), and capture of the store's log lines in one ordered list.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datastore/bdb/vl_bdb_database.h"
#include "datastore/bdb/vl_bdb_log.h"
#include "framework/buffer/vl_buf.h"
#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"

namespace vl_bdb_test {

constexpr const char* kDumpTool = "/usr/bin/db5.3_dump";
constexpr const char* kVerifyTool = "/usr/bin/db5.3_verify";
constexpr const char* kArchiveTool = "/usr/bin/db5.3_archive";

// The settings of the shipped configuration: log_autoremove, write-no-sync commits, a log on
// disk, private as asked.
inline VlDatabase::Settings shippedSettings(bool isPrivate = true) {
    VlDatabase::Settings settings;
    settings.logAutoremove = true;
    settings.txnWriteNoSync = true;
    settings.isPrivate = isPrivate;
    return settings;
}

inline std::unique_ptr<VlBdbDatabase> makeDatabase(
    const std::string& envDir, const VlDatabase::Settings& settings = shippedSettings(),
    const std::u16string& name = VlBdbDatabase::kDefaultName) {
    auto db = std::make_unique<VlBdbDatabase>(VlPath(osUtf8ToWide(envDir)), name);
    db->settings() = settings;
    return db;
}

// A stored object's record: its type, "p", "ch" and a "data" text of `payload` bytes.
inline VlRecord dsRecord(const std::u16string& path, int64_t ch,
                         const std::u16string& type = u"VlTestObject.VlDatastoreObject",
                         size_t payload = 8) {
    VlRecord record;
    record.setObjectType(VlObjectType(type));
    record.getOrCreateField("p").setPath(VlPath(path));
    record.getOrCreateField("ch").setInt64(ch);
    std::u16string data;
    for (size_t i = 0; i < payload; ++i) {
        data += static_cast<char16_t>(u'a' + (ch + static_cast<int64_t>(i)) % 26);
    }
    record.getOrCreateField("data").setString(data);
    record.serialize();
    return record;
}

inline std::string bytesOf(const VlRecord& record) {
    VlRecord copy(record);
    copy.serialize();
    const VlContigBufPtr& buffer = copy.getBuffer();
    return std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size());
}

inline std::string hexOf(const std::string& bytes) {
    return vl_test::hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

inline std::string hexOf(const std::u16string& text) {
    return hexOf(wideToUtf8String(text));
}

inline void save(VlDatabase& db, const VlRecord& record, VlTxn* txn = nullptr) {
    VlRecord copy(record);
    VlPath path;
    copy.getField("p").getPath(path);
    ASSERT_EQ(db.saveRecord(path, copy, txn), 0);
}

// The stored bytes of a path, or "<absent>".
inline std::string storedBytes(VlDatabase& db, const std::u16string& path, VlTxn* txn = nullptr) {
    VlBufChunk chunk;
    if (db.getRecord(VlPath(path), chunk, txn) != 0) {
        return "<absent>";
    }
    return std::string(reinterpret_cast<const char*>(chunk.begin()), chunk.used());
}

inline int runTool(const std::string& tool, const std::vector<std::string>& args,
                   std::string* out = nullptr) {
    const vl_test_process::Result result = vl_test_process::run(tool, args);
    if (out != nullptr) {
        *out = result.out;
    }
    return result.exitCode;
}

// One decoded line of bdb_dump.py, split at blanks.
using DumpLine = std::vector<std::string>;

// db5.3_dump -p of `database` in `file` of the closed environment, decoded by bdb_dump.py as
// `kind` ("primary", "changeid", "object_type").
inline std::vector<DumpLine> dump(const std::string& envDir, const std::string& file,
                                  const std::string& database, const std::string& kind) {
    vl_test_process::TempDir scratch;
    const std::string dumpFile = scratch.file("dump.txt");
    std::string text;
    EXPECT_EQ(runTool(kDumpTool, {"-p", "-h", envDir, "-s", database, file}, &text), 0) << file;
    std::ofstream(dumpFile, std::ios::binary) << text;
    const vl_test_process::Result decoded = vl_test_process::run(
        VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/bdb_dump.py", kind, dumpFile});
    EXPECT_EQ(decoded.exitCode, 0) << decoded.err;
    std::vector<DumpLine> lines;
    std::istringstream in(decoded.out);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        DumpLine split;
        for (std::string word; words >> word;) {
            split.push_back(word);
        }
        lines.push_back(std::move(split));
    }
    return lines;
}

// The value of a header entry of a decoded dump; "" when absent.
inline std::string headerValue(const std::vector<DumpLine>& lines, const std::string& name) {
    for (const DumpLine& line : lines) {
        if (line.size() == 3 && line[0] == "header" && line[1] == name) {
            return line[2];
        }
    }
    return "";
}

// The pair lines of a decoded dump (everything but the header).
inline std::vector<DumpLine> pairs(const std::vector<DumpLine>& lines) {
    std::vector<DumpLine> result;
    for (const DumpLine& line : lines) {
        if (!line.empty() && line[0] != "header") {
            result.push_back(line);
        }
    }
    return result;
}

inline mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Forwards lines to a shared capture, so that several loggers write one ordered list.
class ForwardAppender : public VlLogAppender {
  public:
    explicit ForwardAppender(std::shared_ptr<vl_test::CaptureAppender> target)
        : m_target(std::move(target)) {}
    void write(const VlLogger& logger, int level, std::u16string_view line) override {
        m_target->write(logger, level, line);
    }

  private:
    std::shared_ptr<vl_test::CaptureAppender> m_target;
};

// Captures the store's and its perf logger's lines at `level` for the life of the object.
class StoreLog {
  public:
    explicit StoreLog(int level) : m_lines(std::make_shared<vl_test::CaptureAppender>()) {
        for (VlLogger* logger : {bdbLog(), bdbPerfLog()}) {
            logger->addAppender(std::make_unique<ForwardAppender>(m_lines));
            logger->setLevel(level);
        }
    }
    ~StoreLog() {
        for (VlLogger* logger : {bdbLog(), bdbPerfLog()}) {
            logger->removeAppenders();
            logger->setLevel(kLogUnset);
        }
    }
    vl_test::CaptureAppender& lines() { return *m_lines; }
    // The index of the first line holding `text` at or after `from`; -1 when none.
    int find(std::u16string_view text, int from = 0) {
        const auto all = m_lines->lines();
        for (int i = from; i < static_cast<int>(all.size()); ++i) {
            if (all[i].find(text) != std::u16string::npos) {
                return i;
            }
        }
        return -1;
    }

  private:
    std::shared_ptr<vl_test::CaptureAppender> m_lines;
};

}  // namespace vl_bdb_test
