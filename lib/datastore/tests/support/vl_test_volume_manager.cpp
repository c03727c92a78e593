/*
 * Answers which volume serves a bucket or path from two maps, and can delay or fail the learning
 * of unknown buckets. mapBucket checks the bucket map, waits on the latch without the lock, then
 * checks again before applying the configured mapping. getVolume only looks things up and never
 * learns.
 */
#include "datastore/tests/support/vl_test_volume_manager.h"

#include <stdexcept>

#include "datastore/base/vl_datastore_exception.h"

using Lock = std::lock_guard<std::mutex>;

VlTestVolumeManager::VlTestVolumeManager(VlVolume* defaultVolume)
    : m_pDefaultVolume(defaultVolume) {}

VlTestVolumeManager::~VlTestVolumeManager() {
    releaseMapping();
    // Clears the installed manager only if it is this one, so another installed since then stays
    // in place.
    if (installed() == this) {
        install(nullptr);
    }
}

void VlTestVolumeManager::addMount(const VlPath& mountPoint, VlVolume* volume) {
    const Lock lock(m_lock);
    m_mounts[mountPoint] = volume;
}

void VlTestVolumeManager::mapBucketTo(int32_t bucketId, VlVolume* volume) {
    const Lock lock(m_lock);
    m_buckets[bucketId] = volume;
}

void VlTestVolumeManager::setDefaultVolume(VlVolume* volume) {
    const Lock lock(m_lock);
    m_pDefaultVolume = volume;
}

void VlTestVolumeManager::setMapping(Mapping mapping) {
    const Lock lock(m_lock);
    m_mapping = mapping;
}

void VlTestVolumeManager::holdMapping() {
    const Lock lock(m_lock);
    // A second hold keeps the existing latch; replacing it would strand learners already waiting
    // on the old one.
    if (!m_latch) {
        m_latch = std::make_shared<VlCountdown>(1);
    }
}

void VlTestVolumeManager::releaseMapping() {
    std::shared_ptr<VlCountdown> latch;
    {
        const Lock lock(m_lock);
        // Moving the latch out leaves the member empty, so new learners pass and a repeated
        // release does nothing.
        latch = std::move(m_latch);
    }
    if (latch) {
        latch->decrement();
    }
}

VlVolume* VlTestVolumeManager::mapBucket(int32_t bucketId) {
    ++m_cMapCalls;
    std::shared_ptr<VlCountdown> latch;
    {
        const Lock lock(m_lock);
        const auto known = m_buckets.find(bucketId);
        if (known != m_buckets.end()) {
            return known->second;
        }
        // The shared copy keeps the countdown alive after releaseMapping drops its own.
        latch = m_latch;
    }
    if (latch) {
        ++m_cWaiting;
        latch->wait();
        --m_cWaiting;
    }
    const Lock lock(m_lock);
    // A learner that waited may find the bucket mapped by another meanwhile.
    const auto known = m_buckets.find(bucketId);
    if (known != m_buckets.end()) {
        return known->second;
    }
    // Two learners waiting for one bucket under kVolume count once, as the second finds the
    // first's entry; under kNone nothing is stored, so both count.
    ++m_cLearned;
    switch (m_mapping) {
        case Mapping::kVolume:
            // A null default is remembered too, and later calls then return null without learning.
            m_buckets[bucketId] = m_pDefaultVolume;
            return m_pDefaultVolume;
        case Mapping::kNone:
            return nullptr;
        case Mapping::kVlException:
            throw VlVolumeException(u"test mapping failure");
        case Mapping::kStdException:
            throw std::runtime_error("test mapping failure");
    }
    return nullptr;
}

VlVolume* VlTestVolumeManager::getVolume(const VlPath& path) {
    const Lock lock(m_lock);
    if (path.getBucketId() != -1) {
        const auto known = m_buckets.find(static_cast<int32_t>(path.getBucketId()));
        // An unknown bucket gives null, whereas a path without a bucket and without a matching
        // mount throws.
        return known != m_buckets.end() ? known->second : nullptr;
    }
    VlVolume* found = nullptr;
    for (const auto& [mountPoint, volume] : m_mounts) {
        if (VlPath::hasPrefix(path, mountPoint)) {
            found = volume;  // the last one in sorted order wins
        }
    }
    if (found == nullptr) {
        throw VlVolumeException(u"Volume not found for path '" + path.getText() + u"'");
    }
    return found;
}
