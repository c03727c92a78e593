// The body of the super-sampling kernels, shared by the levels. Everything here
// has internal linkage: each level's translation unit gets its own copy, built
// with that level's compiler options, so the linker never substitutes one
// level's code for another's.
//
// A level supplies a policy type with:
//   kSinglePrecision  false: sums in double, rounded to float once per stored
//                     value; true: every product rounded to float before a
//                     single-precision addition, horizontal sums in float
//   kPixelVectors     three- and four-sample 8-bit pixels folded as one vector
//   kIntegerRowBlocks 8-bit and 16-bit source rows added in blocks of 8
//   kJoin             how one-channel runs of 11 or more whole columns join
//                     their four lanes (single precision only)
//   kColumnSums       the level's column-sum routines (mode 0)
//   zero(p, bytes), allocFloats(n)
//
// Float samples on the single-precision levels: a row pass of 11 or more
// values over a row whose address is a multiple of 4 takes the block form from
// the row's first 16-byte boundary, in whole blocks of 8 values; every other
// value takes the scalar form. The forms differ in two steps only: a weighted
// source row adds fl(s * fl(w)) in the block form and fl(s * w) (product in
// double) in the scalar form, and an output is fl(e * fl(scale)) against
// fl(e * scale). The buffer passes decide by the buffer's address, the output
// pass by the destination row's. Several-channel float pixels always take the
// scalar form.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "resample/resample_internal.h"
#include "resample/super_sample.h"
#include "resample/super_sample_byte_paths.h"

namespace {

// Boundaries within this distance of a pixel edge count as on the edge.
constexpr double kEdgeTolerance = 1e-7;

enum class LaneJoin {
    none,     // left to right, one value at a time
    evenOdd,  // (L0 + L2) + (L1 + L3)
    adjacent  // (L0 + L1) + (L2 + L3)
};

// Layouts: 1 one channel, 4 four channels, 3 several channels (three of
// pixelStride samples averaged).
template <int kLayout>
constexpr int kSamplesAveraged = kLayout == 1   ? 1
                                 : kLayout == 4 ? 4
                                                : 3;

template <typename T>
using ModeZeroSum = std::conditional_t<std::is_same_v<T, float>, float, uint32_t>;

// A float store that is sound at any address: a destination row need not
// start on a multiple of 4 bytes.
inline void storeFloat(float* d, float value) {
    std::memcpy(d, &value, sizeof value);
}

template <typename T>
inline void storeSample(T* d, double value) {
    if constexpr (std::is_same_v<T, float>) {
        storeFloat(d, float(value));
    } else {
        // Halves go up; a result above the type's range saturates instead of
        // wrapping (only rounding can push a weighted mean there).
        double rounded = std::trunc(value + 0.5);
        constexpr double kMax = double(std::numeric_limits<T>::max());
        *d = rounded >= kMax ? std::numeric_limits<T>::max() : rounded <= 0 ? T(0) : T(rounded);
    }
}

// The column-sum routines of one level (mode 0), by sample type and layout.
struct ColumnSumSet {
    void (*oneChannel8u)(const uint8_t*, int32_t, int32_t, int32_t, uint32_t*);
    void (*fourChannels8u)(const uint8_t*, int32_t, int32_t, int32_t, uint32_t*);
    void (*severalChannels8u)(const uint8_t*, int32_t, int32_t, int32_t, uint32_t*, int32_t);
    void (*oneChannel16u)(const uint16_t*, int32_t, int32_t, int32_t, uint32_t*);
    void (*fourChannels16u)(const uint16_t*, int32_t, int32_t, int32_t, uint32_t*);
    void (*severalChannels16u)(const uint16_t*, int32_t, int32_t, int32_t, uint32_t*, int32_t);
    void (*oneChannel32f)(const float*, int32_t, int32_t, int32_t, float*);
    void (*fourChannels32f)(const float*, int32_t, int32_t, int32_t, float*);
    void (*severalChannels32f)(const float*, int32_t, int32_t, int32_t, float*, int32_t);
};

template <int kLayout, typename T>
inline void callColumnSums(const ColumnSumSet& set, const T* src, int32_t srcStep, int32_t columns,
                           int32_t rows, ModeZeroSum<T>* sums, int32_t pixelStride) {
    auto pick = [](auto one, auto four, auto several) {
        if constexpr (kLayout == 1) {
            return one;
        } else if constexpr (kLayout == 4) {
            return four;
        } else {
            return several;
        }
    };
    auto call = [&](auto routine) {
        if constexpr (kLayout == 3) {
            routine(src, srcStep, columns, rows, sums, pixelStride);
        } else {
            routine(src, srcStep, columns, rows, sums);
        }
    };
    if constexpr (std::is_same_v<T, uint8_t>) {
        call(pick(set.oneChannel8u, set.fourChannels8u, set.severalChannels8u));
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        call(pick(set.oneChannel16u, set.fourChannels16u, set.severalChannels16u));
    } else {
        call(pick(set.oneChannel32f, set.fourChannels32f, set.severalChannels32f));
    }
}

// --- Row passes into the float buffer -------------------------------------

// Scalar row additions into a float buffer, for `count` values of which each
// pixel of `elements` values contributes its first `averaged`.
template <typename T>
inline void addRowScalar(float* buffer, const T* row, int32_t count, int32_t elements,
                         int32_t averaged) {
    if (averaged == elements) {
        for (int32_t i = 0; i < count; ++i)
            buffer[i] = buffer[i] + float(row[i]);
        return;
    }
    for (int32_t p = 0; p < count; p += elements) {
        for (int32_t s = 0; s < averaged; ++s)
            buffer[p + s] = buffer[p + s] + float(row[p + s]);
    }
}

template <bool kSinglePrecision, typename T>
inline void addRowWeightedScalar(float* buffer, const T* row, int32_t count, int32_t elements,
                                 int32_t averaged, double weight) {
    auto add = [weight](float b, T sample) {
        if constexpr (kSinglePrecision) {
            return b + float(double(sample) * weight);
        } else {
            return float(double(b) + double(sample) * weight);
        }
    };
    for (int32_t p = 0; p < count; p += elements) {
        for (int32_t s = 0; s < averaged; ++s)
            buffer[p + s] = add(buffer[p + s], row[p + s]);
    }
}

// The values [begin, end) of a pass of n values stored from `row` that take
// the block form: none for passes under 11 values or rows whose address is not
// a multiple of 4; otherwise whole blocks of 8 from the row's first 16-byte
// boundary.
struct BlockRange {
    int32_t begin;
    int32_t end;
};

inline BlockRange blockRange(const void* row, int32_t n) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(row);
    if (n < 11 || address % 4 != 0)
        return {n, n};
    const int32_t lead = address % 16 == 0 ? 0 : int32_t(16 - address % 16) / 4;
    return {lead, lead + (n - lead) / 8 * 8};
}

#if RESAMPLE_HAVE_X86
// Whole 8-bit or 16-bit rows in blocks of 8 values into the aligned float
// buffer, for passes of 11 values or more; each value is fl(b + s) either way.
template <typename T>
inline void addRowBlocks(float* buffer, const T* row, int32_t count) {
    int32_t i = 0;
    if (count >= 11) {
        for (; i + 8 <= count; i += 8) {
            __m128i lo, hi;
            widenEight(row + i, &lo, &hi);
            _mm_store_ps(buffer + i, _mm_add_ps(_mm_load_ps(buffer + i), _mm_cvtepi32_ps(lo)));
            _mm_store_ps(buffer + i + 4,
                         _mm_add_ps(_mm_load_ps(buffer + i + 4), _mm_cvtepi32_ps(hi)));
        }
    }
    for (; i < count; ++i)
        buffer[i] = buffer[i] + float(row[i]);
}

// Weighted 8-bit or 16-bit rows: fl(b + fl(s * w)), 8 values per step into
// the aligned buffer, the rest one at a time.
template <typename T>
inline void addRowWeightedBlocks(float* buffer, const T* row, int32_t count, double weight) {
    int32_t i = 0;
    const __m128d w = _mm_set1_pd(weight);
    for (; i + 8 <= count; i += 8) {
        __m128i lo, hi;
        widenEight(row + i, &lo, &hi);
        _mm_store_ps(buffer + i, _mm_add_ps(_mm_load_ps(buffer + i), weightedFour(lo, w)));
        _mm_store_ps(buffer + i + 4, _mm_add_ps(_mm_load_ps(buffer + i + 4), weightedFour(hi, w)));
    }
    for (; i < count; ++i)
        buffer[i] = buffer[i] + float(double(row[i]) * weight);
}

// Whole float rows: fl(b + s) in either form; blocks only for speed.
inline void addFloatRow(float* buffer, const float* row, int32_t count) {
    const BlockRange blocks = blockRange(buffer, count);
    int32_t i = 0;
    for (; i < blocks.begin; ++i)
        buffer[i] = buffer[i] + row[i];
    for (; i < blocks.end; i += 8) {
        _mm_store_ps(buffer + i, _mm_add_ps(_mm_load_ps(buffer + i), _mm_loadu_ps(row + i)));
        _mm_store_ps(buffer + i + 4,
                     _mm_add_ps(_mm_load_ps(buffer + i + 4), _mm_loadu_ps(row + i + 4)));
    }
    for (; i < count; ++i)
        buffer[i] = buffer[i] + row[i];
}

// Weighted float rows: fl(b + fl(s * fl(w))) in the block form, fl(b + fl(s * w))
// with the product in double in the scalar form.
inline void addFloatRowWeighted(float* buffer, const float* row, int32_t count, double weight) {
    const BlockRange blocks = blockRange(buffer, count);
    const __m128 w = _mm_set1_ps(float(weight));
    int32_t i = 0;
    for (; i < blocks.begin; ++i)
        buffer[i] = buffer[i] + float(double(row[i]) * weight);
    for (; i < blocks.end; i += 8) {
        const __m128 lo = _mm_mul_ps(_mm_loadu_ps(row + i), w);
        const __m128 hi = _mm_mul_ps(_mm_loadu_ps(row + i + 4), w);
        _mm_store_ps(buffer + i, _mm_add_ps(_mm_load_ps(buffer + i), lo));
        _mm_store_ps(buffer + i + 4, _mm_add_ps(_mm_load_ps(buffer + i + 4), hi));
    }
    for (; i < count; ++i)
        buffer[i] = buffer[i] + float(double(row[i]) * weight);
}

// Float outputs of n contiguous sums: fl(e * fl(scale)) in the block form,
// fl(e * scale) with the product in double in the scalar form. The blocks
// store aligned into the destination; the sums are read unaligned.
inline void writeFloatRow(float* dst, const float* sums, int32_t n, double scale) {
    const BlockRange blocks = blockRange(dst, n);
    const __m128 narrowScale = _mm_set1_ps(float(scale));
    int32_t i = 0;
    for (; i < blocks.begin; ++i)
        storeFloat(dst + i, float(double(sums[i]) * scale));
    for (; i < blocks.end; i += 8) {
        _mm_store_ps(dst + i, _mm_mul_ps(_mm_loadu_ps(sums + i), narrowScale));
        _mm_store_ps(dst + i + 4, _mm_mul_ps(_mm_loadu_ps(sums + i + 4), narrowScale));
    }
    for (; i < n; ++i)
        storeFloat(dst + i, float(double(sums[i]) * scale));
}
#endif

template <typename T>
inline const T* rowAt(const SuperSampleJob& job, int64_t row) {
    // Rows past the clipped rectangle repeat its last row.
    row = std::min<int64_t>(row, job.srcRows - 1);
    return reinterpret_cast<const T*>(static_cast<const uint8_t*>(job.src) + row * job.srcStep);
}

// One call's state: the row buffer and the source row position.
template <typename T, int kLayout, typename Level>
class SuperSampleRun {
  public:
    explicit SuperSampleRun(const SuperSampleJob& job)
        : job_(job),
          elements_(kLayout == 1   ? 1
                    : kLayout == 4 ? 4
                                   : job.pixelStride),
          nx_(int64_t(std::floor(job.xRatio))),
          ny_(int64_t(std::floor(job.yRatio))),
          fx_(job.xRatio - double(nx_)),
          fy_(job.yRatio - double(ny_)) {}

    ResampleStatus run() {
        if (job_.mode < 0 || job_.mode > 3)
            return resampleOk;
        const int64_t count = int64_t(job_.srcColumns) * elements_;
        // The allocators refuse sizes below 1; sizes beyond 32 bits cannot be asked for.
        if (count <= 0 || count > std::numeric_limits<int32_t>::max() / 4)
            return resampleNoMemory;
        count_ = int32_t(count);
        return job_.mode == 0 ? runWhole() : runFractional();
    }

  private:
    using Sum = ModeZeroSum<T>;

    // 8-bit samples on the levels with pixel vectors and integer row blocks
    // (single precision): the forms of super_sample_byte_paths.h.
    static constexpr bool kByteForms = RESAMPLE_HAVE_X86 && std::is_same_v<T, uint8_t> &&
                                       Level::kPixelVectors && Level::kIntegerRowBlocks &&
                                       Level::kSinglePrecision;
#if RESAMPLE_HAVE_X86
    using WholeByteForm = WholeBytePixels<kSamplesAveraged<kLayout>>;
#endif

    // Float samples on a single-precision level: scalar and block forms.
    static constexpr bool kFloatForms =
        RESAMPLE_HAVE_X86 && Level::kSinglePrecision && std::is_same_v<T, float>;

    // Folds destination pixel k's samples with `fold` and stores them. One- and
    // four-channel sums go into the buffer in place first (pixel k reads only
    // columns k and later, and writes column k after reading it), so the output
    // pass can take the block form over contiguous sums.
    template <typename Fold>
    void foldAndWriteFloats(T* dst, Fold fold) {
        if constexpr (kLayout == 3) {
            for (int32_t k = 0; k < job_.dstWidth; ++k) {
                for (int s = 0; s < 3; ++s)
                    storeSample(dst + k * elements_ + s, double(fold(k, s)) * job_.scale);
            }
        } else {
#if RESAMPLE_HAVE_X86
            for (int32_t k = 0; k < job_.dstWidth; ++k) {
                for (int s = 0; s < kLayout; ++s)
                    buffer_[k * kLayout + s] = fold(k, s);
            }
            writeFloatRow(dst, buffer_, job_.dstWidth * kLayout, job_.scale);
#endif
        }
    }

    // --- mode 0: whole ratios in both directions ---------------------------

    ResampleStatus runWhole() {
#if RESAMPLE_HAVE_X86
        if constexpr (kByteForms) {
            if (elements_ == kSamplesAveraged<kLayout> && WholeByteForm::fits(nx_, ny_) &&
                int64_t(job_.dstWidth) * nx_ <= job_.srcColumns) {
                return runWholeBytes();
            }
        }
#endif
        Sum* sums = reinterpret_cast<Sum*>(resampleAllocBytes(count_ * 4));
        if (sums == nullptr)
            return resampleNoMemory;
        uint8_t* dstRow = static_cast<uint8_t*>(job_.dst);
        int64_t r = 0;
        for (int32_t j = 0; j < job_.dstHeight; ++j, dstRow += job_.dstStep)
            reduceWholeRow(sums, r, dstRow);
        resampleFree(sums);
        return resampleOk;
    }

    // One destination row of a whole-ratio reduction from source rows
    // [r, r + ny), in 32-bit column sums.
    void reduceWholeRow(Sum* sums, int64_t& r, uint8_t* dstRow) {
        Level::zero(sums, count_ * 4);
        const int64_t available = std::clamp<int64_t>(job_.srcRows - r, 0, ny_);
        if (available > 0) {
            callColumnSums<kLayout>(Level::kColumnSums, rowAt<T>(job_, r), job_.srcStep,
                                    job_.srcColumns, int32_t(available), sums, elements_);
        }
        if (available < ny_)
            addRepeatedLastRow(sums, ny_ - available);
        r += ny_;
        writeWholeGroups(sums, reinterpret_cast<T*>(dstRow));
    }

#if RESAMPLE_HAVE_X86
    // 8-bit pixels whose sums fit 16 bits, on the levels with integer row
    // blocks: rows that lie wholly inside the rectangle take the byte form,
    // the last rows (which repeat the rectangle's last row) the general one.
    ResampleStatus runWholeBytes() {
        const WholeByteForm form(job_, nx_, ny_);
        uint16_t* words = reinterpret_cast<uint16_t*>(
            resampleAllocBytes(form.bufferElements() * int32_t(sizeof(uint16_t))));
        Sum* sums = reinterpret_cast<Sum*>(resampleAllocBytes(count_ * 4));
        if (words == nullptr || sums == nullptr) {
            resampleFree(words);
            resampleFree(sums);
            return resampleNoMemory;
        }
        uint8_t* dstRow = static_cast<uint8_t*>(job_.dst);
        int64_t r = 0;
        for (int32_t j = 0; j < job_.dstHeight; ++j, dstRow += job_.dstStep) {
            if (job_.srcRows - r >= ny_) {
                form.reduceRow(rowAt<T>(job_, r), words, dstRow, job_.srcRows - r >= 2 * ny_);
                r += ny_;
            } else {
                reduceWholeRow(sums, r, dstRow);
            }
        }
        resampleFree(words);
        resampleFree(sums);
        return resampleOk;
    }
#endif

    // Rows below the rectangle repeat its last row.
    void addRepeatedLastRow(Sum* sums, int64_t times) {
        const T* last = rowAt<T>(job_, job_.srcRows - 1);
        for (int32_t c = 0; c < job_.srcColumns; ++c) {
            for (int s = 0; s < kSamplesAveraged<kLayout>; ++s) {
                const int32_t i = c * elements_ + s;
                if constexpr (std::is_same_v<T, float>) {
                    for (int64_t t = 0; t < times; ++t)
                        sums[i] = sums[i] + last[i];
                } else {
                    sums[i] = Sum(sums[i] + uint64_t(last[i]) * uint64_t(times));
                }
            }
        }
    }

    void writeWholeGroups(Sum* sums, T* dst) {
        if constexpr (kFloatForms) {
            // Groups are runs of whole columns from a zero start.
            buffer_ = sums;
            foldAndWriteFloats(
                dst, [this](int32_t k, int s) { return wholeRun(0.0f, k * nx_, nx_, s); });
            return;
        }
        for (int32_t k = 0; k < job_.dstWidth; ++k) {
            const int64_t first = k * nx_;
            for (int s = 0; s < kSamplesAveraged<kLayout>; ++s) {
                double value;
                if constexpr (std::is_same_v<T, float>) {
                    double acc = 0;
                    for (int64_t c = first; c < first + nx_; ++c)
                        acc += sums[column(c) + s];
                    value = double(float(acc));
                } else {
                    // 64-bit group sums: a pixel may cover more than 2^32 / 255 samples.
                    uint64_t acc = 0;
                    for (int64_t c = first; c < first + nx_; ++c)
                        acc += sums[column(c) + s];
                    value = double(acc);
                }
                storeSample(dst + k * elements_ + s, value * job_.scale);
            }
        }
    }

    // --- modes 1 to 3: a fractional ratio in at least one direction ---------

    ResampleStatus runFractional() {
        // Slack after the last column lets a pixel vector load four floats.
        constexpr int32_t kSlack = 4;
        float* buffer = Level::allocFloats(count_ + kSlack);
        if (buffer == nullptr)
            return resampleNoMemory;
        if (job_.dstWidth > std::numeric_limits<int32_t>::max() / int32_t(sizeof(PixelPlan)) ||
            !planColumns()) {
            resampleFree(buffer);
            return resampleNoMemory;
        }
        buffer_ = buffer;
        std::fill(buffer_ + count_, buffer_ + count_ + kSlack, 0.0f);
#if RESAMPLE_HAVE_X86
        if constexpr (kByteForms && kLayout != 1) {
            if (maxColumn_ < job_.srcColumns && (elements_ == 3 || elements_ == 4)) {
                const ResampleStatus status =
                    elements_ == 3 ? runFractionalBytes<3>(kSlack) : runFractionalBytes<4>(kSlack);
                resampleFree(plan_);
                resampleFree(buffer);
                return status;
            }
        }
#endif
        uint8_t* dstRow = static_cast<uint8_t*>(job_.dst);
        row_ = 0;
        for (int32_t j = 0; j < job_.dstHeight; ++j, dstRow += job_.dstStep) {
            Level::zero(buffer_, count_ * 4);
            if (job_.mode & 1) {
                addFractionalRows(j);
            } else {
                for (int64_t i = 0; i < ny_; ++i)
                    addWholeRow();
            }
            writeColumns(reinterpret_cast<T*>(dstRow));
        }
        resampleFree(plan_);
        resampleFree(buffer);
        return resampleOk;
    }

#if RESAMPLE_HAVE_X86
    // The byte form of the fractional kernel: a second row buffer (its slack
    // zero as the first's) and the fold plan; nothing is written when either
    // cannot be had.
    template <int kElements>
    ResampleStatus runFractionalBytes(int32_t slack) {
        using Form = FractionalBytePixels<kLayout, kElements>;
        using Fold = typename Form::Fold;
        float* lower = Level::allocFloats(count_ + slack);
        Fold* folds = reinterpret_cast<Fold*>(
            resampleAllocBytes(int32_t(job_.dstWidth * int64_t(sizeof(Fold)))));
        if (lower == nullptr || folds == nullptr ||
            job_.dstWidth > std::numeric_limits<int32_t>::max() / int32_t(sizeof(Fold))) {
            resampleFree(lower);
            resampleFree(folds);
            return resampleNoMemory;
        }
        std::fill(lower + count_, lower + count_ + slack, 0.0f);
        Form form(job_, count_, fy_, ny_);
        form.planFolds(plan_, folds);
        form.run(buffer_, lower, folds);
        resampleFree(lower);
        resampleFree(folds);
        return resampleOk;
    }
#endif

    // Whole rows give fl(b + s) in every form; the blocks only save time.
    void addWholeRow() {
        const T* row = rowAt<T>(job_, row_);
        ++row_;
#if RESAMPLE_HAVE_X86
        if constexpr (kFloatForms) {
            if constexpr (kLayout != 3) {
                addFloatRow(buffer_, row, count_);
                return;
            }
        } else if constexpr (Level::kIntegerRowBlocks && !std::is_same_v<T, float>) {
            // Unused fourth elements of several-channel pixels are never read.
            if (elements_ <= 4) {
                addRowBlocks(buffer_, row, count_);
                return;
            }
        }
#endif
        addRowScalar(buffer_, row, count_, elements_, kSamplesAveraged<kLayout>);
    }

    void addWeightedRow(double weight) {
        const T* row = rowAt<T>(job_, row_);
#if RESAMPLE_HAVE_X86
        if constexpr (kFloatForms) {
            if constexpr (kLayout != 3) {
                addFloatRowWeighted(buffer_, row, count_, weight);
                return;
            }
        } else if constexpr (Level::kIntegerRowBlocks && !std::is_same_v<T, float>) {
            if (elements_ <= 4) {
                addRowWeightedBlocks(buffer_, row, count_, weight);
                return;
            }
        }
#endif
        addRowWeightedScalar<Level::kSinglePrecision>(buffer_, row, count_, elements_,
                                                      kSamplesAveraged<kLayout>, weight);
    }

    // A boundary row gives the share f to the destination row above it and
    // 1 - f to the one below.
    void addFractionalRows(int32_t j) {
        if (j == 0) {
            for (int64_t i = 0; i < ny_; ++i)
                addWholeRow();
            addWeightedRow(fy_);
            share_ = fy_;
            return;
        }
        const double rest = 1 - share_;
        const double whole = std::floor(job_.yRatio - rest + kEdgeTolerance);
        const double next = job_.yRatio - rest - whole;
        // A row already given all but 1e-7 of itself is passed over.
        if (rest > kEdgeTolerance)
            addWeightedRow(rest);
        ++row_;
        for (int64_t i = 0; i < int64_t(whole); ++i)
            addWholeRow();
        if (next > kEdgeTolerance)
            addWeightedRow(next);
        share_ = next;
    }

    int64_t column(int64_t c) const {
        // Columns past the accumulated ones repeat the last one.
        return std::min<int64_t>(c, job_.srcColumns - 1) * elements_;
    }

    float value(int64_t c, int s) const {
        return buffer_[column(c) + s];
    }

    // Sum of `n` whole columns from `first` added to `start`.
    float wholeRun(float start, int64_t first, int64_t n, int s) const {
        if constexpr (kLayout == 1 && Level::kJoin != LaneJoin::none) {
            if (n >= 11)
                return laneRun(start, first, n);
        }
        for (int64_t c = first; c < first + n; ++c)
            start = start + value(c, s);
        return start;
    }

    // One-channel runs of 11 or more: a lead up to the next multiple of 4, then
    // blocks of 8 in four lanes, then the rest, all in single precision.
    float laneRun(float start, int64_t first, int64_t n) const {
        const int64_t end = first + n;
        int64_t c = first;
        const int64_t lead = (4 - first % 4) % 4;
        for (; c < first + lead; ++c)
            start = start + value(c, 0);
        float lane[4] = {start, 0, 0, 0};
        for (; c + 8 <= end; c += 8) {
            for (int j = 0; j < 4; ++j)
                lane[j] = lane[j] + value(c + j, 0);
            for (int j = 0; j < 4; ++j)
                lane[j] = lane[j] + value(c + 4 + j, 0);
        }
        float sum = Level::kJoin == LaneJoin::adjacent ? (lane[0] + lane[1]) + (lane[2] + lane[3])
                                                       : (lane[0] + lane[2]) + (lane[1] + lane[3]);
        for (; c < end; ++c)
            sum = sum + value(c, 0);
        return sum;
    }

    // How destination pixel k folds the buffer's columns: an optional share of
    // its first boundary column, a run of whole columns, and an optional share
    // of its last boundary column. The same for every destination row.
    struct PixelPlan {
        int64_t firstColumn;  // -1: none
        double firstWeight;
        int64_t wholeStart;
        int64_t wholeCount;
        int64_t lastColumn;  // -1: none
        double lastWeight;
    };

    bool planColumns() {
        plan_ = reinterpret_cast<PixelPlan*>(
            resampleAllocBytes(int32_t(job_.dstWidth * sizeof(PixelPlan))));
        if (plan_ == nullptr)
            return false;
        if (!(job_.mode & 2)) {
            for (int32_t k = 0; k < job_.dstWidth; ++k)
                plan_[k] = {-1, 0, k * nx_, nx_, -1, 0};
            maxColumn_ = job_.dstWidth * nx_ - 1;
            return true;
        }
        // Pixel k starts with what is left of the boundary column P, takes m
        // whole columns and a share q of the next boundary column.
        plan_[0] = {-1, 0, 0, nx_, nx_, fx_};
        int64_t boundary = nx_;
        double share = fx_;
        for (int32_t k = 1; k < job_.dstWidth; ++k) {
            const double rest = 1 - share;
            const double whole = std::floor(job_.xRatio - rest + kEdgeTolerance);
            const double next = job_.xRatio - rest - whole;
            const int64_t m = int64_t(whole);
            // A column already given all but 1e-7 of itself is passed over.
            plan_[k] = {rest > kEdgeTolerance ? boundary : -1,         rest, boundary + 1, m,
                        next > kEdgeTolerance ? boundary + m + 1 : -1, next};
            boundary += m + 1;
            share = next;
        }
        const PixelPlan& last = plan_[job_.dstWidth - 1];
        maxColumn_ = std::max(
            {last.firstColumn, last.wholeStart + last.wholeCount - 1, last.lastColumn, nx_});
        return true;
    }

    float foldPixel(const PixelPlan& p, int s) const {
        if constexpr (Level::kSinglePrecision) {
            float sum = p.firstColumn >= 0 ? float(value(p.firstColumn, s) * p.firstWeight) : 0.0f;
            sum = wholeRun(sum, p.wholeStart, p.wholeCount, s);
            if (p.lastColumn >= 0)
                sum = sum + float(value(p.lastColumn, s) * p.lastWeight);
            return sum;
        } else {
            double acc = p.firstColumn >= 0 ? value(p.firstColumn, s) * p.firstWeight : 0.0;
            for (int64_t c = p.wholeStart; c < p.wholeStart + p.wholeCount; ++c)
                acc += value(c, s);
            if (p.lastColumn >= 0)
                acc += value(p.lastColumn, s) * p.lastWeight;
            return float(acc);
        }
    }

    void writeColumns(T* dst) {
        if constexpr (kFloatForms) {
            foldAndWriteFloats(dst, [this](int32_t k, int s) { return foldPixel(plan_[k], s); });
            return;
        }
#if RESAMPLE_HAVE_X86
        if constexpr (Level::kPixelVectors && std::is_same_v<T, uint8_t> && kLayout != 1) {
            if (elements_ == 3 || elements_ == 4) {
                writeColumnsByPixel(dst);
                return;
            }
        }
#endif
        for (int32_t k = 0; k < job_.dstWidth; ++k) {
            for (int s = 0; s < kSamplesAveraged<kLayout>; ++s) {
                storeSample(dst + k * elements_ + s, double(foldPixel(plan_[k], s)) * job_.scale);
            }
        }
    }

#if RESAMPLE_HAVE_X86
    // Three or four samples of a pixel side by side in one vector, each lane
    // with exactly the single-precision steps of foldPixel. The buffer has
    // slack, so a 3-sample pixel may load the next pixel's first sample into
    // the unused fourth lane.
    static __m128 weighted(__m128 v, double weight) {
        const __m128d w = _mm_set1_pd(weight);
        __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(v), w));
        __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), w));
        return _mm_movelh_ps(lo, hi);
    }

    void writeColumnsByPixel(uint8_t* dst) {
        // Reads past the accumulated columns only occur when the destination
        // reaches beyond the rectangle; only then is every index clamped.
        const bool inside = maxColumn_ < job_.srcColumns;
        if (elements_ == 3) {
            inside ? foldPixels<3, false>(dst) : foldPixels<3, true>(dst);
        } else {
            inside ? foldPixels<4, false>(dst) : foldPixels<4, true>(dst);
        }
    }

    template <int kElements, bool kClamp>
    void foldPixels(uint8_t* dst) {
        const float* buffer = buffer_;
        auto load = [&](int64_t c) {
            return _mm_loadu_ps(buffer + (kClamp ? column(c) : c * kElements));
        };
        const __m128d scale = _mm_set1_pd(job_.scale);
        const __m128d half = _mm_set1_pd(0.5);
        const int32_t width = job_.dstWidth;
        for (int32_t k = 0; k < width; ++k) {
            const PixelPlan& p = plan_[k];
            __m128 sum = p.firstColumn >= 0 ? weighted(load(p.firstColumn), p.firstWeight)
                                            : _mm_setzero_ps();
            for (int64_t c = p.wholeStart; c < p.wholeStart + p.wholeCount; ++c) {
                sum = _mm_add_ps(sum, load(c));
            }
            if (p.lastColumn >= 0)
                sum = _mm_add_ps(sum, weighted(load(p.lastColumn), p.lastWeight));
            // trunc(sum * scale + 0.5) in double, saturated to 0..255.
            __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(sum), scale), half);
            __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(sum, sum)), scale), half);
            __m128i ints = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
            __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(ints, ints), ints);
            const uint32_t four = uint32_t(_mm_cvtsi128_si32(bytes));
            uint8_t* out = dst + int64_t(k) * kElements;
            if (kLayout == 4 || (kElements == 3 && k + 1 < width)) {
                // A three-sample pixel's fourth byte is the next pixel's first
                // sample, which that pixel rewrites.
                std::memcpy(out, &four, 4);
            } else {
                out[0] = uint8_t(four);
                out[1] = uint8_t(four >> 8);
                out[2] = uint8_t(four >> 16);
            }
        }
    }
#endif

    const SuperSampleJob& job_;
    const int32_t elements_;
    const int64_t nx_, ny_;
    const double fx_, fy_;
    int32_t count_ = 0;
    float* buffer_ = nullptr;
    PixelPlan* plan_ = nullptr;
    int64_t maxColumn_ = 0;  // the highest column any pixel reads
    int64_t row_ = 0;        // the first source row not wholly used
    double share_ = 0.0;     // the part of row_ already given to the previous row
};

}  // namespace
