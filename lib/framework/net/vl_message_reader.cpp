/*
 * Feeds the sink from buffered input: known sizes go to admit, then a complete message goes to
 * message() or, with a file part, to fileChunk calls. The current message and its file position
 * persist between process calls, so input may stop anywhere and resume later.
 */
#include "framework/net/vl_message_reader.h"

#include <algorithm>

#include "framework/base/vl_exception.h"
#include "framework/buffer/vl_buf.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_message_format.h"
#include "framework/net/vl_net_log.h"

using vl_net_log::connectionLog;

void VlMessageReader::process(VlBufReader& reader, Sink& sink) {
    while (reader.available() > 0 && sink.wantsMore()) {
        // Already complete here means a file part is under way: the next bytes are file content
        // and must not be parsed as a header.
        if (!m_message.isComplete()) {
            m_message.readObject(reader);
            if (m_message.header().areSizesRead()) {
                sink.admit(m_message.header());
            }
        }
        if (!m_message.isComplete()) {
            VL_LOG(connectionLog(), kLogDebug2, u"processInputBuf - message incomplete");
            return;
        }
        if (m_message.header().m_flags & vl_msg::kMsgFlagFile) {
            if (!deliverFileChunk(reader, sink)) {
                return;
            }
            continue;
        }
        sink.message(m_message);
        m_message.reset();
    }
}

void VlMessageReader::reset() {
    m_message.reset();
    m_fileDelivered = 0;
}

bool VlMessageReader::deliverFileChunk(VlBufReader& reader, Sink& sink) {
    const uint64_t size = m_message.header().m_cbFile;
    // Checked first because the unsigned subtraction below would wrap to a huge count.
    if (size < m_fileDelivered) {
        VL_LOG_AT(connectionLog(), kLogError,
                  u"Header file size less than current position pointer");
        VL_THROW(connectionLog(), VlIoException(u"file size mismatch"));
    }
    const uint64_t count = std::min<uint64_t>(reader.available(), size - m_fileDelivered);
    // An empty file part passes with count 0, so the sink still gets one call and the message is
    // reset.
    if (count == 0 && size > 0) {
        return false;  // the part's bytes have not arrived yet
    }
    const uint64_t before = reader.offset();
    sink.fileChunk(m_message, reader, m_fileDelivered, count);
    const uint64_t consumed = reader.offset() - before;
    if (consumed > count) {
        // A handler that read past its piece took bytes of the next message.
        VL_THROW(connectionLog(), VlIoException(u"file chunk overrun"));
    }
    if (consumed < count) {
        reader.skip(count - consumed);
    }
    // Skipped bytes count too: a 100-byte part buffered as 60 then 40 goes out at positions 0 and
    // 60.
    m_fileDelivered += count;
    if (m_fileDelivered == size) {
        m_message.reset();
        m_fileDelivered = 0;
    }
    return true;
}
