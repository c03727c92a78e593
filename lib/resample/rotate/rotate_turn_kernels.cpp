// Exact copies for half and quarter turns with whole-pixel shifts. One set of
// kernels serves every level; none needs vector instructions.
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "resample/rotate/rotate_internal.h"

namespace {

// Copies the elements of one pixel that the layout writes (AC4: three of four).
template <typename T, int Layout>
inline void copyPixel(const uint8_t* from, uint8_t* to) {
    std::memcpy(to, from, sizeof(T) * kRotateLayoutShapes[Layout].written);
}

// Destination pixel j of each row takes source pixel -j of the current source
// row; the source moves up a row as the destination moves down.
template <typename T, int Layout>
void halfTurn(const RotateTurnJob& job) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    constexpr int32_t pixelBytes = shape.stride * static_cast<int32_t>(sizeof(T));
    for (int32_t plane = 0; plane < shape.planes; ++plane) {
        const uint8_t* srcRow = job.src[plane];
        uint8_t* dstRow = job.dst[plane];
        for (int32_t i = 0; i < job.height; ++i) {
            for (int32_t j = 0; j < job.width; ++j) {
                copyPixel<T, Layout>(srcRow - static_cast<ptrdiff_t>(j) * pixelBytes,
                                     dstRow + static_cast<ptrdiff_t>(j) * pixelBytes);
            }
            srcRow -= job.srcStep;
            dstRow += job.dstStep;
        }
    }
}

// Walking across a destination row walks along a source column (down for 90
// degrees, up for 270 through the negated step); each destination row moves
// one source column in `direction`. Columns go in blocks so that the source
// rows touched by a block stay in cache.
template <typename T, int Layout>
void quarterTurn(const RotateTurnJob& job) {
    constexpr RotateLayoutShape shape = kRotateLayoutShapes[Layout];
    constexpr int32_t pixelBytes = shape.stride * static_cast<int32_t>(sizeof(T));
    constexpr int32_t blockColumns = shape.stride == 1 ? 32 : 16;
    const ptrdiff_t rowAdvance = static_cast<ptrdiff_t>(job.direction) * pixelBytes;
    for (int32_t plane = 0; plane < shape.planes; ++plane) {
        const uint8_t* blockSrc = job.src[plane];
        uint8_t* blockDst = job.dst[plane];
        for (int32_t done = 0; done < job.width; done += blockColumns) {
            const int32_t columns = std::min(blockColumns, job.width - done);
            for (int32_t i = 0; i < job.height; ++i) {
                const uint8_t* from = blockSrc + i * rowAdvance;
                uint8_t* to = blockDst + static_cast<ptrdiff_t>(i) * job.dstStep;
                for (int32_t j = 0; j < columns; ++j) {
                    copyPixel<T, Layout>(from, to);
                    from += job.srcStep;
                    to += pixelBytes;
                }
            }
            blockSrc += static_cast<ptrdiff_t>(columns) * job.srcStep;
            blockDst += static_cast<ptrdiff_t>(columns) * pixelBytes;
        }
    }
}

template <int Index>
constexpr RotateTurnFunction turnSlot() {
    constexpr int element = (Index % 18) / 6;
    constexpr int layout = Index % 6;
    using T = typename RotateElementType<element>::type;
    if constexpr (Index < 18) {
        return &halfTurn<T, layout>;
    } else {
        return &quarterTurn<T, layout>;
    }
}

template <size_t... I>
constexpr std::array<RotateTurnFunction, sizeof...(I)> makeTurnTable(std::index_sequence<I...>) {
    return {turnSlot<static_cast<int>(I)>()...};
}

constexpr std::array<RotateTurnFunction, 36> kTurnTable =
    makeTurnTable(std::make_index_sequence<36>());

}  // namespace

const RotateTurnFunction* rotateTurnTable() {
    return kTurnTable.data();
}
