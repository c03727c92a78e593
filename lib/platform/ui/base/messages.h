// Message numbers and the codes that travel in their parameters.
//
// Numbering plan (one space for the whole program):
//   0x0000-0x03FF  system messages with their conventional values and groupings (code tests
//                  ranges such as WM_KEYFIRST..WM_KEYLAST);
//   0x0400-0x7FFF  control messages, numbered by the components that build the controls;
//   0x8000-0xBFFF  application messages (WM_APP and up), the program's own table;
//   0xC000-0xFFFF  registered messages (registered.h).
// Command ids, dialog results and the few codes whose values other code relies on are fixed
// here too.
#pragma once

#include "platform/ui/base/win_types.h"

namespace ui {

// ---- System messages ---------------------------------------------------------------------------

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETREDRAW = 0x000B;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_ERASEBKGND = 0x0014;
inline constexpr UINT WM_SYSCOLORCHANGE = 0x0015;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_CANCELMODE = 0x001F;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_NEXTDLGCTL = 0x0028;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_DELETEITEM = 0x002D;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_CONTEXTMENU = 0x007B;
inline constexpr UINT WM_STYLECHANGING = 0x007C;
inline constexpr UINT WM_STYLECHANGED = 0x007D;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_GETICON = 0x007F;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_GETDLGCODE = 0x0087;
inline constexpr UINT WM_NCMOUSEMOVE = 0x00A0;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
inline constexpr UINT WM_NCLBUTTONUP = 0x00A2;
inline constexpr UINT WM_NCLBUTTONDBLCLK = 0x00A3;
inline constexpr UINT WM_NCRBUTTONDOWN = 0x00A4;
inline constexpr UINT WM_NCRBUTTONUP = 0x00A5;
inline constexpr UINT WM_NCRBUTTONDBLCLK = 0x00A6;
inline constexpr UINT WM_NCMBUTTONDOWN = 0x00A7;
inline constexpr UINT WM_NCMBUTTONUP = 0x00A8;
inline constexpr UINT WM_NCMBUTTONDBLCLK = 0x00A9;
inline constexpr UINT WM_KEYFIRST = 0x0100;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_DEADCHAR = 0x0103;
inline constexpr UINT WM_SYSKEYDOWN = 0x0104;
inline constexpr UINT WM_SYSKEYUP = 0x0105;
inline constexpr UINT WM_SYSCHAR = 0x0106;
inline constexpr UINT WM_SYSDEADCHAR = 0x0107;
inline constexpr UINT WM_KEYLAST = 0x0108;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_HSCROLL = 0x0114;
inline constexpr UINT WM_VSCROLL = 0x0115;
inline constexpr UINT WM_INITMENU = 0x0116;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_MENUSELECT = 0x011F;
inline constexpr UINT WM_MENUCHAR = 0x0120;
inline constexpr UINT WM_ENTERIDLE = 0x0121;
inline constexpr UINT WM_UNINITMENUPOPUP = 0x0125;
inline constexpr UINT WM_CTLCOLORMSGBOX = 0x0132;
inline constexpr UINT WM_CTLCOLOREDIT = 0x0133;
inline constexpr UINT WM_CTLCOLORLISTBOX = 0x0134;
inline constexpr UINT WM_CTLCOLORBTN = 0x0135;
inline constexpr UINT WM_CTLCOLORDLG = 0x0136;
inline constexpr UINT WM_CTLCOLORSCROLLBAR = 0x0137;
inline constexpr UINT WM_CTLCOLORSTATIC = 0x0138;
inline constexpr UINT WM_MOUSEFIRST = 0x0200;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_RBUTTONDBLCLK = 0x0206;
inline constexpr UINT WM_MBUTTONDOWN = 0x0207;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
inline constexpr UINT WM_MBUTTONDBLCLK = 0x0209;
inline constexpr UINT WM_MOUSEWHEEL = 0x020A;
inline constexpr UINT WM_MOUSELAST = 0x020A;
inline constexpr UINT WM_PARENTNOTIFY = 0x0210;
inline constexpr UINT WM_ENTERMENULOOP = 0x0211;
inline constexpr UINT WM_EXITMENULOOP = 0x0212;
inline constexpr UINT WM_SIZING = 0x0214;
inline constexpr UINT WM_CAPTURECHANGED = 0x0215;
inline constexpr UINT WM_MOVING = 0x0216;
inline constexpr UINT WM_ENTERSIZEMOVE = 0x0231;
inline constexpr UINT WM_EXITSIZEMOVE = 0x0232;
inline constexpr UINT WM_DROPFILES = 0x0233;
inline constexpr UINT WM_NCMOUSELEAVE = 0x02A2;
inline constexpr UINT WM_MOUSELEAVE = 0x02A3;
inline constexpr UINT WM_CUT = 0x0300;
inline constexpr UINT WM_COPY = 0x0301;
inline constexpr UINT WM_PASTE = 0x0302;
inline constexpr UINT WM_CLEAR = 0x0303;
inline constexpr UINT WM_UNDO = 0x0304;
inline constexpr UINT WM_PRINT = 0x0317;
inline constexpr UINT WM_PRINTCLIENT = 0x0318;
inline constexpr UINT WM_THEMECHANGED = 0x031A;
// Sent by modal loops to the dialog they run, in place of the application's idle processing.
inline constexpr UINT WM_KICKIDLE = 0x036A;

inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;
inline constexpr UINT kFirstRegisteredMessage = 0xC000;

// ---- Parameters of system messages -------------------------------------------------------------

// WM_NCHITTEST answers.
inline constexpr int HTERROR = -2;
inline constexpr int HTTRANSPARENT = -1;
inline constexpr int HTNOWHERE = 0;
inline constexpr int HTCLIENT = 1;
inline constexpr int HTCAPTION = 2;
inline constexpr int HTSYSMENU = 3;
inline constexpr int HTMENU = 5;
inline constexpr int HTHSCROLL = 6;
inline constexpr int HTVSCROLL = 7;
inline constexpr int HTMINBUTTON = 8;
inline constexpr int HTMAXBUTTON = 9;
inline constexpr int HTLEFT = 10;
inline constexpr int HTRIGHT = 11;
inline constexpr int HTTOP = 12;
inline constexpr int HTTOPLEFT = 13;
inline constexpr int HTTOPRIGHT = 14;
inline constexpr int HTBOTTOM = 15;
inline constexpr int HTBOTTOMLEFT = 16;
inline constexpr int HTBOTTOMRIGHT = 17;
inline constexpr int HTBORDER = 18;
inline constexpr int HTCLOSE = 20;

// WM_SYSCOMMAND commands.
inline constexpr UINT SC_SIZE = 0xF000;
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_MINIMIZE = 0xF020;
inline constexpr UINT SC_MAXIMIZE = 0xF030;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_KEYMENU = 0xF100;
inline constexpr UINT SC_RESTORE = 0xF120;

// WM_ACTIVATE states and WM_SIZE kinds.
inline constexpr UINT WA_INACTIVE = 0;
inline constexpr UINT WA_ACTIVE = 1;
inline constexpr UINT WA_CLICKACTIVE = 2;
inline constexpr UINT SIZE_RESTORED = 0;
inline constexpr UINT SIZE_MINIMIZED = 1;
inline constexpr UINT SIZE_MAXIMIZED = 2;

// Mouse message key flags and the wheel step.
inline constexpr UINT MK_LBUTTON = 0x0001;
inline constexpr UINT MK_RBUTTON = 0x0002;
inline constexpr UINT MK_SHIFT = 0x0004;
inline constexpr UINT MK_CONTROL = 0x0008;
inline constexpr UINT MK_MBUTTON = 0x0010;
inline constexpr int WHEEL_DELTA = 120;

// WM_GETDLGCODE answers.
inline constexpr UINT DLGC_WANTARROWS = 0x0001;
inline constexpr UINT DLGC_WANTTAB = 0x0002;
inline constexpr UINT DLGC_WANTALLKEYS = 0x0004;
inline constexpr UINT DLGC_WANTMESSAGE = 0x0004;
inline constexpr UINT DLGC_HASSETSEL = 0x0008;
inline constexpr UINT DLGC_DEFPUSHBUTTON = 0x0010;
inline constexpr UINT DLGC_UNDEFPUSHBUTTON = 0x0020;
inline constexpr UINT DLGC_RADIOBUTTON = 0x0040;
inline constexpr UINT DLGC_WANTCHARS = 0x0080;
inline constexpr UINT DLGC_STATIC = 0x0100;
inline constexpr UINT DLGC_BUTTON = 0x2000;

// WM_MENUCHAR: wParam holds the character (low word) and MF_POPUP or 0 for a menu bar (high
// word), lParam the menu. The answer's high word says what to do with the item at its low word.
inline constexpr UINT MNC_IGNORE = 0;
inline constexpr UINT MNC_CLOSE = 1;
inline constexpr UINT MNC_EXECUTE = 2;
inline constexpr UINT MNC_SELECT = 3;

// WM_CTLCOLOR* kinds, as the control-colour handlers receive them: message − WM_CTLCOLORMSGBOX.
inline constexpr UINT CTLCOLOR_MSGBOX = 0;
inline constexpr UINT CTLCOLOR_EDIT = 1;
inline constexpr UINT CTLCOLOR_LISTBOX = 2;
inline constexpr UINT CTLCOLOR_BTN = 3;
inline constexpr UINT CTLCOLOR_DLG = 4;
inline constexpr UINT CTLCOLOR_SCROLLBAR = 5;
inline constexpr UINT CTLCOLOR_STATIC = 6;

// ---- Owner-drawn controls and menu items -------------------------------------------------------

// WM_MEASUREITEM and WM_DRAWITEM go to the owner of the item: a control's parent, a menu's
// owner window. For a menu item CtlID is 0 and hwndItem holds the menu (HMENU).
inline constexpr UINT ODT_MENU = 1;
inline constexpr UINT ODT_LISTBOX = 2;
inline constexpr UINT ODT_COMBOBOX = 3;
inline constexpr UINT ODT_BUTTON = 4;
inline constexpr UINT ODT_STATIC = 5;

inline constexpr UINT ODA_DRAWENTIRE = 0x0001;
inline constexpr UINT ODA_SELECT = 0x0002;
inline constexpr UINT ODA_FOCUS = 0x0004;

inline constexpr UINT ODS_SELECTED = 0x0001;
inline constexpr UINT ODS_GRAYED = 0x0002;
inline constexpr UINT ODS_DISABLED = 0x0004;
inline constexpr UINT ODS_CHECKED = 0x0008;
inline constexpr UINT ODS_FOCUS = 0x0010;
inline constexpr UINT ODS_DEFAULT = 0x0020;
inline constexpr UINT ODS_HOTLIGHT = 0x0040;
inline constexpr UINT ODS_INACTIVE = 0x0080;
// Never set by this layer: keyboard cues are always shown.
inline constexpr UINT ODS_NOACCEL = 0x0100;

struct MEASUREITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemWidth;
    UINT itemHeight;
    UINT_PTR itemData;
};
using LPMEASUREITEMSTRUCT = MEASUREITEMSTRUCT*;

struct DRAWITEMSTRUCT {
    UINT CtlType;
    UINT CtlID;
    UINT itemID;
    UINT itemAction;
    UINT itemState;
    HWND hwndItem;
    HDC hDC;
    RECT rcItem;
    UINT_PTR itemData;
};
using LPDRAWITEMSTRUCT = DRAWITEMSTRUCT*;

// ---- Control messages --------------------------------------------------------------------------

// Blocks of 0x40 from WM_USER, one a control family: 0x0400 dialogs, 0x0440 statics, 0x0480
// buttons, 0x04C0 edits, 0x0500 list boxes, 0x0540 combo boxes, 0x0580 trackbars; further
// families take the next free block.
inline constexpr UINT DM_GETDEFID = 0x0400;
inline constexpr UINT DM_SETDEFID = 0x0401;
// DM_GETDEFID's answer: DC_HASDEFID in the high word, the default button's id in the low word.
inline constexpr WORD DC_HASDEFID = 0x534B;

// STM_SETIMAGE: wParam IMAGE_BITMAP or IMAGE_ICON, lParam the image; answers the previous one.
inline constexpr UINT STM_SETIMAGE = 0x0440;
inline constexpr UINT STM_GETIMAGE = 0x0441;
inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;

inline constexpr UINT BM_GETCHECK = 0x0480;
inline constexpr UINT BM_SETCHECK = 0x0481;
inline constexpr UINT BM_GETSTATE = 0x0482;
inline constexpr UINT BM_SETSTATE = 0x0483;
// wParam the new BS_ style (type bits), lParam TRUE to redraw.
inline constexpr UINT BM_SETSTYLE = 0x0484;
// A click as the user makes it: press, release, notification.
inline constexpr UINT BM_CLICK = 0x0485;
inline constexpr UINT BST_UNCHECKED = 0x0000;
inline constexpr UINT BST_CHECKED = 0x0001;
inline constexpr UINT BST_INDETERMINATE = 0x0002;
inline constexpr UINT BST_PUSHED = 0x0004;
inline constexpr UINT BST_FOCUS = 0x0008;

// EM_GETSEL answers the start in the low word and the end in the high word (and stores them
// through wParam and lParam when they point at DWORDs). EM_SETSEL: wParam the start, lParam
// the end (-1: the end of the text; a start of -1 removes the selection).
inline constexpr UINT EM_GETSEL = 0x04C0;
inline constexpr UINT EM_SETSEL = 0x04C1;
inline constexpr UINT EM_SCROLLCARET = 0x04C2;
inline constexpr UINT EM_GETLINECOUNT = 0x04C3;
// wParam the most units the text may hold (0: the default limit).
inline constexpr UINT EM_LIMITTEXT = 0x04C4;
inline constexpr UINT EM_SETLIMITTEXT = EM_LIMITTEXT;
inline constexpr UINT EM_GETLIMITTEXT = 0x04C5;
// wParam EC_LEFTMARGIN/EC_RIGHTMARGIN, lParam the left margin in the low word, the right in the
// high word.
inline constexpr UINT EM_SETMARGINS = 0x04C6;
inline constexpr UINT EM_GETMARGINS = 0x04C7;
inline constexpr UINT EM_REPLACESEL = 0x04C8;
inline constexpr UINT EM_SETREADONLY = 0x04C9;
inline constexpr UINT EM_GETFIRSTVISIBLELINE = 0x04CA;
// wParam the horizontal count (ignored), lParam the lines to scroll.
inline constexpr UINT EM_LINESCROLL = 0x04CB;
// wParam a line (-1: the caret's); answers the index of its first unit.
inline constexpr UINT EM_LINEINDEX = 0x04CC;
inline constexpr UINT EM_LINEFROMCHAR = 0x04CD;
inline constexpr UINT EM_LINELENGTH = 0x04CE;
inline constexpr UINT EM_SETPASSWORDCHAR = 0x04CF;
inline constexpr UINT EM_GETPASSWORDCHAR = 0x04D0;
inline constexpr UINT EM_GETMODIFY = 0x04D1;
inline constexpr UINT EM_SETMODIFY = 0x04D2;
// wParam a client point (low word x, high word y); answers the unit index in the low word.
inline constexpr UINT EM_CHARFROMPOS = 0x04D3;
// wParam a unit index; answers its client point (low word x, high word y).
inline constexpr UINT EM_POSFROMCHAR = 0x04D4;
inline constexpr WPARAM EC_LEFTMARGIN = 0x0001;
inline constexpr WPARAM EC_RIGHTMARGIN = 0x0002;

// List boxes. Indexes are 0-based; LB_ERR (-1) answers a bad index. LB_ADDSTRING and
// LB_INSERTSTRING (wParam the index, -1: the end) take the text in lParam, or the item data
// for an owner-drawn box without LBS_HASSTRINGS, and answer the new index.
inline constexpr UINT LB_ADDSTRING = 0x0500;
inline constexpr UINT LB_INSERTSTRING = 0x0501;
inline constexpr UINT LB_DELETESTRING = 0x0502;
inline constexpr UINT LB_RESETCONTENT = 0x0503;
inline constexpr UINT LB_GETCOUNT = 0x0504;
inline constexpr UINT LB_GETTEXT = 0x0505;
inline constexpr UINT LB_GETTEXTLEN = 0x0506;
// Single-selection boxes: the selected item (wParam; -1: none).
inline constexpr UINT LB_SETCURSEL = 0x0507;
inline constexpr UINT LB_GETCURSEL = 0x0508;
// Multiple-selection boxes: wParam TRUE to select, lParam the index (-1: every item).
inline constexpr UINT LB_SETSEL = 0x0509;
inline constexpr UINT LB_GETSEL = 0x050A;
inline constexpr UINT LB_GETSELCOUNT = 0x050B;
// wParam the room, lParam an int array; answers how many were stored.
inline constexpr UINT LB_GETSELITEMS = 0x050C;
inline constexpr UINT LB_SETITEMDATA = 0x050D;
inline constexpr UINT LB_GETITEMDATA = 0x050E;
inline constexpr UINT LB_SETITEMHEIGHT = 0x050F;
inline constexpr UINT LB_GETITEMHEIGHT = 0x0510;
inline constexpr UINT LB_GETTOPINDEX = 0x0511;
inline constexpr UINT LB_SETTOPINDEX = 0x0512;
// lParam a RECT for item wParam (client coordinates).
inline constexpr UINT LB_GETITEMRECT = 0x0513;
// lParam a client point; answers the nearest item in the low word, 1 in the high word when
// the point lies outside every item.
inline constexpr UINT LB_ITEMFROMPOINT = 0x0514;
// wParam the item to search after (-1: from the start), lParam the text (case-blind).
inline constexpr UINT LB_FINDSTRINGEXACT = 0x0515;
inline constexpr UINT LB_GETCARETINDEX = 0x0516;
inline constexpr UINT LB_SETCARETINDEX = 0x0517;
inline constexpr UINT LB_GETANCHORINDEX = 0x0518;
// wParam TRUE to select, lParam the first item in the low word and the last in the high word.
inline constexpr UINT LB_SELITEMRANGE = 0x0519;
inline constexpr LRESULT LB_ERR = -1;
inline constexpr LRESULT LB_OKAY = 0;

// Combo boxes (drop-down lists). Indexes as for list boxes; CB_ERR (-1).
inline constexpr UINT CB_ADDSTRING = 0x0540;
inline constexpr UINT CB_INSERTSTRING = 0x0541;
inline constexpr UINT CB_DELETESTRING = 0x0542;
inline constexpr UINT CB_RESETCONTENT = 0x0543;
inline constexpr UINT CB_GETCOUNT = 0x0544;
inline constexpr UINT CB_GETLBTEXT = 0x0545;
inline constexpr UINT CB_GETLBTEXTLEN = 0x0546;
inline constexpr UINT CB_SETCURSEL = 0x0547;
inline constexpr UINT CB_GETCURSEL = 0x0548;
inline constexpr UINT CB_SETITEMDATA = 0x0549;
inline constexpr UINT CB_GETITEMDATA = 0x054A;
// wParam TRUE to open the list, FALSE to close it.
inline constexpr UINT CB_SHOWDROPDOWN = 0x054B;
inline constexpr UINT CB_GETDROPPEDSTATE = 0x054C;
inline constexpr UINT CB_FINDSTRINGEXACT = 0x054D;
inline constexpr UINT CB_SETITEMHEIGHT = 0x054E;
inline constexpr UINT CB_GETITEMHEIGHT = 0x054F;
// The screen rectangle of the open list (lParam a RECT).
inline constexpr UINT CB_GETDROPPEDCONTROLRECT = 0x0550;
inline constexpr LRESULT CB_ERR = -1;
// DRAWITEMSTRUCT.itemState of a combo box's field (the list's items lack it).
inline constexpr UINT ODS_COMBOBOXEDIT = 0x1000;

// ComboBoxEx (block 0x0600): items with an image, a selected image and an indent. The CB_*
// messages above work on it too (CB_GETITEMDATA answers an item's lParam).
inline constexpr UINT CBEM_INSERTITEM = 0x0600;    // lParam a COMBOBOXEXITEM; answers the index
inline constexpr UINT CBEM_SETIMAGELIST = 0x0601;  // lParam the HIMAGELIST; answers the previous
inline constexpr UINT CBEM_GETIMAGELIST = 0x0602;
inline constexpr UINT CBEM_GETITEM = 0x0603;  // lParam a COMBOBOXEXITEM (iItem and mask set)
inline constexpr UINT CBEM_SETITEM = 0x0604;
inline constexpr UINT CBEM_DELETEITEM = 0x0605;  // wParam the index
inline constexpr UINT CBEM_GETCOMBOCONTROL = 0x0606;
inline constexpr UINT CBEIF_TEXT = 0x0001;
inline constexpr UINT CBEIF_IMAGE = 0x0002;
inline constexpr UINT CBEIF_SELECTEDIMAGE = 0x0004;
inline constexpr UINT CBEIF_OVERLAY = 0x0008;
inline constexpr UINT CBEIF_INDENT = 0x0010;
inline constexpr UINT CBEIF_LPARAM = 0x0020;
// One indent step of a ComboBoxEx item, in pixels.
inline constexpr int kComboExIndentWidth = 10;

struct COMBOBOXEXITEMW {
    UINT mask = 0;
    INT_PTR iItem = -1;  // -1 inserts at the end
    WCHAR* pszText = nullptr;
    int cchTextMax = 0;
    int iImage = -1;
    int iSelectedImage = -1;
    int iOverlay = 0;
    int iIndent = 0;
    LPARAM lParam = 0;
};
using COMBOBOXEXITEM = COMBOBOXEXITEMW;
using PCOMBOBOXEXITEM = COMBOBOXEXITEMW*;

inline constexpr UINT TBM_GETPOS = 0x0580;
// wParam TRUE to redraw, lParam the position.
inline constexpr UINT TBM_SETPOS = 0x0581;

// Progress bars (block 0x05C0). PBM_SETRANGE: lParam the low bound in the low word, the high
// in the high word; PBM_SETRANGE32: wParam low, lParam high. Setters answer the previous
// position (PBM_SETRANGE the previous range, packed alike).
inline constexpr UINT PBM_SETRANGE = 0x05C0;
inline constexpr UINT PBM_SETPOS = 0x05C1;
inline constexpr UINT PBM_DELTAPOS = 0x05C2;
inline constexpr UINT PBM_SETSTEP = 0x05C3;
inline constexpr UINT PBM_STEPIT = 0x05C4;
inline constexpr UINT PBM_SETRANGE32 = 0x05C5;
// wParam TRUE for the low bound, FALSE for the high one.
inline constexpr UINT PBM_GETRANGE = 0x05C6;
inline constexpr UINT PBM_GETPOS = 0x05C7;
// lParam the colour (CLR_DEFAULT: the system's).
inline constexpr UINT PBM_SETBARCOLOR = 0x05C8;
inline constexpr UINT PBM_SETBKCOLOR = 0x05C9;

// ---- Control notifications ---------------------------------------------------------------------

// WM_COMMAND from a control carries its id in the low word of wParam, the notification code in
// the high word and the control's handle in lParam; from a menu or an accelerator lParam is 0.
// A button's click has code 0, so a command handler of the button's id hears it.
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT BN_DOUBLECLICKED = 5;
inline constexpr UINT BN_SETFOCUS = 6;
inline constexpr UINT BN_KILLFOCUS = 7;
inline constexpr UINT STN_CLICKED = 0;
inline constexpr UINT STN_DBLCLK = 1;
inline constexpr UINT EN_SETFOCUS = 0x0100;
inline constexpr UINT EN_KILLFOCUS = 0x0200;
inline constexpr UINT EN_CHANGE = 0x0300;
inline constexpr UINT EN_UPDATE = 0x0400;
// The text reached the limit (a character or paste was refused or cut short).
inline constexpr UINT EN_MAXTEXT = 0x0501;
inline constexpr UINT EN_VSCROLL = 0x0602;

// List boxes send these with LBS_NOTIFY.
inline constexpr UINT LBN_SELCHANGE = 1;
inline constexpr UINT LBN_DBLCLK = 2;
inline constexpr UINT LBN_SELCANCEL = 3;
inline constexpr UINT LBN_SETFOCUS = 4;
inline constexpr UINT LBN_KILLFOCUS = 5;
inline constexpr UINT CBN_SELCHANGE = 1;
inline constexpr UINT CBN_DBLCLK = 2;
inline constexpr UINT CBN_SETFOCUS = 3;
inline constexpr UINT CBN_KILLFOCUS = 4;
inline constexpr UINT CBN_DROPDOWN = 7;
inline constexpr UINT CBN_CLOSEUP = 8;
inline constexpr UINT CBN_SELENDOK = 9;
inline constexpr UINT CBN_SELENDCANCEL = 10;

// WM_NOTIFY's lParam points at this header (or a record that begins with it).
struct NMHDR {
    HWND hwndFrom;
    UINT_PTR idFrom;
    UINT code;
};

// Notification codes shared by the common controls (negative, as 32-bit values).
inline constexpr UINT NM_FIRST = 0U;
inline constexpr UINT NM_CLICK = NM_FIRST - 2;
inline constexpr UINT NM_DBLCLK = NM_FIRST - 3;
inline constexpr UINT NM_RETURN = NM_FIRST - 4;
inline constexpr UINT NM_RCLICK = NM_FIRST - 5;
inline constexpr UINT NM_SETFOCUS = NM_FIRST - 7;
inline constexpr UINT NM_KILLFOCUS = NM_FIRST - 8;
inline constexpr UINT NM_CUSTOMDRAW = NM_FIRST - 12;
inline constexpr UINT NM_RELEASEDCAPTURE = NM_FIRST - 16;

// ---- List views (report mode; block 0x0640) ----------------------------------------------------

inline constexpr UINT LVM_GETITEMCOUNT = 0x0640;
inline constexpr UINT LVM_INSERTCOLUMN = 0x0641;  // wParam the index, lParam an LVCOLUMNW
inline constexpr UINT LVM_SETCOLUMNWIDTH = 0x0642;
inline constexpr UINT LVM_GETCOLUMNWIDTH = 0x0643;
inline constexpr UINT LVM_INSERTITEM = 0x0644;  // lParam an LVITEMW; answers the index or -1
inline constexpr UINT LVM_SETITEM = 0x0645;
inline constexpr UINT LVM_GETITEM = 0x0646;
inline constexpr UINT LVM_SETITEMTEXT = 0x0647;  // wParam the item, lParam an LVITEMW
inline constexpr UINT LVM_GETITEMTEXT = 0x0648;  // answers the length
inline constexpr UINT LVM_DELETEITEM = 0x0649;
inline constexpr UINT LVM_DELETEALLITEMS = 0x064A;
// wParam the item (-1: every), lParam an LVITEMW with state and stateMask.
inline constexpr UINT LVM_SETITEMSTATE = 0x064B;
inline constexpr UINT LVM_GETITEMSTATE = 0x064C;  // lParam the mask
// wParam the item to start after (-1: from the start), lParam LVNI_* flags.
inline constexpr UINT LVM_GETNEXTITEM = 0x064D;
inline constexpr UINT LVM_GETSELECTEDCOUNT = 0x064E;
// wParam the bits to change (0: all), lParam their values; answers the previous style.
inline constexpr UINT LVM_SETEXTENDEDLISTVIEWSTYLE = 0x064F;
inline constexpr UINT LVM_GETEXTENDEDLISTVIEWSTYLE = 0x0650;
inline constexpr UINT LVM_ENSUREVISIBLE = 0x0651;
// wParam the item, lParam a RECT (client coordinates of the whole row).
inline constexpr UINT LVM_GETITEMRECT = 0x0652;
inline constexpr UINT LVM_GETTOPINDEX = 0x0653;
inline constexpr UINT LVM_GETCOUNTPERPAGE = 0x0654;

inline constexpr UINT LVCF_FMT = 0x0001;
inline constexpr UINT LVCF_WIDTH = 0x0002;
inline constexpr UINT LVCF_TEXT = 0x0004;
inline constexpr UINT LVCF_SUBITEM = 0x0008;
inline constexpr int LVCFMT_LEFT = 0x0000;
inline constexpr int LVCFMT_RIGHT = 0x0001;
inline constexpr int LVCFMT_CENTER = 0x0002;

struct LVCOLUMNW {
    UINT mask = 0;
    int fmt = LVCFMT_LEFT;
    int cx = 0;
    WCHAR* pszText = nullptr;
    int cchTextMax = 0;
    int iSubItem = 0;
};
using LVCOLUMN = LVCOLUMNW;

inline constexpr UINT LVIF_TEXT = 0x0001;
inline constexpr UINT LVIF_IMAGE = 0x0002;
inline constexpr UINT LVIF_PARAM = 0x0004;
inline constexpr UINT LVIF_STATE = 0x0008;
inline constexpr UINT LVIS_FOCUSED = 0x0001;
inline constexpr UINT LVIS_SELECTED = 0x0002;
inline constexpr UINT LVNI_ALL = 0x0000;
inline constexpr UINT LVNI_FOCUSED = 0x0001;
inline constexpr UINT LVNI_SELECTED = 0x0002;
inline constexpr DWORD LVS_EX_GRIDLINES = 0x0001;
inline constexpr DWORD LVS_EX_FULLROWSELECT = 0x0020;

struct LVITEMW {
    UINT mask = 0;
    int iItem = 0;
    int iSubItem = 0;
    UINT state = 0;
    UINT stateMask = 0;
    WCHAR* pszText = nullptr;
    int cchTextMax = 0;
    int iImage = 0;
    LPARAM lParam = 0;
};
using LVITEM = LVITEMW;

inline constexpr UINT LVN_FIRST = 0U - 100U;
inline constexpr UINT LVN_ITEMCHANGING = LVN_FIRST - 0;
inline constexpr UINT LVN_ITEMCHANGED = LVN_FIRST - 1;
inline constexpr UINT LVN_KEYDOWN = LVN_FIRST - 55;

// LVN_ITEMCHANGED (and NM_CLICK, NM_DBLCLK, whose iItem is the row hit or -1).
struct NMLISTVIEW {
    NMHDR hdr;
    int iItem;
    int iSubItem;
    UINT uNewState;
    UINT uOldState;
    UINT uChanged;
    POINT ptAction;
    LPARAM lParam;
};
using LPNMLISTVIEW = NMLISTVIEW*;

// ---- Values other code relies on ---------------------------------------------------------------

// Tree hit-test flags; TVHT_ONITEM is icon | label | state icon.
inline constexpr UINT TVHT_NOWHERE = 0x0001;
inline constexpr UINT TVHT_ONITEMICON = 0x0002;
inline constexpr UINT TVHT_ONITEMLABEL = 0x0004;
inline constexpr UINT TVHT_ONITEMINDENT = 0x0008;
inline constexpr UINT TVHT_ONITEMBUTTON = 0x0010;
inline constexpr UINT TVHT_ONITEMRIGHT = 0x0020;
inline constexpr UINT TVHT_ONITEMSTATEICON = 0x0040;
inline constexpr UINT TVHT_ONITEM = 0x0046;

// Wizard buttons.
inline constexpr DWORD PSWIZB_BACK = 0x0001;
inline constexpr DWORD PSWIZB_NEXT = 0x0002;
inline constexpr DWORD PSWIZB_FINISH = 0x0004;

// Dialog results and standard command ids.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDCLOSE = 8;
inline constexpr int IDHELP = 9;
inline constexpr UINT ID_EDIT_COPY = 57634;
inline constexpr UINT ID_EDIT_CUT = 57635;
inline constexpr UINT ID_EDIT_PASTE = 57637;
inline constexpr UINT ID_APP_EXIT = 57665;
inline constexpr UINT ID_HELP = 0xE146;

}  // namespace ui
