// GDI objects: pens, brushes, stock objects, deleting and describing objects, and the counters
// of live objects. Fonts, bitmaps, regions and icons have their own headers.
#pragma once

#include "platform/ui/base/win_types.h"
#include "platform/ui/gdi/gdi_types.h"

namespace ui {

// A stock object (never deleted, not counted); null for an unknown index.
HGDIOBJ GetStockObject(int index);

// PS_SOLID, PS_DASH, PS_DOT or PS_NULL; a width below 1 is 1. Null for another style.
HPEN CreatePen(int style, int width, COLORREF colour);
HPEN CreatePenIndirect(const LOGPEN* pen);
HBRUSH CreateSolidBrush(COLORREF colour);
// BS_SOLID or BS_NULL.
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
// A shared brush of the system colour's present value; never deleted.
HBRUSH GetSysColorBrush(int index);

// Deletes a pen, brush, font, bitmap, region or icon. FALSE for a dead handle and for an
// object still selected into a DC (current or saved state), which stays as it is; TRUE without
// effect for a stock object.
BOOL DeleteObject(HGDIOBJ object);

// Copies the description (LOGPEN, LOGBRUSH, LOGFONTW or BITMAP) into `buffer` when it has room
// and answers the bytes copied; with a null buffer answers the size needed; 0 for a dead
// handle or a buffer too small.
int GetObject(HGDIOBJ object, int size, void* buffer);
// OBJ_PEN, OBJ_BRUSH, OBJ_FONT, OBJ_BITMAP or OBJ_REGION; 0 for a dead handle or an icon.
DWORD GetObjectType(HGDIOBJ object);

namespace gdi {

// Live objects of each kind (stock objects and shared brushes not counted).
struct LiveObjects {
    int pens = 0;
    int brushes = 0;
    int fonts = 0;
    int bitmaps = 0;
    int regions = 0;
    int icons = 0;
    int dcs = 0;
    int imageLists = 0;
    bool operator==(const LiveObjects&) const = default;
};
LiveObjects CountLiveObjects();

}  // namespace gdi

}  // namespace ui
