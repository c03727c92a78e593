/*
 * Turns files and folders on disk into photos in albums. A walk over a folder queues one store per
 * importable file, and each store task hands its file to DsCache::storeNewPhoto; the free
 * functions decode a file, write its downsized copy and thumbnail, and link the variants to the
 * photo. The tasks report to the shared DsCache in pairs (queued and done, running true and false,
 * walk started and ended), and these have to stay balanced on the ways out. Status counts are not
 * changed by the pool's tasks themselves but by small tasks they post to the UI group.
 */
#include "import/import_tasks.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <system_error>

#include "datastore/file/vl_file_info.h"
#include "datastore/file/vl_local_file_identity.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"
#include "framework/task/vl_task_group.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_bitmap_resize.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "graphics/edit/vl_photo_renderer.h"
#include "graphics/format/vl_data_format.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_data_protocol_manager.h"
#include "graphics/format/vl_image.h"
#include "graphics/format/vl_photo_io.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/ds_album_user_data.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/os/shell/vl_folder_listing.h"
#include "ports/main_frame_sink.h"
#include "status/vl_photos_status_manager.h"

namespace {

VlLogger* importLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.import");
    return s_log;
}

constexpr const char16_t* kDownsized = u"jpg1600x1200";
constexpr const char16_t* kOriginal = u"orig";
constexpr const char16_t* kPhotosCache = u"Photos";
// Reasons a file of a folder walk is not stored, as the import's reports tell them apart.
constexpr const char16_t* kNotImportable = u"not importable";
constexpr const char16_t* kCouldNotBeRead = u"could not be read";
constexpr int32_t kLongSide = 1600;

std::string osPath(const VlPath& path) {
    return wideToOsUtf8(path.getText());
}

// An empty result means that no local path could be built; the caller tests for that, as there is
// no separate success flag.
VlPath downsizedPath(DsCache& cache, const VlPhoto& photo) {
    VlPath path;
    if (!photo.constructFilePath(path, kDownsized, cache.fileSession()))
        path.clear();
    return path;
}

// Used to clean up after another failure, also from inside a catch block, so a removal error is
// dropped: throwing it would replace the failure being handled.
void removeFile(const VlPath& path) {
    if (path.empty())
        return;
    std::error_code ignored;
    std::filesystem::remove(osPath(path), ignored);
}

}  // namespace

// ---- tasks ----

DsStoreNewPhotoTask::DsStoreNewPhotoTask(DsCache& cache, VlTaskManager* pool, VlPath source,
                                         VlPath album, VlPath insertBefore, bool keepOriginal,
                                         uint64_t order)
    : VlTask(pool, 0),
      m_cache(cache),
      m_source(std::move(source)),
      m_album(std::move(album)),
      m_insertBefore(std::move(insertBefore)),
      m_keepOriginal(keepOriginal),
      m_order(order) {
    // Counted when the task is made and taken back in the destructor, so a task dropped before it
    // runs still balances the count and gets its end line in the journal. The member is read below
    // because the parameter `source` has already been moved from.
    m_cache.storeTaskQueued();
    m_cache.importJournal().queued(m_source.getText());
}

DsStoreNewPhotoTask::~DsStoreNewPhotoTask() {
    m_cache.importJournal().ended(m_source.getText());
    m_cache.storeTaskDone();
}

// No exception leaves this method, so the finished count and storeTaskRunning(false) at the end
// are reached even when the store throws. Only thrown failures are passed to notStored() here; one
// that storeNewPhoto handles without throwing is not seen by this task.
void DsStoreNewPhotoTask::execute() {
    m_cache.storeTaskRunning(true);
    m_cache.waitThumbnailDatabase();
    try {
        m_cache.storeNewPhoto(m_source, m_album, m_insertBefore, m_keepOriginal, m_order);
    } catch (const VlException& e) {
        VL_LOG(importLog(), kLogError,
               u"Storing " << m_source.getText() << u" failed: " << e.getMessage());
        m_cache.notStored(m_source, u"could not be saved");
    } catch (const std::exception& e) {
        VL_LOG(importLog(), kLogError,
               u"Storing " << m_source.getText() << u" failed: " << e.what());
        m_cache.notStored(m_source, u"could not be saved");
    } catch (...) {
        VL_LOG(importLog(), kLogError, u"Storing " << m_source.getText() << u" failed");
        m_cache.notStored(m_source, u"could not be saved");
    }
    if (VlTaskGroup* ui = m_cache.uiGroup())
        ui->addTask(new ImportStatusTask(m_cache.uiTaskManager(), ImportStatusTask::kFinished));
    m_cache.storeTaskRunning(false);
}

ImportStatusTask::ImportStatusTask(VlTaskManager* ui, int32_t mode) : VlTask(ui, 1), m_mode(mode) {}

// Each kFinished takes back one kStarted, so whoever queues a store has to post the start as well.
// A mode outside the enum changes nothing.
void ImportStatusTask::execute() {
    VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    switch (m_mode) {
        case kStarted:
            status.incrementImports();
            break;
        case kFinished:
            status.decrementImports();
            break;
        case kReset:
            status.resetImports();
            break;
        default:
            break;
    }
}

DsSetUnannouncedPhotosTask::DsSetUnannouncedPhotosTask(DsCache& cache, VlTaskManager* ui,
                                                       VlPath album)
    : VlTask(ui, 0), m_cache(cache), m_album(std::move(album)) {}

// The album is looked up by path when the task runs, not when it is posted, since it may be gone
// by then; in that case nothing is marked. The callback is told even when the album has no node.
void DsSetUnannouncedPhotosTask::execute() {
    VlAlbum* album = m_cache.getAlbum(m_album);
    if (album == nullptr)
        return;
    if (CAlbum* node = albumNodeOf(*album))
        node->markUnannounced();
    if (const auto& mark = m_cache.importInterface().markUnannounced)
        mark(m_album);
}

VlTraversalStatusTask::VlTraversalStatusTask(VlTaskManager* ui, bool countUp)
    : VlTask(ui, 1), m_countUp(countUp) {}

// CImportTask posts only the count down when its walk ends, so the matching count up has to come
// from the code that queues the walk.
void VlTraversalStatusTask::execute() {
    if (m_countUp)
        VlPhotosStatusManager::instance().incrementScans();
    else
        VlPhotosStatusManager::instance().decrementScans();
}

// ---- the folder walk ----

CImportTask::CImportTask(DsCache& cache, VlTaskManager* pool, VlPath folder, bool recursive,
                         bool albumPerFolder, VlPath targetAlbum)
    : VlTask(pool, 1),
      m_cache(cache),
      m_folder(std::move(folder)),
      m_recursive(recursive),
      m_albumPerFolder(albumPerFolder),
      m_targetAlbum(std::move(targetAlbum)) {
    // A walk counts among the store tasks from construction to destruction, so the cache sees work
    // outstanding before the first file is queued.
    m_cache.storeTaskQueued();
}

CImportTask::~CImportTask() {
    m_cache.storeTaskDone();
}

void CImportTask::cancel() {
    // The flag has to be set before the base class waits for the running walk; the other way
    // round, the wait would last until the whole tree was walked.
    m_cancelled = true;
    VlTask::cancel();
}

// With no main frame set, only the cancelled flag can stop the walk.
bool CImportTask::mayGoOn() const {
    if (m_cancelled)
        return false;
    MainFrameSink* frame = m_cache.importInterface().mainFrame;
    return frame == nullptr || !frame->isQuitting();
}

void CImportTask::execute() {
    m_cache.storeTaskRunning(true);
    m_cache.walkStarted(this);
    try {
        if (m_targetAlbum.empty()) {
            VL_LOG(importLog(), 5,
                   u"Folder import of " << m_folder.getText() << u" refused: no target album");
        } else {
            std::vector<ImportFolderEntry> entries;
            // Entry 0 is the target album and its own parent. The albums made during the walk hang
            // from it, and the recursion in getFolderAlbum() stops at it.
            entries.push_back({u"", 0, m_targetAlbum});
            std::vector<Ancestor> descent;
            importFolder(0, osPath(m_folder), entries, descent);
        }
    } catch (const VlException& e) {
        VL_LOG(importLog(), kLogError, u"Folder import failed: " << e.getMessage());
    } catch (const std::exception& e) {
        VL_LOG(importLog(), kLogError, u"Folder import failed: " << e.what());
    }
    m_cache.walkEnded(this);
    if (VlTaskGroup* ui = m_cache.uiGroup())
        ui->addTask(new VlTraversalStatusTask(m_cache.uiTaskManager(), false));
    m_cache.storeTaskRunning(false);
}

// False means that the program was found quitting on entry, and it ends the loops of the folders
// above too. A cancelled, looping or unlistable folder answers true, so that its siblings still
// get their turn; after a cancel, the caller's own mayGoOn() stops the loop at the next entry.
bool CImportTask::importFolder(size_t parent, const std::string& folder,
                               std::vector<ImportFolderEntry>& entries,
                               std::vector<Ancestor>& descent) {
    MainFrameSink* frame = m_cache.importInterface().mainFrame;
    if (frame != nullptr && frame->isQuitting())
        return false;
    if (m_cancelled)
        return true;

    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0)
        return true;
    // stat() follows symbolic links, so a folder is recognised by device and inode rather than by
    // its path. Only the folders above it are compared: if /p/a/link points to /p, it has the
    // numbers of /p and is refused, while a link to the sibling /p/b is walked like a folder of
    // its own. Without this check a link to a parent would be entered again and again.
    const Ancestor self{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
    for (const Ancestor& a : descent) {
        if (a.device == self.device && a.inode == self.inode) {
            VL_LOG(importLog(), 5,
                   u"Not entering " << osUtf8ToWide(folder) << u": it lies on its own path");
            return true;
        }
    }

    // Entries are referred to by index because the vector grows during the recursion, which can
    // move its elements. The starting folder gets an entry too: for /pics/trip, entry 1 is "trip"
    // with parent 0, an album inside the target. Without an album per folder, the index stays 0
    // for the whole walk.
    size_t current = parent;
    if (m_albumPerFolder) {
        entries.push_back({importFolderName(osUtf8ToWide(folder)), parent, VlPath()});
        current = entries.size() - 1;
    }

    // Name order, as the platform the import was made for lists a folder: the album's photos
    // come in the same order on every file system.
    const auto listing = vl_os::listFolderInNameOrder(folder);
    if (!listing) {
        // Told like a file that cannot be read; its album, made only for a first photo, is
        // never made.
        m_cache.notStored(VlPath(osUtf8ToWide(folder)), kCouldNotBeRead);
        return true;
    }
    // Pushed only after the early returns, so that none of them has to pop; both ways out of the
    // loop below reach the pop.
    descent.push_back(self);
    const std::string prefix = (!folder.empty() && folder.back() == '/') ? folder : folder + "/";
    bool goOn = true;
    for (const std::string& name : *listing) {
        if (!mayGoOn())
            break;
        const std::string path = prefix + name;
        struct stat entryInfo {};
        // An entry whose stat() fails, such as a dangling link, is not taken for a folder; it goes
        // on as a file and is judged by its extension.
        const bool isFolder = ::stat(path.c_str(), &entryInfo) == 0 && S_ISDIR(entryInfo.st_mode);
        if (isFolder) {
            // Without recursion a subfolder is passed over silently and is not counted as a file
            // that was not stored.
            if (m_recursive && !importFolder(current, path, entries, descent)) {
                goOn = false;
                break;
            }
            continue;
        }
        const std::u16string widePath = osUtf8ToWide(path);
        if (!IsImportableImageFile(VlDataLocator(u"file", widePath))) {
            // Counted with the files that could not be stored, so that the status line's
            // count is the report's.
            m_cache.countNotStored(VlPath(widePath), kNotImportable);
            continue;
        }
        // The reference holds only until the next push_back to `entries`, which a later subfolder
        // may cause, so it must not be kept beyond this round of the loop.
        const ImportFolderEntry& album = getFolderAlbum(current, entries);
        // The album may have taken a while: the walk may have been cancelled meanwhile.
        if (!album.albumPath.empty() && !m_cancelled)
            m_cache.queueStoreNewPhoto(VlPath(widePath), album.albumPath, VlPath());
    }
    descent.pop_back();
    return goOn;
}

// Makes albums on demand, outermost first, so a folder tree without importable files makes none.
// With target T, "trip" as entry 1 and "day1" as entry 2 below it, the first photo in day1 asks
// for 2, which asks for 1, which asks for 0 and gets T; then trip is made in T and day1 in trip.
// If creation gives an empty path, nothing is made below it and the next file tries again.
ImportFolderEntry& CImportTask::getFolderAlbum(size_t index,
                                               std::vector<ImportFolderEntry>& entries) {
    if (entries[index].albumPath.empty() && index != 0) {
        const size_t parent = entries[index].parent;
        const VlPath parentAlbum = getFolderAlbum(parent, entries).albumPath;
        if (!parentAlbum.empty())
            entries[index].albumPath = m_cache.createImportAlbum(entries[index].name, parentAlbum);
    }
    return entries[index];
}

// ---- helpers ----

bool IsImportableImageFile(const VlDataLocator& locator) {
    // The extension is what follows the last "." of the file name itself.
    const std::u16string& path = locator.m_strPath;
    // Refused before a handler is looked up: "/a.b/c", whose last dot at 2 lies before its last
    // slash at 4, and "photo.", where nothing follows the dot. The contents are not read here, so
    // a file that passes may still fail to decode later.
    const size_t slash = path.rfind(u'/');
    const size_t dot = path.rfind(u'.');
    if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash) ||
        dot + 1 == path.size())
        return false;
    return VlDataFormatManager::instance().findHandler(locator) != nullptr;
}

std::u16string importFolderName(const std::u16string& folderPath) {
    const size_t slash = folderPath.rfind(u'/');
    if (slash == std::u16string::npos)
        return folderPath;
    return folderPath.substr(slash + 1);
}

void downsizedSize(int32_t width, int32_t height, int32_t decodedWidth, int32_t decodedHeight,
                   int32_t& outWidth, int32_t& outHeight) {
    outWidth = width;
    outHeight = height;
    const int64_t longSide = std::max(width, height);
    if (longSide > kLongSide) {
        // For example, 4000 x 3000 gives 1600 x (3000 * 1600 / 4000) = 1600 x 1200, and 3000 x
        // 4000 gives 1200 x 1600. The product is taken in 64 bits because it passes the 32-bit
        // range once a side exceeds 1342177.
        if (width >= height) {
            outWidth = kLongSide;
            outHeight = static_cast<int32_t>(int64_t{height} * kLongSide / width);
        } else {
            outHeight = kLongSide;
            outWidth = static_cast<int32_t>(int64_t{width} * kLongSide / height);
        }
    }
    // If the decoder delivered less than the target on either side, its whole size is used, so
    // nothing is enlarged: 4000 x 3000 decoded at 1000 x 750 stays 1000 x 750.
    if (decodedWidth < outWidth || decodedHeight < outHeight) {
        outWidth = decodedWidth;
        outHeight = decodedHeight;
    }
}

bool addVariantFile(VlPhoto& photo, const std::u16string& key, const std::u16string& extension,
                    bool inPhotosCache) {
    VlFileInfo info;
    info.setExtension(extension);
    // The original gets no cache name, as it is linked to the person's own file and not to a copy
    // in the cache.
    if (inPhotosCache)
        info.setCacheName(kPhotosCache);
    photo.addGlobalFile(key, info);
    return true;
}

bool linkVariantFile(DsCache& cache, const std::u16string& key, VlPhoto& photo, uint32_t priority,
                     const VlPath& path) {
    VlFileInfo* info = photo.getFileInfo(key);
    if (info == nullptr)
        return false;
    info->setUploadPriority(priority);
    VlPath target = path;
    if (target.empty()) {
        photo.constructFilePath(target, key, cache.fileSession());
    }
    // Only VlIoException becomes a false answer with a message to the user. Other exceptions pass
    // through, so the caller has to undo its work for both outcomes.
    try {
        // The original stays the person's own file, where it lies: what it is now is kept, so
        // that only these bytes are ever uploaded as the photo's original.
        if (key == kOriginal)
            vl_local_file::linkWithIdentity(*info, target, true);
        else
            info->initFromFile(target, true);
    } catch (const VlIoException&) {
        cache.tellUser(u"File does not exist at " + target.getText());
        return false;
    }
    return true;
}

bool setOriginalTemporary(VlImg& photo, DsCache& cache, int64_t size, bool keep) {
    VlFileInfo* original = photo.getFileInfo(kOriginal);
    if (original == nullptr)
        return false;
    // Set before the quota is asked, so that both ways out leave a definite value. True with
    // `keep` off means that the choice was applied, not that the original is kept.
    original->setFileDataTemporary(!keep);
    if (!keep)
        return true;
    if (!cache.checkOriginalsQuota(size)) {
        original->setFileDataTemporary(true);
        return false;
    }
    return true;
}

bool importPhotoFile(VlPhoto& photo, DsCache& cache, const VlPath& source, bool keepOriginal,
                     bool* unreadable) {
    // A caller that passes no `unreadable` gets this local instead, so the flag can be set without
    // further tests. It starts as true, so the early returns while reading need not set it.
    bool ignored = false;
    bool& readFailed = unreadable != nullptr ? *unreadable : ignored;
    readFailed = true;
    const VlDataLocator locator(u"file", source.getText());
    // The full size first, so that the decoder need only deliver what the copy needs.
    std::unique_ptr<VlImage> info = readImageInfo(locator);
    if (!info)
        return false;
    const int64_t sourceWidth = info->m_rect.width();
    const int64_t sourceHeight = info->m_rect.height();
    // Checked before the casts below, which would change a value above INT32_MAX; a side of zero
    // or less would leave nothing to scale.
    if (sourceWidth <= 0 || sourceHeight <= 0 || sourceWidth > INT32_MAX ||
        sourceHeight > INT32_MAX)
        return false;
    const auto width = static_cast<int32_t>(sourceWidth);
    const auto height = static_cast<int32_t>(sourceHeight);

    VlImageRegion hint;
    hint.rect = info->m_rect;
    // The full size is passed as the decoded size too, so the result is the plain target: a 4000 x
    // 3000 source asks for 1600 x 1200. What the decoder really delivers may differ, so the size
    // is worked out again from the bitmap further down.
    downsizedSize(width, height, width, height, hint.width, hint.height);
    VlImage image;
    image.m_extractExif = true;
    auto decoded = std::make_unique<VlBitmap>();
    std::error_code sizeError;
    if (loadImageFromLocator(locator, decoded.get(), &hint, image) != kFormatOk)
        return false;
    // Asked with an error code, so a file that vanished after decoding counts as unreadable
    // instead of throwing.
    const auto fileSize = std::filesystem::file_size(osPath(source), sizeError);
    if (sizeError)
        return false;
    readFailed = false;  // from here on what fails is writing

    VlDataFormatHandler* handler = VlDataFormatManager::instance().findHandler(locator);
    if (handler != nullptr && handler->name() == u"raw")
        photo.setPreferredVariantDownsized();

    // "nef" and ".nef" both become ".nef"; an empty extension stays empty.
    std::u16string extension = source.getExtension();
    if (!extension.empty() && extension[0] != u'.')
        extension = u"." + extension;
    // Both members have to exist before the calls that follow: setOriginalTemporary() and
    // linkVariantFile() look them up and answer false when they find none.
    addVariantFile(photo, kDownsized, u".jpg", true);
    addVariantFile(photo, kOriginal, extension, false);

    // The answer is ignored on purpose: a quota refusal makes the original temporary but does not
    // fail the import.
    setOriginalTemporary(photo, cache, static_cast<int64_t>(fileSize), keepOriginal);

    const VlPath copyPath = downsizedPath(cache, photo);
    if (copyPath.empty())
        return false;
    std::error_code dirError;
    std::filesystem::create_directories(std::filesystem::path(osPath(copyPath)).parent_path(),
                                        dirError);

    int32_t copyWidth = 0;
    int32_t copyHeight = 0;
    downsizedSize(width, height, decoded->width(), decoded->height(), copyWidth, copyHeight);
    auto downsized = std::make_unique<VlBitmap>();
    if (resizeBitmap(copyWidth, *decoded, copyHeight, *downsized, 2) != 0)
        return false;
    // The thumbnail's size is fitted from the copy's, but its pixels come from the decoded bitmap,
    // so they are resampled once and not twice.
    int32_t thumbWidth = copyWidth;
    int32_t thumbHeight = copyHeight;
    fitToThumbnailSize(thumbWidth, thumbHeight);
    auto thumbnail = std::make_unique<VlBitmap>();
    if (resizeBitmap(thumbWidth, *decoded, thumbHeight, *thumbnail, 2) != 0)
        return false;
    // No longer needed; released before encoding so that the decoded bitmap does not stay in
    // memory beside the two smaller ones.
    decoded.reset();

    photo.setSourceSize(width, height);
    photo.setImportPath(source);
    // The field has 32 bits, so larger sizes are capped: 5368709120 bytes are recorded as
    // 4294967295, where a plain cast would give 1073741824. The quota check above was given the
    // uncapped size.
    photo.setSourceFileSize(static_cast<uint32_t>(std::min<uintmax_t>(fileSize, UINT32_MAX)));
    applyExif(photo, image);
    if (!cache.isMine(photo.getPath()))
        photo.setContributor(cache.loginUserName());

    VlImage out;
    if (VlDataFormatManager::instance().store(VlDataLocator(u"file", copyPath.getText()), out,
                                              *downsized) != kFormatOk) {
        // A failed store may leave part of a file. No thumbnail record has been written yet, so
        // the file is all there is to remove.
        removeFile(copyPath);
        return false;
    }
    const VlDataLocator thumbLocator(u"db", thumbnailRecordPath(photo.getPath()));
    // From here on a failure, thrown or not, leaves neither file nor record behind.
    auto leaveNothing = [&] {
        removeFile(copyPath);
        VlDataProtocolManager::instance().remove(thumbLocator);
    };
    try {
        if (storeBitmap(photo, thumbnail, thumbLocator, out, false, false, true) != kFormatOk) {
            leaveNothing();
            return false;
        }
        if (cache.beforeLinkHook)
            cache.beforeLinkHook(source);
        // Linked last, once the copy and the thumbnail record are written. If the source has gone
        // since it was decoded, the second link fails and the copy and record are taken back. Only
        // those are undone: `photo` still carries the sizes, EXIF data and members set above, so
        // after a false answer it does not describe a finished import.
        if (!linkVariantFile(cache, kDownsized, photo, 3, copyPath) ||
            !linkVariantFile(cache, kOriginal, photo, 0, source)) {
            leaveNothing();
            return false;
        }
    } catch (...) {
        leaveNothing();
        // Passed on after the cleanup, so that the caller still learns the reason.
        throw;
    }
    return true;
}
