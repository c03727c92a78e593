/*
 * Both operations count the picture's values, turn the clipping points into stretch tables and
 * apply them in a second step. They differ in what is counted: separate channels yield three
 * independent tables, whereas luma yields one table used for all. Shapes are checked before any
 * counting.
 */
#include "platform/imaging/ops/imaging_levels.h"

#include "platform/imaging/ops/imaging_tables.h"

namespace {

ImagingTable stretchOf(const std::array<uint64_t, 256>& counts, uint64_t total, double clipLow,
                       double clipHigh) {
    // The percentages are limited here, so both callers get the same clamping.
    return imagingStretchTable(imagingLowPoint(counts, total, imagingClipPercent(clipLow)),
                               imagingHighPoint(counts, total, imagingClipPercent(clipHigh)));
}

}  // namespace

ImagingStatus imagingStretchChannels(const ImagingConstView& source, double clipLow,
                                     double clipHigh, const ImagingView& destination) {
    ImagingStatus status = imagingCheckSameShape(source, destination);
    if (!status.ok()) {
        return status;
    }
    const ImagingHistograms histograms = imagingHistogramsOf(source);
    ImagingTables tables;
    for (int32_t c = 0; c < 3; ++c) {
        tables.byte[c] = stretchOf(histograms.byte[c], histograms.pixels, clipLow, clipHigh);
    }
    return imagingApplyTables(source, tables, destination);
}

ImagingStatus imagingStretchLuma(const ImagingConstView& source, double clipLow, double clipHigh,
                                 const ImagingView& destination) {
    ImagingStatus status = imagingCheckSameShape(source, destination);
    if (!status.ok()) {
        return status;
    }
    const ImagingHistograms histograms = imagingHistogramsOf(source);
    // One shared table sends equal bytes to equal bytes, so a grey pixel stays grey, which three
    // separate tables would not ensure.
    return imagingApplyTables(
        source, imagingSameTables(stretchOf(histograms.luma, histograms.pixels, clipLow, clipHigh)),
        destination);
}
