// Helpers of the photo tests: records decoded by the outside reader, log capture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/tests/test_support.h"

namespace vl_photo_test {

using vl_test::unhex;

// Every field of a serialised record as tests/oracles/record_format.py decodes it, sub-records
// included: "Caption" or "editRedEye/redEyeRegions/0001…" -> "<flags> <kind> <payload>".
inline std::map<std::string, std::string> decodeRecord(VlRecord& record) {
    record.serialize();
    char path[] = "/tmp/vl_photo_record_XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    close(fd);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(record.getBuffer()->data()),
               static_cast<std::streamsize>(record.getBuffer()->size()));
    const std::string dump = vl_test::runOracle(std::string("record_format.py tree ") + path, "");
    unlink(path);
    // The dump lists a record's fields, then the tree of each sub-record field in field order,
    // each opened by its "type" line two blanks deeper.
    std::map<std::string, std::string> fields;
    std::map<size_t, std::deque<std::string>> pending;  // indent -> sub-record fields to open
    std::map<size_t, std::string> prefix;               // indent -> path of the open record
    std::istringstream lines(dump);
    for (std::string line; std::getline(lines, line);) {
        const size_t indent = line.find_first_not_of(' ');
        std::istringstream words(line.substr(indent));
        std::string what, name, flags, mv, mn, cv, cn, kind, payload;
        words >> what >> name >> flags >> mv >> mn >> cv >> cn >> kind >> payload;
        if (what == "type" && indent > 0) {
            std::deque<std::string>& parents = pending[indent - 2];
            EXPECT_FALSE(parents.empty()) << line;
            if (!parents.empty()) {
                prefix[indent] = parents.front() + "/";
                parents.pop_front();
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

// Captures one logger's lines at `level` and above for the scope of a test.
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

  private:
    VlLogger* m_logger;
    vl_test::CaptureAppender* m_capture;
};

}  // namespace vl_photo_test
