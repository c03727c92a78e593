// Data formats: turn raw bytes into a VlBitmap and a VlImage and back.
//
// A format is a VlDataFormatHandler registered with VlDataFormatManager under its extensions.
// For every load or store the manager makes a new loader or saver and a new reader or writer,
// and deletes them afterwards; loaders and savers hold no state, so any number run at once on
// different threads.
//
// Plugging a format in: derive a handler that names the format and its extensions and makes the
// format's loader and saver, and register it (VlDataFormatManager::registerHandler, or among the
// built-in handlers in the manager's constructor). A loader opens, reads and closes the reader
// itself; a saver opens, writes and closes the writer itself. Both answer a VlFormatStatus.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/format/vl_data_locator.h"

class VlBitmap;
class VlDataProtocolReader;
class VlDataProtocolWriter;
class VlImage;
struct VlImageRegion;

// Statuses of loads and stores. Failures inside an imaging library arrive as VlGraphicsException
// instead, whose codes are the same numbers.
enum VlFormatStatus : int32_t {
    kFormatOk = 0,
    kFormatNoMemory = 1,     // a loader found no memory for the pixels
    kFormatUnsupported = 2,  // no handler for the extension, or data the format does not handle
    kFormatIoFailed = 3,     // the reader or writer cannot be opened, read, written or closed
    kFormatRefused = 4,      // the image library refused the data
};

class VlDataFormatLoader {
  public:
    virtual ~VlDataFormatLoader() = default;

    // Decodes the data of `reader` (unopened; the loader opens, reads and closes it). Fills
    // `image` (at least m_rect and m_dataSize) and, when `bitmap` is not null, the bitmap's
    // pixels. `sizeHint` may be null. Answers a VlFormatStatus; may throw VlGraphicsException.
    virtual int32_t run(VlDataProtocolReader& reader, VlImage& image, VlBitmap* bitmap,
                        const VlImageRegion* sizeHint) = 0;
};

class VlDataFormatSaver {
  public:
    virtual ~VlDataFormatSaver() = default;

    // Encodes `bitmap` with what `image` asks and writes it through `writer` (unopened; the
    // saver opens, writes and closes it). Answers kFormatIoFailed when the writer cannot open,
    // write or close, so that 0 means the data is in place. May throw VlGraphicsException.
    virtual int32_t run(VlDataProtocolWriter& writer, VlImage& image, const VlBitmap& bitmap) = 0;
};

class VlDataFormatHandler {
  public:
    VlDataFormatHandler(std::u16string name, std::vector<std::u16string> extensions)
        : m_name(std::move(name)), m_extensions(std::move(extensions)) {}
    virtual ~VlDataFormatHandler() = default;

    VlDataFormatHandler(const VlDataFormatHandler&) = delete;
    VlDataFormatHandler& operator=(const VlDataFormatHandler&) = delete;

    const std::u16string& name() const { return m_name; }
    const std::vector<std::u16string>& extensions() const { return m_extensions; }

    // Whether the format takes this picture; the built-in formats take every one.
    virtual bool accepts(const VlDataLocator& locator, const VlImage& image) const = 0;
    // A new loader or saver, owned by the caller. Called from any thread at once.
    virtual std::unique_ptr<VlDataFormatLoader> newLoader() const = 0;
    virtual std::unique_ptr<VlDataFormatSaver> newSaver() const = 0;

  private:
    const std::u16string m_name;
    const std::vector<std::u16string> m_extensions;
};
