// VlVolumeManager: the configured volumes and which of them serves a path or a bucket.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "datastore/volume/vl_volume_manager_interface.h"
#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"
#include "framework/path/vl_path.h"

class VlVolume;

// One per process: a configuration listener and a lifecycle listener, both "VlVolumeManager".
// It owns the configured volumes, opens the local ones at start and mounts them, and answers
// which volume serves a path (getVolume) or a bucket (mapBucket). Its instance installs itself
// as the datastore core's volume manager.
//
// Configuration (optional element; without it there are no volumes):
//   <volume_manager>
//     <local_volume mount_point="/" id="0" server="false">   any number
//       <database .../>                                      optional, as VlDatabaseManager reads
//     </local_volume>
//     <remote_volume hostname="..." port="..." id="0" mount_point="..."/>   any number
//     <bootstrap_server host="..." port="..."/>              at most one is read
//   </volume_manager>
// A mount point may be configured once, except "/Users/*", where the user volumes of a server
// share one mount point; a non-zero volume id may be configured once. Either mistake logs
// "duplicate volume configuration for mount point <path>" (or "... for id <id>") and throws
// VlConfigElementException "invalid volume configuration".
//
// Mounting: a volume at or below "/Users/*" is a user volume (its id goes to the datastore
// allocator); any other goes into the mount table; the volume at "/" also serves the root
// bucket. Every mounted volume is found by its id.
//
// Thread-safe: one recursive mutex guards everything; mapBucket releases it for the user lookup
// and start releases it while datastore access is enabled. Volumes answered stay alive until
// stop. Logger "datastore.volume_manager".
class VlVolumeManager : public VlVolumeManagerInterface,
                        public VlConfigListener,
                        public VlLifecycleListener {
  public:
    // The mount point shared by the user volumes.
    static constexpr const char16_t* kUserVolumesMountPoint = u"/Users/*";

    // Created on first use (registering as a configuration listener and installing itself as
    // the datastore core's volume manager); never destroyed.
    static VlVolumeManager& instance();

    // Reads volume_manager (see above) under the lock. Errors of the database elements and of
    // the attributes propagate; volumes configured before the error stay configured.
    void Configure(const VlConfigElement& root) override;

    // Takes the volume under `mountPoint` (see the class comment for the refusals; a refused
    // volume is deleted).
    void addConfiguredVolume(std::unique_ptr<VlVolume> volume, const VlPath& mountPoint);

    // Without user volumes, or for a path without bucket: the deepest mount point at or above
    // the path, else VlVolumeException "Volume not found for path '<path>'". With user volumes
    // and a bucket: the mapped volume, or null while the bucket is not mapped (mapBucket maps
    // it).
    VlVolume* getVolume(const VlPath& path) override;
    // The mapped volume; otherwise the volume of the bucket owner's user record (looked up in
    // the service domain without the lock, then remembered), and the root volume, never
    // remembered, when there is no such user or its volume is not mounted.
    VlVolume* mapBucket(int32_t bucketId) override;
    // The mounted volume of the id, or null after "volume not found at ID <id>".
    VlVolume* getVolumeById(uint32_t id);
    // Binds a volume at run time: a path without bucket is mounted as a mount point; a bucket
    // already bound to another volume throws VlDatastoreException "volume already mounted".
    void mountAtPath(const VlPath& path, VlVolume* volume);

    // The bootstrap server; each throws VlVolumeException "Bootstrap server not configured"
    // when the host is empty or the port 0.
    std::u16string getBootstrapHost();
    uint16_t getBootstrapPort();

    // initialize and cleanup do nothing. start opens every local volume and mounts it, enables
    // datastore access, then connects and mounts the remote ones; an open that throws
    // propagates (a failing client store ends the process instead). stop deletes every volume
    // and forgets everything, the bootstrap server included, after closing the login manager's
    // session (tests; the program never stops the managers).
    void initialize() override {}
    void start() override;
    void stop() override;
    void cleanup() override {}

  private:
    VlVolumeManager();

    void configureLocalVolume(const VlConfigElement& element);
    void configureRemoteVolume(const VlConfigElement& element);
    void configureBootstrapServer(const VlConfigElement& element);
    // Lock held.
    void mountVolume(VlVolume* volume, const VlPath& mountPoint);
    // Start step 2, without the lock: the login manager may now read and write the store.
    void enableDatastoreAccess();
    // Start step 3: a remote volume connects to its relay server.
    void connectRemoteVolume(VlVolume* volume);

    std::recursive_mutex m_lock;
    // Ordered by path text; owns the volumes.
    std::multimap<VlPath, std::unique_ptr<VlVolume>> m_configured;
    std::map<VlPath, VlVolume*> m_mountTable;
    std::unordered_map<int32_t, VlVolume*> m_bucketMap;
    std::map<uint32_t, VlVolume*> m_idMap;
    std::vector<VlVolume*> m_userVolumes;
    std::u16string m_bootstrapHost;
    uint16_t m_iBootstrapPort = 0;
};
