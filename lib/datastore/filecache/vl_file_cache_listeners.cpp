/*
 * Turns query deliveries from the datastore into calls on the file cache manager. A delivered
 * object is first narrowed to the type the listener handles, and an object of another type is
 * dropped without an error. File groups are moved on to the manager, while a saved limit is read
 * in place and deleted with its object. Two of the listeners also pass the end of a run to a
 * countdown that their creator owns and must keep alive as long as the listener.
 */
#include "datastore/filecache/vl_file_cache_listeners.h"

#include <utility>

#include "datastore/file/vl_file_group.h"
#include "datastore/filecache/vl_cache_limit.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "framework/task/vl_countdown.h"

namespace {

// The object as a file group (taken), or none (the object is deleted).
std::unique_ptr<VlFileGroup> asFileGroup(std::unique_ptr<VlDatastoreObject> object) {
    // The cast gives null both for an object of another type and for an empty pointer, so callers
    // need just one test.
    auto* group = dynamic_cast<VlFileGroup*>(object.get());
    if (group == nullptr) {
        return nullptr;
    }
    // Ownership is let go only after the cast succeeded. Until then the parameter still owns the
    // object and deletes it on the early return.
    object.release();
    return std::unique_ptr<VlFileGroup>(group);
}

}  // namespace

VlFileCacheListener::VlFileCacheListener(VlDatastoreSession& session, VlFileCacheManager& manager,
                                         VlCountdown* countdown)
    : VlQueryListener(session), m_manager(manager), m_pCountdown(countdown) {}

VlFileCacheListener::~VlFileCacheListener() {
    stop();
}

void VlFileCacheListener::handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                                             std::unique_ptr<VlRecordChanges>, uint8_t) {
    if (auto group = asFileGroup(std::move(object))) {
        m_manager.initCacheWithGroup(std::move(group));
    }
}

void VlFileCacheListener::handleObjectRemove(std::unique_ptr<VlDatastoreObject> object, uint8_t) {
    if (auto group = asFileGroup(std::move(object))) {
        m_manager.handleGroupRemoved(std::move(group));
    }
}

void VlFileCacheListener::updatesComplete() {
    // The one-shot fill passes a countdown; the live removal query passes null, since no caller
    // counts its runs.
    if (m_pCountdown != nullptr) {
        m_pCountdown->decrement();
    }
}

VlCacheLimitListener::VlCacheLimitListener(VlDatastoreSession& session, VlFileCacheManager& manager,
                                           VlCountdown& countdown)
    : VlQueryListener(session), m_manager(manager), m_countdown(countdown) {}

VlCacheLimitListener::~VlCacheLimitListener() {
    stop();
}

void VlCacheLimitListener::handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                                              std::unique_ptr<VlRecordChanges>, uint8_t) {
    if (const auto* limit = dynamic_cast<const VlCacheLimit*>(object.get())) {
        m_manager.setCacheLimit(limit->getName(), limit->getLimit(), false);
    }
}

void VlCacheLimitListener::updatesComplete() {
    m_countdown.decrement();
}

VlEvictOnUploadListener::VlEvictOnUploadListener(VlDatastoreSession& session,
                                                 VlFileCacheManager& manager)
    : VlQueryListener(session), m_manager(manager) {}

VlEvictOnUploadListener::~VlEvictOnUploadListener() {
    stop();
}

void VlEvictOnUploadListener::handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                                                 std::unique_ptr<VlRecordChanges>, uint8_t) {
    if (auto group = asFileGroup(std::move(object))) {
        m_manager.evictOnUpload(std::move(group));
    }
}
