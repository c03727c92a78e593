// VlFileReference: a handle on one member file held in a named cache; VlFileRefListener: the
// receiver of references that arrive later; the tasks that deliver them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/task/vl_response_listener.h"

class VlDatastoreSession;
class VlFileGroup;
class VlFileInfo;

// Owns a copy of the member's group and names the member by its key. Only the file cache
// manager makes references, after counting one in the cache the member's CacheName names (or
// none for "Cache None"). The reference holds that count until release() or its destruction.
// One thread at a time.
class VlFileReference {
  public:
    VlFileReference(std::unique_ptr<VlFileGroup> group, std::u16string key);
    VlFileReference(const VlFileReference&) = delete;
    VlFileReference& operator=(const VlFileReference&) = delete;
    // Releases first when still referenced.
    ~VlFileReference();

    // The member in the reference's own group copy (never null).
    VlFileInfo* getFileInfo();
    VlFileGroup& getFileGroup() { return *m_group; }
    const std::u16string& getKey() const { return m_strKey; }
    bool isReferenced() const { return m_bReferenced; }

    // Drops the cache's count (VlFileCache::removeReference of the cache the member's CacheName
    // names; nothing for "Cache None"); later calls do nothing.
    void release();

  private:
    std::unique_ptr<VlFileGroup> m_group;
    std::u16string m_strKey;
    bool m_bReferenced = true;
};

// Receives references asynchronously, as tasks on its own group (one at a time) on the
// callback task manager of the session it is given. A subclass calls stop() in its destructor
// (VlResponseListener) and withdraws itself from the file cache manager
// (cancelFileRefListener) before it goes, unless it has had its callback.
class VlFileRefListener : public VlResponseListener {
  public:
    explicit VlFileRefListener(VlDatastoreSession& session);
    ~VlFileRefListener() override;

    // The listener takes the reference.
    virtual void handleFileReference(std::unique_ptr<VlFileReference> reference) = 0;
    // Defaults: nothing.
    virtual void handleReferenceFailure();
    virtual void handleDownloadFailed();

    // Queue a VlHandleFileRefTask (the reference goes with it) or a VlHandleErrorTask on the
    // listener's group. Any thread.
    void postFileReference(std::unique_ptr<VlFileReference> reference);
    void postDownloadFailed();
};

// Hands its reference to the listener's handleFileReference; destroyed without having run, it
// destroys (and so releases) the reference.
class VlHandleFileRefTask : public VlListenerTask {
  public:
    static constexpr int32_t kPriority = 1;

    VlHandleFileRefTask(VlFileRefListener& listener, std::unique_ptr<VlFileReference> reference);
    ~VlHandleFileRefTask() override;

    void execute() override;
    std::unique_ptr<VlListenerTask> takeDelivery() override;

  private:
    std::unique_ptr<VlFileReference> m_reference;
};

// Calls the listener's handleDownloadFailed.
class VlHandleErrorTask : public VlListenerTask {
  public:
    static constexpr int32_t kPriority = 1;

    explicit VlHandleErrorTask(VlFileRefListener& listener);

    void execute() override;
    std::unique_ptr<VlListenerTask> takeDelivery() override;
};

// listener.postFileReference(reference).
void postFileReference(std::unique_ptr<VlFileReference> reference, VlFileRefListener& listener);
