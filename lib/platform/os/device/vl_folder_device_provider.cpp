/*
 * Presents mounted folders as devices. The provider looks through its media roots for folders that
 * contain DCIM and lists them under ids made of a prefix and the path; opening such an id gives a
 * FolderDevice on that path. The device answers with items whose paths start at the medium's own
 * root, and turns them back into file system paths whenever it lists or reads. Items also carry
 * the identities of the folders above them, so callers must pass back the items they were given
 * for link loops to be noticed.
 */
#include "platform/os/device/vl_folder_device_provider.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "platform/os/device/vl_device_fd.h"
#include "platform/os/device/vl_device_preview.h"
#include "platform/os/shell/vl_user_account.h"

namespace fs = std::filesystem;

namespace vl_os {

namespace {

constexpr std::string_view kFolderPrefix = "folder:";
// Enough of a JPEG's head for its largest APP1 segment behind a few small ones.
constexpr size_t kPreviewHeadSize = 128 * 1024;

// Follows links. The error code overload keeps a missing or unreadable path from throwing; it
// simply counts as no folder.
bool isFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

// Closes a descriptor when it goes.
class FileDescriptor {
  public:
    // Takes ownership of fd. A negative value from a failed open is accepted and never closed, so
    // callers test get() afterwards.
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    // A copy would close the same number twice, and by then it could belong to another file.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }

  private:
    int m_fd;
};

// Reads once, repeating only when a signal interrupts. The result may be shorter than size; 0 is
// the end of the file and a negative value an error.
ssize_t readSome(int fd, char* data, size_t size) {
    for (;;) {
        const ssize_t n = ::read(fd, data, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

class FolderDevice : public Device {
  public:
    explicit FolderDevice(fs::path path) : m_path(std::move(path)) {}

    DeviceItem root() const override {
        DeviceItem item;
        item.isFolder = true;
        struct stat info {};
        if (::stat(m_path.c_str(), &info) == 0) {
            // The root's identity starts the descent, so that a link deeper down that leads back
            // to the root is recognised.
            item.descent.emplace_back(info.st_dev, info.st_ino);
        }
        return item;
    }

    int32_t listChildren(const DeviceItem& folder, std::vector<DeviceItem>& children) override {
        children.clear();
        const std::string folderPath = devicePath(folder);
        std::error_code error;
        // The leading "/" must go before joining: appending an absolute path with the / operator
        // would replace m_path and list the system's own root.
        fs::directory_iterator it(m_path / fs::path(folderPath).relative_path(), error);
        if (error) {
            return kDeviceListFailed;
        }
        std::vector<DeviceItem> files;
        std::vector<DeviceItem> folders;
        for (; it != fs::directory_iterator(); it.increment(error)) {
            if (error) {
                return kDeviceListFailed;
            }
            DeviceItem child;
            child.folder = folderPath;
            child.fileName = it->path().filename().string();
            struct stat info {};
            // stat follows links: a link to a folder is a folder, a broken link is nothing.
            if (::stat(it->path().c_str(), &info) != 0) {
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                const std::pair<uint64_t, uint64_t> id{info.st_dev, info.st_ino};
                // The comparison covers the folders above this entry and not those seen elsewhere,
                // so a folder reachable through two separate branches is listed in both.
                if (std::find(folder.descent.begin(), folder.descent.end(), id) !=
                    folder.descent.end()) {
                    continue;  // a link back up the path: entering it would never end
                }
                child.isFolder = true;
                child.descent = folder.descent;
                child.descent.push_back(id);
                folders.push_back(std::move(child));
            } else if (S_ISREG(info.st_mode)) {
                // Entries that are neither folders nor regular files, such as sockets and pipes,
                // are left out.
                files.push_back(std::move(child));
            }
        }
        // Directory order is arbitrary, so names are sorted by their bytes: "IMG_10" comes before
        // "IMG_2", and capitals before small letters.
        const auto byName = [](const DeviceItem& a, const DeviceItem& b) {
            return a.fileName < b.fileName;
        };
        std::sort(files.begin(), files.end(), byName);
        std::sort(folders.begin(), folders.end(), byName);
        children = std::move(files);
        std::move(folders.begin(), folders.end(), std::back_inserter(children));
        return 0;
    }

    void readThumbnail(const DeviceItem& file, DeviceThumbnail& thumbnail) override {
        thumbnail = DeviceThumbnail();
        const FileDescriptor fd(::open(osPath(file).c_str(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) {
            return;
        }
        std::vector<char> head(kPreviewHeadSize);
        size_t used = 0;
        // A read may return less than asked, so this goes on until the head is full, the file ends
        // or an error occurs. Whatever was read by then is still tried.
        while (used < head.size()) {
            const ssize_t n = readSome(fd.get(), head.data() + used, head.size() - used);
            if (n <= 0) {
                break;
            }
            used += static_cast<size_t>(n);
        }
        // The result can be ignored because the decoder leaves the thumbnail empty when it fails.
        decodeJpegFileThumbnail(reinterpret_cast<const uint8_t*>(head.data()), used, thumbnail);
    }

    int32_t readFile(const DeviceItem& file, int fd) override {
        const FileDescriptor source(::open(osPath(file).c_str(), O_RDONLY | O_CLOEXEC));
        struct stat info {};
        // The check is made on the opened descriptor and not on the path, so it concerns the very
        // file that is read below.
        if (source.get() < 0 || ::fstat(source.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return kDeviceReadFailed;
        }
        std::array<char, 64 * 1024> buffer;
        for (;;) {
            const ssize_t n = readSome(source.get(), buffer.data(), buffer.size());
            if (n < 0) {
                return kDeviceReadFailed;
            }
            if (n == 0) {
                return 0;
            }
            // A failure here or in a later read leaves the bytes already copied in fd; discarding
            // them is up to the caller.
            if (!writeAll(fd, buffer.data(), static_cast<size_t>(n))) {
                return kDeviceWriteFailed;
            }
        }
    }

  private:
    // The item's path inside the medium, "/"-rooted.
    static std::string devicePath(const DeviceItem& item) {
        // An empty name stands for the folder itself, and for the root when the folder is empty
        // too. Otherwise "/" and "DCIM" give "/DCIM", and "/DCIM" and "100" give "/DCIM/100",
        // without a doubled slash.
        if (item.fileName.empty()) {
            return item.folder.empty() ? "/" : item.folder;
        }
        return item.folder == "/" || item.folder.empty() ? "/" + item.fileName
                                                         : item.folder + "/" + item.fileName;
    }

    // On a medium at "/mnt/CARD", the file "a.jpg" in "/DCIM" becomes "/mnt/CARD/DCIM/a.jpg".
    fs::path osPath(const DeviceItem& item) const {
        return m_path / fs::path(devicePath(item)).relative_path();
    }

    fs::path m_path;
};

}  // namespace

std::vector<fs::path> FolderDeviceProvider::defaultMediaRoots() {
    std::vector<fs::path> roots;
    const std::string user = loginName();
    // Without a login name the two per-user folders cannot be formed, and "/mnt" alone remains.
    if (!user.empty()) {
        roots.push_back(fs::path("/media") / user);
        roots.push_back(fs::path("/run/media") / user);
    }
    roots.emplace_back("/mnt");
    return roots;
}

FolderDeviceProvider::FolderDeviceProvider(std::vector<fs::path> mediaRoots)
    : m_mediaRoots(std::move(mediaRoots)) {}

void FolderDeviceProvider::listDevices(std::vector<DeviceInfo>& devices) {
    for (const fs::path& root : m_mediaRoots) {
        std::error_code error;
        std::vector<fs::path> media;
        // A root that does not exist sets the error and contributes nothing; the remaining roots
        // are still searched.
        for (fs::directory_iterator it(root, error); !error && it != fs::directory_iterator();
             it.increment(error)) {
            if (isFolder(it->path()) && isFolder(it->path() / "DCIM")) {
                media.push_back(it->path());
            }
        }
        // Sorted within one root, while the roots keep their given order. "/mnt/CARD" is listed
        // with the id "folder:/mnt/CARD" and the name "CARD".
        std::sort(media.begin(), media.end());
        for (const fs::path& medium : media) {
            devices.push_back(
                {std::string(kFolderPrefix) + medium.string(), medium.filename().string()});
        }
    }
}

std::unique_ptr<Device> FolderDeviceProvider::open(std::string_view id) {
    // An id shorter than the prefix is fine here: substr cuts to what there is, and the comparison
    // fails.
    if (id.substr(0, kFolderPrefix.size()) != kFolderPrefix) {
        return nullptr;
    }
    const fs::path path(id.substr(kFolderPrefix.size()));
    // A relative path would depend on the process's working directory, so it is refused, as is a
    // medium that has been removed since it was listed.
    if (!path.is_absolute() || !isFolder(path)) {
        return nullptr;
    }
    return std::make_unique<FolderDevice>(path);
}

}  // namespace vl_os
