/*
 * Fans each event out to the registered listeners and keeps the optional events file appender in
 * step with configuration and lifecycle. One recursive lock is held for a whole dispatch, so list
 * changes from other threads wait until it ends. Configure swaps in a new appender, start and stop
 * open and close the current one, and m_bStarted tells Configure whether the new one must be
 * opened at once.
 */
#include "framework/platform_event/vl_platform_event_manager.h"

#include "framework/config/vl_config_element.h"
#include "framework/log/vl_log.h"
#include "framework/platform_event/vl_file_event_appender.h"
#include "framework/platform_event/vl_platform_event.h"
#include "framework/platform_event/vl_platform_event_listener.h"
#include "framework/task/vl_thread_task_manager.h"

namespace {
VlLogger* s_eventManagerLog = VlLogManager::instance().getLogger(u"framework.event_manager");
}  // namespace

VlPlatformEventManager& VlPlatformEventManager::instance() {
    // Never destroyed: listeners and deliveries may outlive static destruction.
    static VlPlatformEventManager* s_instance = new VlPlatformEventManager();
    return *s_instance;
}

VlPlatformEventManager::VlPlatformEventManager()
    : VlLifecycleListener(u"VlPlatformEventManager"), VlConfigListener(u"VlPlatformEventManager") {}

void VlPlatformEventManager::dispatch(std::unique_ptr<VlPlatformEvent> owned, int32_t priority) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    // From here the reference count owns the event, not the unique_ptr. The count starts at 0, so
    // without the dispatch's own reference a quick delivery could bring it from 1 to 0 and delete
    // the event while the loop still uses it.
    VlPlatformEvent* event = owned.release();
    event->addRef();  // the dispatch's own reference
    try {
        // By index: an accepts may register or remove listeners (the lock is recursive).
        for (size_t i = 0; i < m_listeners.size(); ++i) {
            VlPlatformEventListener* listener = m_listeners[i];
            if (!listener->accepts(*event)) {
                continue;
            }
            if (listener->handlesOnDispatch()) {
                listener->handleEvent(*event);
            } else {
                // Taken before deliver, because the task may run and release on another thread
                // before deliver returns.
                event->addRef();  // the delivery's reference, released by its task
                listener->deliver(event, priority);
            }
        }
    } catch (const VlException& e) {
        VL_LOG_AT(s_eventManagerLog, kLogError, u"unhandled exception " << e);
        // Only the dispatch's reference is dropped here; deliveries queued earlier hold their own,
        // so the event lives until they finish.
        event->release();
        throw;
    } catch (...) {
        event->release();
        throw;
    }
    // With two queued deliveries, neither finished, the count falls from 3 to 2 here and the last
    // task deletes the event. With none it falls from 1 to 0 and the event is deleted now.
    event->release();
}

void VlPlatformEventManager::Configure(const VlConfigElement& root) {
    const VlConfigElement* logger = root.getChild(u"events/logger", false);
    // Without a logger element the current appender stays in place and keeps its names.
    if (logger == nullptr) {
        return;
    }
    const std::u16string fileName = logger->getAttribute(u"filename", true);
    auto appender =
        std::make_unique<VlFileEventAppender>(fileName, &VlThreadTaskManager::instance());
    std::vector<const VlConfigElement*> events;
    logger->getChildren(u"event", events, false);
    for (const VlConfigElement* event : events) {
        appender->addEventName(event->getAttribute(u"name", true));
    }

    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_bStarted) {
        // Already running: the new file must take events from now on. A failure leaves the
        // previous appender in place.
        appender->open();
    }
    std::unique_ptr<VlFileEventAppender> previous = std::move(m_appender);
    m_appender = std::move(appender);
    previous.reset();
}

void VlPlatformEventManager::start() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_appender) {
        m_appender->open();
    }
    // Set only after open succeeded: if open throws, the flag keeps its old value.
    m_bStarted = true;
}

void VlPlatformEventManager::stop() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_appender) {
        m_appender->close();
    }
    m_bStarted = false;
}

void VlPlatformEventManager::addListener(VlPlatformEventListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_listeners.push_back(listener);
}

void VlPlatformEventManager::removeListener(VlPlatformEventListener* listener) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto it = m_listeners.begin(); it != m_listeners.end(); ++it) {
        if (*it == listener) {
            // Erasing keeps the order of the remaining listeners, which is the order dispatch
            // follows.
            m_listeners.erase(it);
            return;
        }
    }
    VL_LOG(s_eventManagerLog, kLogDebug2, u"removeListener: listener not found");
}

VlFileEventAppender* VlPlatformEventManager::getAppender() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_appender.get();
}
