/*
 * Copies the pictures of a device walk to their destinations and queues them for storing.
 * OnImageTransferred runs copyToDestination for a picture and, only if that succeeded, counts it
 * and hands its new path to the mirror; OnWalkDone then reports the walk's result with that count.
 * The copy goes through a part file in the destination's folder, so the final rename stays within
 * one directory.
 */
#include "headless/headless_device_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <system_error>

#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "mirror/ds_cache.h"

namespace fs = std::filesystem;

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"photos.deviceimport");

// Closes the descriptor when it goes.
class Fd {
  public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Closes now; false when closing reports an error (a write that did not reach the file).
    bool close() {
        // The member is cleared before closing so that the destructor does not close the same
        // number again, which by then might belong to another file.
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

  private:
    int m_fd;
};

bool copyBytes(int in, int out) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0;
        }
        // write may take fewer bytes than asked: if 40000 of 65536 go out, the next round writes
        // the remaining 25536 from offset 40000.
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return false;
            }
            done += put;
        }
    }
}

// A new file beside `destination` under a name nobody else uses, created 0666 so that the umask
// applies as for any document the user saves; -1 when none can be made.
int createPartFile(const fs::path& destination, std::string& partPath) {
    static thread_local std::mt19937_64 random(std::random_device{}());
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Not named after the destination, whose name may already be as long as names go.
        partPath =
            (destination.parent_path() / (".import-" + std::to_string(random() % 1000000000)))
                .string();
        const int fd =
            ::open(partPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // O_EXCL makes open fail with EEXIST on a taken name, which is worth another random
        // number; other errors would most likely recur under a new name, so they end the search.
        if (fd >= 0 || errno != EEXIST) {
            return fd;
        }
    }
    return -1;
}

}  // namespace

bool copyToDestination(const std::string& source, const std::string& destination) {
    const fs::path target(destination);
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) {
        return false;
    }
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) {
        return false;
    }
    std::string partPath;
    Fd out(createPartFile(target, partPath));
    if (out.get() < 0) {
        return false;
    }
    // The data is synced before the rename, so that after a crash the destination's name does not
    // stand for contents that had not reached the disk.
    const bool written = copyBytes(in.get(), out.get()) && ::fsync(out.get()) == 0;
    // close comes first in the condition so that it runs even after a failed write, and rename is
    // reached only when both went well.
    if (!out.close() || !written || ::rename(partPath.c_str(), destination.c_str()) != 0) {
        ::unlink(partPath.c_str());
        return false;
    }
    return true;
}

HeadlessDeviceImport::HeadlessDeviceImport(DsCache& mirror, VlPath album,
                                           std::function<void(int32_t, int)> done)
    : m_mirror(mirror), m_album(std::move(album)), m_done(std::move(done)) {}

void HeadlessDeviceImport::OnImageTransferred(const std::u16string& transferredFile,
                                              const std::u16string& destinationPath, bool) {
    // A picture that fails is logged and left out of the count; the walk is not told, so later
    // pictures still come.
    if (!copyToDestination(wideToOsUtf8(transferredFile), wideToOsUtf8(destinationPath))) {
        VL_LOG(s_log, kLogError, u"Could not copy a transferred picture to " << destinationPath);
        return;
    }
    ++m_copied;
    m_mirror.queueStoreNewPhoto(VlPath(destinationPath), m_album, VlPath());
}

void HeadlessDeviceImport::OnWalkDone(int32_t result) {
    // Set before the callback, so that code run from m_done already sees walkDone as true.
    m_walkDone = true;
    if (m_done) {
        m_done(result, m_copied.load());
    }
}
