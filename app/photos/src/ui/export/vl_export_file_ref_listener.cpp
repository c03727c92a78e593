/*
 * Writes one exported photo as soon as its file is available, by copying the file or by decoding,
 * editing, scaling and encoding it. start() queues the count up and hands the listener to the file
 * source; handleFileReference then does the writing, while the two failure handlers record that no
 * file came. All three end in finish(), whose m_bFinished flag makes later callbacks do nothing.
 * finish() queues the count down and sees that the batch hears the result once.
 */
#include "ui/export/vl_export_file_ref_listener.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "datastore/file/vl_file_info.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_manager.h"
#include "framework/task/vl_task_group.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/bitmap/vl_bitmap.h"
#include "graphics/bitmap/vl_bitmap_resize.h"
#include "graphics/edit/vl_photo_renderer.h"
#include "graphics/format/vl_data_format_manager.h"
#include "graphics/format/vl_data_locator.h"
#include "graphics/format/vl_file_io.h"
#include "graphics/format/vl_image.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "photo/image/vl_img.h"
#include "ui/export/export_batch.h"
#include "ui/export/export_names.h"
#include "ui/export/vl_export_status_task.h"

namespace {

VlLogger* exportLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"photos.export");
    return s_log;
}

// The finished count, which also tells the export how its writer ended and deletes it.
class VlExportFinishedTask : public VlExportStatusTask {
  public:
    explicit VlExportFinishedTask(VlExportFileRefListener* listener)
        : VlExportStatusTask(false), m_listener(listener) {}
    // The task owns the listener from finish() on, so the listener lives until the task itself is
    // deleted, after execute() has used it.
    ~VlExportFinishedTask() override { delete m_listener; }
    void execute() override {
        VlExportStatusTask::execute();
        m_listener->tellBatch();
    }

  private:
    VlExportFileRefListener* m_listener;
};

// Called after a successful claim whose writing failed, so that no empty or half-written file
// stays under the claimed name.
bool removeClaimed(const std::u16string& path) {
    return ::unlink(wideToOsUtf8(path).c_str()) == 0;
}

}  // namespace

// Returns the path really written, which can carry a later number than `outputPath`, or an empty
// string on failure with the reason in `error`. The reason is an errno value, 0 when unknown, or
// ExportBatch::kNotReadable.
std::u16string writeExportFile(const std::u16string& source, const VlImg& photo, VlImage& image,
                               const std::u16string& outputPath, int32_t width, int32_t height,
                               int* error) {
    int ignored = 0;
    int& why = error != nullptr ? *error : ignored;
    why = 0;
    std::u16string path = outputPath;
    if (IsExportCopyAsIs(photo, width)) {
        if (const int claimed = claimExportPath(path); claimed != 0) {
            why = claimed;
            VL_LOG(exportLog(), 5, u"Export could not create " << path << u": " << claimed);
            return {};
        }
        // Cleared so that a failure that sets no errno is reported as unknown rather than with a
        // stale number.
        errno = 0;
        if (!copyFile(source, path)) {
            // Read before the removal, whose unlink may overwrite errno.
            why = errno;
            removeClaimed(path);
            VL_LOG(exportLog(), 5, u"Export could not copy " << source << u" to " << path);
            return {};
        }
        return path;
    }

    // Receives what the loader reads about the source; the file written below takes its image data
    // from the caller's `image` instead.
    VlImage reading;
    auto bitmap = std::make_unique<VlBitmap>();
    if (loadImageFromLocator(VlDataLocator(u"file", source), bitmap.get(), nullptr, reading) != 0) {
        why = ExportBatch::kNotReadable;
        VL_LOG(exportLog(), 5, u"Export could not read " << source);
        return {};
    }
    try {
        if (!photo.getMasterEditHash().empty()) {
            bitmap = applyPhotoEdits(std::move(bitmap), photo, kPassAll);
            // The edits have turned the pixels; an Orientation tag would make viewers turn them
            // again.
            image.m_rotation = 0;
        }
        // Neither value asks for scaling. -2 has already returned as a copy, so here this spares
        // -1, the original size of a photo with edits.
        if (width != -1 && width != -2) {
            // The larger requested side goes to the picture's longer side, whichever way the
            // request was given. For 1024 by 768, a 4000 by 3000 picture gets width 1024 and a
            // 3000 by 4000 one gets height 1024; a square goes by height.
            const int32_t longer = std::max(width, height);
            if (bitmap->height() < bitmap->width()) {
                scaleToWidth(*bitmap, longer);
            } else {
                scaleToHeight(*bitmap, longer);
            }
        }
    } catch (const std::exception& e) {
        why = ExportBatch::kNotReadable;
        VL_LOG(exportLog(), 5, u"Export could not render " << source << u": " << e.what());
        return {};
    }

    // Claimed only after reading and rendering have succeeded, so those failures leave nothing on
    // disk to remove.
    if (const int claimed = claimExportPath(path); claimed != 0) {
        why = claimed;
        VL_LOG(exportLog(), 5, u"Export could not create " << path << u": " << claimed);
        return {};
    }
    errno = 0;
    const int32_t status =
        VlDataFormatManager::instance().store(VlDataLocator(u"file", path), image, *bitmap);
    if (status != 0) {
        // The batch gets errno, for which the system has a text; the format manager's own status
        // goes only to the log.
        why = errno;
        removeClaimed(path);
        VL_LOG(exportLog(), 5, u"Export could not write " << path << u": " << status);
        return {};
    }
    return path;
}

VlExportFileRefListener::VlExportFileRefListener(const VlPath& photoPath, const VlPhoto& photo,
                                                 std::u16string key, std::unique_ptr<VlImage> image,
                                                 std::u16string outputPath,
                                                 VlDatastoreSession& session, int32_t width,
                                                 int32_t height, VlTaskGroup* statusGroup)
    : VlFileRefListener(session),
      m_photoPath(photoPath),
      m_strKey(std::move(key)),
      m_iWidth(width),
      m_iHeight(height),
      m_image(std::move(image)),
      m_strOutputPath(std::move(outputPath)),
      m_photoCopy(std::make_unique<VlPhoto>()),
      m_statusGroup(statusGroup) {
    // A copy, so that edits made while the file downloads do not change this export.
    m_photoCopy->copyEditsFrom(photo);
}

VlExportFileRefListener::~VlExportFileRefListener() {
    stop();
    // Cancels only a request that may still hold this pointer: one handed over by start() and not
    // yet finished. Another source is left alone, because the cancel call goes to the file cache
    // manager.
    if (m_bOwnedByRequest && !m_bFinished && m_source == &ExportFileSource::fileCache()) {
        VlFileCacheManager::instance().cancelFileRefListener(m_photoPath, m_strKey, this);
    }
}

bool ExportFileSource::isLocal(const VlPath& groupPath, const std::u16string& key) {
    std::unique_ptr<VlFileReference> reference;
    return VlFileCacheManager::instance().getCachedFileReference(reference, groupPath, u"Photos",
                                                                 key);
}

bool ExportFileSource::request(VlFileRefListener* listener, const VlPath& groupPath,
                               const std::u16string& key, uint32_t priority) {
    return VlFileCacheManager::instance().getFileReference(listener, groupPath, key, priority);
}

VlDatastoreSession& ExportFileSource::session() {
    return VlBitmapBGLoader::instance().session();
}

ExportFileSource& ExportFileSource::fileCache() {
    // One instance for the whole program, as the listener's destructor recognises the file cache
    // by this object's address.
    static ExportFileSource s_source;
    return s_source;
}

void VlExportFileRefListener::start(std::unique_ptr<VlExportFileRefListener> listener,
                                    uint32_t priority, ExportFileSource& source) {
    // Queued before the request, so that an answer arriving during the request cannot queue its
    // count down first.
    VlExportStatusTask::queue(listener->m_statusGroup, true);
    VlExportFileRefListener* self = listener.release();
    self->m_bOwnedByRequest = true;
    self->m_source = &source;
    // The request may answer before it returns, so ownership and source are set beforehand. After
    // a true result `self` must not be touched: it may already be finished and deleted.
    if (!source.request(self, self->m_photoPath, self->m_strKey, priority)) {
        self->handleReferenceFailure();
    }
}

void VlExportFileRefListener::handleFileReference(std::unique_ptr<VlFileReference> reference) {
    if (m_bFinished)
        return;
    const std::u16string source = reference->getFileInfo()->getLocalPath().getText();
    // Uses the edits copied at construction, not the photo's present ones. An empty returned path
    // is the sign of failure, and m_iError then holds the reason.
    m_bWritten = !writeExportFile(source, *m_photoCopy, *m_image, m_strOutputPath, m_iWidth,
                                  m_iHeight, &m_iError)
                      .empty();
    if (!m_bWritten) {
        VL_LOG(exportLog(), 5, u"Export failed for " << m_photoPath.getText());
    }
    // Released only after the writing, since the reference stands for the local file that was
    // being read.
    reference->release();
    finish();
}

void VlExportFileRefListener::handleReferenceFailure() {
    if (m_bFinished)
        return;
    VL_LOG(exportLog(), 5, u"Export failed, no file for " << m_photoPath.getText());
    m_iError = ExportBatch::kNotFetched;
    finish();
}

void VlExportFileRefListener::handleDownloadFailed() {
    if (m_bFinished)
        return;
    VL_LOG(exportLog(), 5, u"Export failed, download failed for " << m_photoPath.getText());
    m_iError = ExportBatch::kNotFetched;
    finish();
}

void VlExportFileRefListener::finish() {
    // Set before the task is queued, because the task may delete this object and the destructor
    // reads the flag to decide whether to cancel.
    m_bFinished = true;
    // Not handed over through start(), so the caller still owns the listener: count and batch are
    // dealt with at once and nothing is deleted.
    if (!m_bOwnedByRequest) {
        VlExportStatusTask::queue(m_statusGroup, false);
        tellBatch();
        return;
    }
    if (m_statusGroup != nullptr) {
        // Deletion is left to the task because a handler of this object is still running. Once the
        // task is added, no member may be used here.
        m_statusGroup->addTask(new VlExportFinishedTask(this));
    } else {
        // No UI group to delete it later: count down now and leave the listener (rare: only
        // without a store mirror).
        VlExportStatusTask::queue(nullptr, false);
        tellBatch();
    }
}

void VlExportFileRefListener::tellBatch() {
    // Emptying m_batch first means a second call cannot count the same writer twice; a listener
    // without a batch does nothing. The planned path is passed, not the one claimed on disk.
    if (std::shared_ptr<ExportBatch> batch = std::exchange(m_batch, nullptr))
        batch->ended(m_bWritten, m_strOutputPath, m_iError);
}
