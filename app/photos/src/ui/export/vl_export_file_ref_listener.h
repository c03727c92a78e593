// VlExportFileRefListener: writes one exported photo once the file cache holds its file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "datastore/filecache/vl_file_reference.h"
#include "framework/path/vl_path.h"

class ExportBatch;
class VlImage;
class VlImg;
class VlPhoto;
class VlTaskGroup;

// Writes the file at `source` to `outputPath`, which the export has planned: for a copy as is
// (IsExportCopyAsIs) byte for byte; otherwise decoded, with the photo's edits applied, reduced
// so that its longer side is max(width, height) for a reduced size, and encoded with `image`'s
// settings (quality, EXIF values, caption). The final name is claimed exclusively (the next
// number when a file is in the way) and the data is renamed over it, so no file is replaced and
// no empty or half file stays. Answers the path written, or empty on failure (logged), with the
// system's error number in `*error` when given (0 when none is known; ExportBatch::kNotReadable
// when the source is no picture that could be rendered).
std::u16string writeExportFile(const std::u16string& source, const VlImg& photo, VlImage& image,
                               const std::u16string& outputPath, int32_t width, int32_t height,
                               int* error = nullptr);

// Where an export gets its files: the file cache (the default), or a test's own.
class ExportFileSource {
  public:
    virtual ~ExportFileSource() = default;
    // Whether the member is held locally now (VlFileCacheManager::getCachedFileReference).
    virtual bool isLocal(const VlPath& groupPath, const std::u16string& key);
    // VlFileCacheManager::getFileReference: true when the listener will be called.
    virtual bool request(VlFileRefListener* listener, const VlPath& groupPath,
                         const std::u16string& key, uint32_t priority);
    // The session whose listener pool runs the writers (the background bitmap loader's).
    virtual VlDatastoreSession& session();

    static ExportFileSource& fileCache();
};

// Runs its callbacks on the listener pool of the session it is given. Every way its request
// ends (a reference, a failed reference, a failed download) writes or logs once and queues one
// finished VlExportStatusTask on `statusGroup`, so the status line's count always comes back.
// Once ended, the listener hands itself to that task, which deletes it on the UI thread; until
// then the caller that started the request owns it.
class VlExportFileRefListener : public VlFileRefListener {
  public:
    VlExportFileRefListener(const VlPath& photoPath, const VlPhoto& photo, std::u16string key,
                            std::unique_ptr<VlImage> image, std::u16string outputPath,
                            VlDatastoreSession& session, int32_t width, int32_t height,
                            VlTaskGroup* statusGroup);
    ~VlExportFileRefListener() override;

    void handleFileReference(std::unique_ptr<VlFileReference> reference) override;
    void handleReferenceFailure() override;
    void handleDownloadFailed() override;

    // Queues the started count, asks the file cache for the member and gives up ownership: the
    // listener deletes itself through its finished task. A request refused at once ends the
    // export at once.
    static void start(std::unique_ptr<VlExportFileRefListener> listener, uint32_t priority,
                      ExportFileSource& source = ExportFileSource::fileCache());

    const VlPath& getPhotoPath() const { return m_photoPath; }
    const std::u16string& getOutputPath() const { return m_strOutputPath; }

    // The export this writer belongs to, told how it ended (from its finished task, on the UI
    // thread); none before start.
    void setBatch(std::shared_ptr<ExportBatch> batch) { m_batch = std::move(batch); }
    // Tells the batch how this writer ended (once it has).
    void tellBatch();

  private:
    void finish();

    VlPath m_photoPath;
    std::u16string m_strKey;
    int32_t m_iWidth;
    int32_t m_iHeight;
    std::unique_ptr<VlImage> m_image;
    std::u16string m_strOutputPath;
    std::unique_ptr<VlPhoto> m_photoCopy;
    VlTaskGroup* m_statusGroup;
    bool m_bFinished = false;
    bool m_bOwnedByRequest = false;
    ExportFileSource* m_source = nullptr;
    std::shared_ptr<ExportBatch> m_batch;
    bool m_bWritten = false;
    int m_iError = 0;  // why not, when not written (see ExportBatch::ended)
};
