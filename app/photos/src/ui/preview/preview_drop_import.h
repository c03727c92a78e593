// The import of files and folders dropped on the preview pane.
//
// Folders go into the album set's root album (one album per sub-folder, recursively); after a
// folder every later file goes there too. Photo files go into `target` at the insertion point,
// or, when the target is the root album, into a new album named after the file's folder.
// Files no handler accepts are skipped.
#pragma once

#include <string>
#include <vector>

class CAlbum;
class CAlbumSet;

struct PreviewDropScan {
    bool hasPhotos = false;
    bool hasFolders = false;
};

// Classifies dropped paths (stops once both kinds are seen).
PreviewDropScan scanDroppedPaths(const std::vector<std::u16string>& paths);

// Starts the import of `paths` into `target` (not null) of `albumSet`. `marker` is the image
// view's insertion marker: the index of the photo the new ones go after, or -1. Answers false
// and imports nothing for an empty list.
bool importDroppedPaths(const std::vector<std::u16string>& paths, CAlbum* target,
                        CAlbumSet* albumSet, int marker);
