#include "framework/task/vl_invoke_task.h"

#include "framework/task/vl_task_group.h"

VlInvokeTaskBase::VlInvokeTaskBase(VlTaskGroup* group) : VlTask(group->getManager(), 0) {}

void VlInvokeTaskBase::execute() {
    // Released also when invoke throws, so that runAndWait never waits for ever.
    VlCountdownGuard completion(std::move(m_completion));
    invoke();
}
