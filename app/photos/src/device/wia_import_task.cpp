/*
 * Keeps its own copies of the walk's texts and selection, so a run on a task thread does not
 * depend on the caller's variables.
 */
#include "device/wia_import_task.h"

WiaImportTask::WiaImportTask(VlTaskManager* manager, CWiaImportCallback* callback, bool listOnly,
                             bool flag, std::u16string deviceId,
                             std::set<std::u16string> selectedNames,
                             std::u16string destinationFolder)
    : VlTask(manager, 0),
      m_pCallback(callback),
      m_strDeviceId(std::move(deviceId)),
      m_bListOnly(listOnly),
      m_bFlag(flag),
      m_selectedNames(std::move(selectedNames)),
      m_strDestinationFolder(std::move(destinationFolder)) {}

// A running walk must not outlive the fields it reads.
WiaImportTask::~WiaImportTask() {
    // Done here because the base destructor runs only after this class's members are gone.
    cancel();
}

void WiaImportTask::execute() {
    // Made on the thread of the first run and reused by later ones; after a failure the pointer is
    // still null, so another run tries again.
    if (m_pDeviceManager == nullptr && createWiaDeviceManager(&m_pDeviceManager) != 0) {
        return;
    }
    walkWiaDevice(m_pDeviceManager.get(), m_pCallback, m_bListOnly, m_bFlag, m_strDeviceId,
                  m_selectedNames, m_strDestinationFolder);
}
