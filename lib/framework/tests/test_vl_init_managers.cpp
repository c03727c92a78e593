#include "framework/app/vl_init_managers.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/config/vl_config_manager.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/lifecycle/vl_lifecycle_manager.h"
#include "framework/message/vl_protocol_manager.h"

namespace {

// Stands in for one manager: records its creation and its lifecycle initialisation.
class StandInManager : public VlLifecycleListener {
  public:
    // The journal is held by reference and must outlive the manager.
    StandInManager(std::u16string name, std::vector<std::u16string>& journal)
        : VlLifecycleListener(name), m_journal(journal) {}
    void initialize() override { m_journal.push_back(u"initialize " + getLifecycleName()); }
    void start() override {}
    void stop() override {}
    void cleanup() override {}

  private:
    std::vector<std::u16string>& m_journal;
};

// Creation order, then lifecycle order, as the start-up order of the managers prescribes.
const std::vector<std::u16string> kCreated = {
    u"VlPlatformEventManager",
    u"VlThreadTaskManager",
    u"VlLoginManager",
    u"VlEventLoop",
    u"VlProtocolManager",
    u"VlPlatformMonitorAgent",
    u"VlConfigLoginHandler",
    u"VlConnectionManager",
    u"VlMetricConnectionManager",
    u"VlMetricEventAggregator",
    u"VlVolumeManager",
    u"VlFileCacheManager",
    u"VlFileManager",
    u"VlSyncManager",
    u"VlDatastoreAllocator",
    u"VlUserBootstrapManager",
    u"VlDatastoreAuthHandler",
    u"VlConfigUserLoader",
    u"VlQuotaManager",
    u"VlThumbnailManager",
    u"VlRecordSchemaManager",
    u"VlDsIdManager",
    u"VlListenForConnections",
};
// 16 of the 23 names above, in the same relative order. The seven left out, such as
// `VlLoginManager`, are created but get no lifecycle calls.
const std::vector<std::u16string> kLifecycle = {
    u"VlPlatformEventManager", u"VlThreadTaskManager",  u"VlEventLoop",
    u"VlConfigLoginHandler",   u"VlConnectionManager",  u"VlMetricConnectionManager",
    u"VlVolumeManager",        u"VlFileCacheManager",   u"VlFileManager",
    u"VlSyncManager",          u"VlDatastoreAllocator", u"VlDatastoreAuthHandler",
    u"VlConfigUserLoader",     u"VlQuotaManager",       u"VlThumbnailManager",
    u"VlListenForConnections",
};

// Every manager, like the real ones, is a lifecycle listener; only the start-up order decides
// which are entered in the lifecycle.
struct StandIns {
    explicit StandIns(const std::vector<std::u16string>& names) {
        for (const std::u16string& name : names) {
            managers.push_back(std::make_unique<StandInManager>(name, journal));
            StandInManager* manager = managers.back().get();
            // `name` is captured as a copy because the list passed in may be a temporary that is
            // gone when the creator runs. The manager's address stays valid while the vector
            // grows, since the vector moves only the owning pointers. Capturing `this` means a
            // `StandIns` must stay where it was built.
            creators.provide(name, [this, manager, name] {
                journal.push_back(u"create " + name);
                return manager;
            });
        }
    }
    // Declared first and so destroyed last, after the managers and creators that refer to it.
    std::vector<std::u16string> journal;
    std::vector<std::unique_ptr<StandInManager>> managers;
    VlManagerCreators creators;
};

std::vector<std::u16string> prefixed(const std::u16string& prefix,
                                     const std::vector<std::u16string>& names) {
    std::vector<std::u16string> out;
    for (const std::u16string& name : names) {
        out.push_back(prefix + name);
    }
    return out;
}

TEST(InitManagers, CreatesAndEntersManagersInTheStartupOrder) {
    StandIns standIns(kCreated);
    VlLifecycleManager lifecycle;
    initManagers(lifecycle, standIns.creators);
    EXPECT_EQ(standIns.journal, prefixed(u"create ", kCreated));

    // Emptied so that the next comparison sees the lifecycle calls alone.
    standIns.journal.clear();
    ASSERT_EQ(lifecycle.initialize(), VlLifecycleManager::kOk);
    EXPECT_EQ(standIns.journal, prefixed(u"initialize ", kLifecycle));
}

TEST(InitManagers, SkipsManagersThisProgramDoesNotHave) {
    // The names are given in another order than the start-up order, which shows that the result
    // does not depend on the order of `provide`. Names without a creator are passed over without
    // an error.
    StandIns standIns({u"VlEventLoop", u"VlLoginManager", u"VlPlatformEventManager"});
    VlLifecycleManager lifecycle;
    initManagers(lifecycle, standIns.creators);
    ASSERT_EQ(lifecycle.initialize(), VlLifecycleManager::kOk);
    EXPECT_EQ(standIns.journal,
              (std::vector<std::u16string>{
                  u"create VlPlatformEventManager", u"create VlLoginManager", u"create VlEventLoop",
                  u"initialize VlPlatformEventManager", u"initialize VlEventLoop"}));
}

}  // namespace

namespace {

TEST(InitManagers, TheFrameworkCreatesTheProtocolManagerAsAConfigurationListener) {
    const VlManagerCreator* creator = VlManagerCreators::process().find(u"VlProtocolManager");
    ASSERT_NE(creator, nullptr);
    EXPECT_EQ((*creator)(), nullptr) << "created only: it has no lifecycle part";
    // The parsed agent name can reach the manager only if creating it made it listen to the
    // configuration, so the creator has to run first.
    VlConfigManager::instance().parseString(u"<vl_conf><agent name='made'/></vl_conf>");
    EXPECT_EQ(VlProtocolManager::instance().getAgentName(), u"made");
}

}  // namespace
