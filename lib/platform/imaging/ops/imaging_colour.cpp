/*
 * Both operations come down to one table per channel, in the byte order blue, green, red. The
 * shift derives its tables from the amounts alone. The balance first counts the picture's values,
 * takes the mean of the three channel means as the target and searches for each channel's gain.
 * The search works on the counts, so it does not return to the pixels.
 */
#include "platform/imaging/ops/imaging_colour.h"

#include <algorithm>
#include <cmath>

#include "platform/imaging/ops/imaging_tables.h"

namespace {

ImagingTable shiftTable(int32_t hundredths) {
    // Multiplying before dividing keeps the precision: 10 gives 2550 / 100 = 25, and -10 gives
    // -25.
    const int32_t offset =
        std::clamp(hundredths, -kImagingColourShiftMax, kImagingColourShiftMax) * 255 / 100;
    ImagingTable table;
    for (int32_t v = 0; v < 256; ++v) {
        table[v] = static_cast<uint8_t>(std::clamp(v + offset, 0, 255));
    }
    return table;
}

ImagingTable gainTable(double gain) {
    ImagingTable table;
    for (int32_t v = 0; v < 256; ++v) {
        table[v] = static_cast<uint8_t>(std::min<long>(255, std::lround(v * gain)));
    }
    return table;
}

// Weights each table entry by its count, which gives the mean the channel would have after the
// mapping. `total` is a divisor and must not be 0.
double meanOf(const std::array<uint64_t, 256>& counts, uint64_t total, const ImagingTable& table) {
    double sum = 0;
    for (int32_t v = 0; v < 256; ++v) {
        sum += static_cast<double>(counts[v]) * table[v];
    }
    return sum / static_cast<double>(total);
}

// The gain whose table brings the channel's mean closest to `target`. The mapped mean never
// falls as the gain grows, so halving the interval finds it.
ImagingTable balancingTable(const std::array<uint64_t, 256>& counts, uint64_t total,
                            double target) {
    double low = 0.25;
    double high = 4.0;
    // Forty halvings shrink the interval of 3.75 to about 3.4e-12.
    for (int32_t step = 0; step < 40; ++step) {
        const double middle = (low + high) / 2;
        (meanOf(counts, total, gainTable(middle)) < target ? low : high) = middle;
    }
    // Rounded entries make the mean move in steps, so the target may fall between two tables. The
    // closer one wins, and a tie goes to the lower gain.
    const ImagingTable below = gainTable(low);
    const ImagingTable above = gainTable(high);
    return std::abs(meanOf(counts, total, below) - target) <=
                   std::abs(meanOf(counts, total, above) - target)
               ? below
               : above;
}

}  // namespace

ImagingStatus imagingShiftColours(const ImagingConstView& source, int32_t red, int32_t green,
                                  int32_t blue, const ImagingView& destination) {
    if (source.channels == 1) {
        return imagingCopy(source, destination);
    }
    return imagingApplyTables(
        source, ImagingTables{{shiftTable(blue), shiftTable(green), shiftTable(red)}}, destination);
}

ImagingStatus imagingBalanceColours(const ImagingConstView& source,
                                    const ImagingView& destination) {
    ImagingStatus status = imagingCheckSameShape(source, destination);
    if (!status.ok() || source.channels == 1) {
        return status.ok() ? imagingCopy(source, destination) : status;
    }
    const ImagingHistograms histograms = imagingHistogramsOf(source);
    const ImagingTable identity = imagingIdentityTable();
    double target = 0;
    for (const auto& counts : histograms.byte) {
        // Channel means of 120, 100 and 80 give a target of 100.
        target += meanOf(counts, histograms.pixels, identity) / 3;
    }
    ImagingTables tables;
    for (int32_t c = 0; c < 3; ++c) {
        tables.byte[c] = balancingTable(histograms.byte[c], histograms.pixels, target);
    }
    return imagingApplyTables(source, tables, destination);
}
