// Device contexts: creation, selected objects, colours and modes, origins, clipping, the state
// stack, device capabilities and the current position.
//
// A DC draws into pixels that are 4 bytes each (B, G, R, X): a memory DC into the bitmap
// selected into it (a fresh one holds a 1 × 1 placeholder), a surface DC into a pixel buffer
// its creator owns (a window's backing surface). Logical coordinates map to device coordinates
// by device = logical - window origin + viewport origin; the mapping mode is MM_TEXT only, with
// identity extents. Clip regions are kept in device coordinates.
//
// DCs and GDI objects belong to the UI thread.
#pragma once

#include <cstdint>

#include "platform/ui/base/win_types.h"
#include "platform/ui/gdi/gdi_types.h"
#include "platform/ui/gdi/rect_set.h"

namespace ui {

namespace gdi {

// Pixels a surface DC draws into. Device point (0, 0) lies at `origin` of the buffer, and only
// `visible` (buffer coordinates) may change: the part of a window not covered by others.
struct DcSurface {
    std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    POINT origin{0, 0};
    RectSet visible;
};

// A DC over `surface` with the default state (the owner keeps the pixels alive until the DC is
// deleted or given another surface).
HDC CreateSurfaceDC(const DcSurface& surface);
// Points the DC at other pixels (the backing surface was resized); FALSE for a memory DC.
BOOL SetDcSurface(HDC hdc, const DcSurface& surface);
// The buffer rectangle that bounds the clip of every operation that drew on the surface DC
// (or read it) since it was made: nothing outside it has changed through this DC. Empty when
// nothing has; FALSE for a memory DC or a dead handle.
BOOL GetSurfaceTouched(HDC hdc, RECT* touched);

}  // namespace gdi

// A memory DC; `reference` is ignored (every DC has the screen's format).
HDC CreateCompatibleDC(HDC reference);
// Deletes the DC and gives up its selections; FALSE for a dead handle.
BOOL DeleteDC(HDC hdc);
// TRUE for a live memory DC.
BOOL IsMemoryDC(HDC hdc);

// Selects a pen, brush, font, bitmap (memory DCs only) or region (as SelectClipRgn) and answers
// the previous object of that kind (for a region: the region kind). Null when the handle is
// dead, the DC is not a memory DC for a bitmap, or the bitmap is selected into another DC.
HGDIOBJ SelectObject(HDC hdc, HGDIOBJ object);
// The object of `type` (OBJ_PEN, OBJ_BRUSH, OBJ_FONT, OBJ_BITMAP) currently selected.
HGDIOBJ GetCurrentObject(HDC hdc, UINT type);

// Pushes the state (objects, colours, modes, origins, clip, position) and answers the new
// depth (1 for the first save), 0 for a dead DC. RestoreDC(-1) pops one level; a positive n
// restores the state saved as level n and drops the levels above.
int SaveDC(HDC hdc);
BOOL RestoreDC(HDC hdc, int level);

COLORREF SetTextColor(HDC hdc, COLORREF colour);
COLORREF GetTextColor(HDC hdc);
COLORREF SetBkColor(HDC hdc, COLORREF colour);
COLORREF GetBkColor(HDC hdc);
int SetBkMode(HDC hdc, int mode);
int GetBkMode(HDC hdc);
UINT SetTextAlign(HDC hdc, UINT align);
UINT GetTextAlign(HDC hdc);
int SetStretchBltMode(HDC hdc, int mode);
int GetStretchBltMode(HDC hdc);
int SetMapMode(HDC hdc, int mode);  // only MM_TEXT is accepted
int GetMapMode(HDC hdc);

BOOL SetWindowOrgEx(HDC hdc, int x, int y, POINT* previous);
BOOL GetWindowOrgEx(HDC hdc, POINT* origin);
BOOL SetViewportOrgEx(HDC hdc, int x, int y, POINT* previous);
BOOL GetViewportOrgEx(HDC hdc, POINT* origin);
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, POINT* previous);
// Always (1, 1): MM_TEXT has identity extents, so setting them changes nothing (as on the
// platform in MM_TEXT) and answers the previous (1, 1).
BOOL GetWindowExtEx(HDC hdc, SIZE* extent);
BOOL GetViewportExtEx(HDC hdc, SIZE* extent);
BOOL SetWindowExtEx(HDC hdc, int x, int y, SIZE* previous);
BOOL SetViewportExtEx(HDC hdc, int x, int y, SIZE* previous);
BOOL LPtoDP(HDC hdc, POINT* points, int count);
BOOL DPtoLP(HDC hdc, POINT* points, int count);

// The bounding box of what may be drawn (logical coordinates) and its region kind.
int GetClipBox(HDC hdc, RECT* box);
int IntersectClipRect(HDC hdc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC hdc, int left, int top, int right, int bottom);
// Replaces the caller's clip by a copy of `region` (device coordinates); null removes it.
int SelectClipRgn(HDC hdc, HRGN region);

BOOL MoveToEx(HDC hdc, int x, int y, POINT* previous);
BOOL GetCurrentPositionEx(HDC hdc, POINT* position);

// LOGPIXELSX/Y: the screen's dpi; BITSPIXEL 32; PLANES 1; HORZRES/VERTRES the screen size;
// NUMCOLORS -1; TECHNOLOGY DT_RASDISPLAY; 0 otherwise.
int GetDeviceCaps(HDC hdc, int index);

}  // namespace ui
