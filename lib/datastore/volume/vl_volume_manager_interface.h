// VlVolumeManagerInterface: how the datastore core finds the volume that serves a path.
#pragma once

#include <atomic>
#include <cstdint>

#include "framework/path/vl_path.h"

class VlVolume;

// The volume manager lives in the volume layer above the datastore core; it implements this
// interface and installs itself as the process-wide one, so that sessions reach it without
// linking it. Volumes answered stay owned by the manager and alive while it is installed.
class VlVolumeManagerInterface {
  public:
    virtual ~VlVolumeManagerInterface() = default;

    // The volume that serves the bucket: from the bucket map when the bucket is known, otherwise
    // learned (and remembered) from the owning user's record; the root volume when that cannot
    // be found. May block on a store lookup and may throw (VlException or another standard
    // exception); callers turn both into a logged failure.
    virtual VlVolume* mapBucket(int32_t bucketId) = 0;

    // The volume that serves the path without mapping anything new: while user volumes are
    // mounted, for a path with a bucket id the bucket map's entry (none while the bucket is not
    // mapped); otherwise the last mount point in sorted order that is a prefix of the path.
    // Throws VlVolumeException "Volume not found for path '<path>'" when no mount point
    // matches. Never blocks on a store.
    virtual VlVolume* getVolume(const VlPath& path) = 0;

    // Installs `manager` (not owned; it must stay alive while installed); nullptr uninstalls.
    // A later installation replaces an earlier one. Sessions take the installed manager when
    // they are constructed.
    static void install(VlVolumeManagerInterface* manager) { slot().store(manager); }
    // The installed manager, or nullptr.
    static VlVolumeManagerInterface* installed() { return slot().load(); }

  private:
    static std::atomic<VlVolumeManagerInterface*>& slot() {
        static std::atomic<VlVolumeManagerInterface*> s_manager{nullptr};
        return s_manager;
    }
};
