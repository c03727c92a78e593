// Data protocols: turn a VlDataLocator into a reader or a writer of raw bytes.
//
// A protocol is a VlDataProtocolHandler registered with VlDataProtocolManager under its name.
// Readers and writers are single-use: the operation that creates one opens it, uses it, closes
// it and deletes it. Each serves one thread at a time; different ones share nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "graphics/format/vl_data_locator.h"

class VlBufChunk;

class VlDataProtocolReader {
  public:
    virtual ~VlDataProtocolReader() = default;

    // False when the data cannot be read (missing, empty, unreachable).
    virtual bool open() = 0;
    virtual void close() = 0;
    // Reads up to `n` bytes from the current position into `chunk`, which then owns a block of
    // exactly the bytes read (freed with free). Returns the count, 0 at the end of the data or
    // on an error (the chunk is then left unchanged).
    virtual int32_t read(VlBufChunk& chunk, int32_t n) = 0;
    // Reads the whole resource into `chunk` as read does; true when all of it arrived.
    virtual bool readAll(VlBufChunk& chunk) = 0;
};

class VlDataProtocolWriter {
  public:
    // A writer deleted without a successful close leaves the destination as it was.
    virtual ~VlDataProtocolWriter() = default;

    // False when nothing can be written to the destination.
    virtual bool open() = 0;
    // Ends the write; true when the bytes written are now the destination's content. After a
    // failed write, close puts nothing in place and answers false.
    virtual bool close() = 0;
    // Writes the chunk's used bytes after those written before; true when all were written.
    virtual bool write(const VlBufChunk& chunk) = 0;
};

class VlDataProtocolHandler {
  public:
    explicit VlDataProtocolHandler(std::u16string name) : m_name(std::move(name)) {}
    virtual ~VlDataProtocolHandler() = default;

    VlDataProtocolHandler(const VlDataProtocolHandler&) = delete;
    VlDataProtocolHandler& operator=(const VlDataProtocolHandler&) = delete;

    const std::u16string& name() const { return m_name; }

    // A new, unopened reader or writer of the data at `locator`, owned by the caller. Called
    // from any thread at once.
    virtual std::unique_ptr<VlDataProtocolReader> newReader(const VlDataLocator& locator) = 0;
    virtual std::unique_ptr<VlDataProtocolWriter> newWriter(const VlDataLocator& locator) = 0;
    // Removes the data at `locator`, where the protocol allows it.
    virtual void remove(const VlDataLocator& locator) = 0;

  private:
    const std::u16string m_name;
};
