// Waking the UI thread's loop when work arrives for it.
#pragma once

// Wakes the loop of the thread that drains a task manager. Called from any thread; must not
// block.
class VlTaskWaker {
  public:
    virtual ~VlTaskWaker() = default;
    virtual void wake() = 0;
};

// A waker over an eventfd that the UI loop polls for reading. Wake-ups accumulate until the
// loop consumes them, so one that arrives before the loop polls is never lost.
class VlEventFdWaker : public VlTaskWaker {
  public:
    // Throws VlSysException when the eventfd cannot be created.
    VlEventFdWaker();
    ~VlEventFdWaker() override;
    VlEventFdWaker(const VlEventFdWaker&) = delete;
    VlEventFdWaker& operator=(const VlEventFdWaker&) = delete;

    void wake() override;
    // The descriptor to poll for reading (non-blocking).
    int fd() const { return m_fd; }
    // Clears the pending wake-ups; answers how many there were.
    unsigned long long consume();

  private:
    int m_fd;
};
