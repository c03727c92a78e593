#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "framework/base/vl_exception.h"

// Raised by every offset-based access outside the used size, by `adopt` given a
// null block while the buffer holds storage, and by growth past the 4 GiB limit.
class VlContigBufException : public VlException {
  public:
    explicit VlContigBufException(std::u16string message);

    static constexpr std::u16string_view kPastEnd = u"offset is passed the end of buffer";
    static constexpr std::u16string_view kInvalidData = u"invalid data";
    static constexpr std::u16string_view kTooLarge = u"buffer size limit exceeded";
};

// VlContigBuf: a growable, contiguous byte buffer with big-endian reads and
// writes at offsets, appends, the record length code and the primitives that
// lay out a record block.
//
// Every access is tested against the used size (never the capacity) and
// raises VlContigBufException "offset is passed the end of buffer" when its
// range is not inside; a failed access changes nothing. Sizes and offsets are
// computed in 64 bits; the buffer never grows beyond kMaxCapacity (4 GiB - 1)
// because stored offsets are 32-bit.
//
// Growth: capacity becomes max(n, 2 * capacity, 32); storage never shrinks.
// Storage comes from std::malloc, so `adopt` takes blocks from std::malloc.
//
// Not thread-safe: one thread at a time. Owners share a buffer through
// VlContigBufPtr and copy it before writing when the handle is shared.
class VlContigBuf {
  public:
    static constexpr uint64_t kMaxCapacity = 0xFFFFFFFFull;
    static constexpr uint64_t kFirstCapacity = 32;

    // Flags of allocateBlock / writeBlockHeader.
    static constexpr uint32_t kLeaveSlotsUninitialised = 1;
    static constexpr uint32_t kLeaveDataUninitialised = 2;

    VlContigBuf() = default;
    VlContigBuf(const VlContigBuf& other);
    // A copy with room for `headroom` more bytes (at most up to kMaxCapacity), for a copy made
    // to be written: its first appends then do not move the whole buffer again.
    VlContigBuf(const VlContigBuf& other, uint64_t headroom);
    VlContigBuf& operator=(const VlContigBuf& other);
    ~VlContigBuf();

    uint8_t* data() { return m_data; }
    const uint8_t* data() const { return m_data; }
    uint64_t size() const { return m_size; }
    uint64_t capacity() const { return m_capacity; }

    // Growth and whole-buffer operations.
    void ensureCapacity(uint64_t n);
    void reallocate(uint64_t capacity);
    // Takes ownership of a std::malloc block. A null block while storage is
    // held raises "invalid data" and keeps the old storage.
    void adopt(uint8_t* block, uint64_t size, uint64_t capacity);
    void assign(const void* bytes, uint64_t n);
    // New bytes are not initialised; a smaller n only shortens the used size.
    void setSize(uint64_t n);

    // Appends: each grows first, writes at the end and advances the size.
    void appendByte(uint8_t v);
    void appendU32(uint32_t v);
    void appendU64(uint64_t v);
    void append(const VlContigBuf& other);
    void append(const void* bytes, uint64_t n);
    // The bytes including the terminating zero.
    void appendCString(const char* text);
    // The stored UTF-8 form of the zero-terminated text, then one zero byte.
    void appendUtf8(const char16_t* text);

    // Offset access, bounds-tested against the used size.
    uint8_t* pointerAt(uint64_t off);
    const uint8_t* pointerAt(uint64_t off) const;
    uint8_t* pointerAtOrEnd(uint64_t off);
    const uint8_t* pointerAtOrEnd(uint64_t off) const;
    // Address of `n` bytes at `off`, all inside the used size. The reads below are defined
    // inline at the end of this header: record field look-ups make millions of them.
    const uint8_t* rangeAt(uint64_t off, uint64_t n) const;
    uint8_t getU8(uint64_t off) const;
    uint16_t getU16(uint64_t off) const;
    uint32_t getU32(uint64_t off) const;
    uint64_t getU64(uint64_t off) const;
    void putU8(uint64_t off, uint8_t v);
    void putU16(uint64_t off, uint16_t v);
    void putU32(uint64_t off, uint32_t v);
    void putU64(uint64_t off, uint64_t v);
    uint64_t readU64(uint64_t& off) const;

    // Record length code: 0..252 in one byte; 0xFF + u16; 0xFE + u32; 0xFD + u64.
    // The marker runs downwards as the width grows.
    static constexpr uint8_t kVarlen16 = 0xFF;
    static constexpr uint8_t kVarlen32 = 0xFE;
    static constexpr uint8_t kVarlen64 = 0xFD;
    static uint64_t varlenSize(uint64_t v);
    // Bytes of the length code whose first byte is `first`: 1, 3, 5 or 9.
    static uint64_t varlenCodeSize(uint8_t first) {
        // One comparison for the common one-byte code: the markers are the three top values.
        if (first < kVarlen64) {
            return 1;
        }
        return first == kVarlen16 ? 3 : first == kVarlen32 ? 5 : 9;
    }
    void putVarlen(uint64_t& off, uint64_t v);
    uint64_t getVarlen(uint64_t& off) const;

    // Blocks: length code L, type byte, sub-offset count code, count u32
    // slots, data. L counts every byte after the length code.
    static uint64_t blockSpace(uint64_t subCount, uint64_t dataLength, bool open);
    uint64_t allocateBlock(uint8_t type, uint64_t subCount, uint64_t dataLength, uint32_t flags);
    void writeBlockHeader(uint64_t& pos, uint8_t type, uint64_t subCount, uint32_t flags);
    // An open block reserves five bytes for its length; endBlock writes the
    // shortest code right before the type byte and returns the block's offset.
    // One open block at a time; an open block has no slots.
    void beginBlock(uint8_t type);
    uint64_t endBlock();
    uint8_t blockType(uint64_t b) const;
    uint64_t blockLength(uint64_t b) const;
    // Raise "offset is passed the end of buffer" when the slots run past the
    // used size or past the block's own end.
    uint64_t dataOffset(uint64_t b) const;
    uint64_t dataLength(uint64_t b) const;
    // Slot indexes are not compared with the block's count; callers keep them below it.
    uint32_t getSubOffset(uint64_t b, uint64_t i) const;
    void setSubOffset(uint64_t b, uint64_t i, uint32_t v);
    uint8_t* subOffsetPointer(uint64_t b, uint64_t i);

  private:
    void checkRange(uint64_t off, uint64_t n) const;
    uint64_t slotOffset(uint64_t b, uint64_t i) const;
    uint64_t grow(uint64_t by);  // ensures room for `by` more bytes; returns the old size

    uint8_t* m_data = nullptr;
    uint64_t m_size = 0;
    uint64_t m_capacity = 0;
    uint64_t m_mark = 0;
};

// The shared handle through which records and values hold a buffer.
using VlContigBufPtr = std::shared_ptr<VlContigBuf>;

// -1, 0 or 1: byte-wise over the shorter length, then the shorter range first.
int compareBytes(const uint8_t* a, uint64_t aLength, const uint8_t* b, uint64_t bLength);

// Replaces " & ' < > by their XML entities in one pass.
std::u16string xmlEscape(std::u16string_view text);

// Appends "p=<address> cb=<length>" to `out` (a diagnostic form).
void printBinary(std::u16string& out, const void* data, uint64_t length);

uint32_t byteSwap32(uint32_t v);
uint64_t byteSwap64(uint64_t v);

// The unsigned big-endian number in the `width` bytes at `p` (width 0..8); the caller has
// checked that the bytes are there.
inline uint64_t loadBigEndian(const uint8_t* p, uint64_t width) {
    uint64_t v = 0;
    for (uint64_t i = 0; i < width; ++i) {
        v = (v << 8) | p[i];
    }
    return v;
}

// Raises VlContigBufException "offset is passed the end of buffer".
[[noreturn]] void throwContigBufPastEnd();

inline void VlContigBuf::checkRange(uint64_t off, uint64_t n) const {
    if (off >= m_size || n > m_size - off) {
        throwContigBufPastEnd();
    }
}

inline const uint8_t* VlContigBuf::rangeAt(uint64_t off, uint64_t n) const {
    if (off > m_size || n > m_size - off) {
        throwContigBufPastEnd();
    }
    return m_data + off;
}

inline uint8_t VlContigBuf::getU8(uint64_t off) const {
    checkRange(off, 1);
    return m_data[off];
}

inline uint32_t VlContigBuf::getU32(uint64_t off) const {
    checkRange(off, 4);
    const uint8_t* p = m_data + off;
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline uint64_t VlContigBuf::getVarlen(uint64_t& off) const {
    const uint8_t marker = getU8(off);
    const uint64_t size = varlenCodeSize(marker);
    if (size == 1) {
        off += 1;
        return marker;
    }
    checkRange(off, size);
    const uint64_t v = loadBigEndian(m_data + off + 1, size - 1);
    off += size;
    return v;
}
