// Helpers for the rotation tests: images with a sentinel background, the four
// levels, and a runner for the Python oracle.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "resample/resample.h"
#include "resample/rotate/resample_rotate.h"

namespace rotate_test {

// Processor classes that select the generic, SSE, SSE2 and SSE3 levels.
inline constexpr int32_t kLevelTypes[4] = {0, 5, 9, 8};
// Runs parallel to kLevelTypes: the same index must name the same level, so a new level needs an
// entry in both arrays at the same place.
inline constexpr const char* kLevelNames[4] = {"generic", "sse", "sse2", "sse3"};

// The level is used as an unchecked index and must be 0 to 3. A failed ASSERT_EQ returns from this
// helper only, so the calling test goes on unless it checks for a fatal failure.
inline void selectLevel(int level) {
    ASSERT_EQ(resampleInitForType(kLevelTypes[level]), resampleOk);
}

using RotateEntry = ResampleStatus (*)(const uint8_t*, int32_t, int32_t, int32_t, ResampleRect,
                                       uint8_t*, int32_t, ResampleRect, double, double, double,
                                       int32_t);
// Any channel count other than 1 or 3 falls through to the four-channel entry.
inline RotateEntry entryFor(int channels) {
    return channels == 1   ? &resampleRotate1ch
           : channels == 3 ? &resampleRotate3ch
                           : &resampleRotate4ch;
}

// The fill value also covers the padding after each row, so comparing the whole byte vector shows
// writes past a row's end. A step counts bytes: width 5 with 3 channels and the default padding
// gives 5 * 3 + 3 = 18.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 1;
    int32_t step = 0;
    std::vector<uint8_t> bytes;

    // The initializer of bytes reads step, so step must stay declared before it.
    Image(int32_t w, int32_t h, int32_t ch, uint8_t fill, int32_t padding = 3)
        : width(w),
          height(h),
          channels(ch),
          step(w * ch + padding),
          bytes(static_cast<size_t>(step) * h, fill) {}
    // Points at the first channel of the pixel, with no bounds check.
    uint8_t* at(int32_t x, int32_t y) { return bytes.data() + y * step + x * channels; }
    uint8_t* data() { return bytes.data(); }
};

// Values lo..hi, seeded.
inline Image randomImage(int32_t w, int32_t h, int32_t ch, uint32_t seed, int lo = 0,
                         int hi = 255) {
    Image img(w, h, ch, 0);
    std::mt19937 rng(seed);
    // Draws int because the standard does not define this distribution for 8-bit types.
    std::uniform_int_distribution<int> value(lo, hi);
    // Padding bytes take draws too, so a different padding changes the pixels a seed produces.
    for (auto& b : img.bytes) {
        b = static_cast<uint8_t>(value(rng));
    }
    return img;
}

struct Request {
    ResampleRect srcRect;
    ResampleRect dstRect;
    double angle;
    double xShift;
    double yShift;
    int32_t interpolation;
};

inline ResampleStatus rotate(Image& src, Image& dst, const Request& r) {
    // The channel count comes from src alone, so dst must be built with the same one.
    return entryFor(src.channels)(src.data(), src.width, src.height, src.step, r.srcRect,
                                  dst.data(), dst.step, r.dstRect, r.angle, r.xShift, r.yShift,
                                  r.interpolation);
}

struct OracleResult {
    int status = 0;
    std::vector<uint8_t> expected;  // the destination image bytes
    std::vector<uint8_t> inside;    // per pixel: 1 inside, 0 outside, 2 on a border
};

inline std::string temporaryDirectory() {
    // mkdtemp replaces the six X characters in place, hence the writable copy with its own
    // terminator below. The result is an empty string when no directory could be made.
    std::string pattern = testing::TempDir() + "rotate_oracle_XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const char* made = mkdtemp(buffer.data());
    return made != nullptr ? std::string(made) : std::string();
}

inline void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Stream buffer iterators keep whitespace bytes, which formatted reading would skip. A file
    // that cannot be opened gives an empty vector.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs tests/oracles/resample_rotate_oracle.py on the request; dst is the
// destination before the call.
inline OracleResult runOracle(const Image& src, const Image& dst, const Request& r) {
    const std::string dir = temporaryDirectory();
    std::ostringstream json;
    // Seventeen significant digits let a double survive the trip through text unchanged, so the
    // script works on the same angle and shifts as the library.
    json.precision(17);
    auto rect = [](const ResampleRect& q) {
        std::ostringstream s;
        s << "[" << q.x << ", " << q.y << ", " << q.width << ", " << q.height << "]";
        return s.str();
    };
    // The mask on the interpolation value drops its top bit, so a request of 0x80000001 reaches
    // the script as 1 while rotate() passes it on whole.
    json << "{\"channels\": " << src.channels << ", \"srcWidth\": " << src.width
         << ", \"srcHeight\": " << src.height << ", \"srcStep\": " << src.step
         << ", \"srcRect\": " << rect(r.srcRect) << ", \"dstWidth\": " << dst.width
         << ", \"dstHeight\": " << dst.height << ", \"dstStep\": " << dst.step
         << ", \"dstRect\": " << rect(r.dstRect) << ", \"angle\": " << r.angle
         << ", \"xShift\": " << r.xShift << ", \"yShift\": " << r.yShift
         << ", \"interpolation\": " << (r.interpolation & 0x7fffffff) << "}";
    {
        // The inner scope closes and flushes the file before the script is started.
        std::ofstream out(dir + "/case.json");
        out << json.str();
    }
    writeFile(dir + "/src.bin", src.bytes);
    writeFile(dir + "/dst.bin", dst.bytes);
    const std::string command = std::string(VL_PYTHON) + " " + VL_SOURCE_DIR +
                                "/tests/oracles/resample_rotate_oracle.py " + dir + "/case.json " +
                                dir + "/src.bin " + dir + "/dst.bin " + dir + "/out.bin " + dir +
                                "/mask.bin";
    OracleResult result;
    // The script reports its status as an integer on standard output; the image and the mask come
    // back through files.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr || std::fscanf(pipe, "%d", &result.status) != 1) {
        ADD_FAILURE() << "oracle failed: " << command;
    }
    // pclose waits for the script to exit, so both output files are finished before they are read
    // below.
    if (pipe != nullptr) {
        EXPECT_EQ(pclose(pipe), 0) << command;
    }
    result.expected = readFile(dir + "/out.bin");
    result.inside = readFile(dir + "/mask.bin");
    // With an error code, remove_all reports a failed cleanup here instead of throwing and failing
    // the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return result;
}

}  // namespace rotate_test
