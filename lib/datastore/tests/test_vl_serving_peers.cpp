// The serving side as peers see it over loopback: logins checked by the datastore
// authentication handler (the scripted Python peer computes the digest), volume ids handed out
// by the bootstrap channel (and asked for by its client, also against the scripted peer), and
// user look-ups of the name resolver channel.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "datastore/quota/vl_quota_manager.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/relay/vl_volume_bootstrap_channel.h"
#include "datastore/tests/relay_test_support.h"
#include "datastore/tests/serve_test_support.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_program_ids.h"
#include "framework/platform_event/vl_platform_event.h"
#include "framework/platform_event/vl_platform_event_listener.h"

namespace {

using namespace vl_relay_test;
using vl_serve_test::LogCapture;
using vl_serve_test::makeUser;

// SetUp creates alice first and carol second, and checks that the handler numbered them 10000 and
// 10001. Users a test adds afterwards continue from 10002, so creating another user in SetUp
// shifts the ids that later expectations spell out.
constexpr uint32_t kAlice = 10000;
constexpr uint32_t kCarol = 10001;

// Records the ids of the "volumeBootstrap" events.
class BootstrapEvents : public VlPlatformEventListener {
  public:
    BootstrapEvents() : VlPlatformEventListener(nullptr) {}
    // Has to run in this destructor: m_ids and m_lock are destroyed before the base class
    // destructor starts, so a delivery still running at that point would use dead members.
    ~BootstrapEvents() override { stopDeliveries(); }
    bool accepts(const VlPlatformEvent& event) override {
        return event.getName() == u"volumeBootstrap";
    }
    void handleEvent(VlPlatformEvent& event) override {
        const std::lock_guard<std::mutex> lock(m_lock);
        // The cast to a reference throws std::bad_cast for another event class, so it relies on
        // accepts() letting through just the events with the bootstrap name.
        m_ids.push_back(dynamic_cast<VlVolumeBootstrapEvent&>(event).getVolumeId());
    }
    std::vector<uint32_t> ids() {
        // Waits before taking the lock. handleEvent needs m_lock to finish, so waiting for
        // deliveries with the lock held could block both sides forever. The result is a copy,
        // which later deliveries do not change.
        waitForDeliveries();
        const std::lock_guard<std::mutex> lock(m_lock);
        return m_ids;
    }

  private:
    // Guards m_ids, which deliveries append to while the test's own thread reads it.
    std::mutex m_lock;
    std::vector<uint32_t> m_ids;
};

// The relay fixture's listener and server store, with the datastore authentication handler
// serving the service domain and two users: alice and carol.
class ServingPeersTest : public RelayLoopbackTest {
  protected:
    // Brings up the base fixture, then the allocator, then the handler, and creates the users last
    // because they go through the running handler. The configuration comes from m_handlerConfig,
    // which a derived fixture may have filled by now.
    void SetUp() override {
        RelayLoopbackTest::SetUp();
        VlDatastoreAllocator::instance().start();
        handler().Configure(*vl_volume_test::configRoot(m_handlerConfig));
        handler().start();
        auto alice = makeUser(u"alice@example.com", u"Alice", u"pa55");
        alice->addEmailAddr(u"alice.alt@example.com", false);
        // Done on the object before createUser, so that the stored user already carries the
        // unverified address the login test tries. at() throws if the address was not added under
        // exactly this spelling.
        alice->getEmailAddrs().at(u"alice.alt@example.com").setVerified(false);
        auto carol = makeUser(u"carol@example.com", u"Carol", u"c4rol");
        ASSERT_TRUE(handler().createUser(*alice));
        ASSERT_TRUE(handler().createUser(*carol));
        // The id is read back from the object handed to createUser. These assertions stop a test
        // early if numbering did not start afresh, instead of letting scripts fail later on wrong
        // ids.
        ASSERT_EQ(alice->getUserId(), kAlice);
        ASSERT_EQ(carol->getUserId(), kCarol);
    }
    // The handler, quota manager, allocator and login manager are process-wide instances that
    // outlive the fixture. Without these resets the next test would inherit users, ids or a login
    // status, and SetUp's id checks could fail. The base fixture goes down last, the reverse of
    // SetUp.
    void TearDown() override {
        handler().resetForTesting();
        VlQuotaManager::instance().resetForTesting();
        VlDatastoreAllocator::instance().cleanup();
        VlDatastoreAllocator::instance().resetForTesting();
        VlLoginManager::instance().resetForTesting();
        RelayLoopbackTest::TearDown();
    }

    static VlDatastoreAuthHandler& handler() { return VlDatastoreAuthHandler::instance(); }

    // The script's steps after a hello and a login as `user`.
    ScriptRun asUser(const std::string& user, const std::string& password,
                     const std::string& steps) {
        // The steps are pasted straight after the login step inside the JSON array, so a non-empty
        // value must begin with a comma. User and password are inserted without escaping, so they
        // must not contain quotes or backslashes. The login itself expects result 4, so a refused
        // login fails the script too.
        return runScript(m_port,
                         R"([{"op": "hello", "agent": "velmorant/apps/photos/desktop",
                                       "version": "3.1"},
                                      {"op": "auth", "username": ")" +
                             user + R"(", "domain": "velmorant", "password": ")" + password +
                             R"(", "expect": {"body/authenticationResult": 4}})" + steps + "]");
    }

    // Sets the login for the clients inside this process, such as remote() and the bootstrap
    // channel. asUser, in contrast, logs in the scripted peer, so one test can act as two users.
    void loginAs(const std::u16string& user, const std::u16string& password) {
        VlLoginInfo login;
        login.setDomain(std::u16string(kServiceDomain));
        login.setUsername(user);
        login.setPassword(password);
        m_login.setLogin(login);
    }

    // The user the store recorded as the owner of the volume id (-1: none).
    static int32_t volumeOwner(uint32_t id) {
        // Asks the server's store directly instead of going through a connection. The reference
        // cast throws if the fixture's store is not a VlLocalVolume.
        return dynamic_cast<VlLocalVolume&>(store()).programOwner(id, nullptr);
    }

    // SetUp reads this once, and GoogleTest runs SetUp after the constructor and before the test
    // body. A derived fixture therefore has to assign it in its constructor; a change made in a
    // test body has no effect on the handler.
    std::string m_handlerConfig;
};

// ---- Authentication ----------------------------------------------------------------------------

TEST_F(ServingPeersTest, LoginsAreCheckedAgainstTheStoredUsers) {
    // A failed ASSERT_TRUE in here leaves just the lambda: the failure is recorded, but the test
    // goes on. The lambda must return void for the macro to compile.
    auto add = [](const char16_t* name, const char16_t* display, uint32_t roles) {
        auto user = makeUser(name, display, u"pw", roles);
        ASSERT_TRUE(handler().createUser(*user));
    };
    // The order counts: after alice and carol these three become 10002, 10003 and 10004, and the
    // admin case below expects 10004.
    add(u"nobody@example.com", u"Nobody", 0);
    add(u"disabled@example.com", u"Disabled", 1 | 0x10);
    add(u"admin@example.com", u"Admin", 4 | 0x10);
    // The pairs also pin the order of the checks. The disabled user gets 1 for a wrong password
    // and 2 for the right one, so the password is judged before the roles. Roles 1 | 0x10 are
    // refused while 4 | 0x10 log in, so the 0x10 bit alone does not decide. The upper-case
    // spelling of alice's address shows that the look-up ignores case.
    const struct {
        const char* user;
        const char* password;
        const char* expect;
    } cases[] = {
        {"alice@example.com", "pa55",
         R"("body/authenticationResult": 4, "body/userId": 10000, "body/displayName": "Alice")"},
        {"ALICE@Example.COM", "pa55", R"("body/authenticationResult": 4, "body/userId": 10000)"},
        {"alice@example.com", "wrong", R"("body/authenticationResult": 1)"},
        {"nosuch@example.com", "pa55", R"("body/authenticationResult": 0)"},
        {"nobody@example.com", "pw", R"("body/authenticationResult": 7)"},
        {"disabled@example.com", "pw", R"("body/authenticationResult": 2)"},
        {"disabled@example.com", "wrong", R"("body/authenticationResult": 1)"},
        {"admin@example.com", "pw", R"("body/authenticationResult": 4, "body/userId": 10004)"},
        // The unverified address is refused before its hash is looked at.
        {"alice.alt@example.com", "wrong", R"("body/authenticationResult": 7)"},
    };
    for (const auto& c : cases) {
        // Each case gets its own script with its own hello, so a refused login cannot affect the
        // next case.
        const ScriptRun run = runScript(
            m_port, std::string(R"([{"op": "hello", "agent": "velmorant/apps/photos/desktop",
                                      "version": "3.1"},
                                     {"op": "auth", "username": ")") +
                        c.user + R"(", "domain": "velmorant", "password": ")" + c.password +
                        R"(", "expect": {)" + c.expect + "}}]");
        // The replies are compared inside the script; the test sees the outcome through the exit
        // code. The message names the user and password because the loop gives no other hint of
        // which case failed.
        EXPECT_EQ(run.exitCode, 0) << c.user << " " << c.password << "\n" << run.err << run.log;
    }
}

TEST_F(ServingPeersTest, AfterALoginTheUsersBucketIsServedFromItsVolume) {
    ASSERT_TRUE(VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg,
                                                     static_cast<int32_t>(kAlice), 100));
    loginAs(u"alice@example.com", u"pa55");
    std::unique_ptr<VlRecord> record;
    // The bucket in the path, 10000, is alice's user id, and the token is hers as well. The read
    // goes through remote() with the login set above and must report status 0.
    EXPECT_EQ(remote().getRecord(vl_volume_test::userToken(static_cast<int32_t>(kAlice)),
                                 VlPath(u"/vl/10000/quota"), record),
              0);
    // Compares addresses: the bucket must map to the very store object the server uses, not to
    // another volume with the same contents.
    EXPECT_EQ(volumes().mapBucket(static_cast<int32_t>(kAlice)), &store());
}

class PassthroughPeersTest : public ServingPeersTest {
  protected:
    // The base SetUp still creates alice and carol under this setting, so the stored users exist
    // but the login below does not name either of them.
    PassthroughPeersTest() { m_handlerConfig = "<auth_handler passthrough=\"true\"/>"; }
};

TEST_F(PassthroughPeersTest, AnyHashLogsInAsTheLocalLogin) {
    VlLoginInfo local;
    local.setDomain(u"velmorant");
    local.setUsername(u"local@example.com");
    local.setDisplayName(u"Local");
    local.setUid(4242);
    // The reply is filled from this status: user id 4242 and the name Local come from here,
    // although the peer calls itself "whoever", who is not a stored user. The script sends a
    // ready-made hash in place of a password, so no password is involved.
    VlLoginManager::instance().setLoginStatus(local, 4);
    const ScriptRun run =
        runScript(m_port, R"([{"op": "hello", "agent": "velmorant/apps/photos/desktop",
                                                  "version": "3.1"},
                                                 {"op": "auth", "username": "whoever", "domain": "velmorant",
                                                  "hash": "00112233445566778899aabbccddeeff",
                                                  "expect": {"body/authenticationResult": 4,
                                                             "body/userId": 4242,
                                                             "body/displayName": "Local"}}])");
    EXPECT_EQ(run.exitCode, 0) << run.err << run.log;
}

// ---- Volume ids --------------------------------------------------------------------------------

const char* const kBootstrapRequest =
    R"({"op": "request", "channel": 1, "type": "VolBootstrap",
        "body": {"otype": "VlBootstrapMsg", "fields": {"id": {"int": 0}}}, "expect": )";

TEST_F(ServingPeersTest, TheServerHandsOutVolumeIdsInOrder) {
    BootstrapEvents events;
    // Points the client at this fixture's own server, so both ends of the bootstrap exchange run
    // in one process and the events and the store can be checked directly.
    volumes().Configure(
        *vl_volume_test::configRoot("<volume_manager><bootstrap_server host=\"127.0.0.1\" port=\"" +
                                    std::to_string(m_port) + "\"/></volume_manager>"));
    loginAs(u"alice@example.com", u"pa55");
    {
        VlVolumeBootstrapChannel channel;
        // Volume ids have their own counter. That 10001 is also carol's user id is a coincidence
        // of the two numberings, and the owner recorded for this volume is alice.
        EXPECT_EQ(channel.requestVolumeId(), 10001u);
        EXPECT_EQ(channel.requestVolumeId(), 10002u);
    }
    EXPECT_EQ(events.ids(), (std::vector<uint32_t>{10001, 10002}));
    // A peer's requests on one channel, in order, through the same counter.
    const ScriptRun run =
        asUser("carol@example.com", "c4rol",
               std::string(R"(, {"op": "createchannel", "channelID": 1,
                                 "objectType": "VlVolumeBootstrapChannel",
                                 "expect": {"status": 0}}, )") +
                   kBootstrapRequest +
                   R"({"flags": 1, "type": "VolBootstrap", "body/fields/id/int": 10003}}, )" +
                   kBootstrapRequest +
                   R"({"flags": 1, "type": "VolBootstrap", "body/fields/id/int": 10004}})");
    EXPECT_EQ(run.exitCode, 0) << run.err << run.log;

    std::unique_ptr<VlRecord> counter;
    ASSERT_EQ(
        store().getRecord(vl_volume_test::superuserToken(), VlPath(u"/vl/1/vol_id_ctr"), counter),
        0);
    // The buffer is read right after this call, so the record has to be serialized first for its
    // bytes to be there to decode.
    counter->serialize();
    const auto fields = vl_serve_test::decodeRecordBytes(std::string(
        reinterpret_cast<const char*>(counter->getBuffer()->data()), counter->getBuffer()->size()));
    // The last number is the latest id handed out: two requests from the client and two from the
    // script take the counter from 10001 to 10004.
    EXPECT_EQ(fields.at("val"), "0 2 10004");
    // Each id's owner is the user whose connection asked for it.
    for (const auto& [id, user] :
         {std::pair{10001u, kAlice}, {10002u, kAlice}, {10003u, kCarol}, {10004u, kCarol}}) {
        EXPECT_EQ(volumeOwner(id), static_cast<int32_t>(user)) << id;
    }
}

TEST_F(ServingPeersTest, AnIdWhoseOwnerIsRecordedAlreadyIsNotHandedOutAgain) {
    // Plants an owner for the first id the counter will yield. The first request runs into it and
    // is answered with 0, but the counter keeps its step, so the second request gets 10002 rather
    // than meeting 10001 again.
    VlRecord taken = vl_program_ids::ownerRecord(10001, static_cast<int32_t>(kAlice));
    ASSERT_EQ(store().saveRecord(vl_volume_test::superuserToken(), taken, 0), 0);
    // The request template ends right after its "expect" key, so each use must append the expected
    // object and the brace that closes the step.
    const ScriptRun run =
        asUser("carol@example.com", "c4rol",
               std::string(R"(, {"op": "createchannel", "channelID": 1,
                          "objectType": "VlVolumeBootstrapChannel", "expect": {"status": 0}}, )") +
                   kBootstrapRequest + R"({"flags": 1, "body/fields/id/int": 0}}, )" +
                   kBootstrapRequest + R"({"flags": 1, "body/fields/id/int": 10002}})");
    EXPECT_EQ(run.exitCode, 0) << run.err << run.log;
    // Carol's refused request must leave the planted record alone, and the id she did receive must
    // be recorded as hers.
    EXPECT_EQ(volumeOwner(10001), static_cast<int32_t>(kAlice));
    EXPECT_EQ(volumeOwner(10002), static_cast<int32_t>(kCarol));
}

TEST_F(ServingPeersTest, ACounterThatCannotBeIncrementedIsAnsweredWithZero) {
    // Another kind of record where the counter should be.
    VlRecord blocker = vl_volume_test::storedRecord(u"/vl/1/vol_id_ctr", 1);
    ASSERT_EQ(store().saveRecord(vl_volume_test::superuserToken(), blocker, 0), 0);
    // The server runs in this process, so its error can be captured here. The peer itself sees an
    // ordinary reply with id 0, not a broken channel.
    LogCapture log(u"datastore.volume_bootstrap", kLogError);
    const ScriptRun run =
        asUser("carol@example.com", "c4rol",
               std::string(R"(, {"op": "createchannel", "channelID": 1,
                          "objectType": "VlVolumeBootstrapChannel", "expect": {"status": 0}}, )") +
                   kBootstrapRequest + R"({"flags": 1, "body/fields/id/int": 0}})");
    EXPECT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_TRUE(log.contains(u"Error while incrementing /Serial/VolumeID counter. status is 3"));
}

// The client against the scripted peer, with a deadline: a client that never returns fails the
// test instead of hanging it.
uint32_t requestWithDeadline(VlVolumeBootstrapChannel& channel) {
    // The future returned by std::async blocks in its destructor until the task ends. Simply
    // returning after a timeout would therefore hang here, which is why the timeout branch ends
    // the process.
    auto result = std::async(std::launch::async, [&] { return channel.requestVolumeId(); });
    if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "requestVolumeId did not return";
        channel.close(nullptr);
        // Ends the whole test program without running destructors, so no later test runs. The
        // failure added above is the last thing reported.
        std::quick_exit(1);
    }
    return result.get();
}

TEST_F(ServingPeersTest, TheClientAsksAgainAfterAZeroOrAReplyThatDoesNotLoad) {
    // With no fields the reply still has a message body, but one that the client cannot load; the
    // second case uses this.
    const auto reply = [](const std::string& fields) {
        return R"({"action": "reply", "body": {"otype": "VlBootstrapMsg", "fields": {)" + fields +
               "}}}";
    };
    // A body that does not load also ends the connection (an input error of the message layer),
    // and the client asks again at once, so its retry may still go out on the closing
    // connection. Dropped there, the retry fails when the channel reconnects: one more 0. Sent
    // there, the peer takes it and answers with the next scripted id, which goes with the
    // connection: one more 0 too, and the request after the reconnection gets the spare id.
    const struct {
        std::string rules;
        std::vector<uint32_t> events;
        bool closes;
        // The events when the peer took the retry on the closing connection.
        std::vector<uint32_t> eventsWhenThePeerTookTheRetry;
    } cases[] = {
        {reply(R"("id": {"int": 0})") + ", " + reply(R"("id": {"int": 5})"), {0, 5}, false, {}},
        {reply("") + ", " + reply(R"("id": {"int": 6})") + ", " + reply(R"("id": {"int": 7})"),
         {0, 6},
         true,
         {0, 0, 7}},
    };
    for (const auto& c : cases) {
        RelayOracle oracle = RelayOracle::server(R"("rules": {"VolBootstrap": [)" + c.rules + "]}");
        ASSERT_NE(oracle.port(), 0);
        volumes().Configure(*vl_volume_test::configRoot(
            "<volume_manager><bootstrap_server host=\"127.0.0.1\" port=\"" +
            std::to_string(oracle.port()) + "\"/></volume_manager>"));
        // Declared before the channel, so it is destroyed after it and can still receive whatever
        // the channel sends while closing. Being local to the loop, it starts each case with no
        // ids.
        BootstrapEvents events;
        VlVolumeBootstrapChannel channel;
        const uint32_t id = requestWithDeadline(channel);
        std::vector<uint32_t> ids = events.ids();
        const size_t received = oracle.received("VolBootstrap");
        // One request more than the expected events means that the peer took the retry on the
        // closing connection. In the second case that is 3 requests against 2 events; the script's
        // third reply, 7, is then the id that arrives.
        const bool peerTookTheRetry = c.closes && received == c.events.size() + 1;
        const std::vector<uint32_t>& expected =
            peerTookTheRetry ? c.eventsWhenThePeerTookTheRetry : c.events;
        if (!peerTookTheRetry) {
            // The retry was dropped before it reached the peer, so the ids are 0, 0, 6 with two
            // requests received. Removing one leading 0 gives the expected 0, 6. The test on
            // ids[1] makes sure that the extra entry really is a second 0.
            if (c.closes && ids.size() == c.events.size() + 1 && ids[1] == 0) {
                ids.erase(ids.begin());
            }
            // A dropped retry adds an event but no received request, so this count stays exact
            // even when an id was erased above.
            EXPECT_EQ(received, c.events.size()) << oracle.log();
        }
        EXPECT_EQ(ids, expected) << oracle.log();
        // The id returned to the caller must be the one announced by the last event, whichever way
        // the retry went.
        EXPECT_EQ(id, expected.back());
    }
}

// A server that hands out nothing (refusing in words, or failing) is asked again only after a
// wait that doubles with each failed attempt, and its words are logged.
TEST_F(ServingPeersTest, TheClientWaitsLongerAfterEachZeroBeforeAskingAgain) {
    const std::string refused =
        R"({"action": "reply", "statusText": "no more ids for you",
            "body": {"otype": "VlBootstrapMsg", "fields": {"id": {"int": 0}}}})";
    RelayOracle oracle = RelayOracle::server(
        R"("rules": {"VolBootstrap": [)" + refused + ", " + refused + ", " +
        R"({"action": "reply", "body": {"otype": "VlBootstrapMsg", "fields": {"id": {"int": 8}}}}]})");
    ASSERT_NE(oracle.port(), 0);
    volumes().Configure(
        *vl_volume_test::configRoot("<volume_manager><bootstrap_server host=\"127.0.0.1\" port=\"" +
                                    std::to_string(oracle.port()) + "\"/></volume_manager>"));
    std::vector<std::chrono::milliseconds> waits;
    // Replaces the wait with a recorder, so the delays are checked without spending them. The hook
    // is static and refers to the local vector, so it must be removed before the test ends.
    VlVolumeBootstrapChannel::setRetryWaitForTesting(
        [&](std::chrono::milliseconds delay) { waits.push_back(delay); });
    LogCapture log(u"datastore.volume_bootstrap", kLogError);
    BootstrapEvents events;
    {
        VlVolumeBootstrapChannel channel;
        EXPECT_EQ(requestWithDeadline(channel), 8u);
    }
    VlVolumeBootstrapChannel::setRetryWaitForTesting(nullptr);
    // Two refusals give two waits, 1 s and then 2 s. The third reply carries id 8 and ends the
    // request, so no third wait is recorded.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::seconds(1),
                                                             std::chrono::seconds(2)}));
    EXPECT_EQ(events.ids(), (std::vector<uint32_t>{0, 0, 8}));
    EXPECT_TRUE(log.contains(u"No volume ID: no more ids for you; asking again in 1 s"));
    EXPECT_TRUE(log.contains(u"No volume ID: no more ids for you; asking again in 2 s"));
}

// ---- User look-ups -----------------------------------------------------------------------------

std::string resolve(const std::string& domain, int64_t id, const std::string& name,
                    const std::string& expect) {
    // Returns one script step with a leading comma, ready to be appended to others. The id is an
    // int64_t so that 4294967295 is written out as a positive number. The expect argument is a
    // bare list of pairs, joined to the flags and type that are checked for each reply.
    return R"(, {"op": "request", "channel": 1, "type": "NameResolver",
                "body": {"otype": "VlNameResolverMsg", "fields": {"domain": {"string": ")" +
           domain + R"("}, "id": {"uint": )" + std::to_string(id) + R"(}, "name": {"string": ")" +
           name +
           R"("}, "found": {"bool": false}}},
                "expect": {"flags": 1, "type": "NameResolver", )" +
           expect + "}}";
}

TEST_F(ServingPeersTest, TheNameResolverAnswersByIdOrByName) {
    LogCapture log(u"datastore.nameresolver_channel", kLogError);
    const std::string notFound =
        R"("body/fields/found/bool": false, "body/fields/id/uint": 4294967295,
           "body/fields/name/string": "")";
    const std::string carol = R"("body/fields/found/bool": true, "body/fields/id/uint": 10001,
                                 "body/fields/name/string": "carol@example.com")";
    // The four look-ups show the precedence. A valid id wins over the name, so carol's id sent
    // with alice's name finds carol. With 4294967295 the id is passed over and the name decides,
    // ignoring case and answering with the stored spelling. Carol's name under another domain is
    // not found.
    const ScriptRun run = asUser("alice@example.com", "pa55",
                                 std::string(R"(, {"op": "createchannel", "channelID": 1,
                          "objectType": "VlNameResolverChannel", "expect": {"status": 0}})") +
                                     resolve("velmorant", 4294967295, "", notFound) +
                                     resolve("velmorant", kCarol, "alice@example.com", carol) +
                                     resolve("velmorant", 4294967295, "CAROL@EXAMPLE.COM", carol) +
                                     resolve("elsewhere", 4294967295, "carol@example.com",
                                             R"("body/fields/found/bool": false)"));
    EXPECT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_TRUE(log.contains(u"resolve request missing valid id or username"));
}

}  // namespace
