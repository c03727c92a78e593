// The album node's drawing: its header bar in the thumbnail view and its row of the image
// view's strip, drawn with the header and strip primitives from what the node knows.
#include "datastore/contact/vl_contact.h"
#include "draw/album_header.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "ports/main_view_sink.h"

using namespace ui;

namespace {

// The share badge's bitmaps in the button's order: pressed, up (normal), hover; no disabled one.
constexpr UINT kBadgePressed = 342;
constexpr UINT kBadgeNormal = 344;
constexpr UINT kBadgeHover = 343;
constexpr int kBadgeWidth = 48;
constexpr int kBadgeHeight = 16;

constexpr char16_t kNotifyText[] = u"Send new photo notification";

// The strip: tiles 63 pixels wide from 5 pixels in, their tops 10 below the row; the pictures of
// the tiles off screen are asked for at this size.
constexpr int kStripInset = 5;
constexpr int kStripTop = 10;
constexpr int32_t kStripRequestSize = 53;

CFont* fontOf(HFONT font) {
    return font != nullptr ? CFont::FromHandle(font) : nullptr;
}

}  // namespace

void CAlbum::drawHeader(CDC* dc, int yOffset, bool current, bool focused) {
    MainViewSink::HeaderFonts fonts;
    if (auto* set = dynamic_cast<CAlbumSet*>(getAlbumSet()))
        fonts = set->mainView().headerFonts();

    // The badge's image list takes the rectangle's size, so it is sized before loading.
    if (!m_shareBadge.m_hasImage[CVirtualButton::kUp]) {
        m_shareBadge.m_rect = CRect(0, 0, kBadgeWidth, kBadgeHeight);
        m_shareBadge.SetBitmaps(kBadgePressed, kBadgeNormal, kBadgeHover, 0);
    }
    m_notifyButton.m_textMode = true;
    m_notifyButton.m_text = kNotifyText;
    m_notifyButton.m_font = fontOf(fonts.underlined);

    AlbumHeader header;
    header.top = m_y + yOffset;
    header.state = albumHeaderState(getSelectedCount() > 0, current, focused, getPhotoCount() > 0);
    header.displayName = getDisplayName();
    if (VlContact* owner = getOwnerContact())
        header.ownerName = owner->getDisplayName();
    header.statusText = getStatusText();
    header.badgeHidden = isBadgeHidden();
    header.notifyShown = hasUnannouncedPhotos();
    header.boldFont = fontOf(fonts.bold);
    header.regularFont = fontOf(fonts.regular);
    m_notifyHidden = !header.notifyShown;
    drawAlbumHeader(dc, header, m_shareBadge, m_notifyButton);
}

void CAlbum::drawStrip(CDC* dc, int y, int xOffset, bool highlight) {
    if (m_photos.empty())
        return;
    CRect clip;
    dc->GetClipBox(&clip);
    const int firstLeft = m_x + xOffset + kStripInset;
    const StripPlan plan =
        planStrip(static_cast<int>(m_photos.size()), firstLeft, clip.left, clip.right);
    for (const int index : plan.drawn) {
        CPhoto* photo = m_photos[index];
        photo->m_tileX = stripTileLeft(firstLeft, index);
        photo->m_tileY = y + kStripTop;
        photo->drawMiniTile(dc, highlight);
    }
    if (plan.firstVisible >= 0) {
        m_firstVisible = plan.firstVisible;
        m_lastVisible = plan.lastVisible;
    }
    VlBitmapCache& cache = VlImageViewThumbnailBitmapCache::instance();
    for (const int index : plan.requested)
        m_photos[index]->requestTileBitmap(cache, kStripRequestSize, true);
}
