// The tasks of an import: storing one new photo, the import and scan counts of the status line,
// the album's "new photos" mark, and the walk over a folder on disk. The free functions make the
// variants of one photo.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/path/vl_path.h"
#include "framework/task/vl_task.h"

class DsCache;
class VlDataLocator;
class VlImg;
class VlPhoto;
class VlTaskManager;

// Stores one file as a new photo (DsCache::storeNewPhoto) on the mirror's pool, then posts
// "one import finished" whatever happened, exceptions included.
class DsStoreNewPhotoTask : public VlTask {
  public:
    // `order`: the file's place among the plain imports queued (0: none).
    DsStoreNewPhotoTask(DsCache& cache, VlTaskManager* pool, VlPath source, VlPath album,
                        VlPath insertBefore, bool keepOriginal, uint64_t order = 0);
    ~DsStoreNewPhotoTask() override;
    void execute() override;

  private:
    DsCache& m_cache;
    VlPath m_source;
    VlPath m_album;
    VlPath m_insertBefore;
    bool m_keepOriginal;
    uint64_t m_order;
};

// Changes the status manager's import count on the UI thread.
class ImportStatusTask : public VlTask {
  public:
    enum Mode : int32_t { kStarted = 0, kFinished = 1, kReset = 2 };
    ImportStatusTask(VlTaskManager* ui, int32_t mode);
    void execute() override;

  private:
    int32_t m_mode;
};

// Marks the album's node as having photos not yet seen, on the UI thread.
class DsSetUnannouncedPhotosTask : public VlTask {
  public:
    DsSetUnannouncedPhotosTask(DsCache& cache, VlTaskManager* ui, VlPath album);
    void execute() override;

  private:
    DsCache& m_cache;
    VlPath m_album;
};

// Changes the status manager's folder-scan count on the UI thread.
class VlTraversalStatusTask : public VlTask {
  public:
    VlTraversalStatusTask(VlTaskManager* ui, bool countUp);
    void execute() override;

  private:
    bool m_countUp;
};

// One folder's album during one walk.
struct ImportFolderEntry {
    std::u16string name;
    size_t parent = 0;
    VlPath albumPath;
};

// Walks a folder and queues every importable file as a new photo, optionally mirroring the
// folders as nested albums.
class CImportTask : public VlTask {
  public:
    CImportTask(DsCache& cache, VlTaskManager* pool, VlPath folder, bool recursive,
                bool albumPerFolder, VlPath targetAlbum);
    ~CImportTask() override;

    void execute() override;
    // Sets the cancelled flag, then waits for a running walk to return.
    void cancel() override;
    // Sets the cancelled flag only; the walk ends before its next entry.
    void requestCancel() { m_cancelled = true; }

  private:
    struct Ancestor {
        uint64_t device;
        uint64_t inode;
    };
    bool importFolder(size_t parent, const std::string& folder,
                      std::vector<ImportFolderEntry>& entries, std::vector<Ancestor>& descent);
    ImportFolderEntry& getFolderAlbum(size_t index, std::vector<ImportFolderEntry>& entries);
    bool mayGoOn() const;

    DsCache& m_cache;
    VlPath m_folder;
    bool m_recursive;
    bool m_albumPerFolder;
    VlPath m_targetAlbum;
    std::atomic<bool> m_cancelled{false};
};

// Whether a format handler is registered for the text after the last "." of the locator's path,
// without regard to case.
bool IsImportableImageFile(const VlDataLocator& locator);

// The folder name the album of a folder gets: the text after the last "/" of the path; "/" alone
// (or a path ending in "/") gives the empty name. "\" is an ordinary character.
std::u16string importFolderName(const std::u16string& folderPath);

// The downsized copy's size for a source of `width` x `height` decoded at `decodedWidth` x
// `decodedHeight`: a longer side above 1600 becomes 1600 and the other side
// floor(short * 1600 / long), in integers; never larger than the decoded bitmap.
void downsizedSize(int32_t width, int32_t height, int32_t decodedWidth, int32_t decodedHeight,
                   int32_t& outWidth, int32_t& outHeight);

// Adds the member `key` with `extension` as a global member (uploaded), in the cache "Photos"
// on request. True.
bool addVariantFile(VlPhoto& photo, const std::u16string& key, const std::u16string& extension,
                    bool inPhotosCache);
// Sets the member's upload priority and links it, synced, to `path` (or to its constructed
// local path when empty); the original ("orig") also keeps the file's identity. A missing file
// posts "File does not exist at " + path to the user and answers false.
bool linkVariantFile(DsCache& cache, const std::u16string& key, VlPhoto& photo, uint32_t priority,
                     const VlPath& path);
// Makes "orig" temporary unless `keep`; with `keep`, the quota decides (a refusal leaves it
// temporary and answers false).
bool setOriginalTemporary(VlImg& photo, DsCache& cache, int64_t size, bool keep);
// Decodes `source` and writes the downsized copy and the thumbnail record of the photo, taking
// its sizes, EXIF data and caption, and links both variants. False (nothing left behind) when
// any step fails.
// `unreadable`, when given, says on false whether the source itself could not be read or
// decoded (else writing a file or record failed).
bool importPhotoFile(VlPhoto& photo, DsCache& cache, const VlPath& source, bool keepOriginal,
                     bool* unreadable = nullptr);
