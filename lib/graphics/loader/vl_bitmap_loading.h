// The loading steps of a load task, on a pool thread: decode the variant file at the size the
// view wants, render the photo's edits, keep the rendering as the photo's "edited" file or its
// thumbnail record, and post the scaled bitmap to the UI thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class VlBitmap;
class VlBitmapCache;
class VlBitmapRequest;
class VlDataLocator;
class VlFileReference;
class VlImg;

// False when the request needs a file the task does not have yet (a stored photo without a
// reference, or an "edited" file that no longer carries the wanted edits); true when the task
// is done, with or without a bitmap. A decoded bitmap of any kind but 0 is scaled to the
// request (quality 3) and posted as a store task; a decode the imaging library refuses (status
// 4) puts the path in the unreadable list. The reference is released in every case.
bool loadBitmapForRequest(const VlBitmapRequest& request, const std::u16string& variant,
                          VlBitmapCache& cache, std::unique_ptr<VlFileReference> reference);

// A large request from a file without the wanted edits: decodes at the size the unedited source
// must have for the 1600-pixel rendering, renders pass 0, scales (quality 3) and renders pass 1.
// Unless the path failed to save before, the result is written as refPhoto's "edited" file and
// the photo saved with the new local edit hash (a failure puts the path in the failed-save list
// and takes the member off refPhoto). Returns the decode status; on success `signature` is the
// request's edit signature and `bitmap` the rendering.
int32_t loadAndSaveEdited(VlImg* refPhoto, const VlBitmapRequest& request,
                          const VlDataLocator& locator, std::u16string& signature,
                          std::unique_ptr<VlBitmap>& bitmap);

// A small request of a stored photo: decodes at the thumbnail size (converted back to the source
// size unless the file is the matching rendering), renders what the file lacks, and writes the
// result as the photo's thumbnail record with the edit signature in front (a failed save puts
// the path in the failed-save list). Returns the decode status.
int32_t loadAndSaveThumbnail(const VlDataLocator& locator, std::unique_ptr<VlBitmap>& bitmap,
                             const VlBitmapRequest& request, std::u16string& signature,
                             bool fileIsEdited);
