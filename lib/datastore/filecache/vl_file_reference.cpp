/*
 * Carries a counted reference to a cached member file to the listener that waits for it, and gives
 * the count back to the cache once. A post wraps the reference in a task, whose execute() moves it
 * into the listener's callback. A unique_ptr owns it at each step, so wherever the chain stops,
 * destroying the reference releases the count.
 */
#include "datastore/filecache/vl_file_reference.h"

#include <cassert>
#include <utility>

#include "datastore/file/vl_file_group.h"
#include "datastore/filecache/vl_file_cache.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/session/vl_datastore_session.h"

VlFileReference::VlFileReference(std::unique_ptr<VlFileGroup> group, std::u16string key)
    : m_group(std::move(group)), m_strKey(std::move(key)) {
    // Tests the fields because the parameters are already moved from. release() dereferences the
    // member without a null check, so the key must be in the group.
    assert(m_group && m_group->getFileInfo(m_strKey) != nullptr);
}

VlFileReference::~VlFileReference() {
    release();
}

VlFileInfo* VlFileReference::getFileInfo() {
    return m_group->getFileInfo(m_strKey);
}

void VlFileReference::release() {
    if (!m_bReferenced) {
        return;
    }
    // Cleared before the cache is called, so the destructor after an explicit release() cannot
    // drop the count twice.
    m_bReferenced = false;
    // Read now, not at construction: changing CacheName through getFileInfo() while referenced
    // would send the drop to another cache.
    const std::u16string& cacheName = getFileInfo()->getCacheName();
    if (cacheName != VlFileInfo::kCacheNone) {
        VlFileCacheManager::instance().getCache(cacheName)->removeReference(m_group->getPath(),
                                                                            m_strKey);
    }
}

VlFileRefListener::VlFileRefListener(VlDatastoreSession& session)
    : VlResponseListener(session.getCallbackTaskManager()) {}

VlFileRefListener::~VlFileRefListener() = default;

void VlFileRefListener::handleReferenceFailure() {}

void VlFileRefListener::handleDownloadFailed() {}

void VlFileRefListener::postFileReference(std::unique_ptr<VlFileReference> reference) {
    postTask(std::make_unique<VlHandleFileRefTask>(*this, std::move(reference)));
}

void VlFileRefListener::postDownloadFailed() {
    postTask(std::make_unique<VlHandleErrorTask>(*this));
}

VlHandleFileRefTask::VlHandleFileRefTask(VlFileRefListener& listener,
                                         std::unique_ptr<VlFileReference> reference)
    : VlListenerTask(listener, kPriority), m_reference(std::move(reference)) {}

VlHandleFileRefTask::~VlHandleFileRefTask() = default;

void VlHandleFileRefTask::execute() {
    // Null once takeDelivery() or an earlier run has moved the reference out; the callback is then
    // skipped.
    if (m_reference) {
        static_cast<VlFileRefListener&>(getListener()).handleFileReference(std::move(m_reference));
    }
}

// Moves the reference into the new task, so this one delivers nothing if it still runs.
std::unique_ptr<VlListenerTask> VlHandleFileRefTask::takeDelivery() {
    return std::make_unique<VlHandleFileRefTask>(static_cast<VlFileRefListener&>(getListener()),
                                                 std::move(m_reference));
}

VlHandleErrorTask::VlHandleErrorTask(VlFileRefListener& listener)
    : VlListenerTask(listener, kPriority) {}

void VlHandleErrorTask::execute() {
    static_cast<VlFileRefListener&>(getListener()).handleDownloadFailed();
}

// Moves nothing out, unlike the reference task: running both this task and the new one would
// report the failure twice.
std::unique_ptr<VlListenerTask> VlHandleErrorTask::takeDelivery() {
    return std::make_unique<VlHandleErrorTask>(static_cast<VlFileRefListener&>(getListener()));
}

void postFileReference(std::unique_ptr<VlFileReference> reference, VlFileRefListener& listener) {
    listener.postFileReference(std::move(reference));
}
