// The tables ui-rescomp generates: constant data compiled into the program, turned into a
// resource module by InstallProgramResources (resource_module.h). Texts are zero-terminated
// UTF-16; images are PNG file bytes.
#pragma once

#include <cstddef>

#include "platform/ui/base/win_types.h"

namespace ui::res {

struct CompiledString {
    UINT id;
    const char16_t* text;
    std::size_t length;
};

// The parser uses these values as indexes into Source::images, which has three maps, so a new kind
// needs a larger array there.
enum class ImageKind : unsigned char { Bitmap, Icon, Cursor };

struct CompiledImage {
    ImageKind kind;
    UINT id;
    const unsigned char* png;
    std::size_t size;
    // The parser sets the hot spot for cursors and leaves it 0 for bitmaps and icons.
    int hotspotX;
    int hotspotY;
};

// Position and size are dialog units, which become pixels only through the dialog font's base
// units.
struct CompiledDialogItem {
    const char16_t* className;
    int id;
    const char16_t* text;
    short x, y, cx, cy;
    DWORD style;
    DWORD exStyle;
};

struct CompiledDialog {
    UINT id;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
    const char16_t* caption;
    const char16_t* fontFace;
    WORD pointSize;
    const CompiledDialogItem* items;
    std::size_t itemCount;
};

// Menus are stored flat: an item with MF_POPUP is followed by its children, and MF_END marks the
// last item of each level.
struct CompiledMenuItem {
    WORD option;
    WORD id;
    const char16_t* text;
};

struct CompiledMenu {
    UINT id;
    const CompiledMenuItem* items;
    std::size_t itemCount;
};

struct CompiledAccel {
    BYTE fVirt;
    WORD key;
    WORD cmd;
};

struct CompiledAcceleratorTable {
    UINT id;
    const CompiledAccel* entries;
    std::size_t entryCount;
};

// Each pointer is paired with the count after it, and points to constant tables that this
// structure does not own.
struct CompiledModule {
    const CompiledString* strings;
    std::size_t stringCount;
    const CompiledImage* images;
    std::size_t imageCount;
    const CompiledDialog* dialogs;
    std::size_t dialogCount;
    const CompiledMenu* menus;
    std::size_t menuCount;
    const CompiledAcceleratorTable* accelerators;
    std::size_t acceleratorCount;
};

}  // namespace ui::res
