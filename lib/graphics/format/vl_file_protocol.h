// The "file" protocol: locator paths are file paths, read and written through VlFileIO.
#pragma once

#include <memory>

#include "graphics/format/vl_data_protocol.h"
#include "graphics/format/vl_file_io.h"

// Registered under "file". remove does nothing: the files it names are the user's.
class VlFileProtocolHandler : public VlDataProtocolHandler {
  public:
    VlFileProtocolHandler() : VlDataProtocolHandler(u"file") {}

    std::unique_ptr<VlDataProtocolReader> newReader(const VlDataLocator& locator) override;
    std::unique_ptr<VlDataProtocolWriter> newWriter(const VlDataLocator& locator) override;
    void remove(const VlDataLocator& locator) override;
};

// Reads the whole file (VlFileIO with flags 1). open logs, on the logger
// "graphics.vlfileprotocolreader" at level 8, "open (m_locator.m_strPath=<path>,
// m_locator.m_strProtocol=<protocol>)".
class VlFileProtocolReader : public VlDataProtocolReader {
  public:
    explicit VlFileProtocolReader(const VlDataLocator& locator)
        : m_locator(locator), m_file(locator) {}

    bool open() override;
    void close() override;
    int32_t read(VlBufChunk& chunk, int32_t n) override;
    bool readAll(VlBufChunk& chunk) override;

  private:
    VlDataLocator m_locator;
    VlFileIO m_file;
};

// Replaces the file (VlFileIO with flags 7): a missing file is created, and close puts the new
// bytes in place only when every write succeeded.
class VlFileProtocolWriter : public VlDataProtocolWriter {
  public:
    explicit VlFileProtocolWriter(const VlDataLocator& locator)
        : m_locator(locator), m_file(locator) {}

    bool open() override;
    bool close() override;
    bool write(const VlBufChunk& chunk) override;

  private:
    VlDataLocator m_locator;
    VlFileIO m_file;
};
