/*
 * Hands out user volumes and file server directories in rotation and keeps a user's directory
 * assignment valid. Configuration fills two lists, and each assignment moves that list's cursor
 * and writes the chosen entry into the VlUser passed in. The calls that hand out or confirm a
 * directory run the capacity check first, because it can shorten the directory list they are about
 * to read. A single recursive mutex guards the lists, cursors, limit, check time and session, so
 * public methods may call each other while holding it. Moved users are saved only between start,
 * which opens the session, and cleanup, which closes it.
 */
#include "datastore/file/vl_datastore_allocator.h"

#include <algorithm>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/user/vl_user.h"
#include "datastore/volume/vl_internal_token.h"
#include "datastore/volume/vl_volume.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/log/vl_log.h"

namespace {

// The logger is looked up on the first call and kept in a function-local static, whose
// initialisation C++ makes thread-safe.
VlLogger* allocatorLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.allocator");
    return s_log;
}

using Guard = std::lock_guard<std::recursive_mutex>;

// Moves a cursor one entry on, from the last entry back to the first.
size_t advance(size_t cursor, size_t size) {
    // With three entries the cursor runs 0, 1, 2, 0; with one entry it stays at 0. A cursor at or
    // past the end also comes back as 0, so the result is a valid index for any non-empty list.
    return cursor + 1 < size ? cursor + 1 : 0;
}

}  // namespace

VlDatastoreAllocator& VlDatastoreAllocator::instance() {
    // Allocated with new and never deleted, so no destructor runs at process exit while other
    // static objects may still call the allocator.
    static VlDatastoreAllocator* const s_allocator = new VlDatastoreAllocator();
    return *s_allocator;
}

VlDatastoreAllocator::VlDatastoreAllocator() : VlLifecycleListener(u"VlDatastoreAllocator") {}

VlDatastoreAllocator::~VlDatastoreAllocator() = default;

void VlDatastoreAllocator::addVolume(uint32_t volumeId) {
    const VlFunctionTracer tracer(allocatorLog(), u"addVolume");
    const Guard guard(m_lock);
    if (volumeId == 0) {
        VL_LOG_AT(allocatorLog(), kLogError, u"Volume added without ID specified");
        VL_THROW(allocatorLog(), VlDatastoreException(u"Volume added without ID specified"));
    }
    // Keeps ids unique, which is why removeVolume can stop at the first match. Both checks come
    // before the push_back, so a refused id changes neither the list nor the cursor.
    if (std::find(m_volumes.begin(), m_volumes.end(), volumeId) != m_volumes.end()) {
        VL_LOG_AT(
            allocatorLog(), kLogError,
            u"Volume ID " << volumeId << u" added more than once in volume manager configuration");
        VL_THROW(allocatorLog(), VlDatastoreException(u"duplicate volume entry"));
    }
    m_volumes.push_back(volumeId);
    // Restarts the rotation. With volumes 7 and 9 configured, the next allocateVolume moves the
    // cursor from 0 to 1 and gives 9, the one after wraps to 0 and gives 7.
    m_iVolumeCursor = 0;
}

void VlDatastoreAllocator::removeVolume(uint32_t volumeId) {
    const VlFunctionTracer tracer(allocatorLog(), u"removeVolume");
    const Guard guard(m_lock);
    const auto found = std::find(m_volumes.begin(), m_volumes.end(), volumeId);
    if (found != m_volumes.end()) {
        m_volumes.erase(found);
        m_iVolumeCursor = 0;
    }
}

void VlDatastoreAllocator::addFileServerPath(const VlPath& directory) {
    const VlFunctionTracer tracer(allocatorLog(), u"addFileServerPath");
    const Guard guard(m_lock);
    m_fileServers.push_back(directory);
    m_iFileServerCursor = 0;
}

void VlDatastoreAllocator::setUtilizationLimit(uint32_t percent) {
    const VlFunctionTracer tracer(allocatorLog(), u"setUtilizationLimit");
    const Guard guard(m_lock);
    VL_LOG(allocatorLog(), kLogInfo,
           u"Setting file server utilization limit to " << percent << u"%");
    // Nothing is dropped here: the new limit counts from the next capacity check that actually
    // runs, which can be up to kCheckInterval away.
    m_iUtilizationLimit = percent;
}

bool VlDatastoreAllocator::allocateVolume(VlUser& user) {
    const VlFunctionTracer tracer(allocatorLog(), u"allocateVolume");
    // Asked before the allocator's lock is taken: the volume manager calls the allocator while
    // it holds its own lock.
    VlVolume* root = nullptr;
    try {
        root = VlVolumeManager::instance().getVolume(VlPath(u"/"));
    } catch (const VlException&) {
        root = nullptr;  // no volume is mounted at "/"
    }
    const Guard guard(m_lock);
    uint32_t volumeId = 0;
    // The root volume is only the fallback for an empty list. With user volumes configured, a
    // failed root lookup above has no effect.
    if (m_volumes.empty()) {
        if (root == nullptr) {
            VL_LOG_AT(allocatorLog(), kLogError,
                      u"no user volumes configured, no root volume available");
            VL_THROW(allocatorLog(), VlDatastoreException(u"no available volumes"));
        }
        VL_LOG(allocatorLog(), kLogInfo,
               u"No user volume(s) explicitly configured. Allocating user to the root volume.");
        volumeId = root->getVolumeId();
    } else {
        m_iVolumeCursor = advance(m_iVolumeCursor, m_volumes.size());
        volumeId = m_volumes[m_iVolumeCursor];
    }
    user.setVolumeId(volumeId);
    return true;
}

void VlDatastoreAllocator::checkServerCapacity() {
    const VlFunctionTracer tracer(allocatorLog(), u"checkServerCapacity");
    const Guard guard(m_lock);
    const auto now = std::chrono::steady_clock::now();
    // The first call finds no earlier time and always checks. After a check at second 0, a call at
    // second 599 returns here and one at second 600 checks again. The steady clock keeps changes
    // of the system time out of this.
    if (m_lastCheck && now - *m_lastCheck < kCheckInterval) {
        return;
    }
    for (size_t i = 0; i < m_fileServers.size();) {
        // This reference points into the vector, so erase below invalidates it. That is why the
        // message naming the directory is logged before the erase.
        const VlPath& directory = m_fileServers[i];
        VL_LOG(allocatorLog(), kLogInfo,
               u"checking capacity of file server at path " << directory.getText());
        const uint32_t used = getFileServerUtilization(directory);
        // Reaching the limit is enough: at a limit of 90, a reading of 90 drops the directory and
        // 89 keeps it. The limit has to stay above 0, or this platform's reading of 0 would drop
        // every directory.
        if (used >= m_iUtilizationLimit) {
            VL_LOG(allocatorLog(), kLogInfo,
                   u"File server at " << directory.getText()
                                      << u" at or above maximum allowed capacity"
                                      << u" (allowed capacity=" << m_iUtilizationLimit
                                      << u"%, current utilization=" << used << u"%)");
            m_fileServers.erase(m_fileServers.begin() + static_cast<std::ptrdiff_t>(i));
            m_iFileServerCursor = 0;
            continue;  // the next directory took its place
        }
        VL_LOG(allocatorLog(), kLogInfo,
               u"server at " << directory.getText() << u" is " << used << u" percent full");
        ++i;
    }
    // Calls that return early leave this time alone, so frequent callers cannot postpone the next
    // check.
    m_lastCheck = now;
}

uint32_t VlDatastoreAllocator::getFileServerUtilization(const VlPath&) {
    VL_LOG(allocatorLog(), kLogDebug2,
           u"getFileServerUtilization: not implemented on this platform");
    return 0;
}

bool VlDatastoreAllocator::allocateFileServer(VlUser& user) {
    const VlFunctionTracer tracer(allocatorLog(), u"allocateFileServer");
    const Guard guard(m_lock);
    // Takes m_lock a second time on the same thread, which works only because the mutex is
    // recursive.
    checkServerCapacity();
    if (m_fileServers.empty()) {
        VL_LOG_AT(allocatorLog(), kLogError, u"No file servers configured");
        return false;
    }
    m_iFileServerCursor = advance(m_iFileServerCursor, m_fileServers.size());
    user.setFileServerPath(m_fileServers[m_iFileServerCursor]);
    return true;
}

bool VlDatastoreAllocator::validateFileServer(VlUser& user) {
    const VlFunctionTracer tracer(allocatorLog(), u"validateFileServer");
    const Guard guard(m_lock);
    checkServerCapacity();
    // Copied before allocateFileServer overwrites the user's path; the final log message needs the
    // old directory.
    const VlPath current = user.getFileServerPath();
    for (const VlPath& directory : m_fileServers) {
        if (directory.getText() == current.getText()) {
            return true;
        }
    }
    if (!allocateFileServer(user)) {
        VL_LOG_AT(allocatorLog(), kLogError,
                  u"file server reassign failed for user " << user.getUserId());
        return false;
    }
    // Without a session the new directory exists only in the caller's VlUser. The method still
    // answers true, since the user now has a listed directory.
    if (m_session) {
        m_session->saveObjectAsync(user);
    } else {
        VL_LOG_AT(allocatorLog(), kLogError,
                  u"allocator not started: user " << user.getUserId() << u" not saved");
    }
    VL_LOG(allocatorLog(), kLogInfo,
           u"Moving user id " << user.getUserId() << u" from file server at " << current.getText()
                              << u" to server at " << user.getFileServerPath().getText());
    return true;
}

VlPath VlDatastoreAllocator::getDefaultFilePath() {
    const VlFunctionTracer tracer(allocatorLog(), u"getDefaultFilePath");
    const Guard guard(m_lock);
    checkServerCapacity();
    if (m_fileServers.empty()) {
        VL_THROW(allocatorLog(), VlDatastoreException(u"No file server(s) configured."));
    }
    // Leaves the cursor alone, so repeated calls give the same base as long as the first directory
    // stays in the list. Changing the order of the directories moves that base.
    return m_fileServers.front();
}

std::vector<uint32_t> VlDatastoreAllocator::getVolumes() {
    const Guard guard(m_lock);
    return m_volumes;
}

std::vector<VlPath> VlDatastoreAllocator::getFileServerPaths() {
    const Guard guard(m_lock);
    return m_fileServers;
}

uint32_t VlDatastoreAllocator::getUtilizationLimit() {
    const Guard guard(m_lock);
    return m_iUtilizationLimit;
}

void VlDatastoreAllocator::start() {
    const Guard guard(m_lock);
    m_session = std::make_unique<VlDatastoreSession>(nullptr);
    m_session->open(internalToken(u"datastoreAllocator"));
    checkServerCapacity();
}

void VlDatastoreAllocator::cleanup() {
    const Guard guard(m_lock);
    // The test allows cleanup without an earlier start. The closed session object stays in
    // m_session until start replaces it or resetForTesting drops it.
    if (m_session) {
        m_session->close();
    }
}

void VlDatastoreAllocator::resetForTesting() {
    const Guard guard(m_lock);
    m_volumes.clear();
    m_iVolumeCursor = 0;
    m_fileServers.clear();
    m_iFileServerCursor = 0;
    m_iUtilizationLimit = kDefaultUtilizationLimit;
    m_lastCheck.reset();
    m_session.reset();
}
