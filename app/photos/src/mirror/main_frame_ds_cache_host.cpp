#include "mirror/main_frame_ds_cache_host.h"

#include <chrono>
#include <exception>
#include <thread>

#include "datastore/session/vl_datastore_session.h"
#include "datastore/sync/vl_sync_manager.h"
#include "datastore/sync/vl_sync_status.h"
#include "datastore/volume/vl_volume.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "ports/main_frame_sink.h"
#include "ports/main_view_sink.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "status/vl_photos_status_manager.h"

namespace {

VlLogger* hostLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.dscache");
    return s_log;
}

}  // namespace

MainFrameDsCacheHost::MainFrameDsCacheHost(UiPostTarget& mainFrame, VlDatastoreSession& session,
                                           Windows windows)
    : m_mainFrame(mainFrame), m_session(session), m_windows(std::move(windows)) {}

void MainFrameDsCacheHost::postReady() {
    m_mainFrame.post(photos_msg::kStoreReady, 0, 0);
}

void MainFrameDsCacheHost::forwardSyncStatus() {
    const VlSyncStatus status = VlSyncManager::instance().getSyncStatus();
    VlPhotosStatusManager::instance().setSyncStatus(status);
}

void MainFrameDsCacheHost::reloadViews() {
    MainViewSink* view = m_windows.mainView ? m_windows.mainView() : nullptr;
    if (view != nullptr) {
        view->ReloadViews();
    }
}

void MainFrameDsCacheHost::checkAccountLevelChange() {
    if (m_windows.checkAccountLevelChange) {
        m_windows.checkAccountLevelChange();
    }
}

void MainFrameDsCacheHost::applyGlobalPreferences(VlPhotosDesktopPreferences& desktop,
                                                  VlPhotosDesktopGlobalPreferences& global) {
    if (m_windows.applyGlobalPreferences) {
        m_windows.applyGlobalPreferences(desktop, global);
    }
}

void MainFrameDsCacheHost::startSyncManually() {
    // The sync manager asks the login manager for the working path, and the login manager holds
    // its lock while a credential request waits for the user, whose answer comes through this
    // (the UI) thread: the start must not wait here.
    std::thread([] {
        try {
            VlSyncManager::instance().startManually();
        } catch (const VlException& e) {
            VL_LOG_AT(hostLog(), kLogError, u"starting sync failed: " << e);
        } catch (const std::exception& e) {
            VL_LOG_AT(hostLog(), kLogError, u"starting sync failed: " << e.what());
        }
    }).detach();
}

void MainFrameDsCacheHost::saveGlobalPreferences(VlPhotosDesktopGlobalPreferences& global) {
    const int32_t status = m_session.saveObject(global);
    if (status != 0) {
        VL_LOG_AT(hostLog(), kLogError, u"saving the global preferences failed: " << status);
    }
}

std::unique_ptr<VlPhotosDesktopPreferences> MainFrameDsCacheHost::loadDesktopPreferences() {
    // The session is bound to the user's working path, whose bucket is the user's; asking the
    // login manager instead could wait for its lock behind a credential request.
    const int64_t bucket = m_session.getPath().getBucketId();
    VlVolume* local = nullptr;
    try {
        local = VlVolumeManager::instance().getVolume(VlPath(u"/"));
    } catch (const VlException& e) {
        VL_LOG_AT(hostLog(), kLogError, u"no local volume for the desktop preferences: " << e);
    }
    if (bucket < 0 || local == nullptr) {
        return nullptr;
    }
    const VlPath dsid = DsCache::desktopPreferencesDsId(static_cast<int32_t>(bucket),
                                                        static_cast<int32_t>(local->getVolumeId()));
    return DsCache::loadOrCreateDesktopPreferences(m_session, dsid);
}

uint32_t MainFrameDsCacheHost::nowMs() const {
    const auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
    // Wraps after 49 days; the throttle compares differences, which survive the wrap.
    return static_cast<uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}
