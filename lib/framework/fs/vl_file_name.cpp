#include "framework/fs/vl_file_name.h"

#include <fcntl.h>
#include <unistd.h>

#include <ace/FILE_Addr.h>
#include <ace/FILE_Connector.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"

int throwOnErrorSentinel = 0;

namespace {

VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.vlfilename");

constexpr mode_t kFileMode = 0600;
constexpr mode_t kDirectoryMode = 0700;
constexpr std::size_t kCopyBlock = 64 * 1024;

bool throws(const int& status) {
    return &status == &throwOnErrorSentinel;
}

// Clears the caller's status. The sentinel is shared by every thread, so it is never written.
void succeed(int& status) {
    if (!throws(status)) {
        status = 0;
    }
}

// Stores `code` in the caller's status, or throws when the caller passed the sentinel.
void fail(int& status, int code) {
    if (throws(status)) {
        VL_THROW(s_log, VlFileException(code));
    }
    status = code;
}

void failOpen(int& status, const std::u16string& path, int code) {
    if (throws(status)) {
        VL_THROW(s_log, VlFileOpenException(path, code));
    }
    status = code;
}

// The text before the last '/', "/" for a path directly under the root, "" for a bare name.
std::u16string parentOf(const std::u16string& path) {
    const std::size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos) {
        return {};
    }
    return slash == 0 ? std::u16string(u"/") : path.substr(0, slash);
}

std::u16string withoutTrailingSlashes(std::u16string path) {
    while (path.size() > 1 && path.back() == u'/') {
        path.pop_back();
    }
    return path;
}

class FdCloser {
  public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    int get() const { return m_fd; }
    // Closes now and answers the error of close (0 when it succeeded).
    int close() {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result == 0 ? 0 : errno;
    }

  private:
    int m_fd;
};

// Writes all of `size` bytes; answers 0 or the error.
int writeAllOrError(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// Copies the rest of `in` to `out`; answers 0 or the error.
int copyContents(int in, int out) {
    std::vector<char> block(kCopyBlock);
    for (;;) {
        const ssize_t n = ::read(in, block.data(), block.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        if (const int error = writeAllOrError(out, block.data(), static_cast<std::size_t>(n))) {
            return error;
        }
    }
}

// Creates a private temporary file beside `destination`; answers its descriptor or -1 (errno).
int makeTemporaryBeside(const std::string& destination, std::string& temporaryName) {
    temporaryName = destination + ".tmpXXXXXX";
    return ::mkostemp(temporaryName.data(), O_CLOEXEC);
}

}  // namespace

void VlFileName::stat(int& status, struct ::stat& info, const std::u16string& path) {
    succeed(status);
    if (::stat(wideToOsUtf8(path).c_str(), &info) != 0) {
        fail(status, lastSystemError());
    }
}

bool VlFileName::exists(const std::u16string& path) {
    int status;
    struct ::stat info;
    stat(status, info, path);
    return status == 0;
}

void VlFileName::unlink(int& status, const std::u16string& path) {
    succeed(status);
    if (::unlink(wideToOsUtf8(path).c_str()) != 0) {
        fail(status, lastSystemError());
    }
}

void VlFileName::makeDirectory(const std::u16string& path, bool recursive, int& status) {
    succeed(status);
    const std::u16string target = withoutTrailingSlashes(path);
    if (recursive) {
        const std::u16string parent = parentOf(target);
        if (!parent.empty() && !exists(parent)) {
            makeDirectory(parent, true, status);
            // Another thread may have made the parent meanwhile; only a real failure stops.
            if (status != 0 && !(status == EEXIST && exists(parent))) {
                return;
            }
            succeed(status);
        }
    }
    if (::mkdir(wideToOsUtf8(target).c_str(), kDirectoryMode) != 0) {
        fail(status, lastSystemError());
    }
}

void VlFileName::open(const std::u16string& path, int& handle, int& status, int flags) {
    succeed(status);
    handle = -1;
    const std::string osPath = wideToOsUtf8(path);
    ACE_FILE_IO file;
    ACE_FILE_Connector connector;
    // An empty address would make the connector create a temporary file instead.
    const int result = osPath.empty()
                           ? (errno = ENOENT, -1)
                           : connector.connect(file, ACE_FILE_Addr(osPath.c_str()), nullptr,
                                               ACE_Addr::sap_any, 0, flags | O_CLOEXEC, kFileMode);
    if (result == -1) {
        const int error = lastSystemError();
        VL_LOG(s_log, kLogDebug2,
               "open (flags=" << flags << ", perms="
                              << "0600"
                              << ") failed on connector.connect with retVal=" << result);
        failOpen(status, path, error);
        return;
    }
    handle = file.get_handle();
}

void VlFileName::copy(const std::u16string& destination, int& status,
                      const std::u16string& source) {
    succeed(status);
    // Nothing is created before the source is known to be readable.
    int sourceFd = -1;
    open(source, sourceFd, status, O_RDONLY);
    if (status != 0) {
        return;
    }
    FdCloser in(sourceFd);

    struct ::stat sourceInfo;
    struct ::stat destinationInfo;
    if (::fstat(in.get(), &sourceInfo) != 0) {
        fail(status, lastSystemError());
        return;
    }
    const std::string osDestination = wideToOsUtf8(destination);
    if (::stat(osDestination.c_str(), &destinationInfo) == 0) {
        if (destinationInfo.st_dev == sourceInfo.st_dev &&
            destinationInfo.st_ino == sourceInfo.st_ino) {
            return;  // the same file: copying would only risk truncating it
        }
    } else {
        const std::u16string parent = parentOf(destination);
        if (!parent.empty() && !exists(parent)) {
            makeDirectory(parent, true, status);
            if (status != 0) {
                return;
            }
        }
    }

    std::string temporaryName;
    FdCloser out(makeTemporaryBeside(osDestination, temporaryName));
    if (out.get() < 0) {
        fail(status, lastSystemError());
        return;
    }
    int error = copyContents(in.get(), out.get());
    if (const int closeError = out.close(); error == 0) {
        error = closeError;
    }
    if (error == 0 && ::rename(temporaryName.c_str(), osDestination.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        ::unlink(temporaryName.c_str());
        fail(status, error);
    }
}
