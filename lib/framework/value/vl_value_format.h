#pragma once

#include <cstdint>

// Kinds of a typed value, as records report them for their fields.
enum VlValueKind : int {
    kVlKindNull = 0,
    kVlKindInt = 1,
    kVlKindUInt = 2,
    kVlKindBool = 3,
    kVlKindTime = 4,
    kVlKindString = 5,
    kVlKindRecord = 6,  // a nested record; never produced by a value
    kVlKindPath = 7,
    kVlKindBinary = 8,
};

// Block types of value blocks in the record format. A block type outside
// 17..24 reads as binary.
constexpr uint8_t kVlBlockNull = 17;
constexpr uint8_t kVlBlockInt = 18;     // 0, 1, 2, 4 or 8 bytes big-endian
constexpr uint8_t kVlBlockUInt = 19;    // as int
constexpr uint8_t kVlBlockBool = 20;    // one byte, 0 or 1
constexpr uint8_t kVlBlockTime = 21;    // i64 seconds, u32 microseconds
constexpr uint8_t kVlBlockString = 22;  // UTF-8, then a zero byte
constexpr uint8_t kVlBlockPath = 23;    // the path's UTF-8 text, then a zero byte
constexpr uint8_t kVlBlockBinary = 24;  // the bytes as they are

// Bytes of a time block's data.
constexpr uint64_t kVlTimeDataLength = 12;
