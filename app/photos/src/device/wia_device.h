// Device import: listing cameras and memory cards by name, walking a device's item tree to list
// its pictures with thumbnails or to transfer the chosen ones.
//
// The devices come from providers (platform/os/device): the camera library, SANE's scanners
// and mounted media.
// Codes are the import views' result codes: 0 success, negative failures.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/os/device/vl_device_provider.h"
#include "platform/os/device/vl_gphoto2_device_provider.h"

class CWiaImportCallback;

// A missing out pointer, manager or callback.
inline constexpr int32_t kWiaInvalidArgument = static_cast<int32_t>(0x80070057);
// No provider of devices is available.
inline constexpr int32_t kWiaClassNotRegistered = static_cast<int32_t>(0x80040154);
// The device id names no device that can be opened.
inline constexpr int32_t kWiaNoDeviceAvailable = static_cast<int32_t>(0x80210015);
// A picture's report or transfer failed, or the listing was stopped: ends every level.
inline constexpr int32_t kWiaWalkStopped = -1;

// Folders nested deeper than this below a device's root are passed over, so a device that
// reports folders without end cannot hold the walk.
inline constexpr int kWiaMaxFolderDepth = 64;

// The set of providers a walk or a listing asks, in enumeration order.
class WiaDeviceManager {
  public:
    explicit WiaDeviceManager(std::vector<std::unique_ptr<vl_os::DeviceProvider>> providers)
        : m_providers(std::move(providers)) {}

    const std::vector<std::unique_ptr<vl_os::DeviceProvider>>& providers() const {
        return m_providers;
    }

  private:
    std::vector<std::unique_ptr<vl_os::DeviceProvider>> m_providers;
};

// The camera library's provider (with detection, and the cameras named to it), the scanners of
// SANE and the folder provider over the default media roots, in that order.
std::vector<std::unique_ptr<vl_os::DeviceProvider>> defaultWiaProviders(
    std::vector<vl_os::Gphoto2DeviceProvider::NamedCamera> namedCameras = {});

// Makes the providers of a new manager. The default is the base factory, which is
// defaultWiaProviders() unless replaced.
using WiaProviderFactory = std::function<std::vector<std::unique_ptr<vl_os::DeviceProvider>>()>;
// Replaces the factory createWiaDeviceManager uses; an empty function restores the default.
void setWiaProviderFactory(WiaProviderFactory factory);
// Replaces what the default stands for (an empty function: defaultWiaProviders()). Test
// programs put stand-in devices here once, so that no test that leaves the factory alone, or
// restores it, reaches the machine's cameras and scanners.
void setBaseWiaProviderFactory(WiaProviderFactory factory);
// How many sets of the real providers (defaultWiaProviders) this process has made.
int realWiaProviderSetsMade();

// The cameras of "model@port" lines (the model ends at the first "@", as in a camera's id);
// other lines are passed over.
std::vector<vl_os::Gphoto2DeviceProvider::NamedCamera> parseNamedCameras(const std::string& text);
// Once per process, for every host: when VL_PHOTOS_CAMERAS names cameras, the factory's camera
// library is told of them (the default providers otherwise). Later calls do nothing.
void nameCamerasFromEnvironment();

// kWiaInvalidArgument for a null `manager`; else resets it and fills it with a manager of the
// factory's providers: 0, or kWiaClassNotRegistered (and null) when there is none.
int32_t createWiaDeviceManager(std::unique_ptr<WiaDeviceManager>* manager);

// Sets devices[name] = id for every device of every provider in enumeration order, so a later
// device of a name replaces an earlier one. kWiaInvalidArgument for a null manager, else 0.
int32_t listWiaDevices(WiaDeviceManager* manager,
                       std::map<std::u16string, std::u16string>& devices);

// Opens the device of `deviceId`; when no provider can, returns kWiaNoDeviceAvailable without a
// callback. Otherwise walks its items depth first in the device's order and calls OnWalkDone
// with the result, which it returns.
// - Files with an extension that a picture format handles are pictures; other files are passed
//   over. An item's name is its file name up to the last "." (all of it when there is none),
//   its extension what follows. "/" and NUL become "_" in both; a name that is "", "." or ".."
//   is "_".
// - `listOnly`: OnItemFound for each picture with its thumbnail; false from it stops the walk.
// - Otherwise each picture whose key (name "." extension) is among `selectedNames` (exact
//   comparison; all pictures when the set is empty) is copied into a private temporary file
//   (0600, in a 0700 folder made for the walk under the temporary folder) and handed to
//   OnImageTransferred with `destinationFolder` + name + "." + extension; the file and the
//   folder are removed afterwards.
// A picture that cannot be read or written ends the walk with kWiaWalkStopped.
int32_t walkWiaDevice(WiaDeviceManager* manager, CWiaImportCallback* callback, bool listOnly,
                      bool flag, const std::u16string& deviceId,
                      const std::set<std::u16string>& selectedNames,
                      const std::u16string& destinationFolder);

// The item name and extension of a device file name, as walkWiaDevice reports them.
void splitWiaItemName(const std::string& fileName, std::u16string& name, std::u16string& extension);
