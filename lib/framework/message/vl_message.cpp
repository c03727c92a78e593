/*
 * Builds outgoing messages and reads incoming ones piece by piece. The constructors that take a
 * source go through build(), which fills the header and serialises the body so that its size can
 * be recorded; writeObject() or writeHeaderOnly() then emits the result. On the receiving side
 * readObject() is called again as data arrives, finishing the header before readBody() takes the
 * record in one piece. reset() clears the object for another message, and once releaseRecord() has
 * given the record away, the write methods throw.
 */
#include "framework/message/vl_message.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "framework/buffer/vl_buf.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_empty_message.h"
#include "framework/message/vl_message_format.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* messageLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.message");
    return s_log;
}

// True when the record's buffer is its serialised form: the leading length is the buffer's.
bool holdsSerialisedForm(const VlRecord& record) {
    const VlContigBuf& bytes = *record.getBuffer();
    // The size test comes first, so that the four length bytes are there to read.
    return bytes.size() >= 4 && bytes.getU32(0) == bytes.size();
}

}  // namespace

VlMessage::VlMessage() : m_priority(vl_msg::kPriorityNormal) {}

VlMessage::VlMessage(const VlMessageSource& source, std::u16string type, uint32_t flags,
                     int32_t msgID, int32_t status, std::u16string statusText) {
    VlEmptyMessage body;
    build(source, body, std::move(type), flags, msgID, status, std::move(statusText));
}

VlMessage::VlMessage(const VlMessageSource& source, VlObject& body, std::u16string type,
                     uint32_t flags, int32_t msgID) {
    build(source, body, std::move(type), flags, msgID, vl_msg::kStatusOk, u"");
}

VlMessage::VlMessage(const VlMessageSource& source, VlObject& body, const VlFilePart& file,
                     int32_t msgID)
    : m_filePath(file.path), m_fileSha256(file.sha256), m_fileRead(file.read) {
    const uint32_t byteCount = file.byteCount;
    build(source, body, vl_msg::kTypeGetFile, vl_msg::kMsgFlagReply | vl_msg::kMsgFlagFile, msgID,
          vl_msg::kStatusOk, u"");
    struct stat info {};
    if (::stat(wideToOsUtf8(m_filePath).c_str(), &info) != 0) {
        // errno is copied at once, since the logging calls below may change it.
        const int error = errno;
        VL_LOG_AT(messageLog(), kLogError,
                  u"writeObject - could not stat file "
                      << m_filePath << u": " << systemErrorText(error) << u" (" << error << u")");
        VL_THROW(messageLog(), VlIoException(u"file stat failed"));
    }
    const uint64_t sizeOnDisk = static_cast<uint64_t>(info.st_size);
    // A larger file is accepted and only byteCount is announced: 100 of 150 bytes pass, 150 of 100
    // throw.
    if (sizeOnDisk < byteCount) {
        VL_LOG_AT(
            messageLog(), kLogError,
            u"Reqested byte count " << byteCount << u" greater than size on disk " << sizeOnDisk);
        VL_THROW(messageLog(), VlIoException(u"bad file size"));
    }
    m_header.m_cbFile = byteCount;
}

VlMessage::~VlMessage() = default;

void VlMessage::build(const VlMessageSource& source, VlObject& body, std::u16string type,
                      uint32_t flags, int32_t msgID, int32_t status, std::u16string statusText) {
    m_priority = source.priority;
    m_header.m_channelID = source.channelID;
    m_header.m_strType = std::move(type);
    m_header.m_flags = flags;
    m_header.m_msgID = msgID;
    m_header.m_iStatus = status;
    m_header.m_strStatus = std::move(statusText);
    m_header.updateHeaderSize();
    m_record = std::make_unique<VlRecord>();
    body.save(*m_record);
    m_record->serialize();
    // Taken only after serialize(), because the header must announce the size of the serialised
    // buffer.
    m_header.m_cbRecord = static_cast<uint32_t>(m_record->getBuffer()->size());
}

void VlMessage::writeObject(VlBufWriter& writer) {
    if (m_record == nullptr) {
        // A message without a body would leave the peer without the record it expects.
        VL_THROW(messageLog(), VlIoException(u"message has no record to write"));
    }
    // A record changed after the message was built would no longer match m_cbRecord.
    if (!holdsSerialisedForm(*m_record)) {
        m_record->serialize();
    }
    m_header.m_cbRecord = static_cast<uint32_t>(m_record->getBuffer()->size());
    m_header.write(writer);
    m_record->write(writer);
}

// Writes the header alone and returns the record's own buffer for the caller to send straight
// after it. The buffer is shared, not copied, so it must stay unchanged until it is sent.
std::shared_ptr<VlContigBuf> VlMessage::writeHeaderOnly(VlBufWriter& writer) {
    if (m_record == nullptr) {
        VL_THROW(messageLog(), VlIoException(u"message has no record to write"));
    }
    // Exactly the bytes VlRecord::write would write after the header.
    if (!m_record->isInParsedForm()) {
        m_record->serialize();
    }
    m_header.m_cbRecord = static_cast<uint32_t>(m_record->getBuffer()->size());
    m_header.write(writer);
    return m_record->getBuffer();
}

void VlMessage::readObject(VlBufReader& reader) {
    // A complete header is not read again when a later call continues with the body.
    if (!m_header.isComplete()) {
        m_header.read(reader);
        if (!m_header.isComplete()) {
            return;
        }
    }
    if (!m_bodyRead) {
        readBody(reader);
    }
}

void VlMessage::readBody(VlBufReader& reader) {
    const uint32_t size = m_header.m_cbRecord;
    // No record byte is consumed until the whole record is there: with 100 bytes announced and 60
    // available, the call returns and a later one starts from the same point.
    if (reader.available() < size) {
        return;
    }
    if (size > 0) {
        // The record is taken from exactly its m_cbRecord bytes: a record that announces another
        // length would desynchronise the stream, and must not make us read or reserve more.
        auto bytes = std::make_shared<VlContigBuf>();
        bytes->setSize(size);
        reader.read(bytes->data(), size);
        // A record of 1 to 3 bytes has no room for a length, so its length counts as 0 and fails
        // the test below.
        const uint32_t ownLength = size >= 4 ? bytes->getU32(0) : 0;
        if (ownLength != size) {
            VlLogMsg text;
            text << u"Record length " << ownLength << u" differs from the header's m_cbRecord "
                 << size;
            VL_THROW(messageLog(), VlIoException(text.str()));
        }
        auto record = std::make_unique<VlRecord>(VlRecord::kUnbound);
        // m_record is replaced only after parsing succeeds, so a throw here leaves it as it was.
        VlRecord::parse(*record, std::move(bytes));
        m_record = std::move(record);
    }
    // Also set when the size is 0, where m_record is not touched and so cannot show that the body
    // is done.
    m_bodyRead = true;
}

void VlMessage::reset() {
    m_header.reset();
    m_record.reset();
    m_filePath.clear();
    m_fileSha256.clear();
    m_fileRead = nullptr;
    m_bodyRead = false;
    m_priority = vl_msg::kPriorityNormal;
}

std::unique_ptr<VlRecord> VlMessage::releaseRecord() {
    return std::move(m_record);
}

// Gives null when there is no record, for instance after releaseRecord().
std::unique_ptr<VlRecord> VlMessage::getRecordCopy() const {
    return m_record == nullptr ? nullptr : std::make_unique<VlRecord>(*m_record);
}
