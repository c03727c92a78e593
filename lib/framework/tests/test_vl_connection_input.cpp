// Bad input on the serving side: each error is answered by exactly one "vl_proto_error"
// (message ID 666, flags 0) with its status and text, then the end of the stream. The peer is
// the scripted Python client or a raw socket; the error messages are decoded by the independent
// codec of tests/oracles/message_wire.py.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/message/vl_message_header.h"
#include "test_message_bytes.h"
#include "test_net_support.h"

namespace {

using net_test::logLines;
using net_test::RawPeer;
using net_test::runScript;

class ConnectionInputTest : public net_test::ServerTest {};

// The script steps that expect one "vl_proto_error" with `status` and `text`, then the close.
std::string expectError(int status, const std::string& text) {
    return R"({"op": "expect", "type": "vl_proto_error",
               "expect": {"msgID": 666, "flags": 0, "channel": 0, "status": )" +
           std::to_string(status) + R"(, "statusText": ")" + text +
           R"("}}, {"op": "expect_close"})";
}

void expectOneError(const net_test::ScriptRun& run) {
    EXPECT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_EQ(logLines(run.log, R"("type":"vl_proto_error")").size(), 1u) << run.log;
}

TEST_F(ConnectionInputTest, EachInputErrorGetsOneProtoErrorThenTheClose) {
    msg_test::HeaderSpec longer;
    longer.cbRecord = 57;  // the record below says 56 bytes
    const std::string recordOfOtherLength = msg_test::toHex(
        msg_test::encodeHeader(longer) + msg_test::fromHex(msg_test::kEmptyMessageRecordHex) + "x");
    msg_test::HeaderSpec huge;
    huge.cbRecord = 0xFFFFFF00u;  // far above the cap; nothing of it follows
    const std::string hugeRecord = msg_test::toHex(msg_test::encodeHeader(huge));
    msg_test::HeaderSpec bodiless;
    bodiless.type = "vl.hello";
    bodiless.msgID = 4;
    const std::string helloWithoutBody = msg_test::toHex(msg_test::encodeHeader(bodiless));

    const std::string processing = "An error occurred while processing.";
    struct Case {
        const char* name;
        std::string steps;
    } cases[] = {
        {"major version 4",
         R"({"op": "send", "major": 4, "type": "vl.heartbeat"}, )" +
             expectError(2,
                         "2 (Received message header version 4.0 is incompatible with "
                         "required version 5.0)")},
        {"a hello whose body is an auth response",
         R"({"op": "send", "type": "vl.hello", "msgID": 9, "body": {"class": "VlAuthResponse"},
             "wait": true,
             "expect": {"type": "vl.hello", "flags": 1, "msgID": 9, "status": 3,
                        "statusText": "Could not parse message body"}}, )" +
             expectError(7, processing)},
        {"a hello without a body", R"({"op": "raw", "hex": ")" + helloWithoutBody + R"("},
             {"op": "expect", "type": "vl.hello",
              "expect": {"flags": 1, "msgID": 4, "status": 3}}, )" +
                                       expectError(7, processing)},
        {"m_cbHeader 31", R"({"op": "send", "cbHeader": 31}, )" + expectError(7, processing)},
        {"a record of another length than m_cbRecord", R"({"op": "raw", "hex": ")" +
                                                           recordOfOtherLength + R"("}, )" +
                                                           expectError(7, processing)},
        {"m_cbRecord above the cap",
         R"({"op": "raw", "hex": ")" + hugeRecord + R"("}, )" + expectError(7, processing)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectOneError(runScript(m_port, "[" + c.steps + "]"));
    }
}

TEST_F(ConnectionInputTest, APeerThatEndsItsStreamGetsStatus9) {
    RawPeer peer(m_port);
    ASSERT_NE(peer.hello(), nullptr);
    peer.shutdownWrite();
    std::string rest;
    ASSERT_TRUE(peer.readToEnd(rest));
    const std::string dump = vl_test::runOracle("message_wire.py decode", msg_test::toHex(rest));
    // One message: header 5.0, channel 0, ID 666, flags 0, "vl_proto_error", status 9 and its
    // text; the body an empty message; no file part.
    const std::string text = "The connection was closed when reading.";
    const std::string header = dump.substr(0, dump.find('\n'));
    EXPECT_EQ(
        header.substr(header.find(" 0 666 1 0 ")),
        " 0 666 1 0 " + msg_test::toHex("vl_proto_error") + " 9 " + msg_test::toHex(text) + " 0")
        << dump;
    EXPECT_EQ(logLines(dump, "header ").size(), 1u) << dump;
}

TEST_F(ConnectionInputTest, AMessageForAnUnknownChannelIsConsumedAndTheNextAnswered) {
    const net_test::ScriptRun run = runScript(m_port, R"([
        {"op": "hello", "agent": "velmorant/apps/photos/desktop", "version": "3.1"},
        {"op": "auth", "username": "u", "domain": "d", "password": "secret",
         "expect": {"body/authenticationResult": 4}},
        {"op": "send", "channel": 77, "type": "echo", "msgID": 3},
        {"op": "heartbeat", "expect": {"flags": 1, "type": "vl.heartbeat"}}])");
    EXPECT_EQ(run.exitCode, 0) << run.err << run.log;
    EXPECT_TRUE(logLines(run.log, R"("type":"vl_proto_error")").empty());
}

TEST_F(ConnectionInputTest, ARecordOfAnotherVersionAsksTheLoginLayerForAnUpdate) {
    VlTestLoginService login;
    VlLoginService::registerService(&login);
    std::string record = msg_test::fromHex(msg_test::kEmptyMessageRecordHex);
    record[14] = 6;  // the record format's major version
    msg_test::HeaderSpec heartbeat;
    const net_test::ScriptRun run =
        runScript(m_port, R"([{"op": "raw", "hex": ")" +
                              msg_test::toHex(msg_test::encodeMessage(heartbeat, record)) +
                              R"("}, )" + expectError(2, "Received version is incompatible") + "]");
    expectOneError(run);
    const std::vector<VlCapability> capabilities = login.capabilities();
    ASSERT_EQ(capabilities.size(), 1u);
    EXPECT_EQ(capabilities[0].getKey(), u"velmorant.protocol");
    EXPECT_EQ(capabilities[0].getUpdateStatus(), 0);
    // Only a connecting side stops dialling after it.
    EXPECT_FALSE(manager().isUpdateRequired());
}

}  // namespace
