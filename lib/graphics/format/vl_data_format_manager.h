// VlDataFormatManager: the process-wide table of data formats, and the load and store of every
// encoded picture.
#pragma once

#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "graphics/format/vl_data_format.h"

// Holds its handlers in registration order and maps each extension, compared without regard to
// case (ASCII letters), to the handler registered last for it. Created on first use with the
// built-in formats: "jpg" (extensions jpg, jpeg), "jp2" (jp2, jp2000) and "bmp" (bmp); never
// destroyed, so handler pointers stay valid for the life of the process.
//
// Thread-safety: every operation may be called from any thread at once; lookups never change
// the table. Loads and stores share nothing but the handlers.
class VlDataFormatManager {
  public:
    static VlDataFormatManager& instance();

    // Appends `handler` and maps each of its extensions to it; an extension mapped before is
    // taken over.
    void registerHandler(std::unique_ptr<VlDataFormatHandler> handler);

    // The handler mapped to the locator's extension (VlDataLocator::getExtension), or null.
    VlDataFormatHandler* findHandler(const VlDataLocator& locator) const;

    // Decodes the picture at `locator` into `image` and, unless null, `bitmap`; `sizeHint` may
    // be null. kFormatUnsupported when no handler takes the extension (no reader is made),
    // kFormatIoFailed when the locator's protocol is not registered, else the loader's status.
    // Exceptions of the loader propagate (loadImageFromLocator turns them into statuses).
    int32_t load(const VlDataLocator& locator, VlImage& image, VlBitmap* bitmap,
                 const VlImageRegion* sizeHint) const;

    // Encodes `bitmap` to `locator` in the format of its extension. kFormatUnsupported when no
    // handler takes the extension (no writer is made), kFormatIoFailed when the protocol is not
    // registered, else the saver's status (0 only when the data is in place).
    int32_t store(const VlDataLocator& locator, VlImage& image, const VlBitmap& bitmap) const;

    // Test hook: back to the built-in formats alone. No load or store may be running.
    void resetForTesting();

  private:
    VlDataFormatManager();
    void registerBuiltIns();

    // Orders wide texts as if their ASCII letters were lower case.
    struct CaseInsensitiveLess {
        bool operator()(const std::u16string& a, const std::u16string& b) const;
    };

    mutable std::shared_mutex m_lock;  // guards both members
    std::vector<std::unique_ptr<VlDataFormatHandler>> m_handlers;
    std::map<std::u16string, VlDataFormatHandler*, CaseInsensitiveLess> m_byExtension;
};
