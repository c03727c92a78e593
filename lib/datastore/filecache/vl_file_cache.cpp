/*
 * Keeps byte accounts for local files and decides which ones leave the disk. An entry moves
 * between the evictable list and the referenced state through addReference and removeReference,
 * and its size moves between the two byte counters with it. Space is regained by evictFromLRU,
 * driven by setCacheLimit and reserveCapacity, which consults the file group before the file goes;
 * evictFile drops one chosen entry without reading its group. A reservation belongs to no entry,
 * so whoever made it has to give it back through releaseReservedCapacity.
 */
#include "datastore/filecache/vl_file_cache.h"

#include <cassert>
#include <utility>

#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/file/vl_file_group.h"
#include "datastore/filecache/vl_file_cache_manager_log.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_internal_token.h"
#include "framework/fs/vl_file_name.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"

using vl_file_cache::kStatusNotFound;
using vl_file_cache::memberText;

namespace {

VlLogger* cacheLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.file.cache");
    return s_log;
}

// The entry key of a member: its key path's text in the stored form.
std::string storedKeyOf(const VlPath& groupPath, const std::u16string& key) {
    VlPath keyPath;
    makeFileKeyPath(keyPath, groupPath, key);
    return wideToUtf8String(keyPath.getText());
}

std::u16string wide(const std::string& stored) {
    std::u16string text;
    utf8ToWideString(text, stored);
    return text;
}

}  // namespace

VlFileCache::VlFileCache(const std::u16string& name)
    : m_strName(name), m_session(std::make_unique<VlDatastoreSession>(nullptr)) {
    m_session->open(internalToken(u"FileCache_" + name));
    m_groupReader = [this](const VlPath& path, std::unique_ptr<VlDatastoreObject>& object) {
        return m_session->getObject(path, object);
    };
}

VlFileCache::~VlFileCache() {
    m_session->close();
    // The list points at keys inside m_entries, so it is emptied before those keys go.
    m_lru.clear();
    m_entries.clear();
}

bool VlFileCache::exceedsLimit(uint64_t bytes) const {
    // A limit of -1 casts to the largest uint64_t, so nothing exceeds it. Reaching the limit
    // exactly still fits: with a limit of 100, 100 passes and 101 does not.
    return bytes > static_cast<uint64_t>(m_iLimit);
}

void VlFileCache::setCacheLimit(int64_t limit) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    VL_LOG(cacheLog(), kLogInfo,
           u"Setting cache limit for " << m_strName << u" to " << limit << u" bytes");
    // Compares with the new limit, since m_iLimit keeps the old one until the loop ends. Going
    // down to 50 with 40 bytes referenced and two listed files of 20 evicts both: usage 80, 60,
    // 40. Both calls take m_lock again, which needs the lock to be recursive.
    while (getUsage() > static_cast<uint64_t>(limit)) {
        if (!evictFromLRU()) {
            VL_LOG(cacheLog(), kLogDebug2, u"could not reduce cache usage to new limit");
            break;
        }
    }
    m_iLimit = limit;
}

int64_t VlFileCache::getCacheLimit() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_iLimit;
}

uint64_t VlFileCache::getUsage() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_cbReferenced + m_cbEvictable;
}

uint64_t VlFileCache::getReferencedBytes() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_cbReferenced;
}

uint64_t VlFileCache::getEvictableBytes() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_cbEvictable;
}

bool VlFileCache::isCached(const VlPath& groupPath, const std::u16string& key) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_entries.count(storedKeyOf(groupPath, key)) != 0;
}

bool VlFileCache::insertUnreferenced(const VlFileGroup& group, const std::u16string& key) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    const VlFileInfo* info = group.getFileInfo(key);
    assert(info != nullptr);
    // The entry keeps this figure and the same one is subtracted later, so a size that changes in
    // the record meanwhile cannot unbalance the counters.
    const uint32_t size = info->getCbLocal();
    VL_LOG(cacheLog(), kLogDebug2, u"insertUnreferenced: " << memberText(group.getPath(), key));
    const std::string keyPath = storedKeyOf(group.getPath(), key);
    if (m_entries.count(keyPath) != 0) {
        VL_LOG(cacheLog(), kLogDebug2, u"insertUnReferenced: file already cached");
        return true;
    }
    if (exceedsLimit(getUsage() + size)) {
        VL_LOG(cacheLog(), kLogDebug2, u"insertUnReferenced: capacity exceeded");
        return false;
    }
    m_cbEvictable += size;
    const auto inserted = m_entries.emplace(keyPath, Entry()).first;
    Entry& added = inserted->second;
    added.size = size;
    added.localPath = wideToUtf8String(info->getLocalPath().getText());
    m_lru.push_front(&inserted->first);
    added.lruPosition = m_lru.begin();
    return true;
}

bool VlFileCache::addReference(const VlPath& groupPath, const std::u16string& key) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    VL_LOG(cacheLog(), kLogDebug2, u"addReference: " << memberText(groupPath, key));
    const auto found = m_entries.find(storedKeyOf(groupPath, key));
    if (found == m_entries.end()) {
        VL_LOG(cacheLog(), kLogDebug2, u"addReference: file not found");
        return false;
    }
    Entry& entry = found->second;
    // Only the step from 0 to 1 touches the list and the counters. After the erase lruPosition is
    // invalid until removeReference sets it again.
    if (entry.refCount == 0) {
        m_lru.erase(entry.lruPosition);
        m_cbEvictable -= entry.size;
        m_cbReferenced += entry.size;
    }
    ++entry.refCount;
    return true;
}

bool VlFileCache::removeReference(const VlPath& groupPath, const std::u16string& key) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    VL_LOG(cacheLog(), kLogDebug2, u"removeReference: " << memberText(groupPath, key));
    const auto found = m_entries.find(storedKeyOf(groupPath, key));
    if (found == m_entries.end()) {
        VL_LOG(cacheLog(), kLogDebug2, u"removeReference: file not found");
        return false;
    }
    Entry& entry = found->second;
    if (entry.refCount <= 0) {
        // A release without its reference would put the file on the list twice.
        VL_LOG_AT(cacheLog(), kLogError,
                  u"removeReference: file not referenced: " << wide(found->first));
        return false;
    }
    if (--entry.refCount > 0) {
        return true;
    }
    VL_LOG(cacheLog(), kLogDebug2,
           u"removeReference: pushing unreferenced to LRU: " << wide(found->first));
    // The file is listed and counted as evictable even when its eviction is pending, because
    // removeEntry takes it off the list and subtracts its size from the evictable bytes.
    m_lru.push_front(&found->first);
    entry.lruPosition = m_lru.begin();
    m_cbEvictable += entry.size;
    m_cbReferenced -= entry.size;
    if (entry.pendingEviction) {
        VL_LOG(cacheLog(), kLogDebug2,
               u"removeReference: evicting file with pending eviction and zero refcount: "
                   << wide(found->first));
        removeEntry(found);
    }
    return true;
}

bool VlFileCache::reserveCapacity(uint32_t bytes) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    VL_LOG(cacheLog(), kLogDebug2, u"reserveCapacity: " << bytes << u" bytes");
    if (exceedsLimit(m_cbReferenced + bytes)) {
        VL_LOG(cacheLog(), kLogDebug2, u"reserveCapacity: insufficient free or evictable capacity");
        return false;
    }
    // With a limit of 100, 60 referenced, 30 evictable and a request of 30, the check above passes
    // at 90 but the total of 120 does not fit. Evicting a file of 20 brings it to 100, which fits,
    // and the request leaves 90 referenced and 10 evictable.
    while (exceedsLimit(getUsage() + bytes)) {
        VL_LOG(cacheLog(), kLogDebug2, u"reserveCapacity: evicting file from LRU");
        if (!evictFromLRU()) {
            // Cannot happen while the invariants hold; never spin.
            assert(false);
            return false;
        }
    }
    m_cbReferenced += bytes;
    return true;
}

void VlFileCache::releaseReservedCapacity(uint32_t bytes) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    VL_LOG(cacheLog(), kLogDebug2, u"releaseReservedCapacity: " << bytes << u" bytes");
    // Comparing first keeps the unsigned counter from wrapping round to a huge usage.
    if (m_cbReferenced >= bytes) {
        m_cbReferenced -= bytes;
    } else {
        VL_LOG_AT(cacheLog(), kLogError, u"releaseReservedCapacity: insufficient reserve");
    }
}

bool VlFileCache::evictFromLRU() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    VL_LOG(cacheLog(), kLogDebug2, u"evicting file from LRU");
    if (m_lru.empty()) {
        VL_LOG(cacheLog(), kLogDebug2, u"evictFromLRU: no files evictable");
        return false;
    }
    // Copied, since the list holds only a pointer to the map's key, and erasing the entry below
    // destroys that key.
    const std::string keyPath = *m_lru.front();
    m_lru.pop_front();
    VlPath groupPath;
    std::u16string key;
    splitFileKeyPath(VlPath(keyPath), groupPath, key);
    VL_LOG(cacheLog(), kLogDebug2, u"popped file " << memberText(groupPath, key) << u" from LRU");
    const auto found = m_entries.find(keyPath);
    assert(found != m_entries.end());
    const Entry entry = std::move(found->second);
    m_entries.erase(found);
    m_cbEvictable -= entry.size;
    // The entry and its bytes are gone by now whatever the answer, so each eviction shortens the
    // list and the loops that call this come to an end. On false the file stays on disk but is no
    // longer counted here.
    if (releaseEvictedMember(groupPath, key)) {
        unlink(VlPath(entry.localPath));
    }
    return true;
}

bool VlFileCache::releaseEvictedMember(const VlPath& groupPath, const std::u16string& key) {
    std::unique_ptr<VlFileGroup> group;
    const int32_t status = lookupFileGroup(groupPath, group);
    if (status != 0) {
        VL_LOG_AT(cacheLog(), kLogError,
                  u"evictFromLRU: file group lookup failed at " << groupPath.getText());
        // Only a group that is gone lets its file go: a passing store error must never cost a
        // file that was not uploaded yet.
        return status == kStatusNotFound;
    }
    VlFileInfo* info = group->getFileInfo(key);
    if (info == nullptr) {
        VL_LOG_AT(
            cacheLog(), kLogError,
            u"evictFromLRU: file group " << key << u" not found in group " << groupPath.getText());
        return true;
    }
    // The data belongs on the server but is not there yet, so the local file is still needed for
    // the upload: the new cache name is saved with the group, and false keeps the file.
    if (!info->isPresentOnServer() && info->isFileDataSynced()) {
        VL_LOG(cacheLog(), kLogDebug2, u"marking LRU file for deletion pending upload");
        info->setCacheName(VlFileInfo::kCachePendingUpload);
        m_session->saveObject(*group);
        return false;
    }
    // The record gives up its path before the caller deletes the file; the other way round, a stop
    // in between would leave a record pointing at a missing file.
    info->setHaveLocalCopy(false);
    info->setLocalPath(VlPath());
    m_session->saveObject(*group);
    return true;
}

bool VlFileCache::evictFile(const VlPath& groupPath, const std::u16string& key) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    VL_LOG(cacheLog(), kLogDebug2, u"evictFile: " << memberText(groupPath, key));
    const auto found = m_entries.find(storedKeyOf(groupPath, key));
    if (found == m_entries.end()) {
        VL_LOG(cacheLog(), kLogDebug2, u"file not cached");
        return false;
    }
    if (found->second.refCount > 0) {
        VL_LOG(cacheLog(), kLogDebug2,
               u"evictFileGroup: file referenced. marked for pending eviction");
        found->second.pendingEviction = true;
        return true;
    }
    removeEntry(found);
    return true;
}

// Needs an entry without references that is on the list, as it erases by lruPosition and subtracts
// from the evictable bytes. The entry is moved out first because its position, size and path are
// used after the map has dropped it.
void VlFileCache::removeEntry(EntryMap::iterator found) {
    const Entry entry = std::move(found->second);
    assert(entry.refCount == 0);
    m_entries.erase(found);
    m_lru.erase(entry.lruPosition);
    m_cbEvictable -= entry.size;
    unlink(VlPath(entry.localPath));
}

// Takes only paths strictly below the base: with a base of /data, /data/a is deleted, while /data
// itself and /database/a are refused and logged.
void VlFileCache::unlink(const VlPath& path) {
    VL_LOG(cacheLog(), kLogDebug2, u"unlinking file at " << path.getText());
    const VlPath base = VlDatastoreAllocator::instance().getDefaultFilePath();
    // An empty base would be a prefix of every absolute path.
    if (!base.empty() && VlPath::hasPrefix(path, base) && path != base) {
        int status = 0;
        VlFileName::unlink(status, path.getText());
        return;
    }
    VL_LOG_AT(
        cacheLog(), kLogError,
        u"attempt to unlink a file not not under allocator base directory: " << path.getText());
}

int32_t VlFileCache::lookupFileGroup(const VlPath& groupPath, std::unique_ptr<VlFileGroup>& group) {
    std::unique_ptr<VlDatastoreObject> object;
    const int32_t status = m_groupReader(groupPath, object);
    if (status != 0) {
        VL_LOG_AT(
            cacheLog(), kLogError,
            u"file group lookup failed at " << groupPath.getText() << u" with status " << status);
        return status;
    }
    // After a successful cast both pointers own the group until object.release(), so nothing may
    // return or throw in between, or it would be deleted twice. After a failed cast object still
    // owns and frees what was read.
    group.reset(dynamic_cast<VlFileGroup*>(object.get()));
    if (!group) {
        VL_LOG_AT(cacheLog(), kLogError, u"bad file group at " << groupPath.getText());
        // Differs from kStatusNotFound, so releaseEvictedMember keeps the file when the stored
        // object is of another type.
        return 3;
    }
    object.release();
    return 0;
}

void VlFileCache::setGroupReaderForTesting(GroupReader reader) {
    // Eviction calls the reader with this lock held, so it cannot be replaced by another thread
    // during a lookup.
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_groupReader = std::move(reader);
}
