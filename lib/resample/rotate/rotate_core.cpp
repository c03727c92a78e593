// The rotation cores of the four levels: argument checks, angle reduction, the
// exact quarter-turn path and the general affine path. The levels run the same
// steps with the same constants; they differ only in their row-function table
// and in the float scratch row that the vector levels' cubic drivers use.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "resample/rotate/rotate_internal.h"

namespace {

constexpr int32_t kSmoothEdgesBit = std::numeric_limits<int32_t>::min();

// One processor level: rows returns its table of row functions, which affine indexes by kind and
// method, and cubicScratch tells whether a cubic job gets a scratch row. Where it is false,
// job.scratch stays null.
struct Level {
    const RotateRowFunction* (*rows)();
    bool cubicScratch;
};
constexpr Level kGeneric{&rotateRowTableGeneric, false};
constexpr Level kSse{&rotateRowTableSse, true};
constexpr Level kSse2{&rotateRowTableSse2, true};
constexpr Level kSse3{&rotateRowTableSse3, true};

// The order of the tests fixes which status wins when several apply. Whether srcRect starts inside
// the image is left to the callers, and for planar kinds src and dst are plane arrays here, whose
// entries planesOf tests.
ResampleStatus checkImages(const void* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStep,
                           const ResampleRect& srcRect, const void* dst, int32_t dstStep,
                           const ResampleRect& dstRect) {
    if (src == nullptr || dst == nullptr) {
        return resampleNullPointer;
    }
    if (srcWidth <= 0 || srcHeight <= 0 || srcRect.x < 0 || srcRect.y < 0 || dstRect.x < 0 ||
        dstRect.y < 0 || srcRect.width <= 0 || srcRect.height <= 0 || dstRect.width <= 0 ||
        dstRect.height <= 0) {
        return resampleBadSize;
    }
    if (srcStep <= 0 || dstStep <= 0) {
        return resampleBadStep;
    }
    return resampleOk;
}

// Plane addresses of an image: the image itself for packed layouts, the
// caller's plane array for planar ones. False when a plane is null.
template <typename Byte>
bool planesOf(const void* image, int32_t kind, Byte* planes[4]) {
    const int32_t layout = rotateKindLayout(kind);
    if (layout != rotateLayoutP3 && layout != rotateLayoutP4) {
        // The cast lets one template serve source and destination; the constness of the result
        // comes from Byte.
        planes[0] = static_cast<Byte*>(const_cast<void*>(image));
        return true;
    }
    void* const* array = static_cast<void* const*>(image);
    for (int32_t i = 0; i < kRotateLayoutShapes[layout].planes; ++i) {
        if (array[i] == nullptr) {
            return false;
        }
        planes[i] = static_cast<Byte*>(array[i]);
    }
    return true;
}

int32_t pixelBytes(int32_t kind) {
    return kRotateLayoutShapes[rotateKindLayout(kind)].stride *
           kRotateElementBytes[rotateKindElement(kind)];
}

// The destination region as inclusive bounds; the right and bottom edges are
// held below INT32_MAX so that one past them is still a 32-bit column.
RotateBounds boundsOf(const ResampleRect& rect) {
    // For x = 2147483000 and width = 1000 the 64-bit sum gives 2147483999, which is held to
    // 2147483646; a 32-bit sum would overflow.
    constexpr int64_t kMax = std::numeric_limits<int32_t>::max() - 1;
    return {rect.x, rect.y,
            static_cast<int32_t>(std::min<int64_t>(int64_t{rect.x} + rect.width - 1, kMax)),
            static_cast<int32_t>(std::min<int64_t>(int64_t{rect.y} + rect.height - 1, kMax))};
}

// Tests the determinant p - q of the matrix, relative to p unless p is practically zero, where q
// alone decides. A rotation gives cos² + sin² = 1; at 90 degrees p is 0 and q is -1, so it passes.
// The comparisons are negated so that a NaN quotient or a NaN q counts as singular.
bool singular(const RotateForward& f) {
    const double p = f.c[0] * f.c[4];
    const double q = f.c[1] * f.c[3];
    if (std::fabs(p) > 1e-200) {
        return !(std::fabs((p - q) / p) > 1e-12);
    }
    return !(std::fabs(q) > 1e-12);
}

// Maps the clipped source rectangle forward, intersects it with dstRect, maps the top-left pixel
// that is left back to its source pixel, and lets one copy function walk from there. Expects
// reduced to be exactly 90, 180 or 270 and both shifts to be whole numbers.
ResampleStatus quarterTurn(const void* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStep,
                           const ResampleRect& srcRect, void* dst, int32_t dstStep,
                           const ResampleRect& dstRect, int32_t kind, double reduced, double xShift,
                           double yShift) {
    RotateTurnJob job{};
    if (!planesOf(src, kind, job.src) || !planesOf(dst, kind, job.dst)) {
        return resampleNullPointer;
    }
    // Also guarantees that at least one column and one row remain below, so sx2 >= sx and sy2 >=
    // sy.
    if (srcRect.x >= srcWidth || srcRect.y >= srcHeight) {
        return resampleNoOverlap;
    }
    const int32_t q = static_cast<int32_t>(reduced + 0.1);
    // Positions are 64-bit because a shift of nearly 2^31 added to a pixel coordinate leaves the
    // 32-bit range.
    const int64_t sx = srcRect.x;
    const int64_t sy = srcRect.y;
    const int64_t sx2 = sx + std::min<int64_t>(srcWidth - sx, srcRect.width) - 1;
    const int64_t sy2 = sy + std::min<int64_t>(srcHeight - sy, srcRect.height) - 1;
    const int64_t xs = static_cast<int64_t>(xShift);
    const int64_t ys = static_cast<int64_t>(yShift);

    // The turned rectangle in the destination, inclusive.
    int64_t x0, x1, y0, y1;
    // At 90 degrees x' = y + xs and y' = ys - x, so the largest source x gives the smallest row. A
    // 4 x 3 source at (0, 0) with shifts 0 and 3 covers columns 0 to 2 and rows 0 to 3.
    if (q == 90) {
        x0 = sy + xs, x1 = sy2 + xs, y0 = ys - sx2, y1 = ys - sx;
    } else if (q == 180) {
        x0 = xs - sx2, x1 = xs - sx, y0 = ys - sy2, y1 = ys - sy;
    } else {
        x0 = xs - sy2, x1 = xs - sy, y0 = sx + ys, y1 = sx2 + ys;
    }
    x0 = std::max<int64_t>(x0, dstRect.x);
    y0 = std::max<int64_t>(y0, dstRect.y);
    x1 = std::min<int64_t>(x1, int64_t{dstRect.x} + dstRect.width - 1);
    y1 = std::min<int64_t>(y1, int64_t{dstRect.y} + dstRect.height - 1);
    if (x1 < x0 || y1 < y0) {
        return resampleNoOverlap;
    }

    // Source pixel of the top-left destination pixel.
    int64_t fromX, fromY;
    // The inverse mapping, taken after clipping because x0 and y0 may have moved. In the 4 x 3
    // example, destination (0, 0) reads source (3, 0), the top right pixel.
    if (q == 90) {
        fromX = ys - y0, fromY = x0 - xs;
    } else if (q == 180) {
        fromX = xs - x0, fromY = ys - y0;
    } else {
        fromX = y0 - ys, fromY = xs - x0;
    }
    const int64_t bytes = pixelBytes(kind);
    const int32_t planes = kRotateLayoutShapes[rotateKindLayout(kind)].planes;
    for (int32_t i = 0; i < planes; ++i) {
        // The plane pointers address the whole images, so absolute pixel positions can be added
        // directly; each plane uses the same step.
        job.src[i] += fromY * srcStep + fromX * bytes;
        job.dst[i] += y0 * dstStep + x0 * bytes;
    }
    job.height = static_cast<int32_t>(y1 - y0 + 1);
    job.width = static_cast<int32_t>(x1 - x0 + 1);
    // At 270 degrees a step right in the destination goes one source row up, hence the negated
    // step. At 90 degrees a step down goes one source column left, hence direction -1.
    job.srcStep = q == 270 ? -srcStep : srcStep;
    job.dstStep = dstStep;
    job.direction = q == 90 ? -1 : 1;
    // Half turns start at slot 0 and quarter turns at slot 18, with six layouts per element:
    // element 1, layout 2 at 90 degrees is 18 + 6 + 2 = 26.
    const int32_t group = q == 180 ? 0 : 18;
    rotateTurnTable()[group + rotateKindElement(kind) * 6 + rotateKindLayout(kind)](job);
    return resampleOk;
}

// Turns the forward matrix into the mapped quadrangle, that into an inverse matrix and one span
// per row, and hands all of it to a single row function. Destination pixels are first touched by
// that function, after the last return that reports a failure.
ResampleStatus affine(const Level& level, const void* src, int32_t srcWidth, int32_t srcHeight,
                      int32_t srcStep, const ResampleRect& srcRect, void* dst, int32_t dstStep,
                      const ResampleRect& dstRect, int32_t kind, const RotateForward& forward,
                      int32_t interpolation) {
    // Repeated for calls that come through core, but needed because the rotateAffine entry points
    // arrive here directly.
    ResampleStatus status =
        checkImages(src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstRect);
    if (status != resampleOk) {
        return status;
    }
    // Only method loses the smoothing bit; interpolation keeps it for the test at the end.
    int32_t method = interpolation & ~kSmoothEdgesBit;
    if (method != interpolationNearest && method != interpolationLinear &&
        method != interpolationCubic) {
        return resampleBadInterpolation;
    }
    RotateRowJob job{};
    if (!planesOf(src, kind, job.src) || !planesOf(dst, kind, job.dst)) {
        return resampleNullPointer;
    }
    if (singular(forward)) {
        return resampleBadQuadrangle;
    }
    // Sources too small for the asked neighbourhood fall back to a smaller one.
    if (srcWidth == 1 || srcHeight == 1) {
        method = interpolationNearest;
    } else if (method == interpolationCubic && (srcWidth < 4 || srcHeight < 4)) {
        // The whole image decides, not the region: a 3 x 100 source is sampled linearly, while a 2
        // x 2 region of a large image stays cubic. The changed method also skips the scratch row
        // below.
        method = interpolationLinear;
    }
    if (srcRect.x >= srcWidth || srcRect.y >= srcHeight) {
        return resampleNoOverlap;
    }
    const int32_t width = std::min(srcWidth - srcRect.x, srcRect.width);
    const int32_t height = std::min(srcHeight - srcRect.y, srcRect.height);
    // The corners passed on are the first and last pixel positions, so a width or height of 1
    // would make two of them coincide and leave no area to invert.
    if (width < 2 || height < 2) {
        return resampleRegionTooSmall;
    }
    RotateQuad quad;
    rotateSetupQuad(srcRect.x, srcRect.y, width, height, forward, &quad);
    if (rotateCheckQuad(quad) < 0) {
        return resampleBadQuadrangle;
    }
    int32_t orientation = 0;
    // The right and bottom corners are inclusive. The orientation found here must reach both the
    // span and the smoothing step, which work on the same quadrangle.
    rotateInverseFromQuad(srcRect.x, srcRect.y, srcRect.x + width - 1, srcRect.y + height - 1, quad,
                          &job.inverse, &orientation);

    const RotateBounds bounds = boundsOf(dstRect);
    int32_t* spans = nullptr;
    // After a drawn result this function owns spans and must free it on each later return; the
    // other two results leave without freeing.
    switch (rotateRowSpans(quad, bounds, orientation, &spans, &job.firstRow, &job.lastRow)) {
        case RotateSpanResult::nothing:
            return resampleNothingCovered;
        case RotateSpanResult::noMemory:
            return resampleNoMemory;
        case RotateSpanResult::drawn:
            break;
    }
    uint8_t* scratch = nullptr;
    if (level.cubicScratch && method == interpolationCubic) {
        // Room for one row's x and y positions as floats.
        const int64_t scratchBytes = int64_t{dstRect.width} * 8;
        // The allocator takes a 32-bit size. A width of 268435456 needs 2^31 bytes, one too many,
        // so scratch stays null and the call ends as out of memory.
        if (scratchBytes <= std::numeric_limits<int32_t>::max()) {
            scratch = resampleAllocBytes(static_cast<int32_t>(scratchBytes));
        }
        if (scratch == nullptr) {
            resampleFree(spans);
            return resampleNoMemory;
        }
    }
    const int32_t planes = kRotateLayoutShapes[rotateKindLayout(kind)].planes;
    for (int32_t i = 0; i < planes; ++i) {
        // The destination starts at the first covered row, while the source pointers stay at the
        // image origin.
        job.dst[i] += static_cast<ptrdiff_t>(job.firstRow) * dstStep;
    }
    job.srcStep = srcStep;
    job.dstStep = dstStep;
    job.spans = spans;
    // These limits describe the whole source image, not the clipped region, in line with the
    // fallback for small sources above.
    job.lastColumn = srcWidth - 1;
    job.lastRowIndex = srcHeight - 1;
    job.scratch = reinterpret_cast<float*>(scratch);
    // Uses the method after any fallback, not the one that was asked for.
    level.rows()[rotateRowSlot(kind, method)](job);
    resampleFree(scratch);
    resampleFree(spans);

    // Runs after the row function because it blends pixels outside the borders of the finished
    // picture. It takes the original dst, since the pointers in job were moved to firstRow.
    if ((interpolation & kSmoothEdgesBit) != 0) {
        rotateSmoothEdges(dst, dstStep, kind, quad, bounds, orientation);
    }
    return resampleOk;
}

// Angles are reduced through a 32-bit turn count and shifts become 32-bit
// offsets, so anything beyond those ranges (or not finite) is refused.
bool transformInRange(double angle, double xShift, double yShift) {
    constexpr double kMaxTurns = 2147483648.0;
    // Each comparison with NaN is false, so NaN is refused without a test of its own, as is
    // infinity.
    return std::fabs(angle) < 360 * kMaxTurns && std::fabs(xShift) < kMaxTurns &&
           std::fabs(yShift) < kMaxTurns;
}

// Checks the arguments, reduces the angle to one turn, then picks the exact copy or builds a
// matrix for affine. The kind is tested first because later steps use it to index tables.
ResampleStatus core(const Level& level, const void* src, int32_t srcWidth, int32_t srcHeight,
                    int32_t srcStep, const ResampleRect& srcRect, void* dst, int32_t dstStep,
                    const ResampleRect& dstRect, int32_t kind, double angle, double xShift,
                    double yShift, int32_t interpolation) {
    if (!rotateKindValid(kind)) {
        return resampleBadSize;
    }
    ResampleStatus status =
        checkImages(src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstRect);
    if (status != resampleOk) {
        return status;
    }
    if (!transformInRange(angle, xShift, yShift)) {
        return resampleBadFactor;
    }
    // Truncation keeps the sign of the angle: -450 gives -1 turns and -90 left over, which becomes
    // 270. The cast-free double arithmetic leaves whole-degree angles exact for the comparisons
    // below.
    const double turns = std::trunc(angle / 360);
    double reduced = angle - 360 * turns;
    if (reduced < 0) {
        reduced += 360;
    }
    // The match is exact, so 90.0001 is a general rotation. So is 0, which therefore goes through
    // interpolation and its checks.
    const bool quarter = reduced == 90 || reduced == 180 || reduced == 270;
    if (quarter && xShift == std::floor(xShift) && yShift == std::floor(yShift)) {
        return quarterTurn(src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstRect, kind,
                           reduced, xShift, yShift);
    }
    double cosine, sine;
    // Quarter turns with a fractional shift get here. Their values are set by hand because
    // std::cos of a rounded pi / 2 is not exactly zero and would tilt the edges slightly.
    if (reduced == 90) {
        cosine = 0, sine = 1;
    } else if (reduced == 180) {
        cosine = -1, sine = 0;
    } else if (reduced == 270) {
        cosine = 0, sine = -1;
    } else {
        const double radians = reduced / 180 * 3.141592653589793;
        cosine = std::cos(radians);
        sine = std::sin(radians);
    }
    // Two rows of three: c[0] to c[2] give x' and c[3] to c[5] give y', each as x factor, y factor
    // and shift.
    const RotateForward forward{{cosine, sine, xShift, -sine, cosine, yShift}};
    return affine(level, src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstRect, kind,
                  forward, interpolation);
}

}  // namespace

// Defines two entry points per level: rotateCore takes an angle, rotateAffine a ready matrix. The
// second tests the kind itself, because affine relies on a valid one and only core would otherwise
// check it.
#define ROTATE_LEVEL_FUNCTIONS(Suffix, levelTables)                                            \
    ResampleStatus rotateCore##Suffix(                                                         \
        const void* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStep,                 \
        ResampleRect srcRect, void* dst, int32_t dstStep, ResampleRect dstRect, int32_t kind,  \
        double angle, double xShift, double yShift, int32_t interpolation) {                   \
        return core(levelTables, src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep,     \
                    dstRect, kind, angle, xShift, yShift, interpolation);                      \
    }                                                                                          \
    ResampleStatus rotateAffine##Suffix(const void* src, int32_t srcWidth, int32_t srcHeight,  \
                                        int32_t srcStep, ResampleRect srcRect, void* dst,      \
                                        int32_t dstStep, ResampleRect dstRect, int32_t kind,   \
                                        const RotateForward& forward, int32_t interpolation) { \
        if (!rotateKindValid(kind)) {                                                          \
            return resampleBadSize;                                                            \
        }                                                                                      \
        return affine(levelTables, src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep,   \
                      dstRect, kind, forward, interpolation);                                  \
    }

// A further level needs its own Level constant and a line here.
ROTATE_LEVEL_FUNCTIONS(Generic, kGeneric)
ROTATE_LEVEL_FUNCTIONS(Sse, kSse)
ROTATE_LEVEL_FUNCTIONS(Sse2, kSse2)
ROTATE_LEVEL_FUNCTIONS(Sse3, kSse3)

#undef ROTATE_LEVEL_FUNCTIONS
