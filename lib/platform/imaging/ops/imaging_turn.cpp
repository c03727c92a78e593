#include "platform/imaging/ops/imaging_turn.h"

#include <string>

#include "platform/imaging/ops/imaging_rotate_entry.h"

ImagingStatus imagingTurn(const ImagingConstView& source, int32_t quarterTurns,
                          const ImagingView& destination) {
    if (quarterTurns < 1 || quarterTurns > 3) {
        return ImagingStatus::failure(std::to_string(quarterTurns) +
                                      " is not a turn of 1, 2 or 3 quarters");
    }
    ImagingStatus status = imagingCheckView(source, "source");
    int32_t width = 0;
    int32_t height = 0;
    imagingTurnedSize(source.width, source.height, quarterTurns, width, height);
    if (status.ok()) {
        status = imagingCheckDestination(source, destination, width, height, source.channels);
    }
    if (!status.ok()) {
        return status;
    }
    // The rotation runs over buffer rows, which go downward from the picture's bottom row, so
    // its counter-clockwise angle turns the displayed picture clockwise. The shifts bring the
    // turned picture back to (0, 0): x' = y, y' = W - 1 - x for 90 degrees, and so on.
    const double angle = 90.0 * quarterTurns;
    const double lastX = source.width - 1;
    const double lastY = source.height - 1;
    const double xShift = quarterTurns == 1 ? 0 : quarterTurns == 2 ? lastX : lastY;
    const double yShift = quarterTurns == 1 ? lastX : quarterTurns == 2 ? lastY : 0;
    const ResampleStatus turned = imagingRotateEntry(source.channels)(
        source.pixels, source.width, source.height, source.stride,
        ResampleRect{0, 0, source.width, source.height}, destination.pixels, destination.stride,
        ResampleRect{0, 0, width, height}, angle, xShift, yShift, interpolationNearest);
    if (turned != resampleOk) {
        return ImagingStatus::failure("the rotation failed with status " + std::to_string(turned));
    }
    return ImagingStatus::success();
}
