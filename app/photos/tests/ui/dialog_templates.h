// Dialog templates built in code (dialog units, the dialogs' font), so the interface's tests and
// its demo need no resource file of their own; `sizeWindow` then gives a window an exact size
// in pixels.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/ui/base/styles.h"
#include "platform/ui/core/window.h"
#include "platform/ui/res/resource_types.h"

namespace photos_ui_test {

// A dialog template of `cx` × `cy` dialog units in the dialogs' font, with `items`.
inline ui::res::DialogTemplate dialogTemplate(std::vector<ui::res::DialogItemTemplate> items = {},
                                              short cx = 200, short cy = 120,
                                              ui::DWORD style = ui::WS_POPUP | ui::WS_CAPTION |
                                                                ui::WS_SYSMENU | ui::DS_MODALFRAME |
                                                                ui::DS_SETFONT) {
    ui::res::DialogTemplate t;
    t.style = style;
    t.cx = cx;
    t.cy = cy;
    t.fontFace = u"MS Shell Dlg";
    t.pointSize = 8;
    t.items = std::move(items);
    return t;
}

inline ui::res::DialogItemTemplate item(std::u16string className, int id, std::u16string text,
                                        short x, short y, short cx, short cy,
                                        ui::DWORD style = ui::WS_VISIBLE) {
    ui::res::DialogItemTemplate i;
    i.className = std::move(className);
    i.id = id;
    i.text = std::move(text);
    i.x = x;
    i.y = y;
    i.cx = cx;
    i.cy = cy;
    i.style = style;
    return i;
}

// Gives `hwnd` the window size `width` × `height` (pixels), keeping its place.
inline void sizeWindow(ui::HWND hwnd, int width, int height) {
    ui::SetWindowPos(hwnd, nullptr, 0, 0, width, height,
                     ui::SWP_NOMOVE | ui::SWP_NOZORDER | ui::SWP_NOACTIVATE);
}

}  // namespace photos_ui_test
