// VlReentrantMutex: a recursive mutex that Clang's thread-safety analysis knows as a capability,
// for the few locks whose holder runs code that may take them again (a channel's handlers run
// under its handler lock and may send, close or create channels), so that the fields they guard
// still name them (VL_GUARDED_BY) and a build with -Wthread-safety checks every access.
//
// The analysis does not know that the lock may be taken again: a function that takes it must
// not be marked VL_EXCLUDES of it, and one scope never takes it twice. Prefer VlMutex
// (vl_mutex.h); use this only where the recursion cannot be removed, and say why beside it.
#pragma once

#include <mutex>

#include "framework/base/vl_mutex.h"

// A std::recursive_mutex (so code that holds it through std::lock_guard<std::recursive_mutex>
// still compiles; the analysis follows only VlReentrantMutexLock) with the capability.
class VL_CAPABILITY("mutex") VlReentrantMutex : public std::recursive_mutex {
  public:
    VlReentrantMutex() = default;
    VlReentrantMutex(const VlReentrantMutex&) = delete;
    VlReentrantMutex& operator=(const VlReentrantMutex&) = delete;

    void lock() VL_ACQUIRE() { std::recursive_mutex::lock(); }
    void unlock() VL_RELEASE() { std::recursive_mutex::unlock(); }
    bool try_lock() VL_TRY_ACQUIRE(true) { return std::recursive_mutex::try_lock(); }

    // Tells the analysis that the caller holds the lock where it cannot see it (a callback
    // that runs under it); checks nothing at run time.
    void assertHeld() const VL_ASSERT_CAPABILITY(this) {}
};

// Holds a VlReentrantMutex for its scope.
class VL_SCOPED_CAPABILITY VlReentrantMutexLock {
  public:
    // Through the base, which the analysis does not follow: the scope is what it follows.
    explicit VlReentrantMutexLock(VlReentrantMutex& mutex) VL_ACQUIRE(mutex) : m_mutex(mutex) {
        m_mutex.lock();
    }
    ~VlReentrantMutexLock() VL_RELEASE() { m_mutex.unlock(); }
    VlReentrantMutexLock(const VlReentrantMutexLock&) = delete;
    VlReentrantMutexLock& operator=(const VlReentrantMutexLock&) = delete;

  private:
    std::recursive_mutex& m_mutex;
};
