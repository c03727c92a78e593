/*
 * Keeps the local copies of file group members in step with the named caches that count them.
 * Startup applies the saved limits, fills the caches from the store and then opens live queries,
 * whose deliveries evict members of removed groups and delete files that were kept only until
 * uploaded. Requests for a file go through one lookup that checks the disk, copies from a
 * replica's source or tries recovery before it hands out a reference. Most manager state is
 * guarded by the recursive m_lock, the map of caches by its own m_cachesLock. Member state lives
 * in the groups and lasts only once saved through m_session.
 */
#include "datastore/filecache/vl_file_cache_manager.h"

#include <sys/stat.h>

#include <utility>
#include <vector>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/file/vl_file_group.h"
#include "datastore/filecache/vl_cache_limit.h"
#include "datastore/filecache/vl_file_cache.h"
#include "datastore/filecache/vl_file_cache_listeners.h"
#include "datastore/filecache/vl_file_cache_manager_log.h"
#include "datastore/filecache/vl_file_reference.h"
#include "datastore/query/vl_query.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_internal_token.h"
#include "framework/base/vl_exception.h"
#include "framework/config/vl_config_element.h"
#include "framework/fs/vl_file_name.h"
#include "framework/task/vl_countdown.h"
#include "framework/task/vl_retry_ticker.h"

using vl_file_cache::cacheManagerLog;
using vl_file_cache::isCacheName;
using vl_file_cache::kStatusNotFound;
using vl_file_cache::memberKeys;
using vl_file_cache::memberText;

namespace {

constexpr const char16_t* kFileGroupType = u"VlFileGroup.VlDatastoreObject";
constexpr const char16_t* kCacheLimitType = u"VlCacheLimit.VlDatastoreObject";

// The file at `path` exists and holds exactly `expected` bytes.
bool localFileMatches(const VlPath& path, uint32_t expected) {
    // The size is looked at only when stat succeeded. It is compared in 64 bits because the
    // recorded size has 32: a file of 4294967306 bytes would otherwise be cut to 10 and match a
    // member recorded at 10 bytes.
    struct ::stat info {};
    int status = 0;
    VlFileName::stat(status, info, path.getText());
    return status == 0 && static_cast<uint64_t>(info.st_size) == expected;
}

// A member in no cache links to a file of the person's own (an imported original) rather than
// to a copy of this program's. While its data has still to reach the server, this computer's
// link is all that says it has to: dropping it would count the member as backed up and never
// tell anyone. The upload queue holds it back and tells it until the file is back.
bool awaitsUploadFromItsOwnPlace(const VlFileInfo& info) {
    return info.getCacheName() == VlFileInfo::kCacheNone && info.isFileDataSynced() &&
           !info.isPresentOnServer() && !info.getSourceFilePath().has_value();
}

}  // namespace

namespace vl_file_cache {

VlLogger* cacheManagerLog() {
    // The logger is looked up on the first call and kept; the language makes that first
    // initialization thread-safe.
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.file.cache_manager");
    return s_log;
}

std::u16string memberText(const VlPath& groupPath, const std::u16string& key) {
    return groupPath.getText() + u":" + key;
}

VlPath keyPathOf(const VlPath& groupPath, const std::u16string& key) {
    VlPath keyPath;
    makeFileKeyPath(keyPath, groupPath, key);
    return keyPath;
}

// Returns copies of the keys, so callers can change members while they loop without holding an
// iterator into the group. They look each member up again by its key.
std::vector<std::u16string> memberKeys(const VlFileGroup& group) {
    std::vector<std::u16string> keys;
    VlFileGroup::MemberIterator it = group.beginMembers();
    std::u16string key;
    const VlFileInfo* info = nullptr;
    bool inGlobal = false;
    while (group.nextMember(it, key, info, inGlobal)) {
        keys.push_back(key);
    }
    return keys;
}

// The two reserved names mark a member as uncounted or as waiting for its upload. Neither may
// reach getCache, which would create a cache under that name.
bool isCacheName(const std::u16string& name) {
    return name != VlFileInfo::kCacheNone && name != VlFileInfo::kCachePendingUpload;
}

}  // namespace vl_file_cache

// Created on first use and never deleted, so no destructor runs at exit while other static objects
// may still call in.
VlFileCacheManager& VlFileCacheManager::instance() {
    static VlFileCacheManager* const s_manager = new VlFileCacheManager();
    return *s_manager;
}

VlFileCacheManager::VlFileCacheManager()
    : VlConfigListener(u"VlFileCacheManager"),
      VlLifecycleListener(u"VlFileCacheManager"),
      m_session(std::make_unique<VlDatastoreSession>(nullptr)) {
    // Renames go through a replaceable function so that tests can substitute their own. The
    // overload with an error code reports file system failures to the caller instead of throwing
    // them.
    m_rename = [](const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& error) { std::filesystem::rename(from, to, error); };
}

VlFileCacheManager::~VlFileCacheManager() = default;

// A configuration without the file_cache element leaves the present settings as they are. Changing
// the enabled flag here opens or closes nothing by itself: start() reads it when it runs.
void VlFileCacheManager::Configure(const VlConfigElement& root) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    const VlConfigElement* element = root.getChild(u"file_cache", false);
    if (element == nullptr) {
        return;
    }
    m_enabled = element->getBoolAttribute(u"enabled", false, false);
    if (m_enabled) {
        VL_LOG(cacheManagerLog(), kLogInfo, u"Enabling file cache");
    }
    m_disableLocalRecovery = element->getBoolAttribute(u"disable_local_recovery", false, false);
    if (m_disableLocalRecovery) {
        VL_LOG_AT(cacheManagerLog(), kLogError,
                  u"disable_local_recovery option set in release build: this is for testing "
                  u"only, and should never ship!!!");
    }
}

bool VlFileCacheManager::isEnabled() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_enabled;
}

// The order of the steps matters. The session must be open before any query runs, the limits must
// be set before the fill because inserting a member tests them, and the live queries come last.
// When the cache is disabled the manager counts as started but opens neither session nor queries.
void VlFileCacheManager::start() {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_started = true;
    if (!m_enabled) {
        return;
    }
    m_session->open(internalToken(u"FileCacheManager"));
    readSavedCacheLimits();
    initializeCaches();
    openLiveQueries();
}

void VlFileCacheManager::readSavedCacheLimits() {
    // These locals are destroyed in reverse order: the query goes first, then the listener it was
    // given, then the countdown the listener refers to. Keep the declarations in this order.
    VlCountdown countdown(1);
    VlCacheLimitListener listener(*m_session, *this, countdown);
    VlQuery query(m_session.get());
    query.setName(u"readSavedCacheLimits");
    query.setPath(VlDsIdManager::instance().getRootWorkingDsId());
    query.setTests(VlObjectType(kCacheLimitType), nullptr, VlQuery::TestSpec::kNoLimit, 0);
    // A one-shot run returns once its deliveries have run, so the limits are in force before
    // any cache is filled.
    const int32_t status = query.executeQuery(&listener, VlQuery::kDefaultNotifyMask);
    // A failed read is logged and startup goes on, so the caches are then filled under whatever
    // limits they already have.
    if (status != 0) {
        VL_LOG_AT(cacheManagerLog(), kLogError,
                  u"readSavedCacheLimits failed with status " << status);
    }
}

// Runs once over the groups that pass the cached-files test and feeds each one to
// initCacheWithGroup through the listener. As with the limits, the countdown is declared before
// the listener that decrements it.
void VlFileCacheManager::initializeCaches() {
    VlCountdown countdown(1);
    VlFileCacheListener listener(*m_session, *this, &countdown);
    VlQuery query(m_session.get());
    query.setName(u"initializeCaches");
    query.setPath(VlPath(u"/"));
    query.setTests(VlObjectType(kFileGroupType), VlFileGroup::makeCachedFilesTest(),
                   VlQuery::TestSpec::kNoLimit, 0);
    const int32_t status = query.executeQuery(&listener, VlQuery::kDefaultNotifyMask);
    if (status != 0) {
        VL_LOG_AT(cacheManagerLog(), kLogError, u"initializeCaches failed with status " << status);
    }
}

void VlFileCacheManager::openLiveQueries() {
    // The query was opened with a raw pointer to its listener, so an earlier query is closed
    // before the assignment below destroys the listener it was using.
    if (m_removesQuery) {
        m_removesQuery->close();
    }
    m_removesListener = std::make_unique<VlFileCacheListener>(*m_session, *this, nullptr);
    m_removesQuery = std::make_unique<VlQuery>(m_session.get());
    m_removesQuery->setName(u"listenForRemoves");
    m_removesQuery->setPath(VlPath(u"/"));
    m_removesQuery->setTests(VlObjectType(kFileGroupType), VlFileGroup::makeCachedFilesTest(),
                             VlQuery::TestSpec::kNoLimit, 0);
    if (m_evictQuery) {
        m_evictQuery->close();
    }
    m_evictListener = std::make_unique<VlEvictOnUploadListener>(*m_session, *this);
    m_evictQuery = std::make_unique<VlQuery>(m_session.get());
    m_evictQuery->setName(u"evictOnUpload");
    m_evictQuery->setPath(VlPath(u"/"));
    m_evictQuery->setTests(VlObjectType(kFileGroupType), VlFileGroup::makePendingUploadTest(),
                           VlQuery::TestSpec::kNoLimit, 0);
    // Both opens share one handler. If the first throws, the second is not tried, and the manager
    // carries on without live deliveries instead of failing the start.
    try {
        m_removesQuery->open(m_removesListener.get(), VlQuery::kNotifyRemovals, false);
        m_evictQuery->open(m_evictListener.get(), VlQuery::kNotifySaves, false);
    } catch (const VlException& e) {
        VL_LOG_AT(cacheManagerLog(), kLogError, u"could not watch the store: " << e);
    }
}

// Takes the live queries and listeners out of the members under the lock, then shuts them down
// without it. A second call finds empty members and has only the session left to close.
void VlFileCacheManager::stop() {
    std::unique_ptr<VlQuery> removesQuery;
    std::unique_ptr<VlFileCacheListener> removesListener;
    std::unique_ptr<VlQuery> evictQuery;
    std::unique_ptr<VlEvictOnUploadListener> evictListener;
    {
        const std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_started = false;
        // Held downloads end with the run: their listeners hear that they failed.
        while (!m_heldDownloads.empty()) {
            failListeners(takeOldestHeld().keyPath);
        }
        removesQuery = std::move(m_removesQuery);
        removesListener = std::move(m_removesListener);
        evictQuery = std::move(m_evictQuery);
        evictListener = std::move(m_evictListener);
    }
    // Without the lock: closing waits for deliveries whose handlers take it.
    if (removesQuery) {
        removesQuery->close();
    }
    if (evictQuery) {
        evictQuery->close();
    }
    // Listeners may go only after their queries are closed. The session is closed last because the
    // listeners were built on it and the handlers read and save through it.
    removesListener.reset();
    evictListener.reset();
    m_session->close();
}

// Drops all bookkeeping for requests and destroys the caches. Pointers obtained from getCache
// dangle afterwards, so stop() has to run first to end the deliveries that use them.
void VlFileCacheManager::cleanup() {
    {
        const std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_fileRefListeners.clear();
        m_downloadQueue.clear();
        m_pendingDownloads.clear();
        m_pendingReplicas.clear();
    }
    // Declared outside the locked block so that the caches are destroyed when the method returns,
    // with neither lock held.
    std::map<std::u16string, std::unique_ptr<VlFileCache>> caches;
    {
        const std::lock_guard<std::mutex> guard(m_cachesLock);
        caches.swap(m_caches);
    }
}

// stop() must come before cleanup(): a live delivery arriving in between could call getCache and
// create a cache anew. The fresh session and default rename then undo what a test has set up.
void VlFileCacheManager::resetForTesting() {
    stop();
    cleanup();
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_failedDownloads.clear();
    m_enabled = false;
    m_disableLocalRecovery = false;
    m_session = std::make_unique<VlDatastoreSession>(nullptr);
    m_rename = [](const std::filesystem::path& from, const std::filesystem::path& to,
                  std::error_code& error) { std::filesystem::rename(from, to, error); };
}

void VlFileCacheManager::setRenameForTesting(RenameFunction rename) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_rename = std::move(rename);
}

// Never returns null: an unknown name gets a new cache. The map owns the caches by pointer, so a
// returned pointer stays valid while others are added, until cleanup(). The separate lock lets the
// limit and usage getters work without waiting for m_lock.
VlFileCache* VlFileCacheManager::getCache(const std::u16string& name) {
    const std::lock_guard<std::mutex> guard(m_cachesLock);
    std::unique_ptr<VlFileCache>& cache = m_caches[name];
    if (!cache) {
        VL_LOG(cacheManagerLog(), kLogDebug2, u"Creating file cache: " << name);
        cache = std::make_unique<VlFileCache>(name);
    }
    return cache.get();
}

// The limit takes effect in memory first and stays in force even if saving it fails. Saving
// updates the record found under the cache's id or creates one if there is none. Any other read
// error, or a record of another type, is logged and leaves the store unchanged, while a failed
// save throws.
void VlFileCacheManager::setCacheLimit(const std::u16string& name, int64_t limit, bool save) {
    getCache(name)->setCacheLimit(limit);
    if (!save) {
        return;
    }
    const VlPath dsid = VlDsIdManager::instance().getFileCacheDsId(name);
    std::unique_ptr<VlDatastoreObject> object;
    const int32_t status = m_session->getObject(dsid, object);
    std::unique_ptr<VlCacheLimit> saved;
    // The type is tested before release(), so an object of another type stays with its owner and
    // is deleted on return.
    if (status == 0 && dynamic_cast<VlCacheLimit*>(object.get()) != nullptr) {
        saved.reset(static_cast<VlCacheLimit*>(object.release()));
        saved->setLimit(limit);
    } else if (status == kStatusNotFound) {
        saved = std::make_unique<VlCacheLimit>(name, limit);
        saved->setPath(dsid);
    } else {
        VL_LOG_AT(cacheManagerLog(), kLogError, u"Could not retrieve saved cache limit");
        return;
    }
    if (m_session->saveObject(*saved) != 0) {
        VL_THROW(cacheManagerLog(), VlVolumeException(u"Could not save cache limit"));
    }
}

void VlFileCacheManager::setDefaultCacheLimit(int64_t limit) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    setCacheLimit(kDefaultCacheName, limit, true);
}

int64_t VlFileCacheManager::getDefaultCacheLimit() {
    return getCache(kDefaultCacheName)->getCacheLimit();
}

uint64_t VlFileCacheManager::getDefaultCacheUsage() {
    return getCache(kDefaultCacheName)->getUsage();
}

// Brings one group's members into the caches as they stand on disk and in the store. It takes no
// m_lock itself; start() holds that lock during the run that leads here. Changes to the members
// are gathered and written by one save at the end.
void VlFileCacheManager::initCacheWithGroup(std::unique_ptr<VlFileGroup> group) {
    VL_LOG(cacheManagerLog(), kLogDebug2, u"initCacheWithGroup: " << group->getPath().getText());
    // Must come first: members whose files are gone lose their local mark here and are then not
    // inserted into a cache.
    verifyLocalFiles(*group);
    bool changed = false;
    for (const std::u16string& key : memberKeys(*group)) {
        VlFileInfo& info = *group->getFileInfo(key);
        const std::u16string name = info.getCacheName();
        if (name == VlFileInfo::kCachePendingUpload) {
            // The upload finished without the live query having dealt with it, so the file kept
            // for it can go now. A member still waiting for the server is left alone and counted
            // in no cache.
            if (info.isPresentOnServer()) {
                VL_LOG(cacheManagerLog(), kLogDebug2,
                       u"performing defered unlink due to completion of upload: "
                           << group->getPath().getText());
                unlinkAndClearCacheState(info);
                changed = true;
            }
            continue;
        }
        if (name == VlFileInfo::kCacheNone) {
            continue;
        }
        VlFileCache* cache = getCache(name);
        if (info.hasLocalCopy()) {
            VL_LOG(cacheManagerLog(), kLogDebug2,
                   u"initializing cache with local file " << memberText(group->getPath(), key));
            if (!cache->insertUnreferenced(*group, key)) {
                VL_LOG_AT(cacheManagerLog(), kLogError, u"cache limit exceeded on startup");
                if (!info.isPresentOnServer() && info.isFileDataSynced()) {
                    // Not on the server yet: kept as eviction would keep it, until uploaded.
                    info.setCacheName(VlFileInfo::kCachePendingUpload);
                } else {
                    // Reached when the server has the data or the member's data is not synced, so
                    // the file is not held back for an upload.
                    unlinkAndClearCacheState(info);
                }
                changed = true;
            }
        }
        // A download flag read from the store says nothing about a running download: those are
        // tracked in m_pendingDownloads, which is held in memory only. Left set, the flag would
        // make getCachedFileReference skip its check of the disk.
        if (info.isDownloadRequested()) {
            VL_LOG(cacheManagerLog(), kLogDebug2,
                   u"clearing file previously marked for download: "
                       << memberText(group->getPath(), key));
            info.setDownloadRequested(false);
            changed = true;
        }
    }
    if (changed) {
        m_session->saveObject(*group);
    }
}

// Resets the member and deletes its file but does not save the group. The caller must do that, or
// the store would still name a file that is gone.
void VlFileCacheManager::unlinkAndClearCacheState(VlFileInfo& info) {
    VL_LOG(cacheManagerLog(), kLogDebug2,
           u"unlinkAndClearCacheState: " << info.getLocalPath().getText());
    // A copy, because setLocalPath below empties the path that the unlink still needs.
    const VlPath former = info.getLocalPath();
    info.setCacheName(VlFileInfo::kCacheNone);
    info.setHaveLocalCopy(false);
    info.setLocalPath(VlPath());
    VlFileCache::unlink(former);
}

// Clears the local mark of members whose file is missing or has the wrong size, and saves the
// group if any changed. A member recorded at 500 bytes with 300 on disk is treated as if it had no
// file at all. The save may reload the group, so callers must fetch their VlFileInfo pointers
// again afterwards.
void VlFileCacheManager::verifyLocalFiles(VlFileGroup& group) {
    bool changed = false;
    for (const std::u16string& key : memberKeys(group)) {
        VlFileInfo& info = *group.getFileInfo(key);
        if (!info.hasLocalCopy() || localFileMatches(info.getLocalPath(), info.getCbLocal())) {
            continue;
        }
        VL_LOG_AT(cacheManagerLog(), kLogError,
                  u"File marked as present locally not found on disk: "
                      << memberText(group.getPath(), key) << u" @ "
                      << info.getLocalPath().getText());
        if (awaitsUploadFromItsOwnPlace(info)) {
            continue;
        }
        info.setHaveLocalCopy(false);
        info.setCbLocal(VlFileInfo::kNoSize);
        changed = true;
    }
    if (changed && m_session->saveObject(group) != 0) {
        VL_LOG_AT(cacheManagerLog(), kLogError,
                  u"Could not save file group at " << group.getPath().getText());
    }
}

// Gives back whatever the group's members hold locally: a file waiting for upload is deleted, a
// counted file is evicted from its cache, and a download under way loses its reservation. Members
// in no cache are skipped, so their files are not touched.
void VlFileCacheManager::handleGroupRemoved(std::unique_ptr<VlFileGroup> group) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    bool changed = false;
    for (const std::u16string& key : memberKeys(*group)) {
        VlFileInfo& info = *group->getFileInfo(key);
        const std::u16string& name = info.getCacheName();
        if (name == VlFileInfo::kCacheNone) {
            continue;
        }
        if (name == VlFileInfo::kCachePendingUpload) {
            // Its group is gone, so its upload will never come: nothing else would delete it.
            if (info.hasLocalCopy()) {
                VlFileCache::unlink(info.getLocalPath());
                info.setHaveLocalCopy(false);
                info.setLocalPath(VlPath());
                changed = true;
            }
            continue;
        }
        if (info.hasLocalCopy()) {
            // The member is counted in this cache, so it has to leave through the cache. The
            // direct unlink above is for pending members, which are counted nowhere.
            getCache(name)->evictFile(group->getPath(), key);
            info.setHaveLocalCopy(false);
            info.setLocalPath(VlPath());
            changed = true;
        } else if (info.isDownloadRequested() && info.isPresentOnServer()) {
            // The download's reservation goes back now; its completion finds none to return.
            const auto pending =
                m_pendingDownloads.find(vl_file_cache::keyPathOf(group->getPath(), key));
            if (pending != m_pendingDownloads.end()) {
                returnReservation(pending->second);
            }
            info.setDownloadRequested(false);
            changed = true;
        }
    }
    // A group can arrive here without being marked deleted. Only then is its cleared state written
    // back; a deleted group is not saved again.
    if (changed && !group->isDeleted()) {
        m_session->saveObject(*group);
    }
}

void VlFileCacheManager::evictOnUpload(std::unique_ptr<VlFileGroup> group) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (const std::u16string& key : memberKeys(*group)) {
        const VlFileInfo& member = *group->getFileInfo(key);
        if (member.getCacheName() != VlFileInfo::kCachePendingUpload ||
            !member.isPresentOnServer()) {
            continue;
        }
        // The delivered group is a snapshot that may be out of date by the time m_lock is taken.
        // The member is therefore read again from the store, and the decision to delete and the
        // save both use that fresh copy.
        std::unique_ptr<VlFileGroup> fresh;
        VlFileInfo* info = nullptr;
        if (!lookupInfo(group->getPath(), key, fresh, info)) {
            VL_LOG_AT(cacheManagerLog(), kLogError, u"evictOnUpload: group not found");
            return;
        }
        // cacheLocalFile may have given the member another cache name since the delivery. Deleting
        // the file then would take it away from its new use.
        if (info->getCacheName() != VlFileInfo::kCachePendingUpload) {
            VL_LOG(cacheManagerLog(), kLogDebug2,
                   u"evictOnUpload: file no longer pending eviction");
            return;
        }
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"unlinking file pending eviction on upload at " << info->getLocalPath().getText());
        VlFileCache::unlink(info->getLocalPath());
        info->setHaveLocalCopy(false);
        info->setLocalPath(VlPath());
        info->setCacheName(VlFileInfo::kCacheNone);
        info->setCbLocal(0);
        m_session->saveObject(*fresh);
        return;
    }
}

// Sets the two results together and only on success; on failure both are left as they were. The
// info pointer points into the returned group, so it is good only while that group lives and has
// not been reloaded by a save.
bool VlFileCacheManager::lookupInfo(const VlPath& groupPath, const std::u16string& key,
                                    std::unique_ptr<VlFileGroup>& group, VlFileInfo*& info) {
    std::unique_ptr<VlDatastoreObject> object;
    const int32_t status = m_session->getObject(groupPath, object);
    if (status != 0) {
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"lookupInfo - could not retrieve object at " << groupPath.getText()
                                                             << u" due to volume error " << status);
        return false;
    }
    if (dynamic_cast<VlFileGroup*>(object.get()) == nullptr) {
        VL_LOG_AT(cacheManagerLog(), kLogError, u"invalid FileGroup at " << groupPath.getText());
        return false;
    }
    std::unique_ptr<VlFileGroup> read(static_cast<VlFileGroup*>(object.release()));
    VlFileInfo* member = read->getFileInfo(key);
    if (member == nullptr) {
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"FileGroup at " << groupPath.getText() << u" does not contain member with key "
                                << key);
        return false;
    }
    group = std::move(read);
    info = member;
    return true;
}

// Records the cache name on the member and counts the file in that cache. It returns true without
// counting for the two reserved names and for a member already cached, and false for an unknown
// key or when the bytes do not fit.
bool VlFileCacheManager::cacheLocalFile(VlFileGroup& group, const std::u16string& key,
                                        const std::u16string& cacheName) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    VL_LOG(cacheManagerLog(), kLogDebug2, u"cacheLocalFile " << memberText(group.getPath(), key));
    VlFileInfo* info = group.getFileInfo(key);
    if (info == nullptr) {
        return false;
    }
    if (info->getCacheName() != cacheName) {
        info->setCacheName(cacheName);
        m_session->saveObject(group);  // reloads the group: the member is read again below
    }
    if (!isCacheName(cacheName)) {
        return true;
    }
    VlFileCache* cache = getCache(cacheName);
    if (cache->isCached(group.getPath(), key)) {
        return true;
    }
    info = group.getFileInfo(key);
    const uint32_t bytes = info->getCbTotal();
    if (!cache->reserveCapacity(bytes)) {
        VL_LOG_AT(cacheManagerLog(), kLogError,
                  u"cacheLocalFile failed - insufficient space in cache");
        return false;
    }
    // The reservation only tests that there is room. It is returned at once because the insert
    // counts the member itself: kept, it would charge a 10-byte file as 20.
    cache->releaseReservedCapacity(bytes);
    return cache->insertUnreferenced(group, key);
}

// The key must exist in the group, since the lookup result is used unchecked. The reference takes
// over the group, and the cache counts it only if it still holds the member.
std::unique_ptr<VlFileReference> VlFileCacheManager::makeReference(
    std::unique_ptr<VlFileGroup> group, const std::u16string& key) {
    VlFileInfo& info = *group->getFileInfo(key);
    if (isCacheName(info.getCacheName()) &&
        getCache(info.getCacheName())->addReference(group->getPath(), key)) {
        return std::make_unique<VlFileReference>(std::move(group), key);
    }
    // Counted nowhere, so its release must touch no cache.
    info.setCacheName(VlFileInfo::kCacheNone);
    return std::make_unique<VlFileReference>(std::move(group), key);
}

// Hands out a reference only if the file is on this computer by the end of the call; it starts no
// download. On false the caller's reference is left untouched. The recursive lock matters here, as
// a replica leads back into this method for its source.
bool VlFileCacheManager::getCachedFileReference(std::unique_ptr<VlFileReference>& reference,
                                                const VlPath& groupPath,
                                                const std::u16string& cacheName,
                                                const std::u16string& key) {
    const std::lock_guard<std::recursive_mutex> guard(m_lock);
    VL_LOG(cacheManagerLog(), kLogDebug2, u"getCachedFileReference " << memberText(groupPath, key));
    // Listeners are already waiting for this member, so the file is reported as not available,
    // whatever the store says about it.
    if (m_fileRefListeners.count(vl_file_cache::keyPathOf(groupPath, key)) != 0) {
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"getCachedFileReference: listener pending, returning false");
        return false;
    }
    std::unique_ptr<VlFileGroup> group;
    VlFileInfo* info = nullptr;
    if (!lookupInfo(groupPath, key, group, info)) {
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"getCachedFileReference: info lookup failed for " << memberText(groupPath, key));
        return false;
    }
    if (!info->hasLocalCopy()) {
        bool copied = false;
        if (info->getSourceFilePath()) {
            VL_LOG(cacheManagerLog(), kLogDebug2,
                   u"getCachedFileReference: file is replica of "
                       << info->getSourceFilePath()->getText());
            copied = copyReplicatedFile(key, *group, *info, cacheName);
            if (copied) {
                VL_LOG(cacheManagerLog(), kLogDebug2,
                       u"getCachedFileReferenc: request handled via copyReplicatedFile ()");
            }
        }
        if (!copied) {
            // The return value is not needed: a recovery that worked shows as a local copy on the
            // member, which is tested below.
            recoverLocalFile(cacheName, *group, key);
        }
    } else if (!info->isDownloadRequested()) {
        verifyLocalFiles(*group);
    }
    // Copying, recovery and verification may each save and so reload the group, which makes the
    // earlier pointer stale. The fresh member alone decides the result.
    info = group->getFileInfo(key);
    if (!info->hasLocalCopy()) {
        VL_LOG(cacheManagerLog(), kLogDebug2, u"file not available locally");
        return false;
    }
    VL_LOG(cacheManagerLog(), kLogDebug2, u"file available locally");
    reference = makeReference(std::move(group), key);
    return true;
}

// Asks for the source under the same key, and the source may be a replica too. If C copies B and B
// copies A, the request for C asks for B, which asks for A; with A on disk, B gets its copy first
// and C is then copied from B.
bool VlFileCacheManager::copyReplicatedFile(const std::u16string& key, VlFileGroup& replica,
                                            VlFileInfo& info, const std::u16string& cacheName) {
    VL_LOG(cacheManagerLog(), kLogDebug2,
           u"copyReplicatedFile: " << memberText(replica.getPath(), key));
    const VlPath sourcePath = *info.getSourceFilePath();
    std::unique_ptr<VlFileReference> source;
    if (!getCachedFileReference(source, sourcePath, cacheName, key)) {
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"copyReplicatedFile: Original file not present in the cache.");
        return false;
    }
    // The source reference lives until this call returns, so a source counted in a cache stays
    // referenced while its file is being copied.
    return cloneOriginalFile(*source->getFileInfo(), replica, key, cacheName);
}

// Copies the file to the replica's own path, records it on the member, saves the group and finally
// counts it in the cache. Each step needs the one before it, and a failure ends the sequence with
// false without undoing the earlier steps.
bool VlFileCacheManager::cloneOriginalFile(const VlFileInfo& source, VlFileGroup& replica,
                                           const std::u16string& key,
                                           const std::u16string& cacheName) {
    VL_LOG(cacheManagerLog(), kLogDebug2,
           u"copyReplicatedFile: found original file in cache; making copy");
    VlPath target;
    if (!replica.constructFilePath(target, key, nullptr)) {
        return false;
    }
    const std::u16string folder = target.getParent().getText();
    struct ::stat folderInfo {};
    int status = 0;
    VlFileName::stat(status, folderInfo, folder);
    if (status == 0 && !S_ISDIR(folderInfo.st_mode)) {
        VL_LOG_AT(cacheManagerLog(), kLogError,
                  u"Creating target directory for file clone would overwrite existing file");
        return false;
    }
    // Any stat failure is taken to mean that the folder is missing. If the cause was something
    // else, creating the folder is expected to report it through the same status.
    if (status != 0) {
        VlFileName::makeDirectory(folder, true, status);
        if (status != 0) {
            VL_LOG_AT(cacheManagerLog(), kLogError,
                      u"Failed to create target directory for cloned file copy");
            return false;
        }
    }
    // The target comes first and the source last, with the status between them.
    VlFileName::copy(target.getText(), status, source.getLocalPath().getText());
    if (status != 0) {
        VL_LOG_AT(cacheManagerLog(), kLogError, u"Failed to copy original version of cloned file.");
        return false;
    }
    VlFileInfo& info = *replica.getFileInfo(key);
    try {
        // Fills the member from the new file and throws if it cannot, which is turned into a plain
        // false like the other failures.
        info.initFromFile(target, true);
    } catch (const VlException& e) {
        VL_LOG_AT(cacheManagerLog(), kLogError, u"Failed to copy original version of cloned file.");
        return false;
    }
    // Set before the save, so that cacheLocalFile below finds the name already in place and does
    // not save the group a second time.
    info.setCacheName(cacheName);
    if (m_session->saveObject(replica) != 0) {
        VL_LOG_AT(cacheManagerLog(), kLogError, u"Couldn't save datastore object for cloned file");
        return false;
    }
    if (cacheName != VlFileInfo::kCacheNone && !cacheLocalFile(replica, key, cacheName)) {
        VL_LOG_AT(cacheManagerLog(), kLogError, u"Failed to add newly copied file to the cache.");
        return false;
    }
    return true;
}
