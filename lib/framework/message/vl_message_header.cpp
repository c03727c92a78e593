/*
 * Encodes and decodes the header in front of a message body. Writing works out the header's length
 * from its texts and then emits the fields in one fixed order. Reading takes the same order in
 * three stages, and three flags remember which are done, so a caller can call read again as bytes
 * arrive. The sizes stored by the second stage decide how many bytes the third waits for. After an
 * exception the flags may already be set, so reset must come before the header is used again.
 */
#include "framework/message/vl_message_header.h"

#include "framework/buffer/vl_buf.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_message_exception.h"
#include "framework/message/vl_message_format.h"

namespace {

// The logger is looked up at the first use, not during static initialisation, and the pointer is
// then kept.
VlLogger* headerLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.message");
    return s_log;
}

// Does not return, so the code after a failed size check can rely on the value being in range.
[[noreturn]] void throwInputError(const VlLogMsg& text) {
    VL_THROW(headerLog(), VlIoException(text.str()));
}

void appendField(std::u16string& out, const char16_t* name, std::u16string_view value) {
    out += u' ';
    out += name;
    out += u"='";
    out += value;
    out += u'\'';
}

// Formats the number through VlLogMsg, so numeric fields are quoted just as texts are, as in "
// m_msgID='7'".
template <class Number>
void appendNumber(std::u16string& out, const char16_t* name, Number value) {
    VlLogMsg text;
    text << value;
    appendField(out, name, text.view());
}

}  // namespace

// One limit for all headers. A changed limit applies to sizes read afterwards; a header that has
// passed its size check is not checked again.
std::atomic<uint32_t> VlMessageHeader::s_maxRecordSize{vl_msg::kMaxRecordSize};

VlMessageHeader::VlMessageHeader() {
    reset();
}

void VlMessageHeader::reset() {
    m_version = VlVersion(vl_msg::kProtocolMajor, vl_msg::kProtocolMinor, 0, 0, 0);
    m_cbHeader = 0;
    m_cbRecord = 0;
    m_cbFile = 0;
    m_channelID = vl_msg::kNoChannelID;
    m_msgID = 0;
    m_iSequence = vl_msg::kSequence;
    m_flags = 0;
    m_strType = vl_msg::kUninitializedType;
    m_iStatus = 0;
    m_strStatus = vl_msg::kUninitializedStatus;
    m_iOptCount = 0;
    m_versionRead = false;
    m_sizesRead = false;
    m_restRead = false;
}

// The fixed 32 bytes are 12 for version and sizes, 14 for channel, ID, sequence and flags, 4 for
// the status and 2 for the option count. The sum is 64 bits wide, so that an oversized text shows
// up as too long.
uint64_t VlMessageHeader::computeHeaderSize() const {
    return vl_msg::kFixedHeaderSize + encodedStringSize(m_strType) + encodedStringSize(m_strStatus);
}

void VlMessageHeader::updateHeaderSize() {
    const uint64_t size = computeHeaderSize();
    // Tested before the cast to 16 bits, where 65536 would become 0. On failure m_cbHeader keeps
    // its old value.
    if (size > vl_msg::kMaxHeaderSize) {
        VlLogMsg text;
        text << u"Message header of " << size << u" bytes is longer than "
             << vl_msg::kMaxHeaderSize;
        throwInputError(text);
    }
    m_cbHeader = static_cast<uint16_t>(size);
}

void VlMessageHeader::write(VlBufWriter& writer) {
    // Comes before the first byte, so a header that is too long throws with nothing written, and
    // texts changed since the last update are counted.
    updateHeaderSize();
    // computeHeaderSize counts no option bytes, so a count left over from a header that was read
    // must not go out.
    m_iOptCount = 0;
    writer.writeU8(m_version.getMajor());
    writer.writeU8(m_version.getMinor());
    writer.writeU16(m_cbHeader);
    writer.writeU32(m_cbRecord);
    writer.writeU32(m_cbFile);
    // Signed fields travel as their 32 bits: -1 is written as 0xFFFFFFFF, and the cast in readRest
    // turns it back into -1.
    writer.writeU32(static_cast<uint32_t>(m_channelID));
    writer.writeU32(static_cast<uint32_t>(m_msgID));
    writer.writeU16(m_iSequence);
    writer.writeU32(m_flags);
    writer.writeString(m_strType);
    writer.writeU32(static_cast<uint32_t>(m_iStatus));
    writer.writeString(m_strStatus);
    writer.writeU16(m_iOptCount);
}

// Stages follow one another within a call as far as the input reaches. For a 40-byte header they
// take 2, 10 and 28 bytes; with only 11 bytes buffered, the version is taken and the 9 left wait
// for a tenth.
void VlMessageHeader::read(VlBufReader& reader) {
    if (!m_versionRead) {
        if (reader.available() < vl_msg::kVersionSize) {
            return;
        }
        readVersion(reader);
    }
    if (!m_sizesRead) {
        if (reader.available() < vl_msg::kSizesSize) {
            return;
        }
        readSizes(reader);
    }
    if (!m_restRead) {
        const uint32_t restSize = m_cbHeader - vl_msg::kLeadSize;
        if (reader.available() < restSize) {
            return;
        }
        // The rest is parsed from its own copy, so that a text or option count that reaches
        // past m_cbHeader fails here instead of taking bytes of the body or the next message.
        VlBuf rest(restSize);
        VlBufWriter restWriter(rest);
        reader.copyTo(restWriter, restSize);
        VlBufReader restReader(rest);
        readRest(restReader);
    }
}

void VlMessageHeader::readVersion(VlBufReader& reader) {
    const uint8_t major = reader.readU8();
    const uint8_t minor = reader.readU8();
    m_version = VlVersion(major, minor, 0, 0, 0);
    // Set before the check: these two bytes are consumed even when the version is refused, and
    // only reset makes the next read start at a version again.
    m_versionRead = true;
    if (major != vl_msg::kProtocolMajor) {
        VlLogMsg text;
        text << u"Received message header version " << major << u'.' << minor
             << u" is incompatible with required version " << vl_msg::kProtocolMajor << u'.'
             << vl_msg::kProtocolMinor;
        VL_THROW(headerLog(),
                 VlMessageException(VlMessageException::kIncompatibleVersion, text.view()));
    }
}

void VlMessageHeader::readSizes(VlBufReader& reader) {
    m_cbHeader = reader.readU16();
    m_cbRecord = reader.readU32();
    m_cbFile = reader.readU32();
    m_sizesRead = true;
    // The minimum also protects the subtraction in read: 32 leaves 20 bytes for the rest, while 11
    // would wrap round to 4294967295.
    if (m_cbHeader < vl_msg::kFixedHeaderSize) {
        VlLogMsg text;
        text << u"Message header size " << m_cbHeader << u" is below the minimum "
             << vl_msg::kFixedHeaderSize;
        throwInputError(text);
    }
    // Checked before the body is waited for, so a peer cannot make a connection buffer an
    // announced size it never sends.
    if (m_cbRecord > maxRecordSize()) {
        VlLogMsg text;
        text << u"Message record size " << m_cbRecord << u" exceeds the limit of "
             << maxRecordSize();
        throwInputError(text);
    }
}

void VlMessageHeader::readRest(VlBufReader& bounded) {
    m_channelID = static_cast<int32_t>(bounded.readU32());
    m_msgID = static_cast<int32_t>(bounded.readU32());
    m_iSequence = bounded.readU16();
    m_flags = bounded.readU32();
    bounded.readString(m_strType);
    m_iStatus = static_cast<int32_t>(bounded.readU32());
    bounded.readString(m_strStatus);
    m_iOptCount = bounded.readU16();
    // The options are read only to get past them; m_iOptCount keeps the received count. A count
    // larger than the options present runs out of the bounded copy.
    for (uint16_t i = 0; i < m_iOptCount; ++i) {
        VlMsgOpt option;
        option.read(bounded);
    }
    // Two lengths that disagree would desynchronise the stream: the fields must fill the header.
    if (bounded.available() != 0) {
        VlLogMsg text;
        text << u"Message header size " << m_cbHeader << u" leaves " << bounded.available()
             << u" bytes after its fields";
        throwInputError(text);
    }
    // Set last, so a header whose fields failed to parse does not report itself complete.
    m_restRead = true;
}

// Appends to what `out` already holds. Texts go in unescaped, so an apostrophe in m_strType
// appears as it is.
void VlMessageHeader::dump(std::u16string& out) const {
    out += u" [otype='VlMessageHeader.VlMessage'";
    VlLogMsg version;
    version << m_version.getMajor() << u'.' << m_version.getMinor();
    appendField(out, u"m_version", version.view());
    appendNumber(out, u"m_channelID", m_channelID);
    appendNumber(out, u"m_msgID", m_msgID);
    appendNumber(out, u"m_cbHeader", m_cbHeader);
    appendNumber(out, u"m_cbRecord", m_cbRecord);
    appendNumber(out, u"m_cbFile", m_cbFile);
    appendNumber(out, u"m_iSequence", m_iSequence);
    appendNumber(out, u"m_flags", m_flags);
    appendField(out, u"m_strType", m_strType);
    appendNumber(out, u"m_iStatus", m_iStatus);
    appendField(out, u"m_strStatus", m_strStatus);
    appendNumber(out, u"m_iOptCount", m_iOptCount);
    out += u']';
}

void VlMsgOpt::write(VlBufWriter&) {}

// The length comes from the peer. In a header the reader covers only the header's remaining bytes,
// so an excessive length cannot skip into the body.
void VlMsgOpt::read(VlBufReader& reader) {
    reader.readString(m_key);
    m_length = reader.readU32();
    reader.skip(m_length);
}
