// VlMutex and the lock annotations: a plain mutex that Clang's thread-safety analysis knows as a
// capability, so that each field names the lock that guards it and each method the locks it
// needs, and a build with -Wthread-safety checks both at every call.
//
//   mutable VlMutex m_lock;
//   uint64_t m_queued VL_GUARDED_BY(m_lock) = 0;
//   void drainLocked() VL_REQUIRES(m_lock);
//   void post() VL_EXCLUDES(m_lock);
//
// The macros expand to nothing on other compilers (GCC builds the program); only a Clang build
// with -Wthread-safety checks them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__clang__)
#define VL_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define VL_THREAD_ANNOTATION(x)
#endif

#define VL_CAPABILITY(name) VL_THREAD_ANNOTATION(capability(name))
#define VL_SCOPED_CAPABILITY VL_THREAD_ANNOTATION(scoped_lockable)
#define VL_GUARDED_BY(lock) VL_THREAD_ANNOTATION(guarded_by(lock))
#define VL_PT_GUARDED_BY(lock) VL_THREAD_ANNOTATION(pt_guarded_by(lock))
#define VL_ACQUIRED_BEFORE(...) VL_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define VL_ACQUIRED_AFTER(...) VL_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define VL_REQUIRES(...) VL_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define VL_EXCLUDES(...) VL_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define VL_ACQUIRE(...) VL_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define VL_RELEASE(...) VL_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define VL_TRY_ACQUIRE(...) VL_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define VL_ASSERT_CAPABILITY(lock) VL_THREAD_ANNOTATION(assert_capability(lock))
#define VL_RETURN_CAPABILITY(lock) VL_THREAD_ANNOTATION(lock_returned(lock))
// For the few functions whose locking the analysis cannot follow (a lock handed between
// threads, a callback that runs under a caller's lock); say why beside each use.
#define VL_NO_THREAD_SAFETY_ANALYSIS VL_THREAD_ANNOTATION(no_thread_safety_analysis)

// A non-recursive mutex the analysis knows. Meets BasicLockable, so std::lock_guard works too,
// but VlMutexLock is the guard the analysis follows.
class VL_CAPABILITY("mutex") VlMutex {
  public:
    VlMutex() = default;
    VlMutex(const VlMutex&) = delete;
    VlMutex& operator=(const VlMutex&) = delete;

    void lock() VL_ACQUIRE() { m_mutex.lock(); }
    void unlock() VL_RELEASE() { m_mutex.unlock(); }
    bool try_lock() VL_TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

    // Tells the analysis that the caller holds the lock where it cannot see it (a callback the
    // holder runs); checks nothing at run time.
    void assertHeld() const VL_ASSERT_CAPABILITY(this) {}

  private:
    friend class VlMutexLock;
    friend class VlCondition;
    std::mutex m_mutex;
};

// Holds a VlMutex for its scope; unlock and lock may release it for a while (a callback run
// without it) and take it again.
class VL_SCOPED_CAPABILITY VlMutexLock {
  public:
    explicit VlMutexLock(VlMutex& mutex) VL_ACQUIRE(mutex) : m_lock(mutex.m_mutex) {}
    ~VlMutexLock() VL_RELEASE() {}
    VlMutexLock(const VlMutexLock&) = delete;
    VlMutexLock& operator=(const VlMutexLock&) = delete;

    void unlock() VL_RELEASE() { m_lock.unlock(); }
    void lock() VL_ACQUIRE() { m_lock.lock(); }

  private:
    friend class VlCondition;
    std::unique_lock<std::mutex> m_lock;
};

// A condition waited on under a VlMutexLock (the lock is released during the wait and held
// again when it returns, as the analysis assumes of the scope).
class VlCondition {
  public:
    void wait(VlMutexLock& lock) { m_cond.wait(lock.m_lock); }
    template <class Predicate>
    void wait(VlMutexLock& lock, Predicate pred) {
        m_cond.wait(lock.m_lock, pred);
    }
    // False when the deadline passed before a notification.
    template <class Clock, class Duration>
    bool waitUntil(VlMutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline) {
        return m_cond.wait_until(lock.m_lock, deadline) == std::cv_status::no_timeout;
    }
    template <class Clock, class Duration, class Predicate>
    bool waitUntil(VlMutexLock& lock, const std::chrono::time_point<Clock, Duration>& deadline,
                   Predicate pred) {
        return m_cond.wait_until(lock.m_lock, deadline, pred);
    }
    void notifyOne() { m_cond.notify_one(); }
    void notifyAll() { m_cond.notify_all(); }

  private:
    std::condition_variable m_cond;
};
