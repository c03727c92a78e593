// Rotation entries and cores: statuses and their order, untouched destinations
// on failure, the layouts, 16-bit rounding, edge smoothing and the exact
// sampling values at chosen positions, on every level.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "resample/rotate/rotate_internal.h"
#include "test_rotate_support.h"

namespace {

using namespace rotate_test;

// Drives rotation along three routes: entries that follow the level chosen by selectLevel, affine
// functions given forward coefficients, and cores called by pointer with a kind built from element
// and layout. The direct calls name their level themselves; the others need selectLevel first and
// resampleInitForType(0) once their calls are done, so a choice does not carry over into later
// tests. Destinations start with a known fill, which is how written pixels are told from untouched
// ones. Expected values are worked by hand, copied from the source or taken from a second rotation
// that must agree.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each row breaks at least one rule, and rows that break two pin which check wins. A null source
// with width 0 must report the pointer, and a negative region y with source step 0 must report the
// size. Reordering the argument checks therefore fails here even if every single error is still
// detected.
TEST(RotateEntries, StatusesOnEveryLevelLeaveTheDestinationUntouched) {
    // The null flags replace the image pointer at the call, so one row type serves pointer and
    // geometry errors alike. Source height is not a field: it is 8 in every call.
    struct Case {
        const char* what;
        bool nullSrc, nullDst;
        int32_t srcWidth, srcStep, dstStep;
        ResampleRect srcRect, dstRect;
        double angle, xShift, yShift;
        int32_t interpolation;
        ResampleStatus expected;
    };
    const ResampleRect src{0, 0, 8, 8};
    const ResampleRect dst{0, 0, 30, 30};
    // The same geometry can give different statuses by angle. A shift of 200 pushes the picture
    // past the 30-pixel region: at 45 degrees that is resampleNothingCovered, at 270 it is
    // resampleNoOverlap. The region {0, 7, 8, 8} starts inside the source, but only row 7 of rows
    // 7 to 14 exists, so the size test has to look at the clipped region, 1 pixel high.
    const Case cases[] = {
        {"null source", true, false, 8, 11, 33, src, dst, 45, 10, 10, 2, resampleNullPointer},
        {"null destination", false, true, 8, 11, 33, src, dst, 45, 10, 10, 2, resampleNullPointer},
        {"null before size", true, false, 0, 11, 33, src, dst, 45, 10, 10, 2, resampleNullPointer},
        {"region x < 0",
         false,
         false,
         8,
         11,
         33,
         {-1, 0, 8, 8},
         dst,
         45,
         10,
         10,
         2,
         resampleBadSize},
        {"source width 0", false, false, 0, 11, 33, src, dst, 90, 10, 10, 2, resampleBadSize},
        {"empty destination region",
         false,
         false,
         8,
         11,
         33,
         src,
         {0, 0, 0, 5},
         45,
         10,
         10,
         2,
         resampleBadSize},
        {"size before step",
         false,
         false,
         8,
         0,
         33,
         {0, -1, 8, 8},
         dst,
         45,
         10,
         10,
         2,
         resampleBadSize},
        {"source step 0", false, false, 8, 0, 33, src, dst, 45, 10, 10, 2, resampleBadStep},
        {"destination step < 0", false, false, 8, 11, -33, src, dst, 90, 10, 10, 2,
         resampleBadStep},
        {"NaN angle", false, false, 8, 11, 33, src, dst, kNan, 10, 10, 2, resampleBadFactor},
        {"infinite angle", false, false, 8, 11, 33, src, dst, -kInf, 10, 10, 2, resampleBadFactor},
        {"huge angle", false, false, 8, 11, 33, src, dst, 1e15, 10, 10, 2, resampleBadFactor},
        {"infinite shift", false, false, 8, 11, 33, src, dst, 90, kInf, 10, 2, resampleBadFactor},
        {"huge shift", false, false, 8, 11, 33, src, dst, 45, 10, -3e9, 2, resampleBadFactor},
        {"interpolation 3 at 45", false, false, 8, 11, 33, src, dst, 45, 10, 10, 3,
         resampleBadInterpolation},
        {"interpolation 8 at 45", false, false, 8, 11, 33, src, dst, 45, 10, 10, 8,
         resampleBadInterpolation},
        {"1 pixel wide at 45",
         false,
         false,
         8,
         11,
         33,
         {3, 0, 1, 8},
         dst,
         45,
         10,
         10,
         2,
         resampleRegionTooSmall},
        {"clipped to 1 pixel high",
         false,
         false,
         8,
         11,
         33,
         {0, 7, 8, 8},
         dst,
         30,
         10,
         10,
         2,
         resampleRegionTooSmall},
        {"region x = width, general",
         false,
         false,
         8,
         11,
         33,
         {8, 0, 2, 2},
         dst,
         45,
         10,
         10,
         2,
         resampleNoOverlap},
        {"region x = width, quarter",
         false,
         false,
         8,
         11,
         33,
         {8, 0, 2, 2},
         dst,
         90,
         10,
         10,
         2,
         resampleNoOverlap},
        {"misses destination, general", false, false, 8, 11, 33, src, dst, 45, 200, 10, 2,
         resampleNothingCovered},
        {"misses destination, quarter", false, false, 8, 11, 33, src, dst, 270, 200, 10, 2,
         resampleNoOverlap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int level = 0; level < 4; ++level) {
            SCOPED_TRACE(kLevelNames[level]);
            Image in = randomImage(8, 8, 1, 3);
            Image out(30, 30, 1, 77);
            // Snapshot of the filled destination, taken before the call so that a partial write on
            // a failing path shows up as a difference.
            const std::vector<uint8_t> before = out.bytes;
            selectLevel(level);
            const ResampleStatus status =
                resampleRotate1ch(c.nullSrc ? nullptr : in.data(), c.srcWidth, 8, c.srcStep,
                                  c.srcRect, c.nullDst ? nullptr : out.data(), c.dstStep, c.dstRect,
                                  c.angle, c.xShift, c.yShift, c.interpolation);
            // Runs before the expectations and whatever the status was, so the next round starts
            // from the same state.
            resampleInitForType(0);
            EXPECT_EQ(status, c.expected);
            // Every expected status is a failure, so the comparison runs for all rows that behave.
            // The condition only spares an unexpected success a second, misleading report.
            if (status != resampleOk) {
                EXPECT_EQ(out.bytes, before);
            }
        }
    }
}

// Calls the layers below the public entries, because an angle always yields an invertible rotation
// and the one- and three-channel entries take a single destination pointer.
TEST(RotateEntries, DegenerateCoefficientsAndNullPlanesAreRefused) {
    Image in = randomImage(8, 8, 1, 3);
    Image out(30, 30, 1, 77);
    // The rows (1, 2) and (2, 4) are proportional: 1 * 4 - 2 * 2 = 0. Such a map squeezes the
    // plane onto a line and has no inverse to find source positions with.
    const RotateForward singular{{1, 2, 0, 2, 4, 0}};
    const RotateForward notANumber{{kNan, 0, 0, 0, 1, 0}};
    const RotateAffine levels[] = {&rotateAffineGeneric, &rotateAffineSse, &rotateAffineSse2,
                                   &rotateAffineSse3};
    for (RotateAffine affine : levels) {
        for (const RotateForward& f : {singular, notANumber}) {
            EXPECT_EQ(affine(in.data(), 8, 8, in.step, {0, 0, 8, 8}, out.data(), out.step,
                             {0, 0, 30, 30}, 0, f, 2),
                      resampleBadQuadrangle);
        }
    }
    uint8_t plane[64] = {};
    // The null sits in the middle, so a check of only the first or last plane pointer would miss
    // it. The two calls below use 45 and 180 degrees to cover a general rotation and a half turn.
    uint8_t* dstPlanes[3] = {out.data(), nullptr, out.data()};
    const void* srcPlanes[3] = {plane, plane, plane};
    const int32_t p3 = rotateKind(rotateElement8u, rotateLayoutP3);
    EXPECT_EQ(rotateCoreSse2(srcPlanes, 8, 8, 8, {0, 0, 8, 8}, dstPlanes, out.step, {0, 0, 30, 30},
                             p3, 45, 10, 10, 2),
              resampleNullPointer);
    EXPECT_EQ(rotateCoreGeneric(srcPlanes, 8, 8, 8, {0, 0, 8, 8}, dstPlanes, out.step,
                                {0, 0, 30, 30}, p3, 180, 10, 10, 2),
              resampleNullPointer);
}

// Both the one-pixel-wide region and interpolation 3 are refused at 45 degrees in the status test.
// At 90 degrees pixels are copied whole, no neighbour is needed, and the same arguments must
// succeed.
TEST(RotateEntries, QuarterTurnIgnoresInterpolationAndCopiesOnePixelWideRegions) {
    Image in = randomImage(8, 6, 3, 5);
    for (int level = 0; level < 4; ++level) {
        Image out(20, 20, 3, 0);
        selectLevel(level);
        // Column 4 of the source becomes row 10 - 4 = 6 of the destination.
        EXPECT_EQ(resampleRotate3ch(in.data(), 8, 6, in.step, {4, 0, 1, 6}, out.data(), out.step,
                                    {0, 0, 20, 20}, 90, 2, 10, 3 | resampleRotateSmoothEdges),
                  resampleOk);
        resampleInitForType(0);
        // Source row y lands in column 2 + y through the x shift of 2, so rows 0 to 5 fill columns
        // 2 to 7 of destination row 6. All three channels are compared.
        for (int y = 0; y < 6; ++y) {
            EXPECT_EQ(std::vector<uint8_t>(out.at(2 + y, 6), out.at(2 + y, 6) + 3),
                      std::vector<uint8_t>(in.at(4, y), in.at(4, y) + 3));
        }
    }
}

// A translation by -shift: destination pixel x samples source x + shift.
Image translated(Image& in, int level, double shift, int32_t interpolation) {
    // One output row is enough, as callers look at row 0 only. The shift is negated in the call
    // because the entry moves the picture: moving it by -2.5 puts source position 2.5 under
    // destination pixel 0.
    Image out(in.width, 1, in.channels, 0);
    selectLevel(level);
    EXPECT_EQ(
        resampleRotate1ch(in.data(), in.width, in.height, in.step, {0, 0, in.width, in.height},
                          out.data(), out.step, {0, 0, in.width, 1}, 0, -shift, 0, interpolation),
        resampleOk);
    resampleInitForType(0);
    return out;
}

TEST(RotateEntries, SamplingAtChosenPositionsOnEveryLevel) {
    // The two rows are equal, so vertical interpolation cannot alter a result and only the x
    // position matters.
    Image in(6, 2, 1, 0);
    const uint8_t row[6] = {10, 11, 40, 90, 0, 200};
    for (int y = 0; y < 2; ++y) {
        std::copy(row, row + 6, in.at(0, y));
    }
    for (int level = 0; level < 4; ++level) {
        SCOPED_TRACE(kLevelNames[level]);
        // Nearest: 2.49 takes column 2, 2.5 column 3.
        EXPECT_EQ(translated(in, level, 2.49, 1).bytes[0], 40);
        // 2.5 is exact in binary, so this is a true tie. Rounding halves to even, the default of
        // the SSE conversion instructions, would pick column 2 and give 40.
        EXPECT_EQ(translated(in, level, 2.5, 1).bytes[0], 90);
        // Linear: halfway between 10 and 11 rounds up to 11; whole positions
        // and the last column give the source value exactly.
        EXPECT_EQ(translated(in, level, 0.5, 2).bytes[0], 11);
        // With shift 0 the last pixel samples x = 5, which has no right neighbour in the source,
        // and must still give 200.
        const Image whole = translated(in, level, 0, 2);
        EXPECT_EQ(std::vector<uint8_t>(whole.bytes.begin(), whole.bytes.begin() + 6),
                  std::vector<uint8_t>(row, row + 6));
    }
}

// Runs both layouts on the same source and compares them pixel by pixel. The angles 33 and 180
// cover sampled rotation and the half-turn copy, which have to respect the fourth channel
// separately.
TEST(RotateEntries, FourChannelsRotateAllFourAndAc4KeepsTheFourth) {
    Image in = randomImage(9, 7, 4, 11);
    const int32_t c4 = rotateKind(rotateElement8u, rotateLayoutC4);
    const int32_t ac4 = rotateKind(rotateElement8u, rotateLayoutAC4);
    const RotateCore cores[] = {&rotateCoreGeneric, &rotateCoreSse, &rotateCoreSse2,
                                &rotateCoreSse3};
    for (RotateCore core : cores) {
        for (double angle : {33.0, 180.0}) {
            for (int32_t method : {1, 2, 4}) {
                Image full(20, 20, 4, 0x5a);
                Image three(20, 20, 4, 0x5a);
                ASSERT_EQ(core(in.data(), 9, 7, in.step, {0, 0, 9, 7}, full.data(), full.step,
                               {0, 0, 20, 20}, c4, angle, 12, 10, method),
                          resampleOk);
                ASSERT_EQ(core(in.data(), 9, 7, in.step, {0, 0, 9, 7}, three.data(), three.step,
                               {0, 0, 20, 20}, ac4, angle, 12, 10, method),
                          resampleOk);
                int written = 0;
                for (int y = 0; y < 20; ++y) {
                    for (int x = 0; x < 20; ++x) {
                        EXPECT_EQ(three.at(x, y)[3], 0x5a);
                        EXPECT_TRUE(std::equal(full.at(x, y), full.at(x, y) + 3, three.at(x, y)));
                        // Counts pixels whose fourth byte was replaced in the C4 result. A source
                        // byte that happens to be 0x5a goes uncounted, so the count is a lower
                        // bound.
                        written += full.at(x, y)[3] != 0x5a;
                    }
                }
                // Guards against an empty pass: if nothing were written, the comparisons above
                // would all hold. The source has 9 * 7 = 63 pixels, so 30 leaves ample room for
                // edge losses.
                EXPECT_GT(written, 30);
            }
        }
    }
}

// The packed result of the same core serves as the reference, so this checks agreement between
// layouts, not absolute values.
TEST(RotateEntries, PlanarLayoutsSampleEveryPlaneAtThePackedPosition) {
    Image packed = randomImage(10, 8, 3, 21);
    std::vector<uint8_t> planes[3];
    for (int p = 0; p < 3; ++p) {
        // Planes are stored without row padding, 10 bytes per row, so index i is column i % 10 of
        // row i / 10. This is why the planar call passes 10 as source step and 18 as destination
        // step.
        planes[p].resize(10 * 8);
        for (int i = 0; i < 80; ++i) {
            planes[p][i] = packed.at(i % 10, i / 10)[p];
        }
    }
    const void* srcPlanes[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    const RotateCore cores[] = {&rotateCoreGeneric, &rotateCoreSse, &rotateCoreSse2};
    for (RotateCore core : cores) {
        for (double angle : {-21.0, 270.0}) {
            for (int32_t method : {1, 2, 4 | resampleRotateSmoothEdges}) {
                Image expected(18, 18, 3, 9);
                ASSERT_EQ(core(packed.data(), 10, 8, packed.step, {0, 0, 10, 8}, expected.data(),
                               expected.step, {0, 0, 18, 18},
                               rotateKind(rotateElement8u, rotateLayoutC3), angle, 6, 12, method),
                          resampleOk);
                std::vector<uint8_t> out[3];
                uint8_t* dstPlanes[3];
                for (int p = 0; p < 3; ++p) {
                    // Must be the same fill as in the packed image: unwritten pixels are compared
                    // too, and smoothed edges may mix the old destination value into the result.
                    out[p].assign(18 * 18, 9);
                    dstPlanes[p] = out[p].data();
                }
                ASSERT_EQ(core(srcPlanes, 10, 8, 10, {0, 0, 10, 8}, dstPlanes, 18, {0, 0, 18, 18},
                               rotateKind(rotateElement8u, rotateLayoutP3), angle, 6, 12, method),
                          resampleOk);
                for (int i = 0; i < 18 * 18; ++i) {
                    for (int p = 0; p < 3; ++p) {
                        ASSERT_EQ(out[p][i], expected.at(i % 18, i / 18)[p]) << i;
                    }
                }
            }
        }
    }
}

// Truncating instead of rounding would store 99, which is the error this test catches.
TEST(RotateEntries, SixteenBitLinearRoundsOnEveryLevel) {
    // 99 and 100 at fraction 0.9 give 99.9, stored as 100.
    const uint16_t source[2][2] = {{99, 100}, {99, 100}};
    const int32_t kind = rotateKind(rotateElement16u, rotateLayoutC1);
    const RotateCore cores[] = {&rotateCoreGeneric, &rotateCoreSse, &rotateCoreSse2,
                                &rotateCoreSse3};
    for (RotateCore core : cores) {
        // The second element lies outside the 1 x 1 destination region. It must keep 7, which
        // catches a vector store that writes more than one pixel.
        uint16_t out[2] = {7, 7};
        // Steps are in bytes: two 16-bit pixels make 4. The shift of -0.9 puts source position 0.9
        // under destination pixel 0, giving 99 + 0.9 * 1 = 99.9.
        ASSERT_EQ(core(source, 2, 2, 4, {0, 0, 2, 2}, out, 4, {0, 0, 1, 1}, kind, 0, -0.9, 0, 2),
                  resampleOk);
        EXPECT_EQ(out[0], 100);
        EXPECT_EQ(out[1], 7);
    }
}

TEST(RotateEntries, EdgeSmoothingBlendsOnlyOutsideObliqueEdges) {
    // Values lie between 100 and 200, so linear interpolation cannot produce 0, and a 0 in the
    // plain result marks a pixel that was not written.
    Image in = randomImage(12, 12, 1, 8, 100, 200);
    for (int level = 0; level < 4; ++level) {
        SCOPED_TRACE(kLevelNames[level]);
        selectLevel(level);
        Image plain(30, 30, 1, 0);
        Image smooth(30, 30, 1, 0);
        // At 30 degrees with shifts 8 and 12 the corners of the 12 x 12 source span about x 8 to
        // 23 and y 6.5 to 21.5. All four edges thus lie inside the 30 x 30 destination and can be
        // smoothed.
        const Request r{{0, 0, 12, 12}, {0, 0, 30, 30}, 30, 8, 12, interpolationLinear};
        Request s = r;
        s.interpolation |= resampleRotateSmoothEdges;
        ASSERT_EQ(rotate(in, plain, r), resampleOk);
        ASSERT_EQ(rotate(in, smooth, s), resampleOk);
        int changedOutside = 0;
        for (size_t i = 0; i < plain.bytes.size(); ++i) {
            if (plain.bytes[i] != 0) {
                EXPECT_EQ(smooth.bytes[i], plain.bytes[i]);  // inside: untouched
            } else {
                changedOutside += smooth.bytes[i] != 0;
            }
        }
        // The outline is about 4 * 11 = 44 pixels long, so more than 20 blended pixels shows
        // smoothing on a good part of it without fixing an exact count.
        EXPECT_GT(changedOutside, 20);

        // Axis-parallel edges and quarter turns are not smoothed.
        for (const Request& flat : {Request{{0, 0, 12, 12}, {0, 0, 30, 30}, 0, 3.5, 4.25, 2},
                                    Request{{0, 0, 12, 12}, {0, 0, 30, 30}, 180, 20, 20, 2}}) {
            Image a(30, 30, 1, 0);
            Image b(30, 30, 1, 0);
            // The fractional shifts 3.5 and 4.25 put the edges between pixels, yet at angle 0 the
            // flag must still change nothing, neither inside nor outside.
            Request smoothed = flat;
            smoothed.interpolation |= resampleRotateSmoothEdges;
            ASSERT_EQ(rotate(in, a, flat), resampleOk);
            ASSERT_EQ(rotate(in, b, smoothed), resampleOk);
            EXPECT_EQ(a.bytes, b.bytes);
        }
        resampleInitForType(0);
    }
}

TEST(RotateEntries, WorkingMemoryThatCannotBeHadIsReportedAsNoMemory) {
    // A destination region too wide for the vector levels' cubic position row;
    // the rotated picture itself lies in the first pixels.
    Image in = randomImage(8, 8, 1, 4);
    Image out(20, 20, 1, 0);
    // Far wider than the 20 x 20 buffer behind it. At 10 degrees with shifts of 5 the picture
    // spans about x 5 to 13 and y 4 to 12, so writes confined to the picture stay within the
    // buffer.
    const ResampleRect huge{0, 0, 400000000, 20};
    for (int level = 0; level < 4; ++level) {
        SCOPED_TRACE(kLevelNames[level]);
        // A fresh copy per level, because level 0 succeeds and writes its pixels. The original
        // stays blank as the reference for the failing levels.
        Image copy = out;
        selectLevel(level);
        const ResampleStatus status =
            resampleRotate1ch(in.data(), 8, 8, in.step, {0, 0, 8, 8}, copy.data(), copy.step, huge,
                              10, 5, 5, interpolationCubic);
        resampleInitForType(0);
        if (level == 0) {
            EXPECT_EQ(status, resampleOk);
        } else {
            EXPECT_EQ(status, resampleNoMemory);
            // The failure has to be noticed before the first pixel is stored, so the working
            // memory must be obtained ahead of any output.
            EXPECT_EQ(copy.bytes, out.bytes);
        }
    }
}

}  // namespace
