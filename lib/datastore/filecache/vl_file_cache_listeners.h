// The file cache manager's query listeners: groups to cache or forget, saved limits, and
// members whose upload completed.
#pragma once

#include <cstdint>
#include <memory>

#include "datastore/query/vl_query_listener.h"

class VlCountdown;
class VlFileCacheManager;

// Delivered objects are the listener's; each is handed on or deleted. Every listener stops
// itself in its destructor, so deliveries still queued then reach its overrides.

// Each delivered file group goes to initCacheWithGroup, each removed one to handleGroupRemoved;
// the end of a one-shot run decrements the countdown (when given; not owned).
class VlFileCacheListener : public VlQueryListener {
  public:
    VlFileCacheListener(VlDatastoreSession& session, VlFileCacheManager& manager,
                        VlCountdown* countdown);
    ~VlFileCacheListener() override;

    void handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                            std::unique_ptr<VlRecordChanges> changes, uint8_t flag) override;
    void handleObjectRemove(std::unique_ptr<VlDatastoreObject> object, uint8_t flag) override;
    void updatesComplete() override;

  private:
    VlFileCacheManager& m_manager;
    VlCountdown* m_pCountdown;
};

// Each delivered VlCacheLimit is applied (not saved again); the end of the run decrements the
// countdown.
class VlCacheLimitListener : public VlQueryListener {
  public:
    VlCacheLimitListener(VlDatastoreSession& session, VlFileCacheManager& manager,
                         VlCountdown& countdown);
    ~VlCacheLimitListener() override;

    void handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                            std::unique_ptr<VlRecordChanges> changes, uint8_t flag) override;
    void updatesComplete() override;

  private:
    VlFileCacheManager& m_manager;
    VlCountdown& m_countdown;
};

// Each delivered file group goes to evictOnUpload.
class VlEvictOnUploadListener : public VlQueryListener {
  public:
    VlEvictOnUploadListener(VlDatastoreSession& session, VlFileCacheManager& manager);
    ~VlEvictOnUploadListener() override;

    void handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                            std::unique_ptr<VlRecordChanges> changes, uint8_t flag) override;

  private:
    VlFileCacheManager& m_manager;
};
