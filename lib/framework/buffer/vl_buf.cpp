/*
 * Stores a byte stream in a linked chain of chunks and moves cursors along it to read or write.
 * Writers fill the current chunk and append another when the chain ends; readers follow the same
 * links and mark the chunks they consumed from. A cursor registers with its buffer and counts as a
 * reference on the chunk it stands in, and a buffer that does not keep data frees read,
 * unreferenced chunks from the front. Whatever frees or hands out the chain must first reset or
 * detach the cursors, because they hold raw pointers into it.
 */
#include "framework/buffer/vl_buf.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/base/vl_exception.h"
#include "framework/log/vl_log_manager.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* bufLog() {
    // Looked up on the first call, so the log manager is not needed during static initialisation.
    static VlLogger* const logger = VlLogManager::instance().getLogger(u"framework.buf_reader");
    return logger;
}

// Count code markers of the message stream (not the record length code).
constexpr uint8_t kCount16 = 0xFE;
constexpr uint8_t kCount32 = 0xFF;
// 254 and 255 are the markers above, so 253 is the largest count that can stand for itself in one
// byte.
constexpr uint32_t kCountOneByteMax = 253;

uint8_t* allocateStorage(size_t n) {
    // Null stands for "no bytes" here; a failed allocation is thrown instead, so callers need no
    // null check.
    if (n == 0) {
        return nullptr;
    }
    auto* p = static_cast<uint8_t*>(std::malloc(n));
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

}  // namespace

// ---- VlBufChunk --------------------------------------------------------------------------------

VlBufChunk::VlBufChunk(size_t capacity) {
    m_begin = allocateStorage(capacity);
    m_usedEnd = m_begin;
    m_capacityEnd = m_begin + capacity;
    m_owned = true;
}

VlBufChunk::~VlBufChunk() {
    release();
}

// Leaves m_next alone: the storage can be replaced while the chunk stays linked in its chain.
void VlBufChunk::release() {
    if (m_owned) {
        std::free(m_begin);
    }
    m_begin = m_usedEnd = m_capacityEnd = nullptr;
    m_owned = false;
}

// Passing the current storage again only changes the sizes and the ownership. Storage handed over
// as owned must come from malloc, because release gives it to free.
void VlBufChunk::assign(uint8_t* storage, size_t used, size_t capacity, bool owned) {
    if (storage != m_begin) {
        release();
    }
    m_begin = storage;
    m_usedEnd = storage + std::min(used, capacity);
    m_capacityEnd = storage + capacity;
    m_owned = owned;
}

void VlBufChunk::copyFrom(const void* bytes, size_t n) {
    if (capacity() < n || !m_owned) {
        // Allocated before the old block is released, so a bad_alloc leaves the chunk as it was.
        uint8_t* storage = allocateStorage(n);
        release();
        m_begin = storage;
        m_capacityEnd = storage + n;
        m_owned = true;
    }
    if (n > 0) {
        std::memcpy(m_begin, bytes, n);
    }
    m_usedEnd = m_begin + n;
}

// ---- VlBufCursor -------------------------------------------------------------------------------

VlBufCursor::VlBufCursor(VlBuf& buffer) : m_buffer(&buffer) {
    buffer.m_cursors.push_back(this);
}

VlBufCursor::~VlBufCursor() {
    if (m_buffer == nullptr) {
        return;
    }
    auto& list = m_buffer->m_cursors;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    // Leaving the chunk lets a buffer that does not keep data free it; a
    // reference left behind would pin every later chunk for the buffer's life.
    if (m_chunk != nullptr) {
        m_buffer->dropReference(m_chunk);
    }
}

bool VlBufCursor::moveToNext() {
    if (m_buffer == nullptr) {
        return false;
    }
    VlBufChunk* next = m_chunk != nullptr ? m_chunk->m_next : m_buffer->m_first;
    if (next == nullptr) {
        return false;
    }
    // Counted before the old chunk is dropped: dropReference frees a whole run of read chunks at
    // the front, and an uncounted `next` that was already read would go with them.
    ++next->m_references;
    VlBufChunk* left = m_chunk;
    m_chunk = next;
    m_position = next->m_begin;
    if (left != nullptr) {
        m_buffer->dropReference(left);
    }
    return true;
}

// Does not lower the chunk's reference count, so it fits only where the chunk is about to be freed
// or has its count set anew.
void VlBufCursor::reset() {
    m_chunk = nullptr;
    m_position = nullptr;
    m_offset = 0;
}

void VlBufCursor::detach() {
    reset();
    m_buffer = nullptr;
}

// ---- VlBufReader -------------------------------------------------------------------------------

size_t VlBufReader::readableSpan(size_t n) {
    if (m_buffer == nullptr) {
        return 0;
    }
    // Skip to the next chunk only when this one is exhausted and a next exists;
    // otherwise stay, so bytes written later into this chunk become readable.
    while (m_chunk == nullptr || m_position == m_chunk->m_usedEnd) {
        if (!moveToNext()) {
            return 0;
        }
    }
    return std::min(n, static_cast<size_t>(m_chunk->m_usedEnd - m_position));
}

uint64_t VlBufReader::available() const {
    if (m_buffer == nullptr) {
        return 0;
    }
    // A reader that has not started yet stands before the first chunk, so the whole chain counts.
    uint64_t total = 0;
    const VlBufChunk* chunk = m_buffer->m_first;
    if (m_chunk != nullptr) {
        total = static_cast<uint64_t>(m_chunk->m_usedEnd - m_position);
        chunk = m_chunk->m_next;
    }
    for (; chunk != nullptr; chunk = chunk->m_next) {
        total += chunk->used();
    }
    return total;
}

// The one loop behind read, skip and copyTo. It stops early when the data ends, and the caller
// compares the returned count with `n` to decide whether to throw. The cursor moves after `take`
// returns, so a span whose `take` throws is not consumed.
template <class Take>
uint64_t VlBufReader::consume(uint64_t n, Take take) {
    uint64_t done = 0;
    while (done < n) {
        const size_t wanted = static_cast<size_t>(std::min<uint64_t>(n - done, SIZE_MAX));
        const size_t span = readableSpan(wanted);
        if (span == 0) {
            break;
        }
        take(m_position, span);
        m_position += span;
        m_offset += span;
        // Makes the chunk eligible for freeing once no cursor stands in it.
        m_chunk->m_read = true;
        done += span;
    }
    return done;
}

void VlBufReader::read(void* destination, size_t n) {
    auto* out = static_cast<uint8_t*>(destination);
    // `out` is captured by reference so that it advances from span to span: 10 bytes split 6 and 4
    // over two chunks land at offsets 0 and 6.
    const uint64_t got = consume(n, [&out](const uint8_t* p, size_t span) {
        std::memcpy(out, p, span);
        out += span;
    });
    if (got < n) {
        VL_THROW(bufLog(), VlIoException(u"Incomplete Read"));
    }
}

void VlBufReader::skip(uint64_t n) {
    if (consume(n, [](const uint8_t*, size_t) {}) < n) {
        VL_THROW(bufLog(), VlIoException(u"End of data reached"));
    }
}

void VlBufReader::copyTo(VlBufWriter& writer, uint64_t n) {
    const uint64_t got =
        consume(n, [&writer](const uint8_t* p, size_t span) { writer.write(p, span); });
    if (got < n) {
        VL_THROW(bufLog(), VlIoException(u"Incomplete Read"));
    }
}

uint8_t VlBufReader::readU8() {
    uint8_t v = 0;
    read(&v, 1);
    return v;
}

uint16_t VlBufReader::readU16() {
    uint8_t b[2];
    read(b, 2);
    return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

uint32_t VlBufReader::readU32() {
    uint8_t b[4];
    read(b, 4);
    // Widened before the shift, because a byte of 0x80 or more shifted by 24 would not fit a
    // signed int.
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

// The first byte is either the count or a marker for a wider one: C8 gives 200, FE 01 2C gives
// 300.
uint32_t VlBufReader::readCount() {
    const uint8_t first = readU8();
    if (first == kCount32) {
        return readU32();
    }
    if (first == kCount16) {
        return readU16();
    }
    return first;
}

namespace {

// Decodes one counted string with the stored form's lead-byte classes; a
// sequence that would run past the end stops the decoding.
void decodeCountedUtf8(const uint8_t* p, size_t n, std::u16string& out) {
    size_t i = 0;
    while (i < n) {
        const uint8_t b0 = p[i];
        // The lead byte is classed by testing its bits from the top down, so each test relies on
        // the ones before it having failed.
        if (b0 < 0x80) {
            out.push_back(b0);
            ++i;
        } else if ((b0 & 0x20) == 0) {
            if (i + 2 > n) {
                return;
            }
            // C3 A9 gives (3 << 6) | 0x29 = 0xE9.
            out.push_back(static_cast<char16_t>(((b0 & 0x1F) << 6) | (p[i + 1] & 0x3F)));
            i += 2;
        } else if ((b0 & 0x10) == 0) {
            if (i + 3 > n) {
                return;
            }
            // Surrogates stored as separate units come back unchanged: ED A0 BD gives 0xD83D.
            out.push_back(static_cast<char16_t>(((b0 & 0x0F) << 12) | ((p[i + 1] & 0x3F) << 6) |
                                                (p[i + 2] & 0x3F)));
            i += 3;
        } else {
            if (i + 4 > n) {
                return;
            }
            if ((b0 & 0x08) == 0) {
                // A character outside the BMP becomes its surrogate pair, so it
                // is not silently turned into a different character.
                const char32_t cp = ((b0 & 0x07u) << 18) | ((p[i + 1] & 0x3Fu) << 12) |
                                    ((p[i + 2] & 0x3Fu) << 6) | (p[i + 3] & 0x3Fu);
                if (cp >= 0x10000 && cp <= 0x10FFFF) {
                    // For U+1F600 the remainder is 0xF600: its upper part 0x3D gives 0xD83D and
                    // its low ten bits 0x200 give 0xDE00.
                    out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
                    out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
                } else {
                    out.push_back(static_cast<char16_t>(cp & 0xFFFF));
                }
            }
            // Leads 0xF8..0xFF start no sequence: they and three bytes give nothing.
            i += 4;
        }
    }
}

}  // namespace

void VlBufReader::readString(std::u16string& out) {
    // The count is in encoded bytes, not UTF-16 units. When reading it throws, `out` still has its
    // old text.
    const uint32_t count = readCount();
    out.clear();
    const uint64_t present = available();
    if (count > present) {
        // A hostile count must not reserve memory for bytes that never came.
        skip(present);
        VL_THROW(bufLog(), VlIoException(u"Incomplete Read"));
    }
    // Gathered into one block first, since a sequence may be split across two chunks.
    std::string bytes(count, '\0');
    read(bytes.data(), count);
    // No sequence yields more units than it has bytes, so this is enough for the whole text.
    out.reserve(count);
    decodeCountedUtf8(reinterpret_cast<const uint8_t*>(bytes.data()), count, out);
}

// ---- VlBufWriter -------------------------------------------------------------------------------

size_t VlBufWriter::writableSpan(size_t n) {
    if (m_buffer == nullptr) {
        return 0;
    }
    // Existing chunks are entered before a new one is appended, and each is entered at its first
    // byte. A new or reset writer on a filled buffer therefore overwrites from the start.
    while (m_chunk == nullptr || m_position == m_chunk->m_capacityEnd) {
        if (!moveToNext()) {
            VlBufChunk* fresh = m_buffer->appendChunk(m_buffer->m_chunkSize);
            ++fresh->m_references;
            VlBufChunk* left = m_chunk;
            m_chunk = fresh;
            m_position = fresh->m_begin;
            if (left != nullptr) {
                m_buffer->dropReference(left);
            }
        }
    }
    return std::min(n, static_cast<size_t>(m_chunk->m_capacityEnd - m_position));
}

void VlBufWriter::commit(size_t n) {
    assert(m_chunk != nullptr && n <= static_cast<size_t>(m_chunk->m_capacityEnd - m_position));
    m_position += n;
    m_offset += n;
    // The used end only grows: rewriting 4 bytes at the start of a chunk holding 100 leaves 100
    // used.
    if (m_chunk->m_usedEnd < m_position) {
        m_chunk->m_usedEnd = m_position;
    }
}

void VlBufWriter::write(const void* bytes, size_t n) {
    const auto* in = static_cast<const uint8_t*>(bytes);
    while (n > 0) {
        const size_t span = writableSpan(n);
        if (span == 0) {
            return;  // detached from a destroyed buffer
        }
        std::memcpy(m_position, in, span);
        commit(span);
        in += span;
        n -= span;
    }
}

void VlBufWriter::writeU16(uint16_t v) {
    const uint8_t b[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    write(b, 2);
}

void VlBufWriter::writeU32(uint32_t v) {
    const uint8_t b[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    write(b, 4);
}

// Picks the shortest form: 200 becomes C8, 254 becomes FE 00 FE and 70000 becomes FF 00 01 11 70.
void VlBufWriter::writeCount(uint32_t n) {
    if (n <= kCountOneByteMax) {
        writeU8(static_cast<uint8_t>(n));
    } else if (n <= 0xFFFF) {
        writeU8(kCount16);
        writeU16(static_cast<uint16_t>(n));
    } else {
        writeU8(kCount32);
        writeU32(n);
    }
}

namespace {

// Measures unit by unit, as writeString encodes, so a surrogate pair counts as two separate units.
uint64_t storedUtf8Length(const std::u16string& text) {
    uint64_t n = 0;
    for (char16_t unit : text) {
        n += utf8UnitLength(unit);
    }
    return n;
}

// Must keep the same limits as writeCount, or encodedStringSize no longer matches what writeString
// writes; 300 bytes of text take 303.
uint64_t countCodeSize(uint64_t n) {
    if (n <= kCountOneByteMax) {
        return 1;
    }
    return n <= 0xFFFF ? 3 : 5;
}

}  // namespace

void VlBufWriter::writeString(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(storedUtf8Length(text));
    char unit[3];
    // Every unit is encoded, zero included, so the reader gets the same units back.
    for (char16_t c : text) {
        bytes.append(unit, encodeUtf8Unit(c, unit));
    }
    writeCount(static_cast<uint32_t>(bytes.size()));
    write(bytes.data(), bytes.size());
}

uint64_t encodedStringSize(const std::u16string& text) {
    const uint64_t n = storedUtf8Length(text);
    return n + countCodeSize(n);
}

// ---- VlBuf -------------------------------------------------------------------------------------

VlBuf::VlBuf(uint32_t chunkSize, bool keep) : m_keep(keep), m_chunkSize(chunkSize) {}

VlBuf::~VlBuf() {
    // Cursors may outlive the buffer; detaching clears their pointer to it, so their destructors
    // do not touch it.
    for (VlBufCursor* cursor : m_cursors) {
        cursor->detach();
    }
    m_cursors.clear();
    freeChunks();
}

size_t VlBuf::chunkCount() const {
    size_t n = 0;
    for (const VlBufChunk* c = m_first; c != nullptr; c = c->m_next) {
        ++n;
    }
    return n;
}

// Counts bytes that were already read as long as their chunk is still linked. Walks the chain on
// each call.
uint64_t VlBuf::totalSize() const {
    uint64_t n = 0;
    for (const VlBufChunk* c = m_first; c != nullptr; c = c->m_next) {
        n += c->used();
    }
    return n;
}

VlBufChunk* VlBuf::appendChunk(size_t capacity) {
    // Built before it is linked, so a failed allocation leaves the chain unchanged. m_tail holds
    // the address of the link to fill, which is m_first itself while the chain is empty.
    auto* chunk = new VlBufChunk(capacity);
    *m_tail = chunk;
    m_tail = &chunk->m_next;
    return chunk;
}

void VlBuf::dropReference(VlBufChunk* chunk) {
    --chunk->m_references;
    if (m_keep) {
        return;
    }
    // Only the front of the chain is freed: a read chunk behind another
    // cursor's chunk must stay linked.
    while (m_first != nullptr && m_first->m_read && m_first->m_references <= 0) {
        VlBufChunk* gone = m_first;
        m_first = gone->m_next;
        if (m_first == nullptr) {
            // The old tail lay inside the chunk being deleted.
            m_tail = &m_first;
        }
        delete gone;
    }
}

// Leaves the cursors untouched, so callers reset or detach them beforehand.
void VlBuf::freeChunks() {
    while (m_first != nullptr) {
        VlBufChunk* gone = m_first;
        m_first = gone->m_next;
        delete gone;
    }
    m_tail = &m_first;
}

void VlBuf::resetCursors() {
    for (VlBufCursor* cursor : m_cursors) {
        cursor->reset();
    }
}

void VlBuf::clear() {
    resetCursors();
    freeChunks();
}

VlBufChunk* VlBuf::flatten() {
    if (m_first == nullptr) {
        return appendChunk(m_chunkSize);
    }
    const uint64_t total = totalSize();
    // No copy is needed and the cursors keep their places in this case.
    if (m_first->used() == total) {
        return m_first;
    }
    // Allocated and filled before clear frees the source chunks. Its capacity equals the data
    // size, so it has no spare room.
    auto* single = new VlBufChunk(static_cast<size_t>(total));
    uint8_t* out = single->m_begin;
    for (const VlBufChunk* c = m_first; c != nullptr; c = c->m_next) {
        std::memcpy(out, c->m_begin, c->used());
        out += c->used();
    }
    single->m_usedEnd = out;
    clear();
    *m_tail = single;
    m_tail = &single->m_next;
    return single;
}

std::shared_ptr<VlBufChunk> VlBuf::takeFlattened() {
    VlBufChunk* single = flatten();
    // Cursors may stand in the chunk that leaves; they start again on an empty buffer.
    resetCursors();
    m_first = nullptr;
    m_tail = &m_first;
    single->m_next = nullptr;
    // Resetting the cursors did not lower the count, and none of them stands in the chunk any
    // more.
    single->m_references = 0;
    return std::shared_ptr<VlBufChunk>(single);
}
