// The keyboard table of the X11 backend: which virtual key an X keysym is. Keysyms are passed as
// plain numbers so that the header needs no Xlib.
#pragma once

#include "platform/ui/base/win_types.h"

namespace ui::x11 {

// Letters give their upper-case ASCII value and digits theirs; the keypad its VK_NUMPAD* and
// operator keys (or the navigation keys its keysyms name without Num Lock); the punctuation
// keys of a US keyboard their VK_OEM_* value; modifiers the generic VK_SHIFT, VK_CONTROL and
// VK_MENU. 0 for a keysym that is no key of the layer.
UINT VirtualKeyOfKeysym(unsigned long keysym);

// The virtual key of a key: a keypad key as Num Lock makes it (`typed`, the keysym the key gives
// with the present modifiers), any other by its plain keysym (`plain`, its first), else by what it
// types. 0 for a key that is none of the layer's.
UINT VirtualKeyOfKey(unsigned long typed, unsigned long plain);

}  // namespace ui::x11
