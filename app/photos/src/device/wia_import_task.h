// WiaImportTask: a device walk run as a task.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "device/wia_device.h"
#include "framework/task/vl_task.h"

class CWiaImportCallback;

// Runs walkWiaDevice with its fields on a thread of the task manager given (priority 0); the
// callbacks come on that thread. The first run makes the task's device manager, which it keeps
// for its lifetime; when none can be made the run ends without any callback. The import pane
// transfers this way (list only false).
class WiaImportTask : public VlTask {
  public:
    // `callback` (not owned) must outlive the task's runs.
    WiaImportTask(VlTaskManager* manager, CWiaImportCallback* callback, bool listOnly, bool flag,
                  std::u16string deviceId, std::set<std::u16string> selectedNames,
                  std::u16string destinationFolder);
    ~WiaImportTask() override;

    void execute() override;

  private:
    CWiaImportCallback* m_pCallback;
    std::unique_ptr<WiaDeviceManager> m_pDeviceManager;
    const std::u16string m_strDeviceId;
    const bool m_bListOnly;
    const bool m_bFlag;
    const std::set<std::u16string> m_selectedNames;
    const std::u16string m_strDestinationFolder;
};
