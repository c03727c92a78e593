// The volume manager: configuration errors, which volume serves a path or a bucket, the user
// volumes, the bootstrap server, and its place among the datastore's managers.
#include "datastore/volume/vl_volume_manager.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "datastore/app/vl_datastore_creators.h"
#include "datastore/base/vl_datastore_exception.h"
#include "datastore/dsid/vl_bucket_id_source.h"
#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/volume_test_support.h"
#include "datastore/user/vl_user.h"
#include "framework/app/vl_init_managers.h"
#include "framework/auth/vl_auth_handler.h"
#include "framework/auth/vl_auth_manager.h"
#include "framework/config/vl_config_exception.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/net/vl_login_service.h"

using vl_session_test::LogCapture;
using vl_volume_test::configRoot;

namespace {

// Answers getUserById from a table of bucket -> volume id, counting the calls.
class TableAuthHandler : public VlAuthHandler {
  public:
    // Keyed by user id, which is the same number as the bucket id that mapBucket is asked about.
    // An id left out of the table plays the user without a record.
    std::map<int32_t, uint32_t> volumes;
    // Failed lookups count too, so a test can tell a remembered mapping (count unchanged) from one
    // that is looked up again.
    int calls = 0;

    int authenticate(const VlAuthCredentials&, VlAuthToken&) override { return 3; }
    bool getUserByName(const std::u16string&, std::unique_ptr<VlUser>&) override { return false; }
    bool getUserById(int32_t id, std::unique_ptr<VlUser>& user) override {
        ++calls;
        const auto found = volumes.find(id);
        if (found == volumes.end()) {
            return false;
        }
        // The out parameter is filled on a hit and left untouched on a miss, so callers have to go
        // by the returned bool.
        user = std::make_unique<VlUser>();
        user->setUserId(static_cast<uint32_t>(id));
        user->setVolumeId(found->second);
        return true;
    }
    bool getUserByDisplayName(const std::u16string&, std::unique_ptr<VlUser>&) override {
        return false;
    }
    bool createUser(VlUser&) override { return false; }
    void updateUser(VlUser&) override {}
    void deleteUser(VlUser&, bool) override {}
};

// Builds the XML of one in-memory volume. The mount point is pasted in unescaped, so it must hold
// no quotes or other XML special characters.
std::string localVolume(const std::string& mountPoint, int id) {
    return "<local_volume mount_point=\"" + mountPoint + "\" id=\"" + std::to_string(id) +
           "\" server=\"true\"><database type=\"MemDb\"/></local_volume>";
}

class VolumeManagerTest : public ::testing::Test {
  protected:
    // The manager, the auth manager and the allocator are process-wide singletons, so whatever a
    // test configured or registered has to be undone here or the next test would inherit it.
    // stop() comes first because it takes the user volumes out of the allocator, which is reset
    // last.
    ~VolumeManagerTest() override {
        manager.stop();
        VlAuthManager::instance().resetForTesting();
        VlDatastoreAllocator::instance().resetForTesting();
    }

    // Configures the manager with the children of volume_manager; the configuration error's
    // message, or "" when none.
    std::u16string configure(const std::string& children) {
        // Turns the exception into a return value so that a test can compare the message directly.
        // Exceptions of another type are not caught and fail the running test.
        try {
            manager.Configure(*configRoot("<volume_manager>" + children + "</volume_manager>"));
        } catch (const VlConfigException& e) {
            return e.getMessage();
        }
        return u"";
    }

    // A reference to the one shared instance, not a manager per test: state carries over unless
    // stop() is called.
    VlVolumeManager& manager = VlVolumeManager::instance();
};

TEST_F(VolumeManagerTest, InstanceServesTheDatastoreCore) {
    EXPECT_EQ(VlVolumeManagerInterface::installed(), &manager);
}

TEST_F(VolumeManagerTest, ConfigurationRefusesDuplicateMountPointsAndIds) {
    struct Case {
        std::string children;
        const char16_t* error;  // the end of the error's text; "" when accepted
        const char16_t* logged;
    };
    const Case cases[] = {
        {localVolume("/", 1) + localVolume("/", 2), u"invalid volume configuration",
         u"duplicate volume configuration for mount point /"},
        {localVolume("/Users/*", 1) + localVolume("/Users/*", 2), u"", nullptr},
        {localVolume("/", 7) + localVolume("/a", 7), u"invalid volume configuration",
         u"duplicate volume configuration for id 7"},
        {localVolume("/", 0) + localVolume("/a", 0), u"", nullptr},
        {"<local_volume id=\"1\"/>", u"Required attribute not found: mount_point", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.children);
        // Created anew for each case, so an error logged by an earlier row cannot satisfy a later
        // one.
        LogCapture log(u"datastore.volume_manager", kLogError);
        const std::u16string message = configure(c.children);
        const std::u16string expected = c.error;
        // A match at the end of the message. The size test has to come first: with a message
        // shorter than the expected text the subtraction would wrap around and substr would throw.
        EXPECT_TRUE(message.size() >= expected.size() &&
                    message.substr(message.size() - expected.size()) == expected)
            << wideToOsUtf8(message);
        // An empty expected text is a suffix of any message, so the check above passes for
        // accepted rows whatever was reported. This one makes sure that such a row really gave no
        // error.
        EXPECT_EQ(message.empty(), expected.empty());
        if (c.logged != nullptr) {
            EXPECT_TRUE(log.has(u"error", c.logged));
        }
        // The cases share one manager, so each ends with a stop before the next one configures it
        // anew.
        manager.stop();
    }
}

TEST_F(VolumeManagerTest, DeepestMountPointServesAPath) {
    ASSERT_EQ(configure(localVolume("/", 1) + localVolume("/a", 2)), u"");
    manager.start();
    // Matching goes by whole path components, not by text: "/ab" begins with "/a" but belongs to
    // volume 1. "/vl/5/x" names a bucket, yet with no user volume mounted it is served by mount
    // point like any other path.
    const std::pair<const char16_t*, uint32_t> cases[] = {
        {u"/a/b", 2}, {u"/a", 2}, {u"/ab", 1}, {u"/", 1}, {u"/c/d", 1}, {u"/vl/5/x", 1},
    };
    for (const auto& [path, id] : cases) {
        VlVolume* volume = manager.getVolume(VlPath(path));
        ASSERT_NE(volume, nullptr) << wideToOsUtf8(path);
        EXPECT_EQ(volume->getVolumeId(), id) << wideToOsUtf8(path);
        EXPECT_TRUE(volume->isOpen());
    }
    // Both lookups must give the same object, not two volumes opened on one configuration.
    EXPECT_EQ(manager.getVolumeById(2), manager.getVolume(VlPath(u"/a")));
    // Without user volumes new users go to the root volume.
    VlUser user;
    EXPECT_TRUE(VlDatastoreAllocator::instance().allocateVolume(user));
    EXPECT_EQ(user.getVolumeId(), 1u);
}

TEST_F(VolumeManagerTest, WithoutAMountPointAPathHasNoVolume) {
    ASSERT_EQ(configure(localVolume("/a", 2)), u"");
    // Before start nothing is mounted.
    EXPECT_THROW(manager.getVolume(VlPath(u"/a")), VlVolumeException);
    manager.start();
    // Written out instead of EXPECT_THROW because the message is compared as well; ADD_FAILURE is
    // reached when nothing was thrown.
    try {
        manager.getVolume(VlPath(u"/b"));
        ADD_FAILURE() << "no exception";
    } catch (const VlVolumeException& e) {
        EXPECT_EQ(e.getMessage(), u"Volume not found for path '/b'");
    }
}

TEST_F(VolumeManagerTest, BucketsMapByTheOwnersUserRecord) {
    TableAuthHandler handler;
    // Three situations from two entries: user 6 lives on volume 2, which is mounted below; user 8
    // lives on volume 9, which is not configured; user 5 has no entry at all.
    handler.volumes = {{6, 2}, {8, 9}};
    VlAuthManager::instance().registerHandler(std::u16string(kServiceDomain), &handler);
    ASSERT_EQ(configure(localVolume("/", 1) + localVolume("/Users/*", 2)), u"");
    manager.start();
    VlVolume* root = manager.getVolume(VlPath(u"/"));
    VlVolume* user = manager.getVolumeById(2);
    ASSERT_NE(user, nullptr);

    // The root bucket is mapped when "/" is mounted: no lookup.
    LogCapture log(u"datastore.volume_manager", kLogDebug2);
    EXPECT_EQ(manager.mapBucket(1), root);
    EXPECT_EQ(handler.calls, 0);
    EXPECT_TRUE(log.has(u"debug2", u"mapBucket: bucket id 1 maps to volume id 1"));

    // With user volumes mounted an unmapped bucket has no volume yet; a path without bucket
    // still goes by mount point.
    EXPECT_EQ(manager.getVolume(VlPath(u"/vl/6/x")), nullptr);
    EXPECT_EQ(manager.getVolume(VlPath(u"/other")), root);

    // A user on a mounted volume: learned once, then remembered.
    EXPECT_EQ(manager.mapBucket(6), user);
    EXPECT_EQ(manager.mapBucket(6), user);
    // One lookup for two calls: the second was answered from the remembered mapping.
    EXPECT_EQ(handler.calls, 1);
    EXPECT_EQ(manager.getVolume(VlPath(u"/vl/6/x")), user);

    // No user record, or a user on an unmounted volume: the root volume, every time, never
    // remembered.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(manager.mapBucket(5), root);
        EXPECT_EQ(manager.mapBucket(8), root);
    }
    // One lookup for bucket 6, then two passes over buckets 5 and 8 with a lookup each time: 1 + 2
    // * 2 = 5. Remembering the fallback would give 3.
    EXPECT_EQ(handler.calls, 5);
    int noUser = 0;
    int unmounted = 0;
    // Each comparison adds 0 or 1, so the sums are the numbers of matching log lines. Both must be
    // 2, as the fallback is reported on each pass.
    for (const std::u16string& line : log.lines()) {
        noUser += line.find(u"mapBucket: user record not found for ID 5 - defaulting to root") !=
                  std::u16string::npos;
        unmounted += line.find(
                         u"mapBucket: bucket 8 maps to unmounted volume with id 9 - "
                         u"defaulting to root") != std::u16string::npos;
    }
    EXPECT_EQ(noUser, 2);
    EXPECT_EQ(unmounted, 2);
}

TEST_F(VolumeManagerTest, UserVolumesJoinTheAllocatorUntilStop) {
    ASSERT_EQ(
        configure(localVolume("/", 1) + localVolume("/Users/*", 3) + localVolume("/Users/*", 4)),
        u"");
    manager.start();
    // Volume 1 at "/" is not in the list: once user volumes exist, they alone take new users.
    EXPECT_EQ(VlDatastoreAllocator::instance().getVolumes(), (std::vector<uint32_t>{3, 4}));
    manager.stop();
    EXPECT_TRUE(VlDatastoreAllocator::instance().getVolumes().empty());
}

TEST_F(VolumeManagerTest, MountAtPathBindsABucketOnce) {
    ASSERT_EQ(configure(localVolume("/", 1) + localVolume("/Users/*", 2)), u"");
    manager.start();
    VlVolume* root = manager.getVolume(VlPath(u"/"));
    VlVolume* user = manager.getVolumeById(2);
    // No auth handler is registered in this test, so the binding of bucket 12 can come from this
    // call alone.
    manager.mountAtPath(VlPath(u"/vl/12"), user);
    EXPECT_EQ(manager.getVolume(VlPath(u"/vl/12/x")), user);
    // Binding the same volume again is accepted; the attempt below with another volume is what
    // gets refused.
    EXPECT_NO_THROW(manager.mountAtPath(VlPath(u"/vl/12"), user));
    try {
        manager.mountAtPath(VlPath(u"/vl/12"), root);
        ADD_FAILURE() << "no exception";
    } catch (const VlDatastoreException& e) {
        EXPECT_EQ(e.getMessage(), u"volume already mounted");
    }
}

TEST_F(VolumeManagerTest, BootstrapServerIsKnownOnlyWhenConfigured) {
    ASSERT_EQ(configure(""), u"");
    // The lambdas are wrapped in std::function to give them one type, so a single loop can check
    // both getters. The list of temporaries lives until the loop ends.
    for (const auto& get : {std::function<void()>([this] { manager.getBootstrapHost(); }),
                            std::function<void()>([this] { manager.getBootstrapPort(); })}) {
        try {
            get();
            ADD_FAILURE() << "no exception";
        } catch (const VlVolumeException& e) {
            EXPECT_EQ(e.getMessage(), u"Bootstrap server not configured");
        }
    }
    ASSERT_EQ(configure("<bootstrap_server host=\"boot.example\" port=\"443\"/>"), u"");
    EXPECT_EQ(manager.getBootstrapHost(), u"boot.example");
    EXPECT_EQ(manager.getBootstrapPort(), 443);
    manager.stop();
    // 65536 is one more than the largest 16-bit port number, 65535. The range is checked while
    // configuring, so the error shows up here and not in getBootstrapPort.
    EXPECT_EQ(configure("<bootstrap_server host=\"boot.example\" port=\"65536\"/>"),
              u"Invalid port value 65536");
}

TEST(DatastoreCreators, TheVolumeLayersManagersTakeTheirPlaces) {
    VlManagerCreators creators;
    provideDatastoreCreators(creators);
    for (const char16_t* name :
         {u"VlConfigLoginHandler", u"VlVolumeManager", u"VlFileCacheManager", u"VlFileManager",
          u"VlSyncManager", u"VlDatastoreAllocator", u"VlQuotaManager", u"VlThumbnailManager"}) {
        const VlManagerCreator* creator = creators.find(name);
        ASSERT_NE(creator, nullptr) << wideToOsUtf8(name);
        VlLifecycleListener* listener = (*creator)();
        ASSERT_NE(listener, nullptr);
        EXPECT_EQ(listener->getLifecycleName(), name);
        // Set once a startup step has the same name and also asks for the lifecycle. A step with
        // addToLifecycle false does not count, and the std::u16string makes this a comparison of
        // text rather than of pointers.
        bool added = false;
        for (const VlManagerStep& step : managerStartupOrder()) {
            added = added || (std::u16string(step.name) == name && step.addToLifecycle);
        }
        EXPECT_TRUE(added) << wideToOsUtf8(name);
    }
    // The login manager is only created: it is no lifecycle listener.
    const VlManagerCreator* login = creators.find(u"VlLoginManager");
    ASSERT_NE(login, nullptr);
    // Null is the expected answer here, unlike in the loop above. What shows that the login
    // manager is in place are the two registration points checked next.
    EXPECT_EQ((*login)(), nullptr);
    EXPECT_EQ(VlLoginService::registered(), &VlLoginManager::instance());
    EXPECT_EQ(VlBucketIdSource::installed(), &VlLoginManager::instance());
}

}  // namespace
