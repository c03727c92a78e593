#include "graphics/format/vl_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>

#include "framework/base/vl_exception.h"
#include "framework/buffer/vl_buf.h"
#include "framework/fs/vl_file_name.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* const s_fileIoLog = VlLogManager::instance().getLogger(u"graphics.vlfileio");

// Attempts at a fresh temporary name before giving up (each collision is another writer's file).
constexpr int kTemporaryNameAttempts = 16;

// The system open flags the access flags stand for: read-write when both the read and the write
// bit are set, otherwise read-only; create-when-missing with the create bit. Nothing truncates.
int systemFlagsFor(int32_t flags) {
    int systemFlags = (flags & kFileIORead) && (flags & kFileIOWrite) ? O_RDWR : O_RDONLY;
    if (flags & kFileIOCreate) {
        systemFlags |= O_CREAT;
    }
    return systemFlags;
}

// "<destination>.tmp" and eight random hexadecimal digits.
std::u16string temporaryNameFor(const std::u16string& destination) {
    thread_local std::mt19937 random{std::random_device{}()};
    static const char16_t digits[] = u"0123456789abcdef";
    std::u16string name = destination + u".tmp";
    uint32_t bits = random();
    for (int i = 0; i < 8; ++i, bits >>= 4) {
        name += digits[bits & 15];
    }
    return name;
}

// Reads until `n` bytes arrived or the file ends; -1 on an error.
int64_t readFully(int fd, uint8_t* block, int64_t n) {
    int64_t got = 0;
    while (got < n) {
        const ssize_t r = ::read(fd, block + got, static_cast<size_t>(n - got));
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (r == 0) {
            break;
        }
        got += r;
    }
    return got;
}

}  // namespace

VlFileIO::VlFileIO(const VlDataLocator& locator) : m_locator(locator) {}

VlFileIO::~VlFileIO() {
    discard();
}

void VlFileIO::discard() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporaryPath.empty()) {
        ::unlink(wideToOsUtf8(m_temporaryPath).c_str());
        m_temporaryPath.clear();
    }
}

bool VlFileIO::open(int32_t flags) {
    discard();
    m_flags = flags;
    m_size = 0;
    m_position = 0;
    m_writeFailed = false;
    const int systemFlags = systemFlagsFor(flags);
    VL_LOG(s_fileIoLog, kLogDebug2,
           u"open (" << m_locator.m_strPath << u", flags=" << flags
                     << u") calling fileName.open (m_file, flags=" << systemFlags << u")");
    return (flags & kFileIOWrite) ? openForWriting(systemFlags) : openForReading(systemFlags);
}

void VlFileIO::logOpenFailure(int error) const {
    VL_LOG(s_fileIoLog, kLogDebug2,
           u"open (" << m_locator.m_strPath << u", flags=" << m_flags
                     << u") catched VlFileOpenException ("
                     << VlFileOpenException(m_locator.m_strPath, error).getMessage() << u")");
}

bool VlFileIO::openForReading(int systemFlags) {
    try {
        // Not blocking: a named pipe in place of a picture must not hang the reader.
        VlFileName::open(m_locator.m_strPath, m_fd, throwOnErrorSentinel, systemFlags | O_NONBLOCK);
    } catch (const VlFileOpenException& e) {
        logOpenFailure(e.getCode());
        return false;
    }
    struct ::stat info;
    if (::fstat(m_fd, &info) != 0) {
        const int error = lastSystemError();
        discard();
        VL_THROW(s_fileIoLog, VlFileException(error));
    }
    // The size is an int32 wherever it travels (readers, m_dataSize): larger files are refused.
    if (!S_ISREG(info.st_mode) || info.st_size <= 0 || info.st_size > INT32_MAX) {
        VL_LOG(s_fileIoLog, kLogDebug2,
               u"open (" << m_locator.m_strPath << u", flags=" << m_flags
                         << u") not a readable file of 1 to 2147483647 bytes (size "
                         << static_cast<long long>(info.st_size) << u")");
        discard();
        return false;
    }
    m_size = static_cast<int32_t>(info.st_size);
    return true;
}

bool VlFileIO::openForWriting(int systemFlags) {
    const std::u16string& destination = m_locator.m_strPath;
    struct ::stat existing;
    int status = 0;
    VlFileName::stat(status, existing, destination);
    const bool exists = status == 0;
    if (!exists && !(m_flags & kFileIOCreate)) {
        logOpenFailure(status);
        return false;
    }
    if (exists && S_ISDIR(existing.st_mode)) {
        logOpenFailure(EISDIR);
        return false;
    }
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        const std::u16string temporary = temporaryNameFor(destination);
        try {
            VlFileName::open(temporary, m_fd, throwOnErrorSentinel,
                             (systemFlags & ~O_ACCMODE) | O_RDWR | O_CREAT | O_EXCL);
        } catch (const VlFileOpenException& e) {
            if (e.getCode() == EEXIST) {
                continue;
            }
            logOpenFailure(e.getCode());
            return false;
        }
        m_temporaryPath = temporary;
        // A replaced file keeps its permissions; a new one has the private mode 0600.
        if (exists && S_ISREG(existing.st_mode)) {
            ::fchmod(m_fd, existing.st_mode & 07777);
        }
        return true;
    }
    logOpenFailure(EEXIST);
    return false;
}

int32_t VlFileIO::read(VlBufChunk& chunk, int32_t n) {
    if (m_fd < 0 || !m_temporaryPath.empty() || n <= 0) {
        return 0;
    }
    // Never more than the file held at open: a wanted count says nothing about the file.
    const int64_t wanted = std::min<int64_t>(n, m_size - m_position);
    if (wanted <= 0) {
        return 0;
    }
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(wanted)));
    if (block == nullptr) {
        return 0;
    }
    const int64_t got = readFully(m_fd, block, wanted);
    if (got <= 0) {
        std::free(block);
        return 0;
    }
    chunk.assign(block, static_cast<size_t>(got), static_cast<size_t>(got), true);
    m_position += got;
    return static_cast<int32_t>(got);
}

bool VlFileIO::readAll(VlBufChunk& chunk) {
    // Only a file open for reading has a size to reach (at least 1 byte).
    return m_fd >= 0 && m_temporaryPath.empty() && read(chunk, m_size) == m_size;
}

bool VlFileIO::Write(const VlBufChunk& chunk) {
    const uint8_t* data = chunk.begin();
    size_t left = chunk.used();
    while (left > 0) {
        const ssize_t n = m_fd < 0 ? (errno = EBADF, -1) : ::write(m_fd, data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            m_writeFailed = true;
            VL_LOG_AT(s_fileIoLog, kLogError,
                      u"VlFileIO::Write: File IO Error: " << systemErrorText(lastSystemError()));
            return false;
        }
        if (n == 0) {
            m_writeFailed = true;
            VL_LOG_AT(s_fileIoLog, kLogError, u"VlFileIO::Write: Short write.");
            return false;
        }
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool VlFileIO::close() {
    if (m_fd < 0) {
        return false;
    }
    if (m_temporaryPath.empty()) {
        ::close(m_fd);
        m_fd = -1;
        return true;
    }
    // The bytes reach the disk before the name does, so a crash leaves the old file or the new.
    int error = 0;
    if (::fsync(m_fd) != 0) {
        error = errno;
    }
    if (::close(m_fd) != 0 && error == 0) {
        error = errno;
    }
    m_fd = -1;
    if (!m_writeFailed && error == 0 &&
        ::rename(wideToOsUtf8(m_temporaryPath).c_str(),
                 wideToOsUtf8(m_locator.m_strPath).c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        VL_LOG_AT(s_fileIoLog, kLogError,
                  u"VlFileIO::close: File IO Error: " << systemErrorText(error));
    }
    if (m_writeFailed || error != 0) {
        discard();
        return false;
    }
    m_temporaryPath.clear();
    return true;
}

bool copyFile(const std::u16string& source, const std::u16string& destination) {
    VlBufChunk bytes;
    VlFileIO in(VlDataLocator(u"file", source));
    if (!in.open(kFileIORead)) {
        return false;
    }
    const bool whole = in.readAll(bytes);
    in.close();
    if (!whole) {
        return false;
    }
    VlFileIO out(VlDataLocator(u"file", destination));
    if (!out.open(kFileIORead | kFileIOWrite | kFileIOCreate)) {
        return false;
    }
    const bool written = out.Write(bytes);
    return out.close() && written;
}
