#include "datastore/filechannel/vl_file_upload_queue.h"

#include <sys/stat.h>

#include <algorithm>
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
#include "framework/text/vl_text_encoding.h"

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
                       uint32_t status, std::u16string text)
        : VlTask(nullptr, 2),
          m_queue(queue),
          m_groupPath(groupPath),
          m_key(std::move(key)),
          m_iStatus(status),
          m_text(std::move(text)) {}
    void execute() override { m_queue.uploadComplete(m_groupPath, m_key, m_iStatus, m_text); }

  private:
    VlFileUploadQueue& m_queue;
    VlPath m_groupPath;
    std::u16string m_key;
    uint32_t m_iStatus;
    std::u16string m_text;
};

// Does what has come due (paused members offered again, held ones told), on the sync
// manager's task group.
class VlDueWorkTask : public VlTask {
  public:
    explicit VlDueWorkTask(VlFileUploadQueue& queue) : VlTask(nullptr, 2), m_queue(queue) {}
    void execute() override { m_queue.doDueWork(); }

  private:
    VlFileUploadQueue& m_queue;
};

// Whether the member's file still holds the bytes linked, and, when its bytes were read, what it
// is now (`seen`, for a member that passes). Without `readBytes` it is the quick look (its size,
// and the time kept with its digest; only a file whose time moved is read): the connection
// checks the bytes as it reads them to send them. With it every byte is read, and a member
// linked without a kept identity (a copy the program made, or one linked before identities were
// kept) that passes on its size takes the identity of the file as it is now, so that its bytes
// are checked against that digest as they are sent.
vl_local_file::State lookAtFile(const VlFileInfo& info, bool readBytes, VlLocalFileIdentity& seen) {
    vl_local_file::State state = vl_local_file::check(info, readBytes, &seen);
    if (!readBytes && state == vl_local_file::State::kChanged && info.hasLocalIdentity()) {
        // Its size or its time moved. The time alone says nothing of the bytes (a file touched,
        // or copied back over itself): they do.
        state = vl_local_file::check(info, true, &seen);
    }
    if (state != vl_local_file::State::kSame || info.hasLocalIdentity() || !readBytes) {
        return state;
    }
    if (vl_local_file::readIdentity(info.getLocalPath(), true, seen) &&
        seen.size == info.getCbTotal()) {
        return vl_local_file::State::kSame;
    }
    // It went, or was written, while it was read.
    VlLocalFileIdentity now;
    return vl_local_file::readIdentity(info.getLocalPath(), false, now)
               ? vl_local_file::State::kChanged
               : vl_local_file::State::kMissing;
}

}  // namespace

VlFileUploadQueue::VlFileUploadQueue(VlReentrantMutex& lock, VlTaskGroup& taskGroup,
                                     ChannelProvider channel, RefusalSink refused)
    : m_lock(lock),
      m_taskGroup(taskGroup),
      m_channel(std::move(channel)),
      m_refusedSink(std::move(refused)) {}

VlFileUploadQueue::~VlFileUploadQueue() {
    // Taken out under the lock, joined without it: the waker needs the lock to see the stop.
    std::thread waker;
    {
        VlMutexLock lock(m_wakeLock);
        m_bStopWaker = true;
        waker.swap(m_waker);
    }
    m_wake.notifyAll();
    if (waker.joinable()) {
        waker.join();
    }
}

void VlFileUploadQueue::queueFileUpload(const VlFileGroup& group) {
    VlReentrantMutexLock lock(m_lock);
    bool added = false;
    VlFileGroup::MemberIterator it = group.beginMembers();
    std::u16string key;
    const VlFileInfo* info = nullptr;
    bool inGlobal = false;
    while (group.nextMember(it, key, info, inGlobal)) {
        const std::u16string keyPath = keyPathOf(group.getPath(), key);
        if (!info->hasLocalCopy() || info->isPresentOnServer() || !info->isFileDataSynced()) {
            m_unavailable.erase(keyPath);  // nothing left to wait for
            continue;
        }
        // A member held back is queued again: its check tells whether its file is back.
        if (m_queued.count(keyPath) || m_checking.count(keyPath) || m_inFlight.count(keyPath) ||
            m_completed.count(keyPath) || m_refused.count(keyPath)) {
            continue;
        }
        VL_LOG(syncLog(), kLogDebug2, u"queueFileUpload: " << memberOf(group.getPath(), key));
        m_queue[info->getUploadPriority()].push_back(
            Entry{group.getPath(), key, std::make_unique<VlFileInfo>(*info)});
        m_queued.insert(keyPath);
        added = true;
    }
    if (added) {
        serviceUploadQueueLocked();
    }
}

void VlFileUploadQueue::dequeueFileUpload(const VlFileGroup& group) {
    VlReentrantMutexLock lock(m_lock);
    VlFileGroup::MemberIterator it = group.beginMembers();
    std::u16string key;
    const VlFileInfo* info = nullptr;
    bool inGlobal = false;
    while (group.nextMember(it, key, info, inGlobal)) {
        const std::u16string keyPath = keyPathOf(group.getPath(), key);
        if (m_queued.erase(keyPath) != 0 || m_checking.erase(keyPath) != 0) {
            VL_LOG(syncLog(), kLogDebug2, u"dequeueing upload " << memberOf(group.getPath(), key));
        }
        m_paused.erase(keyPath);
        m_unavailable.erase(keyPath);
    }
}

void VlFileUploadQueue::serviceUploadQueue() {
    VlReentrantMutexLock lock(m_lock);
    serviceUploadQueueLocked();
}

void VlFileUploadQueue::serviceUploadQueueLocked() {
    VL_LOG(syncLog(), kLogDebug2, u"serviceUploadQueue");
    if (m_channel() == nullptr) {
        return;  // entries wait for the next channel
    }
    while (!m_queue.empty() && m_inFlight.size() + m_checking.size() < kMaxInFlight) {
        auto front = m_queue.begin();
        Entry entry = std::move(front->second.front());
        front->second.pop_front();
        if (front->second.empty()) {
            m_queue.erase(front);
        }
        const std::u16string keyPath = keyPathOf(entry.groupPath, entry.key);
        if (m_queued.erase(keyPath) == 0) {
            VL_LOG(syncLog(), kLogDebug2,
                   u"Upload of file " << memberOf(entry.groupPath, entry.key)
                                      << u" cancelled prior to dequeue.  Discarding.");
            continue;
        }
        beginCheck(std::move(entry), keyPath);
    }
}

void VlFileUploadQueue::beginCheck(Entry entry, const std::u16string& keyPath) {
    // The task reads its own copy: the entry stays here, where a dequeue or the run's end finds
    // it.
    auto info = std::make_shared<const VlFileInfo>(*entry.info);
    const uint64_t run = m_run;
    // The bytes are read before the push only where that costs little, or where the time
    // cannot be trusted: bytes that fail their digest as they are sent end the connection,
    // and everything else under way on it.
    const bool readBytes =
        info->getCbTotal() <= kReadBeforePushBytes || m_readFirst.count(keyPath) != 0;
    m_checking[keyPath] = Checking{std::move(entry), run};
    m_taskGroup.addTask(new VlInvokeFunctionTask(
        &m_taskGroup,
        [this, keyPath, run, info, readBytes] { checkThenPush(keyPath, run, *info, readBytes); }));
}

void VlFileUploadQueue::checkThenPush(const std::u16string& keyPath, uint64_t run,
                                      const VlFileInfo& info, bool readBytes) {
    // A file moved, cut or replaced since it was linked would go up as the member: the push
    // sends the first cb_total bytes of whatever is at the path now. Looked at before it is
    // read: a change while it is read then shows at the next look.
    const FileLook look = lookAt(info.getLocalPath());
    VlLocalFileIdentity seen;
    const vl_local_file::State state = lookAtFile(info, readBytes, seen);
    VlReentrantMutexLock lock(m_lock);
    const auto checking = m_checking.find(keyPath);
    if (checking == m_checking.end() || checking->second.run != run) {
        return;  // dequeued, or the run ended, while the file was read
    }
    Entry entry = std::move(checking->second.entry);
    m_checking.erase(checking);
    if (state == vl_local_file::State::kSame) {
        if (m_unavailable.erase(keyPath) != 0) {
            VL_LOG(syncLog(), kLogInfo,
                   u"uploading " << memberOf(entry.groupPath, entry.key) << u": its file "
                                 << entry.info->getLocalPath().getText()
                                 << u" holds the bytes linked again");
            if (VlUnavailableUploadListener* listener = m_unavailableListener) {
                const VlUnavailableUpload back{entry.groupPath, entry.key,
                                               entry.info->getLocalPath(), state};
                m_taskGroup.addTask(new VlInvokeFunctionTask(
                    &m_taskGroup, [listener, back] { listener->uploadAvailableAgain(back); }));
            }
        }
        if (!seen.digest.empty()) {
            // The channel looks again, quickly, where it reads the bytes: by the time seen
            // here, since the bytes are the ones linked whatever the time says; and it sends
            // only the bytes of the digest seen here.
            entry.info->keepLocalIdentity(seen.modifiedNs, seen.digest);
            m_readFirst.erase(keyPath);
        }
        push(std::move(entry), keyPath);
    } else {
        auto [held, added] = m_unavailable.try_emplace(keyPath);
        held->second.entry =
            Entry{entry.groupPath, entry.key, std::make_unique<VlFileInfo>(*entry.info)};
        held->second.look = look;
        scheduleLook();
        if (added) {
            VlUnavailableUpload told{entry.groupPath, entry.key, entry.info->getLocalPath(), state};
            VL_LOG(syncLog(), kLogInfo,
                   u"not uploading " << memberOf(entry.groupPath, entry.key) << u": its file "
                                     << told.localPath.getText() << u" is "
                                     << vl_local_file::describe(state));
            holdToTell(std::move(told));
        }
    }
    serviceUploadQueueLocked();
}

VlFileUploadQueue::FileLook VlFileUploadQueue::lookAt(const VlPath& file) {
    FileLook look;
    struct ::stat now {};
    if (::stat(wideToOsUtf8(file.getText()).c_str(), &now) != 0) {
        return look;
    }
    look.present = true;
    look.size = static_cast<uint64_t>(now.st_size);
    look.modifiedNs = static_cast<int64_t>(now.st_mtim.tv_sec) * 1000000000 + now.st_mtim.tv_nsec;
    look.changedNs = static_cast<int64_t>(now.st_ctim.tv_sec) * 1000000000 + now.st_ctim.tv_nsec;
    look.device = static_cast<uint64_t>(now.st_dev);
    look.inode = static_cast<uint64_t>(now.st_ino);
    return look;
}

void VlFileUploadQueue::scheduleLook() {
    if (m_lookDue) {
        return;
    }
    m_lookDue = Clock::now() + kHeldLook;
    wakeAt(*m_lookDue);
}

void VlFileUploadQueue::lookAtHeld() {
    std::vector<std::pair<std::u16string, VlPath>> files;
    uint64_t run = 0;
    {
        VlReentrantMutexLock lock(m_lock);
        m_lookDue.reset();
        run = m_run;
        for (const auto& [keyPath, held] : m_unavailable) {
            files.emplace_back(keyPath, held.entry.info->getLocalPath());
        }
    }
    // A stat each, without the lock: many originals may be held (a moved folder's).
    std::vector<FileLook> looks;
    looks.reserve(files.size());
    for (const auto& file : files) {
        looks.push_back(lookAt(file.second));
    }
    VlReentrantMutexLock lock(m_lock);
    if (run != m_run) {
        return;  // the run ended meanwhile
    }
    for (size_t i = 0; i < files.size(); ++i) {
        const std::u16string& keyPath = files[i].first;
        const auto held = m_unavailable.find(keyPath);
        if (held == m_unavailable.end() || held->second.look == looks[i] ||
            m_queued.count(keyPath) != 0 || m_checking.count(keyPath) != 0 ||
            m_inFlight.count(keyPath) != 0) {
            continue;
        }
        // Changed since it was held: its check tells whether it is back as it was.
        const Entry& entry = held->second.entry;
        VL_LOG(syncLog(), kLogDebug2,
               u"the file of held back " << memberOf(entry.groupPath, entry.key)
                                         << u" changed; checking it again");
        held->second.look = looks[i];
        m_queued.insert(keyPath);
        m_queue[entry.info->getUploadPriority()].push_back(
            Entry{entry.groupPath, entry.key, std::make_unique<VlFileInfo>(*entry.info)});
    }
    if (!m_unavailable.empty()) {
        scheduleLook();
    }
    serviceUploadQueueLocked();
}

void VlFileUploadQueue::holdToTell(VlUnavailableUpload held) {
    // The checks run between pushes as slots free up: the members of one look at the files
    // are held back over a moment, and told together once the next one is long enough in
    // coming (and at the latest a while after the first).
    const Clock::time_point now = Clock::now();
    if (m_heldToTell.empty()) {
        m_firstHeld = now;
    }
    m_heldToTell.push_back(std::move(held));
    m_tellDue = std::min(now + kTellSettle, m_firstHeld + kTellLatest);
    wakeAt(*m_tellDue);
}

void VlFileUploadQueue::push(Entry entry, const std::u16string& keyPath) {
    VlFileChannel* channel = m_channel();
    const uint32_t priority = entry.info->getUploadPriority();
    if (channel == nullptr) {
        // The channel went while the file was read: the member waits at the front for the next.
        m_queued.insert(keyPath);
        m_queue[priority].push_front(std::move(entry));
        return;
    }
    m_inFlight.insert(keyPath);
    VL_LOG(syncLog(), kLogDebug2,
           u"dequeued upload " << memberOf(entry.groupPath, entry.key) << u" with priority "
                               << priority);
    channel->pushFile(entry.groupPath, entry.key, keepPushed(entry));
}

void VlFileUploadQueue::tellHeldBack() {
    if (m_heldToTell.empty() || !m_tellDue || Clock::now() < *m_tellDue) {
        return;
    }
    m_tellDue.reset();
    std::vector<VlUnavailableUpload> held;
    held.swap(m_heldToTell);
    if (VlUnavailableUploadListener* listener = m_unavailableListener) {
        // Told from the task group, outside the lock.
        m_taskGroup.addTask(new VlInvokeFunctionTask(
            &m_taskGroup, [listener, held] { listener->uploadsUnavailable(held); }));
    }
}

void VlFileUploadQueue::notifyUploadComplete(const VlPath& groupPath, const std::u16string& key,
                                             uint32_t status, const std::u16string& text) {
    m_taskGroup.addTask(new VlNotifyUploadTask(*this, groupPath, key, status, text));
}

void VlFileUploadQueue::notifyPushRead(const VlPath& groupPath, const std::u16string& key,
                                       const VlFilePartRead& read) {
    m_taskGroup.addTask(new VlInvokeFunctionTask(
        &m_taskGroup, [this, groupPath, key, read] { pushRead(groupPath, key, read); }));
}

void VlFileUploadQueue::pushRead(const VlPath& groupPath, const std::u16string& key,
                                 const VlFilePartRead& read) {
    VlReentrantMutexLock lock(m_lock);
    const std::u16string keyPath = keyPathOf(groupPath, key);
    const auto pushed = m_pushed.find(keyPath);
    if (read.expected) {
        // Should the push be offered again, it goes only as these bytes, by the time they were
        // read with.
        if (pushed != m_pushed.end()) {
            pushed->second.info->keepLocalIdentity(read.modifiedNs, read.sha256);
        }
        return;
    }
    // Not the bytes linked, though the quick look passed them: the file was written over in
    // place (its time kept, or within one tick of the clock), or while it was sent. Its next
    // look reads every byte, whatever the time says, in this run and the ones after.
    m_readFirst.insert(keyPath);
    if (pushed == m_pushed.end()) {
        return;
    }
    auto [kept, added] = m_unavailable.try_emplace(keyPath);
    if (!added) {
        return;
    }
    // Held with no look of its file: the first look at the held files finds it changed and
    // checks it again, reading every byte, so that a file written while it was sent and then
    // left as it is, or put back meanwhile, is judged by what it holds once settled.
    kept->second.entry = Entry{groupPath, key, std::make_unique<VlFileInfo>(*pushed->second.info)};
    scheduleLook();
    VlUnavailableUpload held{groupPath, key, pushed->second.info->getLocalPath(),
                             vl_local_file::State::kChanged};
    VL_LOG(syncLog(), kLogInfo,
           u"not uploading " << memberOf(groupPath, key) << u": its file "
                             << held.localPath.getText() << u" is changed");
    holdToTell(std::move(held));
}

void VlFileUploadQueue::uploadComplete(const VlPath& groupPath, const std::u16string& key,
                                       uint32_t status, const std::u16string& text) {
    bool refused = false;
    {
        VlReentrantMutexLock lock(m_lock);
        const std::u16string keyPath = keyPathOf(groupPath, key);
        pauseToOfferAgain(keyPath, status, text);
        if (m_inFlight.erase(keyPath) != 0 && status == vl_file_channel::kStatusDenied) {
            // No retry cures a refusal: the member waits for nothing in this process.
            refused = m_refused.insert(keyPath).second;
            VL_LOG(syncLog(), kLogInfo,
                   u"the server refused the upload of " << memberOf(groupPath, key)
                                                        << u"; it is not offered again");
        }
        m_completed.insert(keyPath);
        serviceUploadQueueLocked();
    }
    if (refused && m_refusedSink) {
        m_refusedSink(groupPath, key);
    }
}

void VlFileUploadQueue::handleDownloadRequest(std::unique_ptr<VlFileGroup> group) {
    VlReentrantMutexLock lock(m_lock);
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
    VlReentrantMutexLock lock(m_lock);
    ++m_run;
    m_queue.clear();
    m_queued.clear();
    m_checking.clear();
    m_heldToTell.clear();
    m_tellDue.reset();
    m_inFlight.clear();
    m_completed.clear();
    m_unavailable.clear();
    m_lookDue.reset();
    m_pushed.clear();
    m_paused.clear();
    m_busyPauses.clear();
    // m_readFirst stays: what it knows is about the files, not the run.
}

std::unique_ptr<VlFileInfo> VlFileUploadQueue::keepPushed(const Entry& entry) {
    m_pushed[keyPathOf(entry.groupPath, entry.key)] =
        Entry{entry.groupPath, entry.key, std::make_unique<VlFileInfo>(*entry.info)};
    return std::make_unique<VlFileInfo>(*entry.info);
}

bool VlFileUploadQueue::pauseToOfferAgain(const std::u16string& keyPath, uint32_t status,
                                          const std::u16string& text) {
    const auto pushed = m_pushed.find(keyPath);
    if (pushed == m_pushed.end()) {
        return false;
    }
    Entry entry = std::move(pushed->second);
    m_pushed.erase(pushed);
    // The server's receive of the member may belong to a connection that went silent: it lets
    // the member go once that receive has been quiet for long enough. A failure of the moment
    // (a full disk freed, a pull that went quiet, a place among the pushes) may pass as well;
    // only a refusal is for good.
    const bool busy =
        status == vl_file_channel::kStatusInvalid && text == vl_file_channel::kTextInProgress;
    const bool temporary = status == vl_file_channel::kStatusSystem;
    if ((!busy && !temporary) || m_inFlight.count(keyPath) == 0) {
        return false;
    }
    std::chrono::milliseconds& pause =
        m_busyPauses.try_emplace(keyPath, m_firstBusyPause).first->second;
    const Clock::time_point due = Clock::now() + pause;
    if (busy) {
        VL_LOG(syncLog(), kLogInfo,
               u"upload of " << memberOf(entry.groupPath, entry.key)
                             << u" is in progress elsewhere; offered again in " << pause.count()
                             << u" ms");
    } else {
        VL_LOG(syncLog(), kLogInfo,
               u"upload of " << memberOf(entry.groupPath, entry.key) << u" failed for the moment ("
                             << text << u"); offered again in " << pause.count() << u" ms");
    }
    pause = std::min(pause * 2, kBusyPauseMost);
    m_paused[keyPath] = Paused{std::move(entry), due};
    wakeAt(due);
    return true;
}

void VlFileUploadQueue::wakeAt(Clock::time_point due) {
    {
        VlMutexLock lock(m_wakeLock);
        if (!m_nextDue || due < *m_nextDue) {
            m_nextDue = due;
        }
        if (!m_waker.joinable()) {
            m_waker = std::thread([this] { wakeWhenDue(); });
        }
    }
    m_wake.notifyAll();
}

void VlFileUploadQueue::doDueWork() {
    bool look = false;
    {
        VlReentrantMutexLock lock(m_lock);
        look = takeDueWork();
    }
    if (look) {
        lookAtHeld();
    }
}

bool VlFileUploadQueue::takeDueWork() {
    tellHeldBack();
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next = m_tellDue;
    const bool look = m_lookDue && *m_lookDue <= now;
    if (m_lookDue && !look) {
        next = next ? std::min(*next, *m_lookDue) : *m_lookDue;
    }
    for (auto it = m_paused.begin(); it != m_paused.end();) {
        if (it->second.due > now) {
            next = next ? std::min(*next, it->second.due) : it->second.due;
            ++it;
            continue;
        }
        Entry entry = std::move(it->second.entry);
        const std::u16string keyPath = it->first;
        it = m_paused.erase(it);
        if (m_completed.erase(keyPath) == 0) {
            continue;  // the run ended meanwhile
        }
        VL_LOG(syncLog(), kLogDebug2, u"offering again: " << memberOf(entry.groupPath, entry.key));
        m_queued.insert(keyPath);
        const uint32_t priority = entry.info->getUploadPriority();
        m_queue[priority].push_back(std::move(entry));
    }
    if (next) {
        wakeAt(*next);
    }
    serviceUploadQueueLocked();
    return look;
}

void VlFileUploadQueue::wakeWhenDue() {
    VlMutexLock lock(m_wakeLock);
    while (!m_bStopWaker) {
        if (!m_nextDue) {
            m_wake.wait(lock);
            continue;
        }
        if (Clock::now() < *m_nextDue) {
            m_wake.waitUntil(lock, *m_nextDue);
            continue;
        }
        m_nextDue.reset();
        lock.unlock();
        m_taskGroup.addTask(new VlDueWorkTask(*this));
        lock.lock();
    }
}

void VlFileUploadQueue::setBusyPauseForTesting(std::chrono::milliseconds pause) {
    VlReentrantMutexLock lock(m_lock);
    m_firstBusyPause = pause;
}

size_t VlFileUploadQueue::completedUploads() const {
    VlReentrantMutexLock lock(m_lock);
    return m_completed.size();
}

size_t VlFileUploadQueue::inFlight() const {
    VlReentrantMutexLock lock(m_lock);
    return m_inFlight.size() + m_checking.size();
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
