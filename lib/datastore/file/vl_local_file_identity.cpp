/*
 * Takes the size, modification time and SHA-256 of a member's file when it is linked, and later
 * judges whether the file on disk still matches. linkWithIdentity keeps the time and digest in the
 * VlFileInfo, and check compares them with the disk; both read the bytes through readIdentity.
 * Nothing is remembered here between calls but the logger.
 */
#include "datastore/file/vl_local_file_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "datastore/file/vl_file_info.h"
#include "framework/auth/vl_sha256.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"

namespace {

VlLogger* identityLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.file.info");
    return s_log;
}

// Seconds are widened before the multiplication; 5 s and 20 ns give 5000000020.
int64_t fileModifiedNs(const struct ::stat& info) {
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
}

// Closes the descriptor however the read ends.
struct IdentityFile {
    int fd;
    ~IdentityFile() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// The SHA-256 of everything `fd` holds from its current offset; empty when a read fails.
std::string sha256OfOpenFile(int fd) {
    VlSha256 digest;
    std::array<unsigned char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            // The signal came before any byte was read, so the offset has not moved and the retry
            // skips nothing.
            continue;
        }
        if (got < 0) {
            // Even an empty file has a 64-digit digest, so an empty string can only mean failure.
            return {};
        }
        if (got == 0) {
            break;
        }
        digest.update(buffer.data(), static_cast<size_t>(got));
    }
    return digest.finish();
}

// stat follows links, so a link to a regular file passes.
bool statRegularFile(const VlPath& path, struct ::stat& info) {
    const std::string name = wideToOsUtf8(path.getText());
    return !name.empty() && ::stat(name.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

namespace vl_local_file {

bool readIdentity(const VlPath& path, bool withDigest, VlLocalFileIdentity& identity) {
    identity = VlLocalFileIdentity();
    const std::string name = wideToOsUtf8(path.getText());
    IdentityFile file{name.empty() ? -1 : ::open(name.c_str(), O_RDONLY | O_CLOEXEC)};
    struct ::stat before {};
    // Asking the descriptor, not the path, ties size, time and bytes to one file even if another
    // is renamed over the name meanwhile.
    if (file.fd < 0 || ::fstat(file.fd, &before) != 0 || !S_ISREG(before.st_mode)) {
        return false;
    }
    identity.size = static_cast<uint64_t>(before.st_size);
    identity.modifiedNs = fileModifiedNs(before);
    if (!withDigest) {
        return true;
    }
    identity.digest = sha256OfOpenFile(file.fd);
    struct ::stat after {};
    // A file written while it was read has no one digest.
    return !identity.digest.empty() && ::fstat(file.fd, &after) == 0 &&
           after.st_size == before.st_size && fileModifiedNs(after) == identity.modifiedNs;
}

void linkWithIdentity(VlFileInfo& info, const VlPath& path, bool synced) {
    info.initFromFile(path, synced);
    VlLocalFileIdentity identity;
    // The size test catches a file replaced by one of another length since initFromFile ran. By
    // then info is already filled, so a throw does not leave it as it was.
    if (!readIdentity(path, true, identity) || identity.size != info.getCbTotal()) {
        VL_LOG_AT(identityLog(), kLogError,
                  u"linkWithIdentity: file changed or unreadable at path " << path.getText());
        VL_THROW(identityLog(), VlIoException(u"VlFileInfo::initFromFile failed"));
    }
    info.keepLocalIdentity(identity.modifiedNs, identity.digest);
}

State check(const VlFileInfo& info, bool readBytes, VlLocalFileIdentity* seen) {
    const VlPath path = info.getLocalPath();
    struct ::stat now {};
    if (!statRegularFile(path, now)) {
        return State::kMissing;
    }
    if (static_cast<uint64_t>(now.st_size) != info.getCbTotal()) {
        return State::kChanged;
    }
    if (!info.hasLocalIdentity()) {
        return State::kSame;
    }
    if (!readBytes) {
        // A file touched but not altered counts as changed here, yet as the same when its bytes
        // are read.
        return fileModifiedNs(now) == info.getLocalFileTime() ? State::kSame : State::kChanged;
    }
    VlLocalFileIdentity identity;
    if (!readIdentity(path, true, identity)) {
        // A second stat tells a file that vanished from one that is unreadable or being written.
        return statRegularFile(path, now) ? State::kChanged : State::kMissing;
    }
    if (seen != nullptr) {
        *seen = identity;
    }
    // Size is compared again because the file was opened anew after the first stat.
    return identity.size == info.getCbTotal() && identity.digest == info.getLocalFileDigest()
               ? State::kSame
               : State::kChanged;
}

const char16_t* describe(State state) {
    switch (state) {
        case State::kMissing:
            return u"missing";
        case State::kChanged:
            return u"changed";
        case State::kSame:
            break;
    }
    return u"";
}

}  // namespace vl_local_file
