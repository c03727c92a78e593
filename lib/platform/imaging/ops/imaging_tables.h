// Lookup tables and histograms: the common ground of the tonal and colour operations.
//
// Every such operation builds up to three 256-entry tables from its arguments (and, for the
// automatic ones, from the picture's histograms) and then maps each colour byte through the
// table of its place in the pixel. The fourth byte of a 4-byte pixel is copied unchanged.
#pragma once

#include <array>
#include <cstdint>

#include "platform/imaging/ops/imaging_view.h"

// One value table.
using ImagingTable = std::array<uint8_t, 256>;

// The tables of the three colour bytes: [0] blue, [1] green, [2] red. A 1-channel (grey) picture
// goes through table [0].
struct ImagingTables {
    std::array<ImagingTable, 3> byte;
};

// value -> value.
ImagingTable imagingIdentityTable();

// The same table for all three colour bytes, which keeps hues where it keeps grey.
ImagingTables imagingSameTables(const ImagingTable& table);

// Counts of the values in a picture.
struct ImagingHistograms {
    // Values of each colour byte, indexed as ImagingTables; a grey picture's byte is counted in
    // all three.
    std::array<std::array<uint64_t, 256>, 3> byte{};
    // Luma of each pixel (imagingGreyOf; the byte itself for a grey picture).
    std::array<uint64_t, 256> luma{};
    uint64_t pixels = 0;
};

// The histograms of `view`, which imagingCheckView accepted.
ImagingHistograms imagingHistogramsOf(const ImagingConstView& view);

// The clip percentage of the automatic stretches as used: clamped to 0 ... 50, and 0 for a value
// that is not a number.
double imagingClipPercent(double percent);

// The lowest value v such that more than `percent` % of the counted values lie at or below v,
// and the highest value v such that more than `percent` % lie at or above it. With percent 0
// they are the smallest and the largest value present. `percent` is taken as given (callers
// pass imagingClipPercent); a histogram without values gives 0 and 255.
int32_t imagingLowPoint(const std::array<uint64_t, 256>& counts, uint64_t total, double percent);
int32_t imagingHighPoint(const std::array<uint64_t, 256>& counts, uint64_t total, double percent);

// The linear stretch that maps `low` to 0 and `high` to 255, rounding to the nearest value and
// clamping what lies outside. The identity when high <= low (a flat picture or channel).
ImagingTable imagingStretchTable(int32_t low, int32_t high);

// Succeeds when `source` is a valid view and `destination` a valid view of its size and channel
// count that shares no pixels with it.
ImagingStatus imagingCheckSameShape(const ImagingConstView& source, const ImagingView& destination);

// Maps every colour byte of `source` through its table into `destination` (checked with
// imagingCheckSameShape, nothing written when it fails); a fourth byte is copied.
ImagingStatus imagingApplyTables(const ImagingConstView& source, const ImagingTables& tables,
                                 const ImagingView& destination);

// Copies the pixels of `source` into `destination` (checked as above).
ImagingStatus imagingCopy(const ImagingConstView& source, const ImagingView& destination);
