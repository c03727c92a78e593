// A mirror host for tests and benchmarks that need no views: readiness, sync and preference
// changes go nowhere; the desktop preferences are a fresh record of volume 3 in bucket 2.
#pragma once

#include <cstdint>
#include <memory>

#include "mirror/ds_cache.h"
#include "prefs/vl_photos_desktop_preferences.h"

class NullDsCacheHost : public DsCacheHost {
  public:
    void postReady() override {}
    void forwardSyncStatus() override {}
    void startSyncManually() override {}
    void reloadViews() override {}
    void checkAccountLevelChange() override {}
    void applyGlobalPreferences(VlPhotosDesktopPreferences&,
                                VlPhotosDesktopGlobalPreferences&) override {}
    void saveGlobalPreferences(VlPhotosDesktopGlobalPreferences&) override {}
    std::unique_ptr<VlPhotosDesktopPreferences> loadDesktopPreferences() override {
        auto prefs = std::make_unique<VlPhotosDesktopPreferences>();
        prefs->setPath(DsCache::desktopPreferencesDsId(3, 2));
        return prefs;
    }
    void photoChanged(VlPhoto&) override {}
    uint32_t nowMs() const override { return 0; }
};
