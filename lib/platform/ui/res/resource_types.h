// What resource modules hold besides strings and images: dialog templates, menu templates and
// accelerator tables.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/base/win_types.h"

namespace ui {

// One accelerator: FVIRTKEY with FSHIFT/FCONTROL/FALT, a virtual-key code and a command id.
struct ACCEL {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};

namespace res {

// Positions and sizes are in dialog units (see dialog_template.h).
struct DialogItemTemplate {
    std::u16string className;  // "Static", "Button", "Edit", ... as GetClassName answers
    int id = 0;
    std::u16string text;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    DWORD style = 0;  // WS_CHILD is always set
    DWORD exStyle = 0;
};

struct DialogTemplate {
    DWORD style = 0;
    DWORD exStyle = 0;
    short x = 0;
    short y = 0;
    short cx = 0;
    short cy = 0;
    std::u16string caption;
    std::u16string fontFace;  // empty: the stock GUI font
    WORD pointSize = 0;
    std::vector<DialogItemTemplate> items;
};

// A menu item in template order. A popup (MF_POPUP) is followed by its items; MF_END marks the
// last item of each level (a popup carrying it is the last of its parent's level too). A
// separator has id 0 and no text. Popups carry id 0.
struct MenuItemTemplate {
    WORD option = 0;
    WORD id = 0;
    std::u16string text;
};
using MenuTemplate = std::vector<MenuItemTemplate>;

using AcceleratorTable = std::vector<ACCEL>;

}  // namespace res

}  // namespace ui
