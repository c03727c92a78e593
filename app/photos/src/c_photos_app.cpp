/*
 * Brings the program up in two steps and then waits. The lifecycle is a process-wide singleton,
 * and either step answering anything but kOk ends run() with 1 before the signal wait is reached.
 */
#include "c_photos_app.h"

#include "framework/lifecycle/vl_lifecycle_manager.h"
#include "framework/log/vl_log.h"

namespace {
VlLogger* s_log = VlLogManager::instance().getLogger(u"photos.PhotosCpp");
}  // namespace

CPhotosApp::CPhotosApp() : VlApp(15, 15, 15, 15) {}

int CPhotosApp::run() {
    VlLifecycleManager& lifecycle = VlLifecycleManager::instance();
    VL_LOG(s_log, kLogInfo, u"start VlLifecycleManager::initialize");
    if (lifecycle.initialize() != VlLifecycleManager::kOk) {
        VL_LOG_AT(s_log, kLogError, u"the managers could not be initialised");
        return 1;
    }
    VL_LOG(s_log, kLogInfo, u"stop VlLifecycleManager::initialize");
    VL_LOG(s_log, kLogInfo, u"start VlLifecycleManager::start");
    // Reached only after initialize() has answered kOk, so a failed initialisation returns without
    // start() being tried.
    if (lifecycle.start() != VlLifecycleManager::kOk) {
        VL_LOG_AT(s_log, kLogError, u"the managers could not be started");
        return 1;
    }
    VL_LOG(s_log, kLogInfo, u"stop VlLifecycleManager::start");
    return runUntilSignalled();
}
