// VlDatastoreAllocator: the user volumes and file server directories, and where a user's data
// and files go.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/path/vl_path.h"

class VlDatastoreSession;
class VlUser;

// One per process, a lifecycle listener "VlDatastoreAllocator". On the desktop its first file
// server directory is the base directory of every member file; assigning users to volumes and
// file servers serves the server side.
//
// Both lists keep the order in which entries were added, each with a cursor that moves one
// entry on per assignment (wrapping to the first) and rests on the first entry after every
// addition, so the first assignment after configuration takes the second entry when there are
// two or more. Directories leave the list only through the capacity check, when their
// utilisation reaches the limit (1 to 100 percent, 90 by default); this platform measures no
// utilisation (0), so none ever leaves.
//
// Thread-safe: one recursive lock serialises every public operation. Logger
// "datastore.allocator"; each public operation is traced under its name.
class VlDatastoreAllocator : public VlLifecycleListener {
  public:
    static constexpr uint32_t kDefaultUtilizationLimit = 90;
    static constexpr std::chrono::seconds kCheckInterval{600};

    // Created on first use; never destroyed.
    static VlDatastoreAllocator& instance();

    // Appends a user volume's id. 0 throws VlDatastoreException "Volume added without ID
    // specified", an id already held "duplicate volume entry"; either leaves the list unchanged.
    void addVolume(uint32_t volumeId);
    // Drops the first entry of the id, if any (the volume manager's stop).
    void removeVolume(uint32_t volumeId);
    void addFileServerPath(const VlPath& directory);
    // Percent of a directory's capacity that may be used.
    void setUtilizationLimit(uint32_t percent);

    // Sets the user's volumeId: the next user volume, or the root volume's id without user
    // volumes (VlDatastoreException "no available volumes" without either). The caller saves
    // the user.
    bool allocateVolume(VlUser& user);
    // Sets the user's fileServerPath to the next directory; false (logged) without directories.
    bool allocateFileServer(VlUser& user);
    // True when the user's fileServerPath is one of the directories; otherwise allocates one
    // and saves the user through the allocator's session without waiting.
    bool validateFileServer(VlUser& user);
    // The first directory (the base of every member file). Throws VlDatastoreException "No file
    // server(s) configured." without directories.
    VlPath getDefaultFilePath();
    // Unless it ran less than kCheckInterval ago, drops every directory whose utilisation is at
    // or above the limit.
    void checkServerCapacity();
    // Logs "getFileServerUtilization: not implemented on this platform" and answers 0.
    uint32_t getFileServerUtilization(const VlPath& directory);

    std::vector<uint32_t> getVolumes();
    std::vector<VlPath> getFileServerPaths();
    uint32_t getUtilizationLimit();

    // start opens the session (user id 0, superuser, agent "datastoreAllocator") and checks
    // the capacity; cleanup closes the session.
    void initialize() override {}
    void start() override;
    void stop() override {}
    void cleanup() override;

    // Test hook: empty lists, the default limit, no check made, no session.
    void resetForTesting();

  private:
    VlDatastoreAllocator();
    ~VlDatastoreAllocator() override;

    std::recursive_mutex m_lock;
    std::vector<uint32_t> m_volumes;
    size_t m_iVolumeCursor = 0;
    std::vector<VlPath> m_fileServers;
    size_t m_iFileServerCursor = 0;
    uint32_t m_iUtilizationLimit = kDefaultUtilizationLimit;
    std::optional<std::chrono::steady_clock::time_point> m_lastCheck;
    std::unique_ptr<VlDatastoreSession> m_session;
};
