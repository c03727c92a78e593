#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class VlBuf;
class VlBufWriter;

// One link of a VlBuf chain: storage, the bytes written so far and the
// cursors standing in it.
class VlBufChunk {
  public:
    VlBufChunk() = default;
    // Owned, empty storage of `capacity` bytes.
    explicit VlBufChunk(size_t capacity);
    VlBufChunk(const VlBufChunk&) = delete;
    VlBufChunk& operator=(const VlBufChunk&) = delete;
    // Frees the storage when the chunk owns it.
    ~VlBufChunk();

    // Points the chunk at outside storage (its own is freed first when owned).
    void assign(uint8_t* storage, size_t used, size_t capacity, bool owned);
    // Copies `n` bytes in; the storage is replaced by an owned block of `n`
    // bytes when it is smaller or not owned.
    void copyFrom(const void* bytes, size_t n);

    uint8_t* begin() const { return m_begin; }
    uint8_t* usedEnd() const { return m_usedEnd; }
    size_t used() const { return static_cast<size_t>(m_usedEnd - m_begin); }
    size_t capacity() const { return static_cast<size_t>(m_capacityEnd - m_begin); }
    VlBufChunk* next() const { return m_next; }

  private:
    friend class VlBuf;
    friend class VlBufCursor;
    friend class VlBufReader;
    friend class VlBufWriter;

    void release();

    uint8_t* m_begin = nullptr;
    uint8_t* m_usedEnd = nullptr;
    uint8_t* m_capacityEnd = nullptr;
    bool m_owned = false;
    VlBufChunk* m_next = nullptr;
    bool m_read = false;       // a reader has consumed bytes from it
    int32_t m_references = 0;  // cursors standing in it
};

// A cursor registered on a buffer: where a reader or writer stands. The
// buffer lists its cursors and resets them on clear and flatten; a cursor
// whose buffer died has a null buffer and must only be destroyed.
class VlBufCursor {
  public:
    VlBufCursor(const VlBufCursor&) = delete;
    VlBufCursor& operator=(const VlBufCursor&) = delete;

    VlBuf* buffer() const { return m_buffer; }
    // Bytes read or written since the cursor started or was last reset.
    uint64_t offset() const { return m_offset; }

  protected:
    explicit VlBufCursor(VlBuf& buffer);
    ~VlBufCursor();

    // Moves to the next chunk (the first one when standing nowhere yet);
    // false when there is none.
    bool moveToNext();
    void reset();

    VlBuf* m_buffer;
    VlBufChunk* m_chunk = nullptr;
    uint8_t* m_position = nullptr;
    uint64_t m_offset = 0;

  private:
    friend class VlBuf;
    void detach();
};

// Reads the stream encoding: big-endian integers, the count code (0..253 in
// one byte; 0xFE + u16; 0xFF + u32) and counted UTF-8 strings.
//
// Errors: VlIoException "Incomplete Read" (read, copyTo, readString) or "End
// of data reached" (skip) when the data ends first; the bytes found are
// consumed. Counts are checked against the bytes available before anything
// is reserved. Not thread-safe.
class VlBufReader : public VlBufCursor {
  public:
    explicit VlBufReader(VlBuf& buffer) : VlBufCursor(buffer) {}

    // Bytes readable at position() without leaving the chunk, at most `n`;
    // 0 when no data follows (the reader then stays where it is).
    size_t readableSpan(size_t n);
    const uint8_t* position() const { return m_position; }
    // Bytes from the position to the end of the data.
    uint64_t available() const;

    void read(void* destination, size_t n);
    void skip(uint64_t n);
    void copyTo(VlBufWriter& writer, uint64_t n);

    uint8_t readU8();
    uint16_t readU16();
    uint32_t readU32();
    uint32_t readCount();
    void readString(std::u16string& out);

  private:
    // Takes up to `n` bytes in spans, handing each to `take`; returns the count taken.
    template <class Take>
    uint64_t consume(uint64_t n, Take take);
};

// Writes the stream encoding into a buffer, appending chunks as needed.
// Not thread-safe.
class VlBufWriter : public VlBufCursor {
  public:
    explicit VlBufWriter(VlBuf& buffer) : VlBufCursor(buffer) {}

    // Room at position() in the current chunk, at most `n`; a full chunk is
    // left for the next one (a new chunk when there is none).
    size_t writableSpan(size_t n);
    uint8_t* position() const { return m_position; }
    // Advances by `n` bytes written at position().
    void commit(size_t n);

    void write(const void* bytes, size_t n);
    void writeU8(uint8_t v) { write(&v, 1); }
    void writeU16(uint16_t v);
    void writeU32(uint32_t v);
    void writeCount(uint32_t n);
    // The count of stored-form UTF-8 bytes, then the bytes; no terminator.
    void writeString(const std::u16string& text);
};

// The bytes writeString writes for `text`.
uint64_t encodedStringSize(const std::u16string& text);

// VlBuf: a byte queue made of fixed-size chunks with registered read and
// write cursors. Writers fill chunks without moving earlier data. When `keep`
// is false, chunks at the front that were read and that no cursor stands in
// are freed as readers leave them.
//
// Not thread-safe: an owner that shares a buffer holds its own lock.
class VlBuf {
  public:
    static constexpr uint32_t kLocalChunkSize = 4096;
    static constexpr uint32_t kConnectionChunkSize = 32768;

    explicit VlBuf(uint32_t chunkSize = kLocalChunkSize, bool keep = false);
    VlBuf(const VlBuf&) = delete;
    VlBuf& operator=(const VlBuf&) = delete;
    // Detaches every registered cursor, then frees the chunks.
    ~VlBuf();

    uint32_t chunkSize() const { return m_chunkSize; }
    bool keep() const { return m_keep; }
    void setKeep(bool keep) { m_keep = keep; }

    VlBufChunk* firstChunk() const { return m_first; }
    size_t chunkCount() const;
    // Used bytes of all chunks.
    uint64_t totalSize() const;

    // Makes the first chunk hold all the data and returns it. When the data
    // spans several chunks they are replaced by one and every cursor starts
    // again from the first byte.
    VlBufChunk* flatten();
    // Flattens and hands the single chunk out; the buffer is left empty.
    std::shared_ptr<VlBufChunk> takeFlattened();
    // Frees all chunks and resets every cursor.
    void clear();

  private:
    friend class VlBufCursor;
    friend class VlBufReader;
    friend class VlBufWriter;

    VlBufChunk* appendChunk(size_t capacity);
    void dropReference(VlBufChunk* chunk);
    void freeChunks();
    void resetCursors();

    VlBufChunk* m_first = nullptr;
    VlBufChunk** m_tail = &m_first;
    bool m_keep;
    uint32_t m_chunkSize;
    std::vector<VlBufCursor*> m_cursors;
};
