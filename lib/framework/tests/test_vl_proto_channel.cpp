// The serving side of the handshake against the scripted Python peer (an independent client of
// the protocol): hello with its salt and agent verdicts, authentication, heartbeats and the
// creation of channels, and the failures of each.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "framework/auth/vl_hash.h"
#include "framework/auth/vl_sign_in_throttle.h"
#include "framework/net/vl_proto_channel.h"
#include "test_metric_support.h"
#include "test_net_support.h"

namespace {

using net_test::EventRecorder;
using net_test::logLines;
using net_test::RawPeer;
using net_test::runScript;

// Adds nothing of its own: m_port and configure() come from ServerTest, and the class gives these
// tests their suite name.
class ProtoChannelTest : public net_test::ServerTest {};

// The hello step of a script for an agent at a version ("" : no agent at all).
std::string helloStep(const std::string& agent, const std::string& version, int verdict) {
    // The fragment ends in a comma because "expect" follows it in the same object. An empty agent
    // leaves out both the agent and the version key.
    const std::string who =
        agent.empty() ? "" : R"("agent": ")" + agent + R"(", "version": ")" + version + R"(", )";
    // The keys under "expect" are paths into the reply, with "/" between the levels. The verdict
    // is the one value that differs from call to call; the other expectations hold for any agent.
    return R"({"op": "hello", )" + who +
           R"("expect": {"flags": 1, "status": 0, "body/heartbeatInterval": 2,
                          "body/hashAlgorithm": 2,
                          "body/capabilities/velmorant.agent/update_status": )" +
           std::to_string(verdict) + "}}";
}

TEST_F(ProtoChannelTest, HelloAnswersWithSaltIntervalAlgorithmAndTheAgentVerdict) {
    const std::string desktop = "velmorant/apps/photos/desktop";
    // The verdict depends on name and version together: for the desktop agent 3.0 gives 1 and 3.1
    // gives 2, while 2.9 below and 4.0 above give 0. Another agent name at 3.0, or no agent at
    // all, gives 0 too. All six steps run on one connection, which the salt check below relies on.
    const std::string script =
        "[" + helloStep(desktop, "3.0", 1) + "," + helloStep(desktop, "3.1", 2) + "," +
        helloStep(desktop, "2.9", 0) + "," + helloStep(desktop, "4.0", 0) + "," +
        helloStep("velmorant/servers", "3.0", 0) + "," + helloStep("", "", 0) + "]";
    const net_test::ScriptRun run = runScript(m_port, script);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;

    const std::vector<std::string> replies = logLines(run.log, R"("type":"vl.hello")");
    const std::vector<std::string> received = logLines(run.log, R"("event":"recv")");
    ASSERT_EQ(received.size(), 6u);
    std::set<std::string> salts;
    for (const std::string& line : received) {
        EXPECT_NE(line.find(R"("msgID":)"), std::string::npos);
        // The searched text is 8 characters long, so the first hex digit stands at at + 8. Four
        // bytes take 8 digits, which puts the closing quote at at + 16; a longer or shorter salt
        // fails there.
        const size_t at = line.find(R"("salt":")");
        ASSERT_NE(at, std::string::npos) << line;
        salts.insert(line.substr(at + 8, 8));  // 4 bytes in hex
        EXPECT_EQ(line[at + 16], '"') << "a 4-byte salt: " << line;
    }
    // A peer that says hello again on its connection gets the same salt.
    EXPECT_EQ(salts.size(), 1u);
    // Replies answer their requests' IDs 1..6 with the reply flag.
    for (int id = 1; id <= 6; ++id) {
        // Searching up to the following "options" key ends the number, so that ID 1 could not also
        // match an ID such as 10.
        EXPECT_EQ(logLines(run.log, R"("msgID":)" + std::to_string(id) + R"(,"options")").size(),
                  1u)
            << id;
    }
}

TEST_F(ProtoChannelTest, AuthenticationHeartbeatAndChannelsOfAPeerThatProvedWhoItIs) {
    // Both counts belong to the process and may already be above zero from other tests, so they
    // are compared as differences.
    const int64_t constructedBefore = VlTestChannel::constructedCount();
    const int64_t liveBefore = VlTestChannel::liveCount();
    const std::string echo = R"({"otype": "VlTestEchoMsg", "fields": {"text": {"string": "hi"}}})";
    // The order of the steps matters. Channel 1 is refused with status 6 before authentication and
    // then granted under the same ID, which shows that a refusal does not use up the ID. The
    // refusals at the end come after channel 2 exists, because "id in use" needs a channel that is
    // already there. VlAuthToken stands for a name that is not accepted as a channel type,
    // NoSuchChannel for an unknown one, and both get the same answer.
    const std::string script =
        std::string("[") +
        R"({"op": "hello", "agent": "velmorant/apps/photos/desktop", "version": "3.1"},
           {"op": "createchannel", "channelID": 1, "objectType": "VlTestChannel",
            "expect": {"status": 6, "statusText": "not authenticated", "flags": 1}},
           {"op": "auth", "username": "u", "domain": "d", "password": "secret",
            "expect": {"flags": 1, "body/authenticated": true, "body/authenticationResult": 4,
                       "body/userId": 12, "body/displayName": "You"}},
           {"op": "heartbeat", "expect": {"flags": 1, "type": "vl.heartbeat", "status": 0}},
           {"op": "createchannel", "channelID": 1, "objectType": "VlTestChannel",
            "expect": {"status": 0, "statusText": ""}},
           {"op": "createchannel", "channelID": 2, "objectType": "VlTestChannel",
            "expect": {"status": 0}},
           {"op": "request", "channel": 1, "type": "echo", "body": )" +
        echo + R"(,
            "expect": {"channel": 1, "flags": 1, "body/fields/text/string": "hi"}},
           {"op": "request", "channel": 2, "type": "echo", "body": )" +
        echo + R"(,
            "expect": {"channel": 2, "flags": 1, "body/fields/text/string": "hi"}},
           {"op": "createchannel", "channelID": 0, "objectType": "VlTestChannel",
            "expect": {"status": 4, "statusText": "bad id"}},
           {"op": "createchannel", "channelID": -1, "objectType": "VlTestChannel",
            "expect": {"status": 4, "statusText": "bad id"}},
           {"op": "createchannel", "channelID": 2, "objectType": "VlTestChannel",
            "expect": {"status": 5, "statusText": "id in use"}},
           {"op": "createchannel", "channelID": 3, "objectType": "VlAuthToken",
            "expect": {"status": 6, "statusText": "bad object type"}},
           {"op": "createchannel", "channelID": 4, "objectType": "NoSuchChannel",
            "expect": {"status": 6, "statusText": "bad object type"}}])";
    const net_test::ScriptRun run = runScript(m_port, script);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    // The two channels made for the peer, and nothing for the refused requests.
    EXPECT_EQ(VlTestChannel::constructedCount() - constructedBefore, 2);
    // The peer's digest is MD5(salt | "secret"), as OpenSSL computes it.
    const std::vector<std::string> hello = logLines(run.log, R"("class":"VlHelloResponse")");
    // The script says hello once, so this one line holds the salt that the digest was made from.
    ASSERT_EQ(hello.size(), 1u);
    const std::string salt = hello[0].substr(hello[0].find(R"("salt":")") + 8, 8);
    std::string saltAndPassword;
    for (size_t i = 0; i < 8; i += 2) {
        // Two hex digits make one byte: "0a" becomes the character 10. The 8 digits thus give the
        // 4 raw bytes that go into the digest, not their text.
        saltAndPassword += static_cast<char>(std::stoi(salt.substr(i, 2), nullptr, 16));
    }
    // With -r, openssl prints the digest before the file name, so the first 32 characters are the
    // 16 bytes in hex. The check sets the test helper's md5 against an independent implementation,
    // since other tests here build their logins with that helper.
    EXPECT_EQ(
        vl_test::runWithFile("openssl dgst -md5 -r {}", saltAndPassword + "secret")
            .second.substr(0, 32),
        vl_test::hex(
            net_test::md5({saltAndPassword.begin(), saltAndPassword.begin() + 4}, "secret").data(),
            16));
    // The channels die with their connection.
    EXPECT_TRUE(vl_test::waitUntil([&] { return VlTestChannel::liveCount() == liveBefore; }));
}

TEST_F(ProtoChannelTest, SaltsOfManyConnectionsDiffer) {
    // The peers stay in the vector, so all 200 connections are open together when the salts are
    // handed out.
    std::vector<std::unique_ptr<RawPeer>> peers;
    for (int i = 0; i < 200; ++i) {
        peers.push_back(std::make_unique<RawPeer>(m_port));
        ASSERT_TRUE(peers.back()->connected());
    }
    std::set<std::vector<uint8_t>> salts;
    for (auto& peer : peers) {
        std::unique_ptr<VlHelloResponse> hello = peer->hello();
        ASSERT_NE(hello, nullptr);
        ASSERT_EQ(hello->salt.size(), 4u);
        salts.insert(hello->salt);
    }
    // Equal sizes mean that no salt came twice. With evenly spread 4-byte salts, 200 connections
    // form 19900 pairs out of about 4.3 billion values, so a chance repeat is roughly a 1 in
    // 200000 event.
    EXPECT_EQ(salts.size(), peers.size());
}

TEST_F(ProtoChannelTest, AHashOfTheWrongLengthFailsWithResult3) {
    // With NONE the hello announces algorithm 1. The first login insists on algorithm 2 all the
    // same and sends a 16-byte MD5 digest where 2 bytes are expected, which gives result 3 and not
    // the 1 of a wrong password. The second login follows the announced algorithm, and with it any
    // password is accepted.
    configure(u"<protocol heartbeat_interval='2' hash_algorithm='NONE'/>");
    metric_test::LogCapture lines(u"framework.protochannel", kLogError);
    const net_test::ScriptRun run = runScript(m_port, R"([
        {"op": "hello", "expect": {"body/hashAlgorithm": 1}},
        {"op": "auth", "username": "u", "domain": "d", "password": "secret", "algorithm": 2,
         "expect": {"body/authenticated": false, "body/authenticationResult": 3,
                    "body/userId": -1, "body/displayName": ""}},
        {"op": "auth", "username": "u", "domain": "d", "password": "anything",
         "expect": {"body/authenticated": true, "body/authenticationResult": 4}}])");
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_EQ(lines.matching(u"incorrect hash length: expected 2, received 16").size(), 1u);
}

TEST_F(ProtoChannelTest, TheEleventhFailureClosesTheConnectionUnanswered) {
    // Records the values of the "login" events, which also show the last attempt, the one the peer
    // gets no reply for.
    EventRecorder logins(u"login");
    metric_test::LogCapture lines(u"framework.protochannel", kLogInfo);
    std::string script = R"([{"op": "hello"})";
    // Ten wrong passwords are each answered with result 1, and the connection stays open after
    // them.
    for (int i = 0; i < 10; ++i) {
        script += R"(, {"op": "auth", "username": "u", "domain": "d", "password": "wrong",
                        "expect": {"body/authenticated": false,
                                   "body/authenticationResult": 1}})";
    }
    // The eleventh attempt must not wait for a reply, since none comes; the next step expects the
    // connection to end instead.
    script += R"(, {"op": "auth", "username": "u", "domain": "d", "password": "wrong",
                    "wait": false}, {"op": "expect_close"}])";
    const net_test::ScriptRun run = runScript(m_port, script);
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
    // Eleven requests but ten responses: the last failure is not answered.
    EXPECT_EQ(logLines(run.log, R"("class":"VlAuthResponse")").size(), 10u);
    const std::vector<std::u16string> closing =
        lines.matching(u"Closing connection to u@127.0.0.1:");
    ASSERT_EQ(closing.size(), 1u);
    EXPECT_NE(closing[0].find(u" after 11 failures"), std::u16string::npos);
    std::vector<int64_t> results = logins.values();
    ASSERT_EQ(results.size(), 11u);
    // The event of the attempt that closes the connection carries 5 in place of 1, so the eleven
    // values are ten times 1 and then 5.
    EXPECT_EQ(results.back(), 5);
    EXPECT_EQ(std::count(results.begin(), results.end(), 1), 10);
}

TEST_F(ProtoChannelTest, AFailedRetryAfterASuccessReadsAsAFailureAndKeepsTheChannels) {
    // The second login replaces the answer, not the connection's standing: the reply reads as a
    // plain failure with user ID -1, yet the channel asked for afterwards is still created.
    const net_test::ScriptRun run = runScript(m_port, R"([
        {"op": "hello"},
        {"op": "auth", "username": "u", "domain": "d", "password": "secret",
         "expect": {"body/authenticated": true}},
        {"op": "auth", "username": "u", "domain": "d", "password": "wrong",
         "expect": {"body/authenticated": false, "body/authenticationResult": 1,
                    "body/userId": -1}},
        {"op": "createchannel", "channelID": 1, "objectType": "VlTestChannel",
         "expect": {"status": 0}}])");
    ASSERT_EQ(run.exitCode, 0) << run.err << run.log;
}

TEST_F(ProtoChannelTest, AnAuthRequestBeforeHelloFails) {
    // No salt was handed out, so no digest can match.
    RawPeer peer(m_port);
    VlAuthenticationRequest auth;
    auth.username = net_test::kUser;
    auth.domain = net_test::kDomain;
    // 16 bytes is the length of an MD5 digest, so the login has the right shape for the default
    // algorithm. The result is still 3, as for a hash of the wrong length, and not the 1 of a
    // wrong password.
    auth.hash.assign(16, 0);
    // request() gives the ID it sent under, and receiveReply() waits for the reply to that ID.
    std::unique_ptr<VlMessage> reply = peer.receiveReply(peer.request(0, auth, vl_msg::kTypeAuth));
    ASSERT_NE(reply, nullptr);
    // The record is taken out of the message and then read into the typed response.
    std::unique_ptr<VlRecord> record = reply->releaseRecord();
    VlAuthResponse body;
    body.load(*record);
    EXPECT_FALSE(body.authenticated);
    EXPECT_EQ(body.authenticationResult, 3);
}

TEST_F(ProtoChannelTest, AnAuthDeliveredAfterItsConnectionWentIsNeverAdmitted) {
    // Sign-ins of "u" from here wait a minute, so one handed to the throttle stays in sight.
    VlSignInThrottle& throttle = VlSignInThrottle::instance();
    VlSignInThrottle::Settings slow;
    slow.firstDelay = std::chrono::minutes(1);
    slow.maxDelay = std::chrono::minutes(1);
    slow.maxWait = std::chrono::minutes(5);
    throttle.configure(slow);
    // Runs one time more than there are free failures: if freeFailures were 3, i would go from 0
    // to 3 and report four. The one beyond the free ones brings the delay.
    for (int i = 0; i <= slow.freeFailures; ++i) {
        throttle.failed(net_test::kUser, u"127.0.0.1");
    }
    // Guards the meaning of the last check. Without a delay an admitted attempt would be done at
    // once, and the throttle would show 0 waiting whether or not it had been handed one.
    ASSERT_GT(throttle.delayFor(net_test::kUser, u"127.0.0.1", VlSignInThrottle::Clock::now()),
              VlSignInThrottle::Clock::duration::zero());

    RawPeer peer(m_port);
    std::unique_ptr<VlHelloResponse> hello = peer.hello();
    ASSERT_NE(hello, nullptr);
    // The connection closes once its "vl.auth" is on its way to channel 0, and its teardown
    // (on a worker) tells the channels before the delivery goes on.
    VlConnection::setBeforeDeliveryForTesting(
        [](VlConnection& connection, const VlMessageHeader& header) {
            // Other messages pass untouched; closing on one of them would end the connection
            // before the login is delivered.
            if (header.m_strType == vl_msg::kTypeAuth) {
                connection.close(0);
                // close() may return before the teardown is through. Holding the delivery here
                // until channel 0 is closed fixes the order under test: first the close, then the
                // login.
                vl_test::waitUntil([&] {
                    return connection.getProtoChannel().getState() == VlMessageChannel::kClosed;
                });
            }
        });
    VlAuthenticationRequest auth;
    auth.username = net_test::kUser;
    auth.domain = net_test::kDomain;
    // The digest is the right one for this salt, so a wrong password cannot be the reason that the
    // login goes nowhere.
    auth.hash = net_test::md5(hello->salt, "secret");
    peer.request(0, auth, vl_msg::kTypeAuth);
    EXPECT_TRUE(peer.endsHere());
    // Waits until no connection is left before the throttle is read. Read earlier, a 0 could just
    // mean that the delivery had not got that far.
    EXPECT_TRUE(vl_test::waitUntil([] { return VlConnection::liveCount() == 0; }));
    // The hook is static and would otherwise act on the connections of later tests.
    VlConnection::setBeforeDeliveryForTesting(nullptr);
    EXPECT_EQ(throttle.waitingAttempts(), 0u);
}

}  // namespace
