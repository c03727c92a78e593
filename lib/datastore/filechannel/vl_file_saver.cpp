/*
 * Receives one member's bytes chunk by chunk into a file of its own, and lets that file become the
 * member only once it is complete and synced. Replies enter through handle or recvFileChunk and
 * meet in recv, which checks, writes, and turns the exceptions of the steps below it into a call
 * of fail; abandon goes to fail directly. Success and failure both set m_done, report through the
 * virtual completed() or failed(), and end in finish(), after which the object must not be
 * touched. The two receivers at the end decide what an outcome means: a download reports to the
 * channel, a pull also answers the push that caused it.
 */
#include "datastore/filechannel/vl_file_saver.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>

#include "datastore/file/vl_file_group.h"
#include "datastore/file/vl_file_manager.h"
#include "datastore/file/vl_member_receives.h"
#include "datastore/filechannel/vl_file_channel.h"
#include "datastore/filechannel/vl_file_channel_format.h"
#include "datastore/filechannel/vl_file_channel_log.h"
#include "datastore/filechannel/vl_folder_sync.h"
#include "framework/base/vl_mutex.h"
#include "framework/buffer/vl_buf.h"
#include "framework/fs/vl_file_name.h"
#include "framework/message/vl_message.h"
#include "framework/text/vl_text_encoding.h"

using namespace vl_file_channel;

namespace {

// One lock for both test hooks, which are shared by all savers whatever thread they run on.
VlMutex s_writeLock;
VlFileSaver::WriteFunction s_write VL_GUARDED_BY(s_writeLock);

// Returns what ::write returns: a count that may be short, or a negative value. Only the real call
// is repeated on EINTR; a hook's result is passed on as it is.
ssize_t writeBytes(int fd, const void* data, size_t size) {
    {
        // The hook runs under the lock, so it cannot be replaced while it is being called. The
        // real write comes after this block, so that savers on different threads do not wait for
        // each other's disk.
        VlMutexLock lock(s_writeLock);
        if (s_write) {
            return s_write(fd, data, size);
        }
    }
    ssize_t written = 0;
    do {
        written = ::write(fd, data, size);
    } while (written < 0 && errno == EINTR);
    return written;
}

VlFileSaver::SyncFunction s_sync VL_GUARDED_BY(s_writeLock);

// Write-back is started every this many received bytes: large enough that the calls cost
// little, small enough that a 1 MB file is mostly on its way to the disk when it ends.
constexpr int32_t kWriteBackStep = 256 * 1024;

// Returns 0 once the data is on the disk. It is built like writeBytes: hook under the lock, real
// call outside it, repeated when a signal interrupts it.
int syncBytes(int fd) {
    {
        VlMutexLock lock(s_writeLock);
        if (s_sync) {
            return s_sync(fd);
        }
    }
    int result = 0;
    do {
        result = ::fdatasync(fd);
    } while (result != 0 && errno == EINTR);
    return result;
}

// The folder part of a path text ("" when it has none).
std::u16string folderOf(const std::u16string& path) {
    // "/a/b/c.jpg" gives "/a/b". Both "c.jpg" and "/c.jpg" give "", and openFile then creates no
    // folder.
    const size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? std::u16string() : path.substr(0, slash);
}

}  // namespace

VlFileSaverException::VlFileSaverException(VlFileChanStatus status)
    : VlException(u"VlFileSaverException"), m_status(std::move(status)) {
    // Reads the member, since the parameter was moved from in the initializer list.
    setMessage(m_status.m_descrip);
}

void VlFileSaver::setWriteForTesting(WriteFunction write) {
    VlMutexLock lock(s_writeLock);
    s_write = std::move(write);
}

void VlFileSaver::setSyncForTesting(SyncFunction sync) {
    VlMutexLock lock(s_writeLock);
    s_sync = std::move(sync);
}

// m_groupPath is read from m_fileGroup, so it must stay declared after it in the class. It is a
// copy of its own, which keeps memberText usable after the group has been handed to the channel.
VlFileSaver::VlFileSaver(VlFileChannel* channel, std::unique_ptr<VlFileGroup> group,
                         std::u16string key, uint32_t cbsize)
    : VlFileHandlerT(kTypeGetFile, channel),
      m_fileGroup(std::move(group)),
      m_key(std::move(key)),
      m_groupPath(m_fileGroup->getPath()),
      m_cbsize(cbsize) {
    // May be null. openFile checks it before its first use, and the later uses come only after
    // openFile has succeeded.
    m_fileInfo = m_fileGroup->getFileInfo(m_key);
}

// Reports nothing: the derived part is already gone here, so failed() could not be called. The
// partial file is removed only while m_done is unset, because after that it has been renamed,
// taken over or already removed.
VlFileSaver::~VlFileSaver() {
    closeFile();
    if (!m_done) {
        removePartFile();
    }
}

std::u16string VlFileSaver::memberText() const {
    return vl_file_channel::memberText(m_groupPath, m_key);
}

void VlFileSaver::handle(const VlMessageHeader&, std::unique_ptr<VlFileChanStatus> body,
                         VlConnection*) {
    // No reader and -1 for both numbers. An error status is thrown before they matter; a status of
    // 0 fails in validateOffsets, since m_cbWritten starts at 0 and never equals -1.
    recv(*body, nullptr, -1, -1);
}

void VlFileSaver::recvFileChunk(VlMessage& message, VlConnection*, VlBufReader& reader,
                                uint64_t position, uint64_t count) {
    if (m_done) {
        return;
    }
    // Set before the parse, but an unreadable body ends the transfer at once, so later chunks can
    // rely on a non-null m_replyStatus being a parsed one.
    if (!m_replyStatus) {
        // The body stays with the message while its file part streams in: read it once.
        m_replyStatus = std::make_unique<VlFileChanStatus>();
        bool parsed = false;
        if (const VlRecord* record = message.getRecord()) {
            try {
                // load gets a copy because the message's record is const here.
                VlRecord copy(*record);
                m_replyStatus->load(copy);
                parsed = true;
            } catch (const std::exception&) {
                parsed = false;
            }
        }
        if (!parsed) {
            VL_LOG_AT(channelLog(), kLogError,
                      getChannel()->userPrefix()
                          << u"unreadable status in file reply for " << memberText());
            fail(VlFileChanStatus(kStatusSystem, kTextUnknownError));
            return;
        }
        const uint64_t announced = message.header().m_cbFile;
        // Only a reply with status 0 is held to the size. With m_cbsize 1000, an announced 900
        // fails on the first chunk, while an error status goes on to recv, so that the peer's own
        // status is the one reported.
        if (m_replyStatus->m_status == kStatusOk && announced != m_cbsize) {
            // A part of another size can never end where this member ends: refuse it before
            // a byte is written rather than wait for bytes that will not come.
            VL_LOG_AT(channelLog(), kLogError,
                      getChannel()->userPrefix()
                          << u"VlFileSaver::recvFileChunk - file part of " << announced
                          << u" bytes for " << memberText() << u", expected " << m_cbsize);
            fail(VlFileChanStatus(kStatusInvalid, kTextInvalidOffsets));
            return;
        }
    }
    // Positions and counts of a part fit in 32 bits once its size matched; anything larger is
    // refused by validateOffsets.
    const int64_t pos = position > INT64_MAX ? -1 : static_cast<int64_t>(position);
    const int64_t len = count > INT64_MAX ? -1 : static_cast<int64_t>(count);
    recv(*m_replyStatus, &reader, pos, len);
}

// Does nothing once an outcome has been reported. Otherwise the saver is deleted through fail, so
// the caller must not use it afterwards.
void VlFileSaver::abandon(uint32_t status, const std::u16string& text) {
    if (!m_done) {
        fail(VlFileChanStatus(status, text));
    }
}

void VlFileSaver::recv(const VlFileChanStatus& status, VlBufReader* reader, int64_t position,
                       int64_t length) {
    VL_LOG(channelLog(), kLogDebug3,
           getChannel()->userPrefix()
               << u"VlFileSaver::recv received bytes " << position << u" through "
               << (position + length) << u" of file " << memberText());
    try {
        if (status.m_status != kStatusOk) {
            VL_LOG_AT(channelLog(), kLogError,
                      getChannel()->userPrefix() << u"Received file transfer status "
                                                 << status.m_status << u": " << status.m_descrip);
            VL_THROW(channelLog(), VlFileSaverException(status));
        }
        // Must come before the reader is used: a null reader arrives with position -1, which is
        // refused here, so the dereference below is never reached with null.
        validateOffsets(position, length);
        if (!stillWanted()) {
            VL_LOG_AT(channelLog(), kLogError,
                      getChannel()->userPrefix()
                          << u"transfer of " << memberText() << u" is no longer wanted");
            VL_THROW(channelLog(),
                     VlFileSaverException(VlFileChanStatus(kStatusSystem, kTextUnknownError)));
        }
        writeToFile(*reader, length);
        // Follows the write, so that only bytes that reached the file count as progress.
        progressed(length);
        // With m_cbsize 1000 and chunks of 600 and 400, the first leaves 600 and waits for more;
        // the second reaches 1000 and completes.
        if (m_cbWritten == static_cast<int64_t>(m_cbsize)) {
            // The order matters: syncFile does nothing once the file is closed, and finishFile
            // must not give the file its name before the sync has succeeded. An exception from
            // either still reaches fail, as m_done is not set yet.
            syncFile();
            closeFile();
            finishFile();
            m_done = true;
            completed();
            finish();
        }
    } catch (const VlFileSaverException& e) {
        VL_LOG_AT(channelLog(), kLogError, getChannel()->userPrefix() << u"VlFileSaverException");
        fail(e.getStatus());
    } catch (const VlIoException& e) {
        VL_LOG_AT(channelLog(), kLogError,
                  getChannel()->userPrefix() << u"I/0 exception: " << e.getMessage());
        // Set before fail, because the receivers' failed() reads it through failedHere().
        m_bFailedHere = true;
        fail(VlFileChanStatus(kStatusSystem, kTextIoError));
    }
}

// Chunks must follow each other without gap, repeat or overrun. With m_cbsize 1000 and m_cbWritten
// 600, position 600 with length 400 passes; 600 with 401, or 500 with 100, does not.
void VlFileSaver::validateOffsets(int64_t position, int64_t length) {
    const bool valid = position == m_cbWritten && position >= 0 && length >= 0 &&
                       position + length <= static_cast<int64_t>(m_cbsize);
    if (valid) {
        return;
    }
    VL_LOG_AT(channelLog(), kLogError,
              getChannel()->userPrefix()
                  << u"VlFileSaver::validateOffsets - bad offsets for file " << memberText()
                  << u" - " << u"pos=" << position << u" m_cbWritten=" << m_cbWritten
                  << u" chunksize=" << length << u" m_cbsize=" << m_cbsize);
    VL_THROW(channelLog(),
             VlFileSaverException(VlFileChanStatus(kStatusInvalid, kTextInvalidOffsets)));
}

void VlFileSaver::writeToFile(VlBufReader& reader, int64_t length) {
    if (!m_fileOpen) {
        openFile();
    }
    int calls = 0;
    int64_t written = 0;
    while (written < length) {
        // Every write counts, full or short, so a disk that keeps accepting 0 bytes cannot hold
        // the thread in this loop.
        if (calls == kMaxWriteCalls) {
            VL_LOG_AT(channelLog(), kLogError,
                      getChannel()->userPrefix()
                          << u"VlFileSaver::writeToFile - aborting after 100 short writes");
            VL_THROW(channelLog(), VlIoException(u"write error"));
        }
        // Asks for no more than the rest of this chunk. If 400 of 1000 bytes are written, the next
        // round asks for at most 600.
        const size_t span = reader.readableSpan(static_cast<size_t>(length - written));
        if (span == 0) {
            VL_THROW(channelLog(), VlIoException(u"write error"));
        }
        ++calls;
        const ssize_t result = writeBytes(m_fd, reader.position(), span);
        if (result < 0) {
            VL_LOG_AT(channelLog(), kLogError,
                      getChannel()->userPrefix() << u"VlFileSaver::writeToFile - write failed at "
                                                 << m_fileInfo->getLocalPath().getText());
            VL_THROW(channelLog(), VlIoException(u"write error"));
        }
        if (result > 0) {
            // ::write never reports more than it was given, but a test hook may; the cap keeps the
            // reader inside the span.
            const size_t advanced = std::min(static_cast<size_t>(result), span);
            reader.skip(advanced);
            written += static_cast<int64_t>(advanced);
        }
    }
    // Moves only when the whole chunk is written. A chunk that fails halfway throws, and the
    // partial file goes with it.
    m_cbWritten += static_cast<int32_t>(length);
    startWriteBack();
}

void VlFileSaver::startWriteBack() {
    const int32_t pending = m_cbWritten - m_cbWriteBackStarted;
    // The step is 262144 bytes. A file of 300000 in chunks of 65536 starts its first range at the
    // fourth chunk and the remaining 37856 bytes at the end. Nothing pending must return here,
    // since sync_file_range takes a length of 0 as "to the end of the file".
    if (pending <= 0 ||
        (pending < kWriteBackStep && m_cbWritten != static_cast<int64_t>(m_cbsize))) {
        return;
    }
    // Only a hint: it does not wait for the disk, and syncFile's fdatasync still reports
    // whether the bytes got there.
    ::sync_file_range(m_fd, m_cbWriteBackStarted, pending, SYNC_FILE_RANGE_WRITE);
    m_cbWriteBackStarted = m_cbWritten;
}

void VlFileSaver::openFile() {
    if (m_fileInfo == nullptr || m_fileInfo->getLocalPath().getText().empty()) {
        VL_LOG_AT(channelLog(), kLogError,
                  getChannel()->userPrefix() << u"no destination for file " << memberText());
        VL_THROW(channelLog(), VlIoException(u"no destination path"));
    }
    const std::u16string path = m_fileInfo->getLocalPath().getText();
    const std::u16string folder = folderOf(path);
    if (!folder.empty()) {
        int status = 0;
        VlFileName::makeDirectory(folder, /*recursive=*/true, status);
        // A folder that already exists is no failure.
        if (status != 0 && status != EEXIST) {
            VL_LOG_AT(channelLog(), kLogError,
                      getChannel()->userPrefix() << u"Could not create directory: " << folder);
            VL_THROW(channelLog(), VlIoException(u"directory creation failed"));
        }
    }
    // The bytes go to a file beside the destination, truncated so that nothing a killed run
    // left there survives; the destination is replaced only by the finished file.
    m_partPath = receivedFileOf(path);
    int status = 0;
    VlFileName::open(m_partPath, m_fd, status, O_RDWR | O_CREAT | O_TRUNC);
    if (m_fd < 0) {
        VL_LOG_AT(channelLog(), kLogError,
                  getChannel()->userPrefix() << u"Could not open file at " << m_partPath);
        VL_THROW(channelLog(), VlIoException(u"open failed"));
    }
    ::fchmod(m_fd, 0600);
    // Kept apart from m_fileOpen, since the file outlives its descriptor. It is set only after a
    // successful open, so removePartFile never unlinks a file this saver did not open.
    m_partExists = true;
    m_fileOpen = true;
    VL_LOG(channelLog(), kLogDebug2,
           getChannel()->userPrefix() << u"Created file at " << m_partPath);
}

// May be called repeatedly: the normal end, fail and the destructor all do. The flag prevents a
// second ::close, which could hit a descriptor number reused elsewhere.
void VlFileSaver::closeFile() {
    if (m_fileOpen) {
        ::close(m_fd);
        m_fd = -1;
        m_fileOpen = false;
    }
}

void VlFileSaver::syncFile() {
    // A file is reported whole once renamed; without this a power cut could leave it empty or
    // cut short under its final name.
    if (m_fileOpen && syncBytes(m_fd) != 0) {
        VL_LOG_AT(channelLog(), kLogError,
                  getChannel()->userPrefix() << u"Could not write " << m_partPath << u" to disk");
        VL_THROW(channelLog(), VlIoException(u"fsync failed"));
    }
}

void VlFileSaver::finishFile() {
    if (!m_partExists) {
        openFile();  // a member of 0 bytes: no chunk ever opened it
        closeFile();
    }
    if (!replacesAtOnce()) {
        return;  // completed() takes the .part over
    }
    const std::string from = wideToOsUtf8(m_partPath);
    const std::string to = wideToOsUtf8(m_fileInfo->getLocalPath().getText());
    // The default received file lies in the destination's folder, so the rename stays within one
    // file system and replaces an earlier file in a single step.
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        VL_LOG_AT(channelLog(), kLogError,
                  getChannel()->userPrefix() << u"Could not rename " << m_partPath << u" to "
                                             << m_fileInfo->getLocalPath().getText());
        VL_THROW(channelLog(), VlIoException(u"rename failed"));
    }
    // The name no longer belongs to this saver, so removePartFile must leave it alone.
    m_partExists = false;
    // The folder is synced off this thread, before the file is reported present; the files of a
    // push that land meanwhile share that sync.
    if (const std::string folder = VlFolderSync::folderOf(to); !folder.empty()) {
        VlFolderSync::instance().noted(folder);
    }
}

// "/a/b.jpg" gives "/a/b.jpg.part". As the name is fixed, a leftover from an interrupted run is
// reused and truncated by openFile.
std::u16string VlFileSaver::receivedFileOf(const std::u16string& localPath) const {
    return localPath + u".part";
}

// Meant for completed(), when the file is already synced and closed. From here on the caller must
// rename or delete it.
std::u16string VlFileSaver::takePartFile() {
    m_partExists = false;
    return m_partPath;
}

void VlFileSaver::removePartFile() {
    if (m_partExists) {
        int status = 0;
        VlFileName::unlink(status, m_partPath);
        m_partExists = false;
    }
}

// The file is closed and removed before anyone is told. m_done is set before failed(), so a call
// of abandon from there has no effect, and finish comes last because it deletes the saver.
void VlFileSaver::fail(const VlFileChanStatus& status) {
    closeFile();
    removePartFile();
    m_done = true;
    failed(status);
    finish();
}

void VlFileSaver::finish() {
    // Deletes this saver: nothing may follow.
    vl_net_detail::deleteResponseHandler(getChannel(), getMessageID());
}

// ---- receivers ---------------------------------------------------------------------------------

void VlDownloadReceiver::completed() {
    // Gives up the group, so neither m_fileGroup nor m_fileInfo may be used after this call; the
    // finish() that follows needs neither.
    getChannel()->downloadComplete(std::move(m_fileGroup), m_key);
}

void VlDownloadReceiver::failed(const VlFileChanStatus& status) {
    VL_LOG_AT(channelLog(), kLogError,
              getChannel()->userPrefix()
                  << u"File download of " << memberText() << u" failed with status "
                  << status.m_status << u" - " << status.m_descrip);
    getChannel()->removeFromReceiveSet(m_key, m_groupPath);
    getChannel()->downloadFailed(std::move(m_fileGroup), m_key, failedHere());
}

// `receive` must not be null: the overrides below use it unchecked.
VlUploadReceiver::VlUploadReceiver(VlFileChannel* channel, std::unique_ptr<VlFileGroup> group,
                                   std::u16string key, uint32_t cbsize, int32_t pushMessageId,
                                   std::shared_ptr<VlMemberReceive> receive)
    : VlFileSaver(channel, std::move(group), std::move(key), cbsize),
      m_pushMessageId(pushMessageId),
      m_receive(std::move(receive)) {}

void VlUploadReceiver::completed() {
    // The receive is not ended here but passed on with the finished file, which the channel now
    // owns.
    getChannel()->uploadComplete(*m_fileGroup, m_key, m_pushMessageId, takePartFile(), m_receive);
}

void VlUploadReceiver::answer(uint32_t status, const std::u16string& text) {
    // Must precede abandon, which calls failed() at once and may delete this object. If the
    // transfer is already over, nothing is sent.
    m_bAnswered = true;
    abandon(status, text);
}

void VlUploadReceiver::failed(const VlFileChanStatus& status) {
    // Done for every failure, whichever answer the pusher then gets.
    getChannel()->endReceive(m_receive);
    if (m_bAnswered) {
        getChannel()->sendPushResponse(status.m_status, status.m_descrip, m_pushMessageId);
        return;
    }
    // This side's disk refused the file (full, say): the pusher hears it is for the moment.
    getChannel()->sendPushResponse(
        kStatusSystem, failedHere() ? kTextTemporaryError : kTextUnknownError, m_pushMessageId);
}

std::u16string VlUploadReceiver::receivedFileOf(const std::u16string& localPath) const {
    return VlFileManager::receivedFileName(localPath, m_receive->id());
}

bool VlUploadReceiver::stillWanted() const {
    // recv asks before each write, so a pull that was overtaken stops at its next chunk without
    // writing it.
    return m_receive->isCurrent();
}

void VlUploadReceiver::progressed(int64_t bytes) {
    m_receive->moved(bytes);
    // The pulls queued behind this one on the connection wait for it, not for a silent peer.
    getChannel()->notePullMoved();
}
