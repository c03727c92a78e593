#include "c_photos_server_app.h"

#include "framework/config/vl_config_manager.h"
#include "framework/lifecycle/vl_lifecycle_manager.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_thread_task_manager.h"
#include "photos_server_default_conf.h"

namespace {
VlLogger* s_log = VlLogManager::instance().getLogger(u"photos.server");
}  // namespace

CPhotosServerApp::CPhotosServerApp() : VlApp(15, 15, 15, 15) {}

void CPhotosServerApp::loadConfiguration() {
    if (!getConfigPath().empty()) {
        VlApp::loadConfiguration();
        return;
    }
    // The configuration listeners that must exist before anything is loaded.
    VlLogManager::instance();
    VlThreadTaskManager::instance();
    VlConfigManager::instance().parseString(kPhotosServerDefaultConf);
}

int CPhotosServerApp::run() {
    VlLifecycleManager& lifecycle = VlLifecycleManager::instance();
    VL_LOG(s_log, kLogInfo, u"start VlLifecycleManager::initialize");
    if (lifecycle.initialize() != VlLifecycleManager::kOk) {
        VL_LOG_AT(s_log, kLogError, u"the managers could not be initialised");
        return 1;
    }
    VL_LOG(s_log, kLogInfo, u"start VlLifecycleManager::start");
    if (lifecycle.start() != VlLifecycleManager::kOk) {
        VL_LOG_AT(s_log, kLogError, u"the managers could not be started");
        return 1;
    }
    VL_LOG(s_log, kLogInfo, u"serving");
    return runUntilSignalled();
}
