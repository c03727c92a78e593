// The sync manager against the scripted relay peer (tests/oracles/relay_peer.py) as sync server:
// manual start, one run at a time, sync paths, restarts after a close with an injected clock,
// status events, and the bandwidth meter.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "datastore/login/vl_login_manager.h"
#include "datastore/sync/vl_bandwidth_listener.h"
#include "datastore/sync/vl_path_syncer.h"
#include "datastore/sync/vl_sync_manager.h"
#include "datastore/sync/vl_sync_status.h"
#include "datastore/tests/relay_test_support.h"
#include "datastore/tests/session_test_support.h"
#include "datastore/tests/sync_test_support.h"
#include "framework/platform_event/vl_file_event_appender.h"
#include "framework/platform_event/vl_platform_event.h"
#include "framework/platform_event/vl_platform_event_listener.h"
#include "framework/platform_event/vl_platform_event_manager.h"
#include "framework/platform_event/vl_user_event.h"

namespace {

using namespace vl_relay_test;
using vl_session_test::LogCapture;

size_t countLines(const LogCapture& log, std::u16string_view text) {
    size_t count = 0;
    for (const std::u16string& line : log.lines()) {
        count += line.find(text) != std::u16string::npos ? 1 : 0;
    }
    return count;
}

// The status copies that "sync" events carried.
class StatusRecorder : public VlPlatformEventListener {
  public:
    StatusRecorder() : VlPlatformEventListener(nullptr) {}
    ~StatusRecorder() override { stopDeliveries(); }
    bool accepts(const VlPlatformEvent& event) override {
        return dynamic_cast<const VlSyncEvent*>(&event) != nullptr;
    }
    void handleEvent(VlPlatformEvent& event) override {
        const auto* status =
            dynamic_cast<const VlSyncStatus*>(&static_cast<VlSyncEvent&>(event).getStatus());
        std::lock_guard<std::mutex> guard(m_lock);
        m_statuses.push_back(status ? std::optional<VlSyncStatus>(*status) : std::nullopt);
    }
    std::vector<std::optional<VlSyncStatus>> statuses() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_statuses;
    }

  private:
    std::mutex m_lock;
    std::vector<std::optional<VlSyncStatus>> m_statuses;
};

class SyncManagerTest : public RelayLoopbackTest {
  protected:
    void SetUp() override {
        // Created before the relay fixture registers its login stand-in, so that stays in use.
        VlLoginManager::instance();
        RelayLoopbackTest::SetUp();
        VlLoginInfo login;
        login.setDomain(kDomain);
        login.setUsername(kUser);
        login.setPassword(kPassword);
        login.setUid(kUserId);
        VlLoginManager::instance().setLoginStatus(login, VlLoginManager::kStatusSuccess);
        VlLoginService::registerService(&m_login);
    }
    void TearDown() override {
        manager().resetForTesting();
        VlLoginManager::instance().resetForTesting();
        VlLoginService::registerService(&m_login);
        RelayLoopbackTest::TearDown();
    }

    static VlSyncManager& manager() { return VlSyncManager::instance(); }
    static void configure(uint16_t port) {
        manager().Configure(*vl_volume_test::configRoot(
            "<sync_manager><sync_server hostname=\"127.0.0.1\" port=\"" + std::to_string(port) +
            "\"/><sync_path path=\"/ignored\"/></sync_manager>"));
    }
    // Relay channels the peer was asked for: one per run. (Each run also dials the file
    // channel, on a connection of its own, which the runs' count must not include.)
    static size_t accepted(const RelayOracle& peer) {
        return peer
            .lines({R"("event":"recv")", R"("type":"vl.createchannel")", "VlVolumeRelayServer"})
            .size();
    }
};

TEST_F(SyncManagerTest, ManualStartRunsOnceAndPathsJoinTheRun) {
    RelayOracle peer = RelayOracle::server();
    configure(peer.port());
    LogCapture log(u"datastore.sync", kLogDebug2);
    manager().requireManualStart();
    manager().start();
    EXPECT_EQ(
        countLines(log, u"start() requested, but ignored because manual start was requested."), 1u);
    EXPECT_FALSE(manager().isStarted());
    EXPECT_EQ(manager().getPathSyncerCount(), 0u);

    manager().startManually();
    ASSERT_TRUE(vl_test::waitUntil([] { return manager().isConnected(); }));
    manager().startSyncManager(0);
    manager().startManually();
    EXPECT_EQ(countLines(log, u"Starting sync manager"), 1u);
    EXPECT_EQ(accepted(peer), 1u);
    ASSERT_EQ(manager().getPathSyncerCount(), 1u);
    EXPECT_EQ(manager().getPathSyncer(0)->getPath().getText(), u"/vl/12");
    // The downloader of the working path asked the server from the start.
    ASSERT_TRUE(vl_test::waitUntil([&] { return peer.received("OpenQuery") == 1; }));

    // The same path and a path below it are synced already; another bucket starts at once.
    manager().addSyncPath(VlPath(u"/vl/12/34"));
    EXPECT_EQ(countLines(log, u"addSyncPath - path already being synced: /vl/12"), 2u);
    manager().addSyncPath(VlPath(u"/vl/13"));
    ASSERT_EQ(manager().getPathSyncerCount(), 2u);
    EXPECT_TRUE(manager().getPathSyncer(1)->isRunning());
    EXPECT_TRUE(vl_test::waitUntil([&] { return peer.received("OpenQuery") == 2; }));
    // Refused: no number to name the progress record by (one too large for it neither, which
    // would otherwise fail the start of every run).
    manager().addSyncPath(VlPath(u"/vl/abc"));
    manager().addSyncPath(VlPath(u"/vl/4294967296"));
    manager().addSyncPath(VlPath());
    EXPECT_EQ(manager().getPathSyncerCount(), 2u);

    manager().stopSyncManager();
    manager().stopSyncManager();
    EXPECT_EQ(countLines(log, u"Stopping sync manager"), 1u);
    EXPECT_FALSE(manager().isConnected());
}

TEST_F(SyncManagerTest, AnUnconfiguredOrLoggedOutManagerStartsNothing) {
    RelayOracle peer = RelayOracle::server();
    manager().start();
    manager().startManually();
    EXPECT_FALSE(manager().isStarted());
    configure(peer.port());
    VlLoginManager::instance().resetForTesting();
    VlLoginService::registerService(&m_login);
    LogCapture log(u"datastore.sync", kLogError);
    manager().startManually();
    EXPECT_FALSE(manager().isStarted());
    EXPECT_EQ(manager().getPathSyncerCount(), 0u);
    EXPECT_EQ(accepted(peer), 0u);
}

TEST_F(SyncManagerTest, ClosesWithinFiveSecondsRestartOnceAndFiveSecondsLater) {
    // The peer closes the connection at each run's first query.
    RelayOracle peer = RelayOracle::server(
        R"("relay": {"OpenQuery": [{"close": true}, {"close": true}, {"close": true}]})");
    const FastSeconds fast(std::chrono::milliseconds(100));
    std::atomic<int64_t> clock{1000};
    std::atomic<int> sleeps{0};
    manager().setClockForTesting([&] { return clock.load(); }, [&](int32_t) { ++sleeps; });
    configure(peer.port());
    StatusRecorder recorder;
    LogCapture log(u"datastore.sync", kLogDebug3);
    manager().start();
    ASSERT_TRUE(vl_test::waitUntil(
        [&] { return countLines(log, u"Channel closed.  Restarting in 5 seconds") == 1; }));
    const auto firstClose = std::chrono::steady_clock::now();
    ASSERT_TRUE(vl_test::waitUntil([&] { return countLines(log, u"Starting sync manager") == 2; }));
    // Right after the restart: not connected, no completed uploads, never pending downloads.
    const VlSyncStatus& status = manager().getSyncStatus();
    EXPECT_FALSE(status.isConnected());
    EXPECT_EQ(status.getCompletedUploads(), 0);
    EXPECT_EQ(status.getPendingDownloads(), 0);
    EXPECT_EQ(sleeps.load(), 1);

    // The new connection is dialled 5 (scaled) seconds later and closed again at once: still
    // within 5 seconds of the restart by the clock, so nothing restarts.
    ASSERT_TRUE(vl_test::waitUntil([&] { return peer.received("OpenQuery") == 2; }));
    EXPECT_GE(std::chrono::steady_clock::now() - firstClose, std::chrono::milliseconds(500));
    EXPECT_EQ(accepted(peer), 2u);
    // The run's file channel closes with it, and that close is ignored as well.
    ASSERT_TRUE(vl_test::waitUntil([&] { return countLines(log, u"No restart") >= 1; }));
    EXPECT_EQ(countLines(log, u"Channel closed.  Restarting in 5 seconds"), 1u);
    // More than 5 seconds on, a close restarts again.
    clock += 6;
    manager().handleChannelClosed();
    ASSERT_TRUE(vl_test::waitUntil([&] { return accepted(peer) == 3; }));
    EXPECT_EQ(countLines(log, u"Channel closed.  Restarting in 5 seconds"), 2u);

    // Status events: each carries changeMask 64 and the real class.
    recorder.waitForDeliveries();
    const auto statuses = recorder.statuses();
    ASSERT_GE(statuses.size(), 3u);
    for (const auto& s : statuses) {
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->getChangeMask(), 64);
        EXPECT_EQ(s->getPendingDownloads(), 0);
    }
    EXPECT_TRUE(statuses[0]->isConnected());
    EXPECT_FALSE(statuses[1]->isConnected());
}

TEST_F(SyncManagerTest, StatusEventsAreWrittenToTheEventsFile) {
    vl_test_process::TempDir dir;
    const std::string file = dir.file("events.xml");
    VlFileEventAppender appender(osUtf8ToWide(file), nullptr);
    appender.addEventName(u"sync");
    appender.open();
    RelayOracle peer = RelayOracle::server();
    configure(peer.port());
    manager().start();
    ASSERT_TRUE(vl_test::waitUntil([] { return manager().isConnected(); }));
    appender.waitForDeliveries();
    appender.close();
    const std::string text = vl_test_process::readFile(file);
    EXPECT_NE(text.find("VlSyncStatus"), std::string::npos) << text;
    for (const char* field : {"pendingDownloads", "completedUploads", "connected", "changeMask",
                              "upload_bw", "download_bw"}) {
        EXPECT_NE(text.find(std::string("\"") + field + "\""), std::string::npos) << field;
    }
    const std::string wrapped = dir.file("wrapped.xml");
    std::ofstream(wrapped) << "<events>\n" << text << "</events>\n";
    EXPECT_EQ(std::system(("xmllint --noout '" + wrapped + "'").c_str()), 0);
}

// ---- A path syncer's traffic as the sync server sees it --------------------------------------

// The user's records of a closed store as the dump shows them: the progress record and the
// volume information (rewritten at every open) left out.
std::vector<vl_bdb_test::DumpLine> userRecords(const std::string& env) {
    const std::string volInfo =
        vl_bdb_test::hexOf(VlDsIdManager::instance().getVolInfoDsId().getText());
    const std::string chid = vl_bdb_test::hexOf(std::u16string(u"/vl/1/sync_chid_12"));
    auto lines =
        vl_bdb_test::pairs(vl_bdb_test::dump(env, "default_db.bdb", "default_db.bdb", "primary"));
    std::erase_if(lines, [&](const vl_bdb_test::DumpLine& line) {
        return line.size() < 2 || line[1] == volInfo || line[1] == chid;
    });
    return lines;
}

// A path syncer of the user's bucket between a client store and a remote volume on the peer.
struct WireRun {
    WireRun(vl_sync_test::Store& client, uint16_t port, VlThreadTaskManager* pool)
        : local(&client.volume(), pool), remote(&volume, pool), syncer(VlPath(u"/vl/12"), 7) {
        volume.setServer(u"127.0.0.1", port);
        volume.connect();
        EXPECT_TRUE(vl_test::waitUntil([&] { return volume.isConnected(); }));
        local.open(vl_volume_test::superuserToken());
        remote.open(vl_volume_test::userToken(12));
        syncer.setSessions(&local, &remote);
        syncer.start();
        EXPECT_TRUE(vl_test::waitUntil([&] { return syncer.getFileUploadQuery() != nullptr; }));
    }
    ~WireRun() {
        syncer.stop();
        local.close();
        remote.close();
    }
    VlRemoteVolume volume;
    VlDatastoreSession local;
    VlDatastoreSession remote;
    VlPathSyncer syncer;
};

TEST_F(SyncManagerTest, TheDownloadersQueryAndTheUploadsOnTheWire) {
    vl_session_test::Pool pool(1, u"WireTestPool");
    vl_sync_test::Store client(7, false);
    client.save(u"/vl/12/kept");
    client.save(u"/vl/12/gone");
    ASSERT_EQ(
        client.volume().removeRecord(vl_volume_test::superuserToken(), VlPath(u"/vl/12/gone"), 0),
        0);
    RelayOracle peer = RelayOracle::server();
    {
        WireRun run(client, peer.port(), pool.get());
        ASSERT_TRUE(vl_test::waitUntil([&] { return peer.received("RemoveObject") == 1; }));
    }
    const auto opens = peer.lines({R"("type":"OpenQuery")", R"("event":"recv")"});
    ASSERT_EQ(opens.size(), 1u);
    for (const char* part : {R"("notify_mask":{"uint":35})", R"("chid_min":{"int":0})",
                             R"("name":{"string":"12_downloader"})", R"("path":{"path":"/vl/12"})",
                             // No test: the list holds only its null terminator.
                             R"("test_specs":{"record":{"fields":{"0000000000":{"null":null}})"}) {
        EXPECT_NE(opens[0].find(part), std::string::npos) << part << "\n" << opens[0];
    }
    const auto saves = peer.lines({R"("type":"SaveObject")", R"("event":"recv")"});
    ASSERT_EQ(saves.size(), 1u);
    EXPECT_NE(saves[0].find(R"("flags":{"uint":8})"), std::string::npos) << saves[0];
    const auto removes = peer.lines({R"("type":"RemoveObject")", R"("event":"recv")"});
    ASSERT_EQ(removes.size(), 1u);
    EXPECT_NE(removes[0].find(R"("flags":{"uint":8})"), std::string::npos) << removes[0];
    EXPECT_NE(removes[0].find("/vl/12/gone"), std::string::npos) << removes[0];
}

TEST_F(SyncManagerTest, ServerRecordsOutsideTheSyncPathLeaveTheStoreAlone) {
    vl_session_test::Pool pool(1, u"WireTestPool");
    vl_sync_test::Store client(7, false);
    client.save(u"/vl/12/mine");
    client.save(u"/vl/13/theirs");
    {
        // A first run settles the user's records with the server (the peer's defaults).
        RelayOracle quiet = RelayOracle::server();
        WireRun run(client, quiet.port(), pool.get());
        ASSERT_TRUE(vl_test::waitUntil([&] { return quiet.received("SaveObject") == 1; }));
    }
    client.close();
    const auto before = userRecords(client.env());
    client.reopen();

    const auto hex = [](const std::u16string& path) {
        return recordHex(vl_volume_test::storedRecord(path, 0x100000010));
    };
    const std::string script =
        R"("relay": {"OpenQuery": [{"results": [)"
        R"({"type": 1, "rec": ")" +
        hex(u"/vl/1/login_info") +
        R"(", "chid": 4294967312, "path": ""},)"
        R"({"type": 1, "rec": ")" +
        hex(u"/vl/13/theirs") +
        R"(", "chid": 4294967312, "path": ""},)"
        R"({"type": 4, "rec": null, "chid": 4294967313, "path": "/vl/13/theirs"},)"
        R"({"type": 3, "rec": null, "chid": 0, "path": ""}]}]})";
    RelayOracle peer = RelayOracle::server(script);
    LogCapture log(u"datastore.sync", kLogDebug3);
    { WireRun run(client, peer.port(), pool.get()); }
    client.close();
    EXPECT_EQ(userRecords(client.env()), before);
    EXPECT_EQ(countLines(log, u"12_downloader not  updating non-synced record"), 1u);
    EXPECT_EQ(countLines(log, u"dropping record outside the sync path at /vl/13/theirs"), 1u);
    EXPECT_EQ(countLines(log, u"ignoring access revocation outside the sync path at /vl/13/theirs"),
              1u);
}

TEST_F(SyncManagerTest, AnswersStillInFlightAtAStopAreDroppedSafely) {
    vl_session_test::Pool pool(1, u"WireTestPool");
    vl_sync_test::Store client(7, false);
    for (const char16_t* path : {u"/vl/12/a", u"/vl/12/b", u"/vl/12/c"}) {
        client.save(path);
    }
    // The saves are never answered: the run stops with all three in flight.
    RelayOracle peer = RelayOracle::server(
        R"("relay": {"SaveObject": [{"ignore": true}, {"ignore": true}, {"ignore": true}]})");
    {
        WireRun run(client, peer.port(), pool.get());
        ASSERT_TRUE(vl_test::waitUntil([&] { return peer.received("SaveObject") == 3; }));
    }
    // Nothing of the stopped run is left to answer; the client store is as it was.
    for (const char16_t* path : {u"/vl/12/a", u"/vl/12/b", u"/vl/12/c"}) {
        bool fs = true;
        VlRecordExchangeT::readBool(*client.stored(path), "fs", fs);
        EXPECT_FALSE(fs);
    }
}

// A clock the test moves; the meter reads it when it counts and when it tells.
struct FakeClock {
    VlBandwidthListener::TimePoint now = VlBandwidthListener::TimePoint{} + std::chrono::hours(1);
    VlBandwidthListener::Clock clock() {
        return [this] { return now; };
    }
};

void moved(uint32_t bytes, bool incoming, VlBandwidthListener::TimePoint started) {
    VlPlatformEventManager::instance().dispatch(
        std::make_unique<VlNetworkEvent>(VlAuthToken(), bytes, incoming, started), 0);
}

// Speeds are the bytes of real transfers over the wall time since they began: 6.5 MB sent in 0.2 s
// reads as 31 MB/s whether it went in one write or in many, also while it is under way; while
// nothing moves the figure is what moved over the time since (6.5 MB in 1.2 s, 2.2 s, ...), and
// once nothing has moved for four seconds it is 0. A lone small message is not timed.
TEST(BandwidthListener, SpeedsAreBytesOverTheTimeOfRealTransfers) {
    using std::chrono::milliseconds;
    vl_session_test::Pool pool(1, u"BandwidthTestPool");
    struct Case {
        const char* name;
        int writes;  // 6.5 MB in this many writes over 0.2 s, each timed from the one before
    };
    for (const Case c : {Case{"one write", 1}, Case{"twenty writes", 20}}) {
        SCOPED_TRACE(c.name);
        FakeClock time;
        std::vector<std::pair<int32_t, int32_t>> told;
        VlBandwidthListener meter(
            pool.get(), [&](int32_t up, int32_t down) { told.emplace_back(up, down); }, false,
            time.clock());
        const auto began = time.now;
        for (int i = 1; i <= c.writes; ++i) {
            const auto started = time.now;
            time.now = began + milliseconds(200 * i / c.writes);
            moved(6500000 / c.writes, false, started);
            int32_t upload = 0;
            int32_t download = 0;
            meter.current(upload, download);
            EXPECT_EQ(upload, 253906) << "after write " << i;  // 32.5 MB/s: 31 MB/s shown
        }
        moved(102, true, time.now);  // a heartbeat
        for (int second = 0; second < 5; ++second) {
            meter.tick();
            time.now += milliseconds(1000);
        }
        EXPECT_EQ(told, (std::vector<std::pair<int32_t, int32_t>>{
                            {253906, 0}, {42317, 0}, {23082, 0}, {15869, 0}, {0, 0}}));
    }
}

// Uploads paced by a proxy that lets bytes through once a second form one transfer: its speed
// is the pace, not that of each second's burst.
TEST(BandwidthListener, APacedTransferReadsAsItsPace) {
    using std::chrono::milliseconds;
    vl_session_test::Pool pool(1, u"BandwidthTestPool");
    FakeClock time;
    VlBandwidthListener meter(pool.get(), nullptr, false, time.clock());
    int32_t upload = 0;
    int32_t download = 0;
    for (int second = 0; second < 8; ++second) {
        const auto waited = time.now;
        time.now += milliseconds(990);
        moved(256 * 1024, false, waited);
        time.now += milliseconds(10);
        moved(256 * 1024, false, time.now - milliseconds(10));
    }
    meter.current(upload, download);
    // The last five seconds hold 10 x 256 KB: 512 KB/s, 4096 in the status's unit.
    EXPECT_NEAR(upload, 4096, 4096 / 20);
    EXPECT_EQ(download, 0);
}

// Uploads over a slow link, as the connections count them: the link passes `rate` bytes a
// second and acknowledges what it passed in steps (`step` bytes, the window a receiver opens at
// a time), each count timed from the one before while bytes wait in the socket; between files
// the socket is empty while the service asks for the next one (`askFor`) and the import makes it
// (`nextPhoto`). Every second the figure lies within 0.6-1.3 of what the link passed over the
// last five seconds (since its first byte, before five have passed).
TEST(BandwidthListener, AFigureIsWhatMovedOverTheWallTimeItTook) {
    using std::chrono::duration;
    using std::chrono::milliseconds;
    using Clock = std::chrono::steady_clock;
    vl_session_test::Pool pool(1, u"BandwidthTestPool");
    struct Case {
        const char* name;
        double rate;
        uint32_t step;
        int files;
        uint32_t fileBytes;
        milliseconds askFor;
        milliseconds nextPhoto;
    };
    const Case cases[] = {
        {"100 kB/s, a short import", 100000, 65536, 1, 150000, milliseconds(30), milliseconds(0)},
        {"100 kB/s, a long import", 100000, 65536, 8, 200000, milliseconds(30), milliseconds(900)},
        {"300 kB/s, a short import", 300000, 65536, 2, 300000, milliseconds(30), milliseconds(0)},
        {"300 kB/s, a long import", 300000, 65536, 8, 600000, milliseconds(30), milliseconds(900)},
        {"3 MB/s, a short import", 3000000, 16384, 2, 2000000, milliseconds(5), milliseconds(0)},
        {"3 MB/s, a long import", 3000000, 16384, 10, 4000000, milliseconds(5), milliseconds(600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClock time;
        VlBandwidthListener meter(pool.get(), nullptr, false, time.clock());
        const Clock::time_point began = time.now;
        // When the link was passing bytes, at its rate.
        std::vector<std::pair<Clock::time_point, Clock::time_point>> passing;
        Clock::time_point nextTick = began + milliseconds(1000);
        std::vector<double> figures;  // shown over moved
        // The figure against what the link passed, at each whole second up to `until`.
        const auto checkUntil = [&](Clock::time_point until) {
            for (; nextTick <= until; nextTick += milliseconds(1000)) {
                const Clock::time_point saved = time.now;
                time.now = nextTick;
                int32_t upload = 0;
                int32_t download = 0;
                meter.current(upload, download);
                time.now = saved;
                const Clock::time_point from = std::max(began, nextTick - milliseconds(5000));
                double busy = 0;
                for (const auto& [start, end] : passing) {
                    const auto overlap = std::min(end, nextTick) - std::max(start, from);
                    busy += std::max(0.0, duration<double>(overlap).count());
                }
                const double moved = c.rate * busy / duration<double>(nextTick - from).count();
                const double shown = upload * 1024.0 / 8.0;
                figures.push_back(shown / moved);
                EXPECT_GE(shown, 0.6 * moved) << "at " << figures.size() << " s";
                EXPECT_LE(shown, 1.3 * moved) << "at " << figures.size() << " s";
            }
        };
        for (int file = 0; file < c.files; ++file) {
            time.now += file == 0 ? milliseconds(0) : c.nextPhoto + c.askFor;
            Clock::time_point since = time.now;  // the file's bytes go into the socket
            for (uint32_t left = c.fileBytes; left > 0;) {
                const uint32_t bytes = std::min(left, c.step);
                const auto at = time.now + std::chrono::duration_cast<Clock::duration>(
                                               duration<double>(bytes / c.rate));
                passing.emplace_back(time.now, at);
                checkUntil(at);
                time.now = at;
                moved(bytes, false, since);
                since = at;
                left -= bytes;
            }
        }
        checkUntil(time.now);
        EXPECT_FALSE(figures.empty());
    }
}

// Reads and writes of several connections raise their events on several reactor threads at once;
// no byte may be lost between them.
TEST(BandwidthListener, CountsEveryByteOfConcurrentDispatchers) {
    vl_session_test::Pool pool(1, u"BandwidthTestPool");
    FakeClock time;
    const auto started = time.now - std::chrono::seconds(1);
    std::vector<std::pair<int32_t, int32_t>> figures;
    VlBandwidthListener meter(
        pool.get(), [&](int32_t up, int32_t down) { figures.emplace_back(up, down); }, false,
        time.clock());
    std::vector<std::thread> dispatchers;
    for (int t = 0; t < 4; ++t) {
        dispatchers.emplace_back([t, started] {
            for (int i = 0; i < 1000; ++i) {
                moved(128, t % 2 == 0, started);
            }
        });
    }
    for (std::thread& dispatcher : dispatchers) {
        dispatcher.join();
    }
    meter.tick();
    // 2 x 1000 x 128 bytes each way in one second: 256,000 bytes, 2,000 in the status's unit.
    EXPECT_EQ(figures, (std::vector<std::pair<int32_t, int32_t>>{{2000, 2000}}));
}

TEST(BandwidthListener, ASecondOfMoreThanHalfAGigabyteDoesNotWrap) {
    vl_session_test::Pool pool(1, u"BandwidthTestPool");
    FakeClock time;
    int32_t download = -1;
    VlBandwidthListener meter(
        pool.get(), [&](int32_t, int32_t down) { download = down; }, false, time.clock());
    moved(0x30000000u, true, time.now - std::chrono::seconds(1));  // 768 MiB in a second
    meter.tick();
    EXPECT_EQ(download, 0x30000000 / 128);
}

}  // namespace
