// Scanners reached through SANE.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/device/vl_device_provider.h"

namespace vl_os {

// Lists the local scanners SANE finds (network backends are not asked); the id of a scanner is
// "sane:" + its SANE name, and its name the SANE name. A scanner's item tree is one picture,
// kScanFileName at the root: its preview is a low-resolution preview scan, and reading it scans
// at the scanner's current settings and writes the scan as a JPEG.
//
// SANE is initialised on first use, once per process, and closed when the process exits
// (closeSane); its calls are made one at a time, whatever thread they come from. A scanner that
// fails while scanning (unplugged, out of paper, jammed) fails the read; a preview that fails
// leaves the picture without a thumbnail.
class SaneDeviceProvider : public DeviceProvider {
  public:
    static constexpr const char* kIdPrefix = "sane:";
    static constexpr const char* kScanFileName = "Scan.jpg";
    // The resolution a preview scan asks for, in dots per inch (the nearest the scanner offers).
    static constexpr int32_t kPreviewDpi = 30;
    // The largest scan taken, in pixels; a scanner that announces more fails the read.
    static constexpr int64_t kMaxScanPixels = 150'000'000;
    static constexpr int kJpegQuality = 90;

    // Closes SANE when this process opened it and no SANE call is under way (a scan may still
    // be running: then the process ends without it). Later uses find no scanners. Runs at
    // exit; the program's fast exit, which runs no exit handlers, calls it itself.
    static void closeSane();

    void listDevices(std::vector<DeviceInfo>& devices) override;
    std::unique_ptr<Device> open(std::string_view id) override;
};

}  // namespace vl_os
