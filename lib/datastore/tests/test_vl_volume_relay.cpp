// The volume relay with both ends in this process: a remote volume connected to the process's
// own listener works on the process's store through a relay server; a raw peer speaks the wire
// format to the relay server directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/query/vl_query.h"
#include "datastore/relay/vl_relay_format.h"
#include "datastore/relay/vl_relay_messages.h"
#include "datastore/serve/vl_volume_relay_server.h"
#include "datastore/session/vl_datastore_response_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/tests/relay_test_support.h"
#include "datastore/tests/session_test_support.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/task/vl_task_group.h"

namespace {

using namespace vl_relay_test;
using vl_session_test::LogCapture;
using vl_volume_test::storedRecord;

// The default id 99 is not the peer's own user 12, and the roles claim more than the peer has. A
// server that believed the token would therefore answer differently from what the tests expect.
VlAuthToken anyToken(int32_t userId = 99) {
    VlAuthToken token;
    token.setUserId(userId);
    token.setRoles(kSuperuserRole);  // never honoured: the server acts as the peer
    return token;
}

// Starts at 0 so that a read which sets nothing yields 0, which the check for a value above 0
// would catch.
int64_t chOf(const VlRecord& record) {
    int64_t ch = 0;
    VlRecordExchangeT::read(record, "ch", ch);
    return ch;
}

// The leaf is appended as it stands; an empty one gives "/vl/12/".
VlPath userPath(const char16_t* leaf) {
    return VlPath(std::u16string(u"/vl/12/") + leaf);
}

// Save replies in arrival order: status, "ch" and the record's "v".
class SaveCollector : public VlDatastoreResponseListener {
  public:
    // The typed null selects the constructor that takes a task manager.
    SaveCollector() : VlDatastoreResponseListener(static_cast<VlTaskManager*>(nullptr)) {}
    // Stopping here, in the most derived destructor, means that the lock and the replies still
    // exist while a last reply may be coming in. Left to the base class, it would run after both
    // were destroyed.
    ~SaveCollector() override { stop(); }

    void handleSaveObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override {
        // Replies come in on another thread than the one that polls replies(), so both take the
        // lock.
        std::lock_guard<std::mutex> lock(m_lock);
        // -1 marks a reply without a record. It cannot be mistaken for a saved value, since the
        // values written start at 0.
        int64_t v = -1;
        if (record) {
            VlRecordExchangeT::read(*record, "v", v);
        }
        m_replies.push_back({status, record ? chOf(*record) : -1, v});
    }

    struct Reply {
        uint32_t status;
        int64_t ch;
        int64_t v;
    };
    // Returns a copy, so the caller can go through it without the lock while further replies
    // arrive.
    std::vector<Reply> replies() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_replies;
    }

  private:
    std::mutex m_lock;
    std::vector<Reply> m_replies;
};

}  // namespace

TEST_F(RelayLoopbackTest, RecordOperationsThroughTheRemoteVolume) {
    VlRecord record = storedRecord(userPath(u"a").getText(), 0);
    ASSERT_EQ(remote().saveRecord(anyToken(), record, 0), 0);
    // The remote save writes the store's "ch" back into the caller's record. The next lines read
    // the same number from the store itself, past the relay, to show that it is not made up on the
    // client side.
    const int64_t ch = chOf(record);
    EXPECT_GT(ch, 0);
    std::unique_ptr<VlRecord> stored;
    ASSERT_EQ(store().getRecord(vl_volume_test::superuserToken(), userPath(u"a"), stored), 0);
    EXPECT_EQ(chOf(*stored), ch);

    std::unique_ptr<VlRecord> got;
    EXPECT_EQ(remote().getRecord(anyToken(), userPath(u"a"), got), 0);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(chOf(*got), ch);
    // A miss must also clear the out parameter: got still held the record from the call before.
    EXPECT_EQ(remote().getRecord(anyToken(), userPath(u"missing"), got), 1);
    EXPECT_EQ(got, nullptr);

    // Counters are for service identities only: the peer's own token decides, not the
    // request's superuser claim.
    std::unique_ptr<VlDatastoreCounter> counter;
    EXPECT_EQ(remote().incrCounter(anyToken(), userPath(u"n"), 10, 5, counter), 3);
    EXPECT_EQ(counter, nullptr);

    EXPECT_EQ(remote().removeRecord(anyToken(), userPath(u"a"), 0), 0);
    EXPECT_EQ(remote().getRecord(anyToken(), userPath(u"a"), got), 1);
    VlPath dsid;
    // Reserving an id is refused with 3 just like the counter, although the token claims superuser
    // and names the peer's own user number 12.
    EXPECT_EQ(remote().reserveDsId(anyToken(), 12, dsid), 3);
}

TEST_F(RelayLoopbackTest, IncrementReturnsTheCounterToAServiceIdentity) {
    // Set before remote() is first used in this test. The tokens sent below are empty, so the
    // right to use counters comes from how the peer authenticated and not from the request.
    m_handler.superuser = true;
    std::unique_ptr<VlDatastoreCounter> counter;
    ASSERT_EQ(remote().incrCounter(VlAuthToken(), VlPath(u"/counters/n"), 10, 5, counter), 0);
    ASSERT_NE(counter, nullptr);
    // The starting value is taken as it comes and only the growth is checked: first + 5, then
    // first + 5 + 8589934592. The 10 passed again in the second call adds nothing to a counter
    // that exists.
    const uint64_t first = counter->getValue();
    ASSERT_EQ(remote().incrCounter(VlAuthToken(), VlPath(u"/counters/n"), 10, 5, counter), 0);
    EXPECT_EQ(counter->getValue(), first + 5);
    // Values above 2^32 survive the way there and back.
    ASSERT_EQ(
        remote().incrCounter(VlAuthToken(), VlPath(u"/counters/n"), 0, int64_t{1} << 33, counter),
        0);
    EXPECT_EQ(counter->getValue(), first + 5 + (uint64_t{1} << 33));
}

TEST_F(RelayLoopbackTest, ClosedQueryForgetsItsRelayIdAndReopensAsANewOne) {
    VlDatastoreSession session(&remote(), nullptr);
    session.open(anyToken());
    vl_volume_test::RecordingListener listener(session);
    VlQuery query(&session);
    query.setPath(VlPath(u"/vl/12"));
    query.open(&listener, VlQuery::kDefaultNotifyMask, false);
    // Results are delivered on another thread, so the test has to wait before it looks. The bucket
    // is still empty, which makes "complete" the only event.
    ASSERT_TRUE(vl_test::waitUntil([&] { return !listener.events().empty(); }));
    EXPECT_EQ(listener.events(), std::vector<std::u16string>{u"complete"});
    // The id is nonzero while the query is open on the relay and goes back to 0 on close. It is
    // kept here to show further down that a reopened query is not given the old one.
    const uint32_t firstId = query.getQueryId();
    EXPECT_NE(firstId, 0u);
    EXPECT_EQ(remote().getChannel()->openQueryCount(), 1u);

    // A later save reaches the live query.
    VlRecord record = storedRecord(userPath(u"live").getText(), 0);
    ASSERT_EQ(remote().saveRecord(anyToken(), record, 0), 0);
    ASSERT_TRUE(vl_test::waitUntil([&] { return listener.events().size() == 2; }));
    EXPECT_EQ(listener.events()[1], u"update /vl/12/live");

    query.close();
    // Checked without waiting: close() has to clear the id and drop the query from the channel
    // before it returns.
    EXPECT_EQ(query.getQueryId(), 0u);
    EXPECT_EQ(remote().getChannel()->openQueryCount(), 0u);
    // Emptied so that the count of 2 below is made up of new events: the record saved above, now
    // found by the query, and its completion.
    listener.clear();
    query.setSession(&session);
    query.open(&listener, VlQuery::kDefaultNotifyMask, false);
    ASSERT_TRUE(vl_test::waitUntil([&] { return listener.events().size() == 2; }));
    EXPECT_NE(query.getQueryId(), 0u);
    EXPECT_NE(query.getQueryId(), firstId);
    query.close();
}

TEST_F(RelayLoopbackTest, OneExecutionDeliversEveryMatchThenCompletes) {
    for (const char16_t* leaf : {u"e1", u"e2", u"e3"}) {
        VlRecord record = storedRecord(userPath(leaf).getText(), 0);
        ASSERT_EQ(remote().saveRecord(anyToken(), record, 0), 0);
    }
    VlDatastoreSession session(&remote(), nullptr);
    session.open(anyToken());
    vl_volume_test::RecordingListener listener(session);
    VlQuery query(&session);
    query.setPath(VlPath(u"/vl/12"));
    // Unlike open(), executeQuery returns after the results were delivered, so the events can be
    // compared at once, with no wait.
    ASSERT_EQ(query.executeQuery(&listener, VlQuery::kDefaultNotifyMask), 0);
    EXPECT_EQ(listener.events(),
              (std::vector<std::u16string>{u"update /vl/12/e1", u"update /vl/12/e2",
                                           u"update /vl/12/e3", u"complete"}));

    // The same match through getObjectWithTest: the first delivered, or 1 when none.
    std::unique_ptr<VlDatastoreObject> object;
    EXPECT_EQ(remote().getObjectWithTest(anyToken(), VlObjectType(u"VlDatastoreObject"), nullptr,
                                         VlPath(u"/vl/12"), object),
              0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->getPath().getText(), u"/vl/12/e1");
    // Emptied first, so that the null check below is about this call and not about the object
    // found before.
    object.reset();
    // No object in the bucket is a VlUser, so the type alone rules out the three records, and the
    // call returns 1 as for a missing record.
    EXPECT_EQ(remote().getObjectWithTest(anyToken(), VlObjectType(u"VlUser"), nullptr,
                                         VlPath(u"/vl/12"), object),
              1);
    EXPECT_EQ(object, nullptr);
}

TEST_F(RelayLoopbackTest, SavesOfOneChannelRunInArrivalOrder) {
    constexpr int kSaves = 1000;
    SaveCollector collector;
    VlVolumeRelayClient& client = *remote().getChannel();
    // The thousand saves go to one path without waiting for replies in between, so many are under
    // way together and a server running them side by side would mix them up.
    for (int i = 0; i < kSaves; ++i) {
        VlRecord record = storedRecord(userPath(u"seq").getText(), 0);
        VlRecordExchangeT::write(record, "v", int64_t{i});
        client.relaySave(anyToken(), record, &collector, 0);
    }
    collector.releaseArming();
    ASSERT_TRUE(vl_test::waitUntil([&] { return collector.replies().size() == kSaves; }));
    const std::vector<SaveCollector::Reply> replies = collector.replies();
    for (int i = 0; i < kSaves; ++i) {
        // Two things are checked for each position. Reply i must carry the value of save i, which
        // gives the order of the replies; and "ch" must rise from one reply to the next, which
        // gives the order in which the store ran them.
        EXPECT_EQ(replies[i].status, 0u) << i;
        EXPECT_EQ(replies[i].v, i) << i;
        if (i > 0) {
            EXPECT_GT(replies[i].ch, replies[i - 1].ch) << i;
        }
    }
    std::unique_ptr<VlRecord> last;
    ASSERT_EQ(remote().getRecord(anyToken(), userPath(u"seq"), last), 0);
    int64_t v = -1;
    VlRecordExchangeT::read(*last, "v", v);
    // The values ran from 0 to 999, so the last save to run must have left 999 in the store.
    EXPECT_EQ(v, kSaves - 1);
}

TEST_F(RelayLoopbackTest, BlockingCallOnTheRemoteVolumeThreadIsRefused) {
    LogCapture log(u"datastore.remotevolume", kLogError);
    std::promise<int32_t> result;
    // Fetched on the test thread, so that the task below makes no call on the remote volume's
    // thread other than the blocking one under test.
    VlRemoteVolume& volume = remote();
    class Call : public VlTask {
      public:
        // Holds references to locals of the test. They stay valid because the test waits for the
        // result and then for the group before it returns.
        Call(VlRemoteVolume& v, std::promise<int32_t>& r) : m_v(v), m_r(r) {}
        void execute() override {
            std::unique_ptr<VlRecord> record;
            // Passes the status to the test thread. The call has to return for this to happen; if
            // it blocked the thread instead of refusing, the test would hang in get().
            m_r.set_value(m_v.getRecord(VlAuthToken(), VlPath(u"/vl/12/x"), record));
        }

      private:
        VlRemoteVolume& m_v;
        std::promise<int32_t>& m_r;
    };
    VlTaskGroup group(true, false, &VlRemoteVolTaskMgr::instance());
    group.start();
    group.addTask(new Call(volume, result));
    // Blocks until the task has stored its status, which also means that the log line checked
    // below has been written.
    EXPECT_EQ(result.get_future().get(), 3);
    group.waitForAllTasks();
    EXPECT_TRUE(log.has(u"error", u"blocking getRecord refused on the VlRemoteVolTaskMgr thread"));
}

// ---- the relay server on the wire --------------------------------------------------------------

namespace {

constexpr int32_t kChannel = 5;

// The query result `reply` carries; null, with a failure that names the reply's type and
// status, when it carries none.
std::unique_ptr<VlRemoteQueryResult> queryResultOf(VlMessage& reply) {
    const VlMessageHeader& header = reply.header();
    // Takes the record out of the message. The header stays in the reply, so the failure text
    // below can still name it.
    std::unique_ptr<VlRecord> record = reply.releaseRecord();
    if (record == nullptr) {
        ADD_FAILURE() << "no result in " << narrow(header.m_strType) << " " << header.m_msgID
                      << " (status " << header.m_iStatus << " \"" << narrow(header.m_strStatus)
                      << "\")";
        return nullptr;
    }
    auto loaded = std::make_unique<VlRemoteQueryResult>();
    loaded->load(*record);
    return loaded;
}

// A raw peer that authenticated as user 12 and created a relay server on channel 5; the
// server's "DevSchema" is already read.
class RelayPeer : public RawPeer {
  public:
    explicit RelayPeer(uint16_t port) : RawPeer(port) {}

    // The server opens its end, and so sends "DevSchema", before it answers the creation.
    void open() {
        // The ASSERT macros return from the function they stand in, which is why open() is void.
        // After a failure here the calling test goes on, but without a working channel.
        ASSERT_TRUE(authenticate());
        VlCreateChanRequest create;
        create.channelID = kChannel;
        create.objectType = vl_relay::kServerObjectType;
        // Sent on channel 0 because channel 5 does not exist until this request has been carried
        // out.
        const int32_t createId = request(0, create, vl_msg::kTypeCreateChannel);
        std::unique_ptr<VlMessage> schema = receive();
        ASSERT_NE(schema, nullptr);
        std::unique_ptr<VlMessage> created = receiveReply(createId);
        ASSERT_NE(created, nullptr);
        EXPECT_EQ(created->header().m_iStatus, 0);
        EXPECT_EQ(schema->header().m_strType, u"DevSchema");
        EXPECT_EQ(schema->header().m_channelID, kChannel);
        EXPECT_EQ(schema->header().m_flags, 0u);
        std::unique_ptr<VlRecord> record = schema->releaseRecord();
        ASSERT_NE(record, nullptr) << narrow(schema->header().m_strType);
        VlSchemaMsg body;
        body.load(*record);
        EXPECT_EQ(body.m_iSchemaVersion, 20u);
    }

    // GetObject of `path` with a token that claims to be a superuser.
    std::unique_ptr<VlDatastoreMsg> get(const VlPath& path, uint32_t* headerStatus = nullptr) {
        VlPathMsg body;
        body.m_path = path;
        body.m_token = anyToken();
        // The request and its reply have the same type. Pass headerStatus to learn the status of
        // the message itself, which is separate from the one in the body.
        return replyTo(request(kChannel, body, vl_relay::kTypeGetObject), vl_relay::kTypeGetObject,
                       headerStatus);
    }

    // A query on `path` (ExecuteQuery or OpenQuery, as `type` says) with a token that claims to
    // be a superuser; the request's id.
    int32_t query(const VlPath& path, const char16_t* type) {
        VlQueryMsg body;
        // Built without a session: the query is never opened on this side and just carries the
        // path to the server.
        body.m_query = std::make_unique<VlQuery>(nullptr);
        body.m_query->setPath(path);
        body.m_token = anyToken();
        // The id returned does double duty: the results come as replies to it, and CloseQuery
        // names the open query by the same number.
        return request(kChannel, body, type);
    }

    // Null means that no reply came. Otherwise there is a body to look at, but it stays at its
    // defaults when the header reports an error or the message has no record.
    std::unique_ptr<VlDatastoreMsg> replyTo(int32_t id, const char16_t* type,
                                            uint32_t* headerStatus = nullptr) {
        std::unique_ptr<VlMessage> reply = receiveReply(id);
        if (reply == nullptr) {
            return nullptr;
        }
        EXPECT_EQ(reply->header().m_strType, type);
        EXPECT_EQ(reply->header().m_channelID, kChannel);
        if (headerStatus != nullptr) {
            *headerStatus = static_cast<uint32_t>(reply->header().m_iStatus);
        }
        auto body = std::make_unique<VlDatastoreMsg>();
        // A body is parsed only if the header status is 0. The store's own refusals, such as 1 or
        // 2, travel in the body's m_iStatus under a header status of 0, so they still get through.
        if (std::unique_ptr<VlRecord> record = reply->releaseRecord();
            record && reply->header().m_iStatus == 0) {
            body->load(*record);
        }
        return body;
    }
};

}  // namespace

TEST_F(RelayLoopbackTest, RequestsRunWithThePeersOwnIdentity) {
    const VlAuthToken root = vl_volume_test::superuserToken();
    VlRecord own = storedRecord(VlDsIdManager::instance().getQuotaDsId(12).getText(), 0);
    VlRecord other = storedRecord(VlDsIdManager::instance().getQuotaDsId(13).getText(), 0);
    VlRecord login = storedRecord(u"/vl/1/login_info", 0);
    for (VlRecord* record : {&own, &other, &login}) {
        // Written straight to the store as a superuser, so all three records exist. A later status
        // 2 therefore means refused, not missing.
        ASSERT_EQ(store().saveRecord(root, *record, 0), 0);
    }
    RelayPeer peer(m_port);
    peer.open();
    const struct {
        VlPath path;
        uint32_t status;
    } cases[] = {
        {VlDsIdManager::instance().getQuotaDsId(12), 0},
        {VlDsIdManager::instance().getQuotaDsId(13), 2},
        {VlPath(u"/vl/1/login_info"), 2},
        {userPath(u"none"), 1},
    };
    for (const auto& c : cases) {
        std::unique_ptr<VlDatastoreMsg> reply = peer.get(c.path);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->m_iStatus, c.status) << wideToOsUtf8(c.path.getText());
        // A refusal must not bring the record along: the body has one exactly when its status is
        // 0.
        EXPECT_EQ(reply->m_record != nullptr, c.status == 0);
    }
}

TEST_F(RelayLoopbackTest, RequestsThatCannotBeServedAreNotRun) {
    LogCapture log(u"datastore.volumerelayserver", kLogError);
    RelayPeer peer(m_port);
    peer.open();
    // A SaveObject without a record: answered with status 3, no store call.
    VlDatastoreMsg save;
    save.m_token = anyToken();
    const int32_t saveId = peer.request(kChannel, save, vl_relay::kTypeSaveObject);
    std::unique_ptr<VlDatastoreMsg> refused = peer.replyTo(saveId, vl_relay::kTypeSaveObject);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->m_iStatus, 3u);
    // An ExecuteQuery without a query: the end of its results, telling status 3.
    VlQueryMsg noQuery;
    noQuery.m_token = anyToken();
    const int32_t queryId = peer.request(kChannel, noQuery, vl_relay::kTypeExecuteQuery);
    std::unique_ptr<VlMessage> end = peer.receiveReply(queryId);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->header().m_strType, vl_relay::kTypeQueryResult);
    // The text compared is 25 characters long. Cutting the status there allows an explanation to
    // follow, as in "query ended with status 2: A connection may keep ...".
    EXPECT_EQ(end->header().m_strStatus.substr(0, 25), u"query ended with status 3");
    std::unique_ptr<VlRemoteQueryResult> ended = queryResultOf(*end);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(ended->m_iType, 3);
    // A CloseQuery for a query that is not open.
    VlQuery unknown(nullptr);
    unknown.setQueryId(4711);
    // The request id is not kept, because no reply to it is expected.
    peer.request(kChannel, unknown, vl_relay::kTypeCloseQuery);
    // The next reply on the channel is the one to the next request: nothing answered the close.
    std::unique_ptr<VlDatastoreMsg> reply = peer.get(userPath(u"none"));
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->m_iStatus, 1u);
    EXPECT_TRUE(log.has(u"error", u"VlSaveObjectRequestHdlr::recv - NULL record"));
    std::unique_ptr<VlRecord> stored;
    EXPECT_EQ(store().getRecord(vl_volume_test::superuserToken(), userPath(u"none"), stored), 1);
    // A body of another class: status 3 in the header (the connection then drops the input).
    VlSchemaMsg wrong;
    const int32_t wrongId = peer.request(kChannel, wrong, vl_relay::kTypeGetObject);
    // Read with receiveReply and not replyTo, because the text in the header is checked and there
    // is no body to load.
    std::unique_ptr<VlMessage> parseError = peer.receiveReply(wrongId);
    ASSERT_NE(parseError, nullptr);
    EXPECT_EQ(parseError->header().m_strType, vl_relay::kTypeGetObject);
    EXPECT_EQ(parseError->header().m_iStatus, 3);
    EXPECT_EQ(parseError->header().m_strStatus, u"Could not parse message body");
}

TEST_F(RelayLoopbackTest, ExecuteQueryIsAnsweredByResultsEndingWithOneCompletion) {
    for (const char16_t* leaf : {u"q1", u"q2"}) {
        VlRecord record = storedRecord(userPath(leaf).getText(), 0);
        ASSERT_EQ(store().saveRecord(vl_volume_test::superuserToken(), record, 0), 0);
    }
    RelayPeer peer(m_port);
    peer.open();
    const int32_t id = peer.query(VlPath(u"/vl/12"), vl_relay::kTypeExecuteQuery);
    std::vector<int32_t> kinds;
    // empty() is tested first because back() on an empty vector is undefined. Should the
    // completion never come, the ASSERT on a null reply ends the loop.
    while (kinds.empty() || kinds.back() != vl_relay::kResultUpdatesComplete) {
        std::unique_ptr<VlMessage> result = peer.receiveReply(id);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->header().m_strType, vl_relay::kTypeQueryResult);
        std::unique_ptr<VlRemoteQueryResult> loaded = queryResultOf(*result);
        ASSERT_NE(loaded, nullptr);
        kinds.push_back(loaded->m_iType);
    }
    // The two saved records give an update (1) each, and the completion (3) comes once and last,
    // all as replies to the same request id.
    EXPECT_EQ(kinds, (std::vector<int32_t>{1, 1, 3}));
}

TEST_F(RelayLoopbackTest, NoRelayServerForAPeerThatDidNotAuthenticate) {
    // The count belongs to the class and grows with servers made by other tests too, so the test
    // compares it with its value before the request.
    const int64_t made = VlVolumeRelayServer::constructedCount();
    RawPeer peer(m_port);
    ASSERT_NE(peer.hello(), nullptr);
    // The peer said hello but did not authenticate. The count below shows that the refusal came
    // before a server object was built, not that one was built and thrown away.
    EXPECT_EQ(peer.createChannel(kChannel, vl_relay::kServerObjectType), 6);
    EXPECT_EQ(VlVolumeRelayServer::constructedCount(), made);
}

TEST_F(RelayLoopbackTest, RelayServerOpenedWithoutAuthenticatedPeerClosesAndRunsNothing) {
    LogCapture log(u"datastore.volumerelayserver", kLogError);
    RawPeer peer(m_port);
    ASSERT_NE(peer.hello(), nullptr);
    VlConnectionRef connection = connectionOf(peer.key());
    ASSERT_TRUE(connection);
    // Made by hand and opened on the server's end of the connection, going round the refusal to
    // create such a channel. This tests the relay server's own check.
    VlVolumeRelayServer server;
    server.setChannelID(kChannel);
    server.opened(connection.get());
    EXPECT_EQ(server.getState(), VlMessageChannel::kClosed);
    EXPECT_FALSE(server.isAuthorized());
    VlPathMsg body;
    body.m_path = userPath(u"x");
    VlMessage request(server.messageSource(), body, vl_relay::kTypeGetObject, 0, 1);
    // Closed: the request is dropped before any handler (which would drop it too).
    server.recvMessage(request, connection.get());
    // Handlers run on the server's task group, so the log may be judged only once the group is
    // idle.
    server.execGroup().waitForAllTasks();
    EXPECT_TRUE(log.has(u"error", u"volume relay opened without an authenticated peer"));
    // Tells the two barriers apart: the line a handler would log is missing, so the closed channel
    // dropped the request earlier.
    EXPECT_FALSE(log.has(u"error", u"on a channel without an authenticated peer dropped"));
    // Were it open, its handlers still run nothing for a peer nobody vouched for.
    server.setStatus(VlMessageChannel::kOpened);
    server.recvMessage(request, connection.get());
    server.execGroup().waitForAllTasks();
    EXPECT_TRUE(log.has(u"error", u"on a channel without an authenticated peer dropped"));
}

TEST_F(RelayLoopbackTest, QueriesThatTheStoreRefusesEndWithItsStatus) {
    RelayPeer peer(m_port);
    peer.open();
    // Outside every bucket: the store neither answers nor completes; the peer hears the end.
    for (const char16_t* path : {u"/", u"/vl"}) {
        const int32_t id = peer.query(VlPath(path), vl_relay::kTypeExecuteQuery);
        std::unique_ptr<VlMessage> end = peer.receiveReply(id);
        ASSERT_NE(end, nullptr) << wideToOsUtf8(path);
        EXPECT_EQ(end->header().m_strType, vl_relay::kTypeQueryResult);
        // The header status stays 0 although the query was refused. The message is a proper query
        // result, and the refusal is told in its status text.
        EXPECT_EQ(end->header().m_iStatus, 0);
        EXPECT_EQ(end->header().m_strStatus, u"query ended with status 2");
        std::unique_ptr<VlRemoteQueryResult> loaded = queryResultOf(*end);
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(loaded->m_iType, vl_relay::kResultUpdatesComplete);
    }
}

TEST_F(RelayLoopbackTest, APeersLocalOnlyFieldsNeverReachTheStore) {
    RelayPeer peer(m_port);
    peer.open();
    // A new record (local save) and a merge into it (sync upload), each naming local fields.
    for (uint32_t flags : {0u, 8u}) {
        VlRecord record = storedRecord(userPath(u"local").getText(), 0);
        record.getOrCreateField("LocalPath").setPath(VlPath(u"/etc/passwd"), vl_record::kFlagLocal);
        VlRecord member;
        member.getOrCreateField("HaveLocalCopy").setBool(true, vl_record::kFlagLocal);
        // An ordinary field beside the local one. It has to survive, which shows that single
        // fields are taken out and not the whole sub-record.
        member.getOrCreateField("cb_total").setUInt32(5);
        record.getOrCreateField("global_map").setSubrecord(member);
        VlDatastoreMsg save;
        save.m_token = anyToken();
        save.m_record = std::make_unique<VlRecord>(record);
        save.m_iFlags = flags;
        std::unique_ptr<VlDatastoreMsg> reply = peer.replyTo(
            peer.request(kChannel, save, vl_relay::kTypeSaveObject), vl_relay::kTypeSaveObject);
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->m_iStatus, 0u) << flags;
        // Read back from the store itself: a reply through the relay would have its local fields
        // removed on the way out and could not show what was stored.
        std::unique_ptr<VlRecord> stored;
        ASSERT_EQ(store().getRecord(vl_volume_test::superuserToken(), userPath(u"local"), stored),
                  0);
        EXPECT_FALSE(stored->getField("LocalPath").isValid()) << flags;
        VlRecord kept(VlRecord::kUnbound);
        ASSERT_TRUE(stored->getField("global_map").getSubrecord(kept));
        EXPECT_FALSE(kept.getField("HaveLocalCopy").isValid()) << flags;
        EXPECT_TRUE(kept.getField("cb_total").isValid()) << flags;
    }
}

namespace {

// The names of the fields flagged local (1), at any depth (sub-records and embedded records).
std::vector<std::string> localFields(const VlRecord& record, const std::string& where = "") {
    std::vector<std::string> found;
    for (uint32_t index = 0; index < record.fieldCount(); ++index) {
        const VlRecordField field = record.getFieldAt(index);
        const std::string name = where + field.getName();
        // Tests the one bit, so a field with further flags set is found too. A field listed here
        // is still searched for nested ones.
        if ((field.getFlags() & vl_record::kFlagLocal) != 0) {
            found.push_back(name);
        }
        VlRecord sub(VlRecord::kUnbound);
        bool nested = false;
        // A binary field may hold an embedded record or plain bytes, and the kind does not tell
        // which. Trying to read it as a record is the test, and the exception means there is
        // nothing to descend into.
        try {
            nested = field.getType() == vl_record::kKindRecord   ? field.openSubrecord(sub)
                     : field.getType() == vl_record::kKindBinary ? field.getSubrecord(sub)
                                                                 : false;
        } catch (const VlException&) {
            nested = false;  // plain bytes
        }
        if (nested) {
            // The name with "/" becomes the prefix one level down. The strings can be moved out
            // because the returned vector is a temporary that lives until the loop ends.
            for (std::string& inner : localFields(sub, name + "/")) {
                found.push_back(std::move(inner));
            }
        }
    }
    return found;
}

// A record of the peer's bucket as the server keeps it: its own file place and a member that
// knows it has the file, local to the server, in a sub-record and in an embedded record.
VlRecord serversOwnRecord(const char16_t* leaf) {
    VlRecord record = storedRecord(userPath(leaf).getText(), 0);
    record.getOrCreateField("LocalPath").setPath(VlPath(u"/srv/files/12/x"), vl_record::kFlagLocal);
    VlRecord member;
    member.getOrCreateField("HaveLocalCopy").setBool(true, vl_record::kFlagLocal);
    member.getOrCreateField("cb_total").setUInt32(5);
    record.getOrCreateField("global_map").setSubrecord(member);
    // The same member goes in a second time in embedded form, which localFields meets as a binary
    // field. A filter that handled sub-records alone would miss it.
    record.getOrCreateField("embedded").setSubrecord(member, vl_record::kEmbedRecord);
    return record;
}

}  // namespace

TEST_F(RelayLoopbackTest, TheServersLocalOnlyFieldsNeverReachThePeer) {
    VlRecord record = serversOwnRecord(u"served");
    ASSERT_EQ(store().saveRecord(vl_volume_test::superuserToken(), record, 0), 0);
    std::unique_ptr<VlRecord> kept;
    ASSERT_EQ(store().getRecord(vl_volume_test::superuserToken(), userPath(u"served"), kept), 0);
    const std::vector<std::string> local = localFields(*kept);
    // Makes sure that the store really holds the three local fields. Without this, the empty lists
    // expected from the relay below would prove nothing.
    for (const char* name : {"LocalPath", "embedded/HaveLocalCopy", "global_map/HaveLocalCopy"}) {
        ASSERT_NE(std::find(local.begin(), local.end(), name), local.end()) << name;
    }
    RelayPeer peer(m_port);
    peer.open();
    // GetObject.
    std::unique_ptr<VlDatastoreMsg> got = peer.get(userPath(u"served"));
    ASSERT_NE(got, nullptr);
    ASSERT_NE(got->m_record, nullptr);
    // Compared with an empty list rather than tested with empty(), so that a failure prints the
    // names of the fields that got through.
    EXPECT_EQ(localFields(*got->m_record), std::vector<std::string>{});
    EXPECT_TRUE(got->m_record->getField("global_map").isValid());
    // SaveObject: the stored record comes back without them too.
    VlDatastoreMsg save;
    save.m_token = anyToken();
    // The record sent has no local fields of its own, so any found in the reply would have to come
    // from the copy in the store.
    save.m_record = std::make_unique<VlRecord>(storedRecord(userPath(u"served").getText(), 0));
    save.m_record->getOrCreateField("dn").setString(u"renamed");
    std::unique_ptr<VlDatastoreMsg> saved = peer.replyTo(
        peer.request(kChannel, save, vl_relay::kTypeSaveObject), vl_relay::kTypeSaveObject);
    ASSERT_NE(saved, nullptr);
    ASSERT_NE(saved->m_record, nullptr);
    EXPECT_EQ(localFields(*saved->m_record), std::vector<std::string>{});
    // Query results.
    const int32_t id = peer.query(VlPath(u"/vl/12"), vl_relay::kTypeExecuteQuery);
    // Counted so that the loop cannot pass by seeing no record at all. The save above used the
    // same path, so the bucket still holds one record.
    int updates = 0;
    for (;;) {
        std::unique_ptr<VlMessage> result = peer.receiveReply(id);
        ASSERT_NE(result, nullptr);
        std::unique_ptr<VlRemoteQueryResult> loaded = queryResultOf(*result);
        ASSERT_NE(loaded, nullptr);
        if (loaded->m_iType == vl_relay::kResultUpdatesComplete) {
            break;
        }
        ASSERT_NE(loaded->m_record, nullptr);
        EXPECT_EQ(localFields(*loaded->m_record), std::vector<std::string>{});
        ++updates;
    }
    EXPECT_EQ(updates, 1);
}

TEST_F(RelayLoopbackTest, APeersLocalPathNeverReachesTheStoreWhateverItsFlags) {
    RelayPeer peer(m_port);
    peer.open();
    // Unflagged, at the top, in a member and in an embedded record.
    VlRecord record = storedRecord(userPath(u"unflagged").getText(), 0);
    // Flag 0 means that the field does not declare itself local. It has to be recognised by its
    // name, where the test before this one marks its fields with the flag.
    record.getOrCreateField("LocalPath").setPath(VlPath(u"/etc/passwd"), 0);
    VlRecord member;
    member.getOrCreateField("LocalPath").setPath(VlPath(u"/etc/shadow"), 0);
    member.getOrCreateField("cb_total").setUInt32(5);
    record.getOrCreateField("global_map").setSubrecord(member);
    record.getOrCreateField("embedded").setSubrecord(member, vl_record::kEmbedRecord);
    VlDatastoreMsg save;
    save.m_token = anyToken();
    save.m_record = std::make_unique<VlRecord>(record);
    std::unique_ptr<VlDatastoreMsg> reply = peer.replyTo(
        peer.request(kChannel, save, vl_relay::kTypeSaveObject), vl_relay::kTypeSaveObject);
    ASSERT_NE(reply, nullptr);
    // The save itself succeeds. The path is dropped without an error to the peer.
    EXPECT_EQ(reply->m_iStatus, 0u);
    std::unique_ptr<VlRecord> stored;
    ASSERT_EQ(store().getRecord(vl_volume_test::superuserToken(), userPath(u"unflagged"), stored),
              0);
    EXPECT_FALSE(stored->getField("LocalPath").isValid());
    for (const char* name : {"global_map", "embedded"}) {
        VlRecord kept(VlRecord::kUnbound);
        ASSERT_TRUE(stored->getField(name).getSubrecord(kept)) << name;
        EXPECT_FALSE(kept.getField("LocalPath").isValid()) << name;
        // The neighbour field is still there in both forms, so the nested records were filtered
        // and not discarded.
        EXPECT_TRUE(kept.getField("cb_total").isValid()) << name;
    }
}

TEST_F(RelayLoopbackTest, ARefusedOpenQueryEndsItsResultsAndKeepsTheChannel) {
    RelayPeer peer(m_port);
    peer.open();
    const int32_t id = peer.query(VlPath(u"/vl"), vl_relay::kTypeOpenQuery);
    std::unique_ptr<VlMessage> end = peer.receiveReply(id);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end->header().m_strType, vl_relay::kTypeQueryResult);
    // rfind with position 0 can match only at the very start, so this is a "begins with" test. The
    // number that follows is left open.
    EXPECT_EQ(end->header().m_strStatus.rfind(u"query ended with status ", 0), 0u)
        << wideToOsUtf8(end->header().m_strStatus);
    std::unique_ptr<VlRemoteQueryResult> loaded = queryResultOf(*end);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->m_iType, vl_relay::kResultUpdatesComplete);
    // The channel still answers.
    std::unique_ptr<VlDatastoreMsg> reply = peer.get(userPath(u"none"));
    ASSERT_NE(reply, nullptr);
    // Status 1 is the normal answer for a path with nothing stored, so the request was really run
    // on the same channel after the refusal.
    EXPECT_EQ(reply->m_iStatus, 1u);
}

TEST(RelayNoticeRoomTest, OneUsersNoticesShareOneRoomAndHoldNoOtherUserBack) {
    // Owners as turnOwner gives them: users by id, an anonymous peer by its connection (< 0).
    constexpr int64_t kCarol = 7001;
    constexpr int64_t kAlice = 7002;
    constexpr int64_t kAnonymous = -7003;
    constexpr uint64_t kRoom = VlVolumeRelayServer::kNoticeBytesAtOnce;
    constexpr uint64_t kLarge = uint64_t{60} << 20;
    // Small notices go side by side up to the room; past it the next waits, on any channel.
    EXPECT_TRUE(VlVolumeRelayServer::claimNoticeBytes(kCarol, kRoom - 10));
    // Fills the room exactly: (kRoom - 10) + 10 = kRoom is still granted, and the single byte
    // after it is refused. The limit itself is thus allowed.
    EXPECT_TRUE(VlVolumeRelayServer::claimNoticeBytes(kCarol, 10));
    EXPECT_FALSE(VlVolumeRelayServer::claimNoticeBytes(kCarol, 1));
    // Her notices being made hold back no one else's.
    EXPECT_TRUE(VlVolumeRelayServer::claimNoticeBytes(kAlice, kLarge));
    EXPECT_TRUE(VlVolumeRelayServer::claimNoticeBytes(kAnonymous, kLarge));
    EXPECT_FALSE(VlVolumeRelayServer::claimNoticeBytes(kAlice, 1));
    // A large notice goes alone once hers went out.
    VlVolumeRelayServer::noticeMade(kCarol, kRoom - 10);
    // Ten bytes are still claimed, and that is enough to hold the large notice back. It is granted
    // below, once the owner's count is down to 0.
    EXPECT_FALSE(VlVolumeRelayServer::claimNoticeBytes(kCarol, kLarge));
    VlVolumeRelayServer::noticeMade(kCarol, 10);
    // Two claims were refused along the way. Reaching exactly 0 after giving back the two granted
    // ones shows that a refused claim adds nothing.
    EXPECT_EQ(VlVolumeRelayServer::noticeBytesOf(kCarol), 0u);
    EXPECT_TRUE(VlVolumeRelayServer::claimNoticeBytes(kCarol, kLarge));
    for (const int64_t owner : {kCarol, kAlice, kAnonymous}) {
        VlVolumeRelayServer::noticeMade(owner, kLarge);
        EXPECT_EQ(VlVolumeRelayServer::noticeBytesOf(owner), 0u) << owner;
    }
}

TEST_F(RelayLoopbackTest, LiveQueriesAreBoundedPerConnectionAndPerUser) {
    constexpr size_t kPerConnection = VlVolumeRelayServer::kMaxLiveQueriesPerConnection;
    constexpr size_t kPerUser = VlVolumeRelayServer::kMaxLiveQueriesPerUser;
    const std::u16string connectionBound =
        u"query ended with status 2: A connection may keep at most 500 live queries open.";
    const std::u16string userBound =
        u"query ended with status 2: A user may keep at most 1000 live queries open.";
    // The status text of the end of each query's results, in the order asked.
    std::vector<int32_t> ids;
    // Sends the whole batch first and then collects the answers. ids is shared by all calls and
    // cleared at the start of each, so an id needed later must be copied before the next call.
    const auto open = [&ids](RelayPeer& peer, size_t count) {
        ids.clear();
        for (size_t i = 0; i < count; ++i) {
            ids.push_back(peer.query(userPath(u""), vl_relay::kTypeOpenQuery));
        }
        // Keyed by request id, so the results may arrive in any order. The bucket holds no records
        // here, so the first result of a query is also its end.
        std::map<int32_t, std::u16string> ends;
        while (ends.size() < count) {
            std::unique_ptr<VlMessage> message = peer.receive();
            // Nothing more came in. The queries without an answer then appear as "(no end)" in the
            // comparison below instead of keeping the loop waiting.
            if (message == nullptr) {
                break;
            }
            if (message->header().m_strType == vl_relay::kTypeQueryResult) {
                ends[message->header().m_msgID] = message->header().m_strStatus;
            }
        }
        std::vector<std::u16string> texts;
        for (const int32_t id : ids) {
            // count() is asked first because ends[id] would insert an empty text for a missing id,
            // and an empty text stands for a query that was opened.
            texts.push_back(ends.count(id) != 0 ? ends[id] : u"(no end)");
        }
        return texts;
    };
    // A query that was accepted ends its first results with an empty status text, so the list is
    // `opened` empty strings followed by the refusals.
    const auto expected = [](size_t opened, size_t refused, const std::u16string& text) {
        std::vector<std::u16string> texts(opened);
        texts.insert(texts.end(), refused, text);
        return texts;
    };
    {
        // The inner block sets the lifetime of the three peers: their connections close at its
        // end, before the last check counts what is left.
        RelayPeer first(m_port);
        first.open();
        // Of 502 queries the first 500 open and the last 2 are refused, which also shows that
        // requests on one channel are judged in the order sent.
        EXPECT_EQ(open(first, kPerConnection + 2), expected(kPerConnection, 2, connectionBound));
        const int32_t firstQuery = ids.front();
        RelayPeer second(m_port);
        second.open();
        // The 500 accepted here bring the user to 1000. Query 501 would break both bounds, and the
        // connection's is the one reported.
        EXPECT_EQ(open(second, kPerConnection + 1), expected(kPerConnection, 1, connectionBound));
        RelayPeer third(m_port);
        third.open();
        // This connection has no live query of its own, so the refusal can come from the user's
        // total alone. It counts across connections.
        EXPECT_EQ(open(third, 2), expected(0, 2, userBound));
        // Exactly 1000 after 505 + 500 requests: the five refused ones were not counted.
        EXPECT_EQ(VlVolumeRelayServer::liveQueriesOf(kUserId), kPerUser);
        // A closed query counts no more.
        VlQuery closing(nullptr);
        // The id of the OpenQuery request is the query's id on the server, so a fresh query object
        // with that number is enough to close it.
        closing.setQueryId(static_cast<uint32_t>(firstQuery));
        first.request(kChannel, closing, vl_relay::kTypeCloseQuery);
        // A CloseQuery gets no reply, so the test watches the count instead, which goes from 1000
        // to 999.
        EXPECT_TRUE(vl_test::waitUntil(
            [] { return VlVolumeRelayServer::liveQueriesOf(kUserId) == kPerUser - 1; }));
        // One place became free, and another connection may use it: the first query brings the
        // user back to 1000 and the second is refused.
        EXPECT_EQ(open(third, 2), (std::vector<std::u16string>{u"", userBound}));
    }
    // Gone with their connections.
    EXPECT_TRUE(vl_test::waitUntil([] { return VlVolumeRelayServer::liveQueriesOf(kUserId) == 0; }))
        << VlVolumeRelayServer::liveQueriesOf(kUserId);
}
