// VlLocalFileIdentity: what a member's local file is (its size, modification time and the digest
// of its bytes), and whether the file a member links to is still the one it was linked to.
#pragma once

#include <cstdint>
#include <string>

#include "framework/path/vl_path.h"

class VlFileInfo;

struct VlLocalFileIdentity {
    uint64_t size = 0;
    // st_mtim in nanoseconds since the epoch.
    int64_t modifiedNs = 0;
    // SHA-256 of the bytes as 64 lower-case hex digits; empty when it was not taken.
    std::string digest;
};

namespace vl_local_file {

enum class State {
    kSame,     // the bytes the member was linked to
    kMissing,  // no regular file at the member's LocalPath
    kChanged,  // a file is there, but not those bytes (replaced, cut, grown, rewritten)
};

// Reads the regular file at `path`: its size and time and, with `withDigest`, the digest of
// every byte (the file is read once). False when it is not a regular file, cannot be read, or
// changed size or time while it was read. Blocks for as long as the read takes.
bool readIdentity(const VlPath& path, bool withDigest, VlLocalFileIdentity& identity);

// Links `info` to the regular file at `path` as VlFileInfo::initFromFile does and keeps its
// identity, read in the same pass. Throws VlIoException when there is no such file or it cannot
// be read.
void linkWithIdentity(VlFileInfo& info, const VlPath& path, bool synced);

// Whether the file at the member's LocalPath still holds the bytes the member was linked to.
// Its size must be cb_total, since a push sends exactly that many bytes from the start of the
// file. For a member with a kept identity, `readBytes` reads the whole file and compares its
// digest (whatever its time says: a file may be rewritten within one tick of the clock, or keep
// a copied time); without it the file's time must be the kept one (a quick look, for where the
// bytes are about to be read anyway). A member linked before identities were kept is judged by
// its size alone. `seen` (optional) receives what the file is now when it was read.
State check(const VlFileInfo& info, bool readBytes, VlLocalFileIdentity* seen = nullptr);

// "missing" or "changed" (the log's and the headless host's word); "" for kSame.
const char16_t* describe(State state);

}  // namespace vl_local_file
