// Cameras reached through libgphoto2.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/os/device/vl_device_provider.h"

namespace vl_os {

// Lists the cameras the library detects and the cameras named to it by model and port (such as
// "Directory Browse" on "disk:<folder>"), detected ones first; the id of a camera is
// "gphoto2:<model>@<port>" and its name the model. The model ends at the first "@" of the id.
//
// A camera's items are its folders and files as the camera library lists them. A picture's
// preview is the camera's preview when its driver has one, else the thumbnail of its EXIF block.
class Gphoto2DeviceProvider : public DeviceProvider {
  public:
    struct NamedCamera {
        std::string model;
        std::string port;
    };

    // `detect`: ask the library for the cameras attached now; false lists the named ones only.
    explicit Gphoto2DeviceProvider(bool detect, std::vector<NamedCamera> namedCameras = {});

    void listDevices(std::vector<DeviceInfo>& devices) override;
    std::unique_ptr<Device> open(std::string_view id) override;

  private:
    const bool m_bDetect;
    const std::vector<NamedCamera> m_namedCameras;
};

}  // namespace vl_os
