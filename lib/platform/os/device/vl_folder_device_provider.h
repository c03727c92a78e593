// Memory cards and other mounted media reached as folders.
#pragma once

#include <filesystem>
#include <vector>

#include "platform/os/device/vl_device_provider.h"

namespace vl_os {

// A medium is a folder directly under a media root that holds a "DCIM" folder; its id is
// "folder:" + its path and its name the folder's own name. Media are listed root by root in the
// order given, each root's media in name order (bytes).
//
// Walking a medium follows symbolic links (a link to a folder is a folder) but never enters a
// folder that is already on the descent path, so a link loop ends. Every regular file is a file
// item; other entries (devices, sockets, broken links) are passed over.
class FolderDeviceProvider : public DeviceProvider {
  public:
    // The roots where desktops mount removable media: /media/<user>, /run/media/<user>, /mnt.
    static std::vector<std::filesystem::path> defaultMediaRoots();

    explicit FolderDeviceProvider(std::vector<std::filesystem::path> mediaRoots);

    void listDevices(std::vector<DeviceInfo>& devices) override;
    std::unique_ptr<Device> open(std::string_view id) override;

  private:
    std::vector<std::filesystem::path> m_mediaRoots;
};

}  // namespace vl_os
