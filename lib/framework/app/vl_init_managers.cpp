#include "framework/app/vl_init_managers.h"

#include <ace/Init_ACE.h>

#include "framework/event_loop/vl_event_loop.h"
#include "framework/lifecycle/vl_lifecycle_manager.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_protocol_manager.h"
#include "framework/metrics/vl_metric_connection_manager.h"
#include "framework/metrics/vl_metric_event_aggregator.h"
#include "framework/metrics/vl_platform_monitor_agent.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/net/vl_listen_for_connections.h"
#include "framework/platform_event/vl_platform_event_manager.h"
#include "framework/record/vl_record_schema_manager.h"
#include "framework/task/vl_thread_task_manager.h"

namespace {

VlLogger* s_initLog = VlLogManager::instance().getLogger(u"framework.app");
VlLogger* s_initPerf = VlLogManager::instance().getLogger(u"perf.framework.app");

constexpr bool kAdd = true;
constexpr bool kCreate = false;
constexpr bool kTraced = true;

// The start-up order. Each manager's creator comes from the layer that owns the class:
//
//   layer        managers (creator provided by)
//   framework    VlPlatformEventManager, VlThreadTaskManager, VlEventLoop,
//                VlRecordSchemaManager: below, in provideFrameworkCreators().
//   messaging    VlProtocolManager, VlPlatformMonitorAgent, VlConnectionManager,
//                VlMetricConnectionManager, VlMetricEventAggregator, VlListenForConnections:
//                below, in provideFrameworkCreators(). (The connection manager reports to the
//                monitor agent, so the agent lives in the framework, below the datastore library.)
//   login        VlConfigLoginHandler: to be provided by the datastore library.
//   datastore    VlDatastoreAuthHandler, VlConfigUserLoader, VlDsIdManager: to be provided by
//                the datastore library.
//   volumes      VlLoginManager, VlVolumeManager, VlFileCacheManager, VlFileManager,
//                VlSyncManager, VlDatastoreAllocator, VlUserBootstrapManager, VlQuotaManager,
//                VlThumbnailManager: to be provided by the datastore library.
//
// Until a creator is provided its step is skipped; the order itself never changes.
const std::vector<VlManagerStep> kStartupOrder = {
    {u"VlPlatformEventManager", kAdd, false},
    {u"VlThreadTaskManager", kAdd, false},
    {u"VlLoginManager", kCreate, false},
    {u"VlEventLoop", kAdd, kTraced},
    {u"VlProtocolManager", kCreate, false},
    {u"VlPlatformMonitorAgent", kCreate, false},
    {u"VlConfigLoginHandler", kAdd, false},
    {u"VlConnectionManager", kAdd, false},
    {u"VlMetricConnectionManager", kAdd, false},
    {u"VlMetricEventAggregator", kCreate, false},
    {u"VlVolumeManager", kAdd, false},
    {u"VlFileCacheManager", kAdd, false},
    {u"VlFileManager", kAdd, false},
    {u"VlSyncManager", kAdd, false},
    {u"VlDatastoreAllocator", kAdd, false},
    {u"VlUserBootstrapManager", kCreate, false},
    {u"VlDatastoreAuthHandler", kAdd, kTraced},
    {u"VlConfigUserLoader", kAdd, kTraced},
    {u"VlQuotaManager", kAdd, false},
    {u"VlThumbnailManager", kAdd, false},
    {u"VlRecordSchemaManager", kCreate, false},
    {u"VlDsIdManager", kCreate, false},
    {u"VlListenForConnections", kAdd, false},
};

void provideFrameworkCreators(VlManagerCreators& creators) {
    creators.provide(u"VlPlatformEventManager", [] { return &VlPlatformEventManager::instance(); });
    creators.provide(u"VlThreadTaskManager", [] { return &VlThreadTaskManager::instance(); });
    creators.provide(u"VlEventLoop", [] { return &VlEventLoop::instance(); });
    // Only created: a configuration listener without a lifecycle part.
    creators.provide(u"VlProtocolManager", []() -> VlLifecycleListener* {
        VlProtocolManager::instance();
        return nullptr;
    });
    // Only created: it is a configuration listener without a lifecycle part.
    creators.provide(u"VlRecordSchemaManager", []() -> VlLifecycleListener* {
        VlRecordSchemaManager::instance();
        return nullptr;
    });
    // Only created (its lifecycle operations do nothing).
    creators.provide(u"VlPlatformMonitorAgent", [] { return &VlPlatformMonitorAgent::instance(); });
    creators.provide(u"VlConnectionManager", [] { return &VlConnectionManager::instance(); });
    creators.provide(u"VlMetricConnectionManager",
                     [] { return &VlMetricConnectionManager::instance(); });
    creators.provide(u"VlListenForConnections", [] { return &VlListenForConnections::instance(); });
    // Only created: a platform event listener without a lifecycle part.
    creators.provide(u"VlMetricEventAggregator", []() -> VlLifecycleListener* {
        VlMetricEventAggregator::instance();
        return nullptr;
    });
}

}  // namespace

const std::vector<VlManagerStep>& managerStartupOrder() {
    return kStartupOrder;
}

void VlManagerCreators::provide(std::u16string name, VlManagerCreator creator) {
    m_creators[std::move(name)] = std::move(creator);
}

const VlManagerCreator* VlManagerCreators::find(std::u16string_view name) const {
    auto it = m_creators.find(name);
    return it == m_creators.end() ? nullptr : &it->second;
}

VlManagerCreators& VlManagerCreators::process() {
    static VlManagerCreators* s_creators = [] {
        auto* creators = new VlManagerCreators();
        provideFrameworkCreators(*creators);
        return creators;
    }();
    return *s_creators;
}

void initManagers(VlLifecycleManager& lifecycle, const VlManagerCreators& creators) {
    ACE::init();
    for (const VlManagerStep& step : kStartupOrder) {
        const VlManagerCreator* creator = creators.find(step.name);
        if (creator == nullptr) {
            VL_LOG(s_initLog, kLogDebug2, u"initManagers: no " << step.name << u" in this program");
            continue;
        }
        VlLifecycleListener* listener = nullptr;
        if (step.traced) {
            VlFunctionTracer tracer(s_initPerf, u"instance");
            listener = (*creator)();
        } else {
            listener = (*creator)();
        }
        if (step.addToLifecycle && listener != nullptr) {
            lifecycle.add(listener);
        }
    }
}

void initManagers() {
    initManagers(VlLifecycleManager::instance(), VlManagerCreators::process());
}
