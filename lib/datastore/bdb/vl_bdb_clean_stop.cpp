/*
 * Records the state of a folder's files at a clean stop and tells the next start whether they are
 * still the same. Both sides rest on describe, which turns the folder into a text: write stores
 * that text, and take compares the stored one with a fresh one. The marker serves once, because
 * take removes it before comparing. Every failure along the way ends in no usable answer of
 * "clean", so the caller falls back to the full check.
 */
#include "datastore/bdb/vl_bdb_clean_stop.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "datastore/bdb/vl_bdb_env.h"
#include "datastore/bdb/vl_bdb_log.h"
#include "framework/log/vl_log.h"

namespace {

constexpr std::string_view kTemporarySuffix = ".tmp";

// Entries of the folder that say nothing of what it stores: the environment's region files
// (removed at every close), the process lock, the marker and its temporary copy.
bool leftOut(std::string_view name) {
    // The marker is matched by prefix, so a temporary copy left by an interrupted write does not
    // make the folder look changed.
    return name == "." || name == ".." || name.substr(0, 4) == "__db" ||
           name == VlBdbEnv::kLockFileName ||
           name.substr(0, std::strlen(VlBdbCleanStop::kFileName)) == VlBdbCleanStop::kFileName;
}

bool readWhole(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    char buffer[4096];
    ssize_t got = 0;
    // The marker names a few files; a larger one is no marker of ours.
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < (1u << 20)) {
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    // Only a file read to its end leaves 0 here: a read error leaves -1, and a file over the size
    // limit leaves the positive count of its last read.
    return got == 0;
}

bool writeWhole(int fd, const std::string& text) {
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        // A write of 0 bytes counts as failure too, or the loop could go round forever without
        // progress.
        if (put <= 0) {
            return false;
        }
        written += static_cast<size_t>(put);
    }
    return true;
}

}  // namespace

std::string VlBdbCleanStop::describe(const std::string& folder) {
    std::vector<std::string> lines;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            struct stat st {};
            if (leftOut(name) ||
                ::fstatat(::dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            // Seconds and nanoseconds become one number: 5 s and 20 ns give 5000000020. It reveals
            // a rewrite that left the file's size unchanged.
            const int64_t mtime =
                static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
            lines.push_back(name + '\t' + std::to_string(st.st_size) + '\t' +
                            std::to_string(mtime) + '\n');
        }
        ::closedir(dir);
    }
    // readdir promises no order, so without sorting the same files could give two different texts.
    std::sort(lines.begin(), lines.end());
    std::string text = std::string(kHeader) + '\n';
    for (const std::string& line : lines) {
        text += line;
    }
    return text;
}

bool VlBdbCleanStop::take(const std::string& folder) {
    const std::string path = folder + "/" + kFileName;
    std::string kept;
    if (!readWhole(path, kept)) {
        VL_LOG(bdbLog(), kLogInfo, "VlBdbCleanStop: no clean stop is recorded in " << folder);
        return false;
    }
    // Gone before anything is written: a process that dies from here on leaves no marker.
    if (::unlink(path.c_str()) != 0) {
        VL_LOG_AT(bdbLog(), kLogError,
                  "VlBdbCleanStop: could not remove " << path << ": " << std::strerror(errno));
        // A marker that could not be removed might outlive the writes of this run, so it is not
        // relied on even if it matches now.
        return false;
    }
    vl_bdb::syncFolder(folder);
    const bool same = kept == describe(folder);
    VL_LOG(
        bdbLog(), kLogInfo,
        "VlBdbCleanStop: " << folder
                           << (same ? " stopped cleanly" : " changed since its last clean stop"));
    return same;
}

void VlBdbCleanStop::write(const std::string& folder) {
    const std::string path = folder + "/" + kFileName;
    const std::string temporary = path + std::string(kTemporarySuffix);
    const std::string text = describe(folder);
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kBdbFileMode);
    // The contents must be on the disk before the rename, or a crash could leave the marker's name
    // on an incomplete file.
    bool written = fd >= 0 && writeWhole(fd, text) && ::fsync(fd) == 0;
    if (fd >= 0) {
        // close stands first so that the descriptor is released even when an earlier step failed.
        written = ::close(fd) == 0 && written;
    }
    if (written && ::rename(temporary.c_str(), path.c_str()) == 0) {
        vl_bdb::syncFolder(folder);
        return;
    }
    VL_LOG(bdbLog(), kLogWarning,
           "VlBdbCleanStop: could not record the clean stop of " << folder << ": "
                                                                 << std::strerror(errno));
    ::unlink(temporary.c_str());
}

namespace vl_bdb {

bool syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    // VlBdbDatabase::addChecksums throws on false, before the log can name the file it has just
    // renamed.
    return synced;
}

}  // namespace vl_bdb
