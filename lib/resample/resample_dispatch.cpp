/*
 * Stores the process-wide level and routes the three copy entries to the variant of that level. An
 * initialiser writes resampleLevelValue, and dispatchCopy() loads it on each call as the index
 * into kCopyVariants. The entries differ only in the bytes per pixel they pass on, and argument
 * checks are left to the variant. Relaxed ordering is enough because no other data is published
 * along with the level.
 */
#include "resample/resample_cpu.h"
#include "resample/resample_internal.h"

// Written once at start-up by the initialisers; zero (generic) at load.
std::atomic<int32_t> resampleLevelValue{levelGeneric};

ResampleStatus resampleInit() {
    return resampleInitFrom(readCpuIdentification());
}

ResampleStatus resampleInitForType(int32_t processorType) {
    bool known = false;
    ResampleLevel level = levelForProcessorType(processorType, &known);
    // A rejected code also yields levelGeneric, so the test has to come before the store;
    // otherwise a bad code would reset the level.
    if (!known)
        return resampleBadProcessorType;
    resampleLevelValue.store(level, std::memory_order_relaxed);
    return resampleOk;
}

ResampleLevel resampleLevelIndex() {
    return ResampleLevel(resampleLevelValue.load(std::memory_order_relaxed));
}

namespace {

// Copy variants in level order: generic, SSE, SSE2, SSE3.
#if RESAMPLE_HAVE_X86
constexpr ResampleCopyVariant kCopyVariants[4] = {copyRegion, copyRegionSse, copyRegionSse2,
                                                  copyRegionSse3};
#else
// With the same variant in all four columns, any stored level gives a valid call on these builds.
constexpr ResampleCopyVariant kCopyVariants[4] = {copyRegion, copyRegion, copyRegion, copyRegion};
#endif

ResampleStatus dispatchCopy(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                            int32_t width, int32_t height, int32_t bytesPerPixel) {
    // The initialisers only ever store 0 to 3, so the index needs no bounds test.
    return kCopyVariants[resampleLevelValue.load(std::memory_order_relaxed)](
        src, srcStep, dst, dstStep, width, height, bytesPerPixel);
}

}  // namespace

ResampleStatus resampleCopy1ch(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                               int32_t width, int32_t height) {
    return dispatchCopy(src, srcStep, dst, dstStep, width, height, 1);
}

ResampleStatus resampleCopy3ch(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                               int32_t width, int32_t height) {
    return dispatchCopy(src, srcStep, dst, dstStep, width, height, 3);
}

ResampleStatus resampleCopy4ch(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                               int32_t width, int32_t height) {
    return dispatchCopy(src, srcStep, dst, dstStep, width, height, 4);
}
