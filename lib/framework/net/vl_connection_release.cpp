/*
 * Wraps a connection's last reference in a task, so that its destruction runs on a pool thread.
 */
#include "framework/net/vl_connection_release.h"

#include <utility>

#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"

namespace {

class VlReleaseConnectionTask : public VlTask {
  public:
    explicit VlReleaseConnectionTask(VlConnectionRef connection)
        : m_connection(std::move(connection)) {}
    // Not reset(): on a thread running a task it would hand the last reference back here,
    // endlessly.
    void execute() override { m_connection.resetHere(); }

  private:
    VlConnectionRef m_connection;
};

}  // namespace

void releaseConnectionOnWorker(VlConnectionRef connection) {
    // Concurrent first callers wait for this initialisation, so one group is started.
    static VlTaskGroup* const s_group = [] {
        auto* group = new VlTaskGroup(/*deleteWhenDone=*/true, /*oneAtATime=*/false,
                                      &VlThreadTaskManager::instance());
        group->start();
        return group;
    }();
    if (!connection.resetUnlessLast()) {
        s_group->addTask(new VlReleaseConnectionTask(std::move(connection)));
    }
}
