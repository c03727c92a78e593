#include "model/c_photo.h"

#include <algorithm>

#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "photo/image/vl_img.h"

namespace {

VlImageRegion regionOfSize(int32_t width, int32_t height) {
    VlImageRegion region;
    region.width = width;
    region.height = height;
    return region;
}

}  // namespace

void CPhotoCommon::getSize(int32_t& width, int32_t& height) const {
    width = 0;
    height = 0;
    if (m_storedPhoto == nullptr || m_storedPhoto->getSourceWidth() <= 0 ||
        m_storedPhoto->getSourceHeight() <= 0)
        return;
    width = m_storedPhoto->getSourceWidth();
    height = m_storedPhoto->getSourceHeight();
    m_storedPhoto->getEditedSize(width, height);
    if (width <= 0 || height <= 0) {
        width = 0;
        height = 0;
    }
}

void CPhotoCommon::requestBitmap(VlBitmapCache& cache, int32_t width, int32_t height,
                                 int32_t kind) {
    if (m_editMode || m_storedPhoto == nullptr)
        return;
    retrieveFromCache(cache,
                      std::make_unique<VlBitmapRequest>(
                          m_storedPhoto->getPath(), m_storedPhoto, true, false, false,
                          regionOfSize(width, height), kind, getBitmapCallback()),
                      nullptr, nullptr);
}

int32_t CPhotoCommon::getBitmap(VlBitmapCache& cache, VlBitmap** bitmap, int32_t width,
                                int32_t height, int32_t kind) {
    if (m_storedPhoto == nullptr)
        return 1;
    return retrieveFromCache(cache,
                             std::make_unique<VlBitmapRequest>(
                                 m_storedPhoto->getPath(), m_storedPhoto, true, false, false,
                                 regionOfSize(width, height), kind, getBitmapCallback()),
                             bitmap, nullptr);
}

int32_t CPhotoCommon::retrieveFromCache(VlBitmapCache& cache,
                                        std::unique_ptr<VlBitmapRequest> request, VlBitmap** bitmap,
                                        const VlPhoto* renderPhoto) {
    return cache.retrieve(std::move(request), bitmap, renderPhoto);
}

void CPhoto::getThumbnailSize(int32_t size, int32_t& width, int32_t& height) const {
    int32_t w = 0;
    int32_t h = 0;
    getSize(w, h);
    width = 0;
    height = 0;
    if (w <= 0 || h <= 0)
        return;
    const double scale = static_cast<double>(size) / std::max(w, h);
    width = static_cast<int32_t>(w * scale + 0.5);
    height = static_cast<int32_t>(h * scale + 0.5);
}

void CPhoto::getMiniSize(int32_t size, int32_t& width, int32_t& height) const {
    int32_t w = 0;
    int32_t h = 0;
    getSize(w, h);
    width = 0;
    height = 0;
    if (w <= 0 || h <= 0)
        return;
    const double scale = std::min(static_cast<double>(size) / std::min(w, h), 1.0);
    width = static_cast<int32_t>(w * scale);
    height = static_cast<int32_t>(h * scale);
}

void CPhoto::requestTileBitmap(VlBitmapCache& cache, int32_t size, bool mini) {
    int32_t width = 0;
    int32_t height = 0;
    if (mini)
        getMiniSize(size, width, height);
    else
        getThumbnailSize(size, width, height);
    requestBitmap(cache, width, height, kRequestBackground);
}

CPhoto::~CPhoto() = default;

CPhoto::CPhoto(const CPhoto& other)
    : CPhotoCommon(other),
      CommentTile(),
      m_tileX(other.m_tileX),
      m_tileY(other.m_tileY),
      m_caption(other.m_caption) {}

CPhoto& CPhoto::operator=(const CPhoto& other) {
    CPhotoCommon::operator=(other);
    m_tileX = other.m_tileX;
    m_tileY = other.m_tileY;
    m_caption = other.m_caption;
    return *this;
}

void CPhoto::setCommentInfo(std::unique_ptr<CCommentInfo> info) {
    m_commentInfo = std::move(info);
}
