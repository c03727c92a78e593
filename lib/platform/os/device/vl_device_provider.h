// The device-provider layer behind device import: cameras and memory cards seen as trees of
// folders and files, whatever reaches them (the camera library, a mounted folder).
//
// Everything a device reports (names, sizes, file bytes, previews) is untrusted: providers pass
// it on as it came, bounds-checked, and their callers decide what a name may become.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vl_os {

// One device as its provider lists it. The id opens it again ("gphoto2:<model>@<port>",
// "folder:<path>"); the name is for showing only (the camera's model, the medium's folder name).
struct DeviceInfo {
    std::string id;
    std::string name;
};

// An entry of a device's item tree. Texts are the device's own bytes (OS UTF-8 as far as the
// device keeps to it).
struct DeviceItem {
    std::string folder;    // the device path of the folder that holds the entry ("" for the root)
    std::string fileName;  // the entry's own name ("" for the root)
    bool isFolder = false;
    // The (device, inode) pairs of the folders from the root down to this entry, for providers
    // that must not enter a folder twice on one descent path; empty where it means nothing.
    std::vector<std::pair<uint64_t, uint64_t>> descent;
};

// A decoded preview: 24-bit pixels in blue, green, red order, the bottom row first, each row
// padded to a multiple of 4 bytes (the layout of a device-independent bitmap section). Empty
// and 0 x 0 when the picture has none.
struct DeviceThumbnail {
    std::vector<uint8_t> pixels;
    int32_t width = 0;
    int32_t height = 0;
};

// An opened device. Used by one thread at a time; the provider that opened it may be gone.
class Device {
  public:
    virtual ~Device() = default;

    // The root folder of the item tree.
    virtual DeviceItem root() const = 0;
    // Replaces `children` with the entries of `folder` in the device's order: its files, then its
    // folders. A negative code when the folder cannot be listed.
    virtual int32_t listChildren(const DeviceItem& folder, std::vector<DeviceItem>& children) = 0;
    // The picture's preview, decoded; an empty thumbnail when it has none or when the preview's
    // data disagrees with what it declares. Never fails the walk.
    virtual void readThumbnail(const DeviceItem& file, DeviceThumbnail& thumbnail) = 0;
    // Writes the file's bytes, as they are on the device, to the open descriptor `fd` (at its
    // current position). A negative code when the file cannot be read or written out.
    virtual int32_t readFile(const DeviceItem& file, int fd) = 0;
};

// A kind of device. Listing and opening may be called from any thread at once.
class DeviceProvider {
  public:
    virtual ~DeviceProvider() = default;

    // Appends the devices present now to `devices`, in this provider's enumeration order.
    virtual void listDevices(std::vector<DeviceInfo>& devices) = 0;
    // Opens the device of `id`; null when the id is not this provider's or the device cannot
    // be opened.
    virtual std::unique_ptr<Device> open(std::string_view id) = 0;
};

// Codes a provider answers besides 0.
inline constexpr int32_t kDeviceReadFailed = -1;
inline constexpr int32_t kDeviceWriteFailed = -2;
inline constexpr int32_t kDeviceListFailed = -3;

}  // namespace vl_os
