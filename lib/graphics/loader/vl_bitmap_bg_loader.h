// VlBitmapBGLoader: the background loader's pools and the paint-pass bookkeeping of its tasks.
//
// A paint pass, as the views drive it: markAllUnwanted; one VlBitmapCache::retrieve per visible
// photo, each of which may queue a task through enqueue; cancelUnwanted. Work for photos that
// scrolled out of sight is so cancelled, equal requests share one task, and the caches' pins
// and oversize entries last exactly one pass.
//
// Threading: the lists, the hold flag and every operation here belong to the UI thread and take
// no lock; pool threads change only a task's own state and flags. The pools ("load" and
// "listener", one thread per processor each), the session, the file source and the edit
// operations are set at construction (or by the test hooks before any task runs) and only read
// afterwards.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>

class VlBitmapFileSource;
class VlBitmapLoadTask;
class VlBitmapStoreTask;
class VlDatastoreSession;
class VlPhotoEditOps;
class VlTaskThreadInitializer;
class VlPath;
class VlTaskGroup;
class VlTaskManager;
class VlThreadTaskManager;

class VlBitmapBGLoader {
  public:
    // The process-wide loader, created on first use with both pools started; never destroyed
    // while the program runs.
    static VlBitmapBGLoader& instance();

    ~VlBitmapBGLoader();
    VlBitmapBGLoader(const VlBitmapBGLoader&) = delete;
    VlBitmapBGLoader& operator=(const VlBitmapBGLoader&) = delete;

    // Clears the wanted flag of every queued task but those of kind 0.
    void markAllUnwanted();
    // The task that will serve `task`'s request: an unfinished queued task of the same path,
    // width and kind (which takes the new task's wanted flag; the caller deletes the new one),
    // or `task` itself, appended to the queued list, which then owns it. On the way it cancels
    // the first queued task of the path that the new one supersedes: one of a lower kind, or of
    // the same kind and another width (never one of kind 0); tasks of a higher kind stay.
    VlBitmapLoadTask* enqueue(VlBitmapLoadTask* task);
    // Moves every finished or unwanted queued task to the cancelled list (cancelling it),
    // deletes the cancelled tasks that are finished and not running, and ends the caches'
    // paint pass (pins emptied, oversize entries freed).
    void cancelUnwanted();
    // Starts every queued task still new (made while held).
    void startQueued();
    // A new task: started at once unless the loader is held.
    void startIfNotHeld(VlBitmapLoadTask* task);

    void setHold(bool hold) { m_hold = hold; }
    bool isHeld() const { return m_hold; }

    // `candidate` when it is still queued for `path`, else null. The candidate pointer is only
    // compared, never followed, until it is found.
    VlBitmapLoadTask* findQueued(const VlBitmapLoadTask* candidate, const VlPath& path) const;
    // Hands a store task to the UI-thread task manager.
    void postStore(std::unique_ptr<VlBitmapStoreTask> task);

    // The loader's own datastore session (user 0, superuser, agent "BitmapLoader"), whose
    // listeners' callbacks run on the listener pool; download listeners are bound to it.
    VlDatastoreSession& session() const { return *m_session; }
    VlBitmapFileSource& fileSource() const { return *m_fileSource; }
    VlPhotoEditOps& editOps() const { return *m_editOps; }

    // Makes the thread initializer of each pool; until set, workers need no preparation. Set by
    // the application before the loader's first use.
    using InitializerFactory = std::function<std::unique_ptr<VlTaskThreadInitializer>()>;
    static void setThreadInitializerFactory(InitializerFactory factory);

    const std::list<VlBitmapLoadTask*>& queuedTasks() const { return m_queued; }
    const std::list<VlBitmapLoadTask*>& cancelledTasks() const { return m_cancelled; }
    VlTaskManager* loadManager() const;

    // Test hook: a new loader in place of the old one (whose tasks are cancelled and deleted).
    // With startPools clear, the load pool is never started, so queued tasks stay queued and
    // the tests finish them themselves.
    static void resetForTesting(bool startPools);
    // Test hooks, called before any task runs: the file cache double and the edit operations
    // (null: the imaging kit's).
    void setFileSourceForTesting(std::unique_ptr<VlBitmapFileSource> source);
    void setEditOpsForTesting(VlPhotoEditOps* ops);
    // Stops the listener pool, then the load pool (each runs what it has queued first); the
    // caller drains the UI-thread task manager afterwards.
    void stopPoolsForTesting();

  private:
    explicit VlBitmapBGLoader(bool startPools);
    void start(VlBitmapLoadTask* task);

    std::unique_ptr<VlThreadTaskManager> m_loadPool;
    std::unique_ptr<VlThreadTaskManager> m_listenerPool;
    std::unique_ptr<VlDatastoreSession> m_session;  // callbacks on the listener pool
    std::unique_ptr<VlBitmapFileSource> m_fileSource;
    VlPhotoEditOps* m_editOps;
    std::unique_ptr<VlTaskGroup> m_loadGroup;   // keeps its tasks; one at a time
    std::unique_ptr<VlTaskGroup> m_storeGroup;  // on the UI thread; deletes its tasks
    std::list<VlBitmapLoadTask*> m_queued;      // owned
    std::list<VlBitmapLoadTask*> m_cancelled;   // owned; may still be running
    bool m_hold = false;
};
