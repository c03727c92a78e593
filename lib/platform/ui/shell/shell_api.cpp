#include "platform/ui/shell/shell_api.h"

namespace ui {

UINT_PTR SHAppBarMessage(DWORD /*message*/, APPBARDATA* /*data*/) {
    return 0;
}

BOOL DrawAnimatedRects(HWND /*hwnd*/, int /*animation*/, const RECT* /*from*/, const RECT* /*to*/) {
    return TRUE;
}

}  // namespace ui
