// Copying a stored photo into an album: a new photo that replicates the source's record and
// files, in the destination's bucket.
#include <optional>
#include <set>
#include <string>

#include "datastore/file/vl_file_info.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/filecache/vl_file_reference.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "graphics/format/vl_photo_io.h"
#include "import/import_tasks.h"
#include "import/replicate_photo_task.h"
#include "mirror/ds_cache.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"

namespace {

VlLogger* replicateLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.dscache");
    return s_log;
}

// Files of a copy the program holds become the copy's own: uploaded like an import's and served
// to everyone who may read the copy, where its source's may be out of their reach.
void ownCopiedFiles(VlDatastoreSession& session, const VlPath& photoPath) {
    std::unique_ptr<VlDatastoreObject> object;
    auto* photo =
        session.getObject(photoPath, object) == 0 ? dynamic_cast<VlPhoto*>(object.get()) : nullptr;
    if (photo == nullptr) {
        VL_LOG(replicateLog(), kLogError, u"No copy at " << photoPath.getText() << u" to finish");
        return;
    }
    bool owned = false;
    for (const std::u16string key : {VlImg::kVariantDownsized, VlImg::kVariantOriginal}) {
        VlFileInfo* info = photo->getFileInfo(key);
        if (info != nullptr && info->getSourceFilePath() && info->hasLocalCopy()) {
            info->setSourceFilePath(std::nullopt);
            info->setFileDataSynced(true);
            owned = true;
        }
    }
    if (owned && session.saveObject(*photo) != 0)
        VL_LOG(replicateLog(), kLogError,
               u"The copy " << photoPath.getText() << u" could not take its files over");
}

}  // namespace

void DsCache::copyPhotoToAlbum(VlPhoto& photo, VlAlbum& album, VlDatastoreObject* before) {
    const bool keep = getOriginalsQuotaKind() != 2;
    replicatePhotoInto(album, photo, before, &keep);
}

void DsCache::replicatePhoto(VlAlbum& album, VlPhoto& photo, VlDatastoreObject* before) {
    replicatePhotoInto(album, photo, before, nullptr);
}

void DsCache::replicatePhotoInto(VlAlbum& album, VlPhoto& source, VlDatastoreObject* before,
                                 const bool* keepOriginal) {
    VlDatastoreSession* session = applicationSession();
    if (session == nullptr || m_resultSet == nullptr)
        return;
    const VlPath albumPath = album.getPath();
    const auto bucket = static_cast<int32_t>(albumPath.getParent().getBucketId());
    VlPath reserved;
    if (session->reserveDsId(bucket, reserved) != 0) {
        VL_LOG(replicateLog(), kLogError,
               u"Could not reserve a photo id to copy " << source.getPath().getText());
        return;
    }
    auto photo = std::make_unique<VlPhoto>();
    photo->replicateFileGroup(source, reserved,
                              {VlImg::kVariantOriginal, VlImg::kVariantDownsized});
    // The copy belongs to the destination only, not to the albums that hold the source.
    std::vector<VlPath> filedIn;
    for (const auto& [key, membership] : photo->getMemberships())
        if (membership.getVectorName() == VlAlbum::kFiles)
            filedIn.push_back(membership.getVectorPath());
    for (const VlPath& owner : filedIn)
        photo->markMembershipRemoved(owner, VlAlbum::kFiles);
    // The keep decision is about the copy's original. The source may be another user's photo:
    // marking its original temporary would have its owner's original dropped after upload.
    if (keepOriginal != nullptr)
        setOriginalTemporary(*photo, *this, source.getSourceFileSize(), *keepOriginal);
    // A source never saved yet took the copy among its files' copy destinations; any other
    // source is unchanged (and may be another user's, whose save the service would refuse).
    if (source.getChangeId() == 0)
        VlResultSet::saveObjectAsync(m_resultSet->getOwnerHandle(), source);
    if (!m_storeGroup)
        return;
    // The status line counts the copy as an import until its task posts that it ended.
    if (m_uiGroup)
        m_uiGroup->addTask(new ImportStatusTask(m_uiManager, ImportStatusTask::kStarted));
    const VlPath beforePath = before != nullptr ? before->getPath() : VlPath();
    m_storeGroup->addTask(new DsReplicatePhotoHelperTask(*this, m_pool.get(), source.getPath(),
                                                         std::move(photo), albumPath, beforePath));
}

DsReplicatePhotoHelperTask::DsReplicatePhotoHelperTask(DsCache& cache, VlTaskManager* pool,
                                                       VlPath source,
                                                       std::unique_ptr<VlPhoto> photo, VlPath album,
                                                       VlPath insertBefore)
    : VlTask(pool, 0),
      m_cache(cache),
      m_source(std::move(source)),
      m_photo(std::move(photo)),
      m_album(std::move(album)),
      m_insertBefore(std::move(insertBefore)) {
    m_cache.storeTaskQueued();
}

DsReplicatePhotoHelperTask::~DsReplicatePhotoHelperTask() {
    m_cache.storeTaskDone();
}

void DsReplicatePhotoHelperTask::execute() {
    m_cache.storeTaskRunning(true);
    try {
        replicate();
    } catch (const VlException& e) {
        VL_LOG(replicateLog(), kLogError,
               u"Copying " << m_source.getText() << u" failed: " << e.getMessage());
    } catch (const std::exception& e) {
        VL_LOG(replicateLog(), kLogError,
               u"Copying " << m_source.getText() << u" failed: " << e.what());
    } catch (...) {
        VL_LOG(replicateLog(), kLogError, u"Copying " << m_source.getText() << u" failed");
    }
    if (VlTaskGroup* ui = m_cache.uiGroup())
        ui->addTask(new ImportStatusTask(m_cache.uiTaskManager(), ImportStatusTask::kFinished));
    m_cache.storeTaskRunning(false);
}

void DsReplicatePhotoHelperTask::replicate() {
    VlResultSet* resultSet = m_cache.resultSet();
    if (resultSet == nullptr || !m_photo)
        return;
    const VlPath photoPath = m_photo->getPath();
    if (!m_cache.isMine(photoPath))
        m_photo->setContributor(m_cache.loginUserName());
    m_photo->setIceEditHash(u"NONE");
    // Stored, with its album entry, before its file is asked for: the file cache reads the
    // record from the store.
    if (!m_cache.savePhotoIntoAlbum(std::move(m_photo), m_album, m_insertBefore)) {
        VL_LOG(replicateLog(), kLogError, u"Could not save the copy " << photoPath.getText());
        return;
    }
    // Taking a reference copies the downsized file from the source's; it is released at once.
    std::unique_ptr<VlFileReference> reference;
    VlFileCacheManager::instance().getCachedFileReference(reference, photoPath, u"Photos",
                                                          VlImg::kVariantDownsized);
    reference.reset();
    // A copy into another user's album is read by people who may not read its source (one of
    // her other albums as much as one of the guest's own).
    if (!m_cache.isMine(photoPath)) {
        VlFileCacheManager::instance().getCachedFileReference(reference, photoPath, u"Photos",
                                                              VlImg::kVariantOriginal);
        reference.reset();
        if (VlDatastoreSession* session = m_cache.applicationSession())
            ownCopiedFiles(*session, photoPath);
    }
    if (!copyThumbnail(m_source, photoPath))
        VL_LOG(replicateLog(), kLogWarning, u"No thumbnail to copy from " << m_source.getText());
    if (VlTaskGroup* ui = m_cache.uiGroup()) {
        DsCache* cache = &m_cache;
        const VlPath album = m_album;
        ui->addTask(new VlInvokeFunctionTask(
            ui, [cache, album, photoPath] { cache->showStoredPhoto(album, photoPath); }));
    }
}
