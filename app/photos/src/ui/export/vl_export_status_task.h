// VlExportStatusTask: counts one export up or down on the status line, on the UI thread.
#pragma once

#include <cstdint>

#include "framework/task/vl_task.h"

class VlTaskGroup;

// Priority 1. Started: VlPhotosStatusManager::incrementExports; finished: decrementExports.
class VlExportStatusTask : public VlTask {
  public:
    static constexpr int32_t kPriority = 1;

    explicit VlExportStatusTask(bool started);
    void execute() override;

    // Queues a task on `group` (the store mirror's UI group); with no group (no mirror), runs
    // the count change at once.
    static void queue(VlTaskGroup* group, bool started);

  private:
    bool m_bStarted;
};
