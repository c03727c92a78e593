/*
 * Copies pixels between DCs by nearest-pixel sampling. BitBlt goes through StretchBlt; the
 * stretching, transparent and alpha calls each turn their arguments into two Axis values and a
 * Params and meet in blit(). That function makes a table of source coordinates for each axis,
 * walks the target's clip rectangles row by row, and gives each row to a combineRow chosen once
 * for the operation, or to a single memcpy for an unscaled plain copy. Lengths must not be
 * negative when sampleMap sees them, which normalisedAxis or AlphaBlend's own check ensures.
 */
#include "platform/ui/gdi/blit.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/gdi/shapes.h"

namespace ui {

using namespace gdi;

namespace {

enum class Op { Copy, And, Paint, Key, ConstantAlpha, PixelAlpha };

// key counts only for Op::Key and needs a zero top byte; alpha, 0 to 255, counts only for the two
// alpha operations.
struct Params {
    Op op = Op::Copy;
    COLORREF key = 0;
    int alpha = 255;
};

// One axis of a blit: target start and length, source start and length, and whether the
// picture is mirrored along it.
struct Axis {
    int dst, dstLength, src, srcLength;
    bool mirrored = false;
};

// A negative length runs backwards from its start, so the start moves to the low end and the
// mirror flag flips. Target start 10 with length -4 becomes start 6 with length 4, covering 6 to
// 9. Negative lengths on both sides flip the flag twice and leave the picture unmirrored.
Axis normalisedAxis(int dst, int dstLength, int src, int srcLength) {
    Axis a{dst, dstLength, src, srcLength};
    if (a.dstLength < 0) {
        a.dst += a.dstLength;
        a.dstLength = -a.dstLength;
        a.mirrored = !a.mirrored;
    }
    if (a.srcLength < 0) {
        a.src += a.srcLength;
        a.srcLength = -a.srcLength;
        a.mirrored = !a.mirrored;
    }
    return a;
}

// For each target offset, the source coordinate (in the source bitmap) of the pixel under its
// centre, or -1 when that lies outside the bitmap.
std::vector<int> sampleMap(const Axis& a, int srcOffset, int srcLimit) {
    std::vector<int> map(static_cast<std::size_t>(a.dstLength));
    for (int i = 0; i < a.dstLength; ++i) {
        // The product is taken in 64 bits so that it cannot overflow. Stretching 2 pixels to 4
        // gives 0, 0, 1, 1; shrinking 4 to 2 gives 1, 3. The result stays below srcLength, so the
        // mirrored form stays at 0 or above.
        long long s = (2LL * i + 1) * a.srcLength / (2LL * a.dstLength);
        if (a.mirrored) {
            s = a.srcLength - 1 - s;
        }
        const long long at = a.src + s + srcOffset;
        map[i] = at >= 0 && at < srcLimit ? static_cast<int>(at) : -1;
    }
    return map;
}

// Rounds to the nearest whole number for v of 0 or more: 127 gives 0 and 128 gives 1.
int div255(int v) {
    return (v + 127) / 255;
}

void combine(std::uint8_t* d, const std::uint8_t* s, const Params& p) {
    switch (p.op) {
        case Op::Copy:
            std::copy_n(s, 4, d);
            break;
        case Op::And:
            for (int k = 0; k < 4; ++k) {
                d[k] &= s[k];
            }
            break;
        case Op::Paint:
            for (int k = 0; k < 4; ++k) {
                d[k] |= s[k];
            }
            break;
        case Op::Key:
            // The bytes lie as B, G, R, hence the reversed order for RGB(). The fourth byte is not
            // compared, but it is copied with the rest.
            if (RGB(s[2], s[1], s[0]) != p.key) {
                std::copy_n(s, 4, d);
            }
            break;
        case Op::ConstantAlpha:
            for (int k = 0; k < 4; ++k) {
                // The two weights add up to 255, so no clamp is needed. Source 200 over target 100
                // at alpha 128 gives (25600 + 12700 + 127) / 255 = 150.
                d[k] = static_cast<std::uint8_t>(div255(s[k] * p.alpha + d[k] * (255 - p.alpha)));
            }
            break;
        case Op::PixelAlpha: {
            const int a = div255(s[3] * p.alpha);
            for (int k = 0; k < 4; ++k) {
                const int source = k == 3 ? a : div255(s[k] * p.alpha);
                // The clamp matters when a colour byte is larger than its alpha, which
                // premultiplied data would not have. At full constant alpha, a source byte 64 with
                // pixel alpha 128 over 100 gives 64 + 50 = 114.
                d[k] = static_cast<std::uint8_t>(std::min(255, source + div255(d[k] * (255 - a))));
            }
            break;
        }
    }
}

// One target row from `sourceRow` through the column map, the operation chosen once per row
// rather than once per pixel.
template <Op kOp>
void combineRow(std::uint8_t* d, const std::uint8_t* sourceRow, const int* columns, int count,
                const Params& params) {
    Params fixed = params;
    // With op a compile-time constant, the compiler can drop the switch in combine() from each
    // instantiation.
    fixed.op = kOp;
    for (int i = 0; i < count; ++i, d += 4) {
        const int sx = columns[i];
        if (sx < 0) {
            continue;
        }
        if constexpr (kOp == Op::Copy) {
            std::memcpy(d, sourceRow + sx * 4, 4);
        } else {
            combine(d, sourceRow + sx * 4, fixed);
        }
    }
}

using RowFunction = void (*)(std::uint8_t*, const std::uint8_t*, const int*, int, const Params&);

RowFunction rowFunction(Op op) {
    switch (op) {
        case Op::Copy:
            return combineRow<Op::Copy>;
        case Op::And:
            return combineRow<Op::And>;
        case Op::Paint:
            return combineRow<Op::Paint>;
        case Op::Key:
            return combineRow<Op::Key>;
        case Op::ConstantAlpha:
            return combineRow<Op::ConstantAlpha>;
        case Op::PixelAlpha:
            return combineRow<Op::PixelAlpha>;
    }
    return combineRow<Op::Copy>;
}

// An unscaled, unmirrored axis maps target offset i to source start + i: the sampled pixels
// of a row lie side by side, so a copy moves them as one block.
bool unscaled(const Axis& a) {
    return a.dstLength == a.srcLength && !a.mirrored;
}

// The target offsets [first, last) whose column map entries lie inside the source.
void insideSpan(const std::vector<int>& map, int* first, int* last) {
    *first = 0;
    // On an unscaled axis the coordinates rise by 1 per entry, so the valid ones form one run: -1,
    // -1, 0, 1, -1 gives [2, 4). With no valid entry both ends reach the map's size and the span
    // is empty.
    while (*first < static_cast<int>(map.size()) && map[*first] < 0) {
        ++*first;
    }
    *last = *first;
    while (*last < static_cast<int>(map.size()) && map[*last] >= 0) {
        ++*last;
    }
}

BOOL blit(HDC dst, Axis ax, Axis ay, HDC src, const Params& params) {
    std::optional<DrawTarget> target = drawTarget(dst);
    std::optional<BlitSource> source = blitSource(src);
    if (!target || !source) {
        return FALSE;
    }
    // Having nothing to draw counts as success, but only once both DCs have been resolved.
    if (!target->writable() || ax.dstLength == 0 || ay.dstLength == 0 || ax.srcLength == 0 ||
        ay.srcLength == 0) {
        return TRUE;
    }
    const Bitmap& bitmap = *source->bitmap;
    // A source that is also the target is read from a copy, so overlapping parts stay right.
    std::vector<std::uint8_t> copy;
    const std::uint8_t* pixels = bitmap.pixels.data();
    if (pixels == target->data) {
        copy = bitmap.pixels;
        pixels = copy.data();
    }
    const std::vector<int> columns = sampleMap(ax, source->offset.x, bitmap.width);
    const std::vector<int> rows = sampleMap(ay, source->offset.y, bitmap.height);
    // rows and columns are indexed by the distance from this rectangle's corner, so toSurface must
    // shift it without changing its size.
    const RECT area =
        target->toSurface(RECT{ax.dst, ay.dst, ax.dst + ax.dstLength, ay.dst + ay.dstLength});
    // A plain copy along an unscaled row axis copies each row's inside span whole.
    const bool rowCopy = params.op == Op::Copy && unscaled(ax);
    int insideFirst = 0;
    int insideLast = 0;
    if (rowCopy) {
        insideSpan(columns, &insideFirst, &insideLast);
    }
    const RowFunction combineSpan = rowFunction(params.op);
    for (const RECT& clip : target->clip.rects()) {
        RECT part;
        if (!IntersectRect(&part, &clip, &area)) {
            continue;
        }
        int left = part.left;
        int right = part.right;
        if (rowCopy) {
            // Trimming to the inside span makes map[0] a real column with consecutive ones after
            // it, as the single memcpy needs. With area.left 10 and a span starting at 2, copying
            // begins at 12.
            left = std::max(left, area.left + insideFirst);
            right = std::min(right, area.left + insideLast);
            if (left >= right) {
                continue;
            }
        }
        for (int y = part.top; y < part.bottom; ++y) {
            const int sy = rows[y - area.top];
            if (sy < 0) {
                continue;
            }
            const std::uint8_t* sourceRow =
                pixels + static_cast<std::size_t>(sy) * bitmap.width * 4;
            std::uint8_t* d = target->pixel(left, y);
            const int* map = columns.data() + (left - area.left);
            if (rowCopy) {
                std::memcpy(d, sourceRow + static_cast<std::size_t>(map[0]) * 4,
                            static_cast<std::size_t>(right - left) * 4);
            } else {
                combineSpan(d, sourceRow, map, right - left, params);
            }
        }
    }
    return TRUE;
}

std::optional<Params> ropParams(DWORD rop) {
    switch (rop) {
        case SRCCOPY:
            return Params{Op::Copy};
        case SRCAND:
            return Params{Op::And};
        case SRCPAINT:
            return Params{Op::Paint};
        default:
            return std::nullopt;
    }
}

}  // namespace

// Both sides get the same size, so nothing is scaled, and a negative width or height flips both
// and mirrors nothing.
BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
    return StretchBlt(dst, x, y, width, height, src, srcX, srcY, width, height, rop);
}

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                int srcWidth, int srcHeight, DWORD rop) {
    // Taken before the source is looked up, so src may be null here.
    if (rop == PATCOPY) {
        return PatBlt(dst, x, y, width, height, PATCOPY);
    }
    std::optional<Params> params = ropParams(rop);
    if (!params) {
        return FALSE;
    }
    return blit(dst, normalisedAxis(x, width, srcX, srcWidth),
                normalisedAxis(y, height, srcY, srcHeight), src, *params);
}

BOOL TransparentBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                    int srcWidth, int srcHeight, UINT transparent) {
    return blit(dst, normalisedAxis(x, width, srcX, srcWidth),
                normalisedAxis(y, height, srcY, srcHeight), src,
                Params{Op::Key, transparent & 0xFFFFFF});
}

BOOL AlphaBlend(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                int srcWidth, int srcHeight, BLENDFUNCTION blend) {
    if (width < 0 || height < 0 || srcWidth < 0 || srcHeight < 0 || blend.BlendOp != AC_SRC_OVER) {
        return FALSE;
    }
    std::optional<BlitSource> source = blitSource(src);
    if (!source) {
        return FALSE;
    }
    const RECT inside{0, 0, source->bitmap->width, source->bitmap->height};
    const int left = srcX + source->offset.x;
    const int top = srcY + source->offset.y;
    // The other blits skip source pixels outside the bitmap; here one column or row too many
    // refuses the whole call before anything is drawn.
    if (left < inside.left || top < inside.top || left + srcWidth > inside.right ||
        top + srcHeight > inside.bottom) {
        return FALSE;
    }
    Params params;
    params.op = (blend.AlphaFormat & AC_SRC_ALPHA) ? Op::PixelAlpha : Op::ConstantAlpha;
    params.alpha = blend.SourceConstantAlpha;
    return blit(dst, Axis{x, width, srcX, srcWidth}, Axis{y, height, srcY, srcHeight}, src, params);
}

}  // namespace ui
