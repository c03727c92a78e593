// VlPackedRecord: a parsed record's bytes kept deflated, for objects that hold their stored
// record only to save back into it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class VlRecord;

// A live object keeps the record it was loaded from (field revisions, fields its class does not
// know, null fields) so that a later save merges as it should; between saves nothing reads it.
// Packed, those bytes take a small fraction of their size: records of one type share their field
// names and most of their layout, so each is deflated against a dictionary, the first record of
// its type that was packed (kept for the life of the process, one per type).
//
// Unpacking gives back a record bound to exactly the bytes that were packed, in their parsed
// form. Packing and unpacking may run on any thread; a packed record is used by one thread at a
// time.
class VlPackedRecord {
  public:
    // Records larger than this are kept as they are (a dictionary is at most this large too).
    static constexpr uint32_t kMaxPackedSize = 32 * 1024;

    VlPackedRecord(const VlPackedRecord&) = delete;
    VlPackedRecord& operator=(const VlPackedRecord&) = delete;
    ~VlPackedRecord();

    // The packed bytes of the record, or none when packing would not pay or could lose
    // something: a record that is not in its parsed form (changed since it was read), whose
    // bytes another holder shares (they would stay in memory anyway), that is larger than
    // kMaxPackedSize, or whose bytes do not get smaller.
    static std::unique_ptr<VlPackedRecord> pack(const VlRecord& record);

    // A new record bound to the packed bytes. Throws VlRecordException when they do not inflate
    // to what was packed (their length or checksum differs: damaged memory). The bytes were
    // checked when the record was first parsed, and a checksum proves these are the same, so
    // they are not walked again.
    std::unique_ptr<VlRecord> unpack() const;

    uint32_t size() const { return m_size; }
    uint32_t packedSize() const { return m_packedSize; }

  private:
    VlPackedRecord(std::shared_ptr<const std::string> dictionary, uint32_t size, uint32_t checksum,
                   const uint8_t* packed, uint32_t packedSize);

    std::shared_ptr<const std::string> m_dictionary;
    uint32_t m_size;
    uint32_t m_checksum;  // Adler-32 of the record's bytes
    uint32_t m_packedSize;
    std::unique_ptr<uint8_t[]> m_packed;
};
