// VlPlatformEventManager: delivers platform events to every listener that accepts them, and
// owns the events file appender.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"

class VlFileEventAppender;
class VlPlatformEvent;
class VlPlatformEventListener;

// One process-wide instance, created on first use and never destroyed; a configuration
// listener and a lifecycle listener, both named "VlPlatformEventManager" (the start-up order
// enters it in the lifecycle manager).
//
// Configured by the optional element
//   <events><logger filename="..."><event name="login"/>...</logger></events>
// A logger element makes a new events file appender (on the default worker pool) that replaces
// and deletes the previous one; each event element adds a name to log. A missing filename or
// name is a configuration error.
//
// Any thread may dispatch. One recursive lock guards the listener list, the appender and a
// whole dispatch.
class VlPlatformEventManager : public VlLifecycleListener, public VlConfigListener {
  public:
    static VlPlatformEventManager& instance();

    // Hands `event` to every registered listener that accepts it, in registration order, each
    // as a delivery task at `priority` on the listener's group (or at once, on this thread, to a
    // listener that handles events on dispatch). The event is deleted once no
    // delivery holds it (before dispatch returns when no listener accepted it). A VlException
    // from a listener's accepts is logged and propagates; deliveries queued for earlier
    // listeners still run.
    void dispatch(std::unique_ptr<VlPlatformEvent> event, int32_t priority);

    void Configure(const VlConfigElement& root) override;

    void initialize() override {}
    // Opens the events file when an appender is configured (for appending, created when
    // missing); throws VlFileOpenException when it cannot be opened.
    void start() override;
    // Closes the events file.
    void stop() override;
    void cleanup() override {}

    // Listener registration (called by VlPlatformEventListener).
    void addListener(VlPlatformEventListener* listener);
    void removeListener(VlPlatformEventListener* listener);

    // The current appender (nullptr when none is configured); valid until the next Configure.
    VlFileEventAppender* getAppender();

  private:
    VlPlatformEventManager();

    std::recursive_mutex m_lock;
    std::vector<VlPlatformEventListener*> m_listeners;
    std::unique_ptr<VlFileEventAppender> m_appender;
    bool m_bStarted = false;
};
