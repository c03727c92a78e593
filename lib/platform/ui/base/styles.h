// Style bits: windows, extended styles, window classes, dialogs, the static, button and edit
// controls, and menu item flags. Window styles keep their conventional bit layout; the
// components that build further controls add their styles here. Every name a resource file may
// use is also listed in the resource compiler's name table (res/rc_names.cpp).
#pragma once

#include "platform/ui/base/win_types.h"

namespace ui {

// ---- Window styles -----------------------------------------------------------------------------

inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
// This is bit 31, so the value fits a DWORD but not a signed LONG. Code that reads a style through
// LONG_PTR casts it back to DWORD before masking, as the button's styleOf does.
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
// Both bits of WS_BORDER and WS_DLGFRAME together. A window with just a border gives a nonzero
// result for style & WS_CAPTION, so a test for a caption has to compare the masked value with
// WS_CAPTION itself.
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
// Shares its bit with WS_MINIMIZEBOX, as WS_TABSTOP does with WS_MAXIMIZEBOX. The meaning depends
// on the window: a control in a dialog reads the group and tab stop, a framed window the caption
// boxes.
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
// Comes to 0x00CF0000. WS_OVERLAPPED adds nothing to it, being zero, and for the same reason
// cannot be found by masking.
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
inline constexpr DWORD WS_POPUPWINDOW = WS_POPUP | WS_BORDER | WS_SYSMENU;

// Extended styles are a separate word from the window style and reuse its low values: 0x00000001
// here is also BS_DEFPUSHBUTTON. Mixing the two words in one expression compiles and means
// something else.
inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_CONTEXTHELP = 0x00000400;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
inline constexpr DWORD WS_EX_STATICEDGE = 0x00020000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
inline constexpr DWORD WS_EX_LAYERED = 0x00080000;

// ---- Window class styles -----------------------------------------------------------------------

inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;
inline constexpr UINT CS_SAVEBITS = 0x0800;

// ---- Dialog styles -----------------------------------------------------------------------------

inline constexpr DWORD DS_3DLOOK = 0x0004;
inline constexpr DWORD DS_FIXEDSYS = 0x0008;
inline constexpr DWORD DS_SETFONT = 0x0040;
inline constexpr DWORD DS_MODALFRAME = 0x0080;
inline constexpr DWORD DS_CONTROL = 0x0400;
inline constexpr DWORD DS_CENTER = 0x0800;
// Two bits, 0x0048. A template with DS_SETFONT alone shares one of them, so compare the masked
// value with DS_SHELLFONT rather than with zero.
inline constexpr DWORD DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;

// ---- Static controls ---------------------------------------------------------------------------

inline constexpr DWORD SS_LEFT = 0x0000;
// The low five bits hold a number, not flags: SS_ICON (3) has the bits of both SS_CENTER and
// SS_RIGHT. Mask with SS_TYPEMASK, then compare for equality.
inline constexpr DWORD SS_CENTER = 0x0001;
inline constexpr DWORD SS_RIGHT = 0x0002;
inline constexpr DWORD SS_ICON = 0x0003;
inline constexpr DWORD SS_OWNERDRAW = 0x000D;
inline constexpr DWORD SS_BITMAP = 0x000E;
inline constexpr DWORD SS_ETCHEDHORZ = 0x0010;
// Five bits wide, because SS_ETCHEDHORZ needs the fifth. The flags that can be added to a type
// begin above it, at SS_NOPREFIX.
inline constexpr DWORD SS_TYPEMASK = 0x001F;
inline constexpr DWORD SS_NOPREFIX = 0x0080;
inline constexpr DWORD SS_NOTIFY = 0x0100;
inline constexpr DWORD SS_CENTERIMAGE = 0x0200;
// Words wider than the control are broken where they no longer fit (DT_EDITCONTROL).
inline constexpr DWORD SS_EDITCONTROL = 0x2000;
inline constexpr DWORD SS_SUNKEN = 0x1000;

// ---- Buttons -----------------------------------------------------------------------------------

inline constexpr DWORD BS_PUSHBUTTON = 0x0000;
// Button types are numbers in the low four bits. BS_AUTOCHECKBOX (3) contains the bit of
// BS_DEFPUSHBUTTON (1), so a type is compared after masking with BS_TYPEMASK and never tested bit
// by bit.
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x0001;
inline constexpr DWORD BS_CHECKBOX = 0x0002;
inline constexpr DWORD BS_AUTOCHECKBOX = 0x0003;
inline constexpr DWORD BS_RADIOBUTTON = 0x0004;
inline constexpr DWORD BS_3STATE = 0x0005;
inline constexpr DWORD BS_AUTO3STATE = 0x0006;
inline constexpr DWORD BS_GROUPBOX = 0x0007;
inline constexpr DWORD BS_AUTORADIOBUTTON = 0x0009;
inline constexpr DWORD BS_OWNERDRAW = 0x000B;
inline constexpr DWORD BS_TYPEMASK = 0x000F;
inline constexpr DWORD BS_BITMAP = 0x0080;
inline constexpr DWORD BS_LEFT = 0x0100;
inline constexpr DWORD BS_RIGHT = 0x0200;
// Left and right together, which makes it the mask of the horizontal alignment too. With neither
// bit set the button type decides: the button code centres push-button text and puts other labels
// on the left.
inline constexpr DWORD BS_CENTER = 0x0300;
inline constexpr DWORD BS_TOP = 0x0400;
inline constexpr DWORD BS_BOTTOM = 0x0800;
// Top and bottom together, and likewise the mask of the vertical alignment. The button code treats
// a style with neither bit as centred.
inline constexpr DWORD BS_VCENTER = 0x0C00;
inline constexpr DWORD BS_PUSHLIKE = 0x1000;
inline constexpr DWORD BS_MULTILINE = 0x2000;
inline constexpr DWORD BS_NOTIFY = 0x4000;
inline constexpr DWORD BS_FLAT = 0x8000;

// ---- Edit controls -----------------------------------------------------------------------------

inline constexpr DWORD ES_LEFT = 0x0000;
// ES_LEFT is zero, so left alignment is the absence of this bit and ES_RIGHT.
inline constexpr DWORD ES_CENTER = 0x0001;
inline constexpr DWORD ES_RIGHT = 0x0002;
inline constexpr DWORD ES_MULTILINE = 0x0004;
inline constexpr DWORD ES_PASSWORD = 0x0020;
inline constexpr DWORD ES_AUTOVSCROLL = 0x0040;
inline constexpr DWORD ES_AUTOHSCROLL = 0x0080;
inline constexpr DWORD ES_NOHIDESEL = 0x0100;
inline constexpr DWORD ES_READONLY = 0x0800;
inline constexpr DWORD ES_WANTRETURN = 0x1000;
inline constexpr DWORD ES_NUMBER = 0x2000;

// ---- List boxes and combo boxes ----------------------------------------------------------------

inline constexpr DWORD LBS_NOTIFY = 0x0001;
// The low 16 bits belong to the control's class and are reused from one class to the next: 0x0002
// is LBS_SORT here, CBS_DROPDOWN in a combo box and ES_RIGHT in an edit control. Interpret them
// after the class is known.
inline constexpr DWORD LBS_SORT = 0x0002;
inline constexpr DWORD LBS_NOREDRAW = 0x0004;
inline constexpr DWORD LBS_MULTIPLESEL = 0x0008;
inline constexpr DWORD LBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD LBS_OWNERDRAWVARIABLE = 0x0020;
inline constexpr DWORD LBS_HASSTRINGS = 0x0040;
inline constexpr DWORD LBS_NOINTEGRALHEIGHT = 0x0100;
inline constexpr DWORD LBS_EXTENDEDSEL = 0x0800;

inline constexpr DWORD CBS_SIMPLE = 0x0001;
inline constexpr DWORD CBS_DROPDOWN = 0x0002;
// The three combo kinds are numbers in the low two bits. This one includes the bit of
// CBS_DROPDOWN, so style & CBS_DROPDOWN is nonzero for both drop-down kinds; compare the two bits
// for equality to tell them apart.
inline constexpr DWORD CBS_DROPDOWNLIST = 0x0003;
inline constexpr DWORD CBS_OWNERDRAWFIXED = 0x0010;
inline constexpr DWORD CBS_OWNERDRAWVARIABLE = 0x0020;
inline constexpr DWORD CBS_AUTOHSCROLL = 0x0040;
inline constexpr DWORD CBS_SORT = 0x0100;
inline constexpr DWORD CBS_HASSTRINGS = 0x0200;
inline constexpr DWORD CBS_NOINTEGRALHEIGHT = 0x0400;

// ---- List views --------------------------------------------------------------------------------

inline constexpr DWORD LVS_ICON = 0x0000;
// LVS_ICON is zero, so of the two views named here the icon view is the one without this bit.
inline constexpr DWORD LVS_REPORT = 0x0001;
inline constexpr DWORD LVS_SINGLESEL = 0x0004;
inline constexpr DWORD LVS_SHOWSELALWAYS = 0x0008;
inline constexpr DWORD LVS_SORTASCENDING = 0x0010;
inline constexpr DWORD LVS_SORTDESCENDING = 0x0020;
inline constexpr DWORD LVS_NOSCROLL = 0x2000;
inline constexpr DWORD LVS_NOCOLUMNHEADER = 0x4000;
inline constexpr DWORD LVS_NOSORTHEADER = 0x8000;

// ---- Menu item flags ---------------------------------------------------------------------------

// In menu templates MF_END marks the last item of a level; a popup item carrying it is the
// last of its parent's level as well. (MF_HILITE shares the bit in live menus.)
inline constexpr UINT MF_STRING = 0x0000;
// The zero flags are defaults that spell out intent in a call. They cannot be tested: an item is
// enabled when neither MF_GRAYED nor MF_DISABLED is set.
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_UNCHECKED = 0x0000;
// Without MF_BYPOSITION a number is taken as a command identifier, so leaving the flag out of a
// call that passes an index addresses a different item.
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_BITMAP = 0x0004;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_MENUBARBREAK = 0x0020;
inline constexpr UINT MF_MENUBREAK = 0x0040;
inline constexpr UINT MF_END = 0x0080;
inline constexpr UINT MF_HILITE = 0x0080;
inline constexpr UINT MF_OWNERDRAW = 0x0100;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;
// The menu's default item (SetMenuDefaultItem), drawn in bold; in GetMenuState's answer.
inline constexpr UINT MF_DEFAULT = 0x1000;

// ---- Accelerator entry flags -------------------------------------------------------------------

inline constexpr BYTE FVIRTKEY = 0x01;
// Entry flags combine in one byte: FVIRTKEY | FCONTROL | FSHIFT is 0x0D. The operands are promoted
// to int, so a combination made at run time needs a cast to go back into a BYTE without narrowing.
inline constexpr BYTE FNOINVERT = 0x02;
inline constexpr BYTE FSHIFT = 0x04;
inline constexpr BYTE FCONTROL = 0x08;
inline constexpr BYTE FALT = 0x10;

}  // namespace ui
