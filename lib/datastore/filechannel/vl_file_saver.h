// VlFileSaver: the handler of a "GetFile" reply that writes the file part to disk, and its two
// receivers (a download for the file cache manager, a pull that answers a "PushFile").
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "datastore/filechannel/vl_file_msg.h"
#include "framework/base/vl_exception.h"
#include "framework/net/vl_message_parser.h"

class VlFileChannel;
class VlFileGroup;
class VlFileInfo;
class VlMemberReceive;

// A refused reply or chunk, with the status the transfer fails with; thrown and caught inside
// VlFileSaver only.
class VlFileSaverException : public VlException {
  public:
    explicit VlFileSaverException(VlFileChanStatus status);
    const VlFileChanStatus& getStatus() const { return m_status; }

  private:
    VlFileChanStatus m_status;
};

// Receives the member `key` of its group copy: `cbsize` bytes in order, written as they arrive
// to its received file beside LocalPath ("<LocalPath>.part" unless the receiver names its own;
// same folder, truncated, mode 0600), which is renamed over LocalPath when the last byte is
// written (a receiver that keeps the finished file takes it over instead, takePartFile), so an
// earlier file at LocalPath survives every failure. Any failure, and destruction before
// completion, removes the partial file.
//
// Outcomes: completed() once the file is in place; failed(status, text) for a reply whose
// status is not 0, a file part whose announced size is not `cbsize` or whose chunks do not
// follow each other (3 "invalid offsets"), and an I/O failure (4 "I/0 error"; failedHere() then
// tells that it was this side's disk that refused the file, a failure of the moment such as a
// full disk, not the peer). Either way the saver then has its channel delete it. A transfer cut off
// by the connection reports nothing.
//
// Runs on the connection's reactor thread, under the channel's handler lock.
class VlFileSaver : public VlFileHandlerT<VlFileChannel, VlFileChanStatus> {
  public:
    // The writes of received bytes (::write by default); tests inject short and failing writes.
    using WriteFunction = std::function<ssize_t(int fd, const void* data, size_t size)>;

    VlFileSaver(VlFileChannel* channel, std::unique_ptr<VlFileGroup> group, std::u16string key,
                uint32_t cbsize);
    ~VlFileSaver() override;

    // A reply without file part.
    void handle(const VlMessageHeader& header, std::unique_ptr<VlFileChanStatus> body,
                VlConnection* connection) override;
    // One chunk of the reply's file part.
    void recvFileChunk(VlMessage& message, VlConnection* connection, VlBufReader& reader,
                       uint64_t position, uint64_t count) override;
    // The reply carried an error in its header instead of a body status.
    void abandon(uint32_t status, const std::u16string& text);

    // The chunk logic: `status` of the reply, `length` bytes at `position` readable from
    // `reader` (null, with -1 and -1, for a reply without file part).
    void recv(const VlFileChanStatus& status, VlBufReader* reader, int64_t position,
              int64_t length);

    const std::u16string& getKey() const { return m_key; }
    std::u16string memberText() const;

    static void setWriteForTesting(WriteFunction write);
    // Replaces the call that puts a finished file's bytes on the disk (fdatasync); null restores
    // it.
    using SyncFunction = std::function<int(int fd)>;
    static void setSyncForTesting(SyncFunction sync);

  protected:
    virtual void failed(const VlFileChanStatus& status) = 0;
    virtual void completed() = 0;
    // Whether the failure was this side's disk refusing the file (see above).
    bool failedHere() const { return m_bFailedHere; }
    // Whether the finished file is renamed over LocalPath at once; false leaves the synced,
    // closed .part for completed() to take over.
    virtual bool replacesAtOnce() const { return true; }
    // The finished .part, which the caller now owns (the saver no longer removes it).
    std::u16string takePartFile();
    // The received file for the destination `localPath`.
    virtual std::u16string receivedFileOf(const std::u16string& localPath) const;
    // Asked before each chunk is written: false fails the transfer (4 "unknown error").
    virtual bool stillWanted() const { return true; }
    // Told after each chunk is written, with its size.
    virtual void progressed(int64_t bytes) { (void)bytes; }

    std::unique_ptr<VlFileGroup> m_fileGroup;
    std::u16string m_key;
    VlPath m_groupPath;
    uint32_t m_cbsize;
    int32_t m_cbWritten = 0;
    // Bytes whose write-back to the disk has been started (startWriteBack).
    int32_t m_cbWriteBackStarted = 0;
    VlFileInfo* m_fileInfo = nullptr;

  private:
    bool m_bFailedHere = false;
    void validateOffsets(int64_t position, int64_t length);
    void writeToFile(VlBufReader& reader, int64_t length);
    void openFile();
    void closeFile();
    // Starts the disk's write-back of what was written since the last start, once that is
    // kWriteBackStep bytes or the file is whole, so that syncFile finds little left to wait for.
    void startWriteBack();
    // Puts the written bytes on the disk before the file takes its name; throws VlIoException.
    void syncFile();
    // Renames the finished .part over LocalPath.
    void finishFile();
    void removePartFile();
    void fail(const VlFileChanStatus& status);
    void finish();

    int m_fd = -1;
    bool m_fileOpen = false;
    bool m_partExists = false;
    bool m_done = false;
    // The reply's body status, parsed from the first chunk.
    std::unique_ptr<VlFileChanStatus> m_replyStatus;
    std::u16string m_partPath;
};

// A download the sync manager asked for: completion hands the group to the channel's
// downloadComplete; failure leaves the receive set and reports the failed download.
class VlDownloadReceiver : public VlFileSaver {
  public:
    using VlFileSaver::VlFileSaver;

  protected:
    void failed(const VlFileChanStatus& status) override;
    void completed() override;
};

// The serving end's pull of a pushed member, under the member's receive: its bytes go to the
// receive's own received file; each chunk tells the receive that it moves, and the channel (its
// other pulls wait behind this one), and a receive a newer push took over fails at its next
// chunk. Completion hands the finished file to the channel, which records the upload and puts
// the file in place only once that save succeeded (the "PushFile" is answered after both);
// failure ends the receive and answers 4: "temporary system error" when this side's disk refused
// the file (failedHere), "unknown error" otherwise.
class VlUploadReceiver : public VlFileSaver {
  public:
    VlUploadReceiver(VlFileChannel* channel, std::unique_ptr<VlFileGroup> group, std::u16string key,
                     uint32_t cbsize, int32_t pushMessageId,
                     std::shared_ptr<VlMemberReceive> receive);

    // The service ends the pull: it fails as abandon does, and the push is answered `status`
    // and `text` (its record is gone, its pusher may no longer write it).
    void answer(uint32_t status, const std::u16string& text);

  protected:
    void failed(const VlFileChanStatus& status) override;
    void completed() override;
    bool replacesAtOnce() const override { return false; }
    std::u16string receivedFileOf(const std::u16string& localPath) const override;
    bool stillWanted() const override;
    void progressed(int64_t bytes) override;

  private:
    int32_t m_pushMessageId;
    std::shared_ptr<VlMemberReceive> m_receive;
    bool m_bAnswered = false;  // the push's answer is the failure's own status (answer)
};
