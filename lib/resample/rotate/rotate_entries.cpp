// The three rotation entries: each continues in the rotation core of the
// current level with its own kind code.
#include "resample/rotate/resample_rotate.h"
#include "resample/rotate/rotate_internal.h"

namespace {

// Columns in level order: generic, SSE, SSE2, SSE3.
constexpr RotateCore kCores[4] = {&rotateCoreGeneric, &rotateCoreSse, &rotateCoreSse2,
                                  &rotateCoreSse3};

// Shared tail of the entries. It moves the kind in front of the angle, as RotateCore expects, and
// returns the core's status unchanged. Arguments are passed on without being checked here.
ResampleStatus dispatch(int32_t kind, const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                        int32_t srcStep, ResampleRect srcRect, uint8_t* dst, int32_t dstStep,
                        ResampleRect dstRect, double angle, double xShift, double yShift,
                        int32_t interpolation) {
    // The mask keeps the index within the four cores. The order of kCores must match the numbering
    // of resampleLevelIndex, or a level would run another level's core.
    const RotateCore rotate = kCores[resampleLevelIndex() & 3];
    return rotate(src, srcWidth, srcHeight, srcStep, srcRect, dst, dstStep, dstRect, kind, angle,
                  xShift, yShift, interpolation);
}

}  // namespace

// Packed layouts pass the address of pixel (0, 0) directly as the core's untyped pointer; a planar
// kind would need an array of plane addresses instead.
ResampleStatus resampleRotate1ch(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, uint8_t* dst,
                                 int32_t dstStep, ResampleRect dstRect, double angle, double xShift,
                                 double yShift, int32_t interpolation) {
    return dispatch(rotateKind(rotateElement8u, rotateLayoutC1), src, srcWidth, srcHeight, srcStep,
                    srcRect, dst, dstStep, dstRect, angle, xShift, yShift, interpolation);
}

// Three interleaved bytes per pixel, all of them written; the kind code is 1.
ResampleStatus resampleRotate3ch(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, uint8_t* dst,
                                 int32_t dstStep, ResampleRect dstRect, double angle, double xShift,
                                 double yShift, int32_t interpolation) {
    return dispatch(rotateKind(rotateElement8u, rotateLayoutC3), src, srcWidth, srcHeight, srcStep,
                    srcRect, dst, dstStep, dstRect, angle, xShift, yShift, interpolation);
}

// Uses C4, kind code 4, so the fourth channel is interpolated and written like the others. AC4 has
// the same four-byte stride but would leave that channel of the destination unchanged.
ResampleStatus resampleRotate4ch(const uint8_t* src, int32_t srcWidth, int32_t srcHeight,
                                 int32_t srcStep, ResampleRect srcRect, uint8_t* dst,
                                 int32_t dstStep, ResampleRect dstRect, double angle, double xShift,
                                 double yShift, int32_t interpolation) {
    return dispatch(rotateKind(rotateElement8u, rotateLayoutC4), src, srcWidth, srcHeight, srcStep,
                    srcRect, dst, dstStep, dstRect, angle, xShift, yShift, interpolation);
}
