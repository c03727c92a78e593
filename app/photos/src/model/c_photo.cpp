/*
 * Derives a tile's sizes, authorship, bitmap requests and edit state from the stored photo it
 * borrows. getSize is the base of the geometry: the thumbnail, mini, tile rectangle and fitting
 * calculations scale its result, and (0, 0) means there is no size to work from. requestBitmap and
 * getBitmap both build a VlBitmapRequest and pass it on through the virtual retrieveFromCache.
 * setEditMode switches the flag those two read, and on leaving compares edit hashes to decide
 * whether the stored photo is saved and rendered again.
 */
#include "model/c_photo.h"

#include <algorithm>

#include "datastore/contact/vl_contact.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/result_set/vl_result_set.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "photo/image/vl_img.h"

namespace {

// One borrowed pointer for all CPhoto tiles. Each request takes its value when built, so a later
// change does not reach requests already made.
VlBitmapTaskCallback* g_tileBitmapCallback = nullptr;

// The id the store gives as creator of what the user makes: the login's bucket.
int64_t selfCreatorId() {
    if (DsCache* mirror = DsCache::instance())
        return mirror->loginBucket();
    return VlLoginManager::loggedInUserId();
}

// Only the extent is filled in; the region's other members keep their defaults.
VlImageRegion regionOfSize(int32_t width, int32_t height) {
    VlImageRegion region;
    region.width = width;
    region.height = height;
    return region;
}

}  // namespace

// ---- CPhotoCommon -------------------------------------------------------------------------------

CPhotoCommon::CPhotoCommon(const CPhotoCommon& other)
    : m_selected(other.m_selected),
      m_album(other.m_album),
      m_storedPhoto(other.m_storedPhoto),
      m_reference(other.m_reference) {}

// The edit flags are reset by hand because the target may itself be in edit mode; the copy
// constructor gets the same result from the member initialisers. This does not run the hash
// comparison or the save of setEditMode.
CPhotoCommon& CPhotoCommon::operator=(const CPhotoCommon& other) {
    m_selected = other.m_selected;
    m_album = other.m_album;
    m_storedPhoto = other.m_storedPhoto;
    m_reference = other.m_reference;
    m_editMode = false;
    m_editChanged = false;
    return *this;
}

void CPhotoCommon::getSize(int32_t& width, int32_t& height) const {
    width = 0;
    height = 0;
    if (m_storedPhoto == nullptr)
        return;
    // A photo that was never sized has no displayed size: mapping it would divide by zero.
    if (m_storedPhoto->getSourceWidth() <= 0 || m_storedPhoto->getSourceHeight() <= 0)
        return;
    width = m_storedPhoto->getSourceWidth();
    height = m_storedPhoto->getSourceHeight();
    // Width and height go in as the source size and come back as the displayed size, so they must
    // be filled before this call.
    m_storedPhoto->getEditedSize(width, height);
    // One collapsed side clears both, so a caller never gets a half-valid size.
    if (width <= 0 || height <= 0) {
        width = 0;
        height = 0;
    }
}

bool CPhotoCommon::isInMyOrGroupAlbum() const {
    return m_album != nullptr && (m_album->isMine() || m_album->isGroupAlbum());
}

bool CPhotoCommon::addedByMe() const {
    return m_storedPhoto != nullptr && m_storedPhoto->getCreator() == selfCreatorId();
}

bool CPhotoCommon::canModify() const {
    if (m_album == nullptr)
        return false;
    return m_album->isMine() || (m_album->isGroupAlbum() && addedByMe());
}

std::u16string CPhotoCommon::getAddedBy() const {
    if (m_storedPhoto == nullptr)
        return {};
    // A recorded contributor wins even in the user's own album.
    if (!m_storedPhoto->getContributor().empty())
        return m_storedPhoto->getContributor();
    if (m_album == nullptr)
        return {};
    // The mirror's login name comes before the cached login, which is read only once isLoginCached
    // confirms it. An own album never falls through to the owner contact below.
    if (m_album->isMine()) {
        DsCache* mirror = DsCache::instance();
        if (mirror != nullptr && !mirror->loginUserName().empty())
            return mirror->loginUserName();
        if (VlLoginManager::instance().isLoginCached())
            return VlLoginManager::instance().getCachedLogin().getUsername();
        return {};
    }
    if (VlContact* owner = m_album->getOwnerContact())
        return owner->getEmailAddr();
    return {};
}

void CPhotoCommon::requestBitmap(VlBitmapCache& cache, int32_t width, int32_t height,
                                 int32_t kind) {
    if (m_editMode || m_storedPhoto == nullptr)
        return;
    // These are the arguments getBitmap passes outside edit mode, so a preload and a later draw at
    // the same size ask for the same picture. Keep the two in step.
    auto request = std::make_unique<VlBitmapRequest>(m_storedPhoto->getPath(), m_storedPhoto, true,
                                                     false, false, regionOfSize(width, height),
                                                     kind, getBitmapCallback());
    retrieveFromCache(cache, std::move(request), nullptr, nullptr);
}

int32_t CPhotoCommon::getBitmap(VlBitmapCache& cache, VlBitmap** bitmap, int32_t width,
                                int32_t height, int32_t kind) {
    if (m_storedPhoto == nullptr)
        return 1;
    // Must run before the request is built, since regionOfSize reads the mapped values. The
    // parameters are copies, so the caller's size stays as it was.
    if (m_editMode)
        m_storedPhoto->getSourceSizeForEdited(width, height);
    auto request = std::make_unique<VlBitmapRequest>(
        m_storedPhoto->getPath(), m_storedPhoto, !m_editMode, m_editMode && m_editChanged, false,
        regionOfSize(width, height), kind, getBitmapCallback());
    return retrieveFromCache(cache, std::move(request), bitmap,
                             m_editMode ? m_storedPhoto : nullptr);
}

int32_t CPhotoCommon::retrieveFromCache(VlBitmapCache& cache,
                                        std::unique_ptr<VlBitmapRequest> request, VlBitmap** bitmap,
                                        const VlPhoto* renderPhoto) {
    return cache.retrieve(std::move(request), bitmap, renderPhoto);
}

// ---- CPhoto -------------------------------------------------------------------------------------

CPhoto::~CPhoto() = default;

CPhoto::CPhoto(const CPhoto& other)
    : CPhotoCommon(other),
      CommentTile(),
      m_tileX(other.m_tileX),
      m_tileY(other.m_tileY),
      m_caption(other.m_caption) {}

// The target keeps its own comment info and icon rectangle. Its start hash is cleared because the
// base assignment has just ended edit mode.
CPhoto& CPhoto::operator=(const CPhoto& other) {
    CPhotoCommon::operator=(other);
    m_tileX = other.m_tileX;
    m_tileY = other.m_tileY;
    m_caption = other.m_caption;
    m_editStartHash.clear();
    return *this;
}

void CPhoto::setCommentInfo(std::unique_ptr<CCommentInfo> info) {
    m_commentInfo = std::move(info);
}

void CPhoto::getThumbnailSize(int32_t size, int32_t& width, int32_t& height) const {
    int32_t w = 0;
    int32_t h = 0;
    getSize(w, h);
    width = 0;
    height = 0;
    if (w <= 0 || h <= 0)
        return;
    // Adding 0.5 before the cast rounds to nearest: 1000 x 667 at size 160 scales by 0.16, and
    // 106.72 becomes 107.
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
    // The cap of 1.0 keeps small photos at their own size: 40 x 30 at size 50 stays 40 x 30, while
    // 403 x 200 scales by 0.25 to 100 x 50.
    const double scale = std::min(1.0, static_cast<double>(size) / std::min(w, h));
    width = static_cast<int32_t>(w * scale);
    height = static_cast<int32_t>(h * scale);
}

ui::RECT CPhoto::getTileRect(int32_t size, int32_t margin) const {
    int32_t w = 0;
    int32_t h = 0;
    getThumbnailSize(size, w, h);
    // With a 160 x 120 thumbnail, margin 4 and position (10, 20), the rectangle ends at (180,
    // 150): 160 + 8 + 2 across and 120 + 8 + 2 down.
    return ui::RECT{m_tileX, m_tileY, m_tileX + w + 2 * margin + 2, m_tileY + h + 2 * margin + 2};
}

void CPhoto::requestTileBitmap(VlBitmapCache& cache, int32_t size, bool mini) {
    int32_t w = 0;
    int32_t h = 0;
    if (mini)
        getMiniSize(size, w, h);
    else
        getThumbnailSize(size, w, h);
    // The size comes from the same functions the tile drawing uses, so the picture loaded here has
    // the size drawn later.
    requestBitmap(cache, w, h, kRequestBackground);
}

void CPhoto::setEditMode(bool on) {
    if (!on)
        m_editChanged = false;
    // Entering twice must not take a new start hash, or edits made in between would look like the
    // starting state and not be saved.
    if (on == m_editMode)
        return;
    m_editMode = on;
    VlPhoto* stored = getStoredPhoto();
    if (stored == nullptr)
        return;
    if (on) {
        m_editStartHash = stored->computeEditHash();
        return;
    }
    // The hashes decide, not m_editChanged: edits that end up back at the starting state cause no
    // save and no new rendering.
    if (stored->computeEditHash() == m_editStartHash)
        return;
    // The master hash is updated before the save is queued, so the object handed over already
    // carries it.
    stored->updateMasterEditHash();
    m_editStartHash = stored->getMasterEditHash();
    DsCache* mirror = DsCache::instance();
    if (mirror != nullptr && mirror->resultSet() != nullptr)
        VlResultSet::saveObjectAsync(mirror->resultSet()->getOwnerHandle(), *stored);
    VlBitmapCache::rerenderEdited(*stored);
}

void CPhoto::setTileBitmapCallback(VlBitmapTaskCallback* callback) {
    g_tileBitmapCallback = callback;
}

VlBitmapTaskCallback* CPhoto::getBitmapCallback() const {
    return g_tileBitmapCallback;
}

ui::SIZE fitSizeKeepingAspect(int32_t boxWidth, int32_t boxHeight, const CPhotoCommon& photo,
                              double* scale) {
    int32_t w = 0;
    int32_t h = 0;
    photo.getSize(w, h);
    if (w <= 0 || h <= 0) {
        if (scale != nullptr)
            *scale = 0;
        return ui::SIZE{0, 0};
    }
    // The smaller ratio limits the picture. A 1600 x 800 photo in an 800 x 600 box gives 0.5 and
    // 0.75, so the result is 800 x 400 at scale 0.5. The limiting side is taken straight from the
    // box, so truncation cannot shorten it. Small photos are enlarged, as the scale has no upper
    // limit.
    const double sw = static_cast<double>(boxWidth) / w;
    const double sh = static_cast<double>(boxHeight) / h;
    if (sh > sw) {
        if (scale != nullptr)
            *scale = sw;
        return ui::SIZE{boxWidth, static_cast<int32_t>(h * sw)};
    }
    if (scale != nullptr)
        *scale = sh;
    return ui::SIZE{static_cast<int32_t>(w * sh), boxHeight};
}
