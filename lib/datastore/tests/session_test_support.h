// Helpers shared by the tests of sessions and queries: a private pool, log capture, and a
// response listener that records what reaches it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "datastore/session/vl_datastore_response_listener.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/tests/test_support.h"

namespace vl_session_test {

// A private pool started for the test and stopped at its end.
class Pool {
  public:
    explicit Pool(int32_t threads, const char16_t* name = u"SessionTestPool") : m_pool(name) {
        m_pool.setNumThreads(threads);
        m_pool.start();
    }
    ~Pool() { m_pool.stop(); }
    VlThreadTaskManager* get() { return &m_pool; }

  private:
    VlThreadTaskManager m_pool;
};

// Captures the lines of one logger at `level` while it lives.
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

    std::vector<std::u16string> lines() const { return m_capture->lines(); }
    // Whether a line at the level named `levelName` ("debug2", "error", ...) holds `text`.
    bool has(std::u16string_view levelName, std::u16string_view text) const {
        const std::u16string level = u"[" + std::u16string(levelName) + u"]";
        for (const std::u16string& line : lines()) {
            if (line.find(level) != std::u16string::npos &&
                line.find(text) != std::u16string::npos) {
                return true;
            }
        }
        return false;
    }

  private:
    VlLogger* m_logger;
    vl_test::CaptureAppender* m_capture;
};

// One answer as a listener saw it.
struct Answer {
    std::string kind;  // "get", "save", "remove", "incr", "error"
    uint32_t status = 0;
    std::u16string path;  // of the object; empty for none
    bool onGroupThread = false;
    const void* listener = nullptr;
};

// Records every answer, in arrival order, into a list it may share with other recorders (one
// group, one order). Stops itself in its destructor.
class RecordingListener : public VlDatastoreResponseListener {
  public:
    struct Log {
        std::mutex lock;
        std::vector<Answer> answers;

        std::vector<Answer> snapshot() {
            std::lock_guard<std::mutex> guard(lock);
            return answers;
        }
        size_t size() {
            std::lock_guard<std::mutex> guard(lock);
            return answers.size();
        }
    };

    RecordingListener(VlTaskManager* manager, Log& log)
        : VlDatastoreResponseListener(manager), m_log(log), m_manager(manager) {}
    RecordingListener(VlTaskGroup& group, Log& log)
        : VlDatastoreResponseListener(group), m_log(log), m_manager(group.getManager()) {}
    ~RecordingListener() override { stop(); }

    void handleGetObject(std::unique_ptr<VlDatastoreObject> object, uint32_t status) override {
        record("get", status, object.get());
    }
    void handleSaveObject(std::unique_ptr<VlDatastoreObject> object, uint32_t status) override {
        record("save", status, object.get());
    }
    void handleRemoveObject(std::unique_ptr<VlDatastoreObject> object, uint32_t status) override {
        record("remove", status, object.get());
    }
    void handleIncrCounterResponse(std::unique_ptr<VlDatastoreCounter> counter,
                                   uint32_t status) override {
        record("incr", status, counter.get());
    }
    void handleError(int32_t status) override {
        record("error", static_cast<uint32_t>(status), nullptr);
    }

  private:
    void record(const char* kind, uint32_t status, const VlDatastoreObject* object) {
        Answer answer{kind, status, object != nullptr ? object->getPath().getText() : u"",
                      m_manager->isOwnThread(), this};
        std::lock_guard<std::mutex> guard(m_log.lock);
        m_log.answers.push_back(std::move(answer));
    }

    Log& m_log;
    VlTaskManager* m_manager;
};

// A stored-form record of the base type at `path` (none for an empty path).
inline VlRecord objectRecord(const char16_t* path, const char16_t* name = u"n") {
    VlRecord record;
    record.setObjectType(VlObjectType(u"VlDatastoreObject"));
    if (*path != 0) {
        record.getOrCreateField("p").setPath(VlPath(path));
    }
    record.getOrCreateField("dn").setString(name);
    record.getOrCreateField("ch").setInt64(1);
    record.getOrCreateField("d").setBool(false);
    return record;
}

}  // namespace vl_session_test
