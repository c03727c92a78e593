// VlConnection: the byte side. Three send queues drained into the output buffer (priority 2
// first, a file part under way before anything else), non-blocking writes with back-pressure
// through the reactor's write events, and the read loop that cuts the input into messages and
// delivers them to their channels.
#include <ace/Reactor.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <iterator>

#include "framework/base/vl_exception_guard.h"
#include "framework/buffer/vl_contig_buf.h"
#include "framework/fs/vl_file_name.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_capability.h"
#include "framework/message/vl_message_exception.h"
#include "framework/message/vl_message_format.h"
#include "framework/net/vl_connection.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/net/vl_login_service.h"
#include "framework/net/vl_message_channel.h"
#include "framework/net/vl_net_format.h"
#include "framework/net/vl_net_log.h"
#include "framework/net/vl_proto_channel.h"
#include "framework/net/vl_serving_side.h"
#include "framework/platform_event/vl_platform_event_manager.h"
#include "framework/platform_event/vl_user_event.h"
#include "framework/proxy/vl_http_proxy_format.h"
#include "framework/record/vl_incompatible_version_exception.h"

using vl_net_log::connectionLog;
using vl_net_log::errorTail;

namespace {

bool wouldBlock(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}

int64_t modifiedNs(const struct stat& info) {
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

}  // namespace

// ---- sending -----------------------------------------------------------------------------------

void VlConnection::sendMessage(std::unique_ptr<VlMessage> message, bool flush) {
    const int32_t priority = message->getPriority();
    bool overrun = false;
    uint64_t waiting = 0;
    {
        VlMutexLock lock(m_writeLock);
        if (m_bClosed) {
            VL_LOG(connectionLog(), kLogDebug2,
                   logPrefix() << u"sendMessage - connection closed.  Dropping message");
            return;
        }
        if (priority < vl_msg::kPriorityLow || priority > vl_msg::kPriorityHigh) {
            VL_LOG_AT(connectionLog(), kLogError,
                      logPrefix() << u"Bad message priority " << priority);
            return;
        }
        const uint64_t cost = queuedCost(*message);
        if (m_serving != nullptr && !m_serving->outputFits(waitingLocked(), cost)) {
            // The first sender past the bound ends the connection; the message goes.
            overrun = m_serving->claimOverrun();
            waiting = waitingLocked() + cost;
        } else {
            m_queuedBytes += cost;
            m_queues[priority].push_back(std::move(message));
            noteWaiting();
        }
    }
    if (overrun) {
        endForUnreadOutput(waiting, vl_net::kNotSignedInOutputBytes);
        return;
    }
    if (flush) {
        purgeMsgQueue();
    }
}

void VlConnection::flush() {
    purgeMsgQueue();
}

bool VlConnection::hasOutputWaiting() const {
    VlMutexLock lock(m_writeLock);
    if (m_bClosed) {
        return false;
    }
    const bool queued = std::any_of(std::begin(m_queues), std::end(m_queues),
                                    [](const auto& queue) { return !queue.empty(); });
    return queued || m_bFilePartUnderWay || m_streamedRecord || m_outReader.available() > 0 ||
           unacknowledgedBytes() > 0;
}

int VlConnection::handle_output(ACE_HANDLE) {
    runGuarded(connectionLog(), kLogError, [this] { purgeMsgQueue(); });
    // The write interest is managed under the write lock (setWriteInterest), never by the
    // result, which the reactor would apply after the lock is gone.
    return 0;
}

void VlConnection::purgeMsgQueue() {
    bool error = false;
    bool blocked = false;
    bool interestFailed = false;
    int interestError = 0;
    long doneWriteTimer = -1;
    uint64_t written = 0;
    uint64_t sent = 0;
    bool armSentTimer = false;
    bool armWriteTimer = false;
    const auto began = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point sentSince = began;
    {
        VlMutexLock lock(m_writeLock);
        if (m_bClosed) {
            return;
        }
        written = bufferAndSendData(error, blocked);
        m_handedOut += written;
        if (error) {
            sent = 0;
        } else if (m_connecting != nullptr) {
            // Counted as sent once they left the socket: the peer acknowledged them, so that a
            // link slower than the machine is timed at its own pace, not at the rate the
            // kernel's send buffer (megabytes) takes them.
            sent =
                m_connecting->countSent(m_handedOut, written > 0, began,
                                        std::chrono::steady_clock::now(), sentSince, armSentTimer);
        } else {
            // The serving side shows no speeds: what it wrote counts at once, without asking
            // the socket or arming a timer for every connection it serves.
            sent = written;
        }
        if (!error && !blocked) {
            std::swap(doneWriteTimer, m_writeTimerId);
            setWriteInterest(false);
        } else if (blocked && !error && !setWriteInterest(true)) {
            interestFailed = true;
            interestError = errno;
        }
        // Bytes that found the socket full start a watch when none runs (the socket drained
        // earlier and the peer stopped since). Bytes that moved restart the watch of a link's
        // time-out; a signed-in peer's watch asks what the peer took when it fires and goes
        // on by itself, so that a write rearms no timer.
        armWriteTimer = blocked && !error &&
                        (m_writeTimerId == -1 ||
                         (written > 0 && (m_serving == nullptr || !m_serving->hasFlow())));
        noteWaiting();
    }
    if (m_serving != nullptr) {
        m_serving->afterDrain();
    }
    if (written > 0 && m_connecting != nullptr) {
        m_connecting->noteMoved();
    }
    if (sent > 0) {
        dispatchNetworkEvent(sent, /*incoming=*/false, sentSince);
    }
    if (armSentTimer) {
        scheduleSentTimer();
    }
    if (error) {
        close(0);
        return;
    }
    if (!blocked) {
        cancelTimer(doneWriteTimer);
        return;
    }
    if (armWriteTimer) {
        scheduleWriteTimer();
    }
    if (interestFailed) {
        VL_LOG_AT(connectionLog(), kLogError,
                  logPrefix() << u"purgeMsgQ: could not register for write callbacks");
        VL_THROW(connectionLog(), VlSysException(interestError));
    }
}

void VlConnection::scheduleSentTimer() {
    ACE_Time_Value delay;
    delay.set_msec(static_cast<ACE_UINT64>(vl_net::kSentPollMilliseconds));
    long id = -1;
    try {
        id = scheduleTimer(delay, kTimerSent);
    } catch (const VlException&) {
        id = -1;  // logged; the bytes left are counted at the next write
    }
    if (id == -1) {
        m_connecting->sentTimerDone();
    }
}

void VlConnection::handleSentTimer() {
    if (m_connecting == nullptr) {
        return;
    }
    uint64_t sent = 0;
    bool again = false;
    const auto now = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point sentSince = now;
    {
        VlMutexLock lock(m_writeLock);
        m_connecting->sentTimerDone();
        if (m_bClosed) {
            return;
        }
        sent = m_connecting->countSent(m_handedOut, false, now, now, sentSince, again);
    }
    if (sent > 0) {
        dispatchNetworkEvent(sent, /*incoming=*/false, sentSince);
    }
    if (again) {
        scheduleSentTimer();
    }
}

bool VlConnection::setWriteInterest(bool wanted) {
    if (wanted == m_bWriteInterest) {
        return true;
    }
    ACE_Reactor* owner = reactor();
    if (owner == nullptr) {
        return false;
    }
    const int result = wanted ? owner->schedule_wakeup(this, ACE_Event_Handler::WRITE_MASK)
                              : owner->cancel_wakeup(this, ACE_Event_Handler::WRITE_MASK);
    if (result == -1) {
        return false;
    }
    m_bWriteInterest = wanted;
    return true;
}

uint64_t VlConnection::bufferAndSendData(bool& error, bool& blocked) {
    uint64_t total = purgeBuffer(error, blocked);
    while (!error && !blocked) {
        bufferStreamedRecord();
        if (bufferFile() < 0 || bufferMessages(m_queues[vl_msg::kPriorityHigh]) < 0 ||
            bufferMessages(m_queues[vl_msg::kPriorityNormal]) < 0 ||
            bufferMessages(m_queues[vl_msg::kPriorityLow]) < 0) {
            error = true;
            break;
        }
        if (m_outReader.available() == 0) {
            break;
        }
        total += purgeBuffer(error, blocked);
    }
    VL_LOG(connectionLog(), kLogDebug2,
           logPrefix() << u"bufferAndSendData: wrote " << total << u" bytes");
    return total;
}

int VlConnection::bufferMessages(std::deque<std::unique_ptr<VlMessage>>& queue) {
    while (!queue.empty() && !m_bFilePartUnderWay && !m_streamedRecord) {
        VlMessage& message = *queue.front();
        const VlMessageHeader& header = message.header();
        VL_LOG(connectionLog(), kLogDebug2,
               logPrefix() << u"Buffering message: chanID=" << header.m_channelID << u" msgID="
                           << header.m_msgID << u" msgType=" << header.m_strType);
        const bool withFile = (header.m_flags & vl_msg::kMsgFlagFile) != 0;
        const uint64_t cost = queuedCost(message);
        if (!withFile && header.m_cbRecord > vl_net::kStreamedRecordBytes) {
            if (startStreamedRecord(queue) < 0) {
                return -1;
            }
            continue;
        }
        // The file is checked before any byte of the message is buffered: a refused file part
        // sends nothing of its message.
        if (withFile && startFilePart(message) < 0) {
            return -1;
        }
        try {
            message.writeObject(m_outWriter);
        } catch (const VlException& e) {
            VL_LOG_AT(connectionLog(), kLogError,
                      logPrefix() << u"could not buffer message: " << e);
            endFilePart();
            return -1;
        }
        if (withFile && bufferFile() < 0) {
            return -1;
        }
        queue.pop_front();
        // Its bytes wait in the output buffer now, counted there.
        m_queuedBytes -= std::min(cost, m_queuedBytes);
    }
    return 0;
}

int VlConnection::startStreamedRecord(std::deque<std::unique_ptr<VlMessage>>& queue) {
    std::unique_ptr<VlMessage> message = std::move(queue.front());
    queue.pop_front();
    const uint64_t cost = queuedCost(*message);
    try {
        m_streamedRecord = message->writeHeaderOnly(m_outWriter);
    } catch (const VlException& e) {
        VL_LOG_AT(connectionLog(), kLogError, logPrefix() << u"could not buffer message: " << e);
        m_queuedBytes -= std::min(cost, m_queuedBytes);
        return -1;
    }
    m_streamedOffset = 0;
    // The record's bytes still wait, counted as they go into the output buffer.
    const uint64_t left = cost - std::min<uint64_t>(cost, m_streamedRecord->size());
    m_queuedBytes -= std::min(left, m_queuedBytes);
    return 0;
}

void VlConnection::bufferStreamedRecord() {
    if (!m_streamedRecord) {
        return;
    }
    const uint64_t size = m_streamedRecord->size();
    const uint64_t count = std::min<uint64_t>(size - m_streamedOffset, vl_net::kChunkSize);
    m_outWriter.write(m_streamedRecord->data() + m_streamedOffset, static_cast<size_t>(count));
    m_streamedOffset += count;
    m_queuedBytes -= std::min(count, m_queuedBytes);
    if (m_streamedOffset == size) {
        m_streamedRecord.reset();
    }
}

int VlConnection::startFilePart(VlMessage& message) {
    const std::u16string& path = message.getFilePath();
    int handle = -1;
    int status = 0;
    VlFileName::open(path, handle, status, O_RDONLY);
    if (status != 0) {
        VL_LOG_AT(connectionLog(), kLogError,
                  logPrefix() << u"Could not open file " << path << u": error " << status << u":  "
                              << systemErrorText(status));
        return -1;
    }
    struct stat info {};
    if (::fstat(handle, &info) != 0) {
        const int error = errno;
        ::close(handle);
        VL_LOG_AT(connectionLog(), kLogError,
                  logPrefix() << u"Could not get file status " << path << u": error " << error
                              << u":  " << systemErrorText(error));
        return -1;
    }
    // Sizes are 64-bit: a file of 4 GiB or more may still send its first m_cbFile bytes.
    const uint64_t size = static_cast<uint64_t>(info.st_size);
    const uint64_t count = message.header().m_cbFile;
    m_fileRead = message.takeFileRead();
    if (size < count) {
        ::close(handle);
        VL_LOG_AT(connectionLog(), kLogError,
                  logPrefix() << u"Actual file size ( " << size
                              << u" less than requested file size " << count << u" for " << path);
        tellFileRead(false, {}, 0);
        return -1;
    }
    m_fileHandle = handle;
    m_fileBuffered = 0;
    m_fileByteCount = count;
    m_fileSha256 = message.getFileSha256();
    m_fileDigest = m_fileSha256.empty() && !m_fileRead ? nullptr : std::make_unique<VlSha256>();
    m_fileStartSize = size;
    m_fileStartNs = modifiedNs(info);
    m_bFilePartUnderWay = true;
    return 0;
}

int VlConnection::bufferFile() {
    if (!m_bFilePartUnderWay) {
        return 0;
    }
    bool failed = false;
    const uint64_t remaining = m_fileByteCount - m_fileBuffered;
    if (remaining > 0) {
        const size_t span = m_outWriter.writableSpan(
            static_cast<size_t>(std::min<uint64_t>(remaining, vl_net::kChunkSize)));
        ssize_t got = 0;
        do {
            got = ::read(m_fileHandle, m_outWriter.position(), span);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            const int error = errno;
            VL_LOG_AT(connectionLog(), kLogError,
                      logPrefix() << u"bufferFile: file read failed - " << errorTail(error));
            failed = true;
        } else if (got == 0) {
            // The file shrank after it was checked: waiting for bytes that never come would
            // stall every queue of the connection.
            VL_LOG_AT(connectionLog(), kLogError,
                      logPrefix() << u"bufferFile: file ended after " << m_fileBuffered << u" of "
                                  << m_fileByteCount << u" bytes");
            tellFileRead(false, {}, 0);
            failed = true;
        } else if (!digestHolds(m_outWriter.position(), static_cast<size_t>(got))) {
            failed = true;
        } else {
            m_outWriter.commit(static_cast<size_t>(got));
            m_fileBuffered += static_cast<uint64_t>(got);
            VL_LOG(connectionLog(), kLogDebug2,
                   logPrefix() << u"bufferFile: buffered " << got << u" bytes");
        }
    } else if (!digestHolds(nullptr, 0)) {
        failed = true;
    }
    // Invariant: never more than the byte count is read (each read asks at most the rest).
    assert(m_fileBuffered <= m_fileByteCount);
    if (failed || m_fileBuffered == m_fileByteCount) {
        endFilePart();
        return failed ? -1 : 0;
    }
    return 0;
}

bool VlConnection::digestHolds(const void* bytes, size_t count) {
    if (!m_fileDigest) {
        return true;
    }
    m_fileDigest->update(bytes, count);
    if (m_fileBuffered + count < m_fileByteCount) {
        return true;
    }
    // The last bytes are still in the buffer, uncommitted: a mismatch sends none of them.
    const std::string read = m_fileDigest->finish();
    struct stat now {};
    const bool stated = ::fstat(m_fileHandle, &now) == 0;
    const int64_t nowNs = stated ? modifiedNs(now) : m_fileStartNs;
    if (!m_fileSha256.empty()) {
        if (read == m_fileSha256) {
            tellFileRead(true, read, nowNs);
            return true;
        }
        VL_LOG_AT(connectionLog(), kLogError,
                  logPrefix() << u"bufferFile: the file's " << m_fileByteCount
                              << u" bytes are not the ones expected (SHA-256 " << read
                              << u", expected " << m_fileSha256
                              << u"); the file part is not finished");
        tellFileRead(false, {}, 0);
        return false;
    }
    // No digest to match: bytes read while the file was written are no one state of it.
    if (stated && static_cast<uint64_t>(now.st_size) == m_fileStartSize && nowNs == m_fileStartNs) {
        tellFileRead(true, read, nowNs);
        return true;
    }
    VL_LOG_AT(connectionLog(), kLogError,
              logPrefix() << u"bufferFile: the file changed while its " << m_fileByteCount
                          << u" bytes were read; the file part is not finished");
    tellFileRead(false, {}, 0);
    return false;
}

void VlConnection::tellFileRead(bool expected, const std::string& sha256, int64_t timeNs) {
    if (std::function<void(const VlFilePartRead&)> tell = std::move(m_fileRead)) {
        m_fileRead = nullptr;
        runGuarded(connectionLog(), kLogError, [&] {
            tell(VlFilePartRead{expected, sha256, timeNs});
        });
    }
}

void VlConnection::endFilePart() {
    if (m_fileHandle != -1) {
        ::close(m_fileHandle);
        m_fileHandle = -1;
    }
    m_fileBuffered = 0;
    m_fileByteCount = 0;
    m_fileSha256.clear();
    m_fileDigest.reset();
    m_fileRead = nullptr;
    m_bFilePartUnderWay = false;
}

uint64_t VlConnection::purgeBuffer(bool& error, bool& blocked) {
    error = false;
    blocked = false;
    const uint64_t total = m_outReader.available();
    uint64_t written = 0;
    while (written < total) {
        const size_t span = m_outReader.readableSpan(static_cast<size_t>(total - written));
        if (span == 0) {
            break;
        }
        const ssize_t sent =
            ::send(peer().get_handle(), m_outReader.position(), span, MSG_NOSIGNAL);
        if (sent > 0) {
            m_outReader.skip(static_cast<uint64_t>(sent));
            written += static_cast<uint64_t>(sent);
            continue;
        }
        const int result = errno;
        if (sent < 0 && result == EINTR) {
            continue;
        }
        if (sent < 0 && wouldBlock(result)) {
            VL_LOG(connectionLog(), kLogDebug2,
                   logPrefix() << u"purgeBuffer: EWOULDBLOCK (wrote " << written << u" of " << total
                               << u" bytes)");
            blocked = true;
            break;
        }
        VL_LOG_AT(connectionLog(), peerFaultLevel(kLogError),
                  logPrefix() << u"purgeBuffer: write failed - " << errorTail(result));
        error = true;
        break;
    }
    if (total > 0 && written == total) {
        VL_LOG(connectionLog(), kLogDebug2,
               logPrefix() << u"purgeBuffer: wrote " << written << u" bytes");
    }
    return written;
}

void VlConnection::dispatchNetworkEvent(uint64_t bytes, bool incoming,
                                        std::chrono::steady_clock::time_point started) {
    runGuarded(connectionLog(), kLogError, [&] {
        VlPlatformEventManager::instance().dispatch(
            std::make_unique<VlNetworkEvent>(
                m_protoChannel->getToken(),
                static_cast<uint32_t>(std::min<uint64_t>(bytes, UINT32_MAX)), incoming, started),
            vl_net::kEventPriority);
    });
}

// ---- receiving ---------------------------------------------------------------------------------

int VlConnection::handle_input(ACE_HANDLE) {
    if (isClosed()) {
        return -1;
    }
    // A place given back while the input and channel locks are held (a request answered inline)
    // may resume another connection's reading: its reactor is notified once they are let go.
    const VlServingSide::NotifyLater notifyLater;
    int32_t status = vl_net::kInputUnknown;
    std::u16string text = vl_net::kTextUnknown;
    bool error = false;
    bool received = false;
    uint64_t taken = 0;
    // The accepting side answers bad input; a connecting side only closes.
    bool sendError = !m_protoChannel->isInitiator();
    const bool flowing = m_serving != nullptr && m_serving->hasFlow();
    if (flowing && m_serving->isReadingPaused()) {
        return 0;  // an event from before the pause: the review reads on
    }
    {
        VlMutexLock lock(m_inputLock);
        // The throws of bad input from a peer not signed in whose address's faults are counted
        // are logged at a debug level, as the lines about them are.
        const VlThrowLogLevel throws(
            m_serving != nullptr && m_serving->throwsQuietly() ? kLogDebug1 : kLogError);
        try {
            // What a pause left buffered goes first: the socket may hold nothing more.
            if (flowing && m_inReader.available() > 0) {
                processInputBuf();
            }
            // At most a quantum: what the peer sends beyond it waits in the socket until the
            // reactor has served the others (it reports the handle again). A peer at its
            // bounds is not read from until they eased: between messages, or after the header
            // of a message that has no place among the requests yet. A message that has one
            // is read to its end (a connection whose message never completed would never have
            // its turn).
            while (taken < vl_net::kInputQuantum) {
                if (inputHeld()) {
                    if (pauseReading()) {
                        break;
                    }
                    // The bound eased meanwhile: what it held back goes now.
                    processInputBuf();
                    continue;
                }
                const size_t span = m_inWriter.writableSpan(vl_net::kChunkSize);
                const auto asked = std::chrono::steady_clock::now();
                const ssize_t got = ::recv(peer().get_handle(), m_inWriter.position(), span, 0);
                if (got < 0) {
                    const int result = errno;
                    if (result == EINTR) {
                        continue;
                    }
                    if (wouldBlock(result)) {
                        break;
                    }
                    VL_LOG_AT(connectionLog(), peerFaultLevel(kLogError),
                              logPrefix() << u"handle_input: read failed - " << errorTail(result));
                    text = vl_net::kTextReadFailed;
                    status = vl_net::kInputReadFailed;
                    error = true;
                    break;
                }
                if (got == 0) {
                    VL_LOG(connectionLog(), kLogDebug2,
                           logPrefix() << u"handle_input: connection closed by peer");
                    text = vl_net::kTextClosed;
                    status = vl_net::kInputClosed;
                    error = true;
                    break;
                }
                m_inWriter.commit(static_cast<size_t>(got));
                taken += static_cast<uint64_t>(got);
                VL_LOG(connectionLog(), kLogDebug2,
                       logPrefix() << u"handle_input: read " << got << u" bytes");
                // The rest of a message read in part has been on its way since the last read.
                const bool awaited = m_inAwaitedSince != std::chrono::steady_clock::time_point{};
                dispatchNetworkEvent(static_cast<uint64_t>(got), /*incoming=*/true,
                                     awaited ? m_inAwaitedSince : asked);
                received = true;
                if (m_connecting != nullptr && m_connecting->tunnelSettingUp()) {
                    // A proxy's reply is never answered with a protocol error.
                    sendError = false;
                    const int32_t result = handleProxyInput(text);
                    if (result == vl_proxy::kResultMoreInput) {
                        VL_LOG(connectionLog(), kLogDebug1,
                               logPrefix() << u"More proxy input required");
                        return 0;
                    }
                    if (result != vl_proxy::kResultOpen) {
                        error = true;
                        break;
                    }
                }
                processInputBuf();
                m_inAwaitedSince = m_inReader.available() > 0
                                       ? std::chrono::steady_clock::now()
                                       : std::chrono::steady_clock::time_point{};
            }
        } catch (const VlMessageException& e) {
            VL_LOG_AT(connectionLog(), peerFaultLevel(kLogError),
                      logPrefix() << u"handle_input - message exception reading incoming message: "
                                  << e.getMessage());
            status = e.getCode();
            text = e.getMessage();
            error = true;
        } catch (const VlIncompatibleVersionException& e) {
            VL_LOG_AT(connectionLog(), peerFaultLevel(kLogError),
                      logPrefix() << u"handle_input - incompatible version: type " << e.getName()
                                  << u", version " << e.getFoundMajor() << u'.' << e.getFoundMinor()
                                  << u", required version " << e.getRequiredMajor() << u'.'
                                  << e.getRequiredMinor());
            status = vl_net::kInputIncompatible;
            text = vl_net::kTextIncompatible;
            error = true;
            VlLoginService::reportCapability(VlCapability(vl_msg::kProtocolCapabilityKey, u"",
                                                          VlVersion(), vl_msg::kUpdateMandatory));
            if (!sendError) {
                VlConnectionManager::instance().setUpdateRequired();
            }
        } catch (...) {
            VL_LOG_AT(connectionLog(), kLogError,
                      logPrefix() << u"handle_input - exception reading incoming message");
            status = vl_net::kInputProcessing;
            text = vl_net::kTextProcessing;
            error = true;
        }
    }
    if (error) {
        handleInputError(status, text, sendError);
        return -1;
    }
    if (received) {
        noteInput();
        if (m_connecting != nullptr) {
            m_connecting->noteHeard(taken);
            m_connecting->noteProgress();
        }
    }
    return 0;
}

int32_t VlConnection::handleProxyInput(std::u16string& text) {
    std::string bytes(m_inReader.available(), '\0');
    m_inReader.read(bytes.data(), bytes.size());
    std::string rest;
    const int32_t result = m_connecting->takeProxyInput(bytes, rest);
    switch (result) {
        case vl_proxy::kResultMoreInput:
            break;
        case vl_proxy::kResultOpen: {
            // What followed the proxy's reply is the peer's first protocol data.
            m_inWriter.write(rest.data(), rest.size());
            startProtocol(/*incoming=*/false);
            break;
        }
        case vl_proxy::kResultAuthGaveUp:
            VL_LOG_AT(connectionLog(), kLogError,
                      logPrefix() << u"handle_input: proxy connection failed (authentication)");
            text = vl_net::kTextProxyAuthFailed;
            break;
        default:
            VL_LOG_AT(connectionLog(), kLogError,
                      logPrefix() << u"handle_input: proxy connection failed");
            text = vl_net::kTextProxyFailed;
            break;
    }
    return result;
}

bool VlConnection::sendUnqueued(std::string_view bytes) {
    VlMutexLock lock(m_writeLock);
    if (m_bClosed) {
        return false;
    }
    ssize_t sent = -1;
    do {
        sent = ::send(peer().get_handle(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    if (sent != static_cast<ssize_t>(bytes.size())) {
        // A request is small; a fresh socket that cannot take it whole is as good as broken.
        VL_LOG_AT(connectionLog(), kLogError,
                  logPrefix() << u"could not write to the proxy: "
                              << (sent < 0 ? errorTail(errno) : std::u16string(u"short write")));
        return false;
    }
    return true;
}

void VlConnection::processInputBuf() {
    // The connection's side of the reader: each message to its channel, under the channel lock.
    class ChannelSink : public VlMessageReader::Sink {
      public:
        explicit ChannelSink(VlConnection& connection) : m_connection(connection) {}
        void message(VlMessage& message) override {
            if (m_connection.m_connecting != nullptr) {
                m_connection.m_connecting->noteMessageHeard();
            }
            if (VlConnection::s_beforeDelivery) {
                VlConnection::s_beforeDelivery(m_connection, message.header());
            }
            VlReentrantMutexLock lock(m_connection.m_channelLock);
            const int32_t id = message.header().m_channelID;
            if (VlMessageChannel* channel = m_connection.findChannel(id)) {
                VL_LOG(connectionLog(), kLogDebug2,
                       m_connection.logPrefix() << u"delivering message to channel ID " << id);
                // Its handler, on this thread, may take over the place the message took
                // (VlServingSide::takeRequest).
                const Delivering delivering(m_connection);
                channel->recvMessage(message, &m_connection);
            }
            // Its place goes unless its handler took it over.
            if (m_connection.m_serving != nullptr) {
                m_connection.m_serving->releaseDelivered();
            }
        }
        void fileChunk(VlMessage& message, VlBufReader& reader, uint64_t position,
                       uint64_t count) override {
            // Its header and record are whole: their place goes (the file part is bounded by
            // the pushes).
            if (m_connection.m_serving != nullptr) {
                m_connection.m_serving->releaseDelivered();
            }
            VlReentrantMutexLock lock(m_connection.m_channelLock);
            VlMessageChannel* channel = m_connection.findChannel(message.header().m_channelID);
            if (channel == nullptr) {
                return;
            }
            const uint64_t before = reader.offset();
            channel->recvFileChunk(message, &m_connection, reader, position, count);
            if (reader.offset() - before < count) {
                VL_LOG(connectionLog(), kLogDebug2,
                       m_connection.logPrefix()
                           << u"File chunk not read by channel callback.  Advancing buf pointer");
            }
        }
        // A connection closed meanwhile (a failed write of an answer, or on another thread)
        // delivers nothing more: its teardown may already have told its channels. A peer at
        // its bounds gets nothing more delivered until they eased (what is left stays
        // buffered).
        bool wantsMore() override {
            m_connection.m_inputLock.assertHeld();
            return !m_connection.inputHeld() && !m_connection.isClosed();
        }
        void admit(const VlMessageHeader& header) override { m_connection.admitInput(header); }

      private:
        VlConnection& m_connection;
    };
    ChannelSink sink(*this);
    m_messageReader.process(m_inReader, sink);
}

// ---- a signed-in peer's flow on the input path -------------------------------------------------

namespace {

// The connection whose message this thread delivers now (null: none), so that the request's
// handler, which runs within the delivery, takes over the place the message took.
thread_local const VlConnection* t_delivering = nullptr;

}  // namespace

VlConnection::Delivering::Delivering(const VlConnection& connection)
    : m_before(std::exchange(t_delivering, &connection)) {}

VlConnection::Delivering::~Delivering() {
    t_delivering = m_before;
}

bool VlConnection::isDeliveringHere() const {
    return t_delivering == this;
}

bool VlConnection::inputHeld() {
    return m_serving != nullptr && m_serving->inputHeld(m_messageReader);
}

bool VlConnection::pauseReading() {
    return m_serving == nullptr || m_serving->pauseReading();
}

void VlConnection::handleInputError(int32_t status, const std::u16string& text, bool sendError) {
    if (sendError) {
        runGuarded(connectionLog(), kLogError, [&] {
            sendMessage(std::make_unique<VlMessage>(m_protoChannel->messageSource(),
                                                    vl_msg::kTypeProtoError, 0,
                                                    vl_msg::kProtoErrorMsgID, status, text),
                        /*flush=*/true);
        });
    }
    close(0);
}
