// The "db" protocol: locator paths name records of the thumbnail database
// (VlThumbnailManager::getDatabase), each holding the raw bytes of one thumbnail file.
#pragma once

#include <memory>

#include "graphics/format/vl_data_protocol.h"

class VlDatabase;

// Registered under "db". The record's key is the VlPath of the locator's path; the data are
// the bytes as written, not a serialised record. Every operation asks the thumbnail manager
// for its database again and does nothing (or fails) when there is none or it is not open; no
// transaction is used, concurrent operations rely on the database's own locking. Failures the
// database throws are logged on "graphics.vldbprotocol" and count as failed reads or writes.
class VlDBProtocolHandler : public VlDataProtocolHandler {
  public:
    // Throws VlConfigElementException "Thumbnail database not configured" when the thumbnail
    // manager has no database. The database need not be open yet.
    VlDBProtocolHandler();

    std::unique_ptr<VlDataProtocolReader> newReader(const VlDataLocator& locator) override;
    std::unique_ptr<VlDataProtocolWriter> newWriter(const VlDataLocator& locator) override;
    // Removes the record when the database is open; nothing otherwise.
    void remove(const VlDataLocator& locator) override;
};

// open answers whether the database is open; close does nothing. readAll reads the whole
// record; read ignores its count and reads the whole record too, answering its length.
class VlDBProtocolReader : public VlDataProtocolReader {
  public:
    explicit VlDBProtocolReader(const VlDataLocator& locator) : m_locator(locator) {}

    bool open() override;
    void close() override {}
    int32_t read(VlBufChunk& chunk, int32_t n) override;
    bool readAll(VlBufChunk& chunk) override;

  private:
    VlDataLocator m_locator;
};

// open answers whether the database is open. write saves the chunk as the whole record (a
// second write replaces the first: savers write their data in one call) and answers whether
// the database stored it; close answers whether every write was stored.
class VlDBProtocolWriter : public VlDataProtocolWriter {
  public:
    explicit VlDBProtocolWriter(const VlDataLocator& locator) : m_locator(locator) {}

    bool open() override;
    bool close() override { return m_stored; }
    bool write(const VlBufChunk& chunk) override;

  private:
    VlDataLocator m_locator;
    bool m_stored = false;
};
