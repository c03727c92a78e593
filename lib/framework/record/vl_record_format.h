// The byte layout of records, in one place.
//
// Serialised form: a 20-byte header (u32 total length, the tag "VELMORANT" + NUL, u8 major,
// u8 minor, u32 root offset) followed by blocks. Every block is: length code L (the record
// length code of VlContigBuf), type byte, slot-count code, that many u32 absolute offsets of
// sub-blocks (0 = empty), then type-specific data. All integers are big-endian.
#pragma once

#include <cstdint>

namespace vl_record {

// Header.
inline constexpr char kTag[] = "VELMORANT";  // stored with its NUL: 10 bytes
inline constexpr uint32_t kTagOffset = 4;
inline constexpr uint32_t kTagSize = 10;
inline constexpr uint32_t kMajorOffset = 14;
inline constexpr uint32_t kMinorOffset = 15;
inline constexpr uint32_t kRootOffsetOffset = 16;
inline constexpr uint32_t kHeaderSize = 20;
inline constexpr uint8_t kMajorVersion = 5;
inline constexpr uint8_t kMinorVersion = 0;

// Block types.
inline constexpr uint8_t kRecordBlock = 1;
inline constexpr uint8_t kTocBlock = 2;
inline constexpr uint8_t kFieldBlock = 3;
inline constexpr uint8_t kRevisionBlock = 4;
inline constexpr uint8_t kNullBlock = 17;
inline constexpr uint8_t kIntBlock = 18;
inline constexpr uint8_t kUIntBlock = 19;
inline constexpr uint8_t kBoolBlock = 20;
inline constexpr uint8_t kTimeBlock = 21;
inline constexpr uint8_t kStringBlock = 22;
inline constexpr uint8_t kPathBlock = 23;
inline constexpr uint8_t kBinaryBlock = 24;

// Slots of a record block: the TOC and the type block (a string block, 0 for no type).
inline constexpr uint32_t kRecordTocSlot = 0;
inline constexpr uint32_t kRecordTypeSlot = 1;
inline constexpr uint32_t kRecordSlotCount = 2;

// Slots of a field block: name (string block), value (value or record block), revision (or 0
// for the all-zero revision). Data: one flags byte.
inline constexpr uint32_t kFieldNameSlot = 0;
inline constexpr uint32_t kFieldValueSlot = 1;
inline constexpr uint32_t kFieldRevisionSlot = 2;
inline constexpr uint32_t kFieldSlotCount = 3;

// A TOC's data is the u32 count of used slots; the used slots hold field blocks in strictly
// increasing byte order of their names, the rest are 0. A new TOC has this many slots.
inline constexpr uint32_t kTocDataSize = 4;
inline constexpr uint32_t kNewTocSlots = 32;

// Value kinds a field reports (getType).
inline constexpr int kKindNull = 0;
inline constexpr int kKindInt = 1;
inline constexpr int kKindUInt = 2;
inline constexpr int kKindBool = 3;
inline constexpr int kKindTime = 4;
inline constexpr int kKindString = 5;
inline constexpr int kKindRecord = 6;
inline constexpr int kKindPath = 7;
inline constexpr int kKindBinary = 8;

// Field flags. Only the stored bits survive a setter; kKeepFlags leaves the flags as they are
// and kEmbedRecord is an option of the sub-record setters. Neither is ever stored.
inline constexpr uint8_t kFlagLocal = 0x01;  // never synchronised
inline constexpr uint8_t kFlagManuallyResolved = 0x04;
inline constexpr uint8_t kFlagCarried = 0x08;  // carried with photo-edit fields
inline constexpr uint8_t kStoredFlagsMask = 0x0D;
inline constexpr uint8_t kEmbedRecord = 0x20;
inline constexpr uint8_t kKeepFlags = 0x80;

// Validation accepts blocks down to this depth (the root record block has depth 1).
inline constexpr uint32_t kMaxDepth = 30;

}  // namespace vl_record
