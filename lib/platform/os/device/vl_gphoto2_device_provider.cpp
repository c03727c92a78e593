/*
 * Presents cameras driven by libgphoto2 as devices whose folders and files can be listed,
 * previewed and copied to a file descriptor. Listing turns detected and named cameras into ids;
 * opening splits such an id back into model and port, looks both up in the library's tables and
 * starts the camera. Detection and start-up share one process-wide lock. The opened device then
 * owns the camera and its port list, and its items carry their parent folder and name, which is
 * enough to descend further or fetch a file.
 */
#include "platform/os/device/vl_gphoto2_device_provider.h"

#include <gphoto2/gphoto2.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os/device/vl_device_fd.h"
#include "platform/os/device/vl_device_preview.h"

namespace vl_os {

namespace {

constexpr std::string_view kGphoto2Prefix = "gphoto2:";

// The library loads its camera and port drivers from shared objects and keeps process-wide
// state while it does; loads and camera start-ups are taken one at a time.
std::mutex& libraryLock() {
    static std::mutex lock;
    return lock;
}

std::string cameraId(const std::string& model, const std::string& port) {
    return std::string(kGphoto2Prefix) + model + "@" + port;
}

// Owners of the library's objects.
struct ContextRef {
    GPContext* context = gp_context_new();
    ~ContextRef() {
        if (context != nullptr) {
            gp_context_unref(context);
        }
    }
};

// The list stays null when creation fails, so users test it before passing it on.
struct ListRef {
    CameraList* list = nullptr;
    ListRef() { gp_list_new(&list); }
    ~ListRef() {
        if (list != nullptr) {
            gp_list_free(list);
        }
    }
};

struct FileRef {
    CameraFile* file = nullptr;
    FileRef() { gp_file_new(&file); }
    ~FileRef() {
        if (file != nullptr) {
            gp_file_unref(file);
        }
    }
    // On success `bytes` points into memory owned by the camera file, so it may be used only while
    // this FileRef lives.
    bool data(const uint8_t*& bytes, size_t& size) const {
        const char* data = nullptr;
        unsigned long length = 0;
        if (gp_file_get_data_and_size(file, &data, &length) < GP_OK || data == nullptr) {
            return false;
        }
        bytes = reinterpret_cast<const uint8_t*>(data);
        size = length;
        return true;
    }
};

// Takes ownership of a camera that is already started and of the port list it was set up from.
class Gphoto2Device : public Device {
  public:
    Gphoto2Device(Camera* camera, GPPortInfoList* ports) : m_camera(camera), m_ports(ports) {}
    ~Gphoto2Device() override {
        // The order matters: the camera is shut down while its context and port information still
        // exist, then released, and the port list goes last. The context member is destroyed only
        // after this body.
        gp_camera_exit(m_camera, m_context.context);
        gp_camera_unref(m_camera);
        gp_port_info_list_free(m_ports);
    }

    DeviceItem root() const override {
        DeviceItem item;
        // Both names stay empty, which cameraPath turns into "/".
        item.isFolder = true;
        return item;
    }

    int32_t listChildren(const DeviceItem& folder, std::vector<DeviceItem>& children) override {
        children.clear();
        const std::string path = cameraPath(folder);
        ListRef files;
        ListRef folders;
        // Both listings must succeed before anything is appended, so a failure leaves `children`
        // empty rather than half filled.
        if (files.list == nullptr || folders.list == nullptr ||
            gp_camera_folder_list_files(m_camera, path.c_str(), files.list, m_context.context) <
                GP_OK ||
            gp_camera_folder_list_folders(m_camera, path.c_str(), folders.list, m_context.context) <
                GP_OK) {
            return kDeviceListFailed;
        }
        append(files.list, path, false, children);
        append(folders.list, path, true, children);
        return 0;
    }

    void readThumbnail(const DeviceItem& file, DeviceThumbnail& thumbnail) override {
        thumbnail = DeviceThumbnail();
        const uint8_t* data = nullptr;
        size_t size = 0;
        FileRef preview;
        // An absent or empty preview falls through to the EXIF block; one with bytes ends the
        // search here.
        if (fetch(file, GP_FILE_TYPE_PREVIEW, preview) && preview.data(data, size) && size > 0) {
            decodePreviewJpeg(data, size, thumbnail);
            return;
        }
        FileRef exif;
        if (fetch(file, GP_FILE_TYPE_EXIF, exif) && exif.data(data, size)) {
            decodeExifBlockThumbnail(data, size, thumbnail);
        }
    }

    int32_t readFile(const DeviceItem& file, int fd) override {
        // The whole file is held in memory before it is written, so a failed download leaves `fd`
        // untouched.
        FileRef normal;
        const uint8_t* data = nullptr;
        size_t size = 0;
        if (!fetch(file, GP_FILE_TYPE_NORMAL, normal) || !normal.data(data, size)) {
            return kDeviceReadFailed;
        }
        return writeAll(fd, data, size) ? 0 : kDeviceWriteFailed;
    }

  private:
    // Joins an item's parent and name without doubling the slash: "/" and "DCIM" give "/DCIM",
    // while "/DCIM" and "100" give "/DCIM/100".
    static std::string cameraPath(const DeviceItem& item) {
        if (item.fileName.empty()) {
            return item.folder.empty() ? "/" : item.folder;
        }
        return item.folder == "/" || item.folder.empty() ? "/" + item.fileName
                                                         : item.folder + "/" + item.fileName;
    }

    static void append(CameraList* list, const std::string& folder, bool isFolder,
                       std::vector<DeviceItem>& children) {
        // An error comes back as a negative count, in which case the loop adds nothing.
        const int count = gp_list_count(list);
        for (int i = 0; i < count; ++i) {
            const char* name = nullptr;
            if (gp_list_get_name(list, i, &name) < GP_OK || name == nullptr) {
                continue;
            }
            DeviceItem item;
            item.folder = folder;
            // Copied into a string, because the name belongs to the list and is freed with it.
            item.fileName = name;
            item.isFolder = isFolder;
            children.push_back(std::move(item));
        }
    }

    bool fetch(const DeviceItem& item, CameraFileType type, FileRef& file) {
        return file.file != nullptr &&
               gp_camera_file_get(m_camera, item.folder.empty() ? "/" : item.folder.c_str(),
                                  item.fileName.c_str(), type, file.file,
                                  m_context.context) >= GP_OK;
    }

    ContextRef m_context;
    Camera* m_camera;
    GPPortInfoList* m_ports;  // the camera's port information points into it
};

}  // namespace

Gphoto2DeviceProvider::Gphoto2DeviceProvider(bool detect, std::vector<NamedCamera> namedCameras)
    : m_bDetect(detect), m_namedCameras(std::move(namedCameras)) {}

void Gphoto2DeviceProvider::listDevices(std::vector<DeviceInfo>& devices) {
    if (m_bDetect) {
        // Held only for detection; the named cameras below are listed without calling the library.
        const std::lock_guard<std::mutex> guard(libraryLock());
        ContextRef context;
        ListRef detected;
        if (detected.list != nullptr &&
            gp_camera_autodetect(detected.list, context.context) >= GP_OK) {
            // In each entry the list's name is the camera model and its value is the port.
            const int count = gp_list_count(detected.list);
            for (int i = 0; i < count; ++i) {
                const char* model = nullptr;
                const char* port = nullptr;
                if (gp_list_get_name(detected.list, i, &model) >= GP_OK &&
                    gp_list_get_value(detected.list, i, &port) >= GP_OK && model != nullptr &&
                    port != nullptr) {
                    devices.push_back({cameraId(model, port), model});
                }
            }
        }
    }
    // Added even when detection is off or fails. Duplicates are not removed, so a camera both
    // detected and named appears twice.
    for (const NamedCamera& camera : m_namedCameras) {
        devices.push_back({cameraId(camera.model, camera.port), camera.model});
    }
}

std::unique_ptr<Device> Gphoto2DeviceProvider::open(std::string_view id) {
    if (id.substr(0, kGphoto2Prefix.size()) != kGphoto2Prefix) {
        return nullptr;
    }
    id.remove_prefix(kGphoto2Prefix.size());
    const size_t at = id.find('@');
    // Model and port must both be non-empty. For "gphoto2:Directory Browse@disk:/photos" the
    // prefix is gone and `at` is 16, giving "Directory Browse" and "disk:/photos"; a later "@"
    // stays in the port.
    if (at == std::string_view::npos || at == 0 || at + 1 == id.size()) {
        return nullptr;
    }
    const std::string model(id.substr(0, at));
    const std::string port(id.substr(at + 1));

    // Stays held until return, so it covers both loading the drivers and starting the camera.
    const std::lock_guard<std::mutex> guard(libraryLock());
    ContextRef context;
    CameraAbilitiesList* abilitiesList = nullptr;
    if (gp_abilities_list_new(&abilitiesList) < GP_OK) {
        return nullptr;
    }
    CameraAbilities abilities{};
    // The lookup runs only if the list loaded. The abilities are copied into the local struct, so
    // the list can be freed right after, on success and failure alike.
    const bool known = gp_abilities_list_load(abilitiesList, context.context) >= GP_OK && [&] {
        const int index = gp_abilities_list_lookup_model(abilitiesList, model.c_str());
        return index >= 0 &&
               gp_abilities_list_get_abilities(abilitiesList, index, &abilities) >= GP_OK;
    }();
    gp_abilities_list_free(abilitiesList);
    if (!known) {
        return nullptr;
    }

    GPPortInfoList* ports = nullptr;
    if (gp_port_info_list_new(&ports) < GP_OK) {
        return nullptr;
    }
    // Refers to an entry inside `ports`, so that list must outlive the camera.
    GPPortInfo portInfo;
    int portIndex = GP_ERROR;
    if (gp_port_info_list_load(ports) < GP_OK ||
        (portIndex = gp_port_info_list_lookup_path(ports, port.c_str())) < GP_OK ||
        gp_port_info_list_get_info(ports, portIndex, &portInfo) < GP_OK) {
        gp_port_info_list_free(ports);
        return nullptr;
    }
    Camera* camera = nullptr;
    if (gp_camera_new(&camera) < GP_OK) {
        gp_port_info_list_free(ports);
        return nullptr;
    }
    // The driver and port must be set before gp_camera_init, which uses them to start the camera.
    // On failure the camera is released before the port list.
    if (gp_camera_set_abilities(camera, abilities) < GP_OK ||
        gp_camera_set_port_info(camera, portInfo) < GP_OK ||
        gp_camera_init(camera, context.context) < GP_OK) {
        gp_camera_unref(camera);
        gp_port_info_list_free(ports);
        return nullptr;
    }
    return std::make_unique<Gphoto2Device>(camera, ports);
}

}  // namespace vl_os
