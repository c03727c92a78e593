// VlFileCacheManager: the asynchronous references and the download queue.
#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/file/vl_file_group.h"
#include "datastore/file/vl_file_manager.h"
#include "datastore/filecache/vl_file_cache.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/filecache/vl_file_cache_manager_log.h"
#include "datastore/filecache/vl_file_reference.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/task/vl_retry_ticker.h"
#include "framework/text/vl_text_encoding.h"

using vl_file_cache::cacheManagerLog;
using vl_file_cache::isCacheName;
using vl_file_cache::keyPathOf;
using vl_file_cache::kOrigKey;
using vl_file_cache::kStatusNotFound;
using vl_file_cache::memberText;

namespace {

// The buffer leaves ample room for a pointer's text, and snprintf would cut a longer one short and
// still terminate it.
std::u16string addressText(const void* pointer) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", pointer);
    return osUtf8ToWide(text);
}

}  // namespace

// The order of checks decides the answer: a prior failure, a held download, listeners already
// waiting, the cache, a local file, the replica's source, and last the server. The two early
// refusals and the final one return false without registering the listener; the other paths either
// post a reference now or leave a registration behind.
bool VlFileCacheManager::getFileReference(VlFileRefListener* listener, const VlPath& groupPath,
                                          const std::u16string& key, uint32_t priority) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    VL_LOG(cacheManagerLog(), kLogDebug2, u"getFileReference " << memberText(groupPath, key));
    const VlPath keyPath = keyPathOf(groupPath, key);
    // Looked up before the store is read, so a member that has failed costs no lookup. The set is
    // filled by notifyDownloadFailed, and not for failures of the moment.
    if (m_failedDownloads.count(keyPath) != 0) {
        VL_LOG(cacheManagerLog(), kLogDebug2, u"aborting due to prior failure");
        return false;
    }
    // The priority goes into the registration only. The held entry returns to the queue with the
    // priority it was held with: held at 2 and joined here by a listener at 9, it is queued again
    // at 2.
    if (isHeld(keyPath)) {
        // Waits with the others for the held download's next try.
        m_fileRefListeners[keyPath].push_back({listener, priority});
        return true;
    }
    std::unique_ptr<VlFileGroup> group;
    VlFileInfo* info = nullptr;
    if (!lookupInfo(groupPath, key, group, info)) {
        VL_LOG_AT(cacheManagerLog(), kLogError,
                  u"getFileReference: info lookup failed for " << memberText(groupPath, key));
        return false;
    }
    // The size a download reserves.
    info->setCbLocal(info->getCbTotal());
    // Presence of the key alone means that a request is outstanding. This works because no empty
    // list stays in the table: cancelFileRefListener erases the key with its last registration.
    const bool outstanding = m_fileRefListeners.count(keyPath) != 0;
    if (!info->hasLocalCopy()) {
        recoverLocalFile(kDefaultCacheName, *group, key);
    } else if (!outstanding) {
        verifyLocalFiles(*group);
    }
    // Recovery and verification work on the group and may change the member, so it is fetched
    // again before its state decides the path.
    info = group->getFileInfo(key);

    bool useCache = true;
    // An original still at its import path is the imported file itself. It must not be counted in
    // the default cache, so the cache lookup below is skipped and the local-file branch serves it.
    if (key == kOrigKey && info->hasLocalCopy() && info->getLocalPath() == group->getImportPath()) {
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"overriding specified cache for locally-imported original file");
        useCache = false;
        info->setCacheName(VlFileInfo::kCacheNone);
    } else if (info->getCacheName() != kDefaultCacheName) {
        info->setCacheName(kDefaultCacheName);
    }

    // The member already has waiting listeners, so the new one joins them and no second download
    // is needed. This comes before the cache and local-file checks, so a late listener is served
    // together with the earlier ones.
    if (outstanding) {
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"getFileReference: adding listener " << addressText(listener)
                                                     << u" to previously queued download");
        const uint32_t highest = highestRegisteredPriority(keyPath);
        // Entries are not moved within the queue; a second one is added at the higher priority.
        // With an entry at 3 and a new listener at 7, the entry at 7 is popped first. The one at 3
        // later finds the download running, or no listeners left, and startDownload drops it. This
        // path does not service the queue, so the new entry waits for the next servicing.
        if (priority > highest) {
            VL_LOG(cacheManagerLog(), kLogDebug2,
                   u"getFileReference: raising priority of queued download from "
                       << highest << u" to " << priority);
            auto entry = std::make_unique<QueuedDownload>();
            entry->group = std::move(group);
            entry->key = key;
            pushDownload(priority, std::move(entry));
        }
        m_fileRefListeners[keyPath].push_back({listener, priority});
        return true;
    }

    if (useCache) {
        if (getCache(kDefaultCacheName)->isCached(groupPath, key)) {
            VL_LOG(cacheManagerLog(), kLogDebug2, u"getFileReference: adding ref to cached file");
            // The group moves into the reference, so neither group nor info may be used after this
            // call.
            listener->postFileReference(makeReference(std::move(group), key));
            return true;
        }
    }
    if (info->hasLocalCopy()) {
        // A local file outside the cache (one kept until its upload, or an import file) is
        // served where it is, counted in no cache, rather than downloaded again over itself.
        info->setCacheName(VlFileInfo::kCacheNone);
        listener->postFileReference(makeReference(std::move(group), key));
        return true;
    }

    if (info->getSourceFilePath()) {
        // Copied out of the member, since the copy attempt below receives the member by reference
        // and the path is still needed afterwards.
        const VlPath sourcePath = *info->getSourceFilePath();
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"getFileReference: file is replica of " << sourcePath.getText());
        if (copyReplicatedFile(key, *group, *info, kDefaultCacheName)) {
            VL_LOG(cacheManagerLog(), kLogDebug2,
                   u"getFileReference: request satisfied via copyReplicatedFile ()");
            VL_LOG(cacheManagerLog(), kLogDebug2, u"getFileReference: adding ref to cached file");
            listener->postFileReference(makeReference(std::move(group), key));
            return true;
        }
        VL_LOG(cacheManagerLog(), kLogInfo,
               u"getFileReference: couldn't copy original file.  Adding to download queue");
        // Keyed by the source member, so that when the source's own download completes,
        // copyToWaitingReplicas can fill this replica from it. The pair is dropped once the
        // replica's own entry leaves the queue, because from then on it is fetched by itself.
        m_pendingReplicas.emplace(keyPathOf(sourcePath, key), keyPath);
        info = group->getFileInfo(key);
    }

    if (!info->isPresentOnServer()) {
        VL_LOG_AT(cacheManagerLog(), kLogError,
                  u"requested file not present on server, and not available at import location.");
        return false;
    }
    VL_LOG(cacheManagerLog(), kLogDebug2,
           u"getFileReference: queueing download for " << memberText(groupPath, key));
    // Registered before the entry is queued and serviced: startDownload discards an entry whose
    // member has no listeners, and servicing may pop this one at once.
    m_fileRefListeners[keyPath].push_back({listener, priority});
    auto entry = std::make_unique<QueuedDownload>();
    entry->group = std::move(group);
    entry->key = key;
    pushDownload(priority, std::move(entry));
    // The download may already fail to start in this call. The result is still true, because the
    // registered listener is then told through failListeners or stays registered while the
    // download is held.
    serviceDownloadQueue();
    return true;
}

// Only the table of registrations changes here. A queued entry left without listeners is discarded
// when it is popped, and a running download finishes and is recorded without anyone to notify.
// Once a reference or failure has been posted the registration is gone, so a late cancel returns
// false.
bool VlFileCacheManager::cancelFileRefListener(const VlPath& groupPath, const std::u16string& key,
                                               VlFileRefListener* listener) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    const auto found = m_fileRefListeners.find(keyPathOf(groupPath, key));
    if (found != m_fileRefListeners.end()) {
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"canceling file ref listener " << addressText(listener) << u" for "
                                               << memberText(groupPath, key));
        Registrations& registrations = found->second;
        const auto registration =
            std::find_if(registrations.begin(), registrations.end(),
                         [listener](const Registration& r) { return r.listener == listener; });
        if (registration != registrations.end()) {
            // One registration goes per call, so a listener registered twice for the member must
            // be withdrawn twice.
            registrations.erase(registration);
            // An empty list must not stay: getFileReference would take the member for outstanding,
            // add the listener to it and never queue a download.
            if (registrations.empty()) {
                m_fileRefListeners.erase(found);
            }
            return true;
        }
    }
    VL_LOG(cacheManagerLog(), kLogDebug2,
           u"cancelFileRefListener - listener " << addressText(listener) << u" not found for "
                                                << memberText(groupPath, key));
    return false;
}

// Counts downloads that were marked in the store and have not been reported back. Queued and held
// ones do not count.
bool VlFileCacheManager::hasPendingDownloads() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    return !m_pendingDownloads.empty();
}

// Zero stands both for no registration and for a highest priority of zero, so a caller that must
// tell them apart checks the table first, as startDownload does. The caller holds m_lock.
uint32_t VlFileCacheManager::highestRegisteredPriority(const VlPath& keyPath) {
    uint32_t highest = 0;
    const auto found = m_fileRefListeners.find(keyPath);
    if (found != m_fileRefListeners.end()) {
        for (const Registration& r : found->second) {
            highest = std::max(highest, r.priority);
        }
    }
    return highest;
}

// Entries of equal priority are started in the order they were queued. Nothing is started here;
// the caller services the queue when it wants that.
void VlFileCacheManager::pushDownload(uint32_t priority, std::unique_ptr<QueuedDownload> entry) {
    m_downloadQueue[priority].push_back(std::move(entry));
}

// A null reservation is accepted, as entries may be popped without one. The pointer is reset after
// the release, so a second call for the same entry cannot give the bytes back twice.
void VlFileCacheManager::returnReservation(std::unique_ptr<Reservation>& reservation) {
    if (reservation) {
        getCache(reservation->cacheName)->releaseReservedCapacity(reservation->bytes);
        reservation.reset();
    }
}

// Invariant: no priority of the queue holds an empty sequence.
bool VlFileCacheManager::reserveForNextDownload() {
    // The queue must not be empty. This is the entry serviceDownloadQueue pops next: the front of
    // the highest priority.
    QueuedDownload& next = *m_downloadQueue.rbegin()->second.front();
    const VlFileInfo& info = *next.group->getFileInfo(next.key);
    const VlPath keyPath = keyPathOf(next.group->getPath(), next.key);
    // True without a reservation lets the entry be popped anyway. Without listeners it will be
    // discarded, outside an accounting cache it takes no cache space, and with a reservation
    // already made a second one would count its bytes twice.
    if (m_fileRefListeners.count(keyPath) == 0 || !isCacheName(info.getCacheName()) ||
        next.reservation) {
        return true;
    }
    // The local size was set to the member's total size by getFileReference, so room for the whole
    // file is claimed before the transfer begins. On false the entry stays at the front, and
    // servicing stops even if a smaller download of lower priority would fit.
    if (!getCache(info.getCacheName())->reserveCapacity(info.getCbLocal())) {
        VL_LOG(cacheManagerLog(), kLogDebug2, u"cache space not available for queued download");
        return false;
    }
    next.reservation =
        std::make_unique<Reservation>(Reservation{info.getCacheName(), info.getCbLocal()});
    return true;
}

void VlFileCacheManager::serviceDownloadQueue() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    // The reservation is tried last: it needs a non-empty queue, and room claimed while two
    // downloads already run would be tied to an entry that cannot start. The loop ends because
    // each popped entry either leaves the queue or goes back at a strictly lower priority.
    while (m_pendingDownloads.size() < kMaxPendingDownloads && !m_downloadQueue.empty() &&
           reserveForNextDownload()) {
        const auto highest = std::prev(m_downloadQueue.end());
        const uint32_t priority = highest->first;
        std::unique_ptr<QueuedDownload> entry = std::move(highest->second.front());
        highest->second.pop_front();
        // An emptied sequence is erased at once, since reserveForNextDownload takes the front of
        // the highest one without checking it.
        if (highest->second.empty()) {
            m_downloadQueue.erase(highest);
        }
        startDownload(priority, std::move(entry));
    }
    VL_LOG(cacheManagerLog(), kLogDebug2,
           u"finished servicing download queue: pending downloads="
               << m_pendingDownloads.size() << u", Queue.empty="
               << (m_downloadQueue.empty() ? u"true" : u"false"));
}

// Each way out settles the reservation: it is returned when the entry is dropped, requeued or
// held, and passes to m_pendingDownloads when the download starts. The caller holds m_lock and
// services the queue, so nothing here does so.
void VlFileCacheManager::startDownload(uint32_t priority, std::unique_ptr<QueuedDownload> entry) {
    VlFileGroup& group = *entry->group;
    const std::u16string& key = entry->key;
    const VlPath keyPath = keyPathOf(group.getPath(), key);
    VL_LOG(cacheManagerLog(), kLogDebug2,
           u"Dequeued download " << memberText(group.getPath(), key) << u" with priority "
                                 << priority);
    VlFileInfo* info = group.getFileInfo(key);
    if (info->getSourceFilePath()) {
        const auto pairs =
            m_pendingReplicas.equal_range(keyPathOf(*info->getSourceFilePath(), key));
        for (auto it = pairs.first; it != pairs.second; ++it) {
            // Several replicas may wait for the same source, so only this member's pair is
            // removed. The loop must stop there, as erasing invalidates the iterator.
            if (it->second == keyPath) {
                m_pendingReplicas.erase(it);
                break;
            }
        }
    }
    if (m_fileRefListeners.count(keyPath) == 0) {
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"all listeners cancelled for queued download " << memberText(group.getPath(), key)
                                                               << u" - discarding");
        returnReservation(entry->reservation);
        return;
    }
    const uint32_t highest = highestRegisteredPriority(keyPath);
    // The listeners that justified this priority have withdrawn. Suppose A is popped at 5 while
    // its remaining listener asks for 1 and B waits at 2: A goes back at 1 and B is started first.
    // The reservation is returned so that B can use the room, and A reserves again when its turn
    // comes.
    if (highest < priority) {
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"listeners at priority " << priority << u" cancelled - "
                                         << u"will re-process at priority " << highest);
        returnReservation(entry->reservation);
        pushDownload(highest, std::move(entry));
        return;
    }
    // Reached by the extra entry that a raised priority leaves behind. The running download will
    // serve all listeners of the member, so only this entry's reservation is given back.
    if (m_pendingDownloads.count(keyPath) != 0) {
        VL_LOG(cacheManagerLog(), kLogDebug2, u"download already pending - skipping");
        returnReservation(entry->reservation);
        return;
    }
    info->setDownloadRequested(true);
    if (!VlFileManager::instance().setFilePath(group, key, nullptr)) {
        // Nowhere to write the file: the download cannot start, and its listeners must hear.
        VL_LOG_AT(cacheManagerLog(), kLogError,
                  u"no download path for " << memberText(group.getPath(), key));
        returnReservation(entry->reservation);
        failListeners(keyPath);
        return;
    }
    // setFilePath works on the group, so the member is fetched again before its state is read.
    info = group.getFileInfo(key);
    if (info->hasLocalCopy()) {
        VL_LOG_AT(cacheManagerLog(), kLogError, u"file with local copy in download queue");
        info->setHaveLocalCopy(false);
    }
    const int32_t status = m_session->saveObject(group);
    if (status == 0) {
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"marked " << memberText(group.getPath(), key) << u" for download");
        // The reservation outlives the entry here until the download is reported. A null one is
        // stored too, because the number of keys is what limits the downloads running at a time.
        m_pendingDownloads[keyPath] = std::move(entry->reservation);
    } else if (status == kStatusNotFound) {
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"queued download deleted from datastore.  skipping.");
        returnReservation(entry->reservation);
        // The group is gone, so waiting would not help. The member is not entered in
        // m_failedDownloads; a later request looks it up afresh.
        failListeners(keyPath);
    } else {
        // The store refused the record that asks for the file (a full disk): tried again later.
        VL_LOG_AT(cacheManagerLog(), kLogError,
                  u"could not mark " << memberText(group.getPath(), key) << u" for download");
        // A held download keeps no cache space; a new reservation is made when it reaches the
        // front of the queue again.
        returnReservation(entry->reservation);
        holdDownload(priority, std::move(entry));
    }
}

// Releases the download's slot and reservation first, then records the file, and only then caches
// and shares it. The early exits that follow the release service the queue as well, directly or
// through holdFailedDownload, because a slot has become free.
void VlFileCacheManager::notifyDownloadComplete(std::unique_ptr<VlFileGroup> group,
                                                const std::u16string& key) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    VL_LOG(cacheManagerLog(), kLogDebug2,
           u"notifyDownloadComplete: " << memberText(group->getPath(), key));
    if (!m_enabled) {
        return;
    }
    const VlPath keyPath = keyPathOf(group->getPath(), key);
    const auto pending = m_pendingDownloads.find(keyPath);
    if (pending != m_pendingDownloads.end()) {
        // Given back before the file is inserted into its cache below, so its bytes are not held
        // both as a reservation and as a cached file. m_lock is kept throughout, so no other
        // queued download can reserve the room in between.
        returnReservation(pending->second);
        m_pendingDownloads.erase(pending);
    }
    VlFileInfo* info = group->getFileInfo(key);
    if (info == nullptr) {
        failListeners(keyPath);
        serviceDownloadQueue();
        return;
    }
    // Copied by value, so both failure branches unlink the path as it was before the save,
    // whatever the save does to the member.
    const VlPath written = info->getLocalPath();
    info->setHaveLocalCopy(true);
    info->setDownloadRequested(false);
    const int32_t status = m_session->saveObject(*group);
    if (status == kStatusNotFound) {
        VL_LOG(cacheManagerLog(), kLogDebug2, u"FileGroup deleted during download.  Unlinking.");
        VlFileCache::unlink(written);
        failListeners(keyPath);
        serviceDownloadQueue();
        return;
    }
    if (status != 0) {
        // The file arrived but the record that says so could not be saved (a full disk): the
        // file goes, as nothing would know of it, and the download is tried again later.
        VL_LOG_AT(cacheManagerLog(), kLogError,
                  u"could not record the download of " << memberText(group->getPath(), key));
        VlFileCache::unlink(written);
        // The group copy is queued again later and must then look like a member without a file, as
        // startDownload expects.
        info->setHaveLocalCopy(false);
        holdFailedDownload(std::move(group), key);
        return;
    }
    info = group->getFileInfo(key);
    const std::u16string cacheName = info->getCacheName();
    if (isCacheName(cacheName)) {
        getCache(cacheName)->insertUnreferenced(*group, key);
    }
    // Must come before notifyListeners, which takes the group: info points into it. The file is
    // also in its cache by now, so the references are made on a cached member.
    copyToWaitingReplicas(keyPath, *info);
    notifyListeners(std::move(group), key);
    // The disk takes files again: what waited for room is tried now.
    releaseHeld();
    serviceDownloadQueue();
}

// Gives each waiting replica one attempt at a copy. If the lookup or the copy fails, its listeners
// stay registered, and an entry of its own in the queue still downloads it. If it succeeds,
// notifyListeners removes the listeners and startDownload later discards that entry.
void VlFileCacheManager::copyToWaitingReplicas(const VlPath& keyPath,
                                               const VlFileInfo& downloaded) {
    std::vector<VlPath> replicas;
    const auto pairs = m_pendingReplicas.equal_range(keyPath);
    for (auto it = pairs.first; it != pairs.second; ++it) {
        replicas.push_back(it->second);
    }
    // Removes all pairs of this source at once, which invalidates the iterators above; the targets
    // were therefore collected first.
    m_pendingReplicas.erase(keyPath);
    for (const VlPath& replicaKeyPath : replicas) {
        VlPath groupPath;
        std::u16string key;
        splitFileKeyPath(replicaKeyPath, groupPath, key);
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"downloaded file has pending replica " << memberText(groupPath, key));
        std::unique_ptr<VlFileGroup> replica;
        VlFileInfo* info = nullptr;
        if (!lookupInfo(groupPath, key, replica, info)) {
            VL_LOG(cacheManagerLog(), kLogDebug2, u"group/info not found for replica");
            continue;
        }
        if (!cloneOriginalFile(downloaded, *replica, key, downloaded.getCacheName())) {
            VL_LOG(cacheManagerLog(), kLogDebug2, u"copy download to replica failed");
            continue;
        }
        VL_LOG(cacheManagerLog(), kLogDebug2, u"copied downloaded to replica");
        notifyListeners(std::move(replica), key);
    }
}

void VlFileCacheManager::notifyListeners(std::unique_ptr<VlFileGroup> group,
                                         const std::u16string& key) {
    const VlPath keyPath = keyPathOf(group->getPath(), key);
    const auto found = m_fileRefListeners.find(keyPath);
    if (found == m_fileRefListeners.end()) {
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"no active listeners for " << memberText(group->getPath(), key));
        return;
    }
    // The list is taken out of the table before any reference is made, so the member no longer
    // counts as outstanding and a later request starts afresh.
    const Registrations registrations = std::move(found->second);
    m_fileRefListeners.erase(found);
    size_t left = registrations.size();
    for (const Registration& registration : registrations) {
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"notifying listener for " << memberText(group->getPath(), key));
        std::unique_ptr<VlFileGroup> copy;
        // Each reference needs a group of its own. With three listeners the counter goes 2, 1, 0:
        // two clones are made and the last listener gets the original. A single listener costs no
        // clone. The message above still reads the group, so it has to stay ahead of the move.
        if (--left == 0) {
            copy = std::move(group);
        } else {
            copy.reset(static_cast<VlFileGroup*>(group->clone().release()));
        }
        registration.listener->postFileReference(makeReference(std::move(copy), key));
    }
}

// Does nothing when no one waits. A listener registered twice is told twice, once per
// registration. The caller holds m_lock.
void VlFileCacheManager::failListeners(const VlPath& keyPath) {
    const auto found = m_fileRefListeners.find(keyPath);
    if (found == m_fileRefListeners.end()) {
        return;
    }
    for (const Registration& registration : found->second) {
        registration.listener->postDownloadFailed();
    }
    m_fileRefListeners.erase(found);
}

void VlFileCacheManager::notifyDownloadFailed(std::unique_ptr<VlFileGroup> group,
                                              const std::u16string& key, bool forTheMoment) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    VL_LOG(cacheManagerLog(), kLogDebug2,
           u"notifyDownloadFailed: " << memberText(group->getPath(), key));
    const VlPath keyPath = keyPathOf(group->getPath(), key);
    const auto pending = m_pendingDownloads.find(keyPath);
    if (pending != m_pendingDownloads.end()) {
        returnReservation(pending->second);
        m_pendingDownloads.erase(pending);
    }
    // Neither the member nor its listeners are failed here: the key stays out of
    // m_failedDownloads, and the registrations remain for the retry. holdFailedDownload also
    // services the queue, as the slot is free again.
    if (forTheMoment) {
        VL_LOG_AT(cacheManagerLog(), kLogInfo,
                  u"the download of " << memberText(group->getPath(), key)
                                      << u" failed for the moment; it is tried again later");
        if (VlFileInfo* info = group->getFileInfo(key)) {
            info->setDownloadRequested(false);
            m_session->saveObject(*group);
        }
        holdFailedDownload(std::move(group), key);
        return;
    }
    // From here on getFileReference refuses the member at once, while listeners already registered
    // are told below.
    m_failedDownloads.insert(keyPath);
    if (VlFileInfo* info = group->getFileInfo(key)) {
        info->setDownloadRequested(false);
        m_session->saveObject(*group);
    }
    failListeners(keyPath);
    serviceDownloadQueue();
}

void VlFileCacheManager::holdDownload(uint32_t priority, std::unique_ptr<QueuedDownload> entry) {
    const VlPath keyPath = keyPathOf(entry->group->getPath(), entry->key);
    // A member is held at most once. A second entry can be dropped without loss, since the
    // listeners are kept by key path and not in the entry. The set and the deque must change
    // together; takeOldestHeld is the counterpart.
    if (!m_heldKeys.insert(keyPath).second) {
        return;
    }
    m_heldDownloads.push_back({priority, std::move(entry), keyPath});
    if (!m_heldRetry) {
        // Created with the first held download and reused afterwards. The result tells whether the
        // beat goes on, and an exception counts as yes, so that one failed try does not strand the
        // rest.
        m_heldRetry = std::make_unique<VlRetryTicker>(kHeldRetry, [this] {
            try {
                return retryOldestHeld();
            } catch (const VlException&) {
                return true;  // logged; the next beat tries again
            }
        });
    }
    m_heldRetry->arm();
}

void VlFileCacheManager::holdFailedDownload(std::unique_ptr<VlFileGroup> group,
                                            const std::u16string& key) {
    // Read before the group is moved into the entry. It is 0 when all listeners have withdrawn;
    // such an entry is discarded when it is next popped.
    const uint32_t priority = highestRegisteredPriority(keyPathOf(group->getPath(), key));
    auto entry = std::make_unique<QueuedDownload>();
    entry->key = key;
    entry->group = std::move(group);
    holdDownload(priority, std::move(entry));
    serviceDownloadQueue();
}

// Takes m_lock itself, as the ticker calls it from outside. With A, B and C held, a beat queues A;
// if A cannot be marked again it is held behind the others, giving B, C, A.
bool VlFileCacheManager::retryOldestHeld() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_heldDownloads.empty()) {
        return false;
    }
    HeldDownload oldest = takeOldestHeld();
    // One at a time while the disk may still be full: a try costs a transfer.
    pushDownload(oldest.priority, std::move(oldest.entry));
    serviceDownloadQueue();
    // Judged after servicing, so a download that was held again at once keeps the beat going. One
    // that started leaves the beat to end if nothing else is held, and holdDownload arms it anew
    // on a later failure.
    return !m_heldDownloads.empty();
}

// Oldest first, so held downloads of equal priority keep their order in the queue. The caller must
// service the queue afterwards.
void VlFileCacheManager::releaseHeld() {
    while (!m_heldDownloads.empty()) {
        HeldDownload held = takeOldestHeld();
        pushDownload(held.priority, std::move(held.entry));
    }
}

VlFileCacheManager::HeldDownload VlFileCacheManager::takeOldestHeld() {
    HeldDownload oldest = std::move(m_heldDownloads.front());
    m_heldDownloads.pop_front();
    // Once the key is gone, new requests for the member no longer take the held path; they join
    // its listeners as for a queued download.
    m_heldKeys.erase(oldest.keyPath);
    return oldest;
}

// Takes no lock itself; the caller holds m_lock.
bool VlFileCacheManager::isHeld(const VlPath& keyPath) const {
    return m_heldKeys.count(keyPath) != 0;
}

size_t VlFileCacheManager::heldDownloadCount() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_heldDownloads.size();
}

std::list<std::u16string> VlFileCacheManager::queuedDownloadsForTesting() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    std::list<std::u16string> entries;
    // Walks in the order of popping: priorities from the highest down, oldest entry first within
    // each. A member whose priority was raised can appear twice, for instance ending in @7 and
    // later in @3.
    for (auto it = m_downloadQueue.rbegin(); it != m_downloadQueue.rend(); ++it) {
        for (const auto& entry : it->second) {
            entries.push_back(keyPathOf(entry->group->getPath(), entry->key).getText() + u"@" +
                              osUtf8ToWide(std::to_string(it->first)));
        }
    }
    return entries;
}
