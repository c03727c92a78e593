// VlMessage: one exchange of the protocol: a header, a body record and, for file transfers, a
// file part that the connection streams after the record.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/buffer/vl_serializable.h"
#include "framework/message/vl_message_header.h"

class VlContigBuf;
class VlObject;
class VlRecord;

// What an outgoing message takes from the channel that builds it.
struct VlMessageSource {
    int32_t channelID;
    int32_t priority;  // 0, 1 or 2 (vl_msg::kPriority...)
};

// What the bytes of a file part were as the connection read them to send them: the ones
// expected (see VlFilePart), and then their digest and the file's time as the read ended.
struct VlFilePartRead {
    bool expected = false;
    std::string sha256;
    int64_t modifiedNs = 0;  // st_mtim in nanoseconds since the epoch
};

// The file part of a file reply: the first byteCount bytes of the file at `path`. With
// `sha256` (64 lower-case hex digits), those bytes must have that digest as they are read: the
// connection sends the last of them only when they do (see VlConnection), so that a file
// written over while it is sent never reaches the peer whole. With `read`, the bytes are hashed
// as they are read even without a digest to match; without one they must then come from a file
// that kept its size and time while they were read. `read` is told once, when the last byte was
// read or the file ended before it, on the thread that sends (under the connection's output
// lock: it must not block, nor take a lock held by anyone who sends).
struct VlFilePart {
    std::u16string path;
    uint32_t byteCount;
    std::string sha256 = {};
    std::function<void(const VlFilePartRead&)> read = {};
};

// Outgoing messages are built complete: the header's sizes match the serialised body. Incoming
// messages are filled by readObject, one step per call, as bytes arrive. Not thread-safe.
class VlMessage : public VlSerializable {
  public:
    // An incoming message: header at its defaults, no record, priority 1 (as after reset).
    VlMessage();
    // A message whose body is a new VlEmptyMessage (heartbeats, close requests, error replies).
    VlMessage(const VlMessageSource& source, std::u16string type, uint32_t flags, int32_t msgID,
              int32_t status, std::u16string statusText);
    // A message whose body is `body` saved into a new record; status 0 and "".
    VlMessage(const VlMessageSource& source, VlObject& body, std::u16string type, uint32_t flags,
              int32_t msgID);
    // A file reply: type "GetFile", flags reply | file, m_cbFile = byteCount; the connection
    // streams the file part after the record. Throws VlIoException "file stat failed" when the
    // file's size cannot be read and "bad file size" when the file is shorter than byteCount
    // (each after an error line); no message results.
    VlMessage(const VlMessageSource& source, VlObject& body, const VlFilePart& file, int32_t msgID);
    ~VlMessage() override;

    VlMessage(const VlMessage&) = delete;
    VlMessage& operator=(const VlMessage&) = delete;

    // Writes the header, then the record's bytes. A message that is written has a record; the
    // record must not be changed after the message was built (its size is in the header).
    void writeObject(VlBufWriter& writer);
    // The same in two parts: writes the header alone and hands back the record's serialised
    // bytes, which follow it on the wire, for the caller to write (a connection streams a large
    // record into its output as its socket takes it, rather than copying it there whole).
    std::shared_ptr<VlContigBuf> writeHeaderOnly(VlBufWriter& writer);
    // One step of incremental reading: the header steps (see VlMessageHeader::read), then,
    // once m_cbRecord bytes are buffered, the body record (none when m_cbRecord is 0). Returns
    // without consuming anything when the next part has not fully arrived; call again with more
    // input. Never reads past the message's record: the file part is left to the connection.
    // Throws the header's errors, VlIoException when the record's own length differs from
    // m_cbRecord, and the record's parse errors (VlRecordException, ...); the message is then
    // unusable until reset.
    void readObject(VlBufReader& reader);

    void write(VlBufWriter& writer) override { writeObject(writer); }
    void read(VlBufReader& reader) override { readObject(reader); }

    // Header and body of a complete incoming message have been read.
    bool isComplete() const { return m_header.isComplete() && m_bodyRead; }

    // Back to the state of the constructor without arguments.
    void reset();
    // Hands the record to the caller; the message keeps none. Null when there is none.
    std::unique_ptr<VlRecord> releaseRecord();
    // A copy of the record, or null.
    std::unique_ptr<VlRecord> getRecordCopy() const;
    const VlRecord* getRecord() const { return m_record.get(); }

    VlMessageHeader& header() { return m_header; }
    const VlMessageHeader& header() const { return m_header; }
    const std::u16string& getFilePath() const { return m_filePath; }
    // The digest the file part must have; empty when none was given.
    const std::string& getFileSha256() const { return m_fileSha256; }
    // Who is told how the file part's bytes were read (VlFilePart::read); the message keeps none.
    std::function<void(const VlFilePartRead&)> takeFileRead() { return std::move(m_fileRead); }
    int32_t getPriority() const { return m_priority; }

    // The header dump (VlMessageHeader::dump).
    void dumpHeader(std::u16string& out) const { m_header.dump(out); }

  private:
    // Stamps the source and the header fields of an outgoing message and saves the body.
    void build(const VlMessageSource& source, VlObject& body, std::u16string type, uint32_t flags,
               int32_t msgID, int32_t status, std::u16string statusText);
    void readBody(VlBufReader& reader);

    VlMessageHeader m_header;
    std::unique_ptr<VlRecord> m_record;
    std::u16string m_filePath;
    std::string m_fileSha256;
    std::function<void(const VlFilePartRead&)> m_fileRead;
    bool m_bodyRead = false;
    int32_t m_priority;
};
