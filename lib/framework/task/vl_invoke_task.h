// Invoke tasks: a function call with bound arguments, run on a task manager.
#pragma once

#include <functional>
#include <memory>
#include <tuple>
#include <utility>

#include "framework/task/vl_countdown.h"
#include "framework/task/vl_task.h"

class VlTaskGroup;

// execute calls invoke and then decrements the completion countdown, when there is one, also
// when invoke throws (so a waiter is never left hanging).
class VlInvokeTaskBase : public VlTask {
  public:
    // A task on the group's manager with priority 0 (the group does not take it yet).
    explicit VlInvokeTaskBase(VlTaskGroup* group);

    void execute() override;
    // The bound call.
    virtual void invoke() = 0;

    void setCompletionCountdown(std::shared_ptr<VlCountdown> countdown) {
        m_completion = std::move(countdown);
    }

  private:
    std::shared_ptr<VlCountdown> m_completion;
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
