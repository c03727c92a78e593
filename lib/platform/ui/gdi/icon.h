// Icons and cursors: images with straight alpha (a cursor also has a hot spot), made from PNG
// resources and drawn blended over the target.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/ui/base/win_types.h"

namespace ui {

BOOL DestroyIcon(HICON icon);
BOOL DestroyCursor(HCURSOR cursor);
// At the system icon size (SM_CXICON × SM_CYICON), sampled as StretchBlt samples.
BOOL DrawIcon(HDC hdc, int x, int y, HICON icon);
// At width × height (0: the icon's own size); `step` and `brush` are ignored; DI_NORMAL.
BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int width, int height, UINT step, HBRUSH brush,
                UINT flags);

namespace gdi {

// An icon (or a cursor with its hot spot) from PNG bytes; null for bytes that are no valid PNG.
// A shared icon belongs to its resource module: DestroyIcon leaves it alone and the live
// counters do not count it.
HICON CreateIconFromPng(const std::uint8_t* data, std::size_t size, bool cursor, POINT hotspot,
                        bool shared);

// Deletes a shared icon (its module is being freed).
void ReleaseSharedIcon(HICON icon);

// Read access to an icon's pixels (4 bytes each: B, G, R, straight alpha).
struct IconImage {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    POINT hotspot{0, 0};
    bool cursor = false;
};
IconImage GetIconImage(HICON icon);

}  // namespace gdi

}  // namespace ui
