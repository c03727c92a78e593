// VlRecursiveMutex: the task managers' recursive lock, with waits that are only allowed when
// the lock is held exactly once.
#pragma once

#include <atomic>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// A recursive mutex that knows its owner and nesting depth. A condition wait releases only one
// level of a lock, so waiting while the lock is held more than once would keep it held and
// deadlock; VlRecursiveCondition therefore asserts (in debug builds) that the waiter holds it
// exactly once. Meets the BasicLockable requirements (std::lock_guard, std::unique_lock).
class VlRecursiveMutex {
  public:
    VlRecursiveMutex() = default;
    VlRecursiveMutex(const VlRecursiveMutex&) = delete;
    VlRecursiveMutex& operator=(const VlRecursiveMutex&) = delete;

    void lock() {
        const std::thread::id self = std::this_thread::get_id();
        if (m_owner.load(std::memory_order_relaxed) == self) {
            ++m_depth;
            return;
        }
        m_mutex.lock();
        m_owner.store(self, std::memory_order_relaxed);
        m_depth = 1;
    }

    void unlock() {
        assert(heldByCurrentThread());
        if (--m_depth == 0) {
            m_owner.store(std::thread::id(), std::memory_order_relaxed);
            m_mutex.unlock();
        }
    }

    // Only the calling thread's own answer is reliable: another thread's ownership may change
    // at any moment.
    bool heldByCurrentThread() const {
        return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // How many times the calling thread holds the lock (0 when it does not).
    int depthHeldByCurrentThread() const { return heldByCurrentThread() ? m_depth : 0; }

  private:
    friend class VlRecursiveCondition;

    std::mutex m_mutex;
    // Written only by the holder; read racily by others only to compare with their own id.
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0;  // guarded by m_mutex
};

// A condition bound to a VlRecursiveMutex. The caller must hold the mutex exactly once.
class VlRecursiveCondition {
  public:
    void wait(VlRecursiveMutex& mutex) {
        std::unique_lock<std::mutex> inner = release(mutex);
        m_cond.wait(inner);
        reacquire(mutex, inner);
    }

    template <class Predicate>
    void wait(VlRecursiveMutex& mutex, Predicate pred) {
        while (!pred()) {
            wait(mutex);
        }
    }

    // False when the deadline passed before a notification.
    template <class Clock, class Duration>
    bool waitUntil(VlRecursiveMutex& mutex,
                   const std::chrono::time_point<Clock, Duration>& deadline) {
        std::unique_lock<std::mutex> inner = release(mutex);
        const bool notified = m_cond.wait_until(inner, deadline) == std::cv_status::no_timeout;
        reacquire(mutex, inner);
        return notified;
    }

    void notifyOne() { m_cond.notify_one(); }
    void notifyAll() { m_cond.notify_all(); }

  private:
    static std::unique_lock<std::mutex> release(VlRecursiveMutex& mutex) {
        // Invariant: waits happen at nesting depth 1, so the wait releases the lock entirely.
        assert(mutex.depthHeldByCurrentThread() == 1);
        mutex.m_depth = 0;
        mutex.m_owner.store(std::thread::id(), std::memory_order_relaxed);
        return std::unique_lock<std::mutex>(mutex.m_mutex, std::adopt_lock);
    }

    static void reacquire(VlRecursiveMutex& mutex, std::unique_lock<std::mutex>& inner) {
        inner.release();
        mutex.m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        mutex.m_depth = 1;
    }

    std::condition_variable m_cond;
};
