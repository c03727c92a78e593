#include "platform/ui/gdi/blit.h"

#include <algorithm>
#include <vector>

#include "platform/ui/gdi/gdi_internal.h"
#include "platform/ui/gdi/shapes.h"

namespace ui {

using namespace gdi;

namespace {

enum class Op { Copy, And, Paint, Key, ConstantAlpha, PixelAlpha };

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
        long long s = (2LL * i + 1) * a.srcLength / (2LL * a.dstLength);
        if (a.mirrored) {
            s = a.srcLength - 1 - s;
        }
        const long long at = a.src + s + srcOffset;
        map[i] = at >= 0 && at < srcLimit ? static_cast<int>(at) : -1;
    }
    return map;
}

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
            if (RGB(s[2], s[1], s[0]) != p.key) {
                std::copy_n(s, 4, d);
            }
            break;
        case Op::ConstantAlpha:
            for (int k = 0; k < 4; ++k) {
                d[k] = static_cast<std::uint8_t>(div255(s[k] * p.alpha + d[k] * (255 - p.alpha)));
            }
            break;
        case Op::PixelAlpha: {
            const int a = div255(s[3] * p.alpha);
            for (int k = 0; k < 4; ++k) {
                const int source = k == 3 ? a : div255(s[k] * p.alpha);
                d[k] = static_cast<std::uint8_t>(std::min(255, source + div255(d[k] * (255 - a))));
            }
            break;
        }
    }
}

BOOL blit(HDC dst, Axis ax, Axis ay, HDC src, const Params& params) {
    std::optional<DrawTarget> target = drawTarget(dst);
    std::optional<BlitSource> source = blitSource(src);
    if (!target || !source) {
        return FALSE;
    }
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
    const RECT area =
        target->toSurface(RECT{ax.dst, ay.dst, ax.dst + ax.dstLength, ay.dst + ay.dstLength});
    for (const RECT& clip : target->clip.rects()) {
        RECT part;
        if (!IntersectRect(&part, &clip, &area)) {
            continue;
        }
        for (int y = part.top; y < part.bottom; ++y) {
            const int sy = rows[y - area.top];
            if (sy < 0) {
                continue;
            }
            const std::uint8_t* sourceRow =
                pixels + static_cast<std::size_t>(sy) * bitmap.width * 4;
            std::uint8_t* d = target->pixel(part.left, y);
            for (int x = part.left; x < part.right; ++x, d += 4) {
                const int sx = columns[x - area.left];
                if (sx >= 0) {
                    combine(d, sourceRow + sx * 4, params);
                }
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

BOOL BitBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY, DWORD rop) {
    return StretchBlt(dst, x, y, width, height, src, srcX, srcY, width, height, rop);
}

BOOL StretchBlt(HDC dst, int x, int y, int width, int height, HDC src, int srcX, int srcY,
                int srcWidth, int srcHeight, DWORD rop) {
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
