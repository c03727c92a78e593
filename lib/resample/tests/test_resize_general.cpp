/*
 * Tests the general image resize; some tests run every level in kLevels, others just the generic
 * one. The oracle test has a Python script write random cases to a temporary file, readCases
 * parses them, and runCase lays out each plane through Rows, calls the resize and turns the result
 * back into logical row order for a byte comparison. The remaining tests use small hand-made
 * images to pin exact values, the order of the argument checks, the extent of the written region,
 * the simpler interpolations used for small images, and the behaviour when memory runs out. The
 * tests share no mutable state, but the oracle test depends on the order of kLevels.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "resample/resize_general.h"

namespace {

struct LevelVariant {
    // Name printed in failure messages, so that a mismatch can be tied to one level.
    const char* name;
    ResizeGeneralVariant resize;
};

// The order matters: when an oracle case carries one expected output per level, the position in
// this table selects it. The generic level comes first because resizeRows takes the first result
// as the reference for the others. On other processors the table holds the generic level alone.
const LevelVariant kLevels[] = {
    {"generic", resizeGeneral},
#if defined(__x86_64__) || defined(__i386__)
    {"sse", resizeGeneralSse},
    {"sse2", resizeGeneralSse2},
    {"sse3", resizeGeneralSse3},
#endif
};

// Rows of an image in memory in the order the sign of the step implies; row 0
// is the top row, at the pointer handed to the resize.
class Rows {
  public:
    // The logical data is packed with abs(step) bytes per row, padding included, top row first.
    // Calling row() in the body works because rows_, step_ and memory_ are declared, and so
    // initialised, in that order before it runs.
    Rows(int32_t rows, int32_t step, const uint8_t* logical)
        : rows_(rows), step_(step), memory_(size_t(rows) * std::abs(step)) {
        for (int32_t r = 0; r < rows; ++r)
            std::memcpy(row(r), logical + size_t(r) * std::abs(step), std::abs(step));
    }
    // The pointer to hand to the resize. With a negative step it addresses the last row in memory,
    // so that adding the step walks back towards the start of the buffer.
    uint8_t* first() { return row(0); }
    uint8_t* row(int32_t r) {
        // With 3 rows and a step of -16, logical row 0 is physical row 2 at byte 32, and logical
        // row 2 is at byte 0.
        const int32_t physical = step_ > 0 ? r : rows_ - 1 - r;
        return memory_.data() + size_t(physical) * std::abs(step_);
    }
    // Undoes the row order but keeps the padding bytes, so a comparison of the result also notices
    // a write past the end of a row.
    std::vector<uint8_t> logical() {
        std::vector<uint8_t> out;
        for (int32_t r = 0; r < rows_; ++r)
            out.insert(out.end(), row(r), row(r) + std::abs(step_));
        return out;
    }

  private:
    int32_t rows_;
    int32_t step_;
    std::vector<uint8_t> memory_;
};

// --- Cases from the numpy model ---------------------------------------------

struct OracleCase {
    // The fields down to outputs stand in the order of the 18 integers in the case file, because
    // readCases fills the struct by position. Swapping two of them here still compiles but mixes
    // up their values.
    int32_t srcWidth, srcHeight, srcStep;
    ResampleRect rect;
    int32_t dstStep, dstWidth, dstHeight, channels, layout, sampleType, planar, interpolation,
        factorMode, status, outputs;
    double xFactor, yFactor, xShift, yShift;
    // Both are in logical row order. dstPlanes holds the contents of the destination before the
    // call, which lets the expected planes cover bytes the resize must leave alone.
    std::vector<std::vector<uint8_t>> srcPlanes, dstPlanes;
    std::vector<std::vector<std::vector<uint8_t>>> expected;  // [output][plane]
};

// Copies raw bytes, so the file must use the byte order and type sizes of the machine running the
// test.
template <typename T>
T readValue(std::istream& in) {
    T value;
    in.read(reinterpret_cast<char*>(&value), sizeof value);
    return value;
}

// A short read sets the stream's fail state, which readCases tests before it returns anything.
std::vector<uint8_t> readBytes(std::istream& in, size_t n) {
    std::vector<uint8_t> bytes(n);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(n));
    return bytes;
}

// Returns either the complete list or an empty one: a missing file, a wrong magic or a read past
// the end gives no cases, and the caller's check on the count then fails.
std::vector<OracleCase> readCases(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<OracleCase> cases;
    char magic[4];
    in.read(magic, 4);
    if (!in || std::memcmp(magic, "RSG1", 4) != 0)
        return cases;
    const int32_t count = readValue<int32_t>(in);
    for (int32_t n = 0; n < count && in; ++n) {
        int32_t v[18];
        for (int32_t& x : v)
            x = readValue<int32_t>(in);
        // v[16] is the expected status and v[17] the number of expected outputs. The zeros hold
        // the places of the four doubles, which follow the integers in the file and are read next.
        OracleCase c{v[0],  v[1],  v[2],  {v[3], v[4], v[5], v[6]},
                     v[7],  v[8],  v[9],  v[10],
                     v[11], v[12], v[13], v[14],
                     v[15], v[16], v[17], 0,
                     0,     0,     0,     {},
                     {},    {}};
        c.xFactor = readValue<double>(in);
        c.yFactor = readValue<double>(in);
        c.xShift = readValue<double>(in);
        c.yShift = readValue<double>(in);
        // Interleaved data is a single buffer whatever its channel count. Planar data has one
        // buffer per plane: three for layout 3, otherwise four.
        const int32_t planes = c.planar ? (c.layout == 3 ? 3 : 4) : 1;
        for (int32_t p = 0; p < planes; ++p)
            c.srcPlanes.push_back(readBytes(in, size_t(c.srcHeight) * std::abs(c.srcStep)));
        for (int32_t p = 0; p < planes; ++p)
            c.dstPlanes.push_back(readBytes(in, size_t(c.dstHeight) * std::abs(c.dstStep)));
        // One output serves all levels; any other count is indexed by level in the oracle test.
        // Each output holds a full set of destination planes.
        c.expected.resize(c.outputs);
        for (auto& output : c.expected) {
            for (int32_t p = 0; p < planes; ++p)
                output.push_back(readBytes(in, size_t(c.dstHeight) * std::abs(c.dstStep)));
        }
        cases.push_back(std::move(c));
    }
    // Reading exactly to the end of the file leaves the stream good; only asking for more bytes
    // than it has makes the test here fail.
    return in ? cases : std::vector<OracleCase>();
}

std::string describe(const OracleCase& c) {
    char text[400];
    // %.17g prints enough digits to give back the same double, so a failing case can be rebuilt
    // with its exact factors.
    std::snprintf(text, sizeof text,
                  "src %dx%d step %d rect (%d,%d %dx%d) dst %dx%d step %d factors %.17g %.17g "
                  "shifts %g %g channels %d layout %d type %d planar %d interpolation %d mode %d",
                  c.srcWidth, c.srcHeight, c.srcStep, c.rect.x, c.rect.y, c.rect.width,
                  c.rect.height, c.dstWidth, c.dstHeight, c.dstStep, c.xFactor, c.yFactor, c.xShift,
                  c.yShift, c.channels, c.layout, c.sampleType, c.planar, c.interpolation,
                  c.factorMode);
    return text;
}

// Runs a case on one level; returns the destination planes in logical row order.
std::vector<std::vector<uint8_t>> runCase(const OracleCase& c, ResizeGeneralVariant resize,
                                          int32_t* status) {
    // Every call builds fresh buffers from the case, so one level never sees what another wrote.
    std::vector<Rows> src, dst;
    for (const auto& plane : c.srcPlanes)
        src.emplace_back(c.srcHeight, c.srcStep, plane.data());
    for (const auto& plane : c.dstPlanes)
        dst.emplace_back(c.dstHeight, c.dstStep, plane.data());
    // Sized for the largest plane count. Entries past the planes in use stay null.
    const void* srcPlanes[4] = {};
    void* dstPlanes[4] = {};
    // readCases fills both plane lists with the same count, so a single index serves source and
    // destination.
    for (size_t p = 0; p < src.size(); ++p) {
        srcPlanes[p] = src[p].first();
        dstPlanes[p] = dst[p].first();
    }
    // For planar data the argument is the array of plane pointers itself; for interleaved data it
    // is the pointer to the first row of the only buffer.
    const void* srcArg = c.planar ? static_cast<const void*>(srcPlanes) : src[0].first();
    void* dstArg = c.planar ? static_cast<void*>(dstPlanes) : dst[0].first();
    *status = resize(srcArg, c.srcWidth, c.srcHeight, c.srcStep, c.rect, dstArg, c.dstStep,
                     c.dstWidth, c.dstHeight, c.xFactor, c.yFactor, c.xShift, c.yShift, c.channels,
                     c.layout, c.sampleType, c.planar, c.interpolation, c.factorMode);
    std::vector<std::vector<uint8_t>> out;
    for (Rows& rows : dst)
        out.push_back(rows.logical());
    return out;
}

TEST(ResizeGeneralOracle, EveryLevelMatchesTheNumpyModelByteForByte) {
    // The process id keeps test processes that run at the same time from overwriting each other's
    // case file.
    const std::string path =
        testing::TempDir() + "resize_general_cases_" + std::to_string(getpid()) + ".bin";
    const std::string command = std::string(VL_PYTHON) + " " + VL_SOURCE_DIR +
                                "/tests/oracles/resample_general.py --seed 6104 --count 600 " +
                                "--out " + path;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::vector<OracleCase> cases = readCases(path);
    // Removed before the count is checked, because a failing ASSERT leaves the test at once and
    // would leave the file behind.
    std::remove(path.c_str());
    ASSERT_EQ(cases.size(), 600u);

    int failures = 0;
    int resized = 0;
    // The limit keeps a broken level from flooding the log. It is tested once per case, so the
    // count can pass 10: with four levels, 9 failures before a case can become 13.
    for (size_t n = 0; n < cases.size() && failures < 10; ++n) {
        const OracleCase& c = cases[n];
        resized += c.status == resampleOk;
        for (size_t level = 0; level < std::size(kLevels); ++level) {
            int32_t status = 0;
            const auto out = runCase(c, kLevels[level].resize, &status);
            // A single output means that every level must agree; otherwise each level has its own
            // expected bytes.
            const auto& expected = c.expected[c.outputs == 1 ? 0 : level];
            if (status == c.status && out == expected)
                continue;
            ++failures;
            size_t plane = 0, at = 0;
            // Finds the first plane that differs. If only the status is wrong, plane ends at
            // out.size() and the message reports offset 0.
            while (plane < out.size() && out[plane] == expected[plane])
                ++plane;
            if (plane < out.size()) {
                // Needs no bound: both planes have dstHeight * abs(dstStep) bytes and are known to
                // differ, so the loop stops inside them.
                while (out[plane][at] == expected[plane][at])
                    ++at;
            }
            ADD_FAILURE() << "case " << n << " level " << kLevels[level].name << ": " << describe(c)
                          << "\nstatus " << status << " expected " << c.status
                          << "; first differing byte: plane " << plane << " offset " << at;
        }
    }
    // The random table must mostly exercise resizes, not errors.
    EXPECT_GT(resized, 500);
}

// --- Stated values ----------------------------------------------------------

// An 8-bit one-channel image whose rows all equal `row`, resized on every level.
std::vector<uint8_t> resizeRows(const std::vector<uint8_t>& row, int32_t height,
                                int32_t interpolation, double xFactor, double yFactor,
                                int32_t dstWidth, int32_t dstHeight) {
    const int32_t width = int32_t(row.size());
    std::vector<uint8_t> src;
    for (int32_t r = 0; r < height; ++r)
        src.insert(src.end(), row.begin(), row.end());
    // Receives the output of the generic level, against which the later levels are compared and
    // which is returned to the caller.
    std::vector<uint8_t> first;
    for (const LevelVariant& level : kLevels) {
        // The same fill for each level makes bytes that the resize leaves unwritten compare equal
        // too.
        std::vector<uint8_t> dst(size_t(dstWidth) * dstHeight, 0xEE);
        // EXPECT rather than ASSERT, since a fatal assertion can only be used in a function
        // returning void.
        EXPECT_EQ(level.resize(src.data(), width, height, width, {0, 0, width, height}, dst.data(),
                               dstWidth, dstWidth, dstHeight, xFactor, yFactor, 0.0, 0.0, 1, 1,
                               sample8u, 0, interpolation, 1),
                  resampleOk)
            << level.name;
        if (first.empty())
            first = dst;
        EXPECT_EQ(dst, first) << level.name << " differs from the generic level";
    }
    return first;
}

TEST(ResizeGeneral, StatedPositionsAndValues) {
    // Four pixels at factor 2: nearest samples columns 0,0,1,1,2,2,3,3; linear
    // steps 3/7 and reproduces the last column through the edge rule.
    EXPECT_EQ(
        resizeRows({10, 20, 30, 40}, 2, interpolationNearest, 2.0, 1.0, 8, 2),
        std::vector<uint8_t>({10, 10, 20, 20, 30, 30, 40, 40, 10, 10, 20, 20, 30, 30, 40, 40}));
    // The source rises by 70 per column, so a step of 3/7 column adds 30 to each destination
    // pixel.
    const std::vector<uint8_t> linear =
        resizeRows({0, 70, 140, 210}, 2, interpolationLinear, 2.0, 1.0, 8, 2);
    EXPECT_EQ(std::vector<uint8_t>(linear.begin(), linear.begin() + 8),
              std::vector<uint8_t>({0, 30, 60, 90, 120, 150, 180, 210}));
    // 0 and 255 at equal weights: 127.5 rounds up.
    EXPECT_EQ(resizeRows({0, 255}, 2, interpolationLinear, 1.5, 1.0, 3, 2)[1], 128);

    // Cubic at t = 0.5 (column 3 of 7 lies half-way between source columns 1
    // and 2); rows at t = -1, 0, 1, 2 reproduce the source rows.
    const struct {
        // A cubic through four samples weighs them -1/16, 9/16, 9/16 and -1/16 at the half-way
        // point. The first row thus gives about 286.9, held at 255, the second about -31.9, held
        // at 0, and the third exactly 0.5, which rounds up to 1.
        std::vector<uint8_t> row;
        uint8_t expected;
    } kCubic[] = {{{0, 255, 255, 0}, 255}, {{255, 0, 0, 255}, 0}, {{0, 0, 1, 1}, 1}};
    for (const auto& c : kCubic) {
        const std::vector<uint8_t> out = resizeRows(c.row, 4, interpolationCubic, 1.75, 1.0, 7, 4);
        for (int32_t r = 0; r < 4; ++r) {
            EXPECT_EQ(out[7 * r + 3], c.expected) << int(c.row[0]) << " row " << r;
            // Destination columns 0 and 6 fall exactly on source columns 0 and 3 (6 * 3/6 = 3), so
            // the end pixels come through unchanged.
            EXPECT_EQ(out[7 * r + 0], c.row[0]);
            EXPECT_EQ(out[7 * r + 6], c.row[3]);
        }
    }
}

TEST(ResizeGeneral, NearestCopiesFloatBitPatterns) {
    // A signalling NaN with a payload, a negative zero and an infinity survive.
    const uint32_t bits[4] = {0x7FA00001u, 0x80000000u, 0x7F800000u, 0x3F800000u};
    // Handled as integers throughout, because as floats a NaN is unequal to itself and the two
    // zeros compare equal, which would hide or invent differences.
    std::vector<uint32_t> src;
    for (int32_t r = 0; r < 2; ++r)
        src.insert(src.end(), bits, bits + 4);
    for (const LevelVariant& level : kLevels) {
        std::vector<uint32_t> dst(8 * 4, 0);
        ASSERT_EQ(level.resize(src.data(), 4, 2, 16, {0, 0, 4, 2}, dst.data(), 32, 8, 4, 2.0, 2.0,
                               0, 0, 1, 1, sample32f, 0, interpolationNearest, 1),
                  resampleOk);
        // n % 8 is the destination column and half of it the source column: sample 13 is column 5
        // and must equal bits[2]. The row plays no part because both source rows are the same.
        for (int32_t n = 0; n < 32; ++n)
            ASSERT_EQ(dst[n], bits[(n % 8) / 2]) << level.name << " sample " << n;
    }
}

// --- Checks and their order -------------------------------------------------

struct CallArgs {
    // Each case starts from these defaults and changes just the fields it is about, so the status
    // it expects can be traced to those fields.
    bool nullSrc = false;
    int32_t srcWidth = 4, srcHeight = 4, srcStep = 4;
    ResampleRect rect = {0, 0, 4, 4};
    int32_t dstStep = 8, dstWidth = 8, dstHeight = 8;
    double xFactor = 1.0, yFactor = 1.0, xShift = 0.0, yShift = 0.0;
    int32_t channels = 1, layout = 1, sampleType = sample8u, planar = 0;
    int32_t interpolation = interpolationLinear, factorMode = 1;
};

// Cases with two faults pin which check comes first: the status must be that of the earlier one.
// Cases with one fault pin the status of a single check.
TEST(ResizeGeneral, ChecksInOrderAndWritesNothingOnFailure) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        CallArgs args;
        int32_t status;
    };
    std::vector<Case> cases;
    // The change runs on a fresh copy of the defaults, so cases don't influence each other.
    auto add = [&](const char* name, int32_t status, auto change) {
        CallArgs a;
        change(a);
        cases.push_back({name, a, status});
    };
    add("null before bad size", resampleNullPointer, [](CallArgs& a) {
        a.nullSrc = true;
        a.srcWidth = 0;
    });
    // The rectangle has width 0 and also starts at column 4 of a source 4 wide, so both checks
    // would object; the size must win.
    add("bad size before no overlap", resampleBadSize, [](CallArgs& a) { a.rect = {4, 0, 0, 4}; });
    add("rectangle starting at the width", resampleNoOverlap, [](CallArgs& a) { a.rect.x = 4; });
    add("rectangle starting at the height", resampleNoOverlap, [](CallArgs& a) { a.rect.y = 4; });
    add("no overlap before bad destination", resampleNoOverlap, [](CallArgs& a) {
        a.rect.y = 9;
        a.dstWidth = 0;
    });
    add("destination width 0", resampleBadSize, [](CallArgs& a) { a.dstWidth = 0; });
    add("bad destination before bad factor", resampleBadSize, [&](CallArgs& a) {
        a.dstHeight = -1;
        a.xFactor = nan;
    });
    add("NaN factor", resampleBadFactor, [&](CallArgs& a) { a.yFactor = nan; });
    add("zero factor", resampleBadFactor, [](CallArgs& a) { a.xFactor = 0.0; });
    add("infinite shift", resampleBadFactor, [&](CallArgs& a) { a.xShift = inf; });
    add("factor mode 2", resampleBadFactor, [](CallArgs& a) { a.factorMode = 2; });
    add("bad factor before bad interpolation", resampleBadFactor, [](CallArgs& a) {
        a.xFactor = -1.0;
        a.interpolation = 3;
    });
    add("super-sampling", resampleBadInterpolation, [](CallArgs& a) { a.interpolation = 8; });
    add("layout 2", resampleBadSize, [](CallArgs& a) { a.layout = a.channels = 2; });
    add("four channels in layout 4 need four", resampleBadSize, [](CallArgs& a) {
        a.layout = 4;
        a.channels = 3;
    });
    add("sample type 3", resampleBadSize, [](CallArgs& a) { a.sampleType = 3; });
    add("odd step of 16-bit rows", resampleBadSize, [](CallArgs& a) {
        a.sampleType = sample16u;
        a.srcStep = 9;
    });
    // The scaled width of 0.4 counts as nothing, whereas 0.5 still gives one column, as
    // WritesOnlyTheScaledRegion checks.
    add("0.4 of one pixel", resampleEmptyResult, [](CallArgs& a) {
        a.srcWidth = a.rect.width = 1;
        a.xFactor = 0.4;
    });
    add("the empty width before the height", resampleEmptyResult, [](CallArgs& a) {
        a.srcWidth = a.rect.width = 1;
        a.xFactor = 0.4;
        a.yFactor = 0.01;
    });

    std::vector<uint8_t> src(64 * 16, 7);
    for (const LevelVariant& level : kLevels) {
        for (const Case& c : cases) {
            const CallArgs& a = c.args;
            // The source is filled with 7, so a pixel copied into this 0xA5 pattern by mistake
            // would show.
            std::vector<uint8_t> dst(64, 0xA5);
            const ResampleStatus status =
                level.resize(a.nullSrc ? nullptr : src.data(), a.srcWidth, a.srcHeight, a.srcStep,
                             a.rect, dst.data(), a.dstStep, a.dstWidth, a.dstHeight, a.xFactor,
                             a.yFactor, a.xShift, a.yShift, a.channels, a.layout, a.sampleType,
                             a.planar, a.interpolation, a.factorMode);
            EXPECT_EQ(status, c.status) << level.name << ": " << c.name;
            EXPECT_EQ(dst, std::vector<uint8_t>(64, 0xA5)) << level.name << ": " << c.name;
        }
        // A null plane pointer of planar data is a null pointer as well.
        uint8_t plane[16] = {};
        // Only the middle pointer is null, so looking at the first plane alone would not find it.
        // One buffer can serve as source and destination because the call is expected to return
        // before it handles any pixels.
        const void* srcPlanes[3] = {plane, nullptr, plane};
        void* dstPlanes[3] = {plane, plane, plane};
        EXPECT_EQ(level.resize(srcPlanes, 4, 4, 4, {0, 0, 4, 4}, dstPlanes, 4, 4, 4, 1.0, 1.0, 0, 0,
                               3, 3, sample8u, 1, interpolationLinear, 1),
                  resampleNullPointer)
            << level.name;
    }
}

TEST(ResizeGeneral, WritesOnlyTheScaledRegion) {
    // Half of one pixel still gives one column; a destination larger than the
    // scaled size keeps everything beyond it.
    const struct {
        int32_t width;
        double factor;
        // Columns and rows expected to change. The product is cut to a whole number, 5 * 0.7 = 3.5
        // giving 3, except that 1 * 0.5 gives 1 and not 0.
        int32_t written;
    } kCases[] = {{1, 0.5, 1}, {4, 0.5, 2}, {5, 0.7, 3}};
    for (const LevelVariant& level : kLevels) {
        for (const auto& c : kCases) {
            std::vector<uint8_t> src(size_t(c.width) * c.width, 9);
            std::vector<uint8_t> dst(8 * 8, 0xA5);
            ASSERT_EQ(level.resize(src.data(), c.width, c.width, c.width, {0, 0, c.width, c.width},
                                   dst.data(), 8, 8, 8, c.factor, c.factor, 0, 0, 1, 1, sample8u, 0,
                                   interpolationNearest, 1),
                      resampleOk);
            for (int32_t y = 0; y < 8; ++y) {
                for (int32_t x = 0; x < 8; ++x) {
                    const bool inside = x < c.written && y < c.written;
                    EXPECT_EQ(dst[8 * y + x], inside ? 9 : 0xA5)
                        << level.name << " width " << c.width << " at " << x << "," << y;
                }
            }
        }
    }
}

// --- Lowering for small images ------------------------------------------------

std::vector<uint8_t> resizeNoise(int32_t width, int32_t height, int32_t interpolation) {
    // The generator restarts from the same seed on each call, so two calls with equal sizes resize
    // the same picture and can differ only through the interpolation. Noise is used because smooth
    // data could make different interpolations agree.
    std::vector<uint8_t> src(size_t(width) * height * 3);
    uint32_t seed = 12345;
    for (uint8_t& b : src) {
        seed = seed * 1103515245u + 12345u;
        // Takes bits 16 to 23, since the low bits of such a generator repeat after short periods.
        b = uint8_t(seed >> 16);
    }
    // 32 by 32 leaves room for the largest result: a side of 9 grows to 20.7 at factor 2.3.
    std::vector<uint8_t> dst(32 * 32 * 3, 0);
    EXPECT_EQ(resizeGeneral(src.data(), width, height, width * 3, {0, 0, width, height}, dst.data(),
                            32 * 3, 32, 32, 2.3, 1.7, 0, 0, 3, 3, sample8u, 0, interpolation, 1),
              resampleOk);
    return dst;
}

TEST(ResizeGeneral, SmallImagesAreResizedWithSimplerInterpolations) {
    // differsFrom: an interpolation the fixture tells apart from the lowered one,
    // so that equality is telling (0 where every interpolation is nearest).
    const struct {
        // The shorter side decides, which is why 8x7 and 7x8 both appear. A side of 7 turns
        // Lanczos into cubic, a side of 3 turns Lanczos and cubic into linear, and a side of 1
        // leaves nearest. At 8x8 Lanczos is kept.
        int32_t width, height, interpolation, becomes, differsFrom;
    } kCases[] = {
        {8, 7, interpolationLanczos, interpolationCubic, interpolationLinear},
        {7, 8, interpolationLanczos, interpolationCubic, interpolationLinear},
        {3, 9, interpolationLanczos, interpolationLinear, interpolationNearest},
        {3, 9, interpolationCubic, interpolationLinear, interpolationNearest},
        {9, 1, interpolationLanczos, interpolationNearest, 0},
        {9, 1, interpolationLinear, interpolationNearest, 0},
        {8, 8, interpolationLanczos, interpolationLanczos, interpolationCubic},
    };
    for (const auto& c : kCases) {
        const auto asked = resizeNoise(c.width, c.height, c.interpolation);
        EXPECT_EQ(asked, resizeNoise(c.width, c.height, c.becomes))
            << c.width << "x" << c.height << " interpolation " << c.interpolation;
        // For the 8x8 case the equality above compares an interpolation with itself, so this
        // inequality with cubic is what shows that Lanczos was not lowered.
        if (c.differsFrom != 0) {
            EXPECT_NE(asked, resizeNoise(c.width, c.height, c.differsFrom))
                << c.width << "x" << c.height << " interpolation " << c.interpolation;
        }
    }
}

// --- Uniform images -----------------------------------------------------------

TEST(ResizeGeneral, UniformImagesStayUniform) {
    // Both sides exceed 8, the size at which the test above expects Lanczos to be kept, so each
    // interpolation runs under its own kernel.
    const int32_t w = 13, h = 11;
    for (int32_t interpolation : {1, 2, 4, 16}) {
        for (int32_t type : {sample8u, sample16u, sample32f}) {
            for (double factor : {0.37, 1.0, 2.6}) {
                const int32_t e = type == sample8u ? 1 : type == sample16u ? 2 : 4;
                std::vector<uint8_t> src(size_t(w) * h * 4 * e);
                // The largest factor gives 33 columns (13 * 2.6 = 33.8), which fits in 40.
                std::vector<uint8_t> dst(40 * 40 * 4 * e);
                // n advances by one whole sample of e bytes, and memcpy writes the value without
                // treating the byte buffer as another type.
                for (size_t n = 0; n < src.size(); n += e) {
                    const uint8_t u8 = 201;
                    const uint16_t u16 = 51234;
                    const float f = 1234.625f;
                    std::memcpy(&src[n],
                                type == sample8u    ? static_cast<const void*>(&u8)
                                : type == sample16u ? static_cast<const void*>(&u16)
                                                    : static_cast<const void*>(&f),
                                e);
                }
                ASSERT_EQ(
                    resizeGeneral(src.data(), w, h, w * 4 * e, {0, 0, w, h}, dst.data(), 40 * 4 * e,
                                  40, 40, factor, factor, 0, 0, 4, 4, type, 0, interpolation, 1),
                    resampleOk);
                // The small addend keeps a product that rounding puts just under a whole number
                // from losing a column. Here 13 columns become 4, 13 and 33.
                const int32_t side = int32_t(std::trunc(w * factor + 1e-7));
                for (int32_t y = 0; y < int32_t(std::trunc(h * factor + 1e-7)); ++y) {
                    // x counts samples, not pixels, hence four per column.
                    for (int32_t x = 0; x < side * 4; ++x) {
                        const uint8_t* at = &dst[(size_t(y) * 40 * 4 + x) * e];
                        if (type == sample32f) {
                            float v;
                            std::memcpy(&v, at, 4);
                            // Lanczos weights add up to 1 only within float rounding.
                            EXPECT_NEAR(v, 1234.625f, interpolation == 16 ? 1e-3 : 0.0);
                        } else {
                            // Every source sample is identical, so the first one stands for the
                            // expected value at any position.
                            EXPECT_EQ(std::memcmp(at, &src[0], e), 0)
                                << "interpolation " << interpolation << " type " << type;
                        }
                    }
                }
            }
        }
    }
}

// --- Memory exhaustion ----------------------------------------------------------

TEST(ResizeGeneral, ExhaustedMemoryReturnsNoMemoryAndWritesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit allows";
#else
    // The memory limit must apply to a child only, because it would stay in force for the tests
    // that run later in this process.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // 200 million columns need 1.6 GB of offsets; allow 512 MB.
        rlimit limit = {512u << 20, 512u << 20};
        setrlimit(RLIMIT_AS, &limit);
        std::vector<uint8_t> src(16 * 16, 3);
        std::vector<uint8_t> dst(64, 0xA5);
        // 16 columns at factor 2e7 scale to 320 million, more than the 200 million the destination
        // claims, and 16 rows at 1/16 to a single one. The buffer really holds 64 bytes, so the
        // call has to fail before it writes.
        const ResampleStatus status =
            resizeGeneral(src.data(), 16, 16, 16, {0, 0, 16, 16}, dst.data(), 64, 200000000, 1, 2e7,
                          1.0 / 16, 0, 0, 1, 1, sample8u, 0, interpolationNearest, 1);
        const bool untouched = dst == std::vector<uint8_t>(64, 0xA5);
        // Assertions in the child would be recorded in its own copy of the test state and lost, so
        // the result travels as the exit code. _exit also skips the exit handlers and buffered
        // output inherited from the parent.
        _exit(status == resampleNoMemory && untouched ? 0 : 1);
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    // Separates a child ended by a signal, for example an abort after an uncaught allocation
    // exception, from one that finished and reported a wrong result.
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0) << "expected -9 and an untouched destination";
#endif
}

}  // namespace
