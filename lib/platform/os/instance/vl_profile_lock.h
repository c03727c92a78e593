// VlProfileLock: one running copy per profile, whatever the session it starts from.
//
// The single-instance lock lives in the session's runtime folder, which differs between a
// desktop session, a terminal without XDG_RUNTIME_DIR, su and ssh; two copies of those would
// both pass it and share one store. This lock lives beside the store, in the data folder that
// every session of the profile shares: an exclusive flock on a file there, held for the life
// of the process (the descriptor is closed on exec, so a restart takes it afresh).
#pragma once

#include <filesystem>
#include <string>

namespace vl_os {

class VlProfileLock {
  public:
    // The lock file's name inside the data folder.
    static constexpr char kFileName[] = "running.lock";

    VlProfileLock() = default;
    VlProfileLock(const VlProfileLock&) = delete;
    VlProfileLock& operator=(const VlProfileLock&) = delete;
    // Releases the lock.
    ~VlProfileLock();

    // Takes the lock of the data folder `folder` (which must exist) without waiting; true when
    // this process now holds it. False when another process holds it (isHeldElsewhere) or the
    // lock file cannot be opened or locked (lastError).
    bool acquire(const std::filesystem::path& folder);
    bool isHeldElsewhere() const { return m_bHeldElsewhere; }
    const std::string& lastError() const { return m_error; }

  private:
    int m_fd = -1;
    bool m_bHeldElsewhere = false;
    std::string m_error;
};

}  // namespace vl_os
