// Linked into every test program of the application: the devices a test sees, unless it installs
// providers of its own, are one folder provider over no media roots. No test that enters import
// mode without a factory of its own probes the machine's cameras, scanners or mounted media, so a
// machine with a camera or a SANE backend changes no outcome.

#include <filesystem>
#include <memory>
#include <vector>

#include "device/wia_device.h"
#include "platform/os/device/vl_folder_device_provider.h"

namespace {

const bool s_standInDevices = [] {
    setBaseWiaProviderFactory([] {
        std::vector<std::unique_ptr<vl_os::DeviceProvider>> providers;
        providers.push_back(
            std::make_unique<vl_os::FolderDeviceProvider>(std::vector<std::filesystem::path>{}));
        return providers;
    });
    return true;
}();

}  // namespace
