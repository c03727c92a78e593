// VlMessageHeader: the fixed-order header in front of every message body, and VlMsgOpt, the
// options a header may carry.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "framework/buffer/vl_serializable.h"
#include "framework/record/vl_version.h"

// The wire fields are public under their protocol names (see vl_message_format.h for the
// layout); the read progress is private and never transmitted. Not thread-safe.
class VlMessageHeader : public VlSerializable {
  public:
    // Version 5.0, channel -1, sequence 1, sizes, ID, flags, status and option count 0, the two
    // placeholder texts; nothing read yet.
    VlMessageHeader();
    ~VlMessageHeader() override = default;

    // Back to the state after construction.
    void reset();

    // The header length of the current fields: 32 plus the encoded sizes of the two texts.
    uint64_t computeHeaderSize() const;
    // Sets m_cbHeader to computeHeaderSize(); throws VlIoException when the texts make the
    // header longer than 65535 bytes.
    void updateHeaderSize();

    // Writes every field. m_cbHeader is first updated and m_iOptCount set to 0 (no sender
    // writes options), so a written header is always the length it announces.
    void write(VlBufWriter& writer) override;

    // One step of incremental reading: takes the version, then the three sizes, then the rest
    // (options parsed and discarded), each only once all its bytes are buffered; returns without
    // consuming anything at a step whose bytes have not all arrived. Never reads past
    // m_cbHeader. Throws
    //  - VlMessageException (code 2) for a major version other than 5;
    //  - VlIoException for an m_cbHeader below 32, an m_cbRecord above maxRecordSize(), and
    //    fields (texts, options) that do not fill exactly m_cbHeader bytes.
    void read(VlBufReader& reader) override;

    bool isVersionRead() const { return m_versionRead; }
    bool areSizesRead() const { return m_sizesRead; }
    bool isComplete() const { return m_restRead; }

    // Appends " [otype='VlMessageHeader.VlMessage'", each field as " name='value'" (version as
    // major.minor) and "]".
    void dump(std::u16string& out) const;

    // The largest m_cbRecord a reader accepts (vl_msg::kMaxRecordSize); tests may lower it.
    static uint32_t maxRecordSize() { return s_maxRecordSize.load(std::memory_order_relaxed); }
    static void setMaxRecordSize(uint32_t size) {
        s_maxRecordSize.store(size, std::memory_order_relaxed);
    }

    VlVersion m_version;
    uint16_t m_cbHeader;
    uint32_t m_cbRecord;
    uint32_t m_cbFile;
    int32_t m_channelID;
    int32_t m_msgID;
    uint16_t m_iSequence;
    uint32_t m_flags;
    std::u16string m_strType;
    int32_t m_iStatus;
    std::u16string m_strStatus;
    uint16_t m_iOptCount;

  private:
    void readVersion(VlBufReader& reader);
    void readSizes(VlBufReader& reader);
    // Parses the fields after the sizes from exactly m_cbHeader - 12 bytes.
    void readRest(VlBufReader& bounded);

    bool m_versionRead = false;
    bool m_sizesRead = false;
    bool m_restRead = false;

    static std::atomic<uint32_t> s_maxRecordSize;
};

// One header option: a text key, a u32 length and that many bytes. Readers parse and discard
// options; nothing writes them.
class VlMsgOpt : public VlSerializable {
  public:
    // Writes nothing.
    void write(VlBufWriter& writer) override;
    // Reads the key and skips the data; VlIoException when the stream ends first.
    void read(VlBufReader& reader) override;

    const std::u16string& getKey() const { return m_key; }
    uint32_t getLength() const { return m_length; }

  private:
    std::u16string m_key;
    uint32_t m_length = 0;
};
