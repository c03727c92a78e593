// The window of horizontally filtered source rows that the linear, cubic and
// Lanczos kernels keep in the driver's row buffers.
#pragma once

#include <cstdint>
#include <limits>

#include "resample/resize_kernel_table.h"

// Buffers are tagged with the offset of the source row they hold. Moving the
// window filters only rows it does not hold yet, into buffers whose rows have
// left it, so each source row is filtered once while the destination moves
// through it, whatever the direction of the source step. Rows asked for twice
// (taps clamped at an image edge) share one buffer.
template <typename Value, int kRows>
class ResizeRowWindow {
  public:
    explicit ResizeRowWindow(void* const* buffers) {
        for (int b = 0; b < kRows; ++b) {
            buffers_[b] = static_cast<Value*>(buffers[b]);
            held_[b] = kNothingHeld;
        }
    }

    // Makes the window hold the source rows at offsets[0..kRows-1] and points
    // rows[s] at the buffer that holds offsets[s]. filter(offset, buffer) fills
    // a buffer with the filtered source row at that offset.
    template <typename Filter>
    void hold(const int64_t* offsets, const Value** rows, Filter&& filter) {
        bool needed[kRows] = {};
        int missing[kRows];
        int missingCount = 0;
        for (int s = 0; s < kRows; ++s) {
            int b = find(offsets[s]);
            if (b < 0) {
                missing[missingCount++] = s;
                continue;
            }
            needed[b] = true;
            rows[s] = buffers_[b];
        }
        for (int m = 0; m < missingCount; ++m) {
            const int s = missing[m];
            int b = find(offsets[s]);
            if (b < 0) {
                // Invariant: at most kRows distinct rows are needed, so a buffer
                // whose row left the window is always free.
                b = 0;
                while (needed[b])
                    ++b;
                filter(offsets[s], buffers_[b]);
                held_[b] = offsets[s];
                needed[b] = true;
            }
            rows[s] = buffers_[b];
        }
    }

  private:
    static constexpr int64_t kNothingHeld = std::numeric_limits<int64_t>::min();

    int find(int64_t offset) const {
        for (int b = 0; b < kRows; ++b) {
            if (held_[b] == offset)
                return b;
        }
        return -1;
    }

    Value* buffers_[kRows];
    int64_t held_[kRows];
};

// Runs the separable scheme of a kernel over the destination region: for each
// destination row i, rowsOf(i, offsets) names the kRows source rows it blends,
// the window filters the ones it lacks with filter(offset, buffer), and
// blend(i, rows) writes destination row i from the buffered rows.
template <typename Value, int kRows, typename RowsOf, typename Filter, typename Blend>
void resizeSeparable(const ResizeKernelArgs& args, RowsOf&& rowsOf, Filter&& filter,
                     Blend&& blend) {
    if (args.width <= 0 || args.height <= 0)
        return;
    ResizeRowWindow<Value, kRows> window(args.buffers);
    for (int32_t i = 0; i < args.height; ++i) {
        int64_t offsets[kRows];
        const Value* rows[kRows];
        rowsOf(i, offsets);
        window.hold(offsets, rows, filter);
        blend(i, rows);
    }
}
