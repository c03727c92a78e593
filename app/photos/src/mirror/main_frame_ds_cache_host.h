// MainFrameDsCacheHost: the program's own DsCacheHost. The mirror's readiness goes to the main
// frame as a posted message, sync status to the status manager, the manual sync start to the
// sync manager and the preference records through the application session.
#pragma once

#include <functional>
#include <memory>

#include "mirror/ds_cache.h"

class MainViewSink;
class UiPostTarget;
class VlDatastoreSession;

class MainFrameDsCacheHost : public DsCacheHost {
  public:
    // The windows the mirror's reactions reach, looked up at each call (they may be gone). A
    // host without windows leaves them empty, and the reactions do nothing.
    struct Windows {
        std::function<void()> checkAccountLevelChange;
        std::function<void(VlPhotosDesktopPreferences&, VlPhotosDesktopGlobalPreferences&)>
            applyGlobalPreferences;
        // The main content view, or null.
        std::function<MainViewSink*()> mainView;
    };

    // Neither is owned; both must outlive the host. `session` is the application session, open
    // and bound to the user's working path.
    MainFrameDsCacheHost(UiPostTarget& mainFrame, VlDatastoreSession& session,
                         Windows windows = {});

    // Posts 0x8017 (wParam 0, lParam 0).
    void postReady() override;
    // A copy of the sync manager's status to the status manager.
    void forwardSyncStatus() override;
    // On a thread of its own: the sync manager's start may wait for the login manager.
    void startSyncManually() override;
    // The content view's ReloadViews (UI thread).
    void reloadViews() override;
    // The main frame's reactions to the quota and the preference records change only what
    // its windows show (UI thread).
    void checkAccountLevelChange() override;
    void applyGlobalPreferences(VlPhotosDesktopPreferences& desktop,
                                VlPhotosDesktopGlobalPreferences& global) override;
    void saveGlobalPreferences(VlPhotosDesktopGlobalPreferences& global) override;

    // The record "<volid>_desktop_photos_prefs" in the bucket of the session's path for the
    // local volume, created when the store has none; none without a bucket or a local volume.
    std::unique_ptr<VlPhotosDesktopPreferences> loadDesktopPreferences() override;

    // No tile views yet.
    void photoChanged(VlPhoto&) override {}

    // Milliseconds of the steady clock, so a change of the wall clock never stalls the views.
    uint32_t nowMs() const override;

  private:
    UiPostTarget& m_mainFrame;
    VlDatastoreSession& m_session;
    Windows m_windows;
};
