// The main content view's Set as Desktop Background.
#include <memory>

#include "datastore/file/vl_file_info.h"
#include "datastore/filecache/vl_file_reference.h"
#include "framework/log/vl_log.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "graphics/loader/vl_bitmap_file_source.h"
#include "model/c_photo.h"
#include "photo/image/vl_img.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/vl_set_as_desktop_file_ref_listener.h"

namespace {

// Makes the one selected photo the desktop wallpaper by way of a cached or downloaded file. The
// photo's path is looked up in the file source's cache, first under the original's key and then
// under the large copy's, and the key that is settled on goes to a listener started on that same
// file source. Nothing starts when neither file is cached and the server has no large copy.
constexpr const char16_t* kPhotosCache = u"Photos";
constexpr const char16_t* kOriginalKey = u"orig";
constexpr const char16_t* kLargeCopyKey = u"jpg1600x1200";
constexpr uint32_t kDownloadPriority = 4;

}  // namespace

void CVelmorantDlg::SetAsDesktopBackground() {
    if (IsImportViewCurrent() || m_albumSet.getSelectionCount() != 1) {
        return;
    }
    CPhoto* photo = m_albumSet.getSelectedPhoto(0);
    VlPhoto* stored = photo != nullptr ? photo->getStoredPhoto() : nullptr;
    if (stored == nullptr) {
        return;
    }
    const VlPath path = stored->getPath();
    VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
    VlBitmapFileSource& files = loader.fileSource();

    // A local original is best; a local 1600-pixel copy spares a download.
    std::unique_ptr<VlFileReference> local;
    std::u16string key = kOriginalKey;
    if (!files.getCachedFileReference(local, path, kPhotosCache, key)) {
        key = kLargeCopyKey;
        if (!files.getCachedFileReference(local, path, kPhotosCache, key)) {
            // Both lookups missed, so key now names the large copy, and its presence on the server
            // decides whether a download can be tried at all.
            const VlFileInfo* info = stored->getFileInfo(kLargeCopyKey);
            if (info == nullptr || !info->isPresentOnServer()) {
                VL_LOG(CVelmorantDlg::log(), kLogDebug2,
                       u"Can't Set as Desktop because " << path.getText()
                                                        << u" is not present on server");
                return;
            }
        }
    }
    VlSetAsDesktopFileRefListener::start(
        std::make_unique<VlSetAsDesktopFileRefListener>(
            path, key, loader.session(), VlSetAsDesktopFileRefListener::wallpaperPath()),
        kDownloadPriority, files);
    // The lookup only served to choose the key; the listener was given path and key, not this
    // reference.
    if (local != nullptr) {
        local->release();
    }
}
