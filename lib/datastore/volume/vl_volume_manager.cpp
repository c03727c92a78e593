/*
 * Turns configured volume descriptions into volume objects, brings them up and answers which of
 * them serves a path, a bucket or an id. Configuration only fills m_configured, the owner; start
 * then opens or connects each volume and hands it to mountVolume, which enters raw pointers into
 * the lookup tables, so a volume that is configured but not yet started cannot be found. The
 * lookups read those tables under the same recursive lock. Buckets of users are bound late:
 * getVolume answers null for an unmapped one, and mapBucket finds the owner's volume and remembers
 * it. The raw pointers hold only until stop clears the owner.
 */
#include "datastore/volume/vl_volume_manager.h"

#include <iterator>
#include <utility>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/db/vl_database.h"
#include "datastore/db/vl_database_manager.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/relay/vl_remote_volume.h"
#include "datastore/user/vl_user.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_volume.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/auth/vl_auth_manager.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_log.h"
#include "framework/metrics/vl_platform_monitor_agent.h"

namespace {

VlLogger* managerLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.volume_manager");
    return s_log;
}

using Guard = std::lock_guard<std::recursive_mutex>;

const VlPath& userVolumesMountPoint() {
    static const VlPath s_path(VlVolumeManager::kUserVolumesMountPoint);
    return s_path;
}

// How log lines show a volume: its kind and its address (volumes have no name of their own).
struct VolumeText {
    // Borrowed and dereferenced when the message is written, so it must be neither null nor
    // already deleted.
    VlVolume* volume;
};

VlLogMsg& operator<<(VlLogMsg& msg, VolumeText v) {
    return msg << (v.volume->isLocal() ? u"local@" : u"remote@")
               << static_cast<const void*>(v.volume);
}

// The exception text is the same for each refusal, so callers log the mount point or id at fault
// before calling this.
[[noreturn]] void invalidConfiguration() {
    VL_THROW(managerLog(), VlConfigElementException(u"invalid volume configuration"));
}

}  // namespace

VlVolumeManager& VlVolumeManager::instance() {
    // The initializer runs once even when several threads arrive together; the others wait until
    // the manager is installed. Code run by the constructor or by install must therefore not call
    // instance() itself, as that would re-enter the unfinished initialization.
    static VlVolumeManager* const s_manager = [] {
        auto* manager = new VlVolumeManager();
        VlVolumeManagerInterface::install(manager);
        return manager;
    }();
    return *s_manager;
}

VlVolumeManager::VlVolumeManager()
    : VlConfigListener(u"VlVolumeManager"), VlLifecycleListener(u"VlVolumeManager") {}

// ---- Configuration -----------------------------------------------------------------------------

void VlVolumeManager::Configure(const VlConfigElement& root) {
    // Held for the whole read; addConfiguredVolume takes it again, which works because the mutex
    // is recursive. Volumes are added to those already configured, so reading the same "/" mount
    // point a second time without a stop in between ends in the duplicate error.
    const Guard guard(m_lock);
    const VlConfigElement* element = root.getChild(u"volume_manager", false);
    if (element == nullptr) {
        return;
    }
    std::vector<const VlConfigElement*> children;
    element->getChildren(u"local_volume", children, false);
    for (const VlConfigElement* local : children) {
        configureLocalVolume(*local);
    }
    children.clear();
    element->getChildren(u"remote_volume", children, false);
    for (const VlConfigElement* remote : children) {
        configureRemoteVolume(*remote);
    }
    if (const VlConfigElement* bootstrap = element->getChild(u"bootstrap_server", false)) {
        configureBootstrapServer(*bootstrap);
    }
}

void VlVolumeManager::configureLocalVolume(const VlConfigElement& element) {
    const VlPath mountPoint(element.getAttribute(u"mount_point", true));
    const uint32_t id = element.getUIntAttribute(u"id", false, 0);
    const bool server = element.getBoolAttribute(u"server", false, false);
    // Stays null without a database child, and the volume is then handed that null.
    std::unique_ptr<VlDatabase> database;
    if (const VlConfigElement* description = element.getChild(u"database", false)) {
        VlDatabaseManager::instance().createDatabase(*description, database);
    }
    VL_LOG(managerLog(), kLogInfo, u"Configuring local volume at path " << mountPoint.getText());
    auto volume = std::make_unique<VlLocalVolume>();
    volume->setDatabase(std::move(database));
    // The id has to be set before addConfiguredVolume, which compares it with the ids of the
    // volumes already there.
    volume->setVolumeId(id);
    volume->setServer(server);
    addConfiguredVolume(std::move(volume), mountPoint);
}

void VlVolumeManager::configureRemoteVolume(const VlConfigElement& element) {
    const std::u16string host = element.getAttribute(u"hostname", true);
    const uint32_t port = element.getUIntAttribute(u"port", true, 0);
    const VlPath mountPoint(element.getAttribute(u"mount_point", true));
    const uint32_t id = element.getUIntAttribute(u"id", false, 0);
    // Tested before the cast to 16 bits, which would otherwise wrap silently: 70000 would become
    // port 4464.
    if (port > 0xFFFF) {
        VL_THROW(managerLog(), VlConfigElementException(u"Invalid port value " +
                                                        element.getAttribute(u"port", true)));
    }
    auto volume = std::make_unique<VlRemoteVolume>();
    volume->setServer(host, static_cast<uint16_t>(port));
    volume->setVolumeId(id);
    VL_LOG(managerLog(), kLogInfo,
           u"Configuring remote volume " << host << u":" << port << u" at path "
                                         << mountPoint.getText());
    addConfiguredVolume(std::move(volume), mountPoint);
}

void VlVolumeManager::configureBootstrapServer(const VlConfigElement& element) {
    const std::u16string host = element.getAttribute(u"host", true);
    const std::u16string portText = element.getAttribute(u"port", true);
    const uint32_t port = element.getUIntAttribute(u"port", true, 0);
    if (port > 0xFFFF) {
        VL_THROW(managerLog(), VlConfigElementException(u"Invalid port value " + portText));
    }
    // Stored only once the port has passed, so a refused element leaves an earlier bootstrap
    // server as it was. Port 0 gets through here, but the getters treat it as not configured.
    m_bootstrapHost = host;
    m_iBootstrapPort = static_cast<uint16_t>(port);
}

void VlVolumeManager::addConfiguredVolume(std::unique_ptr<VlVolume> volume,
                                          const VlPath& mountPoint) {
    const Guard guard(m_lock);
    if (m_configured.count(mountPoint) != 0 && mountPoint.getText() != kUserVolumesMountPoint) {
        VL_LOG_AT(managerLog(), kLogError,
                  u"duplicate volume configuration for mount point " << mountPoint.getText());
        invalidConfiguration();
    }
    const uint32_t id = volume->getVolumeId();
    // Zero means that no id is known yet, so any number of volumes may be configured with it.
    if (id != 0) {
        for (const auto& [path, configured] : m_configured) {
            if (configured->getVolumeId() == id) {
                VL_LOG_AT(managerLog(), kLogError, u"duplicate volume configuration for id " << id);
                invalidConfiguration();
            }
        }
    }
    // The map is a multimap because user volumes share one key; a plain map would drop the second
    // of them here.
    m_configured.emplace(mountPoint, std::move(volume));
}

// ---- Lifecycle ---------------------------------------------------------------------------------

void VlVolumeManager::start() {
    // Made before this manager's lock, which a local volume's open holds when it first needs
    // them: each registers with the configuration, whose notifications take this lock.
    VlPlatformMonitorAgent::instance();
    VlDsIdManager::instance();
    {
        const Guard guard(m_lock);
        for (auto& [mountPoint, volume] : m_configured) {
            if (!volume->isLocal()) {
                continue;
            }
            VL_LOG(managerLog(), kLogInfo,
                   u"opening local volume " << VolumeText{volume.get()} << u" with ID "
                                            << volume->getVolumeId());
            if (auto* local = dynamic_cast<VlLocalVolume*>(volume.get())) {
                // Opening comes before mounting because mountVolume files the volume under its id,
                // and a local volume configured with id 0 has none until it has obtained it.
                local->open();
            }
            mountVolume(volume.get(), mountPoint);
        }
    }
    // Local volumes must be mounted by now, since the login manager may use the store from here
    // on. The lock is released first because the login manager looks volumes up under its own
    // lock: holding ours while waiting for that one could deadlock.
    enableDatastoreAccess();
    const Guard guard(m_lock);
    for (auto& [mountPoint, volume] : m_configured) {
        if (volume->isLocal()) {
            continue;
        }
        VL_LOG(managerLog(), kLogInfo,
               u"connecting remote volume " << VolumeText{volume.get()} << u" with ID "
                                            << volume->getVolumeId());
        // Connected before it is mounted, so a connect that throws leaves the volume out of the
        // lookup tables.
        connectRemoteVolume(volume.get());
        mountVolume(volume.get(), mountPoint);
    }
}

void VlVolumeManager::enableDatastoreAccess() {
    VlLoginManager::instance().enableDatastoreAccess();
}

void VlVolumeManager::connectRemoteVolume(VlVolume* volume) {
    if (auto* remote = dynamic_cast<VlRemoteVolume*>(volume)) {
        remote->connect();
    }
}

void VlVolumeManager::stop() {
    // The login manager's session is bound to a local volume that is about to go. Closed
    // before the lock is taken: the login manager looks volumes up under its own lock.
    VlLoginManager::instance().closeLocalSession();
    const Guard guard(m_lock);
    // Must come before m_configured.clear(), which deletes the configured volumes: their ids are
    // still read here. The tables hold dangling pointers between that call and their own clearing,
    // which no other thread can see because the lock is held throughout.
    for (VlVolume* volume : m_userVolumes) {
        VlDatastoreAllocator::instance().removeVolume(volume->getVolumeId());
    }
    m_configured.clear();
    m_mountTable.clear();
    m_bucketMap.clear();
    m_idMap.clear();
    m_userVolumes.clear();
    m_bootstrapHost.clear();
    m_iBootstrapPort = 0;
}

// ---- Mounting ----------------------------------------------------------------------------------

void VlVolumeManager::mountVolume(VlVolume* volume, const VlPath& mountPoint) {
    m_idMap[volume->getVolumeId()] = volume;
    // User volumes stay out of the mount table, so the prefix walk in getVolume never answers one.
    // They are reached through their bucket or their id.
    if (userVolumesMountPoint().contains(mountPoint)) {
        m_userVolumes.push_back(volume);
        VlDatastoreAllocator::instance().addVolume(volume->getVolumeId());
    } else {
        m_mountTable[mountPoint] = volume;
    }
    if (mountPoint.getText() == u"/") {
        VL_LOG(managerLog(), kLogDebug2, u"auto-mapping root bucket");
        // Binds the root bucket in advance, so that getVolume finds it once user volumes exist.
        // Left unbound, it would answer null, and mapBucket would look for a user numbered like
        // the root bucket.
        const int64_t root = VlDsIdManager::instance().getRootWorkingDsId().getBucketId();
        m_bucketMap[static_cast<int32_t>(root)] = volume;
    }
}

// The volume does not enter m_configured, so ownership does not pass to the manager: whoever
// mounts it must keep it alive while the tables can still answer it.
void VlVolumeManager::mountAtPath(const VlPath& path, VlVolume* volume) {
    const Guard guard(m_lock);
    const int64_t bucket = path.getBucketId();
    if (bucket == -1) {
        mountVolume(volume, path);
        return;
    }
    const auto found = m_bucketMap.find(static_cast<int32_t>(bucket));
    if (found != m_bucketMap.end()) {
        // Binding the same volume again is harmless and changes nothing; only a different one is
        // refused, and the existing binding then stays.
        if (found->second != volume) {
            VL_LOG_AT(managerLog(), kLogError, u"volume already mounted at bucket " << bucket);
            VL_THROW(managerLog(), VlDatastoreException(u"volume already mounted"));
        }
        VL_LOG(managerLog(), kLogDebug2, u"volume already mounted");
        return;
    }
    m_bucketMap[static_cast<int32_t>(bucket)] = volume;
    VL_LOG(managerLog(), kLogInfo,
           u"mounting volume " << VolumeText{volume} << u" with id " << volume->getVolumeId()
                               << u" at bucket " << bucket);
}

// ---- Lookups -----------------------------------------------------------------------------------

VlVolume* VlVolumeManager::getVolume(const VlPath& path) {
    const Guard guard(m_lock);
    const int64_t bucket = path.getBucketId();
    if (bucket == -1 || m_userVolumes.empty()) {
        // A prefix sorts before its extensions: walking down, the deepest mount point wins.
        for (auto it = m_mountTable.rbegin(); it != m_mountTable.rend(); ++it) {
            if (it->first.contains(path)) {
                return it->second;
            }
        }
        VL_THROW(managerLog(),
                 VlVolumeException(u"Volume not found for path '" + path.getText() + u"'"));
    }
    const auto found = m_bucketMap.find(static_cast<int32_t>(bucket));
    if (found == m_bucketMap.end()) {
        VL_LOG(managerLog(), kLogDebug2, u"volume not found for path " << path.getText());
        // Null means "not mapped yet" rather than an error. The user lookup is left to mapBucket
        // because this method holds the lock throughout.
        return nullptr;
    }
    VL_LOG(managerLog(), kLogDebug2,
           u"getVolume: path " << path.getText() << u" resolves to volume "
                               << VolumeText{found->second} << u" with id "
                               << found->second->getVolumeId());
    return found->second;
}

VlVolume* VlVolumeManager::mapBucket(int32_t bucketId) {
    {
        const Guard guard(m_lock);
        const auto found = m_bucketMap.find(bucketId);
        if (found != m_bucketMap.end()) {
            VL_LOG(managerLog(), kLogDebug2,
                   u"mapBucket: bucket id " << bucketId << u" maps to volume id "
                                            << found->second->getVolumeId());
            return found->second;
        }
    }
    // The lookup may read a store or travel over the network: never under the lock.
    std::unique_ptr<VlUser> user;
    // The bucket id doubles as the user id: bucket 42 belongs to user 42. Both a true result and a
    // user object are required before the record is read.
    const bool known =
        VlAuthManager::instance().getUserById(std::u16string(kServiceDomain), bucketId, user) &&
        user;
    if (!known) {
        VL_LOG_AT(
            managerLog(), kLogError,
            u"mapBucket: user record not found for ID " << bucketId << u" - defaulting to root");
        // Not entered in the bucket map, so a later call repeats the lookup and can find a user
        // record that has appeared since.
        return getVolume(VlPath(u"/"));
    }
    const Guard guard(m_lock);
    const uint32_t volumeId = user->getVolumeId();
    VL_LOG(managerLog(), kLogInfo,
           u"mapBucket: bucket id " << bucketId << u" maps to volume id " << volumeId);
    VlVolume* volume = getVolumeById(volumeId);
    if (volume == nullptr) {
        VL_LOG_AT(managerLog(), kLogError,
                  u"mapBucket: bucket " << bucketId << u" maps to unmounted volume with id "
                                        << volumeId << u" - defaulting to root");
        return getVolume(VlPath(u"/"));
    }
    // Another thread may have bound the bucket while the lock was released. Its entry is kept,
    // while this caller still gets the volume its own lookup named.
    if (m_bucketMap.count(bucketId) != 0) {
        VL_LOG(managerLog(), kLogDebug2, u"mapBucket: preempted");
    } else {
        m_bucketMap[bucketId] = volume;
    }
    return volume;
}

VlVolume* VlVolumeManager::getVolumeById(uint32_t id) {
    const Guard guard(m_lock);
    const auto found = m_idMap.find(id);
    if (found == m_idMap.end()) {
        VL_LOG_AT(managerLog(), kLogError, u"volume not found at ID " << id);
        return nullptr;
    }
    return found->second;
}

std::u16string VlVolumeManager::getBootstrapHost() {
    const Guard guard(m_lock);
    // Host and port count only as a pair, so either one missing makes both getters throw.
    if (m_bootstrapHost.empty() || m_iBootstrapPort == 0) {
        VL_THROW(managerLog(), VlVolumeException(u"Bootstrap server not configured"));
    }
    return m_bootstrapHost;
}

// Locks separately from getBootstrapHost: a stop between the two calls makes this one throw even
// though the host was answered.
uint16_t VlVolumeManager::getBootstrapPort() {
    const Guard guard(m_lock);
    if (m_bootstrapHost.empty() || m_iBootstrapPort == 0) {
        VL_THROW(managerLog(), VlVolumeException(u"Bootstrap server not configured"));
    }
    return m_iBootstrapPort;
}
