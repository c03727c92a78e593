// Messages against the independent Python codec in tests/oracles/message_wire.py and its
// scripted handshake peer: what one side writes, the other reads to the same values.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/auth/vl_auth_token.h"
#include "framework/message/vl_capability.h"
#include "framework/message/vl_empty_message.h"
#include "framework/message/vl_handshake_messages.h"
#include "framework/message/vl_message.h"
#include "framework/message/vl_message_format.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_version.h"
#include "framework/text/vl_text_encoding.h"
#include "test_message_bytes.h"
#include "test_process_util.h"
#include "test_record_dump.h"
#include "test_support.h"

namespace {

using msg_test::Bytes;
using msg_test::fromHex;
using msg_test::Stream;
using msg_test::written;

// The stored form of a text, every unit (zero included) encoded on its own; "-" when empty.
std::string textHex(const std::u16string& text) {
    std::string bytes;
    // One UTF-16 unit needs at most three bytes. The two halves of a surrogate pair are encoded
    // separately, so U+1F600 takes six bytes and not the four of ordinary UTF-8.
    char unit[3];
    for (char16_t c : text) {
        // The encoder fills the buffer and returns the number of bytes; it runs before append
        // starts to read the buffer.
        bytes.append(unit, encodeUtf8Unit(c, unit));
    }
    // The dash keeps an empty text visible as a field of its own in a line separated by spaces.
    return bytes.empty() ? "-" : toHex(bytes.data(), bytes.size());
}

// The dump lines the oracle prints for one message (see message_wire.py).
std::string dumpMessage(const VlMessage& message, const Bytes& file) {
    const VlMessageHeader& h = message.header();
    std::ostringstream out;
    // The casts to int make the version parts print as numbers; a byte-sized type would be written
    // as a character. Order and spacing have to match the oracle's dump exactly, because the texts
    // are compared whole.
    out << "header " << int(h.m_version.getMajor()) << ' ' << int(h.m_version.getMinor()) << ' '
        << h.m_cbHeader << ' ' << h.m_cbRecord << ' ' << h.m_cbFile << ' ' << h.m_channelID << ' '
        << h.m_msgID << ' ' << h.m_iSequence << ' ' << h.m_flags << ' ' << textHex(h.m_strType)
        << ' ' << h.m_iStatus << ' ' << textHex(h.m_strStatus) << ' ' << h.m_iOptCount << '\n';
    out << (message.getRecord() != nullptr ? dumpRecord(*message.getRecord()) : "record none\n");
    // The file bytes come from the caller, as the message object is not asked for them.
    out << "file " << (file.empty() ? "-" : toHex(file.data(), file.size())) << '\n';
    return out.str();
}

// Reads every message of `bytes` with the reader, the input delivered in pieces of random
// size into a buffer of small chunks; the file part of a message is taken as a connection
// would. Returns the dump of each message.
std::vector<std::string> readAll(const Bytes& bytes, std::mt19937& rng) {
    // Small chunks make longer messages span several of them, so the reader is tested across chunk
    // borders too.
    Stream stream(64);
    std::vector<std::string> dumps;
    VlMessage message;
    size_t fed = 0;
    for (;;) {
        // The inner loop takes as many messages as the input so far allows; the outer one feeds
        // the next piece once nothing more can be finished.
        for (;;) {
            // The message may be complete since an earlier round and only be waiting for its file
            // part. Reading again is skipped then, as the next bytes in the stream belong to the
            // file.
            if (!message.isComplete()) {
                message.readObject(stream.reader);
            }
            if (!message.isComplete()) {
                break;
            }
            const VlMessageHeader& h = message.header();
            // The file length in the header counts only when the file flag is set; otherwise no
            // bytes are taken.
            const uint32_t fileSize = (h.m_flags & vl_msg::kMsgFlagFile) ? h.m_cbFile : 0;
            // The file part is left in the buffer until it has arrived whole, and the message
            // stays complete meanwhile.
            if (stream.reader.available() < fileSize) {
                break;
            }
            Bytes file(fileSize, '\0');
            stream.reader.read(file.data(), fileSize);
            dumps.push_back(dumpMessage(message, file));
            // Makes the object ready for the next message, and only after the header's file length
            // has been used.
            message.reset();
        }
        // The input is used up and nothing more can be completed. A cut-off last message would
        // give one dump too few, which the caller's count check reports.
        if (fed == bytes.size()) {
            EXPECT_EQ(stream.reader.available(), 0u) << "bytes left after the last message";
            return dumps;
        }
        // Between 1 and 200 bytes, but never more than are left.
        const size_t piece = std::min<size_t>(1 + rng() % 200, bytes.size() - fed);
        stream.feed(bytes.substr(fed, piece));
        fed += piece;
    }
}

// Splits the oracle's "random" output into (message bytes, expected dump) pairs.
std::vector<std::pair<Bytes, std::string>> parseRandom(const std::string& text) {
    std::vector<std::pair<Bytes, std::string>> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // A line starting with "message " carries the bytes in hex after those eight characters;
        // the lines up to the next such line are its dump. Lines before the first message are
        // ignored.
        if (line.rfind("message ", 0) == 0) {
            out.emplace_back(fromHex(line.substr(8)), "");
        } else if (!out.empty()) {
            // getline removes the line break, so it is put back to match the dump made on this
            // side.
            out.back().second += line + "\n";
        }
    }
    return out;
}

TEST(MessageOracle, HelloWrittenByTheOracleIsReadFromInputCutAnywhere) {
    const Bytes hello = fromHex(
        vl_test::runOracle("message_wire.py hello velmorant/apps/photos/desktop 3 0 1", ""));
    ASSERT_GT(hello.size(), 46u);
    // Includes both ends: at 0 the first read sees no input at all, and at the full size it
    // already completes the message.
    for (size_t cut = 0; cut <= hello.size(); ++cut) {
        Stream stream(16);
        stream.feed(hello.substr(0, cut));
        VlMessage message;
        // The first read must keep what it has taken in, or leave it in the buffer, so that the
        // second can go on after the cut instead of starting anew.
        message.readObject(stream.reader);
        ASSERT_EQ(message.isComplete(), cut == hello.size()) << "cut at " << cut;
        stream.feed(hello.substr(cut));
        // At the last cut nothing was added and the message is already complete; this second call
        // must then leave it so.
        message.readObject(stream.reader);
        ASSERT_TRUE(message.isComplete()) << "cut at " << cut;
        ASSERT_EQ(stream.reader.available(), 0u);
        ASSERT_EQ(message.header().m_strType, u"vl.hello");

        // Ownership of the record moves out of the message, which is why the object below is built
        // from a record that the test holds.
        std::unique_ptr<VlRecord> record = message.releaseRecord();
        ASSERT_NE(record, nullptr);
        std::unique_ptr<VlObject> body = VlObjectManager::instance().createObject(*record);
        auto* request = dynamic_cast<VlHelloRequest*>(body.get());
        ASSERT_NE(request, nullptr);
        ASSERT_EQ(request->capabilities.size(), 1u);
        // at() throws for an absent key, so a wrong key fails the test instead of yielding an
        // empty capability.
        const VlCapability& agent = request->capabilities.at(u"velmorant.agent");
        EXPECT_EQ(agent.getKey(), u"velmorant.agent");
        EXPECT_EQ(agent.getName(), u"velmorant/apps/photos/desktop");
        EXPECT_EQ(agent.getVersion().getMajor(), 3);
        EXPECT_EQ(agent.getVersion().getMinor(), 0);
        EXPECT_EQ(agent.getUpdateStatus(), vl_msg::kUpdateMandatory);
    }
}

TEST(MessageOracle, RandomMessagesOfTheOracleReadHereToTheSameValues) {
    const auto cases = parseRandom(vl_test::runOracle("message_wire.py random 300 11", ""));
    ASSERT_EQ(cases.size(), 300u);
    Bytes stream;
    std::vector<std::string> expected;
    // The messages are joined without separators, so the reader has to find where one ends from
    // the lengths in its header.
    for (const auto& [bytes, dump] : cases) {
        stream += bytes;
        expected.push_back(dump);
    }
    // A fixed seed cuts the input at the same places in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    const std::vector<std::string> dumps = readAll(stream, rng);
    // Fatal, because the loop below indexes both lists with the same number.
    ASSERT_EQ(dumps.size(), expected.size());
    for (size_t i = 0; i < dumps.size(); ++i) {
        ASSERT_EQ(dumps[i], expected[i]) << "message " << i;
    }
}

// A body of one of several classes with random values.
std::unique_ptr<VlObject> randomBody(std::mt19937& rng, const std::vector<std::u16string>& texts) {
    // Drawn before the class is chosen, even if that class has no text. Adding or removing a draw
    // changes the values of the iterations that follow.
    const std::u16string& text = texts[rng() % texts.size()];
    switch (rng() % 5) {
        case 0:
            return std::make_unique<VlEmptyMessage>();
        case 1:
            // The order in which the arguments draw their numbers is up to the compiler, so the
            // values may differ between builds; the comparison holds regardless, since both sides
            // describe the same object.
            return std::make_unique<VlVersion>(static_cast<uint8_t>(rng()),
                                               static_cast<uint8_t>(rng()), 0, 9, rng());
        case 2: {
            auto token = std::make_unique<VlAuthToken>();
            token->setDisplayName(text);
            // Uses the full 32 bits, so negative IDs occur as well.
            token->setUserId(static_cast<int32_t>(rng()));
            return token;
        }
        case 3: {
            auto request = std::make_unique<VlAuthenticationRequest>();
            request->username = text;
            // 0 to 19 copies of a single byte, so an empty hash is among the cases.
            request->hash.assign(rng() % 20, static_cast<uint8_t>(rng()));
            return request;
        }
        default: {
            auto request = std::make_unique<VlCreateChanRequest>();
            // Gives 0 to -4, which tests the sign of the channel ID.
            request->channelID = -static_cast<int32_t>(rng() % 5);
            request->objectType = text;
            return request;
        }
    }
}

TEST(MessageOracle, RandomMessagesWrittenHereDecodeThereToTheSameValues) {
    // Lengths 254 and 255 lie where a one-byte count, good for less than 254, no longer serves,
    // and 127 times U+00E9 reaches 254 bytes from far fewer characters. The text with a zero
    // inside is built with its length, because a constructor taking just the pointer would stop at
    // the zero.
    const std::vector<std::u16string> texts = {u"",
                                               u"vl.heartbeat",
                                               std::u16string(254, u'x'),
                                               std::u16string(255, u'y'),
                                               u"\u00e9t\u00e9 \u65e5\u672c",
                                               u"\U0001F600",
                                               std::u16string(u"a\0b", 3),
                                               std::u16string(127, u'\u00e9')};
    std::mt19937 rng(3);
    vl_test_process::TempDir dir;
    const std::u16string filePath = osUtf8ToWide(dir.file("part"));
    const Bytes fileBytes(300, '\x5a');
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // a message refers to it.
    std::ofstream(dir.file("part"), std::ios::binary) << fileBytes;

    Bytes stream;
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        std::unique_ptr<VlObject> body = randomBody(rng, texts);
        // Channel IDs from -3 to 3.
        const VlMessageSource source{static_cast<int32_t>(rng() % 7) - 3, 1};
        const int32_t msgID = static_cast<int32_t>(rng());
        std::unique_ptr<VlMessage> message;
        Bytes file;
        switch (rng() % 3) {
            case 0:
                // The form without a body. Its status runs from -1 to 7, and the body drawn above
                // goes unused.
                message = std::make_unique<VlMessage>(
                    source, texts[rng() % texts.size()], rng() % 2, msgID,
                    static_cast<int32_t>(rng() % 9) - 1, texts[rng() % texts.size()]);
                break;
            case 1:
                message = std::make_unique<VlMessage>(source, *body, texts[rng() % texts.size()],
                                                      rng() % 2, msgID);
                break;
            default: {
                // At most 299, so the 300 bytes of the file always cover it; 0 gives an empty file
                // part.
                const uint32_t count = rng() % 300;
                message =
                    std::make_unique<VlMessage>(source, *body, VlFilePart{filePath, count}, msgID);
                // The same leading bytes that the message announces, kept here because the test
                // appends them to the stream itself.
                file = fileBytes.substr(0, count);
            }
        }
        // Holds only the header and the record; the file part has to follow directly after them in
        // the stream.
        const Bytes bytes = written(*message);
        stream += bytes + file;
        expected += dumpMessage(*message, file);
    }
    const std::string hex = msg_test::toHex(stream);
    // One run of the oracle decodes the whole stream, so a wrong length in one message also spoils
    // the dumps after it.
    EXPECT_EQ(vl_test::runOracle("message_wire.py decode", hex), expected);
}

// Each handshake body with values that matter: signed IDs, non-ASCII texts, long and empty
// byte sequences, several capabilities.
struct Bodies {
    VlHelloRequest hello;
    VlHelloResponse helloReply;
    VlAuthenticationRequest auth;
    VlAuthResponse authReply;
    VlCreateChanRequest create;
    VlEmptyMessage empty;
    VlCapability capability;

    Bodies() {
        hello.capabilities[u"velmorant.agent"] =
            VlCapability(u"velmorant.agent", u"velmorant/apps/photos/desktop \u00e9",
                         VlVersion(3, 0, 0, 0, 0), vl_msg::kUpdateMandatory);
        // The map key differs from the capability's own key, so the test notices if one is sent in
        // place of the other. 4000000000 is above the largest signed 32-bit value and would come
        // back negative if read as signed.
        hello.capabilities[u"\u65e5.other"] =
            VlCapability(u"other", u"", VlVersion(255, 1, 2, 3, 4000000000u), 2);
        helloReply.heartbeatInterval = 45;
        helloReply.hashAlgorithm = 1;
        // A zero byte and bytes with the top bit set show whether the salt is treated as a
        // terminated string or as signed characters.
        helloReply.salt = {0x00, 0xFF, 0x80, 0x7F};
        helloReply.capabilities[u"velmorant.agent"] =
            VlCapability(u"velmorant.agent", u"a", VlVersion(3, 1, 0, 0, 0), 1);
        auth.username = u"ann@example.net";
        auth.domain = u"dom\u00e4in";
        for (int i = 0; i < 64; ++i) {
            // The cast keeps the low eight bits: 7 * 37 = 259 is stored as 3. As 37 is odd, the 64
            // values are all different.
            auth.hash.push_back(static_cast<uint8_t>(i * 37));
        }
        authReply.authenticated = false;
        authReply.authenticationResult = 3;
        authReply.userId = -1;
        create.channelID = -2;
        create.objectType = u"VlNameResolverChannel";
    }
};

TEST(MessageOracle, EveryBodyRoundTripsThroughTheOracleWithEqualValues) {
    Bodies sent;
    const VlMessageSource channel0{0, 1};
    std::vector<std::unique_ptr<VlMessage>> messages;
    // The order of these messages matters: the checks below pick each body by its position and
    // cast it to the class sent there.
    messages.push_back(std::make_unique<VlMessage>(channel0, sent.hello, u"vl.hello", 0, 1));
    messages.push_back(std::make_unique<VlMessage>(channel0, sent.helloReply, u"vl.hello", 1, 1));
    messages.push_back(std::make_unique<VlMessage>(channel0, sent.auth, u"vl.auth", 0, 2));
    messages.push_back(std::make_unique<VlMessage>(channel0, sent.authReply, u"vl.auth", 1, 2));
    messages.push_back(
        std::make_unique<VlMessage>(channel0, sent.create, u"vl.createchannel", 0, -3));
    // Has no body, yet the last check expects a VlEmptyMessage, so a message made this way still
    // carries a record.
    messages.push_back(std::make_unique<VlMessage>(channel0, u"vl_proto_error", 0, 666, 7,
                                                   u"Received message header version 4.0"));
    Bytes stream;
    for (auto& message : messages) {
        stream += written(*message);
    }
    // The oracle reads the messages and writes them again itself, so the bytes that come back are
    // its own encoding.
    const Bytes back =
        fromHex(vl_test::runOracle("message_wire.py rewrite", msg_test::toHex(stream)));
    ASSERT_FALSE(back.empty());

    Stream input;
    input.feed(back);
    std::vector<std::unique_ptr<VlObject>> bodies;
    for (size_t i = 0; i < messages.size(); ++i) {
        VlMessage message;
        // The whole input is already buffered, so each read must stop at the end of its own
        // message and leave the rest for the next.
        message.readObject(input.reader);
        ASSERT_TRUE(message.isComplete()) << "message " << i;
        const VlMessageHeader& h = message.header();
        const VlMessageHeader& want = messages[i]->header();
        EXPECT_EQ(h.m_strType, want.m_strType);
        EXPECT_EQ(h.m_msgID, want.m_msgID);
        EXPECT_EQ(h.m_flags, want.m_flags);
        EXPECT_EQ(h.m_iStatus, want.m_iStatus);
        EXPECT_EQ(h.m_strStatus, want.m_strStatus);
        std::unique_ptr<VlRecord> record = message.releaseRecord();
        ASSERT_NE(record, nullptr);
        bodies.push_back(VlObjectManager::instance().createObject(*record));
    }
    auto* hello = dynamic_cast<VlHelloRequest*>(bodies[0].get());
    ASSERT_NE(hello, nullptr);
    ASSERT_EQ(hello->capabilities.size(), 2u);
    for (const auto& [key, capability] : sent.hello.capabilities) {
        const VlCapability& got = hello->capabilities.at(key);
        EXPECT_EQ(got.getKey(), capability.getKey());
        EXPECT_EQ(got.getName(), capability.getName());
        EXPECT_EQ(got.getUpdateStatus(), capability.getUpdateStatus());
        std::u16string gotVersion;
        std::u16string wantVersion;
        got.getVersion().toText(gotVersion);
        capability.getVersion().toText(wantVersion);
        // Versions are compared by their text, and the build date separately, so the check does
        // not depend on the text containing it.
        EXPECT_EQ(gotVersion, wantVersion);
        EXPECT_EQ(got.getVersion().getBuildDate(), capability.getVersion().getBuildDate());
    }
    auto* helloReply = dynamic_cast<VlHelloResponse*>(bodies[1].get());
    ASSERT_NE(helloReply, nullptr);
    EXPECT_EQ(helloReply->heartbeatInterval, 45);
    EXPECT_EQ(helloReply->hashAlgorithm, 1);
    EXPECT_EQ(helloReply->salt, sent.helloReply.salt);
    EXPECT_EQ(helloReply->capabilities.at(u"velmorant.agent").getUpdateStatus(), 1);
    auto* auth = dynamic_cast<VlAuthenticationRequest*>(bodies[2].get());
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(auth->username, sent.auth.username);
    EXPECT_EQ(auth->domain, sent.auth.domain);
    EXPECT_EQ(auth->hash, sent.auth.hash);
    auto* authReply = dynamic_cast<VlAuthResponse*>(bodies[3].get());
    ASSERT_NE(authReply, nullptr);
    EXPECT_FALSE(authReply->authenticated);
    EXPECT_EQ(authReply->authenticationResult, 3);
    EXPECT_EQ(authReply->userId, -1);
    // Never set on the sending side, so it has to arrive as an empty text.
    EXPECT_EQ(authReply->displayName, u"");
    auto* create = dynamic_cast<VlCreateChanRequest*>(bodies[4].get());
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->channelID, -2);
    EXPECT_EQ(create->objectType, u"VlNameResolverChannel");
    EXPECT_NE(dynamic_cast<VlEmptyMessage*>(bodies[5].get()), nullptr);
}

// The scripted peer's server and client against each other, as separate processes: the form in
// which the connection tests drive them against the C++ sides.
TEST(MessageOracle, ScriptedPeersCompleteAHandshakeAgainstEachOther) {
    vl_test_process::TempDir dir;
    const std::string peer = std::string(VL_SOURCE_DIR) + "/tests/oracles/handshake_peer.py";
    const std::string config =
        R"({"heartbeatInterval": 30, "salt": "01020304",
            "agents": {"velmorant/apps/photos/desktop": "3.0"},
            "users": [{"username": "u", "domain": "d", "password": "secret", "userId": 12,
                       "displayName": "You"}],
            "timeout": 20})";
    // Starts the server without waiting for it. The client can connect only after the server has
    // written its port to the file.
    const pid_t server = vl_test_process::start(
        VL_PYTHON,
        {peer, "server", config, "--port-file", dir.file("port"), "--log", dir.file("server.log")},
        dir.file("server.out"), dir.file("server.err"));
    ASSERT_GT(server, 0);
    // Waits for the line break and not just for the file, so that a half-written port number is
    // never used.
    ASSERT_TRUE(vl_test_process::waitForText(dir.file("port"), "\n"));
    const std::string port = vl_test_process::readFile(dir.file("port"));

    // Each step names the reply fields it expects. Salt, heartbeat interval and user ID repeat
    // values from the server's configuration above, so the two texts have to be changed together.
    const std::string script =
        R"([{"op": "hello", "agent": "velmorant/apps/photos/desktop", "version": "3.0",
             "expect": {"body/salt": "01020304", "body/heartbeatInterval": 30,
                        "body/capabilities/velmorant.agent/update_status": 2}},
            {"op": "auth", "username": "u", "domain": "d", "password": "secret",
             "expect": {"body/authenticationResult": 4, "body/userId": 12}},
            {"op": "heartbeat", "expect": {"flags": 1}},
            {"op": "createchannel", "channelID": 1, "objectType": "VlNameResolverChannel",
             "expect": {"status": 0}}])";
    // Runs the client to its end; the line break is cut off the port before it is passed on.
    const vl_test_process::Result client = vl_test_process::run(
        VL_PYTHON,
        {peer, "client", port.substr(0, port.find('\n')), script, "--log", dir.file("client.log")});
    EXPECT_EQ(client.exitCode, 0) << client.err
                                  << vl_test_process::readFile(dir.file("client.log"));
    // The server has to end by itself with status 0 once the client is done; nothing here stops
    // it.
    EXPECT_EQ(vl_test_process::waitExit(server), 0)
        << vl_test_process::readFile(dir.file("server.log"));

    // The server's log holds every request it received, the digest among them.
    const std::string serverLog = vl_test_process::readFile(dir.file("server.log"));
    // The digest is MD5 over the four salt bytes followed by the password, worked out separately
    // with openssl. The -r form prints the digest first, and its 16 bytes make the 32 hex digits
    // that are kept. The \x04 escape ends correctly only because the password's first letter is
    // not a hex digit.
    EXPECT_NE(
        serverLog.find(R"("class":"VlAuthenticationRequest","domain":"d","hash":")" +
                       vl_test::runWithFile("openssl dgst -md5 -r {}", "\x01\x02\x03\x04secret")
                           .second.substr(0, 32)),
        std::string::npos)
        << serverLog;
    EXPECT_NE(serverLog.find(R"("event":"closed")"), std::string::npos);
}

}  // namespace
