/*
 * Waits for a photo's file, decodes it, stores it as a bitmap and asks the desktop to show that
 * bitmap. start() makes the request and lets go of the listener; one of the three handlers then
 * ends it through finish(), which posts the message, if there is one, and the deletion to the UI
 * group. The finished flag is shared by the handlers and the destructor: it makes later callbacks
 * return at once and tells the destructor that no request is left to cancel.
 */
#include "ui/content/vl_set_as_desktop_file_ref_listener.h"

#include <unistd.h>

#include <filesystem>

#include "datastore/file/vl_file_info.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_data_locator.h"
#include "graphics/format/vl_image.h"
#include "graphics/loader/vl_bitmap_file_source.h"
#include "mirror/ds_cache.h"
#include "platform/os/wallpaper/vl_wallpaper.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/user_data_folder.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/notices/box_owner.h"

namespace {

void showFailure() {
    // Told once the download ended: the window the person is in by then owns it.
    const std::u16string text = loadResWString(VlSetAsDesktopFileRefListener::kFailedText);
    const std::u16string caption = loadResWString(res_id::kWarningCaption);
    ui::MessageBox(boxOwner(), text.c_str(), caption.c_str(), ui::MB_OK);
}

}  // namespace

VlSetAsDesktopFileRefListener::VlSetAsDesktopFileRefListener(const VlPath& photoPath,
                                                             std::u16string key,
                                                             VlDatastoreSession& session,
                                                             std::u16string wallpaperPath)
    : VlFileRefListener(session),
      m_photoPath(photoPath),
      m_strKey(std::move(key)),
      m_strWallpaperPath(std::move(wallpaperPath)) {}

// A request still open is cancelled, so the source does not call back into a deleted listener.
// m_source is null when the request was refused, and then there is nothing to cancel.
VlSetAsDesktopFileRefListener::~VlSetAsDesktopFileRefListener() {
    stop();
    if (m_source != nullptr && !m_bFinished) {
        m_source->cancelFileRefListener(m_photoPath, m_strKey, this);
    }
}

// The listener is released only after the source has accepted the request; on refusal the
// unique_ptr still owns it and deletes it on return. Being on the UI thread matters: the deletion
// posted by finish() is run by the UI group, so it cannot overtake the lines after the request.
void VlSetAsDesktopFileRefListener::start(std::unique_ptr<VlSetAsDesktopFileRefListener> listener,
                                          uint32_t priority, VlBitmapFileSource& source) {
    VlSetAsDesktopFileRefListener* self = listener.get();
    if (!source.getFileReference(self, self->m_photoPath, self->m_strKey, priority)) {
        VL_LOG(CVelmorantDlg::log(), kLogError,
               u"Set as Desktop could not request " << self->m_photoPath.getText());
        return;
    }
    self->m_source = &source;
    listener.release();
}

// Reads a string resource, so it is called on the UI thread and the result is handed to the
// constructor; the handlers use that stored copy.
std::u16string VlSetAsDesktopFileRefListener::wallpaperPath() {
    return GetUserDataFolder().getText() + u"/" + loadResWString(kFileNameText);
}

void VlSetAsDesktopFileRefListener::handleFileReference(
    std::unique_ptr<VlFileReference> reference) {
    if (m_bFinished)
        return;
    // No reference ends the request quietly: finish(false) shows no box but still has the listener
    // deleted.
    if (reference == nullptr) {
        finish(false);
        return;
    }
    const std::u16string source = reference->getFileInfo()->getLocalPath().getText();
    const bool made = makeWallpaper(source);
    // Released only after makeWallpaper() has read the file, since the reference stands for the
    // cached file being used.
    reference->release();
    // The meaning turns round here: makeWallpaper() returns true for success, finish() takes true
    // for failure.
    finish(!made);
}

void VlSetAsDesktopFileRefListener::handleReferenceFailure() {
    if (m_bFinished)
        return;
    VL_LOG(CVelmorantDlg::log(), kLogError,
           u"Set as Desktop found no file for " << m_photoPath.getText());
    finish(true);
}

void VlSetAsDesktopFileRefListener::handleDownloadFailed() {
    if (m_bFinished)
        return;
    VL_LOG(CVelmorantDlg::log(), kLogError,
           u"Set as Desktop could not download " << m_photoPath.getText());
    finish(true);
}

// Works in three steps, decode, store and set, and each failure is logged and returns false, which
// the caller turns into the message box. The target is not touched until the decoding has
// succeeded.
bool VlSetAsDesktopFileRefListener::makeWallpaper(const std::u16string& source) {
    // An undecodable file would otherwise become an empty wallpaper: stop before writing.
    VlImage image;
    VlBitmap bitmap;
    // Starts as a failure value; 0 is the only status taken as success.
    int32_t status = -1;
    try {
        status = VlDataFormatManager::instance().load(VlDataLocator(u"file", source), image,
                                                      &bitmap, nullptr);
    } catch (const std::exception& e) {
        VL_LOG(CVelmorantDlg::log(), kLogError,
               u"Set as Desktop could not read " << source << u": " << e.what());
        return false;
    }
    // A status of 0 is not enough: a bitmap without pixel data is turned away too.
    if (status != 0 || bitmap.bits() == nullptr) {
        VL_LOG(CVelmorantDlg::log(), kLogError,
               u"Set as Desktop could not read " << source << u": " << status);
        return false;
    }

    const std::u16string& target = m_strWallpaperPath;
    std::error_code error;
    // With the error_code argument a failure to create the folder does not throw. The code is not
    // looked at, because a missing folder shows itself when the store below fails.
    std::filesystem::create_directories(std::filesystem::path(wideToOsUtf8(target)).parent_path(),
                                        error);
    VlImage written;
    status = VlDataFormatManager::instance().store(VlDataLocator(u"file", target), written, bitmap);
    if (status != 0) {
        // No half-written wallpaper is left for the desktop to show.
        ::unlink(wideToOsUtf8(target).c_str());
        VL_LOG(CVelmorantDlg::log(), kLogError,
               u"Set as Desktop could not write " << target << u": " << status);
        return false;
    }

    std::string reason;
    // If the desktop refuses, the stored file stays where it is and only the reason is logged.
    if (!vl_os::setDesktopWallpaper(wideToOsUtf8(target), &reason)) {
        VL_LOG(CVelmorantDlg::log(), kLogError,
               u"Set as Desktop could not set the wallpaper: " << osUtf8ToWide(reason));
        return false;
    }
    return true;
}

void VlSetAsDesktopFileRefListener::finish(bool failed) {
    // Set before anything is posted, so a further callback returns early and the destructor does
    // not cancel a request that has already ended.
    m_bFinished = true;
    DsCache* mirror = DsCache::instance();
    VlTaskGroup* ui = mirror != nullptr ? mirror->uiGroup() : nullptr;
    if (ui == nullptr) {
        // No window to tell and no UI thread to delete it on: the listener stays (rare: only
        // while the program ends).
        return;
    }
    // The last use of this object on the calling thread: once the task is queued, the UI thread
    // may delete the listener at any moment, so nothing after this call may touch a member. The
    // box comes before the deletion, and both happen in the one task.
    ui->addTask(new VlInvokeFunctionTask(ui, [this, failed] {
        if (failed) {
            showFailure();
        }
        delete this;
    }));
}
