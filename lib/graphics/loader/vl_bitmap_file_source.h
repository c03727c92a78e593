// VlBitmapFileSource: where the background loader gets its variant files from.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class VlFileGroup;
class VlFileReference;
class VlFileRefListener;
class VlPath;

// The four operations of the file cache that the loader uses, forwarded to the process-wide
// VlFileCacheManager. The loader's tests put a double in its place that keeps the same contract
// (a reference at once for a local file, later through the listener after a download, the
// listener's failure callback when the download fails). Safe from any thread.
class VlBitmapFileSource {
  public:
    virtual ~VlBitmapFileSource() = default;

    // A reference on the member file only when it is present locally; never downloads.
    virtual bool getCachedFileReference(std::unique_ptr<VlFileReference>& reference,
                                        const VlPath& groupPath, const std::u16string& cacheName,
                                        const std::u16string& key);
    // False when refused; otherwise the listener gets a reference or a failure later.
    virtual bool getFileReference(VlFileRefListener* listener, const VlPath& groupPath,
                                  const std::u16string& key, uint32_t priority);
    virtual bool cancelFileRefListener(const VlPath& groupPath, const std::u16string& key,
                                       VlFileRefListener* listener);
    virtual bool cacheLocalFile(VlFileGroup& group, const std::u16string& key,
                                const std::u16string& cacheName);
};
