/*
 * Multiplies the chosen megabytes by 1048576 in 64 bits, so 20000 becomes 20971520000 bytes, when
 * the task executes.
 */
#include "ui/options/c_options_task.h"

#include "datastore/filecache/vl_file_cache_manager.h"

COptionsTask::COptionsTask(VlTaskManager* manager, ui::HWND mainFrame, int64_t cacheSizeMb)
    : VlTask(manager, kPriority), m_mainFrame(mainFrame), m_cacheSizeMb(cacheSizeMb) {}

void COptionsTask::execute() {
    VlFileCacheManager::instance().setDefaultCacheLimit(m_cacheSizeMb * 1048576);
}
