/*
 * Makes unopened readers and writers for file paths; each owns one VlFileIO, which does the work
 * and carries state from open through the transfers to close.
 */
#include "graphics/format/vl_file_protocol.h"

#include "framework/log/vl_log.h"

namespace {

VlLogger* const s_readerLog = VlLogManager::instance().getLogger(u"graphics.vlfileprotocolreader");

}  // namespace

std::unique_ptr<VlDataProtocolReader> VlFileProtocolHandler::newReader(
    const VlDataLocator& locator) {
    return std::make_unique<VlFileProtocolReader>(locator);
}

std::unique_ptr<VlDataProtocolWriter> VlFileProtocolHandler::newWriter(
    const VlDataLocator& locator) {
    return std::make_unique<VlFileProtocolWriter>(locator);
}

void VlFileProtocolHandler::remove(const VlDataLocator&) {}

bool VlFileProtocolReader::open() {
    VL_LOG(s_readerLog, kLogDebug2,
           u"open (m_locator.m_strPath=" << m_locator.m_strPath << u", m_locator.m_strProtocol="
                                         << m_locator.m_strProtocol << u")");
    return m_file.open(kFileIORead);
}

void VlFileProtocolReader::close() {
    // The result is dropped: for a read, false only means that nothing was open.
    m_file.close();
}

int32_t VlFileProtocolReader::read(VlBufChunk& chunk, int32_t n) {
    return m_file.read(chunk, n);
}

bool VlFileProtocolReader::readAll(VlBufChunk& chunk) {
    // Call before any read: after 40 of 100 bytes, only 60 remain, so this answers false although
    // the chunk now holds them.
    return m_file.readAll(chunk);
}

bool VlFileProtocolWriter::open() {
    return m_file.open(kFileIORead | kFileIOWrite | kFileIOCreate);
}

bool VlFileProtocolWriter::close() {
    // Required to commit: destroying the writer without it discards the new bytes.
    return m_file.close();
}

bool VlFileProtocolWriter::write(const VlBufChunk& chunk) {
    // Successive chunks append; one failure makes close answer false even if later writes succeed.
    return m_file.Write(chunk);
}
