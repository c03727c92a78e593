/*
 * Maps X keysyms to virtual-key codes in two layers. The lower function handles one keysym:
 * contiguous runs by arithmetic, everything else by a linear table search, with 0 meaning no
 * match. The upper one calls it up to three times to decide whether the typed or the plain keysym
 * stands for the key. No state is kept, so an answer depends on the arguments alone.
 */
#include "platform/ui/backend/x11/x11_keymap.h"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "platform/ui/base/keys.h"

namespace ui::x11 {

UINT VirtualKeyOfKeysym(unsigned long keysym) {
    // Both letter cases must give one code, since Shift changes the keysym but not the key: XK_q
    // (0x71) gives 0x71 - 0x61 + 0x41 = 0x51, the same as XK_Q.
    if (keysym >= XK_a && keysym <= XK_z) {
        return static_cast<UINT>(keysym - XK_a + 'A');
    }
    if ((keysym >= XK_A && keysym <= XK_Z) || (keysym >= XK_0 && keysym <= XK_9)) {
        return static_cast<UINT>(keysym);
    }
    // The offset works because both runs are contiguous: XK_F5 gives 0x70 + 4 = 0x74, VK_F5.
    // XK_F13 and above fall through to the table and end as 0.
    if (keysym >= XK_F1 && keysym <= XK_F12) {
        return static_cast<UINT>(VK_F1 + (keysym - XK_F1));
    }
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9) {
        return static_cast<UINT>(VK_NUMPAD0 + (keysym - XK_KP_0));
    }
    struct Entry {
        unsigned long keysym;
        UINT vk;
    };
    // Shifted and unshifted symbols of a US key share a code, and so do left and right modifiers,
    // except Super. No keysym appears twice, so the order of the entries does not matter.
    static constexpr Entry kTable[] = {
        {XK_BackSpace, VK_BACK},
        {XK_Tab, VK_TAB},
        {XK_ISO_Left_Tab, VK_TAB},
        {XK_Return, VK_RETURN},
        {XK_KP_Enter, VK_RETURN},
        {XK_Escape, VK_ESCAPE},
        {XK_space, VK_SPACE},
        {XK_Pause, VK_PAUSE},
        {XK_Caps_Lock, VK_CAPITAL},
        {XK_Num_Lock, VK_NUMLOCK},
        {XK_Scroll_Lock, VK_SCROLL},
        {XK_Print, VK_SNAPSHOT},
        {XK_Prior, VK_PRIOR},
        {XK_Next, VK_NEXT},
        {XK_End, VK_END},
        {XK_Home, VK_HOME},
        {XK_Left, VK_LEFT},
        {XK_Up, VK_UP},
        {XK_Right, VK_RIGHT},
        {XK_Down, VK_DOWN},
        {XK_Insert, VK_INSERT},
        {XK_Delete, VK_DELETE},
        {XK_Help, VK_HELP},
        {XK_Menu, VK_APPS},
        {XK_Shift_L, VK_SHIFT},
        {XK_Shift_R, VK_SHIFT},
        {XK_Control_L, VK_CONTROL},
        {XK_Control_R, VK_CONTROL},
        {XK_Alt_L, VK_MENU},
        {XK_Alt_R, VK_MENU},
        {XK_Meta_L, VK_MENU},
        {XK_Meta_R, VK_MENU},
        {XK_Super_L, VK_LWIN},
        {XK_Super_R, VK_RWIN},
        {XK_KP_Home, VK_HOME},
        {XK_KP_Left, VK_LEFT},
        {XK_KP_Up, VK_UP},
        {XK_KP_Right, VK_RIGHT},
        {XK_KP_Down, VK_DOWN},
        {XK_KP_Prior, VK_PRIOR},
        {XK_KP_Next, VK_NEXT},
        {XK_KP_End, VK_END},
        {XK_KP_Begin, VK_CLEAR},
        {XK_KP_Insert, VK_INSERT},
        {XK_KP_Delete, VK_DELETE},
        {XK_KP_Multiply, VK_MULTIPLY},
        {XK_KP_Add, VK_ADD},
        {XK_KP_Separator, VK_SEPARATOR},
        {XK_KP_Subtract, VK_SUBTRACT},
        {XK_KP_Decimal, VK_DECIMAL},
        {XK_KP_Divide, VK_DIVIDE},
        {XK_semicolon, VK_OEM_1},
        {XK_colon, VK_OEM_1},
        {XK_equal, VK_OEM_PLUS},
        {XK_plus, VK_OEM_PLUS},
        {XK_comma, VK_OEM_COMMA},
        {XK_less, VK_OEM_COMMA},
        {XK_minus, VK_OEM_MINUS},
        {XK_underscore, VK_OEM_MINUS},
        {XK_period, VK_OEM_PERIOD},
        {XK_greater, VK_OEM_PERIOD},
        {XK_slash, VK_OEM_2},
        {XK_question, VK_OEM_2},
        {XK_grave, VK_OEM_3},
        {XK_asciitilde, VK_OEM_3},
        {XK_bracketleft, VK_OEM_4},
        {XK_braceleft, VK_OEM_4},
        {XK_backslash, VK_OEM_5},
        {XK_bar, VK_OEM_5},
        {XK_bracketright, VK_OEM_6},
        {XK_braceright, VK_OEM_6},
        {XK_apostrophe, VK_OEM_7},
        {XK_quotedbl, VK_OEM_7},
    };
    for (const Entry& e : kTable) {
        if (e.keysym == keysym) {
            return e.vk;
        }
    }
    return 0;
}

UINT VirtualKeyOfKey(unsigned long typed, unsigned long plain) {
    UINT vk = 0;
    // The plain keysym of a keypad key ignores Num Lock, so the typed one goes first: XK_KP_7
    // gives VK_NUMPAD7 although the plain XK_KP_Home would give VK_HOME.
    if (IsKeypadKey(typed)) {
        vk = VirtualKeyOfKeysym(typed);
    }
    if (vk == 0) {
        vk = VirtualKeyOfKeysym(plain);
    }
    // Helps layouts whose plain symbol has no code: a key giving eacute plain and 2 with Shift
    // becomes '2' when shifted.
    if (vk == 0) {
        vk = VirtualKeyOfKeysym(typed);
    }
    return vk;
}

}  // namespace ui::x11
