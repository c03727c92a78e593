/*
 * Picks the handler for a picture by its locator's extension and runs a new loader or saver on a
 * new reader or writer. m_handlers owns the handlers and m_byExtension points to them, so both
 * change under the exclusive lock while lookups share it. The lock is released before a load or
 * store starts, so a long decode does not hold up a registration; this relies on handlers staying
 * alive until resetForTesting.
 */
#include "graphics/format/vl_data_format_manager.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "graphics/format/vl_bmp_format.h"
#include "graphics/format/vl_data_protocol_manager.h"
#include "graphics/format/vl_jp2_format.h"
#include "graphics/format/vl_jpg_format.h"

namespace {

// Independent of the locale; letters outside A to Z are compared as they stand.
char16_t lowerAscii(char16_t unit) {
    return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit + (u'a' - u'A')) : unit;
}

}  // namespace

bool VlDataFormatManager::CaseInsensitiveLess::operator()(const std::u16string& a,
                                                          const std::u16string& b) const {
    // Both sides are folded, so neither of "JPG" and "jpg" is less than the other and the map
    // treats them as one key.
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](char16_t x, char16_t y) { return lowerAscii(x) < lowerAscii(y); });
}

VlDataFormatManager& VlDataFormatManager::instance() {
    // Created once under the runtime's guard and never destroyed: loads may still run on other
    // threads when the process ends.
    static VlDataFormatManager* const s_instance = new VlDataFormatManager();
    return *s_instance;
}

VlDataFormatManager::VlDataFormatManager() {
    registerBuiltIns();
}

void VlDataFormatManager::registerBuiltIns() {
    registerHandler(std::make_unique<VlJPGFormatHandler>());
    registerHandler(std::make_unique<VlJP2FormatHandler>());
    registerHandler(std::make_unique<VlBMPFormatHandler>());
}

void VlDataFormatManager::registerHandler(std::unique_ptr<VlDataFormatHandler> handler) {
    std::unique_lock<std::shared_mutex> guard(m_lock);
    for (const std::u16string& extension : handler->extensions()) {
        // A handler that loses an extension here stays in m_handlers, so pointers handed out
        // earlier remain valid.
        m_byExtension.insert_or_assign(extension, handler.get());
    }
    // Must follow the loop, which still reads through handler; the move leaves it null.
    m_handlers.push_back(std::move(handler));
}

VlDataFormatHandler* VlDataFormatManager::findHandler(const VlDataLocator& locator) const {
    const std::u16string extension = locator.getExtension();
    std::shared_lock<std::shared_mutex> guard(m_lock);
    // A path without a dot gives an empty extension, which matches only if a handler registered an
    // empty one.
    const auto found = m_byExtension.find(extension);
    return found == m_byExtension.end() ? nullptr : found->second;
}

int32_t VlDataFormatManager::load(const VlDataLocator& locator, VlImage& image, VlBitmap* bitmap,
                                  const VlImageRegion* sizeHint) const {
    const VlDataFormatHandler* handler = findHandler(locator);
    if (handler == nullptr) {
        return kFormatUnsupported;
    }
    const std::unique_ptr<VlDataFormatLoader> loader = handler->newLoader();
    const std::unique_ptr<VlDataProtocolReader> reader =
        VlDataProtocolManager::instance().openReader(locator);
    if (reader == nullptr) {
        return kFormatIoFailed;
    }
    return loader->run(*reader, image, bitmap, sizeHint);
}

int32_t VlDataFormatManager::store(const VlDataLocator& locator, VlImage& image,
                                   const VlBitmap& bitmap) const {
    const VlDataFormatHandler* handler = findHandler(locator);
    if (handler == nullptr) {
        return kFormatUnsupported;
    }
    const std::unique_ptr<VlDataFormatSaver> saver = handler->newSaver();
    const std::unique_ptr<VlDataProtocolWriter> writer =
        VlDataProtocolManager::instance().openWriter(locator);
    if (writer == nullptr) {
        return kFormatIoFailed;
    }
    return saver->run(*writer, image, bitmap);
}

void VlDataFormatManager::resetForTesting() {
    {
        // The block ends before registerBuiltIns because registerHandler takes the same lock,
        // which is not recursive.
        std::unique_lock<std::shared_mutex> guard(m_lock);
        m_byExtension.clear();
        m_handlers.clear();
    }
    registerBuiltIns();
}
