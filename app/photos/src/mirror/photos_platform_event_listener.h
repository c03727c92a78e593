// PhotosPlatformEventListener: hands the sync manager's status events to the status manager. It
// is created on the UI thread's task manager, so the status line changes on the UI thread.
#pragma once

#include "framework/platform_event/vl_platform_event_listener.h"

class PhotosPlatformEventListener : public VlPlatformEventListener {
  public:
    explicit PhotosPlatformEventListener(VlTaskManager* uiManager);
    ~PhotosPlatformEventListener() override;

    // A sync event's status goes to the status manager; other events are ignored.
    void handleEvent(VlPlatformEvent& event) override;
};
