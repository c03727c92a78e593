// Image lists: images of one fixed size, cut from bitmaps, drawn by index.
#pragma once

#include "platform/ui/base/win_types.h"
#include "platform/ui/gdi/gdi_types.h"

namespace ui {

// `flags`: ILC_COLOR24 or ILC_COLOR32, optionally ILC_MASK. `initial` and `grow` only size the
// storage; the list grows as needed. Null for a size that is not positive.
HIMAGELIST ImageList_Create(int width, int height, UINT flags, int initial, int grow);
BOOL ImageList_Destroy(HIMAGELIST list);
// Cuts the bitmap into width / image width images, left to right, from its top rows (rows
// below the bitmap are transparent). In a 32-bit list a 32-bit bitmap keeps its alpha; an image
// whose alpha is all 0 is drawn opaque. `mask` (may be null, ILC_MASK lists only): its white
// pixels make the image's pixels transparent. Answers the index of the first new image, or -1.
int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask);
// As ImageList_Add with the pixels of colour `maskColour` transparent.
int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF maskColour);
// Draws image `index` with its top-left corner at (x, y): images with alpha are blended over
// the target (straight alpha), transparent pixels leave it unchanged, others are copied.
// ILD_NORMAL and ILD_TRANSPARENT draw alike.
BOOL ImageList_Draw(HIMAGELIST list, int index, HDC hdc, int x, int y, UINT style);
int ImageList_GetImageCount(HIMAGELIST list);
BOOL ImageList_GetIconSize(HIMAGELIST list, int* width, int* height);
// Removes image `index`, or every image for -1.
BOOL ImageList_Remove(HIMAGELIST list, int index);

}  // namespace ui
