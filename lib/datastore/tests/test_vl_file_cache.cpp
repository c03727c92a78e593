// One named file cache: its counters, the order of eviction, reservations, references and
// pending evictions checked case by case and against a small model under random operations;
// and the files that eviction must leave on disk.
#include "datastore/filecache/vl_file_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "datastore/tests/file_cache_test_support.h"

using vl_file_cache_test::exists;
using vl_file_cache_test::listed;
using vl_file_cache_test::Member;
using vl_file_cache_test::wide;
using vl_file_cache_test::writeFile;
using vl_session_test::LogCapture;

namespace {

// The test of failed lookups pins this meaning: statuses 2 and 3 leave the file on disk, and only
// 1 lets eviction delete it.
constexpr int32_t kGone = 1;

// A cache over files in a private base directory; eviction reads no store: every group is gone
// (status 1) unless the test says otherwise.
class FileCacheTest : public ::testing::Test {
  protected:
    // The members below are initialised before this body runs, so base is ready to use. The base
    // path has to be registered before anything is evicted, because the cache refuses to delete a
    // file outside it.
    FileCacheTest() {
        VlDatastoreAllocator::instance().resetForTesting();
        VlDatastoreAllocator::instance().addFileServerPath(VlPath(wide(base)));
        cache.setGroupReaderForTesting(
            [](const VlPath&, std::unique_ptr<VlDatastoreObject>&) { return kGone; });
    }
    // The allocator is one instance for the whole process, so without this reset the base path
    // would carry over into the next test.
    ~FileCacheTest() override { VlDatastoreAllocator::instance().resetForTesting(); }

    std::string fileOf(const std::string& name) const { return base + "/vl/7/" + name + ".jpg"; }

    // A group /vl/7/<name> whose member "jpg" has `size` bytes at fileOf(name) (written).
    std::unique_ptr<VlFileGroup> group(const std::string& name, uint32_t size, bool write = true) {
        // The size exists only in the file info; the file written is a token one. The counters
        // therefore follow the recorded size, which lets a test cache files of 4000000000 bytes
        // without writing them.
        auto g = std::make_unique<VlFileGroup>();
        g->setPath(VlPath(u"/vl/7/" + wide(name)));
        VlFileInfo info;
        info.setCbTotal(size);
        info.setCbLocal(size);
        info.setHaveLocalCopy(true);
        info.setLocalPath(VlPath(wide(fileOf(name))));
        g->addGlobalFile(u"jpg", info);
        if (write) {
            writeFile(fileOf(name), 1);
        }
        // The caller owns the group. Most tests pass it as a temporary that dies at the end of the
        // insert statement, so later evictions depend on what the cache copied or on the group
        // reader.
        return g;
    }
    static VlPath pathOf(const std::string& name) { return VlPath(u"/vl/7/" + wide(name)); }

    // The declaration order matters: base is computed from dir, and members are destroyed in
    // reverse, so the cache goes before the directory its files are in.
    vl_test_process::TempDir dir;
    const std::string base = dir.file("files");
    VlFileCache cache{u"Photos"};
};

// One size of 4000000000 still fits in uint32_t, but the sum of 20 is 80000000000, so the usage
// has to be counted in 64 bits. Setting the limit to -1 explicitly must evict nothing either.
TEST_F(FileCacheTest, UnlimitedCacheTakesAnyNumberOfFiles) {
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(cache.insertUnreferenced(*group("g" + std::to_string(i), 4000000000u), u"jpg"));
    }
    EXPECT_EQ(cache.getUsage(), 80000000000u);
    cache.setCacheLimit(-1);
    EXPECT_EQ(cache.getUsage(), 80000000000u);
    EXPECT_TRUE(exists(fileOf("g0")));
    EXPECT_TRUE(exists(fileOf("g19")));
}

// With a limit of 1000, "a" counts 100 bytes as referenced and "b" 200 as evictable. The new file
// "c" would make 300 + 701 = 1001, one byte too many. Evicting "b" would make room, but an
// insertion does not evict, so the usage stays at 300.
TEST_F(FileCacheTest, InsertingACachedFileAgainChangesNoCounter) {
    cache.setCacheLimit(1000);
    ASSERT_TRUE(cache.insertUnreferenced(*group("a", 100), u"jpg"));
    ASSERT_TRUE(cache.insertUnreferenced(*group("b", 200), u"jpg"));
    ASSERT_TRUE(cache.addReference(pathOf("a"), u"jpg"));
    // Even with another size, and when the cache could not take it.
    EXPECT_TRUE(cache.insertUnreferenced(*group("a", 5000, false), u"jpg"));
    EXPECT_TRUE(cache.insertUnreferenced(*group("b", 5000, false), u"jpg"));
    EXPECT_EQ(cache.getReferencedBytes(), 100u);
    EXPECT_EQ(cache.getEvictableBytes(), 200u);
    // A file that does not fit is refused.
    EXPECT_FALSE(cache.insertUnreferenced(*group("c", 701), u"jpg"));
    EXPECT_FALSE(cache.isCached(pathOf("c"), u"jpg"));
    EXPECT_EQ(cache.getUsage(), 300u);
}

// The references take all three entries off the eviction list, so the order comes from the
// releases alone. Each release puts its entry at the front, where eviction also takes from, hence
// "c", "b", "a".
TEST_F(FileCacheTest, MostRecentlyReleasedFileIsEvictedFirst) {
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_TRUE(cache.insertUnreferenced(*group(name, 10), u"jpg"));
        ASSERT_TRUE(cache.addReference(pathOf(name), u"jpg"));
    }
    for (const char* name : {"a", "b", "c"}) {
        ASSERT_TRUE(cache.removeReference(pathOf(name), u"jpg"));
    }
    std::vector<std::string> order;
    while (cache.evictFromLRU()) {
        for (const char* name : {"a", "b", "c"}) {
            // A name counts as evicted once its entry and its file are both gone. The search in
            // order keeps names found in earlier rounds from being added again.
            if (cache.isCached(pathOf(name), u"jpg") == false && exists(fileOf(name)) == false &&
                std::find(order.begin(), order.end(), name) == order.end()) {
                order.push_back(name);
            }
        }
    }
    EXPECT_EQ(order, (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_EQ(cache.getUsage(), 0u);
}

// Entries keep their paths in a compact form; names beyond plain ASCII (an accent, a character
// outside the BMP, kept as a surrogate pair) must come back exactly: eviction asks for the very
// group and deletes the very file.
TEST_F(FileCacheTest, EvictionFindsGroupAndFileWhateverTheirNames) {
    const std::vector<std::string> names = {"caf\xc3\xa9", "\xf0\x9f\x98\x80 smile", "plain"};
    for (const std::string& name : names) {
        ASSERT_TRUE(cache.insertUnreferenced(*group(name, 10), u"jpg"));
    }
    std::vector<std::u16string> asked;
    cache.setGroupReaderForTesting([&](const VlPath& path, std::unique_ptr<VlDatastoreObject>&) {
        asked.push_back(path.getText());
        return kGone;
    });
    // Evicting a file by name deletes it without asking for its group, which is why names[1] is
    // absent from the list expected in asked.
    ASSERT_TRUE(cache.evictFile(pathOf(names[1]), u"jpg"));
    EXPECT_FALSE(exists(fileOf(names[1])));
    // The empty body is intended: each call evicts one entry, and the call that finds the list
    // empty ends the loop.
    while (cache.evictFromLRU()) {
    }
    EXPECT_EQ(asked,
              (std::vector<std::u16string>{pathOf("plain").getText(), pathOf(names[0]).getText()}));
    for (const std::string& name : names) {
        EXPECT_FALSE(cache.isCached(pathOf(name), u"jpg")) << name;
        EXPECT_FALSE(exists(fileOf(name))) << name;
    }
    EXPECT_EQ(cache.getUsage(), 0u);
}

// "a" holds 100 referenced bytes that eviction cannot free. Reserving 201 would need 301 of 300
// even without "b", so it must fail before "b" is touched. Reserving 200 fits exactly once "b" is
// gone, and the reserved bytes then count as referenced: 100 + 200 = 300.
TEST_F(FileCacheTest, ReservationBeyondReferencedBytesFailsWithoutEvicting) {
    cache.setCacheLimit(300);
    ASSERT_TRUE(cache.insertUnreferenced(*group("a", 100), u"jpg"));
    ASSERT_TRUE(cache.insertUnreferenced(*group("b", 100), u"jpg"));
    ASSERT_TRUE(cache.addReference(pathOf("a"), u"jpg"));
    EXPECT_FALSE(cache.reserveCapacity(201));
    EXPECT_TRUE(cache.isCached(pathOf("b"), u"jpg"));
    EXPECT_TRUE(exists(fileOf("b")));
    // Room that eviction can make is made.
    EXPECT_TRUE(cache.reserveCapacity(200));
    EXPECT_FALSE(cache.isCached(pathOf("b"), u"jpg"));
    EXPECT_FALSE(exists(fileOf("b")));
    EXPECT_EQ(cache.getReferencedBytes(), 300u);
    EXPECT_EQ(cache.getEvictableBytes(), 0u);
}

// The eviction reports success although the file stays, because it only marks the entry. The first
// release leaves one reference, and the second deletes both file and entry.
TEST_F(FileCacheTest, EvictingAReferencedFileWaitsForTheLastReference) {
    ASSERT_TRUE(cache.insertUnreferenced(*group("a", 10), u"jpg"));
    ASSERT_TRUE(cache.addReference(pathOf("a"), u"jpg"));
    ASSERT_TRUE(cache.addReference(pathOf("a"), u"jpg"));
    EXPECT_TRUE(cache.evictFile(pathOf("a"), u"jpg"));
    EXPECT_TRUE(exists(fileOf("a")));
    ASSERT_TRUE(cache.removeReference(pathOf("a"), u"jpg"));
    EXPECT_TRUE(exists(fileOf("a")));
    ASSERT_TRUE(cache.removeReference(pathOf("a"), u"jpg"));
    EXPECT_FALSE(exists(fileOf("a")));
    EXPECT_FALSE(cache.isCached(pathOf("a"), u"jpg"));
    EXPECT_EQ(cache.getUsage(), 0u);
    // Unknown members.
    EXPECT_FALSE(cache.evictFile(pathOf("a"), u"jpg"));
    EXPECT_FALSE(cache.addReference(pathOf("a"), u"jpg"));
    EXPECT_FALSE(cache.removeReference(pathOf("a"), u"jpg"));
}

// The release is all or nothing: 80 out of 50 is logged and leaves the 50 in place, rather than
// stopping at zero or wrapping round. The exact amount can still be released afterwards.
TEST_F(FileCacheTest, ReleasingMoreThanReservedChangesNothing) {
    ASSERT_TRUE(cache.reserveCapacity(50));
    LogCapture log(u"datastore.file.cache", kLogError);
    cache.releaseReservedCapacity(80);
    EXPECT_TRUE(log.has(u"error", u"releaseReservedCapacity: insufficient reserve"));
    EXPECT_EQ(cache.getReferencedBytes(), 50u);
    cache.releaseReservedCapacity(50);
    EXPECT_EQ(cache.getUsage(), 0u);
}

// A refused removal must not list the entry a second time or count its bytes twice. The usage
// stays at 10, and exactly one eviction succeeds before the list is empty.
TEST_F(FileCacheTest, ARemovalWithoutReferenceIsRefused) {
    ASSERT_TRUE(cache.insertUnreferenced(*group("a", 10), u"jpg"));
    LogCapture log(u"datastore.file.cache", kLogError);
    EXPECT_FALSE(cache.removeReference(pathOf("a"), u"jpg"));
    EXPECT_EQ(cache.getEvictableBytes(), 10u);
    EXPECT_TRUE(cache.evictFromLRU());
    EXPECT_FALSE(cache.evictFromLRU());
}

// The cache as its rules state it, with the files it has deleted. Members named in `kept`
// belong on the server and are not uploaded yet, so eviction keeps their files.
class CacheModel {
  public:
    // An entry with no references is in lru and its size counts in evictable; with one or more it
    // is off the list and counts in referenced. The pending flag is set only while references
    // exist and takes effect when the last one goes.
    struct Entry {
        int refs = 0;
        uint32_t size = 0;
        bool pending = false;
    };

    // Cast to uint64_t, -1 becomes the largest 64-bit value, so "no limit" needs no special case
    // in exceeds or setLimit.
    int64_t limit = -1;
    // This also includes reserved bytes that belong to no entry, so it can be larger than the
    // sizes of the referenced entries together.
    uint64_t referenced = 0;
    uint64_t evictable = 0;
    std::map<std::string, Entry> entries;
    // The front is the entry inserted or released last, and the next to be evicted.
    std::list<std::string> lru;
    std::set<std::string> kept;
    // This is kept apart from entries because a file can outlast its entry: evicting a kept member
    // drops the entry and leaves the file.
    std::set<std::string> onDisk;

    bool exceeds(uint64_t bytes) const { return bytes > static_cast<uint64_t>(limit); }
    uint64_t usage() const { return referenced + evictable; }

    // The check for a known name comes before the limit check, so inserting a cached file again
    // succeeds even in a full cache and leaves the recorded size alone.
    bool insert(const std::string& name, uint32_t size) {
        if (entries.count(name) != 0) {
            return true;
        }
        if (exceeds(usage() + size)) {
            return false;
        }
        evictable += size;
        lru.push_front(name);
        entries[name] = {0, size, false};
        return true;
    }
    // Only the step from 0 to 1 reference moves the size between the counters. A new reference
    // does not clear pending, so an eviction asked for earlier still happens.
    bool addReference(const std::string& name) {
        auto it = entries.find(name);
        if (it == entries.end()) {
            return false;
        }
        if (it->second.refs++ == 0) {
            lru.remove(name);
            evictable -= it->second.size;
            referenced += it->second.size;
        }
        return true;
    }
    // The caller must make sure that the entry exists and has a reference. The bytes go back to
    // evictable before the pending check, because remove subtracts them from there.
    void removeReference(const std::string& name) {
        Entry& e = entries.at(name);
        if (--e.refs == 0) {
            lru.push_front(name);
            evictable += e.size;
            referenced -= e.size;
            if (e.pending) {
                remove(name);
            }
        }
    }
    // This expects an entry without references, since it takes the size off evictable. Unlike
    // evictFromLRU it ignores kept: an eviction by name deletes the file even if it is not
    // uploaded.
    void remove(const std::string& name) {
        lru.remove(name);
        evictable -= entries.at(name).size;
        entries.erase(name);
        onDisk.erase(name);
    }
    bool evictFromLRU() {
        if (lru.empty()) {
            return false;
        }
        // The name is copied because pop_front destroys the string that front refers to.
        const std::string name = lru.front();
        lru.pop_front();
        evictable -= entries.at(name).size;
        entries.erase(name);
        if (kept.count(name) == 0) {
            onDisk.erase(name);
        }
        return true;
    }
    bool evictFile(const std::string& name) {
        auto it = entries.find(name);
        if (it == entries.end()) {
            return false;
        }
        if (it->second.refs > 0) {
            it->second.pending = true;
        } else {
            remove(name);
        }
        return true;
    }
    // Referenced bytes cannot be evicted, so if they and n alone pass the limit, nothing is
    // evicted and the call fails. Otherwise the loop must end: at the latest when evictable
    // reaches 0, usage() + n equals the sum that has just passed the check.
    bool reserve(uint32_t n) {
        if (exceeds(referenced + n)) {
            return false;
        }
        while (exceeds(usage() + n)) {
            evictFromLRU();
        }
        referenced += n;
        return true;
    }
    // The loop compares with the new limit, not the stored one. It also stops when the list is
    // empty, so referenced bytes may stay above the limit; later reservations then fail until
    // enough is released.
    void setLimit(int64_t l) {
        while (usage() > static_cast<uint64_t>(l) && evictFromLRU()) {
        }
        limit = l;
    }
};

TEST_F(FileCacheTest, RandomOperationsFollowTheModel) {
    constexpr int kFiles = 12;
    // The standard fixes the output of mt19937 for a given seed, so every run makes the same steps
    // and a step number in a failure message can be reproduced.
    std::mt19937 random(20261212);
    CacheModel model;
    std::map<std::string, uint32_t> sizes;
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) {
        const std::string name = "f" + std::to_string(i);
        names.push_back(name);
        sizes[name] = 1 + random() % 200;
        // This keeps f0, f3, f6 and f9, so evictions from the list meet both outcomes.
        if (i % 3 == 0) {
            model.kept.insert(name);
        }
        writeFile(fileOf(name), 1);
        model.onDisk.insert(name);
    }
    // A kept member is synchronised and not on the server; the others' groups are gone.
    cache.setGroupReaderForTesting(
        [&](const VlPath& path, std::unique_ptr<VlDatastoreObject>& object) -> int32_t {
            const std::string name = wideToOsUtf8(path.getLeaf());
            if (model.kept.count(name) == 0) {
                return kGone;
            }
            // The group is built without writing its file; otherwise the lookup itself would bring
            // back a file whose absence the test is checking.
            auto g = group(name, sizes[name], false);
            g->getFileInfo(u"jpg")->setFileDataSynced(true);
            object = std::move(g);
            return 0;
        });
    // The part of model.referenced that came from reservations. Releases are drawn from it alone,
    // so they never eat into the bytes of referenced files.
    uint64_t reserved = 0;
    for (int step = 0; step < 4000; ++step) {
        const std::string& name = names[random() % kFiles];
        const VlPath path = pathOf(name);
        switch (random() % 8) {
            case 0:
            case 1:
                // An earlier eviction may have deleted the file, so it is put back before the
                // insertion. It stays on disk, and in onDisk, even if the cache then refuses it.
                if (model.onDisk.count(name) == 0) {
                    writeFile(fileOf(name), 1);
                    model.onDisk.insert(name);
                }
                ASSERT_EQ(cache.insertUnreferenced(*group(name, sizes[name], false), u"jpg"),
                          model.insert(name, sizes[name]));
                break;
            case 2:
                ASSERT_EQ(cache.addReference(path, u"jpg"), model.addReference(name));
                break;
            case 3:
                // The model has no answer for a removal without a reference, so such steps are
                // skipped; ARemovalWithoutReferenceIsRefused covers that case.
                if (model.entries.count(name) != 0 && model.entries[name].refs > 0) {
                    ASSERT_TRUE(cache.removeReference(path, u"jpg"));
                    model.removeReference(name);
                }
                break;
            case 4: {
                const uint32_t n = random() % 300;
                // Both sides have to run whatever the result, since a reservation that succeeds
                // may evict entries in each of them.
                const bool ok = model.reserve(n);
                ASSERT_EQ(cache.reserveCapacity(n), ok);
                reserved += ok ? n : 0;
                if (reserved > 0 && random() % 2 == 0) {
                    // The amount lies between 1 and reserved, so the cache never has a reason to
                    // refuse it and the model can simply subtract.
                    const uint32_t back = static_cast<uint32_t>(1 + random() % reserved);
                    cache.releaseReservedCapacity(back);
                    model.referenced -= back;
                    reserved -= back;
                }
                break;
            }
            case 5:
                ASSERT_EQ(cache.evictFromLRU(), model.evictFromLRU());
                break;
            case 6:
                ASSERT_EQ(cache.evictFile(path, u"jpg"), model.evictFile(name));
                break;
            case 7: {
                // About one step in five lifts the limit. The others choose 0 to 1499, while
                // twelve files of up to 200 bytes can reach 2400, so evictions do occur.
                const int64_t limit = random() % 5 == 0 ? -1 : random() % 1500;
                cache.setCacheLimit(limit);
                model.setLimit(limit);
                break;
            }
        }
        // Adding up the list again checks the model against itself, so that a slip in its own
        // bookkeeping is not taken for a fault of the cache.
        uint64_t listed = 0;
        for (const std::string& n : model.lru) {
            listed += model.entries.at(n).size;
        }
        ASSERT_EQ(cache.getEvictableBytes(), model.evictable) << "step " << step;
        ASSERT_EQ(model.evictable, listed);
        ASSERT_EQ(cache.getReferencedBytes(), model.referenced) << "step " << step;
        ASSERT_EQ(cache.getUsage(), model.referenced + model.evictable);
        // All names are compared after each step, not just the one used, because a reservation or
        // a new limit can evict several others.
        for (const std::string& n : names) {
            ASSERT_EQ(cache.isCached(pathOf(n), u"jpg"), model.entries.count(n) != 0) << n;
            // No file the model keeps was deleted, and every file it lets go is gone.
            ASSERT_EQ(exists(fileOf(n)), model.onDisk.count(n) != 0) << n << " step " << step;
        }
    }
}

// Eviction against a real store: which files stay on disk.
class FileCacheStoreTest : public vl_file_cache_test::StoreFixture {};

// "up" is inserted last and so evicted first. Its entry leaves the cache, taking the usage from
// 200 to 100, while the file stays and the stored member gets the pending name. The second
// eviction then reaches "done".
TEST_F(FileCacheStoreTest, AMemberNotYetUploadedKeepsItsFileAsPendingUpload) {
    startStore();
    saveGroup(u"/vl/7/up", {Member{.synced = true, .onServer = false}});
    saveGroup(u"/vl/7/done", {Member{.synced = true, .onServer = true}});
    // No group reader is set on this cache, so eviction looks the groups up in the store, where
    // they must have been saved beforehand.
    VlFileCache cache(u"Photos");
    ASSERT_TRUE(cache.insertUnreferenced(*readGroup(u"/vl/7/done"), u"jpg1600x1200"));
    ASSERT_TRUE(cache.insertUnreferenced(*readGroup(u"/vl/7/up"), u"jpg1600x1200"));
    ASSERT_TRUE(cache.evictFromLRU());
    EXPECT_TRUE(listed(downloadPath(u"/vl/7/up", u"jpg1600x1200")));
    EXPECT_EQ(cache.getUsage(), 100u);
    EXPECT_EQ(readMember(u"/vl/7/up", u"jpg1600x1200").getCacheName(), u"Cache pending upload");
    EXPECT_TRUE(readMember(u"/vl/7/up", u"jpg1600x1200").hasLocalCopy());
    // An uploaded member loses its file and its local mark.
    ASSERT_TRUE(cache.evictFromLRU());
    EXPECT_FALSE(listed(downloadPath(u"/vl/7/done", u"jpg1600x1200")));
    const VlFileInfo done = readMember(u"/vl/7/done", u"jpg1600x1200");
    EXPECT_FALSE(done.hasLocalCopy());
    EXPECT_TRUE(done.getLocalPath().empty());
    // The pending mark must be in the stored record too, so it is read with the oracle after
    // everything has stopped.
    stopAll();
    const vl_ds_test::OracleTree tree = vl_store_test::storedTree(env, "/vl/7/up");
    EXPECT_EQ(tree.at("global_map/jpg1600x1200/CacheName").payload, "Cache pending upload");
}

TEST_F(FileCacheStoreTest, OnlyAGroupThatIsGoneLetsItsFileGo) {
    startStore();
    saveGroup(u"/vl/7/g", {Member{}});
    const std::string file = downloadPath(u"/vl/7/g", u"jpg1600x1200");
    // The status that deletes the file comes last, because the two before it need the file on
    // disk. In all three cases the entry leaves the cache and the error is logged; only the fate
    // of the file differs.
    const std::pair<int32_t, bool> cases[] = {{3, true}, {2, true}, {kGone, false}};
    for (const auto& [status, survives] : cases) {
        SCOPED_TRACE(status);
        VlFileCache cache(u"Photos");
        cache.setGroupReaderForTesting(
            [status = status](const VlPath&, std::unique_ptr<VlDatastoreObject>&) {
                return status;
            });
        ASSERT_TRUE(cache.insertUnreferenced(*readGroup(u"/vl/7/g"), u"jpg1600x1200"));
        LogCapture log(u"datastore.file.cache", kLogError);
        ASSERT_TRUE(cache.evictFromLRU());
        EXPECT_TRUE(log.has(u"error", u"evictFromLRU: file group lookup failed at /vl/7/g"));
        EXPECT_EQ(exists(file), survives);
        EXPECT_EQ(cache.getUsage(), 0u);
    }
    // A group that no longer holds the member lets it go too.
    vl_file_cache_test::writeFile(file, 100);
    VlFileCache cache(u"Photos");
    const auto other = readGroup(u"/vl/7/g");
    // The insertion has to come before removeFile, while the group still has the member. The group
    // is then saved without it, so the lookup during eviction succeeds but finds no such member.
    ASSERT_TRUE(cache.insertUnreferenced(*other, u"jpg1600x1200"));
    other->removeFile(u"jpg1600x1200");
    other->addGlobalFile(u"orig", VlFileInfo());
    saveGroup(*other);
    ASSERT_TRUE(cache.evictFromLRU());
    EXPECT_FALSE(exists(file));
}

TEST_F(FileCacheStoreTest, AFileOutsideTheBaseDirectorySurvivesEveryEviction) {
    startStore();
    const std::string outside = dir.file("Pictures/own.jpg");
    writeFile(outside, 100);
    VlFileGroup group;
    group.setPath(VlPath(u"/vl/7/own"));
    Member m;
    group.addGlobalFile(m.key, vl_file_cache_test::memberInfo(m, VlPath(wide(outside))));
    VlFileCache cache(u"Photos");
    // Gone is the status that normally lets a file be deleted, so only the base directory check
    // can save this one.
    cache.setGroupReaderForTesting(
        [](const VlPath&, std::unique_ptr<VlDatastoreObject>&) { return kGone; });
    LogCapture log(u"datastore.file.cache", kLogError);
    // Eviction from the list, a limit that evicts, an evicted file, a pending eviction.
    ASSERT_TRUE(cache.insertUnreferenced(group, m.key));
    ASSERT_TRUE(cache.evictFromLRU());
    ASSERT_TRUE(cache.insertUnreferenced(group, m.key));
    // A limit of 0 forces the entry out at once. Going back to -1 lets the insertions that follow
    // succeed.
    cache.setCacheLimit(0);
    cache.setCacheLimit(-1);
    ASSERT_TRUE(cache.insertUnreferenced(group, m.key));
    ASSERT_TRUE(cache.evictFile(group.getPath(), m.key));
    ASSERT_TRUE(cache.insertUnreferenced(group, m.key));
    ASSERT_TRUE(cache.addReference(group.getPath(), m.key));
    ASSERT_TRUE(cache.evictFile(group.getPath(), m.key));
    ASSERT_TRUE(cache.removeReference(group.getPath(), m.key));
    EXPECT_TRUE(listed(outside));
    size_t refusals = 0;
    for (const std::u16string& line : log.lines()) {
        // Each comparison adds 0 or 1. The text has to match the logged message letter for letter,
        // including its doubled word.
        refusals += line.find(u"attempt to unlink a file not not under allocator base directory: " +
                              wide(outside)) != std::u16string::npos;
    }
    // One refusal for each way out of the cache: the list, the limit, the eviction by name and the
    // release of a marked entry.
    EXPECT_EQ(refusals, 4u);
    // A path that only begins with the base's text is outside it too.
    const std::string sibling = base + "-old/x.jpg";
    writeFile(sibling, 1);
    VlFileCache::unlink(VlPath(wide(sibling)));
    EXPECT_TRUE(exists(sibling));
}

}  // namespace
