// The relay client and the remote volume against the scripted Python peer (tests/oracles/
// relay_peer.py), which plays the serving side, and the wire between the process's own client
// and server as a logging relay sees it.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "datastore/query/vl_query.h"
#include "datastore/relay/vl_relay_format.h"
#include "datastore/serve/vl_volume_relay_server.h"
#include "datastore/session/vl_datastore_response_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/relay_test_support.h"
#include "framework/record/vl_record_exchange.h"

namespace {

using namespace vl_relay_test;
using vl_volume_test::RecordingListener;
using vl_volume_test::storedRecord;

// Drives a remote volume over a real connection against a scripted peer process and checks what
// callers and listeners get to see. A script is JSON text put together from result and update, and
// its entries for a request type are used up in the order such requests arrive. Tests first wait
// for a condition, then often make one more blocking request, so that whatever the peer sent
// before its answer has been dealt with when they check that nothing extra came. The peer's log,
// read through received and lines, shows what really went over the wire.
VlRecord object(const std::u16string& path, int64_t ch) {
    return storedRecord(path, ch);
}

// Builds one scripted query result; an empty rec becomes a JSON null. result(3, "", 0) gives
// {"type": 3, "rec": null, "chid": 0, "path": ""}. The strings are pasted in without escaping, so
// they must not contain quotes or backslashes.
std::string result(int type, const std::string& rec, int64_t chid, const std::string& path = "") {
    return R"({"type": )" + std::to_string(type) + R"(, "rec": )" +
           (rec.empty() ? std::string("null") : "\"" + rec + "\"") + R"(, "chid": )" +
           std::to_string(chid) + R"(, "path": ")" + path + "\"}";
}

// The same change id goes into the record and into the result around it, so the two cannot
// disagree in a script.
std::string update(const std::u16string& path, int64_t chid) {
    return result(1, recordHex(object(path, chid)), chid);
}

// In the listener's events, type 3 appears as "complete", type 1 as "update" and type 4 as
// "revoked".
const std::string kComplete = result(3, "", 0);

// A live query on the remote volume with its recording listener.
struct LiveQuery {
    LiveQuery(VlRemoteVolume& volume, const char16_t* path, int64_t chidMin)
        : session(&volume, nullptr),
          listener((session.open(VlAuthToken()), session)),
          query(&session) {
        query.setPath(VlPath(path));
        query.setChidMin(chidMin, false);
    }
    // Closes the query while session and listener still exist. The volume is only referred to, so
    // it must be declared before the LiveQuery and outlive it.
    ~LiveQuery() { query.close(); }

    // The order of these members matters: they are built from top to bottom, and the comma
    // expression in the constructor opens the session before the listener is made from it.
    // Destruction runs the other way, so the query goes first and the session last.
    VlDatastoreSession session;
    RecordingListener listener;
    VlQuery query;
};

// Answers of asynchronous requests, counted.
class CountingListener : public VlDatastoreResponseListener {
  public:
    CountingListener() : VlDatastoreResponseListener(static_cast<VlTaskManager*>(nullptr)) {}
    // Stopping has to happen here, in the derived class: by the time the base destructor runs, the
    // mutex and the lists that the handlers use are already gone.
    ~CountingListener() override { stop(); }
    void handleError(int32_t status) override {
        std::lock_guard<std::mutex> lock(m_lock);
        errors.push_back(status);
    }
    void handleIncrCounterResponse(std::unique_ptr<VlDatastoreCounter> counter,
                                   uint32_t status) override {
        std::lock_guard<std::mutex> lock(m_lock);
        // Keeps only whether a counter came and with what status; the counter itself is freed on
        // return.
        answers.push_back({counter != nullptr, status});
    }
    void handleGetObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override {
        std::lock_guard<std::mutex> lock(m_lock);
        answers.push_back({record != nullptr, status});
    }
    // Counts errors and answers together, so a wait on it ends whichever way the request was
    // finished.
    size_t count() {
        std::lock_guard<std::mutex> lock(m_lock);
        return errors.size() + answers.size();
    }

    // Guards both lists, which the handlers fill while the test polls count.
    std::mutex m_lock;
    std::vector<int32_t> errors;
    std::vector<std::pair<bool, uint32_t>> answers;
};

}  // namespace

TEST_F(RelayLoopbackTest, WireSequenceAsALoggingRelaySeesIt) {
    // The proxy stands between client and server: the volume below connects to the proxy's port,
    // and the proxy passes the traffic on to m_port and logs it.
    RelayOracle proxy = RelayOracle::proxy(m_port);
    ASSERT_NE(proxy.port(), 0);
    m_remote = std::make_unique<VlRemoteVolume>();
    m_remote->setServer(u"127.0.0.1", proxy.port());
    m_remote->connect();
    ASSERT_TRUE(vl_test::waitUntil([this] { return m_remote->isConnected(); }));
    VlRecord record = storedRecord(u"/vl/12/w", 0);
    ASSERT_EQ(m_remote->saveRecord(VlAuthToken(), record, 0), 0);
    std::unique_ptr<VlRecord> got;
    ASSERT_EQ(m_remote->getRecord(VlAuthToken(), VlPath(u"/vl/12/w"), got), 0);
    {
        // The block ends the LiveQuery early, and its destructor's close produces the CloseQuery
        // that the log check counts.
        LiveQuery live(*m_remote, u"/vl/12", 0);
        // One query object runs twice, first as a single execution and then as a live query. Each
        // run reports the one saved record and a completion, which makes the four events awaited
        // below.
        ASSERT_EQ(live.query.executeQuery(&live.listener, VlQuery::kDefaultNotifyMask), 0);
        live.query.setSession(&live.session);
        live.query.open(&live.listener, VlQuery::kDefaultNotifyMask, false);
        ASSERT_TRUE(vl_test::waitUntil([&] { return live.listener.events().size() == 4; }));
    }
    // The CloseQuery has passed once a later request was answered.
    ASSERT_EQ(m_remote->getRecord(VlAuthToken(), VlPath(u"/vl/12/w"), got), 0);
    // The script checks the logged sequence. The helper's {} placeholder stands behind a #, so the
    // shell takes whatever is put there as a comment.
    const auto [status, out] =
        vl_test::runWithFile(std::string(VL_PYTHON) + " " + VL_SOURCE_DIR +
                                 "/tests/oracles/relay_peer.py check " + proxy.logPath() + " # {}",
                             "");
    EXPECT_EQ(status, 0) << out;
    // Two runs but one close: only the live query has to be closed on the wire, the single
    // execution ends by itself.
    EXPECT_NE(out.find("closes=1 executes=1"), std::string::npos) << out;
}

TEST_F(RelayLoopbackTest, LiveQueriesSurviveAReconnection) {
    // Query A completes, then the peer drops the connection; re-opened, its results come out of
    // order and twice before its completion, then a second completion. Query B's own chid_min
    // is above what it saw.
    const std::string script =
        R"("relay": {"OpenQuery": [{"results": [)" + update(u"/vl/12/a", 5) + ", " +
        update(u"/vl/12/b", 9) + ", " + kComplete + R"(]}, {"results": [)" +
        update(u"/vl/12/z", 5) + ", " + kComplete + R"(], "close": true}, {"results": [)" +
        update(u"/vl/12/d", 12) + ", " + update(u"/vl/12/c", 11) + ", " + update(u"/vl/12/d", 12) +
        ", " + result(4, "", 13, "/vl/12/r2") + ", " + result(4, "", 13, "/vl/12/r1") + ", " +
        kComplete + ", " + kComplete + R"(]}]})";
    RelayOracle peer = RelayOracle::server(script);
    // Declared before the volume, so the shortened time stays in force until the volume has been
    // destroyed.
    const FastSeconds fast(std::chrono::milliseconds(20));
    VlRemoteVolume volume;
    volume.setServer(u"127.0.0.1", peer.port());
    volume.connect();
    ASSERT_TRUE(vl_test::waitUntil([&] { return volume.isConnected(); }));
    LiveQuery a(volume, u"/vl/12", 0);
    LiveQuery b(volume, u"/vl/13", 100);
    a.query.open(&a.listener, VlQuery::kDefaultNotifyMask, false);
    // B may open only after A's first answer is in. The script goes by the order of arrival, so A
    // must use up the first entry and B the second, which is the one that drops the connection.
    ASSERT_TRUE(vl_test::waitUntil([&] { return a.listener.events().size() == 3; }));
    b.query.open(&b.listener, VlQuery::kDefaultNotifyMask, false);
    // Four openings: A and B once each, then both again after the drop.
    ASSERT_TRUE(vl_test::waitUntil([&] { return peer.received("OpenQuery") == 4; }));
    // Three events from the first opening and four from the second. The repeated update of
    // /vl/12/d and the further completions add none.
    ASSERT_TRUE(vl_test::waitUntil([&] { return a.listener.events().size() == 7; }));
    // Results after the completion reached nothing: wait for a round trip.
    std::unique_ptr<VlRecord> none;
    EXPECT_EQ(volume.getRecord(VlAuthToken(), VlPath(u"/vl/12/x"), none), 1);
    // After the reconnection the results come out ordered by change id, 11 before 12, although the
    // peer sent 12 first. The two revocations share id 13 and come out by path, r1 before r2.
    EXPECT_EQ(a.listener.events(),
              (std::vector<std::u16string>{u"update /vl/12/a", u"update /vl/12/b", u"complete",
                                           u"update /vl/12/c", u"update /vl/12/d",
                                           u"revoked /vl/12/r1 13", u"revoked /vl/12/r2 13"}));
    const auto opens = peer.lines({R"("type":"OpenQuery")", R"("event":"recv")"});
    ASSERT_EQ(opens.size(), 4u);
    // A started at 0 and saw changes up to 9, so it asks again from 9 + 1 = 10 and does not get
    // old results a second time.
    EXPECT_NE(opens[2].find(R"("chid_min":{"int":10})"), std::string::npos) << opens[2];
    // B saw only change 5, and 5 + 1 is below its own minimum of 100, so the 100 stands. Resuming
    // may raise a query's lower bound but not reduce it.
    EXPECT_NE(opens[3].find(R"("chid_min":{"int":100})"), std::string::npos) << opens[3];
    // Re-opening reuses the existing entries: two queries, not four.
    EXPECT_EQ(volume.getChannel()->openQueryCount(), 2u);
}

TEST_F(RelayLoopbackTest, ResultsForAClosedQueryAreDropped) {
    // The peer answers the CloseQuery with one more update addressed to the query that was just
    // closed.
    const std::string script =
        R"("relay": {"CloseQuery": [{"toClosed": [)" + update(u"/vl/12/late", 3) + "]}]}";
    RelayOracle peer = RelayOracle::server(script);
    VlRemoteVolume volume;
    volume.setServer(u"127.0.0.1", peer.port());
    volume.connect();
    ASSERT_TRUE(vl_test::waitUntil([&] { return volume.isConnected(); }));
    LiveQuery live(volume, u"/vl/12", 0);
    live.query.open(&live.listener, VlQuery::kDefaultNotifyMask, false);
    ASSERT_TRUE(vl_test::waitUntil([&] { return live.listener.events().size() == 1; }));
    live.query.close();
    // Once the peer has the CloseQuery, the late update is on its way; the blocking request that
    // follows gives it time to arrive before the events are compared.
    ASSERT_TRUE(vl_test::waitUntil([&] { return peer.received("CloseQuery") == 1; }));
    std::unique_ptr<VlRecord> none;
    EXPECT_EQ(volume.getRecord(VlAuthToken(), VlPath(u"/vl/12/x"), none), 1);
    EXPECT_EQ(live.listener.events(), std::vector<std::u16string>{u"complete"});
}

TEST_F(RelayLoopbackTest, QueryOpenedBeforeTheFirstOpeningIsOpenedOnce) {
    RelayOracle peer = RelayOracle::server();
    VlRemoteVolume volume;
    volume.setServer(u"127.0.0.1", peer.port());
    LiveQuery live(volume, u"/vl/12", 0);
    // Opened before there is a connection. The query must go out when the channel opens, and not
    // once for the early open and again for the opening of the channel.
    live.query.open(&live.listener, VlQuery::kDefaultNotifyMask, false);
    volume.connect();
    ASSERT_TRUE(vl_test::waitUntil([&] { return live.listener.events().size() == 1; }));
    std::unique_ptr<VlRecord> none;
    // A second OpenQuery would reach the peer ahead of this request, so the count below is final
    // once the answer is here.
    EXPECT_EQ(volume.getRecord(VlAuthToken(), VlPath(u"/vl/12/x"), none), 1);
    EXPECT_EQ(peer.received("OpenQuery"), 1u);
    EXPECT_EQ(live.listener.events(), std::vector<std::u16string>{u"complete"});
}

TEST_F(RelayLoopbackTest, IncrementAnswersWithoutACounter) {
    const std::string plain = recordHex(object(u"/vl/12/n", 4));
    // Two answers that yield no counter: the first has status 7 and no record, the second reports
    // success but carries a plain object instead of a counter.
    RelayOracle peer = RelayOracle::server(
        R"("relay": {"IncrCounter": [{"reply": {"status": 7, "rec": null}},
                                     {"reply": {"status": 0, "rec": ")" +
        plain + R"("}}]})");
    VlRemoteVolume volume;
    volume.setServer(u"127.0.0.1", peer.port());
    volume.connect();
    CountingListener listener;
    // Sent without waiting for the connection, unlike in the tests above; a request made while the
    // channel is still opening must get its answer too.
    volume.incrCounter(VlAuthToken(), VlPath(u"/vl/12/n"), 1, 1, &listener);
    listener.releaseArming();
    ASSERT_TRUE(vl_test::waitUntil([&] { return listener.count() == 1; }));
    // The peer's status reaches the listener unchanged as an answer, not as an error.
    EXPECT_EQ(listener.answers, (std::vector<std::pair<bool, uint32_t>>{{false, 7}}));
    std::unique_ptr<VlDatastoreCounter> counter;
    // The peer said 0, yet the caller gets 3 and a null counter, because the record does not load
    // as one. Success from the peer alone is not enough.
    EXPECT_EQ(volume.incrCounter(VlAuthToken(), VlPath(u"/vl/12/n"), 1, 1, counter), 3);
    EXPECT_EQ(counter, nullptr);
}

TEST_F(RelayLoopbackTest, GetObjectWithTestReturnsWhatThePeerDelivered) {
    // The process's own store holds a matching record; it must never be the answer.
    VlRecord local = storedRecord(u"/vl/12/local", 0);
    // This record lies below the path that is queried, so a query run against the local store
    // would find it and make the first call return 0 instead of 1.
    ASSERT_EQ(store().saveRecord(vl_volume_test::superuserToken(), local, 0), 0);
    RelayOracle peer =
        RelayOracle::server(R"("relay": {"ExecuteQuery": [{"results": [)" + kComplete +
                            R"(]}, {"results": [)" + update(u"/vl/12/first", 8) + ", " +
                            update(u"/vl/12/second", 9) + ", " + kComplete + "]}]}");
    VlRemoteVolume volume;
    volume.setServer(u"127.0.0.1", peer.port());
    volume.connect();
    std::unique_ptr<VlDatastoreObject> found;
    const VlObjectType type(u"VlDatastoreObject");
    // The first scripted answer is a bare completion: nothing found gives 1 and leaves the result
    // null.
    EXPECT_EQ(volume.getObjectWithTest(VlAuthToken(), type, nullptr, VlPath(u"/vl/12"), found), 1);
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(volume.getObjectWithTest(VlAuthToken(), type, nullptr, VlPath(u"/vl/12"), found), 0);
    ASSERT_NE(found, nullptr);
    // Of the two objects delivered, the first is returned.
    EXPECT_EQ(found->getPath().getText(), u"/vl/12/first");
}

TEST_F(RelayLoopbackTest, ConfiguredRemoteVolumeIsMountedAndReachedThroughASession) {
    RelayOracle peer = RelayOracle::server(R"("relay": {"GetObject": [{"reply": {"status": 0,
        "rec": ")" + recordHex(object(u"/r/x", 6)) +
                                           R"("}}]})");
    // The manager is stopped before it gets a new configuration and started again afterwards,
    // which replaces the volumes it had.
    volumes().stop();
    volumes().Configure(*vl_volume_test::configRoot(
        "<volume_manager><local_volume mount_point=\"/\" id=\"7\" server=\"true\">"
        "<database type=\"MemDb\"/></local_volume><remote_volume hostname=\"127.0.0.1\" port=\"" +
        std::to_string(peer.port()) + "\" id=\"9\" mount_point=\"/r\"/></volume_manager>"));
    volumes().start();
    VlDatastoreSession session(static_cast<VlTaskManager*>(nullptr));
    session.open(VlAuthToken());
    std::unique_ptr<VlDatastoreObject> got;
    // The path lies below both mount points, "/" and "/r"; the longer one has to win. The single
    // GetObject counted at the peer shows that the local volume did not answer.
    EXPECT_EQ(session.getObject(VlPath(u"/r/x"), got), 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->getPath().getText(), u"/r/x");
    EXPECT_EQ(peer.received("GetObject"), 1u);
    auto* remote = dynamic_cast<VlRemoteVolume*>(volumes().getVolumeById(9));
    ASSERT_NE(remote, nullptr);
    EXPECT_TRUE(remote->isConnected());
    // The volume belongs to the manager and outlives the peer, which is local to this test, so its
    // channel is closed while the peer is still running.
    remote->getChannel()->close(nullptr);
}

TEST_F(RelayLoopbackTest, APeerCannotHaveTheConnectingSideCreateARelayServer) {
    // The count covers the whole process and other tests may build servers, so it is compared with
    // its value before the connection, not with zero.
    const int64_t made = VlVolumeRelayServer::constructedCount();
    RelayOracle peer = RelayOracle::server(R"("askCreate": "VlVolumeRelayServer")");
    VlRemoteVolume volume;
    volume.setServer(u"127.0.0.1", peer.port());
    volume.connect();
    // Waits for the reply to the peer's own request, found in the peer's log by its message id
    // -100. It must be there before answer[0] is read below.
    ASSERT_TRUE(vl_test::waitUntil([&] {
        return !peer.lines({R"("type":"vl.createchannel")", R"("msgID":-100)", R"("event":"recv")"})
                    .empty();
    }));
    const auto answer =
        peer.lines({R"("type":"vl.createchannel")", R"("msgID":-100)", R"("event":"recv")"});
    EXPECT_NE(answer[0].find(R"("status":6)"), std::string::npos) << answer[0];
    EXPECT_NE(answer[0].find("not authenticated"), std::string::npos) << answer[0];
    EXPECT_EQ(VlVolumeRelayServer::constructedCount(), made);
}

TEST_F(RelayLoopbackTest, PendingRequestsFailOnceWhenTheServingProcessDies) {
    // Ignored requests stay pending for good. There are two GetObject entries because an
    // asynchronous and a blocking one are sent, and their order does not matter as both are
    // ignored.
    RelayOracle peer = RelayOracle::server(
        R"("relay": {"GetObject": [{"ignore": true}, {"ignore": true}],
                     "IncrCounter": [{"ignore": true}], "ExecuteQuery": [{"ignore": true}]})");
    VlRemoteVolume volume;
    volume.setServer(u"127.0.0.1", peer.port());
    volume.connect();
    ASSERT_TRUE(vl_test::waitUntil([&] { return volume.isConnected(); }));
    CountingListener listener;
    volume.getRecord(VlAuthToken(), VlPath(u"/vl/12/async"), &listener);
    listener.releaseArming();
    // Blocking calls need threads of their own, since none of them returns before the peer is
    // killed.
    auto get = std::async(std::launch::async, [&] {
        std::unique_ptr<VlRecord> record;
        return volume.getRecord(VlAuthToken(), VlPath(u"/vl/12/x"), record);
    });
    auto incr = std::async(std::launch::async, [&] {
        std::unique_ptr<VlDatastoreCounter> counter;
        return volume.incrCounter(VlAuthToken(), VlPath(u"/vl/12/n"), 1, 1, counter);
    });
    // Declared before exec, so the future, which waits for its thread when destroyed, is gone
    // before the query that thread uses.
    LiveQuery live(volume, u"/vl/12", 0);
    auto exec = std::async(std::launch::async, [&] {
        return live.query.executeQuery(&live.listener, VlQuery::kDefaultNotifyMask);
    });
    // All four requests must have reached the peer before it dies; one sent later would test a
    // failed connection instead of a lost answer.
    ASSERT_TRUE(vl_test::waitUntil([&] {
        return peer.received("GetObject") == 2 && peer.received("IncrCounter") == 1 &&
               peer.received("ExecuteQuery") == 1;
    }));
    // SIGKILL leaves the peer no chance to answer or to close in an orderly way.
    peer.kill(SIGKILL);
    EXPECT_EQ(get.get(), 4);
    EXPECT_EQ(incr.get(), 3);
    // Unlike the other two calls, executeQuery returns 0 even though its results never came.
    EXPECT_EQ(exec.get(), 0);
    ASSERT_TRUE(vl_test::waitUntil([&] { return listener.count() >= 1; }));
    // Leaves time for a second failure report to turn up; the comparison below allows exactly one.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listener.errors, std::vector<int32_t>{4});
    EXPECT_TRUE(listener.answers.empty());
    // Closes the channel while listener and volume both still exist; the listener, declared later,
    // is destroyed first.
    volume.getChannel()->close(nullptr);
}

TEST_F(RelayLoopbackTest, ManyReconnectionsLeaveOneEntryAndOneCompletion) {
    // Each opening of the query is answered with its completion, then the connection drops.
    constexpr int kCycles = 100;
    std::string actions;
    // Runs kCycles + 1 times: 100 entries complete and drop the connection, the last one completes
    // and keeps it, so the checks below have a connection to work with.
    for (int i = 0; i <= kCycles; ++i) {
        actions += std::string(i ? ", " : "") + R"({"results": [)" + kComplete +
                   (i < kCycles ? R"(], "close": true})" : "]}");
    }
    RelayOracle peer = RelayOracle::server(R"("relay": {"OpenQuery": [)" + actions + "]}");
    const FastSeconds fast(std::chrono::milliseconds(5));
    {
        VlRemoteVolume volume;
        volume.setServer(u"127.0.0.1", peer.port());
        volume.connect();
        LiveQuery live(volume, u"/vl/12", 0);
        live.query.open(&live.listener, VlQuery::kDefaultNotifyMask, false);
        ASSERT_TRUE(vl_test::waitUntil([&] { return peer.received("OpenQuery") == kCycles + 1; }));
        std::unique_ptr<VlRecord> none;
        EXPECT_EQ(volume.getRecord(VlAuthToken(), VlPath(u"/vl/12/x"), none), 1);
        // The peer sent 101 completions, one for each opening, but the listener may see only the
        // first.
        EXPECT_EQ(live.listener.events(), std::vector<std::u16string>{u"complete"});
        EXPECT_EQ(volume.getChannel()->openQueryCount(), 1u);
        // The LiveQuery destructor calls close again after this, so closing a closed query has to
        // have no effect.
        live.query.close();
        EXPECT_EQ(volume.getChannel()->openQueryCount(), 0u);
    }
}
