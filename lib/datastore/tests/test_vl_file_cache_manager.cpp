// The file cache manager over a real client store: its place at start-up, the saved limits,
// rebuilding the caches at start, watching the store for removed groups and finished uploads,
// and the synchronous references. Stores are read back with the record oracle.
#include "datastore/filecache/vl_file_cache_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/filecache/vl_cache_limit.h"
#include "datastore/tests/file_cache_test_support.h"
#include "framework/app/vl_init_managers.h"

using vl_file_cache_test::exists;
using vl_file_cache_test::listed;
using vl_file_cache_test::Member;
using vl_file_cache_test::wide;
using vl_file_cache_test::writeFile;
using vl_session_test::LogCapture;

namespace {

constexpr const char16_t* kKey = u"jpg1600x1200";
constexpr const char16_t* kPhotos = u"Photos";

class FileCacheManagerTest : public vl_file_cache_test::StoreFixture {
  protected:
    void saveLimit(const std::u16string& name, int64_t limit) {
        VlCacheLimit saved(name, limit);
        saved.setPath(VlDsIdManager::instance().getFileCacheDsId(name));
        ASSERT_EQ(session->saveObject(saved), 0);
    }
    VlFileCache& photos() { return *manager.getCache(kPhotos); }
    std::string file(const std::u16string& group) { return downloadPath(group, kKey); }
};

TEST(FileCacheManagerOrder, StartsRightAfterTheVolumeManager) {
    const std::vector<VlManagerStep>& order = managerStartupOrder();
    for (size_t i = 0; i + 1 < order.size(); ++i) {
        if (std::u16string(order[i].name) == u"VlVolumeManager") {
            EXPECT_EQ(std::u16string(order[i + 1].name), u"VlFileCacheManager");
            EXPECT_TRUE(order[i + 1].addToLifecycle);
            return;
        }
    }
    ADD_FAILURE() << "no volume manager";
}

TEST_F(FileCacheManagerTest, SavedLimitIsInForceBeforeTheCachesAreFilled) {
    startStore();
    saveLimit(kPhotos, 1073741824);
    startManager();
    EXPECT_EQ(manager.getDefaultCacheLimit(), 1073741824);
    stopAll();
    // A limit of 150 bytes: the second member of 100 bytes no longer fits while the cache is
    // filled (had the limit come later, eviction would have been silent).
    startStore();
    saveLimit(kPhotos, 150);
    saveGroup(u"/vl/7/a", {Member{}});
    saveGroup(u"/vl/7/b", {Member{}});
    LogCapture log(u"datastore.file.cache_manager", kLogError);
    startManager();
    EXPECT_TRUE(log.has(u"error", u"cache limit exceeded on startup"));
    EXPECT_EQ(manager.getDefaultCacheUsage(), 100u);
    EXPECT_NE(exists(file(u"/vl/7/a")), exists(file(u"/vl/7/b")));
}

TEST_F(FileCacheManagerTest, DefaultLimitIsSavedOnceAndUpdated) {
    startStore();
    startManager();
    manager.setDefaultCacheLimit(1073741824);
    stopAll();
    const std::u16string dsid = VlDsIdManager::instance().getFileCacheDsId(kPhotos).getText();
    EXPECT_EQ(dsid, u"/vl/1/caches_photos");
    vl_ds_test::OracleTree tree = vl_store_test::storedTree(env, dsid);
    EXPECT_EQ(tree.types.at(""), "VlCacheLimit.VlDatastoreObject");
    EXPECT_EQ(tree.at("f").payload, "12");
    EXPECT_EQ(tree.at("name").payload, "Photos");
    EXPECT_EQ(tree.at("limit").payload, "1073741824");
    startStore();
    startManager();
    EXPECT_EQ(manager.getDefaultCacheLimit(), 1073741824);
    manager.setDefaultCacheLimit(2147483648);
    stopAll();
    tree = vl_store_test::storedTree(env, dsid);
    EXPECT_EQ(tree.at("limit").payload, "2147483648");
    EXPECT_EQ(tree.at("f").payload, "12");
}

TEST_F(FileCacheManagerTest, StartRebuildsTheCachesFromTheStore) {
    startStore();
    saveGroup(u"/vl/7/ok", {Member{}});
    saveGroup(u"/vl/7/short", {Member{}});
    writeFile(file(u"/vl/7/short"), 99);
    saveGroup(u"/vl/7/uploaded", {Member{.cacheName = u"Cache pending upload"}});
    saveGroup(u"/vl/7/waiting", {Member{.cacheName = u"Cache pending upload", .onServer = false}});
    saveGroup(u"/vl/7/asked", {Member{.local = false, .downloadRequested = true}});
    startManager();
    EXPECT_TRUE(photos().isCached(VlPath(u"/vl/7/ok"), kKey));
    EXPECT_FALSE(photos().isCached(VlPath(u"/vl/7/short"), kKey));
    EXPECT_EQ(manager.getDefaultCacheUsage(), 100u);
    EXPECT_FALSE(listed(file(u"/vl/7/uploaded")));
    EXPECT_TRUE(listed(file(u"/vl/7/waiting")));
    stopAll();
    auto trees = vl_file_cache_test::storedTrees(
        env, {"/vl/7/short", "/vl/7/uploaded", "/vl/7/waiting", "/vl/7/asked"});
    vl_ds_test::OracleTree tree = trees["/vl/7/short"];
    EXPECT_EQ(tree.at("global_map/jpg1600x1200/HaveLocalCopy").payload, "0");
    EXPECT_EQ(tree.at("global_map/jpg1600x1200/cb_local").payload, "4294967295");
    tree = trees["/vl/7/uploaded"];
    EXPECT_EQ(tree.at("global_map/jpg1600x1200/CacheName").payload, "Cache None");
    EXPECT_EQ(tree.at("global_map/jpg1600x1200/HaveLocalCopy").payload, "0");
    tree = trees["/vl/7/waiting"];
    EXPECT_EQ(tree.at("global_map/jpg1600x1200/CacheName").payload, "Cache pending upload");
    EXPECT_EQ(tree.at("global_map/jpg1600x1200/HaveLocalCopy").payload, "1");
    tree = trees["/vl/7/asked"];
    EXPECT_EQ(tree.at("global_map/jpg1600x1200/DownloadRequested").payload, "0");
}

TEST_F(FileCacheManagerTest, OverTheLimitAtStartUnuploadedAndImportedFilesStay) {
    startStore();
    saveLimit(kPhotos, 100);
    saveGroup(u"/vl/7/first", {Member{}});
    saveGroup(u"/vl/7/new", {Member{.onServer = false}});
    // An "orig" whose file is the user's own import, outside the base directory.
    const std::string imported = dir.file("Pictures/own.jpg");
    writeFile(imported, 100);
    VlFileGroup own;
    own.setPath(VlPath(u"/vl/7/own"));
    own.setImportPath(VlPath(wide(imported)));
    Member orig{.key = u"orig"};
    own.addGlobalFile(u"orig", vl_file_cache_test::memberInfo(orig, VlPath(wide(imported))));
    saveGroup(own);
    startManager();
    EXPECT_EQ(manager.getDefaultCacheUsage(), 100u);
    EXPECT_TRUE(listed(file(u"/vl/7/new")));
    EXPECT_TRUE(listed(imported));
    stopAll();
    vl_ds_test::OracleTree tree = vl_store_test::storedTree(env, "/vl/7/new");
    // Groups arrive in path order: "first" fills the cache, "new" waits for its upload.
    EXPECT_EQ(tree.at("global_map/jpg1600x1200/CacheName").payload, "Cache pending upload");
    EXPECT_EQ(tree.at("global_map/jpg1600x1200/HaveLocalCopy").payload, "1");
}

// A member whose file went or changed size loses its local copy at start, except an original
// in no cache that is still to be uploaded: its link is all that says it is not backed up.
TEST_F(FileCacheManagerTest, AnOriginalStillToUploadKeepsItsLinkWhenItsFileWent) {
    startStore();
    struct Case {
        const char16_t* group;
        Member orig;
        bool fileLeft;  // a file of another size stays at the link; else none
        bool keepsLink;
    };
    const Case cases[] = {
        {u"/vl/7/moved",
         {.key = u"orig", .cacheName = u"Cache None", .onServer = false},
         false,
         true},
        {u"/vl/7/cut", {.key = u"orig", .cacheName = u"Cache None", .onServer = false}, true, true},
        {u"/vl/7/uploaded", {.key = u"orig", .cacheName = u"Cache None"}, false, false},
        {u"/vl/7/unsynced",
         {.key = u"orig", .cacheName = u"Cache None", .synced = false, .onServer = false},
         false,
         false},
    };
    for (const Case& c : cases) {
        // The downsized copy in the cache is what brings the group to the start-up walk.
        saveGroup(c.group, {Member{}, c.orig});
        const std::string original = downloadPath(c.group, u"orig");
        if (c.fileLeft) {
            writeFile(original, 50);
        } else {
            ::unlink(original.c_str());
        }
    }
    saveGroup(u"/vl/7/copy", {Member{.onServer = false}});
    ::unlink(file(u"/vl/7/copy").c_str());
    LogCapture log(u"datastore.file.cache_manager", kLogError);
    startManager();
    EXPECT_TRUE(log.has(u"error",
                        u"File marked as present locally not found on disk: "
                        u"/vl/7/moved:orig @ "));
    stopAll();
    startStore();
    for (const Case& c : cases) {
        SCOPED_TRACE(wideToOsUtf8(c.group));
        EXPECT_EQ(readMember(c.group, u"orig").hasLocalCopy(), c.keepsLink);
    }
    // The program's own copy is the cache's business, as before.
    EXPECT_FALSE(readMember(u"/vl/7/copy", kKey).hasLocalCopy());
}

TEST_F(FileCacheManagerTest, WithoutTheElementNothingIsOpened) {
    startStore();
    saveLimit(kPhotos, 1000);
    saveGroup(u"/vl/7/uploaded", {Member{.cacheName = u"Cache pending upload"}});
    for (const char* attributes : {"-", "enabled=\"false\""}) {
        SCOPED_TRACE(attributes);
        manager.resetForTesting();
        startManager(attributes);
        EXPECT_FALSE(manager.isEnabled());
        EXPECT_EQ(manager.getDefaultCacheLimit(), -1);
        EXPECT_EQ(manager.getDefaultCacheUsage(), 0u);
        EXPECT_TRUE(exists(file(u"/vl/7/uploaded")));
        EXPECT_EQ(readMember(u"/vl/7/uploaded", kKey).getCacheName(), u"Cache pending upload");
    }
}

TEST_F(FileCacheManagerTest, AFinishedUploadDeletesThePendingFile) {
    startStore();
    saveGroup(u"/vl/7/up", {Member{.onServer = false}});
    startManager();
    ASSERT_TRUE(photos().evictFromLRU());
    ASSERT_EQ(readMember(u"/vl/7/up", kKey).getCacheName(), u"Cache pending upload");
    ASSERT_TRUE(exists(file(u"/vl/7/up")));
    // The server's version arrives: the member is on the server now.
    auto group = readGroup(u"/vl/7/up");
    group->getFileInfo(kKey)->setPresentOnServer(true);
    saveGroup(*group);
    ASSERT_TRUE(vl_test::waitUntil([&] { return !exists(file(u"/vl/7/up")); }));
    ASSERT_TRUE(vl_test::waitUntil(
        [&] { return readMember(u"/vl/7/up", kKey).getCacheName() == u"Cache None"; }));
    stopAll();
    const vl_ds_test::OracleTree tree = vl_store_test::storedTree(env, "/vl/7/up");
    EXPECT_EQ(tree.at("global_map/jpg1600x1200/HaveLocalCopy").payload, "0");
    EXPECT_EQ(tree.at("global_map/jpg1600x1200/cb_local").payload, "0");
    EXPECT_EQ(tree.at("global_map/jpg1600x1200/CacheName").payload, "Cache None");
}

TEST_F(FileCacheManagerTest, ARemovedGroupLosesItsCachedFiles) {
    startStore();
    saveGroup(u"/vl/7/gone", {Member{}});
    saveGroup(u"/vl/7/held", {Member{}});
    startManager();
    std::unique_ptr<VlFileReference> reference;
    ASSERT_TRUE(manager.getCachedFileReference(reference, VlPath(u"/vl/7/held"), kPhotos, kKey));
    // Removals arrive in order: once the second is handled, so is the first.
    ASSERT_EQ(session->removeObject(VlPath(u"/vl/7/held")), 0);
    ASSERT_EQ(session->removeObject(VlPath(u"/vl/7/gone")), 0);
    ASSERT_TRUE(vl_test::waitUntil([&] { return !exists(file(u"/vl/7/gone")); }));
    ASSERT_TRUE(
        vl_test::waitUntil([&] { return !photos().isCached(VlPath(u"/vl/7/gone"), kKey); }));
    // The referenced file is only marked; it goes with its reference.
    EXPECT_TRUE(exists(file(u"/vl/7/held")));
    EXPECT_TRUE(photos().isCached(VlPath(u"/vl/7/held"), kKey));
    reference.reset();
    EXPECT_FALSE(exists(file(u"/vl/7/held")));
    EXPECT_EQ(manager.getDefaultCacheUsage(), 0u);
    // Nothing was saved back.
    EXPECT_EQ(readGroup(u"/vl/7/gone"), nullptr);
    EXPECT_EQ(readGroup(u"/vl/7/held"), nullptr);
}

TEST_F(FileCacheManagerTest, SynchronousReferencesCountInTheMembersCache) {
    startStore();
    saveGroup(u"/vl/7/a", {Member{}});
    saveGroup(u"/vl/7/none", {Member{.cacheName = u"Cache None"}});
    startManager();
    manager.setCacheLimit(kPhotos, 100, false);
    std::unique_ptr<VlFileReference> first;
    std::unique_ptr<VlFileReference> second;
    ASSERT_TRUE(manager.getCachedFileReference(first, VlPath(u"/vl/7/a"), kPhotos, kKey));
    ASSERT_TRUE(manager.getCachedFileReference(second, VlPath(u"/vl/7/a"), kPhotos, kKey));
    EXPECT_EQ(photos().getReferencedBytes(), 100u);
    // A member the cache holds is cached again without a reservation (which could not fit).
    auto group = readGroup(u"/vl/7/a");
    EXPECT_TRUE(manager.cacheLocalFile(*group, kKey, kPhotos));
    EXPECT_EQ(photos().getReferencedBytes(), 100u);
    // A released reference does not release again when destroyed.
    first->release();
    first.reset();
    EXPECT_EQ(photos().getReferencedBytes(), 100u);
    second.reset();
    EXPECT_EQ(photos().getReferencedBytes(), 0u);
    EXPECT_EQ(photos().getEvictableBytes(), 100u);
    // A member in no cache: its reference counts nowhere.
    std::unique_ptr<VlFileReference> none;
    ASSERT_TRUE(manager.getCachedFileReference(none, VlPath(u"/vl/7/none"), u"Cache None", kKey));
    EXPECT_EQ(none->getFileInfo()->getCacheName(), u"Cache None");
    none.reset();
    EXPECT_EQ(photos().getUsage(), 100u);
    EXPECT_EQ(photos().getReferencedBytes(), 0u);
    // A member that is not local and cannot be found gives no reference.
    saveGroup(u"/vl/7/remote", {Member{.local = false}});
    std::unique_ptr<VlFileReference> remote;
    EXPECT_FALSE(manager.getCachedFileReference(remote, VlPath(u"/vl/7/remote"), kPhotos, kKey));
    EXPECT_FALSE(manager.getCachedFileReference(remote, VlPath(u"/vl/7/missing"), kPhotos, kKey));
}

TEST_F(FileCacheManagerTest, CacheLocalFileFailsWhenNoRoomCanBeMade) {
    startStore();
    saveGroup(u"/vl/7/a", {Member{.cacheName = u"Cache None"}});
    startManager();
    manager.setCacheLimit(kPhotos, 50, false);
    auto group = readGroup(u"/vl/7/a");
    LogCapture log(u"datastore.file.cache_manager", kLogError);
    EXPECT_FALSE(manager.cacheLocalFile(*group, kKey, kPhotos));
    EXPECT_TRUE(log.has(u"error", u"cacheLocalFile failed - insufficient space in cache"));
    EXPECT_TRUE(exists(file(u"/vl/7/a")));
    manager.setCacheLimit(kPhotos, 100, false);
    EXPECT_TRUE(manager.cacheLocalFile(*group, kKey, kPhotos));
    EXPECT_TRUE(photos().isCached(VlPath(u"/vl/7/a"), kKey));
    EXPECT_EQ(readMember(u"/vl/7/a", kKey).getCacheName(), kPhotos);
}

}  // namespace
