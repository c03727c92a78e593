/*
 * Draws icons and cursors and manages their lifetime on top of the shared object table. PNG bytes
 * are decoded into an Icon that the table owns, and callers hold only its handle. Each call looks
 * the handle up again, and drawing passes the pixels to drawStraightAlpha, which scales, clips and
 * blends in one pass.
 */
#include "platform/ui/gdi/icon.h"

#include "platform/ui/base/metrics.h"
#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/png_codec.h"

namespace ui {

using namespace gdi;

namespace gdi {

void blendStraight(std::uint8_t* d, const std::uint8_t* s) {
    const int a = s[3];
    for (int k = 0; k < 3; ++k) {
        // Adding 127 rounds to nearest: source 200 at alpha 128 over 100 gives (25600 + 12700 +
        // 127) / 255 = 150. The target's fourth byte is left alone.
        d[k] = static_cast<std::uint8_t>((s[k] * a + d[k] * (255 - a) + 127) / 255);
    }
}

void drawStraightAlpha(DrawTarget& target, const std::uint8_t* pixels, int width, int height,
                       const RECT& logical) {
    const int dw = logical.right - logical.left;
    const int dh = logical.bottom - logical.top;
    if (!target.writable() || dw <= 0 || dh <= 0 || width <= 0 || height <= 0) {
        return;
    }
    const RECT area = target.toSurface(logical);
    for (const RECT& clip : target.clip.rects()) {
        RECT part;
        if (!IntersectRect(&part, &clip, &area)) {
            continue;
        }
        for (int y = part.top; y < part.bottom; ++y) {
            // Samples at the centre of the target pixel. Shrinking 32 rows to 16, row 0 reads
            // source row 1 and row 15 reads row 31; the quotient stays below `height`.
            const long long sy = (2LL * (y - area.top) + 1) * height / (2LL * dh);
            std::uint8_t* d = target.pixel(part.left, y);
            for (int x = part.left; x < part.right; ++x, d += 4) {
                const long long sx = (2LL * (x - area.left) + 1) * width / (2LL * dw);
                blendStraight(d, pixels + (sy * width + sx) * 4);
            }
        }
    }
}

HICON CreateIconFromPng(const std::uint8_t* data, std::size_t size, bool cursor, POINT hotspot,
                        bool shared) {
    PngImage image;
    if (!DecodePng(data, size, image)) {
        return nullptr;
    }
    auto icon = std::make_unique<Icon>();
    icon->width = image.width;
    icon->height = image.height;
    icon->pixels = std::move(image.pixels);
    icon->cursor = cursor;
    icon->hotspot = hotspot;
    icon->stock = shared;
    return static_cast<HICON>(ObjectTable::instance().add(std::move(icon)));
}

void ReleaseSharedIcon(HICON icon) {
    if (Icon* i = findIcon(icon)) {
        // DeleteObject has no effect while the stock flag is set, so the flag must go first.
        i->stock = false;
        DeleteObject(icon);
    }
}

IconImage GetIconImage(HICON icon) {
    const Icon* i = findIcon(icon);
    if (i == nullptr) {
        return IconImage{};
    }
    // The pointer borrows the icon's own storage, so it must not be used after the icon is
    // deleted.
    return IconImage{i->pixels.data(), i->width, i->height, i->hotspot, i->cursor};
}

}  // namespace gdi

BOOL DestroyIcon(HICON icon) {
    // The lookup by kind comes first, so a pen or bitmap handle is refused instead of deleted.
    return findIcon(icon) != nullptr && DeleteObject(icon);
}

BOOL DestroyCursor(HCURSOR cursor) {
    return DestroyIcon(cursor);
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
    return DrawIconEx(hdc, x, y, icon, GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0,
                      nullptr, DI_NORMAL);
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int width, int height, UINT /*step*/,
                HBRUSH /*brush*/, UINT /*flags*/) {
    const Icon* i = findIcon(icon);
    std::optional<DrawTarget> target = drawTarget(hdc);
    if (i == nullptr || !target) {
        return FALSE;
    }
    // Each axis falls back on its own, so a width of 48 with height 0 stretches only horizontally.
    const int w = width > 0 ? width : i->width;
    const int h = height > 0 ? height : i->height;
    drawStraightAlpha(*target, i->pixels.data(), i->width, i->height, RECT{x, y, x + w, y + h});
    return TRUE;
}

}  // namespace ui
