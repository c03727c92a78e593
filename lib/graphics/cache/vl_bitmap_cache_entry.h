// VlBitmapCacheEntry: one bitmap held by a bitmap cache.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "graphics/bitmap/vl_bitmap.h"

class VlBitmapLoadTask;

// A form of an entry's bitmap that a drawing layer made from it (a device bitmap), kept and
// destroyed with the entry so that a bitmap drawn again and again is converted once. An entry's
// bitmap does not change once the entry is in a cache.
class VlBitmapDeviceCopy {
  public:
    virtual ~VlBitmapDeviceCopy() = default;
    // The bytes the copy holds; the cache counts them with the entry.
    virtual int32_t byteSize() const = 0;
};

// Deleting an entry deletes its bitmap. m_pendingTask is only compared with the loader's queued
// tasks, never followed on its own: the task may be gone.
struct VlBitmapCacheEntry {
    std::unique_ptr<VlBitmap> m_bitmap;
    std::u16string m_editSignature;  // the edit signature it was rendered with; empty: unedited
    uint32_t m_stamp = 0;            // access stamp; the smallest is evicted first
    VlBitmapLoadTask* m_pendingTask = nullptr;
    bool m_loaded = false;   // decoded for exactly this entry, not copied, scaled or rotated
    int32_t m_rotation = 0;  // quarter turns the bitmap shows
    // Set through VlBitmapCache::keepDeviceCopy only, which counts it in the cache's usage.
    std::unique_ptr<VlBitmapDeviceCopy> m_deviceCopy;

    int32_t byteSize() const {
        return (m_bitmap ? m_bitmap->byteSize() : 0) +
               (m_deviceCopy ? m_deviceCopy->byteSize() : 0);
    }
};
