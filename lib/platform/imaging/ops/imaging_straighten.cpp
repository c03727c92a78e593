#include "platform/imaging/ops/imaging_straighten.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "platform/imaging/ops/imaging_rotate_entry.h"
#include "platform/imaging/ops/imaging_tables.h"

namespace {

// The turn of the resampling library: x' = c x + s y + xShift, y' = -s x + c y + yShift, over
// buffer rows.
struct Turn {
    double angle;  // degrees, as the library takes them
    double c;
    double s;
    double xShift;
    double yShift;
};

// The library's rows run downward and ours upward from the picture's bottom, so a turn that is
// counter-clockwise as displayed is the library's angle negated. The shifts put the source's
// centre on the destination's centre.
Turn centredTurn(int32_t tenths, int32_t width, int32_t height, int32_t straightWidth,
                 int32_t straightHeight) {
    Turn turn{};
    turn.angle = -imagingStraightenAngle(tenths) / 10.0;
    const double radians = turn.angle * std::numbers::pi / 180;
    turn.c = std::cos(radians);
    turn.s = std::sin(radians);
    const double cx = (width - 1) / 2.0;
    const double cy = (height - 1) / 2.0;
    turn.xShift = (straightWidth - 1) / 2.0 - (turn.c * cx + turn.s * cy);
    turn.yShift = (straightHeight - 1) / 2.0 - (-turn.s * cx + turn.c * cy);
    return turn;
}

// Whether the centres of the destination's corner pixels, carried back into the source, lie
// among the source's pixel centres: the library writes exactly the pixels whose centres do, and
// the covered region is convex, so then every pixel is written.
bool coversEveryPixel(const Turn& turn, int32_t width, int32_t height, int32_t straightWidth,
                      int32_t straightHeight) {
    constexpr double kSlack = 1e-9;
    for (const double x : {0.0, straightWidth - 1.0}) {
        for (const double y : {0.0, straightHeight - 1.0}) {
            const double u = x - turn.xShift;
            const double v = y - turn.yShift;
            const double sx = turn.c * u - turn.s * v;
            const double sy = turn.s * u + turn.c * v;
            if (sx < -kSlack || sx > width - 1 + kSlack || sy < -kSlack ||
                sy > height - 1 + kSlack) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

void imagingStraightenedSize(int32_t width, int32_t height, int32_t tenths, int32_t& straightWidth,
                             int32_t& straightHeight) {
    straightWidth = width;
    straightHeight = height;
    if (!imagingStraightenTurns(width, height, tenths)) {
        return;
    }
    const double radians = std::abs(imagingStraightenAngle(tenths)) / 10.0 * std::numbers::pi / 180;
    const double w = width;
    const double h = height;
    const double scale = 1 / (std::cos(radians) + std::max(w / h, h / w) * std::sin(radians));
    straightWidth = std::max(1, static_cast<int32_t>(std::floor(scale * w)));
    straightHeight = std::max(1, static_cast<int32_t>(std::floor(scale * h)));
    // A side raised to one pixel (a picture a few pixels thin) leaves the other too long to be
    // covered: shorten the other, the one smaller against its source side, until it is. A single
    // pixel is always covered, as it sits on the source's centre.
    while (!coversEveryPixel(centredTurn(tenths, width, height, straightWidth, straightHeight),
                             width, height, straightWidth, straightHeight)) {
        const bool widthSmaller =
            int64_t{straightWidth} * height <= int64_t{straightHeight} * width;
        (((widthSmaller && straightWidth > 1) || straightHeight == 1) ? straightWidth
                                                                      : straightHeight) -= 1;
    }
}

ImagingStatus imagingStraighten(const ImagingConstView& source, int32_t tenths,
                                const ImagingView& destination) {
    ImagingStatus status = imagingCheckView(source, "source");
    if (!status.ok()) {
        return status;
    }
    if (!imagingStraightenTurns(source.width, source.height, tenths)) {
        return imagingCopy(source, destination);
    }
    int32_t width = 0;
    int32_t height = 0;
    imagingStraightenedSize(source.width, source.height, tenths, width, height);
    status = imagingCheckDestination(source, destination, width, height, source.channels);
    if (!status.ok()) {
        return status;
    }
    const Turn turn = centredTurn(tenths, source.width, source.height, width, height);
    if (!coversEveryPixel(turn, source.width, source.height, width, height)) {
        return ImagingStatus::failure("the turned picture does not cover the " +
                                      std::to_string(width) + " x " + std::to_string(height) +
                                      " result");
    }
    const ResampleStatus turned = imagingRotateEntry(source.channels)(
        source.pixels, source.width, source.height, source.stride,
        ResampleRect{0, 0, source.width, source.height}, destination.pixels, destination.stride,
        ResampleRect{0, 0, width, height}, turn.angle, turn.xShift, turn.yShift,
        interpolationLinear);
    if (turned != resampleOk) {
        return ImagingStatus::failure("the rotation failed with status " + std::to_string(turned));
    }
    return ImagingStatus::success();
}
