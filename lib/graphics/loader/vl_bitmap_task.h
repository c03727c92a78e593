// The bitmap tasks: loads on the loader's pool and stores on the UI thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datastore/filecache/vl_file_reference.h"
#include "framework/task/vl_task.h"

class VlBitmapCache;
class VlBitmapFileRefListener;
class VlBitmapFileSource;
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
// which are atomic for that reason, and the variant and listener, which a lock guards because
// cancelTask reads them on the UI thread while a delivered file may run the task again.
class VlBitmapLoadTask : public VlBitmapTask {
  public:
    // A task of the loader's load pool with `priority` (-2, -1 or 0).
    VlBitmapLoadTask(VlBitmapCache* cache, std::unique_ptr<VlBitmapRequest> request,
                     int32_t priority);
    ~VlBitmapLoadTask() override;

    // On a pool thread. Cancelled or without a request: finished. Otherwise it loads from the
    // file it holds (loadBitmapForRequest); when it still needs one, it looks for the best local
    // variant in the cache "Photos" ("edited" carrying the wanted edit hash, "orig" when that is
    // preferred, "jpg1600x1200" for a small unedited request) and runs again with it, or asks
    // the file cache for "jpg1600x1200" (a small unedited request: "jpg400x400") with a
    // listener and ends its run waiting; the file then runs the task on the listener pool. Ends
    // finished when no file can be had.
    void run() override;
    // Takes the reference, releasing the one held before.
    void setFileReference(std::unique_ptr<VlFileReference> reference);

    // On the UI thread, from the loader's paint-pass bookkeeping: when the task is not finished
    // it is cancelled unless it runs; one that never ran is finished there and then, so that the
    // end of the paint pass can delete it. A task waiting for a file logs "Canceling <path>
    // var:<variant> type:<kind>" at level 8 and withdraws its listener from the file cache; a
    // withdrawn task is finished (its file will never run it). The caller moves it to the
    // cancelled list.
    void cancelTask();

    int32_t getLoadState() const { return m_state.load(); }
    void setLoadState(int32_t state) { m_state.store(state); }
    bool isCancelled() const { return m_cancelled.load(); }
    bool isFinished() const { return getLoadState() == kLoadFinished; }

    std::u16string variant() const;
    void setVariant(const std::u16string& variant);

    // Load tasks alive in the process (a leak check for the tests).
    static int64_t liveCount();

    bool m_wanted = true;  // requested again in the current paint pass; UI thread only

  private:
    // Step 4 of run: true with m_fileRef set when a local variant was found (run again); false
    // when the task waits for a download or is finished.
    bool findFile();

    std::unique_ptr<VlFileReference> m_fileRef;
    mutable std::mutex m_lock;  // guards m_variant, m_listener and m_retired
    std::u16string m_variant;
    std::unique_ptr<VlBitmapFileRefListener> m_listener;
    // Listeners replaced while one of them may be delivering on this very thread; deleted with
    // the task, never from inside their own callback.
    std::vector<std::unique_ptr<VlBitmapFileRefListener>> m_retired;
    std::atomic<int32_t> m_state{kLoadNew};
    std::atomic<bool> m_cancelled{false};
};

// Waits for the file a load task asked for, bound to the loader's session, so that its
// callbacks run on the listener pool. Withdraws itself from the file cache when it goes before
// its callback came.
class VlBitmapFileRefListener : public VlFileRefListener {
  public:
    VlBitmapFileRefListener(VlBitmapLoadTask& task, const std::u16string& variant);
    ~VlBitmapFileRefListener() override;

    // Logs "Received file reference <local path>" at level 8, gives the reference to the task
    // and runs the task on the calling thread.
    void handleFileReference(std::unique_ptr<VlFileReference> reference) override;
    // The download failed or the file could not be referenced: the task is finished.
    void handleReferenceFailure() override;
    void handleDownloadFailed() override;
    void handleError(int32_t statusCode) override;
    // Withdrawn by the task: nothing to withdraw on the way out.
    void markAnswered() { m_answered.store(true); }

  private:
    VlBitmapLoadTask& m_task;  // not owned
    // The loader's, taken at creation: the listener may go while the loader is being destroyed.
    VlBitmapFileSource& m_source;
    std::u16string m_variant;
    std::atomic<bool> m_answered{false};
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
