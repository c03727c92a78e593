// Names of exported files: cleaning names that come from stored records, planning one path per
// photo, claiming the final name on disk, and the notice shown before an export starts.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

class VlImg;

// Removes every slash, backslash, double quote, colon, question mark, asterisk, less-than sign,
// greater-than sign and vertical bar.
std::u16string SanitizeFileName(std::u16string_view text);

// One safe path component from a name read from a record (an import or album name, other
// users' included): SanitizeFileName, control characters removed, leading and trailing dots and
// blanks trimmed; empty, "." or ".." gives `fallback`; a name over 255 UTF-8 bytes is shortened
// before its extension.
std::u16string cleanPathComponent(std::u16string_view name, std::u16string_view fallback);

// `path` with "%03d" of `number` put before the extension of its file name (the text from the
// last "." after the last "/"), or at the end when the file name has no ".".
std::u16string numberedExportPath(const std::u16string& path, int32_t number);

// `path` when no file exists there, else the first numberedExportPath(path, n), n = 1, 2, ...,
// for which none exists.
std::u16string MakeUniqueExportPath(const std::u16string& path);

// Creates the file at `path`, or the first free numbered form of it, exclusively (O_EXCL, mode
// 0666 less the umask) so that no other writer can take the same name, and sets `path` to the
// name taken. 0 on success, else the errno of the failure (the name is then left as it was).
int claimExportPath(std::u16string& path);

// The paths one export plans, so that two photos of the same name get different files even
// before either is written. UI thread only.
class ExportPathPlan {
  public:
    // The first of `path` and its numbered forms that is neither planned nor on disk; planned
    // from now on.
    std::u16string reserve(const std::u16string& path);

  private:
    std::set<std::u16string> m_planned;
};

// Whether `path` lies inside `folder` once "." and ".." components are resolved lexically.
bool isInsideFolder(const std::u16string& folder, const std::u16string& path);

// Creates `path` and its missing parents with mode 0777 less the umask. 0 when it exists as a
// folder afterwards (one that existed before included), else the errno of the failure (ENOTDIR
// when a file is in the way).
int makeExportFolder(const std::u16string& path);

// Whether the export copies the photo's file unchanged: always for width -2, for width -1 when
// the record has no edits.
bool IsExportCopyAsIs(const VlImg& photo, int32_t width);

// The notice shown before an export that must download `toDownload` files first or, for an
// original size (`original`), export `originalMissing` photos from a smaller file; `total` is
// the number of photos.
std::u16string BuildExportNotice(int32_t toDownload, bool original, int32_t originalMissing,
                                 int32_t total);

// How one export names its files: the folder (ending in "/" or not), original names or a common
// base with numbers, and the paths planned so far. The dialog keeps one while it is open, so
// numbers go on from one export to the next. UI thread only.
struct ExportNaming {
    std::u16string folder;
    bool commonBase = false;
    std::u16string baseName;
    int32_t counter = 0;  // last number given
    ExportPathPlan plan;
};

// The planned output path of a photo imported as `importName` (its file name only) from the
// album `albumName`: base and number (the base name or, for an empty import name, the album's
// name, with the next "%03d"; else the import name up to its last "."), the extension ("." + the
// import name's for a copy as is, ".jpg" when a copy has an empty import name; otherwise the
// import name's when an image format handles it, else ".jpg"), all cleaned as one file name and
// made unique. Empty, logged, when the result would lie outside the folder.
std::u16string buildExportPath(ExportNaming& naming, const std::u16string& importName,
                               const std::u16string& albumName, bool copyAsIs);

// The folder an export of the album goes to unless the user picks another: the pictures folder
// + "/Velmorant/" + the album's name cleaned as one folder name. Empty when the pictures folder
// cannot be found or made.
std::u16string exportDefaultFolder(const std::u16string& albumName);
