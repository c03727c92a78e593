/*
 * Draws photo tiles with plain GDI calls: shadow, background, selection, picture, then comment
 * icon, each layer over the one before. An opaque large tile or an uncut mini tile goes straight
 * to the target; otherwise the tile is composed in an OffScreen and blended as a whole, with the
 * icon added afterwards at full strength. Pens, brushes and bitmaps are deselected before they are
 * destroyed, since GDI does not properly delete an object still selected into a device context.
 */
#include "draw/tile_drawing.h"

#include <memory>

#include "framework/log/vl_log.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"

using namespace ui;

namespace {

// The logger is looked up on the first call and reused from then on.
VlLogger* photoLog() {
    static VlLogger* s_log = VlLogManager::instance().getLogger(u"photos.photo");
    return s_log;
}

void fill(CDC* target, const RECT& rect, COLORREF colour) {
    CBrush brush(colour);
    target->FillRect(&rect, &brush);
}

// The outline of (left, top)-(right, bottom) through its four corners, the corners included,
// with the current pen.
void outline(CDC* target, int left, int top, int right, int bottom) {
    // LineTo leaves out its end point, but each next line starts there, and the last one ends on
    // the pixel the first began with. All four corners are therefore drawn.
    target->MoveTo(left, top);
    target->LineTo(right, top);
    target->LineTo(right, bottom);
    target->LineTo(left, bottom);
    target->LineTo(left, top);
}

// A memory DC over a new bitmap compatible with `reference`, for composing a tile before it is
// blended; the bitmap goes with it.
class OffScreen {
  public:
    OffScreen(CDC* reference, int width, int height) {
        m_dc.CreateCompatibleDC(reference);
        // Made compatible with `reference`, not with `m_dc`: a fresh memory DC holds a monochrome
        // bitmap, and a bitmap compatible with it would be monochrome too.
        m_bitmap.CreateCompatibleBitmap(reference, width, height);
        m_previous = m_dc.SelectObject(&m_bitmap);
    }
    // Members are destroyed in reverse order, the bitmap before its DC, so the old bitmap must be
    // selected back first.
    ~OffScreen() { m_dc.SelectObject(m_previous); }
    OffScreen(const OffScreen&) = delete;
    OffScreen& operator=(const OffScreen&) = delete;

    CDC* dc() { return &m_dc; }

  private:
    CDC m_dc;
    CBitmap m_bitmap;
    CBitmap* m_previous = nullptr;
};

void blend(CDC* target, int x, int y, int width, int height, CDC* source, int alpha) {
    // The format field 0 means per-pixel alpha is ignored and only the constant counts. `alpha` is
    // cut to a byte, so it must lie in 0 to 255. Source and target sizes are equal, so nothing is
    // stretched.
    const BLENDFUNCTION function{AC_SRC_OVER, 0, static_cast<BYTE>(alpha), 0};
    target->AlphaBlend(x, y, width, height, source, 0, 0, width, height, function);
}

// The offsets of an opaque tile's picture inside its picture area.
CPoint pictureOffset(const TilePicture& picture, CSize thumb) {
    // The recorded dimension is a value attached to the bitmap, not its pixel size, and reads 0 x
    // 0 unless someone set it. When set, it centres each axis that is smaller than the thumbnail:
    // 100 in 130 gives an offset of 15. Otherwise the offset stays 5 for a placeholder and 0 for a
    // picture.
    SIZE recorded{0, 0};
    GetBitmapDimensionEx(picture.bitmap, &recorded);
    const int rest = picture.placeholder ? 5 : 0;
    CPoint offset(rest, rest);
    if (recorded.cx != 0 && recorded.cy != 0) {
        if (recorded.cx < thumb.cx) {
            offset.x = (thumb.cx - recorded.cx) / 2;
        }
        if (recorded.cy < thumb.cy) {
            offset.y = (thumb.cy - recorded.cy) / 2;
        }
    }
    return offset;
}

// One band behind a cut tile: filled, edged on the sides given, blended at the tile's alpha.
void drawBand(CDC* target, const CRect& band, bool top, bool right, bool bottom, bool left,
              int alpha) {
    // Inside, coordinates count from the band's own corner; only the final blend uses its place on
    // the target.
    OffScreen off(target, band.Width(), band.Height());
    CDC* dc = off.dc();
    fill(dc, CRect(0, 0, band.Width(), band.Height()), kTileFill);
    CPen pen(PS_SOLID, 1, kTileFrame);
    CPen* oldPen = dc->SelectObject(&pen);
    const int r = band.Width() - 1;
    const int b = band.Height() - 1;
    auto edge = [&](bool on, int x0, int y0, int x1, int y1) {
        if (on) {
            dc->MoveTo(x0, y0);
            dc->LineTo(x1, y1);
            // LineTo omits the end point, so it is set by hand; a side whose neighbour is switched
            // off would otherwise lack its corner.
            dc->SetPixel(x1, y1, kTileFrame);
        }
    };
    edge(top, 0, 0, r, 0);
    edge(right, r, 0, r, b);
    edge(bottom, 0, b, r, b);
    edge(left, 0, 0, 0, b);
    dc->SelectObject(oldPen);
    blend(target, band.left, band.top, band.Width(), band.Height(), dc, alpha);
}

}  // namespace

void copyPicture(CDC* target, HBITMAP bitmap, int x, int y, int width, int height, int srcX,
                 int srcY) {
    CDC source;
    source.CreateCompatibleDC(target);
    // FromHandle gives a wrapper that does not own the bitmap, so the caller's handle survives.
    // Deselecting it at the end matters because a bitmap can be selected into only one DC at a
    // time and the caller may delete it next.
    CGdiObject* previous = source.SelectObject(CGdiObject::FromHandle(bitmap));
    target->BitBlt(x, y, width, height, &source, srcX, srcY, SRCCOPY);
    source.SelectObject(previous);
}

// The extra 2 is the one-pixel frame on either side: a 130 x 98 thumbnail with margin 5 gives a
// 142 x 110 tile.
CSize tileSize(CSize thumb, int margin) {
    return CSize(thumb.cx + 2 * margin + 2, thumb.cy + 2 * margin + 2);
}

void drawDropShadow(CDC* target, double factor, const RECT& rect) {
    static constexpr struct {
        int offset;
        int grey;
    } kRings[] = {{3, 229}, {2, 208}, {1, 182}};
    if (rect.right <= rect.left || rect.bottom <= rect.top) {
        return;
    }
    // Ring k is the rectangle moved by (k, k); the nearer ring and the rectangle itself cover
    // all of it but its right column and bottom row, so only that L is filled.
    for (const auto& ring : kRings) {
        int grey = ring.grey;
        if (factor != 1.0) {
            grey = static_cast<int>(grey * factor);
        }
        const int k = ring.offset;
        const COLORREF colour = RGB(grey, grey, grey);
        // The column includes the corner pixel and the row below stops short of it. For a 10 x 10
        // rectangle at (0, 0) and k = 3, the column is x 12, y 3 to 12, and the row is y 12, x 3
        // to 11.
        fill(target, CRect(rect.right + k - 1, rect.top + k, rect.right + k, rect.bottom + k),
             colour);
        fill(target, CRect(rect.left + k, rect.bottom + k - 1, rect.right + k - 1, rect.bottom + k),
             colour);
    }
}

void drawTileBackground(CDC* target, int x, int y, CSize thumb, int margin, bool shadow) {
    const CSize tile = tileSize(thumb, margin);
    const CRect rect(x, y, x + tile.cx, y + tile.cy);
    if (shadow) {
        drawDropShadow(target, 1.0, rect);
    }
    // The fill has to follow the shadow and precede the outline, which runs on the tile's
    // outermost pixels; hence the - 1 on its right and bottom. The caller must have selected the
    // frame pen.
    fill(target, rect, kTileFill);
    outline(target, x, y, x + tile.cx - 1, y + tile.cy - 1);
}

void drawSelectionFrame(int size, bool focused, int y, CDC* target, int tileWidth, int tileHeight,
                        int margin, int x) {
    // `d` is the distance from the tile's edge to the picture area, and the frame grows outwards
    // from there. Size 260 and margin 10 give t = 6 and d = 11, so the left strip covers x + 5 to
    // x + 10 and the picture starts at x + 11. Strips overlap at the corners in one colour.
    const int t = size / 130 + 4;
    const int d = margin + 1;
    const COLORREF colour = focused ? kSelectionFocused : kSelectionUnfocused;
    const int w = tileWidth;
    const int h = tileHeight;
    fill(target, CRect(x + d - t, y + d - t, x + w - d + t, y + d), colour);
    fill(target, CRect(x + w - d, y + d - t, x + w - d + t, y + h - d + t), colour);
    fill(target, CRect(x + d - t, y + h - d, x + w - d + t, y + h - d + t), colour);
    fill(target, CRect(x + d - t, y + d - t, x + d, y + h - d + t), colour);
}

void drawFramedBox(CDC* target, int x, int y, int width, int height) {
    const CRect box(x - 10, y - 10, x + width + 10, y + height + 10);
    drawDropShadow(target, 1.0, box);
    CBrush white(RGB(255, 255, 255));
    CPen grey(PS_SOLID, 1, kTileFrame);
    CBrush* oldBrush = target->SelectObject(&white);
    CPen* oldPen = target->SelectObject(&grey);
    target->Rectangle(&box);
    target->SelectObject(oldPen);
    target->SelectObject(oldBrush);
}

CRect drawCommentIcon(CDC* target, int x, int y, CBitmap* icon) {
    BITMAP info{};
    // A wrapper without a handle, or one whose bitmap cannot be queried, counts as no icon; the
    // empty rectangle then tells the caller there is nothing to hit.
    if (icon == nullptr || icon->GetSafeHandle() == nullptr || icon->GetBitmap(&info) == 0) {
        return CRect();
    }
    CDC source;
    source.CreateCompatibleDC(target);
    CBitmap* previous = source.SelectObject(icon);
    target->TransparentBlt(x, y, info.bmWidth, info.bmHeight, &source, 0, 0, info.bmWidth,
                           info.bmHeight, RGB(255, 255, 255));
    source.SelectObject(previous);
    return CRect(x, y, x + info.bmWidth, y + info.bmHeight);
}

CRect FitThumbnail(CDC* dc, const ThumbnailTile& tile, const TilePicture& picture,
                   CBitmap* commentIcon) {
    VL_LOG(photoLog(), kLogDebug2,
           u"FitThumbnail set thumbSize to " << tile.thumb.cx << u"x" << tile.thumb.cy);
    const CSize size = tileSize(tile.thumb, tile.margin);
    // Here alpha 0 means fully opaque, not invisible; it selects direct drawing without a blend.
    const bool opaque = tile.alpha == 0;
    std::unique_ptr<OffScreen> off;
    CDC* target = dc;
    CPoint at(tile.x, tile.y);
    if (!opaque) {
        off = std::make_unique<OffScreen>(dc, size.cx, size.cy);
        target = off->dc();
        // The off-screen bitmap is exactly tile-sized, so the tile sits at its origin. A shadow
        // would fall outside it, and is asked for only when opaque.
        at = CPoint(0, 0);
    }

    CPen pen(PS_SOLID, 1, kTileFrame);
    CPen* oldPen = target->SelectObject(&pen);
    // drawTileBackground outlines with the current pen, so the frame pen is selected around this
    // call.
    drawTileBackground(target, at.x, at.y, tile.thumb, tile.margin, opaque);
    target->SelectObject(oldPen);
    if (tile.selected) {
        drawSelectionFrame(tile.size, tile.focused, at.y, target, size.cx, size.cy, tile.margin,
                           at.x);
    }

    const int inset = tile.margin + 1;
    if (picture.bitmap != nullptr && opaque) {
        // Only the opaque path uses the offset; the blended one below copies to the plain inset.
        const CPoint offset = pictureOffset(picture, tile.thumb);
        copyPicture(dc, picture.bitmap, tile.x + inset + offset.x, tile.y + inset + offset.y,
                    tile.thumb.cx, tile.thumb.cy, 0, 0);
    }
    if (!opaque) {
        if (tile.bands) {
            // The bands go straight onto `dc`, each with its own blend: one right of the tile, one
            // below it, both shifted by the inset.
            drawBand(dc, CRect(CPoint(tile.x + size.cx, tile.y + inset), CSize(inset, size.cy)),
                     true, true, true, false, tile.alpha);
            drawBand(dc,
                     CRect(CPoint(tile.x + inset, tile.y + size.cy), CSize(size.cx - inset, inset)),
                     false, false, true, true, tile.alpha);
        }
        if (picture.bitmap != nullptr) {
            copyPicture(target, picture.bitmap, inset, inset, tile.thumb.cx, tile.thumb.cy, 0, 0);
        }
        blend(dc, tile.x, tile.y, size.cx, size.cy, target, tile.alpha);
    }
    // Drawn on `dc` after any blend, so the icon is not faded and its rectangle is in the target's
    // coordinates.
    return drawCommentIcon(dc, tile.x + size.cx - 22, tile.y + size.cy - 20, commentIcon);
}

CRect drawMiniTile(CDC* target, const MiniTile& tile, const TilePicture& picture,
                   CBitmap* commentIcon) {
    constexpr int kSide = 63;
    constexpr int kPicture = 53;
    constexpr int kCutBorder = 4;
    std::unique_ptr<OffScreen> off;
    CDC* dc = target;
    int bx = tile.x;
    int by = tile.y;
    if (tile.cut) {
        // 63 + 2 x 4 = 71 pixels a side. The border leaves room for the shadow, which reaches 3
        // pixels past the square, and for the selection brackets.
        off = std::make_unique<OffScreen>(target, kSide + 2 * kCutBorder, kSide + 2 * kCutBorder);
        dc = off->dc();
        fill(dc, CRect(0, 0, kSide + 2 * kCutBorder, kSide + 2 * kCutBorder), RGB(255, 255, 255));
        bx = kCutBorder;
        by = kCutBorder;
    }

    const CRect square(bx, by, bx + kSide, by + kSide);
    drawDropShadow(dc, 1.0, square);
    fill(dc, square, kTileFill);
    {
        CPen pen(PS_SOLID, 1, kTileFrame);
        CPen* oldPen = dc->SelectObject(&pen);
        outline(dc, bx, by, bx + kSide - 1, by + kSide - 1);
        dc->SelectObject(oldPen);
    }

    if (tile.selected) {
        CPen pen(PS_SOLID, 1, tile.highlight ? kSelectionFocused : kSelectionUnfocused);
        CPen* oldPen = dc->SelectObject(&pen);
        // Three nested one-pixel outlines, each a pixel further out, make brackets 3 pixels thick.
        for (int k = 0; k < 3; ++k) {
            const int l = bx - k;
            const int t = by - k;
            const int r = bx + kSide + k;
            const int b = by + kSide + k;
            // Each arm is one corner bracket, given as end, corner, end. It reaches 8 pixels along
            // both sides, and 55 is 63 - 8, the same reach from the far edge.
            const POINT arms[4][3] = {{{l, by + 8}, {l, t}, {bx + 8, t}},
                                      {{bx + 55, t}, {r, t}, {r, by + 8}},
                                      {{r, by + 55}, {r, b}, {bx + 55, b}},
                                      {{bx + 8, b}, {l, b}, {l, by + 55}}};
            for (const auto& arm : arms) {
                dc->Polyline(arm, 3);
            }
        }
        dc->SelectObject(oldPen);
    }

    if (picture.bitmap != nullptr) {
        CPoint source(0, 0);
        if (!picture.placeholder) {
            const int w = tile.mini.cx;
            const int h = tile.mini.cy;
            // Same cut as the filled picture: a 71 x 53 mini starts at x = 9, a 53 x 80 one at y =
            // 9. A placeholder is taken from its top-left corner instead, as `mini` describes the
            // photo and not the loading picture.
            source = h < w ? CPoint((w - kPicture) / 2, 0) : CPoint(0, (h - kPicture) / 3);
        }
        // The offset 5 centres the 53-pixel picture in the 63-pixel square.
        copyPicture(dc, picture.bitmap, bx + 5, by + 5, kPicture, kPicture, source.x, source.y);
    }

    if (tile.cut) {
        // Moving back by the border puts the square itself at (tile.x, tile.y). The white border
        // is blended along with it.
        blend(target, tile.x - kCutBorder, tile.y - kCutBorder, kSide + 2 * kCutBorder,
              kSide + 2 * kCutBorder, dc, kCutTileAlpha);
    }
    return drawCommentIcon(target, tile.x + 43, tile.y + 44, commentIcon);
}
