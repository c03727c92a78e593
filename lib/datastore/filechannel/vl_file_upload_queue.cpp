#include "datastore/filechannel/vl_file_upload_queue.h"

#include <utility>
#include <vector>

#include "datastore/file/vl_file_group.h"
#include "datastore/file/vl_local_file_identity.h"
#include "datastore/filechannel/vl_file_channel_format.h"
#include "datastore/object/vl_record_changes.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task.h"
#include "framework/task/vl_task_group.h"

namespace {

VlLogger* syncLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.sync.manager");
    return s_log;
}

std::u16string keyPathOf(const VlPath& groupPath, const std::u16string& key) {
    VlPath path;
    makeFileKeyPath(path, groupPath, key);
    return path.getText();
}

std::u16string memberOf(const VlPath& groupPath, const std::u16string& key) {
    return groupPath.getText() + u":" + key;
}

// Reports the end of a push on the sync manager's task group, off the reactor thread.
class VlNotifyUploadTask : public VlTask {
  public:
    VlNotifyUploadTask(VlFileUploadQueue& queue, const VlPath& groupPath, std::u16string key,
                       uint32_t status)
        : VlTask(nullptr, 2),
          m_queue(queue),
          m_groupPath(groupPath),
          m_key(std::move(key)),
          m_iStatus(status) {}
    void execute() override { m_queue.uploadComplete(m_groupPath, m_key, m_iStatus); }

  private:
    VlFileUploadQueue& m_queue;
    VlPath m_groupPath;
    std::u16string m_key;
    uint32_t m_iStatus;
};

}  // namespace

VlFileUploadQueue::VlFileUploadQueue(std::recursive_mutex& lock, VlTaskGroup& taskGroup,
                                     ChannelProvider channel, RefusalSink refused)
    : m_lock(lock),
      m_taskGroup(taskGroup),
      m_channel(std::move(channel)),
      m_refusedSink(std::move(refused)) {}

VlFileUploadQueue::~VlFileUploadQueue() = default;

void VlFileUploadQueue::queueFileUpload(const VlFileGroup& group) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    bool added = false;
    VlFileGroup::MemberIterator it = group.beginMembers();
    std::u16string key;
    const VlFileInfo* info = nullptr;
    bool inGlobal = false;
    while (group.nextMember(it, key, info, inGlobal)) {
        if (!info->hasLocalCopy() || info->isPresentOnServer() || !info->isFileDataSynced()) {
            continue;
        }
        const std::u16string keyPath = keyPathOf(group.getPath(), key);
        if (m_queued.count(keyPath) || m_inFlight.count(keyPath) || m_completed.count(keyPath) ||
            m_refused.count(keyPath) || !mayQueueAgain(keyPath, *info)) {
            continue;
        }
        VL_LOG(syncLog(), kLogDebug2, u"queueFileUpload: " << memberOf(group.getPath(), key));
        m_queue[info->getUploadPriority()].push_back(
            Entry{group.getPath(), key, std::make_unique<VlFileInfo>(*info)});
        m_queued.insert(keyPath);
        added = true;
    }
    if (added) {
        serviceUploadQueue();
    }
}

void VlFileUploadQueue::dequeueFileUpload(const VlFileGroup& group) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    VlFileGroup::MemberIterator it = group.beginMembers();
    std::u16string key;
    const VlFileInfo* info = nullptr;
    bool inGlobal = false;
    while (group.nextMember(it, key, info, inGlobal)) {
        if (m_queued.erase(keyPathOf(group.getPath(), key)) != 0) {
            VL_LOG(syncLog(), kLogDebug2, u"dequeueing upload " << memberOf(group.getPath(), key));
        }
    }
}

void VlFileUploadQueue::serviceUploadQueue() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    VL_LOG(syncLog(), kLogDebug2, u"serviceUploadQueue");
    VlFileChannel* channel = m_channel();
    if (channel == nullptr) {
        return;  // entries wait for the next channel
    }
    while (!m_queue.empty() && m_inFlight.size() < kMaxInFlight) {
        auto front = m_queue.begin();
        const uint32_t priority = front->first;
        Entry entry = std::move(front->second.front());
        front->second.pop_front();
        if (front->second.empty()) {
            m_queue.erase(front);
        }
        const std::u16string keyPath = keyPathOf(entry.groupPath, entry.key);
        const std::u16string member = memberOf(entry.groupPath, entry.key);
        if (m_queued.erase(keyPath) == 0) {
            VL_LOG(syncLog(), kLogDebug2,
                   u"Upload of file " << member << u" cancelled prior to dequeue.  Discarding.");
            continue;
        }
        if (!stillTheFileLinked(entry, keyPath)) {
            continue;
        }
        m_inFlight.insert(keyPath);
        VL_LOG(syncLog(), kLogDebug2,
               u"dequeued upload " << member << u" with priority " << priority);
        channel->pushFile(entry.groupPath, entry.key, std::move(entry.info));
    }
}

bool VlFileUploadQueue::stillTheFileLinked(Entry& entry, const std::u16string& keyPath) {
    // A file moved, cut or replaced since it was linked would go up as the member: the push
    // sends the first cb_total bytes of whatever is at the path now.
    VlLocalFileIdentity seen;
    const vl_local_file::State state = vl_local_file::check(*entry.info, true, &seen);
    if (state == vl_local_file::State::kSame) {
        // The channel looks again, quickly, where it reads the bytes: by the time seen here,
        // since the bytes are the ones linked whatever the time says.
        if (entry.info->hasLocalIdentity()) {
            entry.info->keepLocalIdentity(seen.modifiedNs, seen.digest);
        }
        return true;
    }
    VlUnavailableUpload held{entry.groupPath, entry.key, entry.info->getLocalPath(), state};
    VL_LOG(syncLog(), kLogInfo,
           u"not uploading " << memberOf(entry.groupPath, entry.key) << u": its file "
                             << held.localPath.getText() << u" is "
                             << vl_local_file::describe(state));
    m_unavailable.insert(keyPath);
    if (VlUnavailableUploadListener* listener = m_unavailableListener) {
        // Told from the task group, outside the lock the caller holds.
        m_taskGroup.addTask(new VlInvokeFunctionTask(
            &m_taskGroup, [listener, held] { listener->uploadUnavailable(held); }));
    }
    return false;
}

bool VlFileUploadQueue::mayQueueAgain(const std::u16string& keyPath, const VlFileInfo& info) {
    if (m_unavailable.count(keyPath) == 0) {
        return true;
    }
    if (vl_local_file::check(info, /*readBytes=*/true) != vl_local_file::State::kSame) {
        return false;
    }
    m_unavailable.erase(keyPath);
    return true;
}

void VlFileUploadQueue::notifyUploadComplete(const VlPath& groupPath, const std::u16string& key,
                                             uint32_t status) {
    m_taskGroup.addTask(new VlNotifyUploadTask(*this, groupPath, key, status));
}

void VlFileUploadQueue::uploadComplete(const VlPath& groupPath, const std::u16string& key,
                                       uint32_t status) {
    bool refused = false;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        const std::u16string keyPath = keyPathOf(groupPath, key);
        if (m_inFlight.erase(keyPath) != 0 && status == vl_file_channel::kStatusDenied) {
            // No retry cures a refusal: the member waits for nothing in this process.
            refused = m_refused.insert(keyPath).second;
            VL_LOG(syncLog(), kLogInfo,
                   u"the server refused the upload of " << memberOf(groupPath, key)
                                                        << u"; it is not offered again");
        }
        m_completed.insert(keyPath);
        serviceUploadQueue();
    }
    if (refused && m_refusedSink) {
        m_refusedSink(groupPath, key);
    }
}

void VlFileUploadQueue::handleDownloadRequest(std::unique_ptr<VlFileGroup> group) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    VL_LOG(syncLog(), kLogDebug2, u"handleDownloadRequest: " << group->getPath().getText());
    std::vector<std::u16string> keys;
    VlFileGroup::MemberIterator it = group->beginMembers();
    std::u16string key;
    const VlFileInfo* info = nullptr;
    bool inGlobal = false;
    while (group->nextMember(it, key, info, inGlobal)) {
        if (!info->hasLocalCopy() && info->isPresentOnServer() && info->isDownloadRequested()) {
            VL_LOG(syncLog(), kLogDebug2,
                   u"handleDownloadRequest: " << memberOf(group->getPath(), key));
            keys.push_back(key);
        }
    }
    VlFileChannel* channel = m_channel();
    if (channel == nullptr) {
        return;  // the next run's download query asks again
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        std::unique_ptr<VlFileGroup> given;
        if (i + 1 < keys.size()) {
            std::unique_ptr<VlDatastoreObject> copy = group->clone();
            given.reset(dynamic_cast<VlFileGroup*>(copy.release()));
        } else {
            given = std::move(group);
        }
        if (given) {
            channel->requestDownload(std::move(given), keys[i]);
        }
    }
}

void VlFileUploadQueue::clear() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_queue.clear();
    m_queued.clear();
    m_inFlight.clear();
    m_completed.clear();
    m_unavailable.clear();
}

size_t VlFileUploadQueue::completedUploads() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_completed.size();
}

size_t VlFileUploadQueue::inFlight() const {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_inFlight.size();
}

// ---- query listeners ---------------------------------------------------------------------------

VlFileUploadListener::VlFileUploadListener(VlDatastoreSession& session, VlFileUploadQueue& queue)
    : VlQueryListener(session), m_queue(queue) {}

VlFileUploadListener::~VlFileUploadListener() {
    stop();
}

void VlFileUploadListener::handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                                              std::unique_ptr<VlRecordChanges>, uint8_t) {
    if (auto* group = dynamic_cast<VlFileGroup*>(object.get())) {
        m_queue.queueFileUpload(*group);
    }
}

void VlFileUploadListener::handleObjectRemove(std::unique_ptr<VlDatastoreObject> object, uint8_t) {
    if (auto* group = dynamic_cast<VlFileGroup*>(object.get())) {
        m_queue.dequeueFileUpload(*group);
    }
}

VlFileDownloadListener::VlFileDownloadListener(VlDatastoreSession& session,
                                               VlFileUploadQueue& queue)
    : VlQueryListener(session), m_queue(queue) {}

VlFileDownloadListener::~VlFileDownloadListener() {
    stop();
}

void VlFileDownloadListener::handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                                                std::unique_ptr<VlRecordChanges>, uint8_t) {
    if (auto* group = dynamic_cast<VlFileGroup*>(object.get())) {
        object.release();
        m_queue.handleDownloadRequest(std::unique_ptr<VlFileGroup>(group));
    }
}
