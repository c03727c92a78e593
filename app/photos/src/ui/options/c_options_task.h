// COptionsTask: applies the file-cache size chosen in the options sheet, off the UI thread.
#pragma once

#include <cstdint>

#include "framework/task/vl_task.h"
#include "platform/ui/base/win_types.h"

class COptionsTask : public VlTask {
  public:
    static constexpr int32_t kPriority = 0;

    // `manager`: the store mirror's task manager; `cacheSizeMb` the new limit in megabytes.
    COptionsTask(VlTaskManager* manager, ui::HWND mainFrame, int64_t cacheSizeMb);

    void execute() override;

  private:
    ui::HWND m_mainFrame;
    int64_t m_cacheSizeMb;
};
