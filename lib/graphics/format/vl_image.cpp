#include "graphics/format/vl_image.h"

#include "framework/log/vl_log.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/format/vl_data_format_manager.h"
#include "photo/exif/vl_exif_data.h"

namespace {

VlLogger* const s_log = VlLogManager::instance().getLogger(u"graphics.vlimage");

}  // namespace

VlImage::VlImage() = default;

VlImage::~VlImage() = default;

void VlImage::setExif(std::unique_ptr<VlExifData> exif) {
    m_exif = std::move(exif);
}

int32_t loadImageFromLocator(const VlDataLocator& locator, VlBitmap* bitmap,
                             const VlImageRegion* sizeHint, VlImage& image) {
    int32_t status;
    try {
        status = VlDataFormatManager::instance().load(locator, image, bitmap, sizeHint);
    } catch (const VlGraphicsException& e) {
        status = e.getCode();
    }
    if (status != kFormatOk) {
        VL_LOG(s_log, kLogDebug2, u"Could not load image with locator " << locator.toText());
    }
    return status;
}

std::unique_ptr<VlImage> readImageInfo(const VlDataLocator& locator) {
    auto image = std::make_unique<VlImage>();
    image->m_exifOnly = true;
    if (loadImageFromLocator(locator, nullptr, nullptr, *image) == kFormatOk) {
        if (image->m_rect.width() > 0) {
            return image;
        }
        // The head held the EXIF block but not the frame header: the whole file has the
        // rectangle, and the EXIF data read from the head stays.
        image->m_exifOnly = false;
        return loadImageFromLocator(locator, nullptr, nullptr, *image) == kFormatOk
                   ? std::move(image)
                   : nullptr;
    }
    // The head of the file may hold no EXIF data; the whole file still has the rectangle.
    image->m_exifOnly = false;
    image->m_extractExif = false;
    if (loadImageFromLocator(locator, nullptr, nullptr, *image) == kFormatOk) {
        return image;
    }
    return nullptr;
}
