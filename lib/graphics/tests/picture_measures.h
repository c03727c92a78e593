// Measurements of bitmaps by the numpy oracle tests/oracles/imaging_measure.py, for tests that
// check properties of the tonal, colour and straightening operations rather than exact bytes.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "graphics/tests/bitmap_test_support.h"

namespace vl_gfx_test {

// What the oracle prints for `command` on the bitmaps, written as Netpbm files.
inline std::string measureOutput(const std::string& command,
                                 std::initializer_list<const VlBitmap*> bitmaps) {
    vl_test_process::TempDir dir;
    std::string args = command;
    int index = 0;
    for (const VlBitmap* bitmap : bitmaps) {
        const std::string file = dir.file(netpbmName(std::to_string(index++), *bitmap));
        writeNetpbm(file, *bitmap);
        args += " " + file;
    }
    return vl_test::runOracle("imaging_measure.py " + args, "");
}

using PictureStats = std::map<std::string, double>;

// For each bitmap, in one run of the oracle: luma mean ("mean"), deviation ("std"), percentiles
// ("p0.5", "p1", "p10", "p90", "p99", "p99.5") and channel means ("mean_r", "mean_g",
// "mean_b"; "mean_y" for grey).
inline std::vector<PictureStats> pictureStats(std::initializer_list<const VlBitmap*> bitmaps) {
    std::vector<PictureStats> stats(bitmaps.size());
    std::istringstream lines(measureOutput("stats", bitmaps));
    size_t index = 0;
    std::string name;
    double value = 0;
    while (lines >> index >> name >> value) {
        stats.at(index)[name] = value;
    }
    return stats;
}

// Peak signal-to-noise ratio of `b` against `a` in dB.
inline double psnr(const VlBitmap& a, const VlBitmap& b) {
    return std::stod(measureOutput("psnr", {&a, &b}));
}

// For each bitmap, in one run of the oracle: the angle in degrees, counter-clockwise positive
// as displayed, of a dark horizontal bar.
inline std::vector<double> barAngles(std::initializer_list<const VlBitmap*> bitmaps) {
    std::istringstream lines(measureOutput("bar", bitmaps));
    std::vector<double> angles;
    double angle = 0;
    while (lines >> angle) {
        angles.push_back(angle);
    }
    EXPECT_EQ(angles.size(), bitmaps.size());
    angles.resize(bitmaps.size());
    return angles;
}

}  // namespace vl_gfx_test
