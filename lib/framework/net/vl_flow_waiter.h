// VlFlowWaiter: a producer on the accepting side that found no room for more output and waits
// to be told that there may be some.
#pragma once

#include <atomic>

// A producer that found no room (VlServingSide::tryProduce) and waits for it: roomBack is called
// once, on whichever thread eased the bound (a reactor thread, a worker), and must not block.
// The waiter is held by its producer; the counts only keep weak references, so a producer that
// went is never called.
class VlFlowWaiter {
  public:
    virtual ~VlFlowWaiter() = default;
    virtual void roomBack() = 0;

    // From now on the first wake calls roomBack.
    void arm() { m_armed.store(true); }
    // Whether a wake is still to come.
    bool armed() const { return m_armed.load(); }
    // Takes the waiter back; false when a wake took it first (roomBack runs or ran).
    bool disarm() { return m_armed.exchange(false); }
    void wake() {
        if (m_armed.exchange(false)) {
            roomBack();
        }
    }

  private:
    std::atomic<bool> m_armed{false};
};
