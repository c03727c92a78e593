// DsReplicatePhotoHelperTask: the store side of copying a photo into an album, on the mirror's
// pool.
#pragma once

#include <memory>

#include "framework/path/vl_path.h"
#include "framework/task/vl_task.h"

class DsCache;
class VlPhoto;
class VlTaskManager;

// Adds the new photo (a replica of the source, not yet saved) to the result set, files it in
// the destination album before `insertBefore` (empty: at the end), takes its downsized copy from
// the source's file and copies the source's thumbnail record. Posts "one import finished" to the
// UI group however it ends.
class DsReplicatePhotoHelperTask : public VlTask {
  public:
    DsReplicatePhotoHelperTask(DsCache& cache, VlTaskManager* pool, VlPath source,
                               std::unique_ptr<VlPhoto> photo, VlPath album, VlPath insertBefore);
    ~DsReplicatePhotoHelperTask() override;
    void execute() override;

  private:
    void replicate();

    DsCache& m_cache;
    VlPath m_source;
    std::unique_ptr<VlPhoto> m_photo;
    VlPath m_album;
    VlPath m_insertBefore;
};
