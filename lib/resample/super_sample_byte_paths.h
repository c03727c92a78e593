// Faster forms of the super-sampling kernels for 8-bit pixels of one, three or
// four samples on the SSE2 and SSE3 levels. Each gives exactly the bytes of the
// general form in super_sample_kernel_impl.h: every float is formed by the same
// operations on the same values in the same order; only memory traffic and
// instruction count change.
//
// - Row passes read a source row once: a boundary row that two destination
//   rows share adds its share to the upper row and starts the lower row with
//   its other share. The first contribution to a row buffer is stored rather
//   than added to zero (0 + x is x for the non-negative values here), so the
//   buffers are never cleared.
// - Column folds use a plan of element offsets; a boundary column is widened
//   to double once for both pixels that share it.
// - Whole ratios sum 8-bit rows in 16-bit lanes where they cannot overflow,
//   and fold and round two pixels per vector; a scale that is a power of two
//   rounds with an integer add and shift, which is exact there.
//
// Internal linkage, like the kernel bodies: every level's translation unit
// gets its own copy.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "resample/resample_internal.h"
#include "resample/super_sample.h"

#if RESAMPLE_HAVE_X86
#include <emmintrin.h>
#endif

namespace {

#if RESAMPLE_HAVE_X86

// Eight samples widened to two vectors of four 32-bit integers.
inline void widenEight(const uint8_t* p, __m128i* lo, __m128i* hi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i words =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), zero);
    *lo = _mm_unpacklo_epi16(words, zero);
    *hi = _mm_unpackhi_epi16(words, zero);
}

inline void widenEight(const uint16_t* p, __m128i* lo, __m128i* hi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    *lo = _mm_unpacklo_epi16(words, zero);
    *hi = _mm_unpackhi_epi16(words, zero);
}

// Calls four(offset, ints) for the sixteen samples at p widened to four
// vectors of 32-bit integers, at offsets 0, 4, 8 and 12.
template <typename Four>
inline void forSixteen(const uint8_t* p, Four four) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
    const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
    four(0, _mm_unpacklo_epi16(lo, zero));
    four(4, _mm_unpackhi_epi16(lo, zero));
    four(8, _mm_unpacklo_epi16(hi, zero));
    four(12, _mm_unpackhi_epi16(hi, zero));
}

// Four products fl(s * w), each formed in double and rounded to float.
inline __m128 weightedFour(__m128i ints, __m128d w) {
    __m128 lo = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(ints), w));
    __m128 hi = _mm_cvtpd_ps(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(ints, 8)), w));
    return _mm_movelh_ps(lo, hi);
}

// --- 8-bit row passes into 16-byte aligned float buffers --------------------

// How a row pass treats the buffer: kStore for the row's first contribution
// (the buffer's old contents are ignored), kAdd for the later ones.
enum class RowInto { kStore, kAdd };

template <RowInto kInto>
inline void putFour(float* b, __m128 v) {
    if constexpr (kInto == RowInto::kAdd)
        v = _mm_add_ps(_mm_load_ps(b), v);
    _mm_store_ps(b, v);
}

template <RowInto kInto>
inline void putOne(float* b, float v) {
    *b = kInto == RowInto::kAdd ? *b + v : v;
}

// A whole row: fl(b + s), or s.
template <RowInto kInto>
inline void byteRow(float* buffer, const uint8_t* row, int32_t n) {
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        forSixteen(row + i, [buffer, i](int h, __m128i ints) {
            putFour<kInto>(buffer + i + h, _mm_cvtepi32_ps(ints));
        });
    }
    for (; i < n; ++i)
        putOne<kInto>(buffer + i, float(row[i]));
}

// A row weighted by w: fl(b + fl(s * w)), or fl(s * w).
template <RowInto kInto>
inline void weightedByteRow(float* buffer, const uint8_t* row, int32_t n, double weight) {
    const __m128d w = _mm_set1_pd(weight);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        forSixteen(row + i, [buffer, i, w](int h, __m128i ints) {
            putFour<kInto>(buffer + i + h, weightedFour(ints, w));
        });
    }
    for (; i < n; ++i)
        putOne<kInto>(buffer + i, float(double(row[i]) * weight));
}

// A boundary row shared by two destination rows: its share `upperWeight` goes
// into `upper` (stored or added), and `lower`, whose first contribution it is,
// starts with the share `lowerWeight`. Each sample is widened to double once.
template <RowInto kInto>
inline void splitByteRow(float* upper, float* lower, const uint8_t* row, int32_t n,
                         double upperWeight, double lowerWeight) {
    const __m128d wu = _mm_set1_pd(upperWeight);
    const __m128d wl = _mm_set1_pd(lowerWeight);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        forSixteen(row + i, [upper, lower, i, wu, wl](int h, __m128i ints) {
            const __m128d lo = _mm_cvtepi32_pd(ints);
            const __m128d hi = _mm_cvtepi32_pd(_mm_srli_si128(ints, 8));
            putFour<kInto>(upper + i + h, _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(lo, wu)),
                                                        _mm_cvtpd_ps(_mm_mul_pd(hi, wu))));
            _mm_store_ps(lower + i + h, _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(lo, wl)),
                                                      _mm_cvtpd_ps(_mm_mul_pd(hi, wl))));
        });
    }
    for (; i < n; ++i) {
        putOne<kInto>(upper + i, float(double(row[i]) * upperWeight));
        lower[i] = float(double(row[i]) * lowerWeight);
    }
}

// A weight that is exactly a float. Its product with an 8-bit sample (8 significant bits) or a
// float sum (24) is then exact in double, so fl(s * w) formed in double and rounded to float
// is the correctly rounded product, which one single-precision multiply gives. The values
// multiplied here are 0 or far above the smallest normal float.
inline bool isFloatWeight(double weight) {
    const float narrow = float(weight);
    return double(narrow) == weight && narrow >= 1e-30f;
}

// weightedByteRow for a float weight: the products in single precision.
template <RowInto kInto>
inline void floatWeightedByteRow(float* buffer, const uint8_t* row, int32_t n, float weight) {
    const __m128 w = _mm_set1_ps(weight);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        forSixteen(row + i, [buffer, i, w](int h, __m128i ints) {
            putFour<kInto>(buffer + i + h, _mm_mul_ps(_mm_cvtepi32_ps(ints), w));
        });
    }
    for (; i < n; ++i)
        putOne<kInto>(buffer + i, float(row[i]) * weight);
}

// splitByteRow for two float weights.
template <RowInto kInto>
inline void floatSplitByteRow(float* upper, float* lower, const uint8_t* row, int32_t n,
                              float upperWeight, float lowerWeight) {
    const __m128 wu = _mm_set1_ps(upperWeight);
    const __m128 wl = _mm_set1_ps(lowerWeight);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        forSixteen(row + i, [upper, lower, i, wu, wl](int h, __m128i ints) {
            const __m128 samples = _mm_cvtepi32_ps(ints);
            putFour<kInto>(upper + i + h, _mm_mul_ps(samples, wu));
            _mm_store_ps(lower + i + h, _mm_mul_ps(samples, wl));
        });
    }
    for (; i < n; ++i) {
        putOne<kInto>(upper + i, float(row[i]) * upperWeight);
        lower[i] = float(row[i]) * lowerWeight;
    }
}

// Four sums rounded as storeSample rounds: trunc(e * scale + 0.5) in double,
// saturated to 0..255; the four bytes come back in the low 32 bits.
inline __m128i roundFour(__m128 sum, __m128d scale) {
    const __m128d half = _mm_set1_pd(0.5);
    __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(sum), scale), half);
    __m128d hi = _mm_add_pd(_mm_mul_pd(_mm_cvtps_pd(_mm_movehl_ps(sum, sum)), scale), half);
    __m128i ints = _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
    return _mm_packus_epi16(_mm_packs_epi32(ints, ints), ints);
}

// --- Fractional ratios: 8-bit pixels of three or four elements -------------

// The fractional kernel for 8-bit pixels of kElements (3 or 4) elements, of
// which all four (layout 4) or the first three (layout 3) are averaged. The
// caller has checked that no pixel reads past the accumulated columns.
template <int kLayout, int kElements>
class FractionalBytePixels {
  public:
    // How destination pixel k folds the row buffer, in element offsets. A
    // pixel whose first column is the previous pixel's last takes that
    // column's share from the previous pixel (`carried`).
    struct Fold {
        int32_t first;  // -1: none (or carried)
        int32_t wholeStart;
        int32_t wholeEnd;
        int32_t last;  // -1: none
        double firstWeight;
        double lastWeight;
        double carryWeight;  // the next pixel's share of column `last`
        bool carried;
        bool carries;
        bool narrow;  // every weight used is a float: single-precision products are exact
    };

    FractionalBytePixels(const SuperSampleJob& job, int32_t count, double fy, int64_t ny)
        : job_(job), count_(count), fy_(fy), ny_(ny) {}

    // Fills the fold plan from the general kernel's column plan: first and
    // last columns (-1 for none), their weights, and the whole-column runs.
    template <typename PixelPlan>
    void planFolds(const PixelPlan* plan, Fold* folds) const {
        const int32_t width = job_.dstWidth;
        for (int32_t k = 0; k < width; ++k) {
            const PixelPlan& p = plan[k];
            Fold& f = folds[k];
            f.first = p.firstColumn >= 0 ? int32_t(p.firstColumn) * kElements : -1;
            f.wholeStart = int32_t(p.wholeStart) * kElements;
            f.wholeEnd = int32_t(p.wholeStart + p.wholeCount) * kElements;
            f.last = p.lastColumn >= 0 ? int32_t(p.lastColumn) * kElements : -1;
            f.firstWeight = p.firstWeight;
            f.lastWeight = p.lastWeight;
            f.carryWeight = 0;
            f.carried = false;
            f.carries = false;
        }
        // A share of exactly 1 is the whole column: fl(v * 1) = v, and so is
        // 0 + v for the sums here, so the column joins the whole run.
        for (int32_t k = 0; k < width; ++k) {
            Fold& f = folds[k];
            if (f.first >= 0 && f.firstWeight == 1.0 && f.first + kElements == f.wholeStart) {
                f.wholeStart = f.first;
                f.first = -1;
            }
            if (f.last >= 0 && f.lastWeight == 1.0 && f.last == f.wholeEnd) {
                f.wholeEnd += kElements;
                f.last = -1;
            }
        }
        for (int32_t k = 0; k + 1 < width; ++k) {
            if (folds[k].last >= 0 && folds[k].last == folds[k + 1].first) {
                folds[k].carries = true;
                folds[k].carryWeight = folds[k + 1].firstWeight;
                folds[k + 1].carried = true;
            }
        }
        for (int32_t k = 0; k < width; ++k) {
            Fold& f = folds[k];
            f.narrow = (f.first < 0 || f.carried || isFloatWeight(f.firstWeight)) &&
                       (f.last < 0 || isFloatWeight(f.lastWeight)) &&
                       (!f.carries || isFloatWeight(f.carryWeight));
        }
    }

    // Runs every destination row with the two row buffers (count + 4 floats
    // each, 16-byte aligned, the 4 past the end zero) and the fold plan.
    void run(float* upper, float* lower, const Fold* folds) {
        uint8_t* dstRow = static_cast<uint8_t*>(job_.dst);
        bool lowerSeeded = false;
        int64_t row = 0;
        double share = 0.0;
        for (int32_t j = 0; j < job_.dstHeight; ++j, dstRow += job_.dstStep) {
            const bool seeded = lowerSeeded;
            lowerSeeded = (job_.mode & 1)
                              ? gatherFractionalRows(j, upper, lower, seeded, row, share)
                              : gatherWholeRows(upper, row);
            foldRow(upper, folds, dstRow);
            std::swap(upper, lower);
        }
    }

  private:
    const uint8_t* rowAt(int64_t row) const {
        row = std::min<int64_t>(row, job_.srcRows - 1);
        return static_cast<const uint8_t*>(job_.src) + row * job_.srcStep;
    }

    // `empty` says whether the buffer has had no contribution yet.
    void addWhole(float* buffer, int64_t row, bool& empty) {
        if (empty)
            byteRow<RowInto::kStore>(buffer, rowAt(row), count_);
        else
            byteRow<RowInto::kAdd>(buffer, rowAt(row), count_);
        empty = false;
    }

    // A weight of exactly 1 gives fl(s * 1) = s, the whole row.
    void addWeighted(float* buffer, int64_t row, double weight, bool& empty) {
        if (weight == 1.0)
            return addWhole(buffer, row, empty);
        const uint8_t* samples = rowAt(row);
        if (isFloatWeight(weight)) {
            if (empty)
                floatWeightedByteRow<RowInto::kStore>(buffer, samples, count_, float(weight));
            else
                floatWeightedByteRow<RowInto::kAdd>(buffer, samples, count_, float(weight));
        } else if (empty) {
            weightedByteRow<RowInto::kStore>(buffer, samples, count_, weight);
        } else {
            weightedByteRow<RowInto::kAdd>(buffer, samples, count_, weight);
        }
        empty = false;
    }

    void addSplit(float* buffer, float* lower, int64_t row, double weight, double lowerWeight,
                  bool& empty) {
        const uint8_t* samples = rowAt(row);
        if (isFloatWeight(weight) && isFloatWeight(lowerWeight)) {
            const float wu = float(weight), wl = float(lowerWeight);
            if (empty)
                floatSplitByteRow<RowInto::kStore>(buffer, lower, samples, count_, wu, wl);
            else
                floatSplitByteRow<RowInto::kAdd>(buffer, lower, samples, count_, wu, wl);
        } else if (empty) {
            splitByteRow<RowInto::kStore>(buffer, lower, samples, count_, weight, lowerWeight);
        } else {
            splitByteRow<RowInto::kAdd>(buffer, lower, samples, count_, weight, lowerWeight);
        }
        empty = false;
    }

    static void clearIfEmpty(float* buffer, int32_t count, bool empty) {
        if (empty)
            std::memset(buffer, 0, size_t(count) * sizeof(float));
    }

    bool gatherWholeRows(float* buffer, int64_t& row) {
        bool empty = true;
        for (int64_t i = 0; i < ny_; ++i)
            addWhole(buffer, row++, empty);
        clearIfEmpty(buffer, count_, empty);
        return false;
    }

    // The rows of destination row j as the general kernel walks them (a share
    // of the row above, whole rows, a share of the row below); the lower
    // boundary row also seeds the next destination row when that row takes a
    // share of it. Returns whether it did.
    bool gatherFractionalRows(int32_t j, float* buffer, float* lower, bool seeded, int64_t& row,
                              double& share) {
        bool empty = !seeded;
        double next;
        if (j == 0) {
            for (int64_t i = 0; i < ny_; ++i)
                addWhole(buffer, row++, empty);
            next = fy_;
        } else {
            const double rest = 1 - share;
            const double whole = std::floor(job_.yRatio - rest + kEdgeTolerance);
            next = job_.yRatio - rest - whole;
            // A seeded buffer already holds this share of the row.
            if (rest > kEdgeTolerance && !seeded)
                addWeighted(buffer, row, rest, empty);
            ++row;
            for (int64_t i = 0; i < int64_t(whole); ++i)
                addWhole(buffer, row++, empty);
        }
        share = next;
        // The first row always takes its share of the boundary row.
        const bool takesNext = j == 0 || next > kEdgeTolerance;
        const bool lowerTakes = j + 1 < job_.dstHeight && 1 - next > kEdgeTolerance;
        bool seeds = false;
        if (takesNext && lowerTakes) {
            addSplit(buffer, lower, row, next, 1 - next, empty);
            seeds = true;
        } else if (takesNext) {
            addWeighted(buffer, row, next, empty);
        }
        clearIfEmpty(buffer, count_, empty);
        return seeds;
    }

    // The general kernel's foldPixels, with the boundary columns widened once
    // and, for three- and four-sample pixels, two pixels rounded together.
    void foldRow(const float* buffer, const Fold* folds, uint8_t* dst) const {
        const __m128d scale = _mm_set1_pd(job_.scale);
        const int32_t width = job_.dstWidth;
        __m128 carry = _mm_setzero_ps();
        int32_t k = 0;
        if constexpr (kLayout == kElements) {
            for (; k + 2 <= width; k += 2) {
                const __m128 a = foldPixel(buffer, folds[k], carry);
                const __m128 b = foldPixel(buffer, folds[k + 1], carry);
                storePair(a, b, scale, dst + int64_t(k) * kElements, k + 2 < width);
            }
        }
        for (; k < width; ++k) {
            const __m128 sum = foldPixel(buffer, folds[k], carry);
            const uint32_t four = uint32_t(_mm_cvtsi128_si32(roundFour(sum, scale)));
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

    // Pixel f's sum: its first column's share (or the carried one), its whole
    // columns, and its last column's share, whose other share is carried to
    // the next pixel.
    static __m128 foldPixel(const float* buffer, const Fold& f, __m128& carry) {
        __m128 sum;
        if (f.carried) {
            sum = carry;
        } else if (f.first >= 0) {
            const __m128 v = _mm_loadu_ps(buffer + f.first);
            sum = f.narrow ? _mm_mul_ps(v, _mm_set1_ps(float(f.firstWeight)))
                           : weightedPixel(v, f.firstWeight);
        } else {
            sum = _mm_setzero_ps();
        }
        for (int32_t c = f.wholeStart; c < f.wholeEnd; c += kElements)
            sum = _mm_add_ps(sum, _mm_loadu_ps(buffer + c));
        if (f.last >= 0) {
            const __m128 v = _mm_loadu_ps(buffer + f.last);
            if (f.narrow) {
                sum = _mm_add_ps(sum, _mm_mul_ps(v, _mm_set1_ps(float(f.lastWeight))));
                if (f.carries)
                    carry = _mm_mul_ps(v, _mm_set1_ps(float(f.carryWeight)));
            } else {
                const __m128d lo = _mm_cvtps_pd(v);
                const __m128d hi = _mm_cvtps_pd(_mm_movehl_ps(v, v));
                sum = _mm_add_ps(sum, weightedHalves(lo, hi, f.lastWeight));
                if (f.carries)
                    carry = weightedHalves(lo, hi, f.carryWeight);
            }
        }
        return sum;
    }

    // trunc(e * scale + 0.5) of two doubles, as 32-bit integers in lanes 0-1.
    static __m128i roundTwo(__m128d values, __m128d scale) {
        return _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(values, scale), _mm_set1_pd(0.5)));
    }

    // Two adjacent pixels a and b rounded as roundFour rounds them and stored;
    // `spare` says whether the byte after b may be written (three samples).
    static void storePair(__m128 a, __m128 b, __m128d scale, uint8_t* out, bool spare) {
        __m128i ints;
        if constexpr (kElements == 4) {
            const __m128i ia =
                _mm_unpacklo_epi64(roundTwo(_mm_cvtps_pd(a), scale),
                                   roundTwo(_mm_cvtps_pd(_mm_movehl_ps(a, a)), scale));
            const __m128i ib =
                _mm_unpacklo_epi64(roundTwo(_mm_cvtps_pd(b), scale),
                                   roundTwo(_mm_cvtps_pd(_mm_movehl_ps(b, b)), scale));
            ints = _mm_packs_epi32(ia, ib);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(ints, ints));
        } else {
            // Six samples in three pairs: (a0, a1), (a2, b2), (b0, b1).
            const __m128i i0 = roundTwo(_mm_cvtps_pd(a), scale);
            const __m128i i1 = roundTwo(_mm_cvtps_pd(_mm_unpackhi_ps(a, b)), scale);
            const __m128i i2 = roundTwo(_mm_cvtps_pd(b), scale);
            ints = _mm_packs_epi32(_mm_unpacklo_epi64(i0, i1),
                                   _mm_unpacklo_epi64(i2, _mm_srli_si128(i1, 4)));
            const __m128i bytes = _mm_packus_epi16(ints, ints);
            // a's fourth byte lands on b's first sample, which b rewrites.
            const uint32_t first = uint32_t(_mm_cvtsi128_si32(bytes));
            const uint32_t second = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
            std::memcpy(out, &first, 4);
            if (spare) {
                std::memcpy(out + 3, &second, 4);
            } else {
                out[3] = uint8_t(second);
                out[4] = uint8_t(second >> 8);
                out[5] = uint8_t(second >> 16);
            }
        }
    }

    static __m128 weightedHalves(__m128d lo, __m128d hi, double weight) {
        const __m128d w = _mm_set1_pd(weight);
        return _mm_movelh_ps(_mm_cvtpd_ps(_mm_mul_pd(lo, w)), _mm_cvtpd_ps(_mm_mul_pd(hi, w)));
    }

    static __m128 weightedPixel(__m128 v, double weight) {
        return weightedHalves(_mm_cvtps_pd(v), _mm_cvtps_pd(_mm_movehl_ps(v, v)), weight);
    }

    static constexpr double kEdgeTolerance = 1e-7;

    const SuperSampleJob& job_;
    const int32_t count_;
    const double fy_;
    const int64_t ny_;
};

// --- Whole ratios: 8-bit pixels of one, three or four elements --------------

// Whole ratios nx by ny on 8-bit pixels of kElements elements (1, 3 or 4, all
// averaged), for a destination row whose ny source rows all lie inside the
// rectangle and whose dstWidth x nx columns lie inside the accumulated ones.
// Every sum fits 16 bits (nx x ny x 255 plus the rounding half), so it is
// exact in 16-bit lanes; the mean is rounded as storeSample rounds it.
template <int kElements>
class WholeBytePixels {
  public:
    WholeBytePixels(const SuperSampleJob& job, int64_t nx, int64_t ny)
        : job_(job), nx_(int32_t(nx)), ny_(int32_t(ny)), shift_(integerShift(job.scale, nx * ny)) {}

    // Whether the 16-bit form holds for these ratios.
    static bool fits(int64_t nx, int64_t ny) { return nx >= 1 && ny >= 1 && nx * ny <= 256; }

    // Elements of the column-sum buffer, slack included.
    int32_t bufferElements() const { return job_.dstWidth * nx_ * kElements + 8; }

    // One destination row from source rows [row, row + ny); `sums` holds
    // bufferElements() 16-byte aligned elements. `more` says whether the ny
    // rows after these lie inside the rectangle too (they are prefetched).
    void reduceRow(const uint8_t* firstRow, uint16_t* sums, uint8_t* dst, bool more) const {
        if constexpr (kElements != 1) {
            if (halves()) {
                halveRow(firstRow, dst, more);
                return;
            }
        }
        const int32_t n = job_.dstWidth * nx_ * kElements;
        if (more)
            prefetchRows(firstRow + ny_ * job_.srcStep, n);
        sumRows(firstRow, n, sums);
        if constexpr (kElements == 1) {
            foldSingles(sums, dst);
        } else {
            foldPixels(sums, dst);
        }
    }

  private:
    // k when the scale is exactly 2^-k (1 <= k <= 15) and every sum of
    // `samples` values plus 2^(k-1) fits 16 bits; the integer rounding
    // (e + 2^(k-1)) >> k then equals trunc(e * scale + 0.5). -1 otherwise.
    static int integerShift(double scale, int64_t samples) {
        int exponent = 0;
        const double mantissa = std::frexp(scale, &exponent);
        const int k = 1 - exponent;
        if (mantissa != 0.5 || k < 1 || k > 15 || samples * 255 + (int64_t{1} << (k - 1)) > 65535)
            return -1;
        return k;
    }

    // sums[i] = the sum of element i over the ny rows: the first row widened
    // into the buffer, the others added, each row read in one sequential pass.
    void sumRows(const uint8_t* firstRow, int32_t n, uint16_t* sums) const {
        const __m128i zero = _mm_setzero_si128();
        const uint8_t* row = firstRow;
        int32_t i = 0;
        for (; i + 16 <= n; i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            __m128i* out = reinterpret_cast<__m128i*>(sums + i);
            _mm_store_si128(out, _mm_unpacklo_epi8(bytes, zero));
            _mm_store_si128(out + 1, _mm_unpackhi_epi8(bytes, zero));
        }
        for (; i < n; ++i)
            sums[i] = row[i];
        for (int32_t r = 1; r < ny_; ++r) {
            row += job_.srcStep;
            for (i = 0; i + 16 <= n; i += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
                __m128i* out = reinterpret_cast<__m128i*>(sums + i);
                _mm_store_si128(out,
                                _mm_add_epi16(_mm_load_si128(out), _mm_unpacklo_epi8(bytes, zero)));
                _mm_store_si128(out + 1, _mm_add_epi16(_mm_load_si128(out + 1),
                                                       _mm_unpackhi_epi8(bytes, zero)));
            }
            for (; i < n; ++i)
                sums[i] = uint16_t(sums[i] + row[i]);
        }
        // The slack read by the last pixel's unused lane.
        std::memset(sums + n, 0, 8 * sizeof(uint16_t));
    }

    // Halving in both directions with the scale exactly 1/4: each mean is
    // (a + b + c + d + 2) >> 2 of two horizontally adjacent samples a, b of
    // the upper row and c, d of the lower one, which byte averages give in
    // sixteen lanes at once: avg(avg(a, c), avg(b, d)) rounds up at most once
    // too often, exactly when one of the inner averages rounded and the two
    // differ in their lowest bit. (Checked over all 2^32 inputs.)
    static __m128i meanOfFour(__m128i a, __m128i b, __m128i c, __m128i d) {
        const __m128i x = _mm_avg_epu8(a, c);
        const __m128i y = _mm_avg_epu8(b, d);
        const __m128i rounded = _mm_or_si128(_mm_xor_si128(a, c), _mm_xor_si128(b, d));
        const __m128i excess =
            _mm_and_si128(_mm_and_si128(rounded, _mm_xor_si128(x, y)), _mm_set1_epi8(1));
        return _mm_sub_epi8(_mm_avg_epu8(x, y), excess);
    }

    static __m128i loadBytes(const uint8_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }

    bool halves() const { return nx_ == 2 && ny_ == 2 && job_.scale == 0.25; }

    // A halving row: four pixels a step for four-element pixels (even and
    // odd source pixels separated by a shuffle), three for three-element
    // pixels (every lane computed, every sixth triple kept); the last pixels
    // one sample at a time.
    // The ny rows from `first`, `bytes` long, asked into the cache while the
    // rows before them are reduced: the processor's own prefetching alone
    // leaves these passes waiting on memory.
    void prefetchRows(const uint8_t* first, int64_t bytes) const {
        for (int32_t r = 0; r < ny_; ++r, first += job_.srcStep) {
            for (int64_t at = 0; at < bytes; at += 64)
                _mm_prefetch(reinterpret_cast<const char*>(first + at), _MM_HINT_T0);
        }
    }

    void halveRow(const uint8_t* upper, uint8_t* dst, bool more) const {
        const uint8_t* lower = upper + job_.srcStep;
        const int32_t width = job_.dstWidth;
        if (more)
            prefetchRows(upper + 2 * job_.srcStep, int64_t(width) * 2 * kElements);
        int32_t k = 0;
        if constexpr (kElements == 4) {
            for (; k + 4 <= width; k += 4) {
                const int64_t at = int64_t(k) * 8;
                const __m128 u0 = _mm_castsi128_ps(loadBytes(upper + at));
                const __m128 u1 = _mm_castsi128_ps(loadBytes(upper + at + 16));
                const __m128 l0 = _mm_castsi128_ps(loadBytes(lower + at));
                const __m128 l1 = _mm_castsi128_ps(loadBytes(lower + at + 16));
                const __m128i means =
                    meanOfFour(_mm_castps_si128(_mm_shuffle_ps(u0, u1, _MM_SHUFFLE(2, 0, 2, 0))),
                               _mm_castps_si128(_mm_shuffle_ps(u0, u1, _MM_SHUFFLE(3, 1, 3, 1))),
                               _mm_castps_si128(_mm_shuffle_ps(l0, l1, _MM_SHUFFLE(2, 0, 2, 0))),
                               _mm_castps_si128(_mm_shuffle_ps(l0, l1, _MM_SHUFFLE(3, 1, 3, 1))));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + int64_t(k) * 4), means);
            }
        } else {
            // Lanes 0-2, 6-8 and 12-14 hold three destination pixels; the
            // loads reach one byte into the fourth pixel's source, and the
            // store's last seven bytes are rewritten by the next step.
            const __m128i first = _mm_setr_epi8(-1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
            const __m128i second = _mm_slli_si128(first, 3);
            const __m128i third = _mm_slli_si128(first, 6);
            for (; k + 6 <= width; k += 3) {
                const int64_t at = int64_t(k) * 6;
                const __m128i means = meanOfFour(loadBytes(upper + at), loadBytes(upper + at + 3),
                                                 loadBytes(lower + at), loadBytes(lower + at + 3));
                const __m128i packed =
                    _mm_or_si128(_mm_and_si128(means, first),
                                 _mm_or_si128(_mm_and_si128(_mm_srli_si128(means, 3), second),
                                              _mm_and_si128(_mm_srli_si128(means, 6), third)));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + int64_t(k) * 3), packed);
            }
        }
        for (; k < width; ++k) {
            const int64_t at = int64_t(k) * 2 * kElements;
            for (int s = 0; s < kElements; ++s) {
                const int sum = upper[at + s] + upper[at + kElements + s] + lower[at + s] +
                                lower[at + kElements + s];
                dst[int64_t(k) * kElements + s] = uint8_t((sum + 2) >> 2);
            }
        }
    }

    // Eight 16-bit sums rounded to bytes (the low 8 bytes of the result).
    __m128i roundEight(__m128i sums) const {
        if (shift_ > 0) {
            const __m128i half = _mm_set1_epi16(int16_t(1 << (shift_ - 1)));
            const __m128i means =
                _mm_srl_epi16(_mm_add_epi16(sums, half), _mm_cvtsi32_si128(shift_));
            return _mm_packus_epi16(means, means);
        }
        const __m128i zero = _mm_setzero_si128();
        const __m128i lo = roundInts(_mm_unpacklo_epi16(sums, zero));
        const __m128i hi = roundInts(_mm_unpackhi_epi16(sums, zero));
        const __m128i words = _mm_packs_epi32(lo, hi);
        return _mm_packus_epi16(words, words);
    }

    // trunc(e * scale + 0.5) of four 32-bit sums, in double.
    __m128i roundInts(__m128i ints) const {
        const __m128d scale = _mm_set1_pd(job_.scale);
        const __m128d half = _mm_set1_pd(0.5);
        const __m128d lo = _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(ints), scale), half);
        const __m128d hi =
            _mm_add_pd(_mm_mul_pd(_mm_cvtepi32_pd(_mm_srli_si128(ints, 8)), scale), half);
        return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
    }

    // Pixels of three or four elements, two to a vector: pixel k in lanes 0-3,
    // pixel k + 1 in lanes 4-7, each the sum of its nx source pixels.
    void foldPixels(const uint16_t* sums, uint8_t* dst) const {
        const int32_t width = job_.dstWidth;
        const int32_t pixelSpan = nx_ * kElements;
        int32_t k = 0;
        for (; k + 2 <= width; k += 2) {
            const uint16_t* a = sums + int64_t(k) * pixelSpan;
            const uint16_t* b = a + pixelSpan;
            __m128i acc = pairAt(a, b);
            for (int32_t c = 1; c < nx_; ++c)
                acc = _mm_add_epi16(acc, pairAt(a + c * kElements, b + c * kElements));
            const __m128i bytes = roundEight(acc);
            uint8_t* out = dst + int64_t(k) * kElements;
            if constexpr (kElements == 4) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), bytes);
            } else {
                const uint32_t first = uint32_t(_mm_cvtsi128_si32(bytes));
                const uint32_t second = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 4)));
                // Each four-byte store's last byte is the next pixel's first,
                // which that pixel rewrites; the row's last pixel writes three.
                std::memcpy(out, &first, 4);
                storeThree(out + 3, second, k + 2 < width);
            }
        }
        if (k < width) {
            const uint16_t* a = sums + int64_t(k) * pixelSpan;
            __m128i acc = loadFour(a);
            for (int32_t c = 1; c < nx_; ++c)
                acc = _mm_add_epi16(acc, loadFour(a + c * kElements));
            const uint32_t bytes = uint32_t(_mm_cvtsi128_si32(roundEight(acc)));
            uint8_t* out = dst + int64_t(k) * kElements;
            if constexpr (kElements == 4)
                std::memcpy(out, &bytes, 4);
            else
                storeThree(out, bytes, false);
        }
    }

    static void storeThree(uint8_t* out, uint32_t bytes, bool spare) {
        if (spare) {
            std::memcpy(out, &bytes, 4);
        } else {
            out[0] = uint8_t(bytes);
            out[1] = uint8_t(bytes >> 8);
            out[2] = uint8_t(bytes >> 16);
        }
    }

    static __m128i loadFour(const uint16_t* p) {
        return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
    }

    static __m128i pairAt(const uint16_t* a, const uint16_t* b) {
        return _mm_castpd_si128(
            _mm_loadh_pd(_mm_castsi128_pd(loadFour(a)), reinterpret_cast<const double*>(b)));
    }

    // One-element pixels: each group of nx sums added one by one, eight
    // destination pixels rounded together.
    void foldSingles(const uint16_t* sums, uint8_t* dst) const {
        const int32_t width = job_.dstWidth;
        int32_t k = 0;
        alignas(16) uint16_t groups[8];
        for (; k + 8 <= width; k += 8) {
            for (int g = 0; g < 8; ++g)
                groups[g] = groupSum(sums + int64_t(k + g) * nx_);
            const __m128i bytes =
                roundEight(_mm_load_si128(reinterpret_cast<const __m128i*>(groups)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + k), bytes);
        }
        if (k < width) {
            std::memset(groups, 0, sizeof groups);
            for (int g = 0; k + g < width; ++g)
                groups[g] = groupSum(sums + int64_t(k + g) * nx_);
            alignas(16) uint8_t bytes[16];
            _mm_store_si128(reinterpret_cast<__m128i*>(bytes),
                            roundEight(_mm_load_si128(reinterpret_cast<const __m128i*>(groups))));
            std::memcpy(dst + k, bytes, size_t(width - k));
        }
    }

    uint16_t groupSum(const uint16_t* p) const {
        uint32_t sum = 0;
        for (int32_t c = 0; c < nx_; ++c)
            sum += p[c];
        return uint16_t(sum);
    }

    const SuperSampleJob& job_;
    const int32_t nx_;
    const int32_t ny_;
    const int shift_;
};

#endif  // RESAMPLE_HAVE_X86

}  // namespace
