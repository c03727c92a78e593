/*
 * Moves the status manager's export count by one for each task run, so a queued start needs a
 * matching queued finish to bring the count back.
 */
#include "ui/export/vl_export_status_task.h"

#include "framework/task/vl_task_group.h"
#include "status/vl_photos_status_manager.h"

VlExportStatusTask::VlExportStatusTask(bool started)
    : VlTask(nullptr, kPriority), m_bStarted(started) {}

void VlExportStatusTask::execute() {
    if (m_bStarted) {
        VlPhotosStatusManager::instance().incrementExports();
    } else {
        VlPhotosStatusManager::instance().decrementExports();
    }
}

void VlExportStatusTask::queue(VlTaskGroup* group, bool started) {
    if (group == nullptr) {
        // Runs on the caller's thread before queue returns; the temporary task is gone when the
        // statement ends.
        VlExportStatusTask(started).execute();
        return;
    }
    group->addTask(new VlExportStatusTask(started));
}
