// VlThreadTaskManager: a pool of worker threads running the tasks of one queue.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/config/vl_config_listener.h"
#include "framework/task/vl_task_manager.h"
#include "framework/task/vl_task_thread_initializer.h"

// Constructed stopped with as many threads as processors plus one; start spawns the workers
// (each with a stack of kWorkerStackSize bytes), stop joins them once they have emptied the
// queue, and start may be called again. Tasks scheduled after the workers ended wait in the
// queue and run after the next start.
class VlThreadTaskManager : public VlTaskManager, public VlConfigListener {
  public:
    static constexpr std::size_t kWorkerStackSize = 256000;

    // Both bases carry the same name.
    using VlTaskManager::getName;

    // The default pool "VlThreadTaskManager", created on first use. It is configured by the
    // document's optional task_manager element (num_threads required there and greater than
    // 0; remote_volume_threads, max_tasks and resume_tasks optional). Never destroyed.
    static VlThreadTaskManager& instance();

    // A private pool, not configured by the document; its owner sizes, starts and stops it.
    // `initializer` (owned) runs once on each worker before its first task.
    explicit VlThreadTaskManager(std::u16string name,
                                 std::unique_ptr<VlTaskThreadInitializer> initializer = nullptr);
    // Stops the pool (its workers finish the queue first, then are joined).
    ~VlThreadTaskManager() override;

    // Reads task_manager (see instance); nothing changes when the element is absent.
    void Configure(const VlConfigElement& root) override;

    void schedule(VlTask* task) override;
    bool isOwnThread() override;
    bool isOnlyRunnerThread() override;

    // Spawns the workers when the pool is not running. Throws VlSysException when a thread
    // cannot be created; the workers spawned before it keep running.
    void start() override;
    // Lets the workers run every task queued so far, joins them, and returns. Tasks scheduled
    // once the workers have ended stay queued. Called from one of the workers, it does not wait
    // for that one.
    void stop() override;

    bool isRunning() const;

  private:
    VlThreadTaskManager(std::u16string name, bool registerListener);

    static void* workerMain(void* self);
    void runWorker();

    bool m_bRunning = false;
    int32_t m_iThreadPriority = 0;  // the platform's normal priority
    std::vector<pthread_t> m_workers;
    std::unique_ptr<VlTaskThreadInitializer> m_pInitializer;
    VlRecursiveCondition m_work;
};
