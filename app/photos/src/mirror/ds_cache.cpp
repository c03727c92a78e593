#include "mirror/ds_cache.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/filecache/vl_file_reference.h"
#include "datastore/object/vl_ref_vector_membership.h"
#include "datastore/query/vl_query.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/result_set/vl_rs_query_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"
#include "framework/object/vl_object_type.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "mirror/pegasus_task_thread_initializer.h"
#include "photo/album/vl_album.h"
#include "photo/comment/vl_photo_queries.h"
#include "photo/image/vl_img.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "status/vl_photos_status_manager.h"

namespace {

DsCache* g_instance = nullptr;

VlLogger* mirrorLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.dscache");
    return s_log;
}

}  // namespace

DsCache::DsCache(DsCacheHost& host, VlPath basePath)
    : m_host(host),
      m_basePath(std::move(basePath)),
      m_lastViewNotification(host.nowMs()),
      m_pool(std::make_unique<VlThreadTaskManager>(
          u"DsCache", std::make_unique<PegasusTaskThreadInitializer>())) {
    g_instance = this;
}

DsCache::~DsCache() {
    if (m_queryStarter.joinable())
        m_queryStarter.join();
    if (m_liveQuery)
        m_liveQuery->close();
    stopImports();
    // Each group cancels its tasks, waiting for the running ones.
    m_storeGroup.reset();
    m_generalGroup.reset();
    m_uiGroup.reset();
    m_pool->stop();
    if (g_instance == this)
        g_instance = nullptr;
}

DsCache* DsCache::instance() {
    return g_instance;
}

void DsCache::registerAlbumSet(CAlbumSet* albumSet) {
    if (m_albumSet != nullptr)
        throw std::u16string(u"Already registered an AlbumSet!");
    m_albumSet = albumSet;
    m_pool->setNumThreads(std::max(1U, std::thread::hardware_concurrency()));
    m_pool->start();
    m_storeGroup = std::make_unique<VlTaskGroup>(true, false, m_pool.get());
    m_storeGroup->start();
    m_generalGroup = std::make_unique<VlTaskGroup>(true, false, m_pool.get());
    m_generalGroup->start();
}

void DsCache::attachResultSet(VlResultSet* resultSet) {
    m_resultSet = resultSet;
    m_resultSet->addListener(this);
}

VlAlbum* DsCache::getAlbum(const VlPath& path) const {
    if (m_resultSet == nullptr)
        return nullptr;
    return dynamic_cast<VlAlbum*>(m_resultSet->getObject(path));
}

VlPhoto* DsCache::getPhotoByPath(const VlPath& path) const {
    if (m_resultSet == nullptr)
        return nullptr;
    return dynamic_cast<VlPhoto*>(m_resultSet->getObject(path));
}

VlAlbum* DsCache::getParentAlbum(const VlAlbum& album) const {
    VlDatastoreObject::MembershipFilter filter;
    filter.vn = VlAlbum::kCollections;
    VlDatastoreObject::MembershipIterator memberships(album, filter);
    const VlRefVectorMembership* membership = nullptr;
    if (!memberships.getNext(membership))
        return nullptr;
    return getAlbum(membership->getVectorPath());
}

void DsCache::startQueries() {
    if (m_resultSet == nullptr || m_liveQuery)
        return;
    VlDatastoreSession& session = m_resultSet->getSession();
    m_liveQuery = std::make_unique<VlQuery>(&session);
    m_queryStarter = std::thread([this, &session] {
        try {
            executeMyAlbumQuery(session, &m_resultSet->getQueryListener(), *m_liveQuery);
        } catch (const VlException& e) {
            VL_LOG(mirrorLog(), kLogError, u"executeMyAlbumQuery failed: " << e.getMessage());
        } catch (const std::exception& e) {
            VL_LOG(mirrorLog(), kLogError, u"executeMyAlbumQuery failed: " << e.what());
        } catch (...) {
            VL_LOG(mirrorLog(), kLogError, u"executeMyAlbumQuery failed");
        }
    });
}

bool DsCache::isMine(const VlPath& path) const {
    return m_basePath.contains(path);
}

void DsCache::handleAdd(VlDatastoreObject* object, bool) {
    if (auto* album = dynamic_cast<VlAlbum*>(object)) {
        if (album->getAlbumType() == kRootAlbumType) {
            if (!m_host.albumSetHasRoot()) {
                m_rootAlbum = album;
                m_host.initAlbumRoot(*album);
                if (m_initialResultsComplete)
                    m_host.bindAlbum(*album);
            }
            checkReady();
        }
        if (isMine(album->getPath()) && album->getAlbumType() == kOrdinaryAlbumType &&
            m_globalPrefs != nullptr && !m_globalPrefs->getPref(kPrefCreatedFirstAlbum)) {
            m_globalPrefs->setPref(kPrefCreatedFirstAlbum, true);
            m_host.saveGlobalPreferences(*m_globalPrefs);
        }
        return;
    }
    if (auto* photo = dynamic_cast<VlPhoto*>(object)) {
        VlPhotosStatusManager::instance().updatePhotoFiles(*photo);
        return;
    }
    if (auto* metrics = dynamic_cast<VlResourceMetrics*>(object)) {
        m_resourceMetrics = metrics;
        readQuota();
        m_host.checkAccountLevelChange();
        return;
    }
    if (auto* global = dynamic_cast<VlPhotosDesktopGlobalPreferences*>(object)) {
        m_globalPrefs = global;
        if (VlPhotosDesktopPreferences* desktop = getDesktopPreferences())
            m_host.applyGlobalPreferences(*desktop, *global);
        checkReady();
        return;
    }
    // Other types are ignored.
}

void DsCache::handleUpdate(VlDatastoreObject* object, bool) {
    if (auto* photo = dynamic_cast<VlPhoto*>(object)) {
        VlPhotosStatusManager::instance().updatePhotoFiles(*photo);
        return;
    }
    if (auto* metrics = dynamic_cast<VlResourceMetrics*>(object)) {
        m_resourceMetrics = metrics;
        readQuota();
        m_host.checkAccountLevelChange();
    }
    // The global preferences are not re-read: the mirror keeps the live object.
}

void DsCache::handleRemove(VlDatastoreObject* object, bool) {
    if (auto* photo = dynamic_cast<VlPhoto*>(object))
        VlPhotosStatusManager::instance().removePhotoFiles(*photo);
}

void DsCache::refVectorChange(VlDatastoreObject*, const std::u16string&, VlDatastoreObject*,
                              int32_t, const VlRankedRef&, const VlRankedRef&, bool) {
    // Album children, photos, comments and shares are handled by the album model and the
    // contacts; unknown vectors are ignored.
}

void DsCache::onInitialResults() {
    if (m_rootAlbum != nullptr && m_host.albumSetHasRoot())
        m_host.bindAlbum(*m_rootAlbum);
    m_initialResultsComplete = true;
    if (m_queryOpen) {
        m_notifyWithoutThrottle = true;
        m_host.reloadViews();
        m_host.startSyncManually();
    }
    checkReady();
}

void DsCache::checkReady() {
    if (m_readyPosted || !m_initialResultsComplete || !m_host.albumSetHasRoot() ||
        m_globalPrefs == nullptr || m_desktopPrefs == nullptr)
        return;
    m_readyPosted = true;
    m_host.postReady();
    m_host.forwardSyncStatus();
}

void DsCache::readQuota() {
    m_quota = m_resourceMetrics->getQuota(kQuotaResourceType);
    m_usage = m_resourceMetrics->getUsage(kQuotaResourceType);
}

VlPhotosDesktopPreferences* DsCache::getDesktopPreferences() {
    if (!m_desktopPrefs)
        m_desktopPrefs = m_host.loadDesktopPreferences();
    return m_desktopPrefs.get();
}

void DsCache::notifyPhotoChanged(VlPhoto& photo, int tileCount) {
    if (!m_notifyWithoutThrottle) {
        uint32_t now = m_host.nowMs();
        if (now - m_lastViewNotification < kThrottleMs)
            return;
        m_lastViewNotification = now;
    }
    for (int i = 0; i < tileCount; ++i)
        m_host.photoChanged(photo);
}

VlPath DsCache::desktopPreferencesDsId(int32_t bucket, int32_t volumeId) {
    return VlDsIdManager::instance().getDesktopPhotosPrefsDsId(bucket, volumeId);
}

std::unique_ptr<VlPhotosDesktopPreferences> DsCache::loadOrCreateDesktopPreferences(
    VlDatastoreSession& session, const VlPath& dsid) {
    std::unique_ptr<VlDatastoreObject> object;
    session.getObject(dsid, object);
    if (!object) {
        VlPhotosDesktopPreferences fresh;
        fresh.setPath(dsid);
        session.saveObject(fresh);
        session.getObject(dsid, object);
    }
    auto* prefs = dynamic_cast<VlPhotosDesktopPreferences*>(object.get());
    if (prefs == nullptr)
        return nullptr;
    object.release();
    return std::unique_ptr<VlPhotosDesktopPreferences>(prefs);
}

void DsCache::executeMyAlbumQuery(VlDatastoreSession& session, VlQueryListener* listener,
                                  VlQuery& live) {
    VL_LOG(mirrorLog(), kLogInfo, u"start DsCache::executeMyAlbumQuery");
    VlQuery oneShot(&session);
    oneShot.setName(u"dscache-recvshare");
    oneShot.setPath(VlPath(u"/"));
    for (const char16_t* type :
         {u"VlReceivedShareInfo", u"VlPhotosDesktopGlobalPreferences", u"VlContactGroup"})
        oneShot.setTests(VlObjectType(type), nullptr, VlQuery::TestSpec::kNoLimit, 0);
    oneShot.executeQuery(listener, VlQuery::kDefaultNotifyMask);

    albumQuery(session, listener);

    photoVariantQuery(live);
    for (const char16_t* type :
         {u"VlContact", u"VlContactGroup", u"VlShareListElem", u"VlReceivedShareInfo",
          u"VlShareListAddRequest", u"VlShareListRmvRequest", u"VlPermSetUpdateRequest",
          u"VlComment", u"VlCommentStatus", u"VlResourceMetrics",
          u"VlPhotosDesktopGlobalPreferences"})
        live.setTests(VlObjectType(type), nullptr, VlQuery::TestSpec::kNoLimit, 0);
    setQueryOpen();
    live.open(listener, VlQuery::kDefaultNotifyMask, false);
    VL_LOG(mirrorLog(), kLogInfo, u"stop DsCache::executeMyAlbumQuery");
}
