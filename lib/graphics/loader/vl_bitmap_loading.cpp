#include "graphics/loader/vl_bitmap_loading.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "datastore/db/vl_database.h"
#include "datastore/file/vl_file_info.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/filecache/vl_file_reference.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/thumbnail/vl_thumbnail_manager.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_bitmap_resize.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/cache/vl_bitmap_cache_entry.h"
#include "graphics/cache/vl_bitmap_path_list.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/edit/vl_photo_renderer.h"
#include "graphics/format/vl_data_locator.h"
#include "graphics/format/vl_image.h"
#include "graphics/format/vl_photo_io.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "graphics/loader/vl_bitmap_file_source.h"
#include "graphics/loader/vl_bitmap_task.h"
#include "photo/image/vl_img.h"

namespace {

VlLogger* loadingLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"graphics.bitmapbgloader");
    return s_log;
}

// The thumbnail store is open: a thumbnail that cannot be saved then will not be saved later.
bool thumbnailStoreOpen() {
    VlDatabase* database = VlThumbnailManager::instance().getDatabase();
    return database != nullptr && database->isOpen();
}

constexpr int32_t kNotLoaded = 3;

VlPhotoEditOps& editOps() {
    return VlBitmapBGLoader::instance().editOps();
}

// Straightening and red-eye removal, which must see the picture before it is scaled.
void renderPassZero(const VlBitmapRequest& request, std::unique_ptr<VlBitmap>& bitmap) {
    if (request.m_applyEdits && request.m_photo != nullptr &&
        request.m_photo->hasDeskewOrRedEye()) {
        bitmap = applyPhotoEdits(std::move(bitmap), *request.m_photo, kPassRedEyeDeskew, editOps());
    }
}

// Every other edit, on the scaled picture.
void renderPassOne(const VlBitmapRequest& request, std::unique_ptr<VlBitmap>& bitmap) {
    if (request.m_applyEdits && request.m_photo != nullptr) {
        bitmap = applyPhotoEdits(*bitmap, *request.m_photo, kPassOtherEdits, editOps());
    }
}

// The rendering of a stored photo's request from the file at `locator`, at the wanted size as
// `fit` bounds it: decoded at the size the unedited source must have for it and rendered with
// both passes around the cubic scale, or, when the file already carries the edits, decoded at
// that size and only scaled. Returns the decode status (4 for a request without a stored
// photo); `scaled` tells whether the scale succeeded (the bitmap is rendered either way).
int32_t decodeAndRender(const VlDataLocator& locator, const VlBitmapRequest& request,
                        void (*fit)(int32_t&, int32_t&), bool fileIsEdited,
                        std::unique_ptr<VlBitmap>& bitmap, bool& scaled) {
    scaled = false;
    if (request.m_isFile || request.m_photo == nullptr) {
        return 4;
    }
    int32_t width = request.wantedWidth();
    int32_t height = request.wantedHeight();
    fit(width, height);
    VlImageRegion hint;
    hint.width = width;
    hint.height = height;
    if (!fileIsEdited) {
        request.m_photo->getSourceSizeForEdited(hint.width, hint.height);
    }
    VlImage image;
    const int32_t status = loadImageFromLocator(locator, bitmap.get(), &hint, image);
    if (status != 0) {
        return status;
    }
    if (!fileIsEdited) {
        renderPassZero(request, bitmap);
    }
    if (std::unique_ptr<VlBitmap> smaller = scaleBitmap(*bitmap, width, height, kResizeCubic)) {
        bitmap = std::move(smaller);
        scaled = true;
    }
    if (!fileIsEdited) {
        renderPassOne(request, bitmap);
    }
    return 0;
}

VlDatastoreSession& saveSession() {
    VlDatastoreSession* session = VlBitmapCache::getSession();
    return session != nullptr ? *session : VlBitmapBGLoader::instance().session();
}

// Records the written "edited" file in the stored photo. Only the member and the local edit hash
// change, on a fresh copy of the photo, so that a caption or edit saved meanwhile survives.
bool savePhotoWithEdited(VlImg& refPhoto, const VlFileInfo& member, const std::u16string& hash) {
    VlDatastoreSession& session = saveSession();
    std::unique_ptr<VlDatastoreObject> object;
    VlImg* target = &refPhoto;
    if (session.getObject(refPhoto.getPath(), object) == 0) {
        if (auto* fresh = dynamic_cast<VlImg*>(object.get())) {
            target = fresh;
        }
    }
    if (target != &refPhoto) {
        if (VlFileInfo* existing = target->getFileInfo(VlImg::kVariantEdited)) {
            *existing = member;
        } else {
            target->addLocalFile(VlImg::kVariantEdited, member);
        }
        target->setLocalEditHash(hash);
    }
    if (session.saveObject(*target) != 0) {
        VL_LOG_AT(loadingLog(), kLogError,
                  u"Could not save photo " << refPhoto.getPath().getText());
        return false;
    }
    VlBitmapBGLoader::instance().fileSource().cacheLocalFile(*target, VlImg::kVariantEdited,
                                                             VlFileCacheManager::kDefaultCacheName);
    return true;
}

// Writes the rendering as refPhoto's "edited" file and records it; false when anything fails.
bool saveEdited(VlImg& refPhoto, const VlBitmapRequest& request,
                std::unique_ptr<VlBitmap>& bitmap) {
    if (refPhoto.getFileInfo(VlImg::kVariantEdited) == nullptr) {
        VlFileInfo member;
        member.setExtension(u".jpg");
        member.setCacheName(VlFileCacheManager::kDefaultCacheName);
        refPhoto.addLocalFile(VlImg::kVariantEdited, member);
    }
    VlPath target;
    if (!refPhoto.constructFilePath(target, VlImg::kVariantEdited,
                                    &VlBitmapBGLoader::instance().session())) {
        return false;
    }
    std::error_code error;
    std::filesystem::create_directories(
        std::filesystem::path(wideToOsUtf8(target.getText())).parent_path(), error);
    VlImage image;
    const VlDataLocator locator(u"file", target.getText());
    // Pass 1 is already rendered: the file is written as it is.
    if (storeBitmap(*request.m_photo, bitmap, locator, image, request.m_applyEdits, false, false) !=
        0) {
        return false;
    }
    VlFileInfo* member = refPhoto.getFileInfo(VlImg::kVariantEdited);
    member->initFromFile(target, false);
    const std::u16string hash = request.editSignature();
    refPhoto.setLocalEditHash(hash);
    return savePhotoWithEdited(refPhoto, *member, hash);
}

}  // namespace

int32_t loadAndSaveEdited(VlImg* refPhoto, const VlBitmapRequest& request,
                          const VlDataLocator& locator, std::u16string& signature,
                          std::unique_ptr<VlBitmap>& bitmap) {
    bool scaled = false;
    const int32_t status = decodeAndRender(locator, request, fitToLargeSize, false, bitmap, scaled);
    if (status != 0) {
        return status;
    }
    // Kept as the "edited" file whether or not the scale succeeded; the view wants the
    // rendering even when it cannot be kept.
    const std::u16string& path = request.m_path.getText();
    if (refPhoto != nullptr && !failedSavePaths().contains(path)) {
        bool saved = false;
        try {
            saved = saveEdited(*refPhoto, request, bitmap);
        } catch (const VlException& e) {
            VL_LOG_AT(loadingLog(), kLogError,
                      u"Could not save the edited file of " << path << u": " << e.getMessage());
        }
        if (!saved) {
            failedSavePaths().add(path);
            if (refPhoto->getFileInfo(VlImg::kVariantEdited) != nullptr) {
                refPhoto->removeFile(VlImg::kVariantEdited);
            }
        }
    }
    signature = request.editSignature();
    return 0;
}

int32_t loadAndSaveThumbnail(const VlDataLocator& locator, std::unique_ptr<VlBitmap>& bitmap,
                             const VlBitmapRequest& request, std::u16string& signature,
                             bool fileIsEdited) {
    bool scaled = false;
    const int32_t status =
        decodeAndRender(locator, request, fitToThumbnailSize, fileIsEdited, bitmap, scaled);
    if (status != 0) {
        return status;
    }
    const std::u16string& path = request.m_path.getText();
    if (scaled && !failedSavePaths().contains(path)) {
        VlImage image;
        const VlDataLocator record(u"db", thumbnailRecordPath(request.m_path));
        int32_t saved = 4;
        try {
            saved = storeBitmap(*request.m_photo, bitmap, record, image, request.m_applyEdits,
                                false, true);
        } catch (const VlException& e) {
            VL_LOG_AT(loadingLog(), kLogError,
                      u"Could not save the thumbnail of " << path << u": " << e.getMessage());
        }
        // A save while the thumbnail store is still being opened (or set aside and made anew
        // after damage) is no failure of this photo: the next request saves it.
        if (saved != 0 && thumbnailStoreOpen()) {
            failedSavePaths().add(path);
        }
    }
    signature = request.editSignature();
    return 0;
}

bool loadBitmapForRequest(const VlBitmapRequest& request, const std::u16string& variant,
                          VlBitmapCache& cache, std::unique_ptr<VlFileReference> reference) {
    VlImg* refPhoto = reference ? dynamic_cast<VlImg*>(&reference->getFileGroup()) : nullptr;
    const std::u16string fileSignature = refPhoto != nullptr && variant == VlImg::kVariantEdited
                                             ? refPhoto->getLocalEditHash()
                                             : std::u16string();
    auto bitmap = std::make_unique<VlBitmap>();
    std::u16string signature;
    int32_t status = kNotLoaded;
    if (request.isSmall()) {
        // Whatever keeps the quick path from answering (no record yet, a stale or damaged one),
        // the files are tried next.
        if (loadSmallSynchronously(request, *bitmap, signature) != 0) {
            bitmap = std::make_unique<VlBitmap>();
            signature.clear();
        } else {
            status = 0;
        }
    }
    if (status == kNotLoaded) {
        VlPath filePath;
        bool sigOk = true;
        if (request.m_isFile) {
            filePath = request.m_path;
        } else if (!reference || reference->getFileInfo() == nullptr) {
            return false;
        } else {
            filePath = reference->getFileInfo()->getLocalPath();
            sigOk = fileSignature == request.editSignature();
        }
        const VlDataLocator locator(u"file", filePath.getText());
        try {
            if (!request.m_isFile && request.isSmall()) {
                status = loadAndSaveThumbnail(locator, bitmap, request, signature, sigOk);
            } else if (!sigOk) {
                if (variant == VlImg::kVariantEdited) {
                    return false;  // a stale rendering: find another file
                }
                status = loadAndSaveEdited(refPhoto, request, locator, signature, bitmap);
            } else {
                VlImage image;
                status = loadImageFromLocator(locator, bitmap.get(), &request.m_region, image);
                if (status == 0) {
                    signature = fileSignature;
                }
            }
        } catch (const VlGraphicsException& e) {
            status = e.getCode() != 0 ? e.getCode() : kNotLoaded;
        }
    }
    if (request.m_kind == kRequestPrepareOnly) {
        return true;  // only the variant files and the record were wanted
    }
    if (status == 0) {
        VlBitmapCacheEntry loaded;
        loaded.m_bitmap = std::move(bitmap);
        loaded.m_rotation =
            request.m_applyEdits && request.m_photo != nullptr ? request.m_photo->getRotation() : 0;
        loaded.m_editSignature = signature;
        loaded.m_loaded = true;
        loaded.m_stamp = cache.nextStamp();
        std::unique_ptr<VlBitmapCacheEntry> scaled;
        try {
            scaled = cache.scaleToRequest(loaded, request, true, false);
        } catch (const VlGraphicsException& e) {
            status = e.getCode();
        }
        if (status == 0 && scaled) {
            auto copy = std::make_unique<VlBitmapRequest>(
                request.m_path, nullptr, request.m_applyEdits, request.m_omitStraighten,
                request.m_isFile, request.m_region, request.m_kind, request.m_callback);
            VlBitmapBGLoader::instance().postStore(
                std::make_unique<VlBitmapStoreTask>(&cache, std::move(copy), std::move(scaled)));
        }
        return true;
    }
    if (status == 4) {
        unreadableBitmapPaths().add(request.m_path.getText());
    }
    return true;
}
