/*
 * Keeps bytes in one malloc block and builds length-prefixed record blocks inside it. Appends and
 * block writers go through grow, which raises the used size first, so the puts that follow pass
 * the range test against that size. A block is written either in one step by allocateBlock, when
 * slot count and data length are known, or by beginBlock, appends and endBlock, with m_mark
 * carrying the start between the calls. The block readers decode the header again from the block's
 * offset. Growth can move the storage, so offsets stay valid where pointers do not.
 */
#include "framework/buffer/vl_contig_buf.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/buffer/vl_contig_buf_holders.h"
#include "framework/log/vl_log_manager.h"
#include "framework/log/vl_log_msg.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* contigLog() {
    static VlLogger* const logger = VlLogManager::instance().getLogger(u"framework.contigbuf");
    return logger;
}

// Fills p from its last byte back to its first, taking the low byte of v each time: 0x1234 with
// width 2 puts 0x34 in p[1], then 0x12 in p[0]. Bits above the width are dropped, so the caller
// picks a width that holds the value.
void storeBigEndian(uint8_t* p, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}

// 253, 254 and 255 are the marker bytes of the wider codes, so a plain one-byte value has to stop
// below them.
constexpr uint64_t kVarlenOneByteMax = 252;

// Bytes reserved for the length code of an open block (the widest code that
// a block inside a 4 GiB buffer can need).
constexpr uint64_t kOpenLengthReserve = 5;

}  // namespace

VlContigBufException::VlContigBufException(std::u16string message)
    : VlException(u"VlContigBufException") {
    setMessage(std::move(message));
}

// The copy's capacity is exactly the used size, and an empty source leaves it without storage. The
// mark is copied too, so a block still open in the source can be ended in the copy.
VlContigBuf::VlContigBuf(const VlContigBuf& other) {
    if (other.m_size > 0) {
        assign(other.m_data, other.m_size);
    }
    m_mark = other.m_mark;
}

VlContigBuf::VlContigBuf(const VlContigBuf& other, uint64_t headroom) {
    if (other.m_size > 0 || headroom > 0) {
        // Capping headroom before the addition keeps the sum from wrapping; the outer cap then
        // holds it to the limit. A source of 100 bytes with headroom 50 gets capacity 150.
        reallocate(std::min(other.m_size + std::min(headroom, kMaxCapacity), kMaxCapacity));
        if (other.m_size > 0) {
            std::memcpy(m_data, other.m_data, other.m_size);
        }
        // reallocate ran while m_size was still 0, so it carried no bytes over and the size has to
        // be set here.
        m_size = other.m_size;
    }
    m_mark = other.m_mark;
}

VlContigBuf& VlContigBuf::operator=(const VlContigBuf& other) {
    if (this != &other) {
        // The copy is made before anything changes, so a failed allocation leaves this buffer as
        // it was. After the swaps the old storage belongs to the local copy, whose destructor
        // frees it.
        VlContigBuf copy(other);
        std::swap(m_data, copy.m_data);
        std::swap(m_size, copy.m_size);
        std::swap(m_capacity, copy.m_capacity);
        std::swap(m_mark, copy.m_mark);
    }
    return *this;
}

VlContigBuf::~VlContigBuf() {
    std::free(m_data);
}

// ---- Growth ------------------------------------------------------------------------------------

void VlContigBuf::ensureCapacity(uint64_t n) {
    if (n <= m_capacity) {
        return;
    }
    if (n > kMaxCapacity) {
        throw VlContigBufException(std::u16string(VlContigBufException::kTooLarge));
    }
    // Doubling keeps a run of small appends from copying the buffer each time. From capacity 32, n
    // = 33 gives 64 and n = 100 gives 100; from capacity 0, n = 1 gives 32.
    uint64_t next = m_capacity * 2;
    if (next < n) {
        next = n;
    }
    if (next < kFirstCapacity) {
        next = kFirstCapacity;
    }
    if (next > kMaxCapacity) {
        next = kMaxCapacity;
    }
    reallocate(next);
}

// Sets the capacity exactly, also downwards: bytes past the new capacity are lost, and 0 frees the
// storage and leaves a null pointer. The old block is released only after the new one is filled,
// so a throw changes nothing.
void VlContigBuf::reallocate(uint64_t capacity) {
    if (capacity > kMaxCapacity) {
        throw VlContigBufException(std::u16string(VlContigBufException::kTooLarge));
    }
    uint8_t* block = nullptr;
    if (capacity > 0) {
        block = static_cast<uint8_t*>(std::malloc(capacity));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
    }
    const uint64_t kept = m_size < capacity ? m_size : capacity;
    if (kept > 0) {
        std::memcpy(block, m_data, kept);
    }
    std::free(m_data);
    m_data = block;
    m_size = kept;
    m_capacity = capacity;
}

// Ownership passes only when the call returns; after a throw the block is still the caller's. A
// size above the capacity is cut down to it.
void VlContigBuf::adopt(uint8_t* block, uint64_t size, uint64_t capacity) {
    if (block == nullptr && m_capacity != 0) {
        VL_THROW(contigLog(),
                 VlContigBufException(std::u16string(VlContigBufException::kInvalidData)));
    }
    if (capacity > kMaxCapacity) {
        throw VlContigBufException(std::u16string(VlContigBufException::kTooLarge));
    }
    // Handing back the block already held just resets size and capacity; freeing it here would
    // leave m_data dangling.
    if (block != m_data) {
        std::free(m_data);
    }
    m_data = block;
    m_size = size < capacity ? size : capacity;
    m_capacity = capacity;
}

// Copies into a fresh block before freeing the old one, so bytes may point into this buffer and a
// failed allocation keeps the old content. The capacity becomes exactly n, even if it was larger
// before.
void VlContigBuf::assign(const void* bytes, uint64_t n) {
    if (n > kMaxCapacity) {
        throw VlContigBufException(std::u16string(VlContigBufException::kTooLarge));
    }
    uint8_t* block = nullptr;
    if (n > 0) {
        block = static_cast<uint8_t*>(std::malloc(n));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(block, bytes, n);
    }
    std::free(m_data);
    m_data = block;
    m_size = n;
    m_capacity = n;
}

void VlContigBuf::setSize(uint64_t n) {
    ensureCapacity(n);
    m_size = n;
}

// Besides making room, this advances the used size, so the returned old size is the offset where
// the caller must now write. The new bytes hold no defined value until then.
uint64_t VlContigBuf::grow(uint64_t by) {
    const uint64_t old = m_size;
    // Subtracting from the limit avoids the wrap that old + by could have for a huge by; old never
    // exceeds the limit, so the difference cannot go negative.
    if (by > kMaxCapacity - old) {
        throw VlContigBufException(std::u16string(VlContigBufException::kTooLarge));
    }
    setSize(old + by);
    return old;
}

// ---- Appends -----------------------------------------------------------------------------------

// Growth may move the storage, so each append takes the address only after it.
void VlContigBuf::appendByte(uint8_t v) {
    const uint64_t at = grow(1);
    m_data[at] = v;
}

void VlContigBuf::appendU32(uint32_t v) {
    const uint64_t at = grow(4);
    storeBigEndian(m_data + at, v, 4);
}

void VlContigBuf::appendU64(uint64_t v) {
    const uint64_t at = grow(8);
    storeBigEndian(m_data + at, v, 8);
}

void VlContigBuf::append(const VlContigBuf& other) {
    append(other.m_data, other.m_size);
}

void VlContigBuf::append(const void* bytes, uint64_t n) {
    // Returns before the pointer is used, so appending a buffer that has no storage is a no-op.
    if (n == 0) {
        return;
    }
    const uint8_t* source = static_cast<const uint8_t*>(bytes);
    // A range inside this buffer is found again by its offset after growth.
    const bool inside = m_data != nullptr && source >= m_data && source < m_data + m_capacity;
    // If grow moves the storage, the old source address points into freed memory. A range that
    // began at offset 8 is therefore read from m_data + 8 in the new block.
    const uint64_t sourceOffset = inside ? static_cast<uint64_t>(source - m_data) : 0;
    const uint64_t at = grow(n);
    std::memcpy(m_data + at, inside ? m_data + sourceOffset : source, n);
}

void VlContigBuf::appendCString(const char* text) {
    append(text, std::strlen(text) + 1);
}

// Measures first, grows once, then encodes, so utf8UnitLength and encodeUtf8Unit must agree on the
// length of each unit. Units are encoded one at a time, so the halves of a surrogate pair are not
// joined here. The text is read again after growth and must lie outside this buffer.
void VlContigBuf::appendUtf8(const char16_t* text) {
    uint64_t total = 0;
    for (const char16_t* p = text; *p != 0; ++p) {
        total += utf8UnitLength(*p);
    }
    uint64_t at = grow(total + 1);
    for (const char16_t* p = text; *p != 0; ++p) {
        at += encodeUtf8Unit(*p, reinterpret_cast<char*>(m_data + at));
    }
    m_data[at] = 0;
}

// ---- Offset access -----------------------------------------------------------------------------

uint8_t* VlContigBuf::pointerAt(uint64_t off) {
    checkRange(off, 1);
    return m_data + off;
}

const uint8_t* VlContigBuf::pointerAt(uint64_t off) const {
    checkRange(off, 1);
    return m_data + off;
}

// Unlike pointerAt, accepts off equal to the used size, which suits the end of a range or an empty
// one. For a buffer without storage, offset 0 gives a null pointer.
uint8_t* VlContigBuf::pointerAtOrEnd(uint64_t off) {
    if (off > m_size) {
        throwContigBufPastEnd();
    }
    return m_data + off;
}

const uint8_t* VlContigBuf::pointerAtOrEnd(uint64_t off) const {
    if (off > m_size) {
        throwContigBufPastEnd();
    }
    return m_data + off;
}

uint16_t VlContigBuf::getU16(uint64_t off) const {
    checkRange(off, 2);
    return static_cast<uint16_t>(loadBigEndian(m_data + off, 2));
}

uint64_t VlContigBuf::getU64(uint64_t off) const {
    checkRange(off, 8);
    return loadBigEndian(m_data + off, 8);
}

void VlContigBuf::putU8(uint64_t off, uint8_t v) {
    checkRange(off, 1);
    m_data[off] = v;
}

void VlContigBuf::putU16(uint64_t off, uint16_t v) {
    checkRange(off, 2);
    storeBigEndian(m_data + off, v, 2);
}

void VlContigBuf::putU32(uint64_t off, uint32_t v) {
    checkRange(off, 4);
    storeBigEndian(m_data + off, v, 4);
}

void VlContigBuf::putU64(uint64_t off, uint64_t v) {
    checkRange(off, 8);
    storeBigEndian(m_data + off, v, 8);
}

// off moves only after the read succeeded, so a throw leaves it at the failed position.
uint64_t VlContigBuf::readU64(uint64_t& off) const {
    const uint64_t v = getU64(off);
    off += 8;
    return v;
}

// ---- Record length code ------------------------------------------------------------------------

uint64_t VlContigBuf::varlenSize(uint64_t v) {
    // Gives the shortest code that holds v: 252 takes 1 byte, 253 and 65535 take 3, 65536 takes 5.
    if (v <= kVarlenOneByteMax) {
        return 1;
    }
    if (v <= 0xFFFF) {
        return 3;
    }
    if (v <= 0xFFFFFFFFull) {
        return 5;
    }
    return 9;
}

// Writes over bytes already inside the used size and moves off past them; it does not grow the
// buffer. 300 is stored as FF 01 2C and advances off by 3.
void VlContigBuf::putVarlen(uint64_t& off, uint64_t v) {
    const uint64_t n = varlenSize(v);
    checkRange(off, n);
    uint8_t* p = m_data + off;
    switch (n) {
        case 1:
            p[0] = static_cast<uint8_t>(v);
            break;
        case 3:
            p[0] = kVarlen16;
            storeBigEndian(p + 1, v, 2);
            break;
        case 5:
            p[0] = kVarlen32;
            storeBigEndian(p + 1, v, 4);
            break;
        default:
            p[0] = kVarlen64;
            storeBigEndian(p + 1, v, 8);
            break;
    }
    off += n;
}

// ---- Blocks ------------------------------------------------------------------------------------

uint64_t VlContigBuf::blockSpace(uint64_t subCount, uint64_t dataLength, bool open) {
    // Callers pass counts and lengths that fit a 4 GiB buffer; anything larger
    // saturates so that the later growth is refused instead of wrapping.
    if (subCount > kMaxCapacity || dataLength > kMaxCapacity) {
        return UINT64_MAX;
    }
    // Two slots and 10 data bytes give 1 + 1 + 8 + 10 = 20. A closed block then needs 21 bytes in
    // all, an open one 25.
    const uint64_t length = 1 + varlenSize(subCount) + 4 * subCount + dataLength;
    return length + (open ? kOpenLengthReserve : varlenSize(length));
}

// Appends a complete block and returns the offset of its length code, the value the block readers
// take as b. The space is grown in one go because putVarlen and writeBlockHeader only write inside
// the used size. Data is zeroed unless the flag leaves that to the caller, who must then fill it.
uint64_t VlContigBuf::allocateBlock(uint8_t type, uint64_t subCount, uint64_t dataLength,
                                    uint32_t flags) {
    const uint64_t space = blockSpace(subCount, dataLength, false);
    if (space > kMaxCapacity) {
        throw VlContigBufException(std::u16string(VlContigBufException::kTooLarge));
    }
    const uint64_t start = grow(space);
    uint64_t pos = start;
    putVarlen(pos, 1 + varlenSize(subCount) + 4 * subCount + dataLength);
    writeBlockHeader(pos, type, subCount, flags);
    if ((flags & kLeaveDataUninitialised) == 0 && dataLength > 0) {
        std::memset(m_data + pos, 0, dataLength);
    }
    assert(pos + dataLength == m_size);
    return start;
}

// Writes type, slot count and slots at pos, which must already be inside the used size, and leaves
// pos on the first data byte. The whole header is range-tested before the first write, so a
// refusal leaves no partial header.
void VlContigBuf::writeBlockHeader(uint64_t& pos, uint8_t type, uint64_t subCount, uint32_t flags) {
    // Slots of 4 bytes each could not fit in a full buffer beyond this count, and the bound keeps
    // 4 * subCount from wrapping below.
    if (subCount > kMaxCapacity / 4) {
        throwContigBufPastEnd();
    }
    const uint64_t headerLength = 1 + varlenSize(subCount) + 4 * subCount;
    checkRange(pos, headerLength);
    m_data[pos++] = type;
    putVarlen(pos, subCount);
    if ((flags & kLeaveSlotsUninitialised) == 0 && subCount > 0) {
        std::memset(m_data + pos, 0, 4 * subCount);
    }
    pos += 4 * subCount;
}

// Reserves the length bytes plus type and a zero slot count, and remembers the start in m_mark.
// Data is then appended directly behind; a second beginBlock before endBlock would overwrite the
// mark.
void VlContigBuf::beginBlock(uint8_t type) {
    m_mark = grow(kOpenLengthReserve + 2);
    m_data[m_mark + kOpenLengthReserve] = type;
    m_data[m_mark + kOpenLengthReserve + 1] = 0;  // no sub-offset slots
}

// The length is known only now, and its code is set right-aligned against the type byte. With the
// mark at 100 and 10 data bytes the size is 117, the length 12 and the code 1 byte, so the block
// starts at 104. The bytes from 100 to 103 stay in the buffer as a gap, so callers must use the
// returned offset.
uint64_t VlContigBuf::endBlock() {
    assert(m_mark + kOpenLengthReserve + 2 <= m_size);
    const uint64_t length = m_size - m_mark - kOpenLengthReserve;
    const uint64_t start = m_mark + kOpenLengthReserve - varlenSize(length);
    uint64_t pos = start;
    putVarlen(pos, length);
    m_mark = start;
    return start;
}

uint8_t VlContigBuf::blockType(uint64_t b) const {
    uint64_t off = b;
    // Called only to move off past the length code, whose width varies, onto the type byte.
    getVarlen(off);
    return getU8(off);
}

uint64_t VlContigBuf::blockLength(uint64_t b) const {
    uint64_t off = b;
    const uint64_t length = getVarlen(off);
    if (length > kMaxCapacity) {
        throwContigBufPastEnd();  // no block inside a buffer can be this long
    }
    // Counts the length code itself as well: a stored length of 12 in a one-byte code gives 13, so
    // b plus the result is where the block ends.
    return (off - b) + length;
}

uint64_t VlContigBuf::dataOffset(uint64_t b) const {
    uint64_t off = b;
    const uint64_t length = getVarlen(off);
    // A nine-byte code can hold a length that would wrap this sum. The substitute already lies
    // beyond any used size, so the comparison below still works.
    const uint64_t blockEnd = off + (length > kMaxCapacity ? kMaxCapacity + 1 : length);
    ++off;  // type byte
    const uint64_t count = getVarlen(off);
    // The plain count test comes first because it keeps 4 * count from wrapping in the other two.
    // Slots may end exactly at the block's end, which means a block without data.
    if (count > m_size || off + 4 * count > m_size || off + 4 * count > blockEnd) {
        throwContigBufPastEnd();
    }
    return off + 4 * count;
}

uint64_t VlContigBuf::dataLength(uint64_t b) const {
    const uint64_t end = b + blockLength(b);
    const uint64_t data = dataOffset(b);
    return end - data;  // dataOffset keeps data inside the block
}

uint64_t VlContigBuf::slotOffset(uint64_t b, uint64_t i) const {
    uint64_t off = b;
    getVarlen(off);
    ++off;  // type byte
    getVarlen(off);
    // Bounds i only so that 4 * i cannot wrap; the callers test the four slot bytes against the
    // used size.
    if (i > kMaxCapacity) {
        throwContigBufPastEnd();
    }
    return off + 4 * i;
}

uint32_t VlContigBuf::getSubOffset(uint64_t b, uint64_t i) const {
    return getU32(slotOffset(b, i));
}

void VlContigBuf::setSubOffset(uint64_t b, uint64_t i, uint32_t v) {
    putU32(slotOffset(b, i), v);
}

uint8_t* VlContigBuf::subOffsetPointer(uint64_t b, uint64_t i) {
    const uint64_t off = slotOffset(b, i);
    checkRange(off, 4);
    return m_data + off;
}

// ---- Companions --------------------------------------------------------------------------------

bool holdsBufferAlone(const VlContigBufPtr& buffer) {
    if (buffer.use_count() != 1) {
        return false;
    }
    // The copy's increment and its release's decrement are acquire-release read-modify-writes
    // of the count, which read from (or after) the last holder's release.
    const VlContigBufPtr acquired = buffer;
    // The extra reference ends on return, which brings the count back to one.
    return true;
}

int compareBytes(const uint8_t* a, uint64_t aLength, const uint8_t* b, uint64_t bLength) {
    const uint64_t common = aLength < bLength ? aLength : bLength;
    // Skipping memcmp for an empty range allows null pointers with length 0. When the common part
    // is equal the length decides, so 01 02 sorts before 01 02 00.
    if (common > 0) {
        const int c = std::memcmp(a, b, common);
        if (c != 0) {
            return c < 0 ? -1 : 1;
        }
    }
    if (aLength == bLength) {
        return 0;
    }
    return aLength < bLength ? -1 : 1;
}

// Output is never scanned again, so the ampersand of an inserted entity is not escaped a second
// time: < becomes &lt; and not &amp;lt;.
std::u16string xmlEscape(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        switch (c) {
            case u'"':
                out += u"&quot;";
                break;
            case u'&':
                out += u"&amp;";
                break;
            case u'\'':
                out += u"&apos;";
                break;
            case u'<':
                out += u"&lt;";
                break;
            case u'>':
                out += u"&gt;";
                break;
            default:
                out.push_back(c);
                break;
        }
    }
    return out;
}

void printBinary(std::u16string& out, const void* data, uint64_t length) {
    VlLogMsg msg;
    msg << u"p=" << data << u" cb=" << length;
    out += msg.view();
}

void throwContigBufPastEnd() {
    throw VlContigBufException(std::u16string(VlContigBufException::kPastEnd));
}

uint32_t byteSwap32(uint32_t v) {
    return __builtin_bswap32(v);
}

uint64_t byteSwap64(uint64_t v) {
    return __builtin_bswap64(v);
}
