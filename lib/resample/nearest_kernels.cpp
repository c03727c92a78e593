// Nearest-neighbour kernels: every destination pixel is a copy of one source
// pixel. Float samples are copied as 32-bit patterns, so NaN payloads, infinities
// and signed zeros arrive unchanged.
#include <cstddef>

#include "resample/resize_kernel_table.h"

namespace {

// kCopied samples are copied per pixel; the destination advances by kAdvance
// samples per pixel, or by `channels` when kAdvance is 0 (three of four samples
// copied, the fourth left as it is).
template <typename Sample, int kCopied, int kAdvance>
void copyNearest(const ResizeKernelArgs& args) {
    if (args.width <= 0 || args.height <= 0)
        return;
    const Sample* src = static_cast<const Sample*>(args.src);
    Sample* dstRow = static_cast<Sample*>(args.dst);
    const std::ptrdiff_t advance = kAdvance != 0 ? kAdvance : args.channels;
    for (int32_t i = 0; i < args.height; ++i) {
        const Sample* srcRow = src + args.rowOffsets[i];
        Sample* d = dstRow;
        for (int32_t j = 0; j < args.width; ++j) {
            const Sample* s = srcRow + args.columnOffsets[j];
            for (int c = 0; c < kCopied; ++c)
                d[c] = s[c];
            d += advance;
        }
        dstRow += args.dstStep;
    }
}

}  // namespace

void nearestKernel3ch8u(const ResizeKernelArgs& args) {
    copyNearest<uint8_t, 3, 0>(args);
}
void nearestKernel3ch16u(const ResizeKernelArgs& args) {
    copyNearest<uint16_t, 3, 0>(args);
}
void nearestKernel3ch32f(const ResizeKernelArgs& args) {
    copyNearest<uint32_t, 3, 0>(args);
}
void nearestKernel1ch8u(const ResizeKernelArgs& args) {
    copyNearest<uint8_t, 1, 1>(args);
}
void nearestKernel1ch16u(const ResizeKernelArgs& args) {
    copyNearest<uint16_t, 1, 1>(args);
}
void nearestKernel1ch32f(const ResizeKernelArgs& args) {
    copyNearest<uint32_t, 1, 1>(args);
}
void nearestKernel4ch8u(const ResizeKernelArgs& args) {
    copyNearest<uint8_t, 4, 4>(args);
}
void nearestKernel4ch16u(const ResizeKernelArgs& args) {
    copyNearest<uint16_t, 4, 4>(args);
}
void nearestKernel4ch32f(const ResizeKernelArgs& args) {
    copyNearest<uint32_t, 4, 4>(args);
}
