/*
 * Counts the values of a picture, derives 256-entry tables from two points of a histogram, and
 * maps or copies pixels into a second buffer. The functions share no state: counts give a low and
 * a high point, those give a stretch table, and the table is applied row by row. Both functions
 * that write pixels run the same shape check first, so a refused call leaves the destination
 * untouched.
 */
#include "platform/imaging/ops/imaging_tables.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/imaging/ops/imaging_grey.h"

ImagingTable imagingIdentityTable() {
    ImagingTable table;
    for (int32_t v = 0; v < 256; ++v) {
        table[v] = static_cast<uint8_t>(v);
    }
    return table;
}

ImagingTables imagingSameTables(const ImagingTable& table) {
    return ImagingTables{{table, table, table}};
}

ImagingHistograms imagingHistogramsOf(const ImagingConstView& view) {
    ImagingHistograms histograms;
    const int32_t channels = view.channels;
    for (int32_t y = 0; y < view.height; ++y) {
        // The row offset is widened before multiplying, because 40000 rows of 60000 bytes already
        // pass the 32-bit range.
        const uint8_t* p = view.pixels + int64_t{y} * view.stride;
        for (int32_t x = 0; x < view.width; ++x, p += channels) {
            if (channels == 1) {
                ++histograms.luma[p[0]];
                continue;
            }
            ++histograms.byte[0][p[0]];
            ++histograms.byte[1][p[1]];
            ++histograms.byte[2][p[2]];
            ++histograms.luma[imagingGreyOf(p[2], p[1], p[0])];
        }
    }
    if (channels == 1) {
        // Grey pixels were counted in luma alone, so the three byte histograms are filled from it
        // once here.
        histograms.byte.fill(histograms.luma);
    }
    histograms.pixels = uint64_t(view.width) * uint64_t(view.height);
    return histograms;
}

double imagingClipPercent(double percent) {
    // NaN is tested first because it fails both comparisons in std::clamp and would come back
    // unchanged.
    return std::isnan(percent) ? 0.0 : std::clamp(percent, 0.0, 50.0);
}

// Adds counts upward until the sum strictly exceeds the clipped share, so at 0 percent empty
// values are passed over. With two pixels at 10, two at 20 and 50 percent, the share is 2: the sum
// reaches 2 at 10, then 4 at 20, giving 20. The high point of the same counts is 10, and
// imagingStretchTable answers such crossed points with the identity.
int32_t imagingLowPoint(const std::array<uint64_t, 256>& counts, uint64_t total, double percent) {
    const double clipped = percent / 100.0 * static_cast<double>(total);
    uint64_t below = 0;
    for (int32_t v = 0; v < 256; ++v) {
        below += counts[v];
        if (static_cast<double>(below) > clipped) {
            return v;
        }
    }
    return 0;
}

int32_t imagingHighPoint(const std::array<uint64_t, 256>& counts, uint64_t total, double percent) {
    const double clipped = percent / 100.0 * static_cast<double>(total);
    uint64_t above = 0;
    for (int32_t v = 255; v >= 0; --v) {
        above += counts[v];
        if (static_cast<double>(above) > clipped) {
            return v;
        }
    }
    return 255;
}

ImagingTable imagingStretchTable(int32_t low, int32_t high) {
    if (high <= low) {
        return imagingIdentityTable();
    }
    ImagingTable table;
    const int32_t range = high - low;
    for (int32_t v = 0; v < 256; ++v) {
        // For low 50 and high 150, value 75 is shifted to 25 and becomes (12750 + 100) / 200 = 64.
        // The early return keeps the range above zero for this division.
        const int32_t shifted = std::clamp(v - low, 0, range);
        // Rounded half up: (2 x shifted x 255 + range) / (2 x range).
        table[v] = static_cast<uint8_t>((2 * shifted * 255 + range) / (2 * range));
    }
    return table;
}

ImagingStatus imagingCheckSameShape(const ImagingConstView& source,
                                    const ImagingView& destination) {
    ImagingStatus status = imagingCheckView(source, "source");
    // The source must pass first, since the destination check measures the source's byte span.
    if (status.ok()) {
        status = imagingCheckDestination(source, destination, source.width, source.height,
                                         source.channels);
    }
    return status;
}

ImagingStatus imagingApplyTables(const ImagingConstView& source, const ImagingTables& tables,
                                 const ImagingView& destination) {
    ImagingStatus status = imagingCheckSameShape(source, destination);
    if (!status.ok()) {
        return status;
    }
    const int32_t channels = source.channels;
    for (int32_t y = 0; y < source.height; ++y) {
        const uint8_t* from = source.pixels + int64_t{y} * source.stride;
        uint8_t* to = destination.pixels + int64_t{y} * destination.stride;
        for (int32_t x = 0; x < source.width; ++x, from += channels, to += channels) {
            if (channels == 1) {
                to[0] = tables.byte[0][from[0]];
                continue;
            }
            to[0] = tables.byte[0][from[0]];
            to[1] = tables.byte[1][from[1]];
            to[2] = tables.byte[2][from[2]];
            // A 3-byte pixel has no fourth byte; writing one would land in the next pixel or past
            // the row.
            if (channels == 4) {
                to[3] = from[3];
            }
        }
    }
    return ImagingStatus::success();
}

ImagingStatus imagingCopy(const ImagingConstView& source, const ImagingView& destination) {
    ImagingStatus status = imagingCheckSameShape(source, destination);
    if (!status.ok()) {
        return status;
    }
    // Only pixel bytes are copied, so the two strides may differ.
    const size_t rowBytes = static_cast<size_t>(source.width) * source.channels;
    for (int32_t y = 0; y < source.height; ++y) {
        std::memcpy(destination.pixels + int64_t{y} * destination.stride,
                    source.pixels + int64_t{y} * source.stride, rowBytes);
    }
    return ImagingStatus::success();
}
