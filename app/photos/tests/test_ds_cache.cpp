// The store mirror: readiness in every order of arrival, the manual sync start, the preference
// records, the quota of permanent original storage and the throttled photo notifications.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/file/vl_file_info.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/query/vl_query.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/result_set/vl_rs_query_listener.h"
#include "datastore/sync/vl_sync_status.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/thumbnail/vl_thumbnail_manager.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_manager.h"
#include "framework/config/vl_config_reader.h"
#include "framework/platform_event/vl_platform_event.h"
#include "framework/platform_event/vl_platform_event_manager.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "mirror/ds_cache.h"
#include "mirror/photos_platform_event_listener.h"
#include "model/c_album_set.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "photo/tests/client_store_support.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "status/vl_photos_status_manager.h"
#include "support/recording_views.h"

namespace {

// Records every call the mirror makes on the application.
class RecordingHost : public DsCacheHost {
  public:
    // The flag is raised after the entry is written, so a thread that sees it true also sees the
    // entry.
    void postReady() override {
        calls.push_back("ready");
        readyFlag = true;
    }
    void forwardSyncStatus() override { calls.push_back("syncStatus"); }
    // Counted apart from the call list because the store test polls it from another thread.
    void startSyncManually() override {
        calls.push_back("startManually");
        ++startCount;
    }
    void reloadViews() override { calls.push_back("reload"); }
    void checkAccountLevelChange() override { calls.push_back("accountLevel"); }
    void applyGlobalPreferences(VlPhotosDesktopPreferences& desktop,
                                VlPhotosDesktopGlobalPreferences& global) override {
        calls.push_back("applyGlobal");
        appliedDesktop = &desktop;
        appliedGlobal = &global;
    }
    void saveGlobalPreferences(VlPhotosDesktopGlobalPreferences&) override {
        calls.push_back("saveGlobal");
    }
    // Returning null stands for a record that cannot be read yet; each attempt is counted either
    // way.
    std::unique_ptr<VlPhotosDesktopPreferences> loadDesktopPreferences() override {
        ++loads;
        if (noDesktopPreferences)
            return nullptr;
        return std::make_unique<VlPhotosDesktopPreferences>();
    }
    void photoChanged(VlPhoto&) override { calls.push_back("photoChanged"); }
    // The clock moves only when a test changes it, so the throttle can be checked to the
    // millisecond without sleeping.
    uint32_t nowMs() const override { return now; }

    int count(const std::string& call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

    std::vector<std::string> calls;
    // Addresses, not copies: the tests check that the mirror passed on the very objects it holds.
    VlPhotosDesktopPreferences* appliedDesktop = nullptr;
    VlPhotosDesktopGlobalPreferences* appliedGlobal = nullptr;
    int loads = 0;
    // Read by the test thread while the store's callbacks run.
    std::atomic<bool> readyFlag{false};
    std::atomic<int> startCount{0};
    bool noDesktopPreferences = false;
    uint32_t now = 10'000;
};

// The caller keeps the album. The mirror is given the bare pointer, and the tests compare it with
// what the mirror returns.
std::unique_ptr<VlAlbum> makeAlbum(const char16_t* path, int32_t type) {
    auto album = std::make_unique<VlAlbum>();
    album->setPath(VlPath(path));
    album->setAlbumType(type);
    return album;
}

const VlPath kBase(u"/users/alice");

// A record of the user's own bucket (kBase) of type T at `leaf`.
template <class T>
void own(T& record, const char16_t* leaf) {
    // For example, the leaf "prefs" gives /users/alice/prefs, which lies inside the user's bucket
    // and so counts as the user's own.
    record.setPath(VlPath(kBase.getText() + u"/" + leaf));
}

// The stored album of the album set's root node, or none.
VlAlbum* rootOf(const CAlbumSet& set) {
    // The album set has no root node until a root album has arrived, hence the check before asking
    // for its stored album.
    return set.getRootAlbum() != nullptr ? set.getRootAlbum()->getStoredAlbum() : nullptr;
}

// Readiness needs all four arrivals, whichever comes last. Each order gets a fresh host, mirror
// and album set, so nothing carries over from one order to the next.
TEST(DsCacheReadiness, PostsOnceAfterTheLastArrivalInEveryOrder) {
    // 0 root album, 1 global preferences, 2 desktop preferences (readable from then on),
    // 3 completion of the live query.
    std::array<int, 4> order{0, 1, 2, 3};
    int orders = 0;
    do {
        RecordingHost host;
        // Any load made before step 2 of the list above gets null, so the desktop preferences
        // cannot arrive early through another step.
        host.noDesktopPreferences = true;
        DsCache cache(host, kBase);
        photos_test::RecordingMainView view;
        CAlbumSet set(view);
        cache.registerAlbumSet(&set);
        // Marks the completion to come as that of the live query; otherwise it would not start the
        // sync that is counted below.
        cache.setQueryOpen();
        auto root = makeAlbum(u"/users/alice/root", DsCache::kRootAlbumType);
        VlPhotosDesktopGlobalPreferences global;
        own(global, u"prefs");
        global.setPref(DsCache::kPrefCreatedFirstAlbum, true);
        for (size_t step = 0; step < order.size(); ++step) {
            // Checked before each step, so the last check proves that three arrivals out of four
            // are not enough.
            EXPECT_EQ(host.count("ready"), 0) << "posted before step " << step;
            switch (order[step]) {
                case 0:
                    cache.handleAdd(root.get(), true);
                    break;
                case 1:
                    cache.handleAdd(&global, true);
                    break;
                case 2:
                    // Lifting the refusal alone tells the mirror nothing; the call after it makes
                    // the mirror load the record.
                    host.noDesktopPreferences = false;
                    cache.getDesktopPreferences();
                    break;
                case 3:
                    cache.updatesComplete();
                    break;
            }
        }
        EXPECT_EQ(host.count("ready"), 1);
        EXPECT_EQ(host.count("syncStatus"), 1);
        EXPECT_EQ(host.count("applyGlobal"), 1);
        EXPECT_EQ(host.appliedGlobal, &global);
        // The host must get the same instance that the mirror hands out later, or changes to one
        // would not show in the other.
        EXPECT_EQ(host.appliedDesktop, cache.getDesktopPreferences());
        EXPECT_EQ(host.count("startManually"), 1);
        // Later completions and records post nothing again.
        cache.updatesComplete();
        cache.handleAdd(&global, true);
        cache.getDesktopPreferences();
        EXPECT_EQ(host.count("ready"), 1);
        ++orders;
    } while (std::next_permutation(order.begin(), order.end()));
    // The array starts sorted and next_permutation returns false on wrapping round to that order,
    // so the loop covers 4! = 24 orders.
    EXPECT_EQ(orders, 24);
}

// The other three arrivals are there, but the missing record holds back readiness. It also holds
// back applyGlobal, which takes both preference records at once.
TEST(DsCacheReadiness, NoDesktopPreferencesMeansNotReady) {
    RecordingHost host;
    host.noDesktopPreferences = true;
    DsCache cache(host, kBase);
    photos_test::RecordingMainView view;
    CAlbumSet set(view);
    cache.registerAlbumSet(&set);
    auto root = makeAlbum(u"/users/alice/root", DsCache::kRootAlbumType);
    VlPhotosDesktopGlobalPreferences global;
    own(global, u"prefs");
    cache.handleAdd(root.get(), true);
    cache.handleAdd(&global, true);
    cache.updatesComplete();
    EXPECT_EQ(host.count("ready"), 0);
    EXPECT_EQ(host.count("applyGlobal"), 0);
}

TEST(DsCacheReadiness, OnlyACompletionAfterTheLiveQueryOpenedStartsSyncAndReloads) {
    RecordingHost host;
    DsCache cache(host, kBase);
    cache.updatesComplete();  // the one-shot run
    // The one-shot completion is remembered as the initial results, yet it neither starts the sync
    // nor reloads the views.
    EXPECT_TRUE(cache.initialResultsComplete());
    EXPECT_EQ(host.count("startManually"), 0);
    EXPECT_EQ(host.count("reload"), 0);
    cache.setQueryOpen();
    // The same call as before; only the setQueryOpen between the two makes it count as the live
    // query's completion.
    cache.updatesComplete();
    EXPECT_EQ(host.count("startManually"), 1);
    EXPECT_EQ(host.count("reload"), 1);
}

TEST(DsCacheReadiness, TheFirstRootAlbumBecomesTheAlbumSetsRoot) {
    RecordingHost host;
    DsCache cache(host, kBase);
    photos_test::RecordingMainView view;
    CAlbumSet set(view);
    auto root = makeAlbum(u"/users/alice/root", DsCache::kRootAlbumType);
    // Without a registered album set there is nowhere to put it.
    EXPECT_EQ(cache.initAlbumRoot(*root), nullptr);
    cache.registerAlbumSet(&set);
    cache.handleAdd(root.get(), true);
    EXPECT_EQ(rootOf(set), root.get());
    // A second root album leaves the first in place.
    auto other = makeAlbum(u"/users/alice/root2", DsCache::kRootAlbumType);
    // A later root album must not replace the node that the tree is already built on.
    cache.handleAdd(other.get(), true);
    EXPECT_EQ(rootOf(set), root.get());
    // The result is the root in force, not the album passed in, so a caller can tell whether its
    // own album was taken.
    EXPECT_EQ(cache.initAlbumRoot(*other), root.get());
}

TEST(DsCacheRegistration, SecondAlbumSetThrowsAndTheFirstStays) {
    RecordingHost host;
    DsCache cache(host, kBase);
    EXPECT_EQ(DsCache::instance(), &cache);
    // These addresses point at no object. They work because registration only keeps and compares
    // the pointer; code that used the album set while registering would crash here.
    auto* first = reinterpret_cast<CAlbumSet*>(0x1000);
    auto* second = reinterpret_cast<CAlbumSet*>(0x2000);
    cache.registerAlbumSet(first);
    try {
        cache.registerAlbumSet(second);
        // Reached only when the second registration returns normally. An exception of another type
        // would pass the handler and fail the test as well.
        FAIL() << "no throw";
    } catch (const std::u16string& text) {
        EXPECT_EQ(text, u"Already registered an AlbumSet!");
    }
    // The refused call must leave the registration as it was, not half replaced.
    EXPECT_EQ(cache.albumSet(), first);
}

// Counts its runs.
class CountingTask : public VlTask {
  public:
    explicit CountingTask(std::atomic<int>& runs) : m_runs(runs) {}
    void execute() override { ++m_runs; }

  private:
    // A reference to the test's counter, so the counter must outlive the tasks; the test waits for
    // each group before the counter goes out of scope.
    std::atomic<int>& m_runs;
};

TEST(DsCacheRegistration, RegistrationStartsThePoolAndBothGroups) {
    RecordingHost host;
    DsCache cache(host, kBase);
    // The groups do not exist before registration, so code that uses them has to run after it.
    EXPECT_EQ(cache.storeGroup(), nullptr);
    cache.registerAlbumSet(reinterpret_cast<CAlbumSet*>(0x1000));
    EXPECT_TRUE(cache.pool().isRunning());
    EXPECT_GE(cache.pool().getNumThreads(), 1);
    std::atomic<int> runs{0};
    for (VlTaskGroup* group : {cache.storeGroup(), cache.generalGroup()}) {
        ASSERT_NE(group, nullptr);
        // The task is given up to the group; the test keeps no pointer and deletes nothing.
        group->addTask(new CountingTask(runs));
        group->addTask(new CountingTask(runs));
        group->waitForAllTasks();
    }
    // Two groups ran two tasks each.
    EXPECT_EQ(runs.load(), 4);
}

// The opening answers false both when no database is configured and when it is already open, so
// false alone does not mean failure. Registration does the opening on a thread of its own.
TEST(DsCacheRegistration, OpensTheConfiguredThumbnailDatabaseOnce) {
    EXPECT_FALSE(DsCache::openThumbnailDatabase()) << "nothing configured";
    auto root = std::make_unique<VlConfigElement>(u"root", nullptr, u"test", 1, 1);
    VlConfigReader reader(VlConfigManager::instance());
    reader.readDocument(
        *root,
        "<vl_conf><thumbnail_manager><database type=\"MemDb\"/></thumbnail_manager></vl_conf>",
        u"test");
    // Configuring creates the database but leaves it closed, which lets the test see that
    // registration is what opens it.
    VlThumbnailManager::instance().Configure(*root);
    VlDatabase* database = VlThumbnailManager::instance().getDatabase();
    ASSERT_NE(database, nullptr);
    ASSERT_FALSE(database->isOpen());
    {
        // The inner scope ends the mirror, and with it the opener thread, before the database is
        // looked at again and the manager is cleaned up.
        RecordingHost host;
        DsCache cache(host, kBase);
        cache.waitThumbnailDatabase();  // nothing started: returns at once
        cache.registerAlbumSet(reinterpret_cast<CAlbumSet*>(0x1000));
        // What the store tasks wait for before they write a thumbnail.
        cache.waitThumbnailDatabase();
        EXPECT_TRUE(database->isOpen());
    }  // the opener thread has ended
    EXPECT_TRUE(database->isOpen());
    EXPECT_FALSE(DsCache::openThumbnailDatabase()) << "already open";
    // The manager is shared by the process; a database left in it would break the "nothing
    // configured" check if the tests ran again.
    VlThumbnailManager::instance().cleanup();
    VlThumbnailManager::instance().resetForTesting();
}

TEST(DsCacheRegistration, TheBitmapLoadersPoolsPrepareTheirWorkersAsTheMirrorsDo) {
    RecordingHost host;
    DsCache cache(host, kBase);
    // The capture has to be in place before the pools are restarted, since the workers write their
    // line as they start.
    vl_session_test::LogCapture log(u"graphics", kLogDebug2);
    VlBitmapBGLoader::resetForTesting(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Reads the log anew on each call and counts the workers that have announced themselves so
    // far.
    auto initialized = [&] {
        int count = 0;
        for (const std::u16string& line : log.lines())
            if (line.find(u"Initializing task thread with Pegasus image libraries") !=
                std::u16string::npos)
                ++count;
        return count;
    };
    // One worker of each pool at least.
    while (initialized() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above also ends at its ten-second deadline, so the count is checked here once more.
    EXPECT_GE(initialized(), 2);
    VlBitmapBGLoader::instance().stopPoolsForTesting();
}

// The first ordinary album in the user's own bucket sets a flag in the global preferences and has
// them saved. The flag then keeps later albums from saving again.
TEST(DsCachePreferences, FirstOrdinaryAlbumOfTheUserSavesTheGlobalPreferencesOnce) {
    RecordingHost host;
    DsCache cache(host, kBase);
    VlPhotosDesktopGlobalPreferences global;
    own(global, u"prefs");
    cache.handleAdd(&global, true);
    EXPECT_EQ(host.count("applyGlobal"), 1);
    EXPECT_EQ(cache.globalPreferences(), &global);

    // An album in another user's bucket must not use up the "first album" step.
    auto foreign = makeAlbum(u"/users/bob/a", DsCache::kOrdinaryAlbumType);
    cache.handleAdd(foreign.get(), true);
    EXPECT_EQ(host.count("saveGlobal"), 0);

    auto first = makeAlbum(u"/users/alice/a", DsCache::kOrdinaryAlbumType);
    cache.handleAdd(first.get(), true);
    // The mirror sets the flag in the record it was given, which is why the test can read it from
    // its own object.
    EXPECT_TRUE(global.getPref(DsCache::kPrefCreatedFirstAlbum));
    auto second = makeAlbum(u"/users/alice/b", DsCache::kOrdinaryAlbumType);
    cache.handleAdd(second.get(), true);
    EXPECT_EQ(host.count("saveGlobal"), 1);
    // The global preferences are not re-read on update.
    cache.handleUpdate(&global, true);
    EXPECT_EQ(host.count("applyGlobal"), 1);
}

TEST(DsCacheQuota, KeepsQuotaAndUsageOfPermanentOriginalsOnAddAndUpdate) {
    RecordingHost host;
    DsCache cache(host, kBase);
    VlResourceMetrics metrics;
    own(metrics, u"quota");
    // A negative, a zero and a large quota. The last is 500 * 1024 * 1024 = 524,288,000 bytes, and
    // the LL suffix makes the product 64 bits wide.
    const int64_t quotas[] = {-1, 0, 500LL * 1024 * 1024};
    bool added = false;
    for (int64_t quota : quotas) {
        metrics.setQuota(DsCache::kQuotaResourceType, quota);
        // A quota of another resource type in the same record; a mirror that read the wrong type
        // would report 7.
        metrics.setQuota(vl_quota::kResourceNonJpg, 7);
        metrics.setUsage(DsCache::kQuotaResourceType, 1234);
        // The first round goes through add and the other two through update, which must have the
        // same effect.
        if (added)
            cache.handleUpdate(&metrics, true);
        else
            cache.handleAdd(&metrics, true);
        added = true;
        EXPECT_EQ(cache.quota(), quota);
        EXPECT_EQ(cache.usage(), 1234);
        EXPECT_EQ(cache.resourceMetrics(), &metrics);
    }
    EXPECT_EQ(cache.quota(), 524'288'000);
    // One account check for each of the three arrivals, updates included.
    EXPECT_EQ(host.count("accountLevel"), 3);
}

// Ownership is judged by path. Run in both orders, the test catches a mirror that keeps the first
// record as well as one that keeps the last.
TEST(DsCacheForeignRecords, AnotherUsersRootPreferencesAndQuotaAreNeverTheUsers) {
    // What another user shares with the user comes over the same query as the user's own
    // records, in any order: her root album, preferences and quota are never taken from it.
    for (const bool theirsFirst : {true, false}) {
        SCOPED_TRACE(theirsFirst ? "another user's records first" : "the user's own first");
        RecordingHost host;
        DsCache cache(host, kBase);
        photos_test::RecordingMainView view;
        CAlbumSet set(view);
        cache.registerAlbumSet(&set);
        auto root = makeAlbum(u"/users/alice/root", DsCache::kRootAlbumType);
        auto theirRoot = makeAlbum(u"/users/bob/root", DsCache::kRootAlbumType);
        VlPhotosDesktopGlobalPreferences prefs;
        own(prefs, u"prefs");
        VlPhotosDesktopGlobalPreferences theirPrefs;
        theirPrefs.setPath(VlPath(u"/users/bob/prefs"));
        VlResourceMetrics quota;
        own(quota, u"quota");
        quota.setQuota(DsCache::kQuotaResourceType, -1);
        VlResourceMetrics theirQuota;
        theirQuota.setPath(VlPath(u"/users/bob/quota"));
        // Differs from the user's own -1, so a mix-up would show in the quota checked below.
        theirQuota.setQuota(DsCache::kQuotaResourceType, 0);
        const std::vector<VlDatastoreObject*> mine{root.get(), &prefs, &quota};
        const std::vector<VlDatastoreObject*> theirs{theirRoot.get(), &theirPrefs, &theirQuota};
        for (const auto* batch :
             theirsFirst ? std::array{&theirs, &mine} : std::array{&mine, &theirs})
            for (VlDatastoreObject* object : *batch)
                cache.handleAdd(object, true);
        // Updates are a separate way in and need the same ownership check as adds.
        cache.handleUpdate(&theirQuota, true);

        EXPECT_EQ(rootOf(set), root.get());
        EXPECT_EQ(cache.globalPreferences(), &prefs);
        EXPECT_EQ(host.count("applyGlobal"), 1);
        EXPECT_EQ(host.appliedGlobal, &prefs);
        EXPECT_EQ(cache.resourceMetrics(), &quota);
        EXPECT_EQ(cache.quota(), -1);
        // Only the user's own quota record counts; neither the add nor the update of the other one
        // triggers a check.
        EXPECT_EQ(host.count("accountLevel"), 1);
    }
}

// Before the live query completes, a notification passes only when more than a second has gone by
// since construction or since the last one that passed. Afterwards each one passes.
TEST(DsCacheThrottle, PhotoChangesAreThrottledUntilTheLiveQueryCompletes) {
    RecordingHost host;
    DsCache cache(host, kBase);
    VlPhoto* photo = nullptr;
    // The 3 is a repeat count: a call that passes the throttle reaches the host three times.
    auto notify = [&] { cache.notifyPhotoChanged(*photo, 3); };
    host.now += 500;  // too soon after construction
    notify();
    EXPECT_EQ(host.count("photoChanged"), 0);
    host.now += 501;  // 1001 ms after construction
    notify();
    EXPECT_EQ(host.count("photoChanged"), 3);
    // The clock is now 500 ms past the last notification that passed, so this one is dropped and
    // the count stays at 3.
    host.now += 500;
    notify();
    EXPECT_EQ(host.count("photoChanged"), 3);
    cache.setQueryOpen();
    cache.updatesComplete();
    notify();
    notify();
    // Two calls at the same instant both pass once the live query is complete: 3 + 2 * 3 = 9.
    EXPECT_EQ(host.count("photoChanged"), 9);
}

TEST(DsCacheMine, PathContainmentAgainstTheUsersBucket) {
    RecordingHost host;
    DsCache cache(host, kBase);
    EXPECT_TRUE(cache.isMine(VlPath(u"/users/alice/a/b")));
    EXPECT_FALSE(cache.isMine(VlPath(u"/users/bob/a")));
    // A plain prefix comparison would accept this path; containment has to stop at a whole path
    // component.
    EXPECT_FALSE(cache.isMine(VlPath(u"/users/alicex/a")));
}

using DsCacheStore = vl_photo_test::ClientStoreTest;

TEST_F(DsCacheStore, DesktopPreferencesAreCreatedOnceAndReadAfterwards) {
    const VlPath dsid = DsCache::desktopPreferencesDsId(3, 2);
    // The first number selects the bucket, and the second becomes part of the record's name.
    EXPECT_EQ(dsid.getText(), u"/vl/3/2_desktop_photos_prefs");
    std::unique_ptr<VlDatastoreObject> none;
    session.getObject(dsid, none);
    // Shows that the store starts without the record, so the first call below has to create it.
    ASSERT_EQ(none, nullptr);

    auto first = DsCache::loadOrCreateDesktopPreferences(session, dsid);
    ASSERT_NE(first, nullptr);
    // The changed path marks the stored record: a freshly created one would not carry it.
    first->setSaveImportedPhotosPath(u"/home/alice/Imported");
    ASSERT_EQ(session.saveObject(*first), 0);

    // A second start reads the stored record instead of creating a fresh one.
    auto second = DsCache::loadOrCreateDesktopPreferences(session, dsid);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->getSaveImportedPhotosPath(), u"/home/alice/Imported");
}

// The id is taken by a record of a different type. The result is null, not a new record, so
// callers have to cope with having no desktop preferences.
TEST_F(DsCacheStore, DesktopPreferencesOfAnotherTypeLeaveNone) {
    const VlPath dsid = DsCache::desktopPreferencesDsId(3, 2);
    VlPhotosDesktopGlobalPreferences other;
    other.setPath(dsid);
    ASSERT_EQ(session.saveObject(other), 0);
    EXPECT_EQ(DsCache::loadOrCreateDesktopPreferences(session, dsid), nullptr);
}

// Feeds a small configuration text to the file cache manager. The manager is shared by the
// process, so a test that turns the cache on turns it off again at the end.
void setFileCache(bool enabled) {
    auto root = std::make_unique<VlConfigElement>(u"root", nullptr, u"test", 1, 1);
    VlConfigReader reader(VlConfigManager::instance());
    reader.readDocument(*root,
                        std::string("<vl_conf><file_cache enabled=\"") +
                            (enabled ? "true" : "false") + "\"/></vl_conf>",
                        u"test");
    VlFileCacheManager::instance().Configure(*root);
}

TEST(DsCacheStatusFeed, SyncEventReachesTheStatusLine) {
    VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    status.resetForTesting();
    setFileCache(true);
    VlSyncStatus offline;
    status.setSyncStatus(offline);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the line is left open.
    EXPECT_EQ(status.getStatusLine().rfind(u"Offline", 0), 0u) << "starts offline";

    // A pool of one thread plays the UI thread, so events are delivered one at a time and away
    // from the test thread.
    vl_session_test::Pool ui(1, u"UiStandIn");
    PhotosPlatformEventListener listener(ui.get());
    auto connected = std::make_unique<VlSyncStatus>();
    connected->setConnected(true);
    VlPlatformEventManager::instance().dispatch(std::make_unique<VlSyncEvent>(std::move(connected)),
                                                0);
    // Dispatching only queues the delivery; without this wait the status could be read before the
    // event has reached it.
    listener.waitForDeliveries();
    EXPECT_TRUE(status.isOnline());
    EXPECT_EQ(status.getStatusLine(),
              u"Syncing photos to desktop organizer, download speed 0 KB/s");
    status.resetForTesting();
    setFileCache(false);
}

// Waits up to ten seconds for `done`.
template <typename Pred>
bool waitFor(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TEST_F(DsCacheStore, QueriesOverTheStoreMakeTheMirrorReadyAndStartSyncOnce) {
    auto root = makeAlbum(u"/vl/3/root", DsCache::kRootAlbumType);
    auto album = makeAlbum(u"/vl/3/trip", DsCache::kOrdinaryAlbumType);
    // This membership is what getParentAlbum follows from the trip to the root further down.
    album->addMembership(root->getPath(), VlAlbum::kCollections, 1);
    VlPhotosDesktopGlobalPreferences global;
    global.setPath(VlDsIdManager::instance().getGlobalPhotosPrefsDsId(3));
    VlResourceMetrics metrics;
    metrics.setPath(VlPath(u"/vl/3/metrics"));
    metrics.setQuota(DsCache::kQuotaResourceType, 500LL * 1024 * 1024);
    // Everything is stored before the queries start, so the mirror can learn of these records only
    // through the query results.
    for (VlDatastoreObject* object :
         std::vector<VlDatastoreObject*>{root.get(), album.get(), &global, &metrics})
        ASSERT_EQ(session.saveObject(*object), 0);

    RecordingHost host;
    photos_test::RecordingMainView view;
    CAlbumSet set(view);
    // The result set gets the address of the pointer that holds it, and it is destroyed through
    // that same address, so the variable has to stay in place.
    VlResultSet* resultSet = new VlResultSet(&resultSet, session);
    // The mirror closes its query before the result set goes.
    struct Destroy {
        // Locals are destroyed in reverse order: the mirror is declared after this guard and
        // therefore goes first.
        VlResultSet** handle;
        ~Destroy() { VlResultSet::destroy(handle); }
    } destroy{&resultSet};
    DsCache cache(host, VlPath(u"/vl/3"));
    cache.registerAlbumSet(&set);
    cache.attachResultSet(resultSet);
    {
        // Comes last: the album set and the result set must be in place before records begin to
        // arrive.
        cache.startQueries();
        // Readiness and the sync start are separate calls from the store's callbacks, in no order
        // the test relies on, so it waits for both.
        ASSERT_TRUE(waitFor([&] { return host.readyFlag.load() && host.startCount.load() > 0; }));
        VlAlbum* trip = cache.getAlbum(VlPath(u"/vl/3/trip"));
        ASSERT_NE(trip, nullptr);
        VlAlbum* parent = cache.getParentAlbum(*trip);
        ASSERT_NE(parent, nullptr);
        EXPECT_EQ(parent->getPath(), VlPath(u"/vl/3/root"));
        EXPECT_EQ(cache.getParentAlbum(*parent), nullptr);
        // Lookups check the type as well as the path: a metrics record is no album, and an album
        // is no photo.
        EXPECT_EQ(cache.getAlbum(VlPath(u"/vl/3/metrics")), nullptr);
        EXPECT_EQ(cache.getPhotoByPath(VlPath(u"/vl/3/trip")), nullptr);
    }
    EXPECT_EQ(host.count("ready"), 1);
    EXPECT_EQ(host.count("startManually"), 1);
    // The root in the album set is the mirror's own object, so a change to one is seen through the
    // other.
    EXPECT_EQ(rootOf(set), cache.getAlbum(VlPath(u"/vl/3/root")));
    EXPECT_EQ(cache.quota(), 524'288'000);
}

// Walks one photo through add, update and remove, with the pending count going 1, 0, 1, 0. An
// update has to take back what the earlier version of the photo added, or the count would drift.
TEST(DsCacheStatusFeed, PhotosAddedUpdatedAndRemovedKeepThePendingUploadCounts) {
    VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    status.resetForTesting();
    RecordingHost host;
    DsCache cache(host, kBase);
    VlFileInfo pending;
    // This file counts as pending because a copy is held here and the server does not have it yet.
    pending.setHaveLocalCopy(true);
    pending.setPresentOnServer(false);
    pending.setFileDataSynced(true);
    VlPhoto photo;
    photo.setPath(VlPath(u"/users/alice/photo"));
    photo.addGlobalFile(u"jpg1600x1200", pending);
    cache.handleAdd(&photo, true);
    EXPECT_EQ(status.getPendingWebOptimized(), 1);

    VlFileInfo uploaded = pending;
    uploaded.setPresentOnServer(true);
    // A second object with the same path, since an update brings a new version of the record and
    // the mirror matches the two by path.
    VlPhoto updated;
    updated.setPath(photo.getPath());
    updated.addGlobalFile(u"jpg1600x1200", uploaded);
    cache.handleUpdate(&updated, true);
    EXPECT_EQ(status.getPendingWebOptimized(), 0);

    // Going back to the older version makes the file pending again, so the count has to follow in
    // both directions.
    cache.handleUpdate(&photo, true);
    EXPECT_EQ(status.getPendingWebOptimized(), 1);
    // Removing a photo whose file is still pending must take its share out of the count.
    cache.handleRemove(&photo, true);
    EXPECT_EQ(status.getPendingWebOptimized(), 0);
    status.resetForTesting();
}

}  // namespace
