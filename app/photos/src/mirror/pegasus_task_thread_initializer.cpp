/*
 * Logs one debug line per call, through a logger that the first call looks up and later calls
 * reuse.
 */
#include "mirror/pegasus_task_thread_initializer.h"

#include "framework/log/vl_log.h"
#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"

void PegasusTaskThreadInitializer::initializeThread() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"graphics");
    VL_LOG(s_log, kLogDebug2, u"Initializing task thread with Pegasus image libraries");
}
