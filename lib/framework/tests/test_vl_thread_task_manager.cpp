/*
 * Runs the thread pool with real worker threads and checks stopping, draining, thread setup, count
 * logging and configuration. Test bodies are lambdas wrapped in tasks; promises tell the test
 * thread that a worker has reached a given point, so that stop is called while a task is known to
 * be running. The logging test reads the pool's messages through an appender of its own. The
 * configuration test changes the process-wide default pool, whose settings outlive the test.
 */
#include "framework/task/vl_thread_task_manager.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/config/vl_config_exception.h"
#include "framework/config/vl_config_manager.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"

using namespace std::chrono_literals;

namespace {

// Runs a callable at priority 0. The lambdas capture test locals by reference, so a task has to be
// finished or cancelled before those locals go away.
class FunctionTask : public VlTask {
  public:
    FunctionTask(VlTaskManager* manager, std::function<void()> body)
        : VlTask(manager, 0), m_body(std::move(body)) {}
    void execute() override { m_body(); }

  private:
    std::function<void()> m_body;
};

// Keeps copies of log lines. The lock covers both writing and reading, since a line may be logged
// on a thread other than the one that searches.
class CaptureAppender : public VlLogAppender {
  public:
    void write(const VlLogger&, int, std::u16string_view line) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_lines.emplace_back(line);
    }
    // Answers the matches in the order they were logged. A line ending in "[CountPool - task count
    // is 10]" gives "CountPool - task count is 10" when searched for the pool's name.
    std::vector<std::u16string> matching(std::u16string_view text) {
        std::lock_guard<std::mutex> lock(m_lock);
        std::vector<std::u16string> result;
        for (const auto& line : m_lines) {
            const auto at = line.find(text);
            if (at != std::u16string::npos) {
                // The text from the match to the closing bracket of the message.
                result.push_back(line.substr(at, line.rfind(u']') - at));
            }
        }
        return result;
    }

  private:
    std::mutex m_lock;
    std::vector<std::u16string> m_lines;
};

}  // namespace

TEST(VlThreadTaskManager, StopWaitsForTheRunningTaskAndKeepsTheQueue) {
    VlThreadTaskManager pool(u"StopPool");
    pool.setNumThreads(1);
    pool.start();

    std::promise<void> running;
    std::atomic<bool> finished{false};
    FunctionTask slow(&pool, [&] {
        running.set_value();
        std::this_thread::sleep_for(50ms);
        finished = true;
    });
    slow.schedule();
    // Without this wait, stop could be called before the worker had picked up the task, and the
    // check below would not test waiting for a running task.
    running.get_future().wait();
    pool.stop();
    EXPECT_TRUE(finished.load()) << "stop returned before the running task ended";

    std::atomic<int> ran{0};
    FunctionTask later1(&pool, [&] { ++ran; });
    FunctionTask later2(&pool, [&] { ++ran; });
    later1.schedule();
    later2.schedule();
    // Gives a worker that wrongly survived the stop time to show itself by running one of the
    // tasks.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(ran.load(), 0) << "a stopped pool runs nothing";
    EXPECT_EQ(pool.getTaskCount(), 2u);

    pool.start();
    // The deadline turns a pool that fails to resume into a failed expectation instead of an
    // endless loop.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (ran.load() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(ran.load(), 2);
    pool.stop();
}

TEST(VlThreadTaskManager, StopFinishesTheTasksQueuedBeforeIt) {
    // Workers end only once the queue is empty: work queued before stop is done, not stranded
    // (a group waiting for it would otherwise wait for ever).
    VlThreadTaskManager pool(u"DrainPool");
    pool.setNumThreads(1);
    pool.start();

    std::promise<void> running;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Occupies the only worker until released, so the three group tasks are still in the queue
    // when the pool is told to stop.
    FunctionTask busy(&pool, [&] {
        running.set_value();
        released.wait();
    });
    busy.schedule();
    running.get_future().wait();

    VlTaskGroup group(false, false, &pool);
    group.start();
    std::atomic<int> ran{0};
    std::vector<std::unique_ptr<FunctionTask>> queued;
    for (int i = 0; i < 3; ++i) {
        // The tasks stay owned by the vector; the group only gets raw pointers, so the vector must
        // live until they have run.
        queued.push_back(std::make_unique<FunctionTask>(&pool, [&] { ++ran; }));
        group.addTask(queued.back().get());
    }
    // Stop blocks until the busy task ends, and this thread is the one that must release it, so
    // the call needs a thread of its own.
    std::thread stopper([&] { pool.stop(); });
    // Makes it likely that stop has begun before the release. If it has not, the three tasks run
    // all the same, so a slow machine does not fail the test.
    std::this_thread::sleep_for(20ms);
    release.set_value();
    stopper.join();

    EXPECT_EQ(ran.load(), 3);
    EXPECT_EQ(pool.getTaskCount(), 0u);
    // Has to return although the pool is stopped, because none of the group's tasks is
    // outstanding.
    group.waitForAllTasks();
}

TEST(VlThreadTaskManager, WorkersHaveTheFixedStackAndAreInitialisedOnce) {
    struct Initializer : VlTaskThreadInitializer {
        std::atomic<int>* calls;
        void initializeThread() override { ++*calls; }
    };
    std::atomic<int> calls{0};
    auto initializer = std::make_unique<Initializer>();
    // Set before the initializer is moved into the pool, as the workers use the pointer from their
    // first moments.
    initializer->calls = &calls;
    VlThreadTaskManager pool(u"StackPool", std::move(initializer));
    pool.setNumThreads(3);
    pool.start();

    std::promise<std::size_t> stackSize;
    std::promise<bool> ownThread;
    FunctionTask probe(&pool, [&] {
        pthread_attr_t attributes;
        // Reads the attributes of the running thread itself, a GNU extension; they must be
        // destroyed after use.
        pthread_getattr_np(pthread_self(), &attributes);
        std::size_t size = 0;
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
        stackSize.set_value(size);
        ownThread.set_value(pool.isOwnThread());
    });
    probe.schedule();
    const std::size_t size = stackSize.get_future().get();
    // The system rounds the size up to whole pages (ThreadSanitizer adds room of its own).
    EXPECT_GE(size, VlThreadTaskManager::kWorkerStackSize);
#ifndef __SANITIZE_THREAD__
    EXPECT_LT(size, VlThreadTaskManager::kWorkerStackSize + 2 * 4096);
#endif
    EXPECT_TRUE(ownThread.get_future().get());
    // The same question gets the opposite answer here, because the test thread is not one of the
    // pool's workers.
    EXPECT_FALSE(pool.isOwnThread());
    pool.stop();
    // Checked only after stop: the probe proves that one worker is up, while the other two may
    // still be starting at that point.
    EXPECT_EQ(calls.load(), 3);
}

TEST(VlThreadTaskManager, TaskCountIsLoggedAtEveryTenthTask) {
    VlLogger* perf = VlLogManager::instance().getLogger(u"perf.framework.task_manager");
    auto capture = std::make_unique<CaptureAppender>();
    // The logger takes ownership below, so this pointer is good only until removeAppenders is
    // called.
    CaptureAppender* lines = capture.get();
    perf->addAppender(std::move(capture));
    perf->setLevel(kLogDebug2);

    VlThreadTaskManager pool(u"CountPool");  // never started: tasks stay queued
    std::vector<std::unique_ptr<FunctionTask>> tasks;
    for (int i = 0; i < 25; ++i) {
        tasks.push_back(std::make_unique<FunctionTask>(&pool, [] {}));
        tasks.back()->schedule();
    }
    // Cancelling takes the count from 25 down to 0, which logs 20, 10 and 0 after the 10 and 20
    // logged on the way up.
    for (auto& task : tasks) {
        task->cancel();
    }
    // The lines are copied out first, because removing the appender destroys the object that holds
    // them.
    const std::vector<std::u16string> counts = lines->matching(u"CountPool - task count is ");
    perf->removeAppenders();  // deletes the capture
    // The logger is shared by the whole process, so its level is put back for the tests that
    // follow.
    perf->setLevel(kLogUnset);

    EXPECT_EQ(counts, (std::vector<std::u16string>{
                          u"CountPool - task count is 10", u"CountPool - task count is 20",
                          u"CountPool - task count is 20", u"CountPool - task count is 10",
                          u"CountPool - task count is 0"}));
}

TEST(VlThreadTaskManager, TheDefaultPoolReadsTaskManagerFromTheDocument) {
    VlThreadTaskManager& pool = VlThreadTaskManager::instance();
    VlConfigManager& config = VlConfigManager::instance();

    config.parseString(
        u"<vl_conf><task_manager num_threads='3' max_tasks='10' resume_tasks='4'/></vl_conf>");
    EXPECT_EQ(pool.getNumThreads(), 3);
    EXPECT_EQ(pool.getRemoteVolumeThreads(), 3) << "remote_volume_threads 0 means the count";
    EXPECT_EQ(pool.getMaxTasks(), 10);
    EXPECT_EQ(pool.getResumeTasks(), 4);
    VlTaskGroup group(false, false);  // copies the throttle of the default pool
    EXPECT_EQ(group.getMaxTasks(), 10);
    EXPECT_EQ(group.getResumeTasks(), 4);

    config.parseString(
        u"<vl_conf><task_manager num_threads='2' remote_volume_threads='5'/>"
        u"</vl_conf>");
    EXPECT_EQ(pool.getNumThreads(), 2);
    EXPECT_EQ(pool.getRemoteVolumeThreads(), 5);

    config.parseString(u"<vl_conf><other/></vl_conf>");
    // The value 2 comes from the previous document: without the element the earlier settings stay.
    EXPECT_EQ(pool.getNumThreads(), 2) << "an absent element changes nothing";

    struct Case {
        const char16_t* document;
        const char16_t* message;
    };
    // One document leaves num_threads out and the other sets it to 0; both must throw, each with
    // its own message.
    for (const Case& c :
         {Case{u"<vl_conf><task_manager max_tasks='3'/></vl_conf>",
               u"Required attribute not found: "},
          Case{u"<vl_conf><task_manager num_threads='0'/></vl_conf>", u"must be greater than"}}) {
        try {
            config.parseString(c.document);
            ADD_FAILURE() << "accepted a task_manager without a valid num_threads";
        } catch (const VlException& e) {
            EXPECT_NE(e.getMessage().find(c.message), std::u16string::npos);
        }
    }
    // Neither rejected document may have altered the count set before them.
    EXPECT_EQ(pool.getNumThreads(), 2);
}
