// Invoke tasks: a function call with bound arguments, run on a task manager.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>

#include "framework/task/vl_task.h"

class VlInvokeTaskBase;
class VlTaskGroup;

// What a thread waiting in VlTaskGroup::runAndWait shares with the invoke task it waits for.
// The task finishes it once: ran when execute has returned (also by throwing), not ran when the
// task is destroyed without having run. A canceller of the waiting thread's own task may release
// the waiter earlier (VlTask::cancel); the waiter then withdraws the call itself.
class VlInvokeWait {
  public:
    enum Outcome { kRan, kDropped, kReleased };

    explicit VlInvokeWait(VlInvokeTaskBase* task) : m_task(task) {}

    void finish(bool ran);
    void release();
    // Blocks until the task has finished or the waiter was released; a finish seen first wins.
    Outcome wait();
    // Blocks until the task has finished; answers whether it ran.
    bool waitFinished();

    // The task while it exists; read and cleared under the lock of the task's manager.
    VlInvokeTaskBase* task() const { return m_task; }
    void forgetTask() { m_task = nullptr; }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bFinished = false;
    bool m_bRan = false;
    bool m_bReleased = false;
    VlInvokeTaskBase* m_task;
};

// execute calls invoke and then finishes the wait, when there is one, also when invoke throws;
// a task destroyed without having run finishes it as not run (so a waiter is never left
// hanging).
class VlInvokeTaskBase : public VlTask {
  public:
    // A task on the group's manager with priority 0 (the group does not take it yet).
    explicit VlInvokeTaskBase(VlTaskGroup* group);
    ~VlInvokeTaskBase() override;

    void execute() override;
    // The bound call.
    virtual void invoke() = 0;

    void setWait(std::shared_ptr<VlInvokeWait> wait) { m_wait = std::move(wait); }

  private:
    std::shared_ptr<VlInvokeWait> m_wait;
};

// Calls a function with two bound arguments.
template <class A1, class A2>
class VlInvoke2Task : public VlInvokeTaskBase {
  public:
    using Function = std::function<void(A1, A2)>;
    VlInvoke2Task(VlTaskGroup* group, Function function, A1 a1, A2 a2)
        : VlInvokeTaskBase(group),
          m_function(std::move(function)),
          m_a1(std::move(a1)),
          m_a2(std::move(a2)) {}
    void invoke() override { m_function(m_a1, m_a2); }

  private:
    Function m_function;
    A1 m_a1;
    A2 m_a2;
};

// Calls a function with four bound arguments.
template <class A1, class A2, class A3, class A4>
class VlInvoke4Task : public VlInvokeTaskBase {
  public:
    using Function = std::function<void(A1, A2, A3, A4)>;
    VlInvoke4Task(VlTaskGroup* group, Function function, A1 a1, A2 a2, A3 a3, A4 a4)
        : VlInvokeTaskBase(group),
          m_function(std::move(function)),
          m_args(std::move(a1), std::move(a2), std::move(a3), std::move(a4)) {}
    void invoke() override { std::apply(m_function, m_args); }

  private:
    Function m_function;
    std::tuple<A1, A2, A3, A4> m_args;
};

// Calls any callable without arguments (a lambda with its captures).
class VlInvokeFunctionTask : public VlInvokeTaskBase {
  public:
    VlInvokeFunctionTask(VlTaskGroup* group, std::function<void()> function)
        : VlInvokeTaskBase(group), m_function(std::move(function)) {}
    void invoke() override { m_function(); }

  private:
    std::function<void()> m_function;
};
