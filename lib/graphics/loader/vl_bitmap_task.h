// The bitmap tasks: loads on the loader's pool and stores on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "framework/task/vl_task.h"

class VlBitmapCache;
class VlBitmapRequest;
struct VlBitmapCacheEntry;
class VlTaskManager;

// A task that serves one cache with one request, which it owns.
class VlBitmapTask : public VlTask {
  public:
    VlBitmapTask(VlBitmapCache* cache, std::unique_ptr<VlBitmapRequest> request,
                 VlTaskManager* manager, int32_t priority);
    ~VlBitmapTask() override;

    void execute() override { run(); }
    virtual void run() = 0;

    VlBitmapCache* m_cache;  // not owned
    std::unique_ptr<VlBitmapRequest> m_request;
};

// Load task states (VlBitmapLoadTask::getLoadState).
enum VlBitmapLoadState : int32_t {
    kLoadNew = 0,             // made while the loader was held
    kLoadQueued = 1,          // photo snapshot taken, added to the load group
    kLoadRunning = 2,         // on a pool thread
    kLoadWaitingForFile = 3,  // a download was asked for; the file arrives later
    kLoadFinished = 4,        // done, cancelled before it ran, or no file could be had
};

// Produces the bitmap of one request on the loader's pool. The loader's lists own it; the UI
// thread reads and changes m_wanted, pool threads change only the state and the cancelled flag,
// which are atomic for that reason.
class VlBitmapLoadTask : public VlBitmapTask {
  public:
    // A task of the loader's load pool with `priority` (-2, -1 or 0).
    VlBitmapLoadTask(VlBitmapCache* cache, std::unique_ptr<VlBitmapRequest> request,
                     int32_t priority);
    ~VlBitmapLoadTask() override;

    // Cancelled or without a request: finished. Otherwise the task runs and, having no loading
    // steps to take, finishes without a bitmap: the cache keeps showing what it has.
    void run() override;

    // On the UI thread, from the loader's paint-pass bookkeeping: when the task is not finished
    // it is cancelled unless it runs; one that never ran is finished there and then, so that the
    // end of the paint pass can delete it. A task waiting for a file logs "Canceling <path>
    // var:<variant> type:<kind>" at level 8. The caller moves it to the cancelled list.
    void cancelTask();

    int32_t getLoadState() const { return m_state.load(); }
    void setLoadState(int32_t state) { m_state.store(state); }
    bool isCancelled() const { return m_cancelled.load(); }
    bool isFinished() const { return getLoadState() == kLoadFinished; }

    bool m_wanted = true;  // requested again in the current paint pass; UI thread only
    std::u16string m_variant;

  private:
    std::atomic<int32_t> m_state{kLoadNew};
    std::atomic<bool> m_cancelled{false};
};

// Inserts a finished entry into its cache on the UI thread and calls the view back; a task of
// the UI-thread task manager with priority 2, deleted by the loader's store group once run.
class VlBitmapStoreTask : public VlBitmapTask {
  public:
    VlBitmapStoreTask(VlBitmapCache* cache, std::unique_ptr<VlBitmapRequest> request,
                      std::unique_ptr<VlBitmapCacheEntry> entry);
    ~VlBitmapStoreTask() override;

    // When the entry is inserted: logs "Stored and drawing <path>" at level 8 and calls the
    // request's callback. An entry too large for its cache goes to the cache's oversize list
    // and the view is not called.
    void run() override;

    std::unique_ptr<VlBitmapCacheEntry> m_entry;
};
