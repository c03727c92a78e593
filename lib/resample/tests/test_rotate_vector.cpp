// The vector levels' rotation row functions against the same arithmetic done
// one value at a time (rotate_vector_reference.h): every kind and
// interpolation on every vector level, spans of every length across the
// four-pixel blocks, empty rows, positions on whole and half pixels and a
// little outside the image, and steps that are not multiples of the element.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "resample/resample_internal.h"
#include "resample/rotate/rotate_internal.h"
#include "rotate_vector_reference.h"

#if RESAMPLE_HAVE_X86

namespace {

// Decodes a slot number into element, layout and method, with method varying fastest. Slot 31 is
// element 31 / 18 = 1, layout (31 / 3) % 6 = 4 and method 31 % 3 = 1, the linear one. The order
// has to agree with rotateRowSlot, because the test uses one slot number to index both this table
// and the level's own.
template <typename Real, int Slot>
constexpr RotateRowFunction referenceSlot() {
    constexpr int element = Slot / 18;
    constexpr int layout = (Slot / 3) % 6;
    using T = typename RotateElementType<element>::type;
    if constexpr (Slot % 3 == 0) {
        return &rotate_reference::rowsNearest<T, layout, Real>;
    } else if constexpr (Slot % 3 == 1) {
        return &rotate_reference::rowsLinear<T, layout, Real>;
    } else {
        // The cubic reference takes no Real parameter, so the float and double tables hold the
        // same cubic functions.
        return &rotate_reference::rowsCubic<T, layout>;
    }
}

template <typename Real, size_t... I>
std::array<RotateRowFunction, sizeof...(I)> referenceTable(std::index_sequence<I...>) {
    return {referenceSlot<Real, static_cast<int>(I)>()...};
}

// Sample values that reach the extremes often, so that cubic overshoot and
// the 8-bit and 16-bit saturation are exercised; floats stay finite.
void fillElements(std::vector<uint8_t>& plane, int32_t step, int32_t rows, int32_t elements,
                  int32_t element, std::mt19937& rng) {
    // Fills everything first, so that row padding holds noise too; the loop below then overwrites
    // the real elements.
    for (auto& b : plane) {
        b = static_cast<uint8_t>(rng());
    }
    for (int32_t r = 0; r < rows; ++r) {
        uint8_t* row = plane.data() + static_cast<size_t>(r) * step;
        for (int32_t i = 0; i < elements; ++i) {
            // About one element in three is drawn from the extreme set.
            const bool extreme = rng() % 3 == 0;
            if (element == rotateElement8u) {
                row[i] = static_cast<uint8_t>(extreme ? (rng() % 2) * 255 : rng());
            } else if (element == rotateElement16u) {
                const uint16_t v = static_cast<uint16_t>(extreme ? (rng() % 2) * 65535 : rng());
                // Rows may start at odd addresses because the step need not be a multiple of the
                // element size, so wider values are stored with memcpy rather than through a typed
                // pointer.
                std::memcpy(row + 2 * i, &v, 2);
            } else {
                // The float branch has no saturation limit to hit: a third are whole numbers from
                // 0 to 255, the rest lie between -300 and 300.
                const float v = extreme ? static_cast<float>(rng() % 256)
                                        : std::uniform_real_distribution<float>(-300, 300)(rng);
                std::memcpy(row + 4 * i, &v, 4);
            }
        }
    }
}

// Geometry of one random call. Steps are in bytes, and spans holds two entries per row, the first
// and last destination column, both inclusive.
struct Case {
    int32_t srcWidth, srcHeight, srcStep;
    int32_t dstWidth, rows, dstStep;
    int32_t firstRow;
    std::vector<int32_t> spans;
    RotateInverse inverse;
};

// Inverse coefficients of a turn and scale that take the destination block
// into the source with `margin` pixels to spare on each side (negative: a
// little outside); every fourth case is axis-aligned with whole or half-pixel
// offsets.
Case makeCase(std::mt19937& rng, int32_t pixelBytes, int32_t elementBytes, int round) {
    Case c{};
    // Sources are at least 4 pixels each way, which the margin arithmetic further down relies on.
    c.srcWidth = 4 + static_cast<int32_t>(rng() % 30);
    c.srcHeight = 4 + static_cast<int32_t>(rng() % 20);
    c.srcStep = c.srcWidth * pixelBytes + static_cast<int32_t>(rng() % 4) * elementBytes;
    if (rng() % 2 == 0) {
        c.srcStep += 1;  // rows off the element grid
    }
    c.dstWidth = 1 + static_cast<int32_t>(rng() % 40);
    c.rows = 1 + static_cast<int32_t>(rng() % 12);
    c.dstStep = c.dstWidth * pixelBytes + static_cast<int32_t>(rng() % 5);
    c.firstRow = static_cast<int32_t>(rng() % 7);
    for (int32_t r = 0; r < c.rows; ++r) {
        const int32_t x0 = static_cast<int32_t>(rng() % c.dstWidth);
        // The length never runs past the row: with dstWidth 10 and x0 7 it is 0 to 3, so the last
        // column is 6 to 9. Length 0 stores a last column one below the first, which marks the row
        // as empty.
        const int32_t length = static_cast<int32_t>(rng() % (c.dstWidth - x0 + 1));  // 0: empty
        c.spans.push_back(x0);
        c.spans.push_back(x0 + length - 1);
    }
    const double margin = std::uniform_real_distribution<double>(-0.7, 1.5)(rng);
    double a, b, d, e;
    if (round % 4 == 0) {
        a = e = 1, b = d = 0;
        if (rng() % 2 == 0) {
            // After the swap a and e are 0 and b and d are 1, so the source x follows the
            // destination y and the other way round.
            std::swap(a, b), std::swap(d, e);
        }
    } else {
        const double angle = std::uniform_real_distribution<double>(-M_PI, M_PI)(rng);
        const double scale = std::uniform_real_distribution<double>(0.3, 1.6)(rng);
        a = std::cos(angle) * scale, b = std::sin(angle) * scale;
        d = -b, e = a;
    }
    // Bounding box of the block mapped with c = f = 0.
    double lowX = 1e300, highX = -1e300, lowY = 1e300, highY = -1e300;
    // The mapping is linear, so its extremes over the block lie at the four corners. Rows count
    // from firstRow, not from 0.
    for (int corner = 0; corner < 4; ++corner) {
        const double x = corner % 2 == 0 ? 0 : c.dstWidth - 1;
        const double y = c.firstRow + (corner / 2 == 0 ? 0 : c.rows - 1);
        lowX = std::min(lowX, a * x + b * y), highX = std::max(highX, a * x + b * y);
        lowY = std::min(lowY, d * x + e * y), highY = std::max(highY, d * x + e * y);
    }
    // Room left for the mapped block once the margin is taken off both sides. The smallest source
    // leaves 3 - 2 * 1.5 = 0 at the largest margin, so the room does not go negative and the scale
    // below cannot flip sign.
    const double roomX = c.srcWidth - 1 - 2 * margin, roomY = c.srcHeight - 1 - 2 * margin;
    // The cap of 1.0 means blocks are only ever reduced, and 1e-9 avoids a division by zero when
    // the block is a single column or row.
    const double shrink =
        std::min({1.0, roomX / std::max(highX - lowX, 1e-9), roomY / std::max(highY - lowY, 1e-9)});
    a *= shrink, b *= shrink, d *= shrink, e *= shrink;
    lowX *= shrink, lowY *= shrink;
    // Places the low edge of the mapped block exactly at the margin; the shrink above then keeps
    // the high edge within the far margin.
    double cx = margin - lowX, cy = margin - lowY;
    if (round % 4 == 0) {
        // Rounds to the nearest half, for example 1.3 to 2.6 to 3 to 1.5, which moves the block by
        // at most a quarter pixel.
        cx = std::round(cx * 2) / 2, cy = std::round(cy * 2) / 2;
    }
    // The source position is x = a * column + b * row + cx and y = d * column + e * row + cy.
    c.inverse = {a, b, cx, d, e, cy};
    return c;
}

TEST(RotateVectorRows, EveryKindMatchesTheValueAtATimeArithmetic) {
    // The sse level is held to single-precision reference arithmetic, sse2 and sse3 to double
    // precision. Pairing a level with the other table would compare different roundings.
    const std::array<RotateRowFunction, 54> singleReference =
        referenceTable<float>(std::make_index_sequence<54>());
    const std::array<RotateRowFunction, 54> doubleReference =
        referenceTable<double>(std::make_index_sequence<54>());
    const struct {
        const char* name;
        const RotateRowFunction* rows;
        const RotateRowFunction* reference;
    } levels[] = {{"sse", rotateRowTableSse(), singleReference.data()},
                  {"sse2", rotateRowTableSse2(), doubleReference.data()},
                  {"sse3", rotateRowTableSse3(), doubleReference.data()}};
    // One generator with a fixed seed feeds every case, so adding or removing a draw anywhere
    // changes all the cases after it.
    std::mt19937 rng(91);
    // Rounds 0, 4, 8 and so on are the axis-aligned ones, 6 of the 24. Each round covers all 18
    // kinds with fresh geometry and data.
    for (int round = 0; round < 24; ++round) {
        for (int32_t element = 0; element < 3; ++element) {
            for (int32_t layout = 0; layout < 6; ++layout) {
                const int32_t kind = rotateKind(static_cast<RotateElement>(element),
                                                static_cast<RotateLayout>(layout));
                const RotateLayoutShape shape = kRotateLayoutShapes[layout];
                const int32_t elementBytes = kRotateElementBytes[element];
                const int32_t pixelBytes = shape.stride * elementBytes;
                const Case c = makeCase(rng, pixelBytes, elementBytes, round);
                std::vector<std::vector<uint8_t>> src(shape.planes);
                for (auto& plane : src) {
                    plane.resize(static_cast<size_t>(c.srcStep) * c.srcHeight);
                    fillElements(plane, c.srcStep, c.srcHeight, c.srcWidth * shape.stride, element,
                                 rng);
                }
                // Random bytes rather than a constant, so a stray write is unlikely to match what
                // was there. All destination planes start from this same content.
                std::vector<uint8_t> background(static_cast<size_t>(c.dstStep) * c.rows);
                for (auto& b : background) {
                    b = static_cast<uint8_t>(rng());
                }
                for (int32_t method = 0; method < 3; ++method) {
                    // Interpolation is passed as a single bit: 1, 2 or 4 for methods 0, 1 and 2.
                    const int32_t slot = rotateRowSlot(kind, 1 << method);
                    for (const auto& level : levels) {
                        SCOPED_TRACE(testing::Message()
                                     << level.name << " round " << round << " kind " << kind
                                     << " method " << method);
                        // Each run gets its own copy of the background and zeroed scratch, so
                        // nothing carries over from the reference to the level under test.
                        auto run = [&](RotateRowFunction rows) {
                            std::vector<std::vector<uint8_t>> dst(shape.planes, background);
                            std::vector<float> scratch(2 * static_cast<size_t>(c.dstWidth));
                            RotateRowJob job{};
                            for (int32_t p = 0; p < shape.planes; ++p) {
                                job.src[p] = src[p].data();
                                job.dst[p] = dst[p].data();
                            }
                            job.srcStep = c.srcStep;
                            job.dstStep = c.dstStep;
                            job.firstRow = c.firstRow;
                            // Both row bounds are inclusive. The destination buffers and spans
                            // hold only c.rows rows, so their first entry belongs to firstRow, not
                            // to row 0.
                            job.lastRow = c.firstRow + c.rows - 1;
                            job.spans = c.spans.data();
                            job.inverse = c.inverse;
                            // These two are the largest valid source indices, not sizes.
                            job.lastColumn = c.srcWidth - 1;
                            job.lastRowIndex = c.srcHeight - 1;
                            job.scratch = scratch.data();
                            rows(job);
                            return dst;
                        };
                        const auto expected = run(level.reference[slot]);
                        const auto actual = run(level.rows[slot]);
                        // Compares whole planes byte for byte, so floats must agree to the last
                        // bit, and pixels outside the spans and row padding must still hold the
                        // background.
                        EXPECT_EQ(actual, expected);
                    }
                }
            }
        }
    }
}

}  // namespace

#endif  // RESAMPLE_HAVE_X86
