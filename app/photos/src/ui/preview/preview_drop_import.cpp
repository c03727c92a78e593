/*
 * Sorts dropped paths into folders, importable photos and the rest, and hands the first two to the
 * DsCache import. scanDroppedPaths only classifies, while importDroppedPaths opens the import with
 * beginImport and then queues each path in the given order. That order matters, because a folder
 * changes the target for the paths after it.
 */
#include "ui/preview/preview_drop_import.h"

#include <filesystem>

#include "graphics/format/vl_data_locator.h"
#include "import/import_tasks.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"

namespace {

bool isFolder(const std::u16string& path) {
    std::error_code error;
    // The error_code overload reports a missing or unreadable path as false instead of throwing.
    return std::filesystem::is_directory(std::filesystem::path(path), error);
}

bool isImportablePhoto(const std::u16string& path) {
    return IsImportableImageFile(VlDataLocator(u"file", path));
}

}  // namespace

PreviewDropScan scanDroppedPaths(const std::vector<std::u16string>& paths) {
    PreviewDropScan scan;
    for (const std::u16string& path : paths) {
        if (isFolder(path)) {
            scan.hasFolders = true;
        } else if (isImportablePhoto(path)) {
            scan.hasPhotos = true;
        }
        if (scan.hasFolders && scan.hasPhotos) {
            break;
        }
    }
    return scan;
}

bool importDroppedPaths(const std::vector<std::u16string>& paths, CAlbum* target,
                        CAlbumSet* albumSet, int marker) {
    DsCache* mirror = DsCache::instance();
    if (paths.empty() || target == nullptr || albumSet == nullptr || mirror == nullptr) {
        return false;
    }
    CAlbum* root = albumSet->getRootAlbum();
    // Runs before the loop, which may replace target, so the ownership passed is that of the album
    // the drop was made on.
    mirror->beginImport(true, target->isMine());
    const VlPath rootPath = root != nullptr && root->getStoredAlbum() != nullptr
                                ? root->getStoredAlbum()->getPath()
                                : VlPath();
    for (const std::u16string& path : paths) {
        if (isFolder(path)) {
            mirror->startFolderImport(VlPath(path), true, true, rootPath);
            // Once a folder went to the root, the files after it follow it there.
            target = root;
            continue;
        }
        if (!isImportablePhoto(path)) {
            continue;  // files no handler takes are skipped
        }
        VlPath album;
        VlPath before;
        // For the root album, album and before both stay empty. The null test is needed because
        // target becomes null after a folder when there is no root.
        if (target != root && target != nullptr && target->getStoredAlbum() != nullptr) {
            album = target->getStoredAlbum()->getPath();
            // Marker 2 gives index 3, so the new photo is queued before the photo now at 3. Marker
            // -1 stays negative and leaves before empty.
            const int index = marker >= 0 ? marker + 1 : marker;
            if (index >= 0) {
                if (CPhoto* next = target->getPhoto(index)) {
                    before = next->getReference().path;
                }
            }
        }
        mirror->queueStoreNewPhoto(VlPath(path), album, before);
    }
    // True means the import was begun, even if every path was skipped.
    return true;
}
