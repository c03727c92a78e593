/*
 * Turns a set of device providers into a name-to-id listing or a walk over one device's pictures.
 * createWiaDeviceManager picks a factory under a lock and keeps the providers it makes;
 * listWiaDevices and walkWiaDevice then ask those providers in order. A walk opens the device,
 * steps through its folders in walkItems and sends files through walkFile to reportItem or
 * transferItem, which call the import callback. WalkContext carries the arguments and the
 * temporary folder through these steps. The factories, their mutex and the counter are shared by
 * the whole process.
 */
#include "device/wia_device.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <system_error>

#include "device/c_wia_import_callback.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_data_locator.h"
#include "platform/os/device/vl_folder_device_provider.h"
#include "platform/os/device/vl_gphoto2_device_provider.h"
#include "platform/os/device/vl_sane_device_provider.h"

namespace fs = std::filesystem;

namespace {

// Function-local statics are built on first use, so a factory can be set even from another file's
// static initialiser. This one mutex guards both factory slots.
std::mutex& factoryLock() {
    static std::mutex lock;
    return lock;
}

WiaProviderFactory& providerFactory() {
    static WiaProviderFactory factory;
    return factory;
}

// What an empty factory stands for; empty itself means the real providers.
WiaProviderFactory& baseFactory() {
    static WiaProviderFactory factory;
    return factory;
}

std::atomic<int>& realSetsMade() {
    static std::atomic<int> count{0};
    return count;
}

// A device's text made safe to be part of a path: no "/" (no folder change) and no NUL (no
// early end of the path the callee opens).
std::u16string withoutPathCharacters(std::u16string text) {
    for (char16_t& unit : text) {
        if (unit == u'/' || unit == u'\0') {
            unit = u'_';
        }
    }
    return text;
}

// Asks with a made-up name, "x.jpg" for "jpg", so the choice rests on the extension and the device
// is not read for files that are passed over.
bool isPictureExtension(const std::u16string& extension) {
    return !extension.empty() && VlDataFormatManager::instance().findHandler(
                                     VlDataLocator(u"file", u"x." + extension)) != nullptr;
}

// The private folder a transfer walk writes its temporary files into; made on first use, removed
// with everything in it when the walk ends.
class TransferFolder {
  public:
    ~TransferFolder() {
        // An empty path means no folder was made, as in a listing. The error_code form keeps a
        // failed removal from throwing out of the destructor.
        if (!m_path.empty()) {
            std::error_code error;
            fs::remove_all(m_path, error);
        }
    }

    // A new empty file (0600) in the folder, open for writing; -1 when none can be made.
    int newFile(std::string& path) {
        if (m_path.empty() && !make()) {
            return -1;
        }
        path = (m_path / "transfer-XXXXXX").string();
        // mkostemp replaces the X's inside `path` itself, so the caller gets the real name along
        // with the descriptor. O_CLOEXEC keeps the descriptor out of programs this process may
        // start meanwhile.
        const int fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) {
            path.clear();
        }
        return fd;
    }

  private:
    bool make() {
        std::error_code error;
        fs::path base = fs::temp_directory_path(error);
        // Fails, for instance, when the environment names a temporary folder that does not exist.
        if (error) {
            base = "/tmp";
        }
        // mkdtemp makes the folder 0700, owned by us, under a name nobody could have taken.
        std::string pattern = (base / "photos-import-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return false;
        }
        // Set only after mkdtemp has succeeded and filled in the name. After a failure the path
        // stays empty, so the destructor removes nothing and the next newFile() tries again.
        m_path = pattern;
        return true;
    }

    fs::path m_path;
};

// The references borrow from walkWiaDevice and its caller, so a context must not outlive that
// call. The transfer folder is the one member it owns, and destroying the context deletes that
// folder.
struct WalkContext {
    vl_os::Device& device;
    CWiaImportCallback& callback;
    bool listOnly;
    bool flag;
    const std::u16string& deviceId;
    const std::set<std::u16string>& selectedNames;
    const std::u16string& destinationFolder;
    TransferFolder transferFolder;
};

int32_t reportItem(WalkContext& walk, const vl_os::DeviceItem& item, const std::u16string& name,
                   const std::u16string& extension) {
    vl_os::DeviceThumbnail thumbnail;
    // The picture is reported whether or not a thumbnail was read; only the callback's answer
    // decides if the walk goes on.
    walk.device.readThumbnail(item, thumbnail);
    const bool goOn =
        walk.callback.OnItemFound(std::move(thumbnail.pixels), thumbnail.width, thumbnail.height,
                                  name, extension, walk.deviceId, walk.flag);
    return goOn ? 0 : kWiaWalkStopped;
}

int32_t transferItem(WalkContext& walk, const vl_os::DeviceItem& item, const std::u16string& name,
                     const std::u16string& extension) {
    const std::u16string key = name + u"." + extension;
    // The key uses the cleaned name, the same form a listing reports, so the device file "a/b.jpg"
    // matches the selection "a_b.jpg". A picture that was not chosen answers 0, which lets the
    // walk continue.
    if (!walk.selectedNames.empty() && walk.selectedNames.count(key) == 0) {
        return 0;
    }
    std::string path;
    const int fd = walk.transferFolder.newFile(path);
    if (fd < 0) {
        return kWiaWalkStopped;
    }
    const int32_t read = walk.device.readFile(item, fd);
    // Closed before the callback so that the callee opens a finished file, and closed after a
    // failed read too, so the descriptor does not leak. A failing close counts as a failed
    // transfer because it can be where a write error first shows.
    const bool closed = ::close(fd) == 0;
    if (read < 0 || !closed) {
        ::unlink(path.c_str());
        return kWiaWalkStopped;
    }
    walk.callback.OnImageTransferred(osUtf8ToWide(path), walk.destinationFolder + key, walk.flag);
    ::unlink(path.c_str());
    return 0;
}

int32_t walkFile(WalkContext& walk, const vl_os::DeviceItem& item) {
    std::u16string name;
    std::u16string extension;
    splitWiaItemName(item.fileName, name, extension);
    if (!isPictureExtension(extension)) {
        return 0;
    }
    // Whatever the negative code was, the walk above sees kWiaWalkStopped; a file that is no
    // picture has already answered 0.
    const int32_t result = walk.listOnly ? reportItem(walk, item, name, extension)
                                         : transferItem(walk, item, name, extension);
    return result < 0 ? kWiaWalkStopped : 0;
}

// Depth first with an explicit stack: a deep device cannot exhaust a worker's small stack.
int32_t walkItems(WalkContext& walk) {
    // One open folder: its children, listed once on entry, and the index of the next one to visit.
    struct Level {
        std::vector<vl_os::DeviceItem> children;
        size_t next = 0;
    };
    std::vector<Level> levels(1);
    if (walk.device.listChildren(walk.device.root(), levels.back().children) < 0) {
        return kWiaWalkStopped;
    }
    // The last level is worked off before the one below it resumes: a root holding a.jpg, a folder
    // with b.jpg, and c.jpg gives a, b, c.
    while (!levels.empty()) {
        Level& level = levels.back();
        if (level.next == level.children.size()) {
            levels.pop_back();
            continue;
        }
        // Moved out into a local because the push_back below may reallocate `levels`, which would
        // leave `level` and anything inside it dangling.
        const vl_os::DeviceItem item = std::move(level.children[level.next++]);
        if (item.isFolder) {
            // The root's own list counts as one level, so a folder 63 steps below the root is
            // still opened and one at 64 is passed over. Its siblings are still visited.
            if (levels.size() >= static_cast<size_t>(kWiaMaxFolderDepth)) {
                continue;
            }
            Level inner;
            // A folder that cannot be listed ends the whole walk, not just its own branch.
            if (walk.device.listChildren(item, inner.children) < 0) {
                return kWiaWalkStopped;
            }
            levels.push_back(std::move(inner));
            continue;
        }
        const int32_t result = walkFile(walk, item);
        if (result != 0) {
            return result;
        }
    }
    return 0;
}

}  // namespace

std::vector<std::unique_ptr<vl_os::DeviceProvider>> defaultWiaProviders(
    std::vector<vl_os::Gphoto2DeviceProvider::NamedCamera> namedCameras) {
    // Atomic because createWiaDeviceManager runs factories outside the lock, so two threads may be
    // here at once.
    ++realSetsMade();
    std::vector<std::unique_ptr<vl_os::DeviceProvider>> providers;
    // The order matters twice: a walk uses the first provider that can open the id, while in a
    // listing a later device replaces an earlier one of the same name.
    providers.push_back(
        std::make_unique<vl_os::Gphoto2DeviceProvider>(true, std::move(namedCameras)));
    providers.push_back(std::make_unique<vl_os::SaneDeviceProvider>());
    providers.push_back(std::make_unique<vl_os::FolderDeviceProvider>(
        vl_os::FolderDeviceProvider::defaultMediaRoots()));
    return providers;
}

std::vector<vl_os::Gphoto2DeviceProvider::NamedCamera> parseNamedCameras(const std::string& text) {
    std::vector<vl_os::Gphoto2DeviceProvider::NamedCamera> cameras;
    std::istringstream in(text);
    for (std::string entry; std::getline(in, entry);) {
        const std::size_t at = entry.find('@');
        // Both sides must have text: "A@B@C" gives model "A" and port "B@C", while "@B" and "A@"
        // are dropped.
        if (at != std::string::npos && at > 0 && at + 1 < entry.size()) {
            cameras.push_back({entry.substr(0, at), entry.substr(at + 1)});
        }
    }
    return cameras;
}

void nameCamerasFromEnvironment() {
    static std::once_flag s_named;
    // Threads that arrive during the first call wait until it is finished. An unset or empty
    // variable uses up the one call as well and leaves the factory as it was.
    std::call_once(s_named, [] {
        const char* text = std::getenv("VL_PHOTOS_CAMERAS");
        if (text == nullptr || *text == '\0') {
            return;
        }
        // The parsed list is captured by value, so it no longer depends on the environment's text,
        // and each set of providers made gets its own copy.
        setWiaProviderFactory(
            [cameras = parseNamedCameras(text)] { return defaultWiaProviders(cameras); });
    });
}

void setWiaProviderFactory(WiaProviderFactory factory) {
    const std::lock_guard<std::mutex> guard(factoryLock());
    providerFactory() = std::move(factory);
}

void setBaseWiaProviderFactory(WiaProviderFactory factory) {
    const std::lock_guard<std::mutex> guard(factoryLock());
    baseFactory() = std::move(factory);
}

int realWiaProviderSetsMade() {
    return realSetsMade().load();
}

int32_t createWiaDeviceManager(std::unique_ptr<WiaDeviceManager>* manager) {
    if (manager == nullptr) {
        return kWiaInvalidArgument;
    }
    manager->reset();
    WiaProviderFactory factory;
    {
        const std::lock_guard<std::mutex> guard(factoryLock());
        // Copied under the lock but called after it is released, so a slow factory blocks nobody
        // and one that itself sets a factory does not deadlock. The set factory comes first, then
        // the base one, then defaultWiaProviders().
        factory = providerFactory() ? providerFactory() : baseFactory();
    }
    std::vector<std::unique_ptr<vl_os::DeviceProvider>> providers =
        factory ? factory() : defaultWiaProviders();
    if (providers.empty()) {
        return kWiaClassNotRegistered;
    }
    *manager = std::make_unique<WiaDeviceManager>(std::move(providers));
    return 0;
}

int32_t listWiaDevices(WiaDeviceManager* manager,
                       std::map<std::u16string, std::u16string>& devices) {
    if (manager == nullptr) {
        return kWiaInvalidArgument;
    }
    for (const auto& provider : manager->providers()) {
        std::vector<vl_os::DeviceInfo> found;
        provider->listDevices(found);
        for (const vl_os::DeviceInfo& device : found) {
            devices[osUtf8ToWide(device.name)] = osUtf8ToWide(device.id);
        }
    }
    return 0;
}

int32_t walkWiaDevice(WiaDeviceManager* manager, CWiaImportCallback* callback, bool listOnly,
                      bool flag, const std::u16string& deviceId,
                      const std::set<std::u16string>& selectedNames,
                      const std::u16string& destinationFolder) {
    if (manager == nullptr || callback == nullptr) {
        return kWiaInvalidArgument;
    }
    const std::string id = wideToOsUtf8(deviceId);
    std::unique_ptr<vl_os::Device> device;
    for (const auto& provider : manager->providers()) {
        // The first provider that opens the id wins and later ones are not asked. `device` is
        // declared outside the loop and the block below because the walk refers to it throughout.
        if ((device = provider->open(id)) != nullptr) {
            break;
        }
    }
    if (device == nullptr) {
        return kWiaNoDeviceAvailable;
    }
    int32_t result = 0;
    {
        // The final {} is the transfer folder, which does not exist on disk until the first chosen
        // picture needs a file.
        WalkContext walk{*device,  *callback,     listOnly,          flag,
                         deviceId, selectedNames, destinationFolder, {}};
        result = walkItems(walk);
    }  // the transfer folder goes before the walk is reported done
    callback->OnWalkDone(result);
    return result;
}

void splitWiaItemName(const std::string& fileName, std::u16string& name,
                      std::u16string& extension) {
    // The last dot splits: "a.tar.gz" gives "a.tar" and "gz". Searching the bytes before decoding
    // is sound because in UTF-8 a "." byte is never part of a longer character.
    const size_t dot = fileName.rfind('.');
    if (dot == std::string::npos) {
        name = withoutPathCharacters(osUtf8ToWide(fileName));
        extension.clear();
    } else {
        name = withoutPathCharacters(osUtf8ToWide(fileName.substr(0, dot)));
        extension = withoutPathCharacters(osUtf8ToWide(fileName.substr(dot + 1)));
    }
    // Checked after the split, so ".jpg" becomes "_" with extension "jpg", and "..", which splits
    // into "." and nothing, becomes "_" as well.
    if (name.empty() || name == u"." || name == u"..") {
        name.assign(1, u'_');
    }
}
