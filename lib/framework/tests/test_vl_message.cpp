// VlMessage: the exact bytes of built messages, the incremental reader over input cut anywhere,
// the version check, options, sizes and file messages.
#include "framework/message/vl_message.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "framework/log/vl_log.h"
#include "framework/message/vl_empty_message.h"
#include "framework/message/vl_message_exception.h"
#include "framework/message/vl_message_format.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_version.h"
#include "framework/text/vl_text_encoding.h"
#include "test_message_bytes.h"
#include "test_process_util.h"
#include "test_support.h"

namespace {

using msg_test::Bytes;
using msg_test::encodeMessage;
using msg_test::fromHex;
using msg_test::HeaderSpec;
using msg_test::Stream;
using msg_test::toHex;
using msg_test::written;

// The source pairs a channel id with a priority. The priority does not appear in the header dump,
// so tests check it separately through getPriority().
const VlMessageSource kChannel0{0, vl_msg::kPriorityNormal};

Bytes emptyRecord() {
    return fromHex(msg_test::kEmptyMessageRecordHex);
}

// Reads `bytes` delivered in two pieces cut at `cut`; the message after each piece.
struct SplitResult {
    bool completeAfterFirst = false;
    bool completeAfterSecond = false;
    uint64_t left = 0;  // bytes not consumed at the end
};

// Both reads go to the same message and the same reader, so the message has to remember how far it
// got when the first piece ran out. A cut of 0 makes the first read run on no input at all.
SplitResult readSplit(VlMessage& message, const Bytes& bytes, size_t cut) {
    Stream stream;
    SplitResult result;
    stream.feed(bytes.substr(0, cut));
    message.readObject(stream.reader);
    result.completeAfterFirst = message.isComplete();
    stream.feed(bytes.substr(cut));
    message.readObject(stream.reader);
    result.completeAfterSecond = message.isComplete();
    result.left = stream.reader.available();
    return result;
}

// Narrow UTF-8 lets the dump be compared with plain string literals and printed readably when a
// test fails.
std::string headerDump(const VlMessage& message) {
    std::u16string dump;
    message.dumpHeader(dump);
    return wideToOsUtf8(dump);
}

// The first 26 bytes are fixed in size: version 05 00, header size 002e (46), record size 00000038
// (56), two zero words, message id 3, sequence 0001 and flags. Then come the count 0c with the 12
// letters of the type, four bytes of status, a zero count for the empty status text and two bytes
// of option count: 26 + 13 + 4 + 1 + 2 = 46. With the record that makes the 102 bytes checked
// below.
TEST(VlMessage, HeartbeatRequestIsExactlyTheseBytes) {
    VlMessage heartbeat(kChannel0, vl_msg::kTypeHeartbeat, 0, 3, 0, u"");
    EXPECT_EQ(toHex(written(heartbeat)),
              "0500002e000000380000000000000000000000030001000000000c766c2e6865617274626561"
              "7400000000000000" +
                  std::string(msg_test::kEmptyMessageRecordHex));
    EXPECT_EQ(written(heartbeat).size(), 102u);
    EXPECT_EQ(headerDump(heartbeat),
              " [otype='VlMessageHeader.VlMessage' m_version='5.0' m_channelID='0' m_msgID='3' "
              "m_cbHeader='46' m_cbRecord='56' m_cbFile='0' m_iSequence='1' m_flags='0' "
              "m_strType='vl.heartbeat' m_iStatus='0' m_strStatus='' m_iOptCount='0']");
    EXPECT_EQ(heartbeat.getPriority(), vl_msg::kPriorityNormal);
}

TEST(VlMessage, FreshAndResetMessagesHoldTheDefaults) {
    VlMessage message;
    const std::string defaults =
        " [otype='VlMessageHeader.VlMessage' m_version='5.0' m_channelID='-1' m_msgID='0' "
        "m_cbHeader='0' m_cbRecord='0' m_cbFile='0' m_iSequence='1' m_flags='0' "
        "m_strType='MSG_TYPE_UNINITIALIZED' m_iStatus='0' "
        "m_strStatus='ERR_DESC_UNINITIALIZED' m_iOptCount='0']";
    EXPECT_EQ(headerDump(message), defaults);
    Stream stream;
    // The message read here differs from the defaults in channel, type, flags, id, status and
    // status text, so a reset that forgot one of them would show in the dump. The temporary
    // message lives until the end of this statement, long enough for its bytes to be fed.
    stream.feed(
        written(*std::make_unique<VlMessage>(VlMessageSource{-7, 2}, u"x", 1, -9, 5, u"bad")));
    message.readObject(stream.reader);
    ASSERT_TRUE(message.isComplete());
    message.reset();
    EXPECT_EQ(headerDump(message), defaults);
    EXPECT_FALSE(message.isComplete());
    EXPECT_EQ(message.getRecord(), nullptr);
    EXPECT_EQ(message.getPriority(), vl_msg::kPriorityNormal);
}

TEST(VlMessage, ObjectBodyRoundTripsWithSignedIdsAndStatus) {
    VlVersion body(3, 1, 4, 1, 59);
    // The channel and message ids are negative to show that the sign survives the wire, and the
    // type mixes one-, two- and three-byte UTF-8 characters so that a count of characters instead
    // of bytes would break the reading.
    VlMessage sent(VlMessageSource{-2, vl_msg::kPriorityHigh}, body, u"Relay \u00e9\u65e5",
                   vl_msg::kMsgFlagReply, -42);
    EXPECT_EQ(sent.getPriority(), vl_msg::kPriorityHigh);
    const Bytes bytes = written(sent);

    VlMessage received;
    Stream stream;
    stream.feed(bytes);
    received.readObject(stream.reader);
    ASSERT_TRUE(received.isComplete());
    const VlMessageHeader& h = received.header();
    EXPECT_EQ(h.m_channelID, -2);
    EXPECT_EQ(h.m_msgID, -42);
    EXPECT_EQ(h.m_flags, vl_msg::kMsgFlagReply);
    EXPECT_EQ(h.m_strType, u"Relay \u00e9\u65e5");
    EXPECT_EQ(h.m_strStatus, u"");
    EXPECT_EQ(h.m_cbHeader, sent.header().m_cbHeader);
    // A message without a file part is just header and record, so whatever the header does not
    // cover must be the record.
    EXPECT_EQ(h.m_cbRecord, bytes.size() - h.m_cbHeader);

    std::unique_ptr<VlRecord> record = received.getRecordCopy();
    ASSERT_NE(record, nullptr);
    // The object is created from the record alone, which therefore has to name its type. The build
    // date checked below is the last constructor argument, 59.
    auto loaded = VlObjectManager::instance().createObject(*record);
    auto* version = dynamic_cast<VlVersion*>(loaded.get());
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(version->getBuildDate(), 59u);
    EXPECT_NE(received.getRecord(), nullptr) << "a copy leaves the record in place";
}

TEST(VlMessage, InputCutAnywhereYieldsOneMessage) {
    VlVersion body(1, 2, 3, 4, 5);
    VlMessage sent(VlMessageSource{4, 1}, body, u"Put", 0, 17);
    const Bytes bytes = written(sent);
    // Two messages back to back: cuts inside the second must not disturb the first.
    const Bytes twice = bytes + bytes;
    // The cut runs from before the first byte to just after the last byte of the first message.
    // Only at that last cut is the message complete after one piece, and the second read must then
    // take nothing from the message that follows.
    for (size_t cut = 0; cut <= bytes.size(); ++cut) {
        VlMessage message;
        const SplitResult result = readSplit(message, twice, cut);
        ASSERT_EQ(result.completeAfterFirst, cut == bytes.size()) << "cut at " << cut;
        ASSERT_TRUE(result.completeAfterSecond) << "cut at " << cut;
        ASSERT_EQ(result.left, bytes.size()) << "only the first message is taken, cut " << cut;
        ASSERT_EQ(message.header().m_msgID, 17);
        ASSERT_NE(message.getRecord(), nullptr);
    }
}

TEST(VlMessage, OptionsCountedInTheHeaderAreSkipped) {
    HeaderSpec h;
    // The second value is 300 bytes long, beyond the 254 at which a text already needs the longer
    // count, so skipping has to cope with more than short options.
    h.options = {{"first", "abc"}, {"second", std::string(300, 'z')}};
    const Bytes bytes = encodeMessage(h, emptyRecord());
    VlMessage message;
    Stream stream;
    stream.feed(bytes);
    message.readObject(stream.reader);
    ASSERT_TRUE(message.isComplete());
    EXPECT_EQ(message.header().m_iOptCount, 2);
    // The empty record takes 56 bytes, so the header size has to cover the options too. Were they
    // left out of it or not skipped, the record would be read from the wrong place.
    EXPECT_EQ(message.header().m_cbHeader, bytes.size() - 56);
    ASSERT_NE(message.getRecord(), nullptr);
    EXPECT_EQ(message.getRecord()->getObjectType().getText(), u"VlEmptyMessage");
}

TEST(VlMessage, EmptyRecordSizeGivesACompleteMessageWithoutRecord) {
    const Bytes bytes = msg_test::encodeHeader(HeaderSpec{});
    VlMessage message;
    Stream stream;
    stream.feed(bytes);
    message.readObject(stream.reader);
    EXPECT_TRUE(message.isComplete());
    EXPECT_EQ(message.releaseRecord(), nullptr);
    EXPECT_EQ(message.getRecordCopy(), nullptr);
}

// Releasing moves ownership to the caller and leaves the message without a record, unlike
// getRecordCopy(), which keeps the message's own record in place.
TEST(VlMessage, ReleaseRecordHandsTheBodyOver) {
    Stream stream;
    stream.feed(encodeMessage(HeaderSpec{}, emptyRecord()));
    VlMessage message;
    message.readObject(stream.reader);
    std::unique_ptr<VlRecord> record = message.releaseRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->getObjectType().getText(), u"VlEmptyMessage");
    EXPECT_EQ(message.getRecord(), nullptr);
}

TEST(VlMessage, OnlyMajorVersion5IsAccepted) {
    struct Case {
        uint8_t major, minor;
        const char16_t* error;  // nullptr: accepted
    };
    const Case cases[] = {
        {4, 0,
         u"2 (Received message header version 4.0 is incompatible with required version 5.0)"},
        {6, 0,
         u"2 (Received message header version 6.0 is incompatible with required version 5.0)"},
        {5, 7, nullptr},
    };
    for (const Case& c : cases) {
        HeaderSpec h;
        h.major = c.major;
        h.minor = c.minor;
        Stream stream;
        stream.feed(encodeMessage(h, emptyRecord()));
        VlMessage message;
        if (c.error == nullptr) {
            message.readObject(stream.reader);
            EXPECT_TRUE(message.isComplete());
            // The minor version received is kept as sent, not replaced by the required 0. The 7
            // can be written out because 5.7 is the only accepted case in the table.
            EXPECT_EQ(message.header().m_version.getMinor(), 7);
            continue;
        }
        // The exception is caught by hand because its text, type and code are all checked. The
        // text starts with the code, so the 2 appears in both.
        try {
            message.readObject(stream.reader);
            ADD_FAILURE() << "version " << int(c.major) << " accepted";
        } catch (const VlMessageException& e) {
            EXPECT_EQ(e.getMessage(), c.error);
            EXPECT_EQ(e.getType(), u"VlMessageException");
            EXPECT_EQ(e.getCode(), 2);
        }
    }
}

TEST(VlMessage, LongTextsTakeTheThreeByteCount) {
    VlEmptyMessage body;
    const std::u16string type(254, u'T');
    VlMessage message(kChannel0, body, type, 0, 1);
    // The 32 is the 26 fixed bytes plus four of status and two of option count; the 3 is the
    // longer count before the type, and the 1 is the count of the empty status text.
    EXPECT_EQ(message.header().m_cbHeader, 290);  // 32 + 3 + 254 + 1
    const Bytes bytes = written(message);
    // The count starts with the marker byte fe, followed by the length in two bytes, 00fe for 254;
    // 54 is the first T. The type ends 3 + 254 = 257 bytes after offset 26, where the status
    // begins.
    EXPECT_EQ(toHex(bytes.substr(26, 4)), "fe00fe54");
    EXPECT_EQ(toHex(bytes.substr(26 + 257, 5)), "0000000000") << "status 0, empty text";

    // One more byte of text: the header grows by exactly one.
    VlMessage longer(kChannel0, body, type + u"T", 0, 1);
    EXPECT_EQ(longer.header().m_cbHeader, 291);
    // Non-ASCII texts count their UTF-8 bytes: 127 two-byte characters are 254 bytes.
    VlMessage accented(kChannel0, body, std::u16string(127, u'\u00e9'), 0, 1);
    EXPECT_EQ(accented.header().m_cbHeader, 290);

    // A header past 65535 bytes cannot be sent.
    EXPECT_THROW(VlMessage(kChannel0, body, std::u16string(70000, u'x'), 0, 1), VlIoException);
}

class VlFileMessageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The logger takes ownership of the appender, so the plain pointer is taken before the
        // move and is usable only until TearDown removes the appenders. The logger comes from the
        // process-wide manager, and without that removal later tests would still log into this
        // capture.
        auto capture = std::make_unique<vl_test::CaptureAppender>();
        m_lines = capture.get();
        m_logger->addAppender(std::move(capture));
    }
    void TearDown() override { m_logger->removeAppenders(); }

    std::u16string makeFile(size_t size) {
        const std::string path = m_dir.file("part.bin");
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement and has its full size before a message looks at it.
        std::ofstream(path, std::ios::binary) << std::string(size, 'f');
        return osUtf8ToWide(path);
    }

    VlLogger* m_logger = VlLogManager::instance().getLogger(u"framework.message");
    vl_test::CaptureAppender* m_lines = nullptr;
    vl_test_process::TempDir m_dir;
};

TEST_F(VlFileMessageTest, FileReplyAnnouncesTheByteCount) {
    const std::u16string path = makeFile(100);
    VlEmptyMessage body;
    // The count may be anything up to the 100 bytes on disk: nothing, a part or the whole file.
    // The message announces that count, not the file's size.
    for (uint32_t count : {0u, 60u, 100u}) {
        VlMessage message(VlMessageSource{3, 0}, body, VlFilePart{path, count}, -5);
        EXPECT_EQ(message.header().m_strType, u"GetFile");
        EXPECT_EQ(message.header().m_flags, 3u);
        EXPECT_EQ(message.header().m_cbFile, count);
        EXPECT_EQ(message.header().m_msgID, -5);
        EXPECT_EQ(message.getFilePath(), path);
        EXPECT_EQ(message.getPriority(), 0);
        // The file part is not the message's: the reader stops after the record.
        Stream stream;
        stream.feed(written(message) + std::string(count, 'f'));
        VlMessage received;
        received.readObject(stream.reader);
        EXPECT_TRUE(received.isComplete());
        EXPECT_EQ(received.header().m_cbFile, count);
        EXPECT_EQ(stream.reader.available(), count);
    }
}

TEST_F(VlFileMessageTest, ShortOrMissingFileThrowsAfterAnErrorLine) {
    const std::u16string path = makeFile(100);
    VlEmptyMessage body;
    try {
        // One byte more than the file holds is enough to fail, and it fails in the constructor,
        // before any header could announce bytes that do not exist.
        VlMessage message(VlMessageSource{3, 0}, body, VlFilePart{path, 101}, 1);
        ADD_FAILURE() << "a short file was accepted";
    } catch (const VlIoException& e) {
        EXPECT_EQ(e.getMessage(), u"bad file size");
    }
    // The log text is matched letter for letter, so a change of its wording has to be made here as
    // well.
    EXPECT_TRUE(m_lines->contains(u"Reqested byte count 101 greater than size on disk 100]"));

    const std::u16string missing = path + u".gone";
    try {
        VlMessage message(VlMessageSource{3, 0}, body, VlFilePart{missing, 1}, 1);
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const VlIoException& e) {
        EXPECT_EQ(e.getMessage(), u"file stat failed");
    }
    // The expected text stops at the colon before the source line number, so edits that move the
    // logging call do not break the test.
    EXPECT_TRUE(m_lines->contains(u"[error] [framework.message] [vl_message.cpp:"));
    EXPECT_TRUE(m_lines->contains(u" writeObject - could not stat file " + missing +
                                  u": No such file or directory (2)]"));
}

}  // namespace
