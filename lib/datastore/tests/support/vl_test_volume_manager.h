// VlTestVolumeManager: a small volume manager for tests of the datastore core before the volume
// layer exists.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "datastore/volume/vl_volume_manager_interface.h"
#include "framework/task/vl_countdown.h"

// Mount points (paths without bucket) and a bucket map. mapBucket answers a known bucket from
// the map at once; an unknown one is learned: held while the mapping latch is closed, then
// answered by the configured mapping (the default volume, which is remembered; none; or an
// exception). getVolume follows the interface's rules. Volumes are borrowed.
//
// Thread-safe; nothing is locked while mapBucket waits on the latch.
class VlTestVolumeManager : public VlVolumeManagerInterface {
  public:
    enum class Mapping { kVolume, kNone, kVlException, kStdException };

    explicit VlTestVolumeManager(VlVolume* defaultVolume = nullptr);
    // Uninstalls itself when installed.
    ~VlTestVolumeManager() override;

    void addMount(const VlPath& mountPoint, VlVolume* volume);
    // Maps the bucket at once (as if learned earlier).
    void mapBucketTo(int32_t bucketId, VlVolume* volume);
    void setDefaultVolume(VlVolume* volume);
    void setMapping(Mapping mapping);
    // While held, learning a bucket waits until release.
    void holdMapping();
    void releaseMapping();

    // Calls of mapBucket, and how many of them learned a bucket (answered or failed).
    int getMapCalls() const { return m_cMapCalls.load(); }
    int getLearnCount() const { return m_cLearned.load(); }
    // Learners waiting on the latch.
    int getWaiting() const { return m_cWaiting.load(); }

    VlVolume* mapBucket(int32_t bucketId) override;
    VlVolume* getVolume(const VlPath& path) override;

  private:
    mutable std::mutex m_lock;  // guards the maps and the settings below
    std::map<VlPath, VlVolume*> m_mounts;
    std::map<int32_t, VlVolume*> m_buckets;
    VlVolume* m_pDefaultVolume;
    Mapping m_mapping = Mapping::kVolume;
    std::shared_ptr<VlCountdown> m_latch;  // none while mapping is not held

    std::atomic<int> m_cMapCalls{0};
    std::atomic<int> m_cLearned{0};
    std::atomic<int> m_cWaiting{0};
};
