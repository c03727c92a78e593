/*
 * Hands each call, with its arguments and result unchanged, to the process-wide VlFileCacheManager
 * and keeps no state of its own.
 */
#include "graphics/loader/vl_bitmap_file_source.h"

#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/filecache/vl_file_reference.h"

bool VlBitmapFileSource::getCachedFileReference(std::unique_ptr<VlFileReference>& reference,
                                                const VlPath& groupPath,
                                                const std::u16string& cacheName,
                                                const std::u16string& key) {
    // The loader does not rely on the result alone: findFile also checks that the reference was
    // filled in.
    return VlFileCacheManager::instance().getCachedFileReference(reference, groupPath, cacheName,
                                                                 key);
}

bool VlBitmapFileSource::getFileReference(VlFileRefListener* listener, const VlPath& groupPath,
                                          const std::u16string& key, uint32_t priority) {
    // The listener is passed as a plain pointer and stays owned by its load task, so it must be
    // withdrawn before it is destroyed if no answer came.
    return VlFileCacheManager::instance().getFileReference(listener, groupPath, key, priority);
}

bool VlBitmapFileSource::cancelFileRefListener(const VlPath& groupPath, const std::u16string& key,
                                               VlFileRefListener* listener) {
    // Path and key must be those of the original request, which is why each listener keeps its own
    // copy of the key.
    return VlFileCacheManager::instance().cancelFileRefListener(groupPath, key, listener);
}

bool VlBitmapFileSource::cacheLocalFile(VlFileGroup& group, const std::u16string& key,
                                        const std::u16string& cacheName) {
    return VlFileCacheManager::instance().cacheLocalFile(group, key, cacheName);
}
