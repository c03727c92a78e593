// Asynchronous references over a real client store: cached files, the download queue with its
// priorities, two downloads at a time and the room each needs, completions and failures as the
// file channel reports them, replicas, withdrawn listeners; files taken back from disk in this
// and older layouts; and references taken and released from many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "datastore/login/vl_login_manager.h"
#include "datastore/tests/file_cache_test_support.h"
#include "framework/auth/vl_login_info.h"

using vl_file_cache_test::exists;
using vl_file_cache_test::listed;
using vl_file_cache_test::Member;
using vl_file_cache_test::RecordingRefListener;
using vl_file_cache_test::wide;
using vl_file_cache_test::writeFile;
using vl_session_test::LogCapture;

namespace {

using Events = std::vector<std::u16string>;

// Default key of the helpers below. The older-layout tests rely on this particular key too, since
// a file in an old place is taken back for this size only.
constexpr const char16_t* kKey = u"jpg1600x1200";
constexpr const char16_t* kPhotos = u"Photos";

// Each test calls startManager() itself, because some must store groups before the manager starts
// and others start it with their own configuration. The store already runs by then, from SetUp().
class DownloadQueueTest : public vl_file_cache_test::StoreFixture {
  protected:
    // The store comes first because listener() builds its listeners on *session.
    void SetUp() override {
        startStore();
        listeners.clear();
    }

    VlFileCache& photos() { return *manager.getCache(kPhotos); }
    // Works out the download path independently of the member's stored LocalPath, so a test can
    // compare the two or put a file there before the manager has named a path.
    std::string file(const std::u16string& group, const std::u16string& key = kKey) {
        return downloadPath(group, key);
    }
    // A member on the server without a local copy.
    void saveRemote(const std::u16string& path, uint32_t size = 100) {
        // The default of 100 bytes is the unit behind the byte counts checked below: one running
        // download reserves 100, and one referenced file counts 100.
        saveGroup(path, {Member{.size = size, .local = false}});
    }
    // The listeners are held by pointer, so a reference returned here stays valid when a later
    // call makes the vector grow. A vector of plain objects could move them while the manager
    // still has their addresses.
    RecordingRefListener& listener() {
        listeners.push_back(std::make_unique<RecordingRefListener>(*session));
        return *listeners.back();
    }
    // The result tells only whether the request was accepted. True covers a member delivered from
    // the cache as well as one that is downloading, queued or held; false means it was refused at
    // once, as after an earlier failure.
    bool request(RecordingRefListener& l, const std::u16string& path, uint32_t priority,
                 const std::u16string& key = kKey) {
        return manager.getFileReference(&l, VlPath(path), key, priority);
    }
    // The file channel's part: writes the file where the member was told to go, then reports.
    void completeDownload(const std::u16string& path, const std::u16string& key = kKey) {
        // Reads the group afresh, because the LocalPath is written to the store when the member is
        // marked for download, and a copy read earlier would lack it.
        auto group = readGroup(path);
        ASSERT_NE(group, nullptr);
        const VlFileInfo& info = *group->getFileInfo(key);
        // An empty path means the download was not started. The assertion leaves only this helper,
        // so the calling test goes on and shows further failures.
        ASSERT_FALSE(info.getLocalPath().empty());
        writeFile(wideToOsUtf8(info.getLocalPath().getText()), info.getCbTotal());
        // `info` refers into the group, so its path and size must be used before the group is
        // moved away here.
        manager.notifyDownloadComplete(std::move(group), key);
    }
    // Two downloads running: the queue holds what comes next.
    void fillDownloadSlots() {
        // Needs both slots free beforehand. The two downloads keep running until the test reports
        // on them, and each has 100 bytes reserved in the Photos cache meanwhile, which tests
        // comparing byte counts must allow for.
        saveRemote(u"/vl/7/busy1");
        saveRemote(u"/vl/7/busy2");
        ASSERT_TRUE(request(listener(), u"/vl/7/busy1", 0));
        ASSERT_TRUE(request(listener(), u"/vl/7/busy2", 0));
        ASSERT_TRUE(manager.hasPendingDownloads());
    }
    // A photo whose "orig" came from `imported`, created by `creator`; `linkedHere`: the member's
    // local LocalPath names the import file, as this computer's import leaves it.
    void saveImport(const std::u16string& path, const std::string& imported, int32_t creator,
                    bool linkedHere) {
        VlFileGroup group;
        group.setPath(VlPath(path));
        group.setExtension(u".jpg");
        group.setImportPath(VlPath(wide(imported)));
        group.setCreator(creator);
        VlFileInfo orig =
            vl_file_cache_test::memberInfo(Member{.key = u"orig", .local = false}, {});
        // The member has a LocalPath but is still not marked as a local copy, so the manager has
        // to decide for itself whether the file at that path may be taken.
        if (linkedHere) {
            orig.setLocalPath(VlPath(wide(imported)));
        }
        group.addGlobalFile(u"orig", orig);
        saveGroup(group);
    }
    // Counts the lines that contain the text, not its occurrences, so a line that has it twice
    // adds one.
    static size_t count(const LogCapture& log, const std::u16string& text) {
        size_t n = 0;
        for (const std::u16string& line : log.lines()) {
            n += line.find(text) != std::u16string::npos;
        }
        return n;
    }

    // Owns the listeners for the whole test. The manager is given their raw addresses, so a
    // listener must outlive its outstanding requests.
    std::vector<std::unique_ptr<RecordingRefListener>> listeners;
};

// The group is stored with its local copy before the manager starts, so the request needs no
// download. Delivery still goes through the listener, on a thread other than the caller's, hence
// the wait before the events are read.
TEST_F(DownloadQueueTest, ACachedMemberIsDeliveredThroughTheListenersGroup) {
    saveGroup(u"/vl/7/a", {Member{}});
    startManager();
    RecordingRefListener& l = listener();
    ASSERT_TRUE(request(l, u"/vl/7/a", 0));
    ASSERT_TRUE(l.waitFor(1));
    EXPECT_EQ(l.events(), Events{u"ref /vl/7/a:jpg1600x1200"});
    EXPECT_NE(l.lastThread(), std::this_thread::get_id());
    // The member's 100 bytes count as referenced as long as the listener keeps the delivered
    // reference; destroying it in the next step brings the count back to 0.
    EXPECT_EQ(photos().getReferencedBytes(), 100u);
    l.takeReference(0).reset();
    EXPECT_EQ(photos().getReferencedBytes(), 0u);
    EXPECT_FALSE(manager.hasPendingDownloads());
}

// Two listeners ask for one member at priorities 1 and 5 while both slots are taken. The queue
// then holds one entry for each priority, the higher in front, and the download must still be
// marked only once.
TEST_F(DownloadQueueTest, AHigherPriorityRequestStartsTheDownloadOnce) {
    startManager();
    fillDownloadSlots();
    saveRemote(u"/vl/7/x");
    RecordingRefListener& low = listener();
    RecordingRefListener& high = listener();
    ASSERT_TRUE(request(low, u"/vl/7/x", 1));
    ASSERT_TRUE(request(high, u"/vl/7/x", 5));
    EXPECT_EQ(manager.queuedDownloadsForTesting(),
              (std::list<std::u16string>{u"/vl/7/x/jpg1600x1200@5", u"/vl/7/x/jpg1600x1200@1"}));
    EXPECT_FALSE(readMember(u"/vl/7/x", kKey).isDownloadRequested());
    // Capturing starts after the requests, so the counts below cover only what the completions set
    // off.
    LogCapture log(u"datastore.file.cache_manager", kLogDebug2);
    // Frees one slot. The entry at priority 5 takes it, so busy2 and x are now the two running
    // downloads.
    completeDownload(u"/vl/7/busy1");
    EXPECT_EQ(count(log, u"Dequeued download /vl/7/x:jpg1600x1200 with priority 5"), 1u);
    EXPECT_EQ(count(log, u"marked /vl/7/x:jpg1600x1200 for download"), 1u);
    const VlFileInfo marked = readMember(u"/vl/7/x", kKey);
    EXPECT_TRUE(marked.isDownloadRequested());
    EXPECT_EQ(marked.getLocalPath().getText(), wide(file(u"/vl/7/x")));
    // The priority-1 entry waits behind the two running downloads ...
    EXPECT_EQ(manager.queuedDownloadsForTesting(),
              std::list<std::u16string>{u"/vl/7/x/jpg1600x1200@1"});
    // The one download serves both listeners, whatever priority each asked at. It also frees a
    // slot, which brings up the leftover entry at priority 1.
    completeDownload(u"/vl/7/x");
    ASSERT_TRUE(low.waitFor(1));
    ASSERT_TRUE(high.waitFor(1));
    EXPECT_EQ(low.events(), Events{u"ref /vl/7/x:jpg1600x1200"});
    EXPECT_EQ(high.events(), Events{u"ref /vl/7/x:jpg1600x1200"});
    // ... and is discarded once the download has completed: nothing is marked again.
    EXPECT_TRUE(
        log.has(u"debug2", u"all listeners cancelled for queued download /vl/7/x:jpg1600x1200"));
    EXPECT_EQ(count(log, u"marked /vl/7/x:jpg1600x1200 for download"), 1u);
    EXPECT_TRUE(manager.queuedDownloadsForTesting().empty());
    // Each listener holds its own counted reference.
    const uint64_t referenced = photos().getReferencedBytes();
    low.takeReference(0).reset();
    // Two references to one member count its 100 bytes once, so dropping the first changes nothing
    // and dropping the second takes off the 100.
    EXPECT_EQ(photos().getReferencedBytes(), referenced);
    high.takeReference(0).reset();
    EXPECT_EQ(photos().getReferencedBytes(), referenced - 100);
    const VlFileInfo done = readMember(u"/vl/7/x", kKey);
    EXPECT_TRUE(done.hasLocalCopy());
    EXPECT_FALSE(done.isDownloadRequested());
}

// Cancelling removes the listener but leaves the entry at priority 5 in the queue. Only when that
// entry comes up is it found to have no listener at 5 and put back at 1, the highest priority
// still wanted.
TEST_F(DownloadQueueTest, AWithdrawnListenersEntryIsRequeuedAtTheRemainingPriority) {
    startManager();
    fillDownloadSlots();
    saveRemote(u"/vl/7/x");
    RecordingRefListener& high = listener();
    RecordingRefListener& low = listener();
    RecordingRefListener& stranger = listener();
    ASSERT_TRUE(request(high, u"/vl/7/x", 5));
    ASSERT_TRUE(request(low, u"/vl/7/x", 1));
    EXPECT_TRUE(manager.cancelFileRefListener(VlPath(u"/vl/7/x"), kKey, &high));
    // True is returned only for a listener that was waiting. The same one a second time, one that
    // did not ask for this member, and a member nobody asked for all give false.
    EXPECT_FALSE(manager.cancelFileRefListener(VlPath(u"/vl/7/x"), kKey, &high));
    EXPECT_FALSE(manager.cancelFileRefListener(VlPath(u"/vl/7/x"), kKey, &stranger));
    EXPECT_FALSE(manager.cancelFileRefListener(VlPath(u"/vl/7/other"), kKey, &stranger));
    LogCapture log(u"datastore.file.cache_manager", kLogDebug2);
    completeDownload(u"/vl/7/busy1");
    EXPECT_TRUE(
        log.has(u"debug2", u"listeners at priority 5 cancelled - will re-process at priority 1"));
    EXPECT_TRUE(log.has(u"debug2", u"Dequeued download /vl/7/x:jpg1600x1200 with priority 1"));
    EXPECT_TRUE(readMember(u"/vl/7/x", kKey).isDownloadRequested());
    completeDownload(u"/vl/7/x");
    ASSERT_TRUE(low.waitFor(1));
    EXPECT_EQ(low.events(), Events{u"ref /vl/7/x:jpg1600x1200"});
    // The withdrawn listener hears nothing at all, neither a reference nor a failure.
    EXPECT_TRUE(high.events().empty());
}

TEST_F(DownloadQueueTest, AThirdRequestWaitsForARunningDownloadToEnd) {
    startManager();
    fillDownloadSlots();
    saveRemote(u"/vl/7/x");
    RecordingRefListener& l = listener();
    ASSERT_TRUE(request(l, u"/vl/7/x", 0));
    EXPECT_EQ(manager.queuedDownloadsForTesting(),
              std::list<std::u16string>{u"/vl/7/x/jpg1600x1200@0"});
    EXPECT_FALSE(readMember(u"/vl/7/x", kKey).isDownloadRequested());
    // A failure frees its slot just as a completion does. The queue is serviced within this call,
    // so the next line can check the mark without waiting.
    manager.notifyDownloadFailed(readGroup(u"/vl/7/busy2"), kKey);
    EXPECT_TRUE(readMember(u"/vl/7/x", kKey).isDownloadRequested());
    EXPECT_TRUE(manager.queuedDownloadsForTesting().empty());
}

// Both slots are free here, so only the room holds the download back: 3000000 bytes do not fit
// under a limit of 2000000. The request is accepted all the same and its listener stays waiting.
TEST_F(DownloadQueueTest, ADownloadWaitsUntilTheCacheCanMakeRoom) {
    startManager();
    manager.setCacheLimit(kPhotos, 2000000, false);
    saveRemote(u"/vl/7/big", 3000000);
    RecordingRefListener& l = listener();
    LogCapture log(u"datastore.file.cache_manager", kLogDebug2);
    ASSERT_TRUE(request(l, u"/vl/7/big", 0));
    EXPECT_TRUE(log.has(u"debug2", u"cache space not available for queued download"));
    // Pending means marked and running; a request that is merely queued does not count. Nothing is
    // reserved for it either, so the usage stays at 0.
    EXPECT_FALSE(manager.hasPendingDownloads());
    EXPECT_FALSE(readMember(u"/vl/7/big", kKey).isDownloadRequested());
    EXPECT_EQ(photos().getUsage(), 0u);
    // Once the cache may hold it, the next servicing starts it with its room reserved.
    manager.setCacheLimit(kPhotos, 4000000, false);
    manager.serviceDownloadQueue();
    EXPECT_TRUE(readMember(u"/vl/7/big", kKey).isDownloadRequested());
    // The full size counts as referenced as soon as the download is marked, before a byte is
    // written, so that other files cannot be given the same room.
    EXPECT_EQ(photos().getReferencedBytes(), 3000000u);
    completeDownload(u"/vl/7/big");
    ASSERT_TRUE(l.waitFor(1));
    EXPECT_EQ(photos().getReferencedBytes(), 3000000u);  // now the listener's reference
    l.takeReference(0).reset();
    // Releasing the reference does not remove the file: its 3000000 bytes stay in the usage and
    // only stop counting as referenced, which makes them evictable.
    EXPECT_EQ(photos().getUsage(), 3000000u);
    EXPECT_EQ(photos().getReferencedBytes(), 0u);
}

// The first request starts the download at once, as a slot is free. The second joins it although
// its priority is higher, so there is one reservation of 100 bytes and one failure report for both
// listeners.
TEST_F(DownloadQueueTest, AFailedDownloadTellsEveryListenerAndStaysFailed) {
    startManager();
    saveRemote(u"/vl/7/x");
    RecordingRefListener& first = listener();
    RecordingRefListener& second = listener();
    ASSERT_TRUE(request(first, u"/vl/7/x", 0));
    ASSERT_TRUE(request(second, u"/vl/7/x", 3));
    EXPECT_EQ(photos().getReferencedBytes(), 100u);  // the running download's room
    manager.notifyDownloadFailed(readGroup(u"/vl/7/x"), kKey);
    ASSERT_TRUE(first.waitFor(1));
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_EQ(first.events(), Events{u"failed"});
    EXPECT_EQ(second.events(), Events{u"failed"});
    // A failure has to give back the reservation and clear the mark. A leftover of either would
    // keep the room or the slot taken with nothing running.
    EXPECT_EQ(photos().getReferencedBytes(), 0u);
    EXPECT_FALSE(readMember(u"/vl/7/x", kKey).isDownloadRequested());
    EXPECT_FALSE(manager.hasPendingDownloads());
    LogCapture log(u"datastore.file.cache_manager", kLogDebug2);
    // The failure is remembered for the member, not for the listeners that saw it: a new listener
    // at a higher priority is refused as well.
    EXPECT_FALSE(request(listener(), u"/vl/7/x", 9));
    EXPECT_TRUE(log.has(u"debug2", u"aborting due to prior failure"));
}

// A download this computer's disk refused (full for the moment) fails no listener: it is held,
// joined by later requests, tried again on the beat (the oldest first, one at a time), and once
// a download completes every held one is tried at once.
TEST_F(DownloadQueueTest, ADownloadThatFailedForTheMomentWaitsWithItsListenersForRoom) {
    startManager();
    saveRemote(u"/vl/7/x");
    saveRemote(u"/vl/7/y");
    RecordingRefListener& first = listener();
    RecordingRefListener& other = listener();
    ASSERT_TRUE(request(first, u"/vl/7/x", 3));
    ASSERT_TRUE(request(other, u"/vl/7/y", 3));
    // The third argument makes this a failure for the moment. Without it, the listeners would be
    // told and later requests for the member refused, as in the test above.
    manager.notifyDownloadFailed(readGroup(u"/vl/7/x"), kKey, true);
    manager.notifyDownloadFailed(readGroup(u"/vl/7/y"), kKey, true);
    // Held downloads keep their listeners but give up slot, mark and reservation, so nothing is
    // pending and no bytes are referenced while they wait.
    EXPECT_EQ(manager.heldDownloadCount(), 2u);
    EXPECT_FALSE(manager.hasPendingDownloads());
    EXPECT_EQ(photos().getReferencedBytes(), 0u);
    EXPECT_FALSE(readMember(u"/vl/7/x", kKey).isDownloadRequested());
    RecordingRefListener& late = listener();
    // The late listener joins the held download of x. Its request is accepted but does not start
    // the download ahead of the beat.
    ASSERT_TRUE(request(late, u"/vl/7/x", 0));
    EXPECT_FALSE(manager.hasPendingDownloads());

    // The beat runs on its own, so the test waits for it. It starts x, which failed first, and
    // leaves y held: the count goes from 2 to 1.
    ASSERT_TRUE(vl_test::waitUntil([&] { return manager.hasPendingDownloads(); }));
    EXPECT_TRUE(readMember(u"/vl/7/x", kKey).isDownloadRequested());
    EXPECT_EQ(manager.heldDownloadCount(), 1u);
    completeDownload(u"/vl/7/x");
    ASSERT_TRUE(first.waitFor(1));
    ASSERT_TRUE(late.waitFor(1));
    EXPECT_EQ(first.events(), Events{u"ref /vl/7/x:jpg1600x1200"});
    EXPECT_EQ(late.events(), Events{u"ref /vl/7/x:jpg1600x1200"});
    EXPECT_EQ(manager.heldDownloadCount(), 0u);
    // The completion of x takes y out of holding within the same call, bringing the count from 1
    // to 0. The listener of y has heard nothing in between, not even of the first failure.
    EXPECT_TRUE(readMember(u"/vl/7/y", kKey).isDownloadRequested());
    EXPECT_TRUE(other.events().empty());
    completeDownload(u"/vl/7/y");
    ASSERT_TRUE(other.waitFor(1));
    EXPECT_EQ(other.events(), Events{u"ref /vl/7/y:jpg1600x1200"});
}

// Both requests return false straight away and leave nothing pending. The first group exists but
// its member is neither here nor on the server; the second group was not saved at all.
TEST_F(DownloadQueueTest, RequestsThatCannotBeServedFailAtOnce) {
    startManager();
    saveGroup(u"/vl/7/new", {Member{.local = false, .onServer = false}});
    LogCapture log(u"datastore.file.cache_manager", kLogError);
    EXPECT_FALSE(request(listener(), u"/vl/7/new", 0));
    EXPECT_TRUE(log.has(
        u"error", u"requested file not present on server, and not available at import location."));
    EXPECT_FALSE(request(listener(), u"/vl/7/missing", 0));
    EXPECT_TRUE(log.has(u"error", u"getFileReference: info lookup failed for /vl/7/missing"));
    EXPECT_FALSE(manager.hasPendingDownloads());
}

TEST_F(DownloadQueueTest, ACompletionWhileTheCacheIsDisabledChangesNothing) {
    startManager("-");
    saveRemote(u"/vl/7/x");
    auto group = readGroup(u"/vl/7/x");
    // Nothing was marked for download here, so the stored member has no LocalPath and
    // completeDownload() would stop at its own check. The test sets the path on its copy of the
    // group and writes the file by hand.
    group->getFileInfo(kKey)->setLocalPath(VlPath(wide(file(u"/vl/7/x"))));
    writeFile(file(u"/vl/7/x"), 100);
    manager.notifyDownloadComplete(std::move(group), kKey);
    const VlFileInfo member = readMember(u"/vl/7/x", kKey);
    EXPECT_FALSE(member.hasLocalCopy());
    // The path was set only on the group handed to the manager. Finding it empty in the store
    // shows that this group was not saved.
    EXPECT_TRUE(member.getLocalPath().empty());
    EXPECT_EQ(photos().getUsage(), 0u);
}

// The source is asked for at priority 5 and the replica at 0, with both slots taken. The freed
// slot therefore goes to the source, and its completion has to serve the replica too, by a local
// copy instead of a second download.
TEST_F(DownloadQueueTest, AWaitingReplicaGetsACopyOfItsDownloadedSource) {
    startManager();
    saveRemote(u"/vl/7/src");
    auto source = readGroup(u"/vl/7/src");
    VlFileGroup replica;
    replica.replicateFileGroup(*source, VlPath(u"/vl/7/rep"), {kKey});
    replica.getFileInfo(kKey)->setPresentOnServer(true);  // its own copy is on the server too
    saveGroup(replica);
    fillDownloadSlots();
    RecordingRefListener& forReplica = listener();
    RecordingRefListener& forSource = listener();
    ASSERT_TRUE(request(forReplica, u"/vl/7/rep", 0));
    ASSERT_TRUE(request(forSource, u"/vl/7/src", 5));
    completeDownload(u"/vl/7/busy1");
    ASSERT_TRUE(readMember(u"/vl/7/src", kKey).isDownloadRequested());
    ASSERT_FALSE(readMember(u"/vl/7/rep", kKey).isDownloadRequested());
    LogCapture log(u"datastore.file.cache_manager", kLogDebug2);
    completeDownload(u"/vl/7/src");
    ASSERT_TRUE(forReplica.waitFor(1));
    ASSERT_TRUE(forSource.waitFor(1));
    EXPECT_EQ(forReplica.events(), Events{u"ref /vl/7/rep:jpg1600x1200"});
    EXPECT_EQ(forSource.events(), Events{u"ref /vl/7/src:jpg1600x1200"});
    // cmp exits with 0 only if both files can be read and are equal byte for byte, so this checks
    // the existence of the copy as well as its contents.
    EXPECT_EQ(
        vl_test_process::run("/usr/bin/cmp", {file(u"/vl/7/src"), file(u"/vl/7/rep")}).exitCode, 0);
    const VlFileInfo copied = readMember(u"/vl/7/rep", kKey);
    EXPECT_TRUE(copied.hasLocalCopy());
    EXPECT_EQ(copied.getCacheName(), kPhotos);
    // The copy is entered in the cache under the replica's own path, as a file of its own beside
    // the source's.
    EXPECT_TRUE(photos().isCached(VlPath(u"/vl/7/rep"), kKey));
    // The replica's own queued entry is discarded when it comes up.
    EXPECT_TRUE(
        log.has(u"debug2", u"all listeners cancelled for queued download /vl/7/rep:jpg1600x1200"));
    EXPECT_FALSE(readMember(u"/vl/7/rep", kKey).isDownloadRequested());
}

TEST_F(DownloadQueueTest, AGroupRemovedDuringItsDownloadFailsItsListeners) {
    startManager();
    saveRemote(u"/vl/7/x");
    RecordingRefListener& first = listener();
    RecordingRefListener& second = listener();
    ASSERT_TRUE(request(first, u"/vl/7/x", 0));
    ASSERT_TRUE(request(second, u"/vl/7/x", 0));
    // The group must be read before it is removed: afterwards the store returns null, and the
    // LocalPath the channel was given would be lost.
    auto group = readGroup(u"/vl/7/x");
    const std::string written = wideToOsUtf8(group->getFileInfo(kKey)->getLocalPath().getText());
    ASSERT_EQ(session->removeObject(VlPath(u"/vl/7/x")), 0);
    // The manager learns of the removal on its own time. The wait ends when the download's 100
    // reserved bytes are given back, so the completion below surely arrives after the removal was
    // handled.
    ASSERT_TRUE(vl_test::waitUntil([&] { return photos().getReferencedBytes() == 0; }));
    writeFile(written, 100);
    // The report comes with a group that is no longer stored. Both listeners must fail, the file
    // just written must be deleted, and the group must not be saved back into the store.
    manager.notifyDownloadComplete(std::move(group), kKey);
    ASSERT_TRUE(first.waitFor(1));
    ASSERT_TRUE(second.waitFor(1));
    EXPECT_EQ(first.events(), Events{u"failed"});
    EXPECT_EQ(second.events(), Events{u"failed"});
    EXPECT_FALSE(exists(written));
    EXPECT_EQ(readGroup(u"/vl/7/x"), nullptr);
    EXPECT_EQ(photos().getUsage(), 0u);
}

// The file and the store's flag alone would allow a reference, but a listener is still waiting for
// the member. The synchronous call returns false and leaves `reference` null.
TEST_F(DownloadQueueTest, ASynchronousReferenceWaitsForAnOutstandingRequest) {
    startManager();
    saveRemote(u"/vl/7/x");
    ASSERT_TRUE(request(listener(), u"/vl/7/x", 0));
    // The file is there and the store says so; an asynchronous request is still outstanding.
    auto group = readGroup(u"/vl/7/x");
    writeFile(file(u"/vl/7/x"), 100);
    group->getFileInfo(kKey)->setHaveLocalCopy(true);
    saveGroup(*group);
    std::unique_ptr<VlFileReference> reference;
    LogCapture log(u"datastore.file.cache_manager", kLogDebug2);
    EXPECT_FALSE(manager.getCachedFileReference(reference, VlPath(u"/vl/7/x"), kPhotos, kKey));
    EXPECT_TRUE(log.has(u"debug2", u"getCachedFileReference: listener pending, returning false"));
    EXPECT_EQ(reference, nullptr);
}

// ---- Files taken back from disk ----

// User 7 signed in on this computer, for as long as it lives.
class SignedIn {
  public:
    // The login manager is a single instance shared by the whole process. Uid 7 is what the
    // creator given to saveImport() is compared with.
    SignedIn() {
        VlLoginInfo login;
        login.setUsername(u"carol@example.com");
        login.setUid(7);
        VlLoginManager::instance().setLoginStatus(login, VlLoginManager::kStatusSuccess);
    }
    // Signs out again even if an assertion leaves the test early; otherwise the login would still
    // be there for the tests that follow in this process.
    ~SignedIn() { VlLoginManager::instance().resetForTesting(); }
};

// All conditions hold here: the signed-in user 7 created the photo, its LocalPath names the import
// file, and the file has the expected 100 bytes. It is used where it lies, so no cache may count
// it or evict it.
TEST_F(DownloadQueueTest, AnOriginalAtItsImportPathIsTakenBackOutsideEveryCache) {
    SignedIn carol;
    startManager();
    const std::string imported = dir.file("Pictures/own.jpg");
    writeFile(imported, 100);
    saveImport(u"/vl/7/own", imported, 7, true);
    std::unique_ptr<VlFileReference> reference;
    ASSERT_TRUE(manager.getCachedFileReference(reference, VlPath(u"/vl/7/own"), kPhotos, u"orig"));
    reference.reset();
    const VlFileInfo taken = readMember(u"/vl/7/own", u"orig");
    EXPECT_TRUE(taken.hasLocalCopy());
    EXPECT_EQ(taken.getLocalPath().getText(), wide(imported));
    EXPECT_EQ(taken.getCacheName(), u"Cache None");
    EXPECT_FALSE(photos().isCached(VlPath(u"/vl/7/own"), u"orig"));
    EXPECT_EQ(photos().getUsage(), 0u);
    // Asked asynchronously, it is delivered at once and counted nowhere.
    RecordingRefListener& l = listener();
    ASSERT_TRUE(request(l, u"/vl/7/own", 0, u"orig"));
    ASSERT_TRUE(l.waitFor(1));
    EXPECT_EQ(photos().getUsage(), 0u);
    // An edited import file is not taken, and nothing else is searched.
    const std::string edited = dir.file("Pictures/edited.jpg");
    writeFile(edited, 101);
    // A file of the right size waits at the download path, yet the request below must fail: once
    // the import file has turned out to be 101 bytes instead of 100, the search ends.
    writeFile(file(u"/vl/7/edited", u"orig"), 100);
    saveImport(u"/vl/7/edited", edited, 7, true);
    EXPECT_FALSE(
        manager.getCachedFileReference(reference, VlPath(u"/vl/7/edited"), kPhotos, u"orig"));
    EXPECT_FALSE(readMember(u"/vl/7/edited", u"orig").hasLocalCopy());
}

// A file of the right size at the import path of a photo this user did not import on this
// computer is never taken: a contact's photo carries its sharer's import path, and another
// computer's import path may hold anything here.
TEST_F(DownloadQueueTest, AnImportPathIsTakenOnlyForThisUsersImportOnThisComputer) {
    SignedIn carol;
    startManager();
    const std::string theirs = dir.file("home/alice/Pictures/beach.jpg");
    writeFile(theirs, 100);
    struct Case {
        const char16_t* group;
        int32_t creator;
        bool linkedHere;
    };
    // alice's photo as carol's copy has it, the same with a LocalPath (as a careless server might
    // send it), and carol's own import from another computer.
    for (const Case& c : {Case{u"/vl/9/alices", 9, false}, Case{u"/vl/9/linked", 9, true},
                          Case{u"/vl/7/elsewhere", 7, false}}) {
        SCOPED_TRACE(wideToOsUtf8(c.group));
        // Each case lacks something: the first has another creator and no LocalPath, the second
        // only the wrong creator, the third only the missing LocalPath. The file itself has the
        // right size, so size cannot be the reason for refusing.
        saveImport(c.group, theirs, c.creator, c.linkedHere);
        std::unique_ptr<VlFileReference> reference;
        EXPECT_FALSE(manager.getCachedFileReference(reference, VlPath(c.group), kPhotos, u"orig"));
        EXPECT_EQ(reference, nullptr);
        const VlFileInfo member = readMember(c.group, u"orig");
        EXPECT_FALSE(member.hasLocalCopy());
        // A refused file must leave no trace in the member: the local size stays unset, not 100.
        EXPECT_EQ(member.getCbLocal(), VlFileInfo::kNoSize);
    }
    // Signed out, not even this user's own import is taken.
    VlLoginManager::instance().resetForTesting();
    // Creator and LocalPath are both right this time, so the missing login is the only thing that
    // can make the request fail.
    saveImport(u"/vl/7/signed_out", theirs, 7, true);
    std::unique_ptr<VlFileReference> reference;
    EXPECT_FALSE(
        manager.getCachedFileReference(reference, VlPath(u"/vl/7/signed_out"), kPhotos, u"orig"));
}

// Each file lies in a place used by an older layout and has the right size. The request must find
// it, move it to the download path and deliver it, without a download.
TEST_F(DownloadQueueTest, FilesOfOlderLayoutsMoveToTheDownloadPath) {
    startManager();
    struct Case {
        const char16_t* group;
        std::string oldPath;
        bool crossDevice;
    };
    const Case cases[] = {
        {u"/vl/7/same", base + "/vl/7/same.jpg", false},
        {u"/vl/7/users", base + "/Users/7/users.vl.jpg1600x1200.jpg", false},
        {u"/vl/7/moved", base + "/vl/7/moved.jpg", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oldPath);
        int renames = 0;
        // Stands in for the real rename and counts the calls. Each pass installs a new one, so the
        // count starts again at 0 for each case.
        manager.setRenameForTesting([&](const std::filesystem::path& from,
                                        const std::filesystem::path& to, std::error_code& error) {
            ++renames;
            if (c.crossDevice) {
                // EXDEV is what a rename across file systems reports. The manager must then bring
                // the file over in another way; the checks below are the same for all cases, so
                // the old file has to be gone here too.
                error = std::error_code(EXDEV, std::generic_category());
            } else {
                std::filesystem::rename(from, to, error);
            }
        });
        saveRemote(c.group);
        writeFile(c.oldPath, 100);
        RecordingRefListener& l = listener();
        ASSERT_TRUE(request(l, c.group, 0));
        ASSERT_TRUE(l.waitFor(1));
        EXPECT_EQ(l.events(), Events{u"ref " + std::u16string(c.group) + u":jpg1600x1200"});
        // One attempt is enough in either case: a refused rename is not tried again.
        EXPECT_EQ(renames, 1);
        EXPECT_TRUE(listed(file(c.group)));
        EXPECT_FALSE(exists(c.oldPath));
        const VlFileInfo taken = readMember(c.group, kKey);
        EXPECT_TRUE(taken.hasLocalCopy());
        EXPECT_EQ(taken.getLocalPath().getText(), wide(file(c.group)));
        EXPECT_EQ(taken.getCbLocal(), 100u);
        EXPECT_EQ(taken.getCacheName(), kPhotos);
        EXPECT_TRUE(photos().isCached(VlPath(c.group), kKey));
        EXPECT_FALSE(manager.hasPendingDownloads());
    }
}

TEST_F(DownloadQueueTest, RecoveryTakesOnlyWhatMatches) {
    startManager();
    // Older layouts hold "jpg1600x1200" only.
    saveGroup(u"/vl/7/small", {Member{.key = u"jpg400x400", .local = false}});
    // The size is right and the place is an old one, but the member asked for is "jpg400x400". The
    // file must be neither taken nor deleted.
    writeFile(base + "/vl/7/small.jpg", 100);
    // A file of another size at the download path.
    saveRemote(u"/vl/7/wrong");
    writeFile(file(u"/vl/7/wrong"), 99);
    std::unique_ptr<VlFileReference> reference;
    EXPECT_FALSE(
        manager.getCachedFileReference(reference, VlPath(u"/vl/7/small"), kPhotos, u"jpg400x400"));
    EXPECT_FALSE(manager.getCachedFileReference(reference, VlPath(u"/vl/7/wrong"), kPhotos, kKey));
    EXPECT_TRUE(exists(base + "/vl/7/small.jpg"));
    EXPECT_FALSE(readMember(u"/vl/7/wrong", kKey).hasLocalCopy());
    // The right file at the download path is taken.
    writeFile(file(u"/vl/7/wrong"), 100);
    // The same member was refused a moment ago for a file of 99 bytes. That refusal is not
    // remembered: the disk is looked at again for each request.
    EXPECT_TRUE(manager.getCachedFileReference(reference, VlPath(u"/vl/7/wrong"), kPhotos, kKey));
    reference.reset();
    // Unless recovery is switched off.
    saveRemote(u"/vl/7/off");
    writeFile(file(u"/vl/7/off"), 100);
    // The manager has to be reset before it can start with another configuration. The file for
    // "off" is already in place with the right size, so only the setting can prevent its recovery.
    manager.resetForTesting();
    startManager("enabled=\"true\" disable_local_recovery=\"true\"");
    EXPECT_FALSE(manager.getCachedFileReference(reference, VlPath(u"/vl/7/off"), kPhotos, kKey));
    EXPECT_FALSE(readMember(u"/vl/7/off", kKey).hasLocalCopy());
}

// ---- Threads ----

TEST_F(DownloadQueueTest, ReferencesFromManyThreadsKeepTheCountersWhole) {
    constexpr int kGroups = 16;
    for (int i = 0; i < kGroups; ++i) {
        saveGroup(u"/vl/7/t" + wide(std::to_string(i)), {Member{.size = 10}});
    }
    for (int i = 0; i < 4; ++i) {
        saveRemote(u"/vl/7/r" + wide(std::to_string(i)));
    }
    startManager();
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 40; ++round) {
                // Starts the threads at different groups and lets them overlap: thread 1 begins at
                // 7, thread 3 at 21 % 16 = 5. With 40 rounds over 16 groups, each thread asks for
                // each group at least twice.
                const std::u16string path =
                    u"/vl/7/t" + wide(std::to_string((t * 7 + round) % kGroups));
                std::unique_ptr<VlFileReference> reference;
                // A reference may fail here, since the evictor can have removed the file. Those
                // obtained are released explicitly in rounds divisible by 3 and by their
                // destructor otherwise; an explicit release must not be counted a second time by
                // the destructor.
                if (manager.getCachedFileReference(reference, VlPath(path), kPhotos, kKey) &&
                    round % 3 == 0) {
                    reference->release();
                }
            }
        });
    }
    std::thread evictor([&] {
        while (!stop.load()) {
            photos().evictFromLRU();
            std::this_thread::yield();
        }
    });
    std::thread limits([&] {
        for (int i = 0; i < 50; ++i) {
            // The 16 files take 160 bytes together, so a limit of 60 has room for only 6 of them
            // and forces evictions while references are being taken.
            manager.setCacheLimit(kPhotos, i % 2 == 0 ? 60 : -1, false);
        }
    });
    RecordingRefListener& l = listener();
    for (int i = 0; i < 4; ++i) {
        // The result is left unchecked: under a limit of 60 a download of 100 bytes may have to
        // wait, so how many start depends on timing.
        request(l, u"/vl/7/r" + wide(std::to_string(i)), i);
    }
    for (std::thread& t : threads) {
        t.join();
    }
    limits.join();
    // The evictor stops only after the other threads are done, so it competes with them to the
    // end. Joining it before setting the flag would wait forever.
    stop = true;
    evictor.join();
    manager.setCacheLimit(kPhotos, -1, false);
    // Every reference is gone; what is left counts the reservations of the running downloads.
    uint64_t reserved = 0;
    for (const char* name : {"r0", "r1", "r2", "r3"}) {
        // Counts the downloads that really started instead of assuming two: with two marked the
        // sum is 200, with one 100.
        reserved += readMember(u"/vl/7/" + wide(name), kKey).isDownloadRequested() ? 100 : 0;
    }
    EXPECT_EQ(photos().getReferencedBytes(), reserved);
    uint64_t listedBytes = 0;
    // Empties the cache of everything evictable. Each pass must succeed as long as evictable bytes
    // are reported; a counter that had drifted upwards would make the assertion fail instead of
    // looping on.
    while (photos().getEvictableBytes() > 0) {
        const uint64_t before = photos().getEvictableBytes();
        ASSERT_TRUE(photos().evictFromLRU());
        listedBytes += before - photos().getEvictableBytes();
    }
    EXPECT_FALSE(photos().evictFromLRU());
    // With all evictable files gone, usage and reservations must agree exactly. A reference
    // counted twice or not given back would leave a difference.
    EXPECT_EQ(photos().getUsage(), reserved);
    // The evictable files are 10 bytes each, so the total freed must be a multiple of 10; a
    // remainder would mean a counter was changed by part of a file.
    EXPECT_EQ(listedBytes % 10, 0u);
}

}  // namespace
