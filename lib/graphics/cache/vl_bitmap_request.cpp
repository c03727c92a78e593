/*
 * Holds the state of one bitmap request and computes the two standard picture sizes. Edits are
 * read through m_photo, which starts at the caller's photo and moves to a private copy in
 * snapshotPhoto; that call has to come before another thread uses the request. The fit functions
 * stand apart from the class and rewrite the caller's sides in place.
 */
#include "graphics/cache/vl_bitmap_request.h"

#include <algorithm>

#include "photo/image/vl_img.h"

VlBitmapRequest::VlBitmapRequest(const VlPath& path, const VlPhoto* photo, bool applyEdits,
                                 bool omitStraighten, bool isFile, const VlImageRegion& region,
                                 int32_t kind, VlBitmapTaskCallback* callback)
    : m_path(path),
      m_photo(photo),
      m_applyEdits(applyEdits),
      m_isFile(isFile),
      m_region(region),
      m_kind(kind),
      m_callback(callback),
      m_omitStraighten(omitStraighten) {}

// Defined here because the header only forward-declares VlPhoto, and m_photoCopy can delete one
// only where the type is complete.
VlBitmapRequest::~VlBitmapRequest() = default;

std::u16string VlBitmapRequest::editSignature() const {
    if (m_photo == nullptr || !m_applyEdits) {
        return std::u16string();
    }
    return m_photo->computeEditHash();
}

void VlBitmapRequest::snapshotPhoto() {
    if (m_photo == nullptr) {
        return;
    }
    const VlFileInfo* large = m_photo->getFileInfo(VlImg::kVariantDownsized);
    m_largeOnServer = large != nullptr && large->isPresentOnServer();
    // Copied before the old copy goes: m_photo may point at it.
    auto copy = std::make_unique<VlPhoto>();
    copy->copyEditsFrom(*m_photo);
    m_photoCopy = std::move(copy);
    m_photo = m_photoCopy.get();
}

namespace {

int32_t atLeastOne(float side) {
    return std::max(static_cast<int32_t>(side), 1);
}

float scaleTo(float longSide, int32_t width, int32_t height) {
    return longSide / static_cast<float>(std::max(width, height));
}

}  // namespace

void fitToLargeSize(int32_t& width, int32_t& height) {
    // A single side <= 0 goes on: the scale comes from the other side, and atLeastOne lifts this
    // one to 1. Smaller pictures grow: 800 x 600 has x = 2 and becomes 1600 x 1200.
    if (width <= 0 && height <= 0) {
        width = height = 1;
        return;
    }
    const float x = scaleTo(1600.0f, width, height);
    width = atLeastOne(static_cast<float>(width) * x);
    height = atLeastOne(static_cast<float>(height) * x);
}

void fitToThumbnailSize(int32_t& width, int32_t& height) {
    if (width <= 0 && height <= 0) {
        width = height = 1;
        return;
    }
    const float x = scaleTo(400.0f, width, height);
    // The 0.05 lifts a product that lies just under a whole number: 299.99 gives 300, while 299.9
    // still gives 299.
    width = atLeastOne(static_cast<float>(width) * x + 0.05f);
    height = atLeastOne(static_cast<float>(height) * x + 0.05f);
}
