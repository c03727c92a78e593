#include "mirror/ds_cache.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <thread>
#include <utility>

#include "datastore/collection/vl_received_share_info.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/collection/vl_share_requests.h"
#include "datastore/contact/vl_contact.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/db/vl_database.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/filecache/vl_file_reference.h"
#include "datastore/object/vl_ref_vector_membership.h"
#include "datastore/query/vl_query.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/result_set/vl_rank_planner.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/result_set/vl_rs_query_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/thumbnail/vl_thumbnail_manager.h"
#include "framework/base/vl_exception.h"
#include "framework/config/vl_config_manager.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"
#include "framework/object/vl_object_type.h"
#include "framework/task/vl_retry_ticker.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/format/vl_data_locator.h"
#include "graphics/format/vl_data_protocol_manager.h"
#include "graphics/format/vl_db_protocol.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "mirror/pegasus_task_thread_initializer.h"
#include "model/c_album_set.h"
#include "model/ds_album_user_data.h"
#include "model/ds_photo_user_data.h"
#include "photo/album/vl_album.h"
#include "photo/comment/vl_comment.h"
#include "photo/comment/vl_comment_status.h"
#include "photo/comment/vl_photo_queries.h"
#include "photo/image/vl_img.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "ports/main_view_sink.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "status/vl_photos_status_manager.h"

namespace {

DsCache* g_instance = nullptr;

VlLogger* mirrorLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.dscache");
    return s_log;
}

char16_t lowerAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool equalIgnoringCase(const std::u16string& a, const std::u16string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](char16_t x, char16_t y) { return lowerAscii(x) == lowerAscii(y); });
}

}  // namespace

DsCache::DsCache(DsCacheHost& host, VlPath basePath)
    : m_host(host),
      m_basePath(std::move(basePath)),
      m_lastViewNotification(host.nowMs()),
      m_pool(std::make_unique<VlThreadTaskManager>(
          u"DsCache", std::make_unique<PegasusTaskThreadInitializer>())) {
    g_instance = this;
    // The import's list of unfinished files lives in the user's data folder, one per login.
    const std::u16string dataFolder =
        VlConfigManager::instance().substitute(u"${UserSpecificRoot}");
    if (!dataFolder.empty() && dataFolder.find(u"${") == std::u16string::npos)
        m_importJournal.setPath(wideToOsUtf8(dataFolder) + "/import_" +
                                std::to_string(m_basePath.getBucketId()) + ".journal");
    // The background loader's pools prepare their workers as the mirror's do; they start on
    // the loader's first use, which comes after the mirror.
    VlBitmapBGLoader::setThreadInitializerFactory(
        [] { return std::make_unique<PegasusTaskThreadInitializer>(); });
}

DsCache::~DsCache() {
    // No retry is posted from here on.
    m_relinkRetry.reset();
    // Once this returns, no refusal or held-back upload reaches the mirror any more.
    if (m_resultSet != nullptr) {
        m_host.listenToSyncRefusals(nullptr);
        m_host.listenToUnavailableUploads(nullptr);
    }
    if (m_queryStarter.joinable())
        m_queryStarter.join();
    if (m_thumbnailOpener.joinable())
        m_thumbnailOpener.join();
    if (m_liveQuery)
        m_liveQuery->close();
    stopImports();
    // Each group cancels its tasks, waiting for the running ones. A running store that waits to
    // hand its photo to this thread is released instead (its photo is already committed and
    // stays in the store; the dying mirror is not told of it), so the wait ends.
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
    VL_LOG(mirrorLog(), kLogInfo, u"start DsCache::registerAlbumSet");
    if (m_albumSet != nullptr)
        throw std::u16string(u"Already registered an AlbumSet!");
    m_albumSet = albumSet;
    m_pool->setNumThreads(std::max(1U, std::thread::hardware_concurrency()));
    m_pool->start();
    m_storeGroup = std::make_unique<VlTaskGroup>(true, false, m_pool.get());
    m_storeGroup->start();
    m_generalGroup = std::make_unique<VlTaskGroup>(true, false, m_pool.get());
    m_generalGroup->start();
    std::promise<void> opened;
    m_thumbnailOpened = opened.get_future().share();
    m_thumbnailOpener = std::thread([opened = std::move(opened)]() mutable {
        openThumbnailDatabase();
        opened.set_value();
    });
    VL_LOG(mirrorLog(), kLogInfo, u"stop DsCache::registerAlbumSet");
}

namespace {

// Opens the thumbnail database; false, with the failure logged, when it cannot be opened.
bool tryOpen(VlDatabase& database) {
    try {
        return database.open() == 0;
    } catch (const VlException& e) {
        VL_LOG(mirrorLog(), kLogError,
               u"opening the thumbnail database failed: " << e.getMessage());
    } catch (const std::exception& e) {
        VL_LOG(mirrorLog(), kLogError, u"opening the thumbnail database failed: " << e.what());
    }
    return false;
}

// A name beside `folder` that no entry has: "<folder>.damaged", then ".damaged2", ...
std::filesystem::path asideName(const std::filesystem::path& folder) {
    std::error_code error;
    for (int count = 1;; ++count) {
        std::filesystem::path aside = folder;
        aside += count == 1 ? ".damaged" : ".damaged" + std::to_string(count);
        if (!std::filesystem::exists(aside, error) && !error)
            return aside;
    }
}

}  // namespace

bool DsCache::openThumbnailDatabase() {
    VlDatabase* database = VlThumbnailManager::instance().getDatabase();
    // Without a configured database there is nothing to open (and no "db" protocol).
    if (database == nullptr || database->isOpen())
        return false;
    VlDataProtocolHandler* handler =
        VlDataProtocolManager::instance().handlerFor(VlDataLocator(u"db", u""));
    if (dynamic_cast<VlDBProtocolHandler*>(handler) == nullptr)
        return false;
    if (tryOpen(*database))
        return true;
    // Recovery has been tried by the open. Thumbnails are copies made from the photos' own
    // files, so a store of them that cannot be opened is set aside (kept, as any store the
    // program cannot read) and a new one opened in its place.
    const std::filesystem::path folder(database->location());
    if (folder.empty())
        return false;
    const std::filesystem::path aside = asideName(folder);
    std::error_code error;
    std::filesystem::rename(folder, aside, error);
    if (error) {
        VL_LOG_AT(mirrorLog(), kLogError,
                  u"the thumbnail store " << osUtf8ToWide(folder.string())
                                          << u" cannot be moved to " << osUtf8ToWide(aside.string())
                                          << u": " << osUtf8ToWide(error.message()));
        return false;
    }
    const std::string line = "photos: the thumbnail store in " + folder.string() +
                             " cannot be opened; it was moved to " + aside.string() +
                             " and a new one takes its place.";
    VL_LOG_AT(mirrorLog(), kLogError, osUtf8ToWide(line));
    std::cerr << line << std::endl;
    return tryOpen(*database);
}

void DsCache::waitThumbnailDatabase() {
    if (m_thumbnailOpened.valid())
        m_thumbnailOpened.wait();
}

void DsCache::attachResultSet(VlResultSet* resultSet) {
    m_resultSet = resultSet;
    m_resultSet->addListener(this);
    if (!m_uiGroup)
        setUiTaskManager(m_resultSet->getSession().getCallbackTaskManager());
    m_host.listenToSyncRefusals(this);
    m_host.listenToUnavailableUploads(this);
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
    VL_LOG(mirrorLog(), kLogDebug2, u"handleAdd " << object->getPath().getText());
    settleDetachedAlbum(nullptr);
    // The live query runs over "/", so it also brings what other users share with the user.
    // The user's root album, preferences and quota come from the user's own bucket alone:
    // another user's records of those types (planted in an album shared with the user, say)
    // are never taken as the user's.
    const bool mine = isMine(object->getPath());
    if (auto* album = dynamic_cast<VlAlbum*>(object)) {
        DsAlbumUserData::attach(*album);
        if (album->getAlbumType() == kRootAlbumType && mine) {
            initAlbumRoot(*album);
            checkReady();
        }
        if (!mine) {
            bindAlbum(*album);
            onForeignAlbumAdded(*album);
        } else if (album->getAlbumType() == kOrdinaryAlbumType && m_globalPrefs != nullptr &&
                   !m_globalPrefs->getPref(kPrefCreatedFirstAlbum)) {
            m_globalPrefs->setPref(kPrefCreatedFirstAlbum, true);
            m_host.saveGlobalPreferences(*m_globalPrefs);
        }
        return;
    }
    if (auto* photo = dynamic_cast<VlPhoto*>(object)) {
        VlPhotosStatusManager::instance().updatePhotoFiles(*photo);
        DsPhotoUserData::attach(*photo);
        return;
    }
    if (auto* group = dynamic_cast<VlContactGroup*>(object)) {
        onContactGroupAdded(*group);
        return;
    }
    if (auto* status = dynamic_cast<VlCommentStatus*>(object)) {
        // The read position of the user is hers alone.
        if (mine)
            onCommentStatusChanged(*status);
        return;
    }
    if (auto* metrics = dynamic_cast<VlResourceMetrics*>(object)) {
        if (mine)
            takeResourceMetrics(*metrics);
        return;
    }
    if (auto* global = dynamic_cast<VlPhotosDesktopGlobalPreferences*>(object)) {
        if (!mine)
            return;
        m_globalPrefs = global;
        if (VlPhotosDesktopPreferences* desktop = loadDesktopPreferences())
            m_host.applyGlobalPreferences(*desktop, *global);
        checkReady();
        return;
    }
    // Other types are ignored.
}

void DsCache::handleUpdate(VlDatastoreObject* object, bool) {
    settleDetachedAlbum(nullptr);
    // As for additions: the user's requests, read positions and quota are her own records.
    const bool mine = isMine(object->getPath());
    if (auto* album = dynamic_cast<VlAlbum*>(object)) {
        VL_LOG(mirrorLog(), kLogDebug2, u"handleUpdate::DsAlbum " << album->getPath().getText());
        CAlbum* node = nodeInSet(*album);
        if (node != nullptr && node->isOrdinaryAlbum()) {
            reparentAlbum(*album);
            m_albumSet->mainView().OnAlbumUpdated(node);
        }
        return;
    }
    if (auto* photo = dynamic_cast<VlPhoto*>(object)) {
        VlPhotosStatusManager::instance().updatePhotoFiles(*photo);
        if (auto* tiles = dynamic_cast<DsPhotoUserData*>(photo->getUserData()))
            tiles->refreshCaptions();
        notifyTilesChanged(*photo);
        return;
    }
    if (auto* contact = dynamic_cast<VlContact*>(object)) {
        onContactUpdated(*contact);
        return;
    }
    if (auto* info = dynamic_cast<VlReceivedShareInfo*>(object)) {
        onReceivedShareInfoUpdated(*info);
        return;
    }
    if (!mine)
        return;
    if (auto* request = dynamic_cast<VlShareListAddRequest*>(object)) {
        onShareAddRequestUpdated(*request);
        return;
    }
    if (auto* notice = dynamic_cast<VlShareUpdateNotificationRequest*>(object)) {
        onShareNotificationUpdated(*notice);
        return;
    }
    if (auto* unshare = dynamic_cast<VlShareListRmvRequest*>(object)) {
        onShareRemoveRequestUpdated(*unshare);
        return;
    }
    if (auto* status = dynamic_cast<VlCommentStatus*>(object)) {
        onCommentStatusChanged(*status);
        return;
    }
    if (auto* metrics = dynamic_cast<VlResourceMetrics*>(object))
        takeResourceMetrics(*metrics);
    // The global preferences are not re-read: the mirror keeps the live object.
}

void DsCache::handleRemove(VlDatastoreObject* object, bool) {
    VL_LOG(mirrorLog(), kLogDebug2, u"handleRemove " << object->getPath().getText());
    settleDetachedAlbum(nullptr);
    if (auto* photo = dynamic_cast<VlPhoto*>(object)) {
        VlPhotosStatusManager::instance().removePhotoFiles(*photo);
        // No tile outlives its photo, whether or not its albums' "files" said goodbye first.
        removePhotoTiles(*photo);
        return;
    }
    if (auto* group = dynamic_cast<VlContactGroup*>(object)) {
        onContactGroupRemoved(*group);
        return;
    }
    if (auto* contact = dynamic_cast<VlContact*>(object)) {
        onContactRemoved(*contact);
        return;
    }
    if (auto* album = dynamic_cast<VlAlbum*>(object)) {
        if (!isMine(album->getPath()))
            onForeignAlbumRemoved(*album);
    }
}

void DsCache::refVectorChange(VlDatastoreObject* owner, const std::u16string& vectorName,
                              VlDatastoreObject* member, int32_t changeType,
                              const VlRankedRef& newKey, const VlRankedRef&, bool) {
    auto* child = dynamic_cast<VlAlbum*>(member);
    const bool collectionInsert =
        changeType == kInsert && child != nullptr && vectorName == VlAlbum::kCollections;
    settleDetachedAlbum(collectionInsert ? child : nullptr);
    onRefVectorChanged(owner, vectorName, member, changeType, newKey);
}

void DsCache::onRefVectorChanged(VlDatastoreObject* owner, const std::u16string& vectorName,
                                 VlDatastoreObject* member, int32_t changeType,
                                 const VlRankedRef& position) {
    if (auto* group = dynamic_cast<VlContactGroup*>(owner)) {
        if (dynamic_cast<VlContact*>(member) != nullptr && vectorName == u"Contacts")
            onContactGroupMembersChanged(*group, *member, changeType);
        return;
    }
    auto* album = dynamic_cast<VlAlbum*>(owner);
    if (album == nullptr || member == nullptr)
        return;
    if (dynamic_cast<VlReceivedShareInfo*>(member) != nullptr &&
        vectorName == VlCollectionObject::kShareRecvInfo) {
        onReceivedShareInfoChanged(*album, *member, changeType);
        return;
    }
    CAlbum* node = nodeInSet(*album);
    if (node == nullptr)
        return;
    if (auto* photo = dynamic_cast<VlPhoto*>(member);
        photo != nullptr && vectorName == VlAlbum::kFiles) {
        onAlbumPhotosChanged(*album, *photo, changeType, position);
    } else if (auto* child = dynamic_cast<VlAlbum*>(member);
               child != nullptr && vectorName == VlAlbum::kCollections) {
        onAlbumChildrenChanged(*album, *child, changeType);
    } else if (dynamic_cast<VlComment*>(member) != nullptr && vectorName == VlAlbum::kComments) {
        onAlbumCommentsChanged(*album, *member, changeType);
    } else if (auto* element = dynamic_cast<VlShareListElem*>(member);
               element != nullptr && vectorName == VlCollectionObject::kShareList) {
        if (changeType == kInsert)
            resolveShareRecipient(*element);
        if (changeType == kInsert || changeType == kErase) {
            // The state text of another user's album follows whether the user is on its list.
            node->refreshSharedWithMe();
            node->updateStatusText(false, true);
            m_albumSet->mainView().OnRefVectorMemberAdded(album, element);
        }
    } else if (dynamic_cast<VlPermSetUpdateRequest*>(member) != nullptr &&
               vectorName == VlCollectionObject::kPendingAccessUpdates) {
        if (changeType == kInsert)
            m_albumSet->mainView().OnAlbumUpdated(node);
    } else if ((dynamic_cast<VlShareListAddRequest*>(member) != nullptr &&
                vectorName == VlCollectionObject::kPendingShares) ||
               (dynamic_cast<VlShareListRmvRequest*>(member) != nullptr &&
                vectorName == VlCollectionObject::kPendingUnshares)) {
        onPendingShareRequestChanged(*album, *member, changeType);
    }
    // Unknown vectors are ignored.
}

void DsCache::updatesComplete() {
    settleDetachedAlbum(nullptr);
    onInitialResults();
}

void DsCache::onInitialResults() {
    if (albumSetHasRoot() && m_albumSet->getRootAlbum()->getStoredAlbum() != nullptr)
        bindAlbum(*m_albumSet->getRootAlbum()->getStoredAlbum());
    m_initialResultsComplete = true;
    if (m_queryOpen) {
        m_notifyWithoutThrottle = true;
        m_host.reloadViews();
        m_host.startSyncManually();
    }
    checkReady();
}

void DsCache::checkReady() {
    if (m_readyPosted || !m_initialResultsComplete || !albumSetHasRoot() ||
        m_globalPrefs == nullptr || m_desktopPrefs == nullptr)
        return;
    m_readyPosted = true;
    reportUnfinishedImport();
    m_host.postReady();
    m_host.forwardSyncStatus();
}

void DsCache::takeResourceMetrics(VlResourceMetrics& metrics) {
    m_resourceMetrics = &metrics;
    readQuota();
    m_host.checkAccountLevelChange();
}

void DsCache::readQuota() {
    m_quota = m_resourceMetrics->getQuota(kQuotaResourceType);
    m_usage = m_resourceMetrics->getUsage(kQuotaResourceType);
    m_quotaKnown = true;
}

VlPhotosDesktopPreferences* DsCache::loadDesktopPreferences() {
    if (!m_desktopPrefs)
        m_desktopPrefs = m_host.loadDesktopPreferences();
    return m_desktopPrefs.get();
}

VlPhotosDesktopPreferences* DsCache::getDesktopPreferences() {
    if (m_desktopPrefs)
        return m_desktopPrefs.get();
    // A record that could not be read when the global preferences arrived comes now: it is
    // applied with them, and the mirror may now be ready.
    VlPhotosDesktopPreferences* desktop = loadDesktopPreferences();
    if (desktop != nullptr) {
        if (m_globalPrefs != nullptr)
            m_host.applyGlobalPreferences(*desktop, *m_globalPrefs);
        checkReady();
    }
    return desktop;
}

void DsCache::notifyPhotoChanged(VlPhoto& photo, int tileCount) {
    if (!passViewThrottle())
        return;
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
    issueQueries(session, listener, live, [this] { setQueryOpen(); });
    VL_LOG(mirrorLog(), kLogInfo, u"stop DsCache::executeMyAlbumQuery");
}

void DsCache::issueQueries(VlDatastoreSession& session, VlQueryListener* listener, VlQuery& live,
                           const std::function<void()>& beforeLiveOpens) {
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
          u"VlShareUpdateNotificationRequest", u"VlComment", u"VlCommentStatus",
          u"VlResourceMetrics", u"VlPhotosDesktopGlobalPreferences"})
        live.setTests(VlObjectType(type), nullptr, VlQuery::TestSpec::kNoLimit, 0);
    if (beforeLiveOpens)
        beforeLiveOpens();
    live.open(listener, VlQuery::kDefaultNotifyMask, false);
}

// ---- Albums in the interface model -------------------------------------------------------------

CAlbum* DsCache::nodeInSet(VlAlbum& album) const {
    CAlbum* node = albumNodeOf(album);
    return m_albumSet != nullptr && m_albumSet->containsAlbum(node) ? node : nullptr;
}

bool DsCache::albumSetHasRoot() const {
    return m_albumSet != nullptr && m_albumSet->getRootAlbum() != nullptr;
}

VlAlbum* DsCache::initAlbumRoot(VlAlbum& album) {
    if (m_albumSet == nullptr)
        return nullptr;
    if (albumSetHasRoot())
        return m_albumSet->getRootAlbum()->getStoredAlbum();
    if (!isMine(album.getPath()))
        return nullptr;
    m_albumSet->init(&album);
    if (m_initialResultsComplete)
        bindAlbum(album);
    return &album;
}

VlDatastoreSession* DsCache::applicationSession() const {
    return m_resultSet != nullptr ? &m_resultSet->getSession() : nullptr;
}

void DsCache::bindAlbum(VlAlbum& album) {
    if (m_resultSet == nullptr)
        return;
    if (isMine(album.getPath())) {
        album.setResultSet(m_resultSet->getOwnerHandle());
        album.getPendingAccessUpdates().open();
    }
    for (VlRefVector* vector : {&album.getFiles(), &album.getComments(), &album.getShareList(),
                                &album.getPendingShares(), &album.getPendingUnshares()})
        vector->open();
}

void DsCache::unbindAlbum(VlAlbum& album) {
    for (VlRefVector* vector : {&album.getFiles(), &album.getComments(), &album.getShareList()})
        if (vector->isOpen())
            vector->close();
}

void DsCache::settleDetachedAlbum(const VlAlbum* reinserted) {
    if (m_detachedAlbum == nullptr)
        return;
    if (reinserted != nullptr && albumNodeOf(*reinserted) == m_detachedAlbum)
        return;  // its insert moves it
    CAlbum* node = m_detachedAlbum;
    m_detachedAlbum = nullptr;
    if (m_albumSet != nullptr && m_albumSet->containsAlbum(node))
        m_albumSet->removeAlbum(node);
}

void DsCache::onAlbumChildrenChanged(VlAlbum& parent, VlAlbum& child, int32_t changeType) {
    CAlbum* parentNode = nodeInSet(parent);
    if (parentNode == nullptr)
        return;
    if (child.isGroupAlbum() && parentNode == m_albumSet->getRootAlbum())
        parentNode = m_albumSet->getOwnGroupsRoot();
    CAlbum* childNode = nodeInSet(child);
    if (changeType == kErase) {
        VL_LOG(mirrorLog(), kLogDebug2,
               u"RefVector remove album:" << child.getPath().getText() << u" from album:"
                                          << parent.getPath().getText());
        if (childNode != nullptr && parentNode->indexOfChild(childNode) != -1)
            m_detachedAlbum = childNode;
        return;
    }
    if (changeType != kInsert)
        return;
    if (childNode == nullptr) {
        VL_LOG(mirrorLog(), kLogDebug2,
               u"RefVector add album:" << child.getDisplayName() << child.getPath().getText()
                                       << u" to album:" << parent.getPath().getText());
        takeCreatedName(child.getPath().getText());
        bool select = false;
        {
            std::lock_guard<std::mutex> hold(m_importLock);
            select = !m_import.albumToSelect.empty() && child.getPath() == m_import.albumToSelect;
            if (select) {
                m_import.albumToSelect = VlPath();
                m_import.photoToSelect = VlPath();
                m_import.firstPhotoAlbum = child.getPath();
            }
        }
        m_albumSet->createAlbumNode(&child, parentNode, select);
        if (nodeInSet(child) != nullptr)
            bindAlbum(child);
        return;
    }
    VL_LOG(mirrorLog(), kLogDebug2,
           u"RefVector re-parent album:" << child.getPath().getText() << u" to album:"
                                         << parent.getPath().getText());
    if (m_detachedAlbum == childNode)
        m_detachedAlbum = nullptr;
    if (parentNode->indexOfChild(childNode) == -1)
        m_albumSet->moveAlbum(childNode, parentNode);
}

void DsCache::reparentAlbum(VlAlbum& album) {
    CAlbum* node = nodeInSet(album);
    if (node == nullptr)
        return;
    VlAlbum* parent = getParentAlbum(album);
    const bool mine = isMine(album.getPath());
    if (parent == nullptr && mine)
        return;
    CAlbum* newParent = nullptr;
    if (album.isGroupAlbum())
        newParent = mine ? m_albumSet->getOwnGroupsRoot() : m_albumSet->getReceivedGroupsRoot();
    else if (mine)
        newParent = nodeInSet(*parent);
    // Another user's album goes under its owner's contact node, which the contacts provide.
    if (newParent != nullptr && newParent != node->getParent())
        m_albumSet->moveAlbum(node, newParent);
}

VlPath DsCache::createAlbum(const std::u16string& name, bool isPublic, bool isGroup,
                            const VlPath& parent) {
    // Only the user's own albums take new albums: another user's album is not the user's to
    // change (its vectors are not even open here), and nothing is saved for a refused one.
    if (m_resultSet == nullptr || !isAlbumAlive(parent) || !isMine(parent))
        return VlPath();
    VlAlbum* parentAlbum = getAlbum(parent);
    if (parentAlbum == nullptr)
        return VlPath();
    VlResultSet** handle = m_resultSet->getOwnerHandle();
    auto album = std::make_unique<VlAlbum>();
    album->setAlbumType(kOrdinaryAlbumType);
    album->setDisplayName(name);
    // The store gives the album a unique leaf in the user's bucket.
    album->setObjDsId(nullptr, m_basePath);
    // A group album is one from its first save: its node, made as it joins the result set with
    // its place, goes where group albums go.
    album->setGroupAlbumFlag(isGroup);
    // Its place at the end of the parent's "collections" is its own membership, saved in the
    // one save that stores the album: an album the store (or the service) holds is never
    // without its place in the album set, whenever the program ends.
    VlRefVector& collections = parentAlbum->getCollections();
    reservePlace(collections, collections.end(), parent, *album, {});
    if (VlResultSet::saveObject(handle, *album) != 0) {
        VL_LOG(mirrorLog(), kLogError, u"createAlbum: saving album " << name << u" failed");
        return VlPath();
    }
    const VlPath path = album->getPath();
    ImportState before;
    {
        std::lock_guard<std::mutex> hold(m_importLock);
        before = m_import;
        m_import.createdPaths.push_back(path.getText());
        if (m_import.importStarting) {
            m_import.albumToSelect = path;
            m_import.photoToSelect = VlPath();
            m_import.importStarting = false;
        }
    }
    auto* live = dynamic_cast<VlAlbum*>(VlResultSet::addObject(handle, std::move(album)));
    if (live == nullptr)
        return VlPath();
    bindAlbum(*live);
    // The rights follow on the live album, whose permission changes travel through its vectors
    // as requests of their own. An album whose rights the store refused is not the album asked
    // for (a group album nobody may add to, an album not public): it is taken out again and not
    // created, as when its first save is refused.
    VlDatastoreSession& session = m_resultSet->getSession();
    bool rightsSaved = !isGroup || live->setGroupAlbum(true, true, session);
    rightsSaved = rightsSaved && (!isPublic || live->setPublic(true, session));
    if (!rightsSaved) {
        VL_LOG(mirrorLog(), kLogError,
               u"createAlbum: saving the rights of album "
                   << name << u" failed; the album is removed again");
        withdrawCreatedAlbum(*live, before);
        return VlPath();
    }
    // The result set announces only what the store delivers, and the store's echo finds the
    // membership already in place: the node is made here, as an insert would make it. The
    // parent may have gone while the album was saved.
    parentAlbum = getAlbum(parent);
    if (parentAlbum != nullptr && nodeInSet(*live) == nullptr)
        onAlbumChildrenChanged(*parentAlbum, *live, kInsert);
    return path;
}

void DsCache::withdrawCreatedAlbum(VlAlbum& album, const ImportState& before) {
    const VlPath path = album.getPath();
    unbindAlbum(album);
    // Paths only from here: each removal may delete live objects. Its newest pending request
    // carries all its rights asked so far.
    std::vector<VlPath> doomed;
    VlRefVector& pending = album.getPendingAccessUpdates();
    if (pending.isOpen())
        for (auto it = pending.begin(); it != pending.end(); ++it)
            doomed.push_back(it.getPath());
    doomed.push_back(path);
    for (const VlPath& each : doomed)
        if (m_resultSet->removeObject(each) != 0)
            VL_LOG(mirrorLog(), kLogError,
                   u"createAlbum: removing " << each.getText() << u" failed");
    std::lock_guard<std::mutex> hold(m_importLock);
    auto& created = m_import.createdPaths;
    created.erase(std::remove(created.begin(), created.end(), path.getText()), created.end());
    if (m_import.albumToSelect == path) {
        m_import.albumToSelect = before.albumToSelect;
        m_import.photoToSelect = before.photoToSelect;
        m_import.importStarting = before.importStarting;
    }
}

void DsCache::reservePlace(VlRefVector& vector, const VlRefVector::iterator& before,
                           const VlPath& owner, VlDatastoreObject& member,
                           const VlRefVector::MayRenumber& mayRenumber) {
    std::vector<VlDatastoreObject*> renumbered;
    const auto [lower, upper] = vector.reserve(before, 1, renumbered, mayRenumber);
    for (VlDatastoreObject* moved : renumbered)
        VlResultSet::saveObjectAsync(m_resultSet->getOwnerHandle(), *moved);
    member.addMembership(owner, vector.getName(), vl_rank::insertRank(lower, upper));
}

bool DsCache::takeCreatedName(const std::u16string& pathText) {
    std::lock_guard<std::mutex> hold(m_importLock);
    std::vector<std::u16string>& created = m_import.createdPaths;
    auto it = std::find_if(created.begin(), created.end(), [&](const std::u16string& entry) {
        return equalIgnoringCase(entry, pathText);
    });
    if (it == created.end())
        return false;
    created.erase(it);
    return true;
}

void DsCache::setImportStarting(bool starting) {
    std::lock_guard<std::mutex> hold(m_importLock);
    m_import.importStarting = starting;
}
