// Internals of the rotation family: kind codes and pixel layouts, the geometry
// of the general path, the work descriptions handed to the row functions and
// the quarter-turn kernels, and the per-level cores and tables.
//
// Images reach the cores as untyped pointers: for the packed layouts the
// address of pixel (0, 0); for the planar layouts an array of three or four
// plane addresses (`const void* const*` for the source, `void* const*` for the
// destination). All planes of one image share one row step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "resample/resample.h"

// --- Kind codes ------------------------------------------------------------

// Low three bits of a kind code: the pixel layout.
enum RotateLayout : int32_t {
    rotateLayoutC1 = 0,
    rotateLayoutC3 = 1,
    rotateLayoutAC4 = 2,  // four elements per pixel, the fourth never written
    rotateLayoutP3 = 3,
    rotateLayoutC4 = 4,
    rotateLayoutP4 = 5,
};

// Bits above the layout: the element type.
enum RotateElement : int32_t {
    rotateElement8u = 0,
    rotateElement32f = 1,
    rotateElement16u = 2,
};

constexpr int32_t rotateKind(RotateElement element, RotateLayout layout) {
    return (static_cast<int32_t>(element) << 3) | static_cast<int32_t>(layout);
}
constexpr int32_t rotateKindLayout(int32_t kind) {
    return kind & 7;
}
constexpr int32_t rotateKindElement(int32_t kind) {
    return kind >> 3;
}
constexpr bool rotateKindValid(int32_t kind) {
    return kind >= 0 && rotateKindLayout(kind) <= 5 && rotateKindElement(kind) <= 2;
}

// How a layout places a pixel: planes, elements per pixel within a plane, and
// elements written per pixel within a plane.
struct RotateLayoutShape {
    int32_t planes;
    int32_t stride;
    int32_t written;
};
inline constexpr RotateLayoutShape kRotateLayoutShapes[6] = {
    {1, 1, 1}, {1, 3, 3}, {1, 4, 3}, {3, 1, 1}, {1, 4, 4}, {4, 1, 1},
};
inline constexpr int32_t kRotateElementBytes[3] = {1, 4, 2};

template <int Element>
struct RotateElementType;
template <>
struct RotateElementType<rotateElement8u> {
    using type = uint8_t;
};
template <>
struct RotateElementType<rotateElement32f> {
    using type = float;
};
template <>
struct RotateElementType<rotateElement16u> {
    using type = uint16_t;
};

// Unaligned element access: steps and plane addresses need not be multiples of
// the element size.
template <typename T>
inline T rotateLoad(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <typename T>
inline void rotateStore(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

// --- Geometry of the general path ------------------------------------------

// Forward coefficients: x' = c[0] x + c[1] y + c[2], y' = c[3] x + c[4] y + c[5].
struct RotateForward {
    double c[6];
};

// Inverse coefficients: source x = a x + b y + c, source y = d x + e y + f for a
// destination pixel (x, y).
struct RotateInverse {
    double a, b, c, d, e, f;
};

struct RotatePoint {
    double x, y;
};

// Source region corners mapped forward: top-left, top-right, bottom-right,
// bottom-left.
struct RotateQuad {
    RotatePoint p[4];
};

// Room for eight clipped vertices and the closing copy of the first.
struct RotatePolygon {
    RotatePoint p[9];
    int32_t count;
};

// Inclusive destination rectangle.
struct RotateBounds {
    int32_t left, top, right, bottom;
};

void rotateMapQuad(const RotateForward& forward, double x0, double y0, double x1, double y1,
                   RotateQuad* quad);
void rotateSetupQuad(int32_t x, int32_t y, int32_t width, int32_t height,
                     const RotateForward& forward, RotateQuad* quad);

// 1 when every corner turns positively, 0 when every corner turns negatively,
// -5 when a corner is straight (a zero cross product), -4 for mixed turns.
int32_t rotateCheckQuad(const RotateQuad& quad);

// Inverse coefficients of the map that takes the source rectangle's pixel
// centres (x0, y0)-(x1, y1) to the quadrangle; *orientation is 1 when the
// quadrangle keeps the rectangle's turning sense, else 0.
void rotateInverseFromQuad(double x0, double y0, double x1, double y1, const RotateQuad& quad,
                           RotateInverse* inverse, int32_t* orientation);

// Clips the polygon in place to the rectangle (edges inclusive); scratch is a
// second buffer of the same capacity.
void rotateClipPolygon(RotatePolygon* polygon, RotatePolygon* scratch, double left, double top,
                       double right, double bottom);

// Fills one (first, last) column pair for each of `rows` rows from ceil(smallest
// y) of a convex polygon clipped to `bounds`. Rows the polygon does not reach
// stay empty (last < first); every column lies inside the bounds.
void rotateScanSpans(const RotatePolygon& polygon, int32_t orientation, const RotateBounds& bounds,
                     int32_t* spans, int32_t rows);

// Outcome of rotateRowSpans.
enum class RotateSpanResult { drawn, nothing, noMemory };

// Clips the quadrangle to `bounds` and scan-converts it. On `drawn` *spans holds
// 2 x (lastRow - firstRow + 1) integers from resampleAllocInt32, every span
// inside `bounds`; the caller releases it with resampleFree.
RotateSpanResult rotateRowSpans(const RotateQuad& quad, const RotateBounds& bounds,
                                int32_t orientation, int32_t** spans, int32_t* firstRow,
                                int32_t* lastRow);

// Blends the destination pixels just outside the oblique edges of the
// quadrangle (clipped to bounds) with their inner neighbours. dst is the image
// as passed to the core.
void rotateSmoothEdges(void* dst, int32_t dstStep, int32_t kind, const RotateQuad& quad,
                       const RotateBounds& bounds, int32_t orientation);

// --- Work of the row functions and turn kernels ----------------------------

// One block of destination rows for a row function.
struct RotateRowJob {
    const uint8_t* src[4];  // plane addresses (packed layouts: [0] only)
    uint8_t* dst[4];        // column 0 of the first row, per plane
    int32_t srcStep;
    int32_t dstStep;
    int32_t firstRow;
    int32_t lastRow;
    const int32_t* spans;  // (first, last) per row, last < first for none
    RotateInverse inverse;
    int32_t lastColumn;    // source width - 1
    int32_t lastRowIndex;  // source height - 1
    float* scratch;        // vector cubic: 2 x destination-region width floats
};
using RotateRowFunction = void (*)(const RotateRowJob& job);

// One quarter- or half-turn copy: src at the source pixel of the top-left
// destination pixel; dst at that pixel.
struct RotateTurnJob {
    const uint8_t* src[4];
    uint8_t* dst[4];
    int32_t height;
    int32_t width;
    int32_t srcStep;  // negated by the caller for 270 degrees
    int32_t dstStep;
    int32_t direction;  // quarter turns: -1 for 90, +1 for 270
};
using RotateTurnFunction = void (*)(const RotateTurnJob& job);

// 54 row functions per level: slot = (element * 6 + layout) * 3 + interpolation
// index (0 nearest, 1 linear, 2 cubic).
constexpr int32_t rotateRowSlot(int32_t kind, int32_t interpolation) {
    return (rotateKindElement(kind) * 6 + rotateKindLayout(kind)) * 3 + (interpolation >> 1);
}
const RotateRowFunction* rotateRowTableGeneric();
const RotateRowFunction* rotateRowTableSse();
const RotateRowFunction* rotateRowTableSse2();
const RotateRowFunction* rotateRowTableSse3();

// 36 turn kernels, the same on every level: 18 half turns, then 18 quarter
// turns, each group indexed by element * 6 + layout.
const RotateTurnFunction* rotateTurnTable();

// --- Vector cubic sampling ---------------------------------------------------

// Fixed-point Lagrange weights of taps 0 and 1 at s = j / 512 in a four-tap
// window, in units of 1/16384; taps 2 and 3 read entry 1536 - j.
struct RotateCubicWeights {
    int16_t first;
    int16_t second;
};
inline constexpr int32_t kRotateCubicTableSize = 1537;
// The table, kRotateCubicTableSize entries.
const RotateCubicWeights* rotateCubicWeightTable();

// One run of cubic samples: result i goes to the i-th pixel from dst and is
// sampled at (xs[i], ys[i]); a position outside [low, high] leaves its pixel.
struct RotateCubicRun {
    const uint8_t* src[4];
    int32_t srcStep;
    uint8_t* dst[4];
    const float* xs;
    const float* ys;
    int32_t count;
    int32_t lowX, lowY;
    int32_t highX, highY;
    int32_t lastColumn, lastRowIndex;
};
using RotateCubicKernel = void (*)(const RotateCubicRun& run);

// The cubic sampling kernels of the SSE, SSE2 and SSE3 levels for a kind (x86
// builds only); the three compute the same values.
RotateCubicKernel rotateCubicKernelSse(int32_t kind);
RotateCubicKernel rotateCubicKernelSse2(int32_t kind);
RotateCubicKernel rotateCubicKernelSse3(int32_t kind);

// --- Cores -----------------------------------------------------------------

// The rotation core of a level: the entry arguments with the kind code before
// the angle. See resample_rotate.h for the statuses.
using RotateCore = ResampleStatus (*)(const void* src, int32_t srcWidth, int32_t srcHeight,
                                      int32_t srcStep, ResampleRect srcRect, void* dst,
                                      int32_t dstStep, ResampleRect dstRect, int32_t kind,
                                      double angle, double xShift, double yShift,
                                      int32_t interpolation);
ResampleStatus rotateCoreGeneric(const void* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, void* dst, int32_t dstStep,
                                 ResampleRect dstRect, int32_t kind, double angle, double xShift,
                                 double yShift, int32_t interpolation);
ResampleStatus rotateCoreSse(const void* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStep,
                             ResampleRect srcRect, void* dst, int32_t dstStep, ResampleRect dstRect,
                             int32_t kind, double angle, double xShift, double yShift,
                             int32_t interpolation);
ResampleStatus rotateCoreSse2(const void* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStep,
                              ResampleRect srcRect, void* dst, int32_t dstStep,
                              ResampleRect dstRect, int32_t kind, double angle, double xShift,
                              double yShift, int32_t interpolation);
ResampleStatus rotateCoreSse3(const void* src, int32_t srcWidth, int32_t srcHeight, int32_t srcStep,
                              ResampleRect srcRect, void* dst, int32_t dstStep,
                              ResampleRect dstRect, int32_t kind, double angle, double xShift,
                              double yShift, int32_t interpolation);

// The general path of a level, with forward coefficients in place of the
// angle and shifts (no quarter-turn shortcut).
using RotateAffine = ResampleStatus (*)(const void* src, int32_t srcWidth, int32_t srcHeight,
                                        int32_t srcStep, ResampleRect srcRect, void* dst,
                                        int32_t dstStep, ResampleRect dstRect, int32_t kind,
                                        const RotateForward& forward, int32_t interpolation);
ResampleStatus rotateAffineGeneric(const void* src, int32_t srcWidth, int32_t srcHeight,
                                   int32_t srcStep, ResampleRect srcRect, void* dst,
                                   int32_t dstStep, ResampleRect dstRect, int32_t kind,
                                   const RotateForward& forward, int32_t interpolation);
ResampleStatus rotateAffineSse(const void* src, int32_t srcWidth, int32_t srcHeight,
                               int32_t srcStep, ResampleRect srcRect, void* dst, int32_t dstStep,
                               ResampleRect dstRect, int32_t kind, const RotateForward& forward,
                               int32_t interpolation);
ResampleStatus rotateAffineSse2(const void* src, int32_t srcWidth, int32_t srcHeight,
                                int32_t srcStep, ResampleRect srcRect, void* dst, int32_t dstStep,
                                ResampleRect dstRect, int32_t kind, const RotateForward& forward,
                                int32_t interpolation);
ResampleStatus rotateAffineSse3(const void* src, int32_t srcWidth, int32_t srcHeight,
                                int32_t srcStep, ResampleRect srcRect, void* dst, int32_t dstStep,
                                ResampleRect dstRect, int32_t kind, const RotateForward& forward,
                                int32_t interpolation);
