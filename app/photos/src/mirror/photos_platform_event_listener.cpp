/*
 * Passes sync status from platform events on to the status manager; two casts drop whatever is not
 * a sync event carrying a VlSyncStatus.
 */
#include "mirror/photos_platform_event_listener.h"

#include "datastore/sync/vl_sync_status.h"
#include "framework/platform_event/vl_platform_event.h"
#include "status/vl_photos_status_manager.h"

PhotosPlatformEventListener::PhotosPlatformEventListener(VlTaskManager* uiManager)
    : VlPlatformEventListener(uiManager) {}

PhotosPlatformEventListener::~PhotosPlatformEventListener() {
    // Stopped here, while this class's handleEvent is still in place; in the base destructor the
    // override is already gone.
    stopDeliveries();
}

void PhotosPlatformEventListener::handleEvent(VlPlatformEvent& event) {
    auto* sync = dynamic_cast<VlSyncEvent*>(&event);
    if (sync == nullptr)
        return;
    if (const auto* status = dynamic_cast<const VlSyncStatus*>(&sync->getStatus()))
        VlPhotosStatusManager::instance().setSyncStatus(*status);
}
