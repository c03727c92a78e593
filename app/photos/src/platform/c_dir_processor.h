// The sorted directory scan and its callback interface.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "framework/path/vl_path.h"

// What the scan knows of one entry. Symbolic links are followed (a link to a folder is a
// folder); a link whose target is missing is reported as a file.
struct VlFindData {
    std::u16string name;
    bool directory = false;
    std::uint64_t size = 0;
    std::time_t modified = 0;
};

// Implemented by the album tree, the import view and the import pane. The scan calls these on
// the caller's thread.
class CDirProcessor {
  public:
    virtual ~CDirProcessor() = default;
    virtual void OnBeginScan() = 0;
    // Asked before each folder is listed; false leaves that folder unlisted.
    virtual bool ContinueScan() = 0;
    // One entry and its full path (for "." and ".." the path is normalised: the folder itself
    // and its parent); true when the processor took it.
    virtual bool OnEntry(const VlFindData& data, const VlPath& path, void* context,
                         std::uintptr_t argument) = 0;
    virtual void OnEndScan(const VlPath& path) = 0;
};

// OnBeginScan, the scan of `path`, then OnEndScan(path); returns the number of entries OnEntry
// took. At every level folders come first ("." and ".." among them), then files, each group in
// name order without regard to case (UTF-16 units with A-Z as a-z, ties by the plain units); a
// folder's subtree is scanned right after it is reported while `depth` is not 0 (a negative
// depth enters every level). With `isPattern` the path names one entry, reported alone with
// the path itself. A folder that lies on its own descent path (a link loop) is reported but not
// entered, and a line is logged.
int processDirectory(CDirProcessor* processor, const VlPath& path, int depth, void* context,
                     bool isPattern, std::uintptr_t argument);

// Appends the names of every entry of the folder `path` ("." and ".." included) in name order
// without regard to case (vl_os::nameOrderLess), whatever order the file system keeps; a trailing
// "*.*" is taken as "every entry". Returns true.
bool listFolderNames(const std::u16string& path, std::vector<std::u16string>& names);
