#include "c_photos_server_app.h"

#include "framework/config/vl_config_manager.h"
#include "framework/lifecycle/vl_lifecycle_manager.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "photos_server_default_conf.h"
#include "platform/os/shell/vl_xdg_folders.h"

namespace {
VlLogger* s_log = VlLogManager::instance().getLogger(u"photos.server");
}  // namespace

CPhotosServerApp::CPhotosServerApp() : VlApp(15, 15, 15, 15) {}

void CPhotosServerApp::loadProperties() {
    // A service run by a normal user keeps its store in a folder that user owns; a packager
    // names another folder (/var/lib/photos-server) in the properties instead.
    const std::filesystem::path dataHome = vl_os::dataHome();
    if (!dataHome.empty()) {
        VlConfigManager::instance().setProperty(u"user_data_home=" +
                                                osUtf8ToWide(dataHome.string()));
    }
    VlApp::loadProperties();
    if (!getPropertiesPath().empty()) {
        makeDataFolder();
    }
}

void CPhotosServerApp::makeDataFolder() {
    const std::u16string folder = VlConfigManager::instance().substitute(u"${data_folder}");
    if (folder == u"${data_folder}") {
        return;
    }
    if (folder.find(u"${") != std::u16string::npos || folder.empty() || folder[0] != u'/') {
        showError(u"The data folder " + folder +
                  u" is not an absolute path (is neither XDG_DATA_HOME nor HOME set?)");
        VL_THROW(s_log, InitException());
    }
    if (!vl_os::makeFolders(wideToOsUtf8(folder))) {
        showError(u"Could not create the data folder " + folder);
        VL_THROW(s_log, InitException());
    }
}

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
