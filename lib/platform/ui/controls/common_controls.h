// Messages, styles, notifications and records of the tree view ("SysTreeView32"), the trackbar
// ("msctls_trackbar32"), the up-down ("msctls_updown32") and the tab control
// ("SysTabControl32"), and the custom-draw records they share. The numbers are the layer's
// own except the hit-test flags and the wizard buttons in base/messages.h.
#pragma once

#include "platform/ui/base/messages.h"
#include "platform/ui/base/win_types.h"

namespace ui {

// ---- Custom draw (NM_CUSTOMDRAW) ---------------------------------------------------------------

inline constexpr DWORD CDDS_PREPAINT = 0x00000001;
inline constexpr DWORD CDDS_POSTPAINT = 0x00000002;
inline constexpr DWORD CDDS_ITEM = 0x00010000;
inline constexpr DWORD CDDS_ITEMPREPAINT = CDDS_ITEM | CDDS_PREPAINT;
inline constexpr DWORD CDDS_ITEMPOSTPAINT = CDDS_ITEM | CDDS_POSTPAINT;
inline constexpr LRESULT CDRF_DODEFAULT = 0x00;
inline constexpr LRESULT CDRF_NEWFONT = 0x02;
inline constexpr LRESULT CDRF_SKIPDEFAULT = 0x04;
inline constexpr LRESULT CDRF_NOTIFYPOSTPAINT = 0x10;
inline constexpr LRESULT CDRF_NOTIFYITEMDRAW = 0x20;
inline constexpr UINT CDIS_SELECTED = 0x0001;
inline constexpr UINT CDIS_FOCUS = 0x0010;

struct NMCUSTOMDRAW {
    NMHDR hdr;
    DWORD dwDrawStage = 0;
    HDC hdc = nullptr;
    RECT rc{};
    DWORD_PTR dwItemSpec = 0;  // a tree view: the HTREEITEM
    UINT uItemState = 0;
    LPARAM lItemlParam = 0;
};
using LPNMCUSTOMDRAW = NMCUSTOMDRAW*;

// ---- Tree views (block 0x1100) -----------------------------------------------------------------

inline constexpr DWORD TVS_HASBUTTONS = 0x0001;
inline constexpr DWORD TVS_HASLINES = 0x0002;
inline constexpr DWORD TVS_LINESATROOT = 0x0004;
inline constexpr DWORD TVS_EDITLABELS = 0x0008;
inline constexpr DWORD TVS_DISABLEDRAGDROP = 0x0010;
inline constexpr DWORD TVS_SHOWSELALWAYS = 0x0020;
inline constexpr DWORD TVS_NOTOOLTIPS = 0x0080;
inline constexpr DWORD TVS_CHECKBOXES = 0x0100;
inline constexpr DWORD TVS_TRACKSELECT = 0x0200;
inline constexpr DWORD TVS_FULLROWSELECT = 0x1000;
inline constexpr DWORD TVS_NOSCROLL = 0x2000;
inline constexpr DWORD TVS_NONEVENHEIGHT = 0x4000;

// lParam a TVINSERTSTRUCTW; answers the new item or null.
inline constexpr UINT TVM_INSERTITEM = 0x1100;
// lParam the item (TVI_ROOT: every item); answers whether it was deleted.
inline constexpr UINT TVM_DELETEITEM = 0x1101;
// wParam TVE_*, lParam the item; answers whether anything was done.
inline constexpr UINT TVM_EXPAND = 0x1102;
// wParam TRUE for the label only, lParam a RECT whose first bytes hold the HTREEITEM; FALSE for
// an item that is not visible (in a collapsed branch).
inline constexpr UINT TVM_GETITEMRECT = 0x1104;
inline constexpr UINT TVM_GETCOUNT = 0x1105;
inline constexpr UINT TVM_GETINDENT = 0x1106;
inline constexpr UINT TVM_SETINDENT = 0x1107;
// wParam TVSIL_NORMAL or TVSIL_STATE; answers the previous list.
inline constexpr UINT TVM_GETIMAGELIST = 0x1108;
inline constexpr UINT TVM_SETIMAGELIST = 0x1109;
// wParam TVGN_*, lParam the item it starts from.
inline constexpr UINT TVM_GETNEXTITEM = 0x110A;
// wParam TVGN_CARET, TVGN_DROPHILITE or TVGN_FIRSTVISIBLE, lParam the item (null clears).
inline constexpr UINT TVM_SELECTITEM = 0x110B;
inline constexpr UINT TVM_GETITEM = 0x110C;  // lParam a TVITEMW with hItem and mask
inline constexpr UINT TVM_SETITEM = 0x110D;
inline constexpr UINT TVM_GETVISIBLECOUNT = 0x1110;
// lParam a TVHITTESTINFO (client point in, flags and item out); answers the item.
inline constexpr UINT TVM_HITTEST = 0x1111;
// lParam the parent; wParam unused. Sorts its children by text without case.
inline constexpr UINT TVM_SORTCHILDREN = 0x1113;
inline constexpr UINT TVM_ENSUREVISIBLE = 0x1114;
// lParam a TVSORTCB.
inline constexpr UINT TVM_SORTCHILDRENCB = 0x1115;
// wParam the height in pixels (at least 1; -1: the font's); answers the previous one.
inline constexpr UINT TVM_SETITEMHEIGHT = 0x111B;
inline constexpr UINT TVM_GETITEMHEIGHT = 0x111C;
// lParam the colour (CLR_DEFAULT: the system's); answers the previous one.
inline constexpr UINT TVM_SETBKCOLOR = 0x111D;
inline constexpr UINT TVM_SETTEXTCOLOR = 0x111E;
inline constexpr UINT TVM_GETBKCOLOR = 0x111F;
inline constexpr UINT TVM_GETTEXTCOLOR = 0x1120;
// wParam the item, lParam the state mask.
inline constexpr UINT TVM_GETITEMSTATE = 0x1127;

inline constexpr UINT TVIF_TEXT = 0x0001;
inline constexpr UINT TVIF_IMAGE = 0x0002;
inline constexpr UINT TVIF_PARAM = 0x0004;
inline constexpr UINT TVIF_STATE = 0x0008;
inline constexpr UINT TVIF_HANDLE = 0x0010;
inline constexpr UINT TVIF_SELECTEDIMAGE = 0x0020;
inline constexpr UINT TVIF_CHILDREN = 0x0040;
inline constexpr UINT TVIF_INTEGRAL = 0x0080;

inline constexpr UINT TVIS_SELECTED = 0x0002;
inline constexpr UINT TVIS_DROPHILITED = 0x0008;
inline constexpr UINT TVIS_BOLD = 0x0010;
inline constexpr UINT TVIS_EXPANDED = 0x0020;
inline constexpr UINT TVIS_EXPANDEDONCE = 0x0040;
// The state image (check boxes: 1 unchecked, 2 checked) in bits 12-15.
inline constexpr UINT TVIS_STATEIMAGEMASK = 0xF000;
constexpr UINT INDEXTOSTATEIMAGEMASK(UINT index) {
    return index << 12;
}

inline constexpr UINT TVE_COLLAPSE = 0x0001;
inline constexpr UINT TVE_EXPAND = 0x0002;
inline constexpr UINT TVE_TOGGLE = 0x0003;
inline constexpr UINT TVE_COLLAPSERESET = 0x8000;

inline constexpr UINT TVGN_ROOT = 0x0000;
inline constexpr UINT TVGN_NEXT = 0x0001;
inline constexpr UINT TVGN_PREVIOUS = 0x0002;
inline constexpr UINT TVGN_PARENT = 0x0003;
inline constexpr UINT TVGN_CHILD = 0x0004;
inline constexpr UINT TVGN_FIRSTVISIBLE = 0x0005;
inline constexpr UINT TVGN_NEXTVISIBLE = 0x0006;
inline constexpr UINT TVGN_PREVIOUSVISIBLE = 0x0007;
inline constexpr UINT TVGN_DROPHILITE = 0x0008;
inline constexpr UINT TVGN_CARET = 0x0009;
inline constexpr UINT TVGN_LASTVISIBLE = 0x000A;

inline constexpr WPARAM TVSIL_NORMAL = 0;
inline constexpr WPARAM TVSIL_STATE = 2;

// A TVINSERTSTRUCT's parent and insertion point.
inline const HTREEITEM TVI_ROOT = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x10000));
inline const HTREEITEM TVI_FIRST =
    reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFF));
inline const HTREEITEM TVI_LAST = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFE));
inline const HTREEITEM TVI_SORT = reinterpret_cast<HTREEITEM>(static_cast<std::intptr_t>(-0x0FFFD));

// cChildren: the item shows a button before it has children (filled when it is expanded).
inline constexpr int I_CHILDRENCALLBACK = -1;

struct TVITEMW {
    UINT mask = 0;
    HTREEITEM hItem = nullptr;
    UINT state = 0;
    UINT stateMask = 0;
    WCHAR* pszText = nullptr;
    int cchTextMax = 0;
    int iImage = 0;
    int iSelectedImage = 0;
    int cChildren = 0;
    LPARAM lParam = 0;
    int iIntegral = 1;  // the row is this many item heights tall
};
using TVITEM = TVITEMW;
using TVITEMEX = TVITEMW;
using LPTVITEM = TVITEMW*;

struct TVINSERTSTRUCTW {
    HTREEITEM hParent = nullptr;  // null or TVI_ROOT: a top-level item
    HTREEITEM hInsertAfter = TVI_LAST;
    TVITEMW item;
};
using TVINSERTSTRUCT = TVINSERTSTRUCTW;

struct TVHITTESTINFO {
    POINT pt{};
    UINT flags = 0;
    HTREEITEM hItem = nullptr;
};

// Answers < 0 when the first item goes first. The control asks each pair in one direction
// only, so an inconsistent comparison still ends with every child once.
using PFNTVCOMPARE = int (*)(LPARAM first, LPARAM second, LPARAM sort);
struct TVSORTCB {
    HTREEITEM hParent = nullptr;
    PFNTVCOMPARE lpfnCompare = nullptr;
    LPARAM lParam = 0;
};

inline constexpr UINT TVN_FIRST = 0U - 400U;
inline constexpr UINT TVN_KEYDOWN = TVN_FIRST - 12;
inline constexpr UINT TVN_SELCHANGING = TVN_FIRST - 50;
inline constexpr UINT TVN_SELCHANGED = TVN_FIRST - 51;
inline constexpr UINT TVN_ITEMEXPANDING = TVN_FIRST - 54;
inline constexpr UINT TVN_ITEMEXPANDED = TVN_FIRST - 55;
inline constexpr UINT TVN_DELETEITEM = TVN_FIRST - 58;

// NMTREEVIEW.action of the selection notifications.
inline constexpr UINT TVC_UNKNOWN = 0;
inline constexpr UINT TVC_BYMOUSE = 1;
inline constexpr UINT TVC_BYKEYBOARD = 2;

// TVN_SELCHANGING/SELCHANGED (answer TRUE to TVN_SELCHANGING to keep the selection),
// TVN_ITEMEXPANDING/EXPANDED (action TVE_EXPAND or TVE_COLLAPSE), TVN_DELETEITEM (itemOld).
struct NMTREEVIEWW {
    NMHDR hdr;
    UINT action = 0;
    TVITEMW itemOld;
    TVITEMW itemNew;
    POINT ptDrag{};
};
using NMTREEVIEW = NMTREEVIEWW;
using LPNMTREEVIEW = NMTREEVIEWW*;

struct NMTVKEYDOWN {
    NMHDR hdr;
    WORD wVKey = 0;
    UINT flags = 0;
};

struct NMTVCUSTOMDRAW {
    NMCUSTOMDRAW nmcd;
    COLORREF clrText = 0;
    COLORREF clrTextBk = 0;
    int iLevel = 0;
};
using LPNMTVCUSTOMDRAW = NMTVCUSTOMDRAW*;

// ---- Trackbars (block 0x0580; TBM_GETPOS and TBM_SETPOS are in base/messages.h) ---------------

inline constexpr DWORD TBS_HORZ = 0x0000;
inline constexpr DWORD TBS_AUTOTICKS = 0x0001;
inline constexpr DWORD TBS_VERT = 0x0002;
inline constexpr DWORD TBS_BOTH = 0x0008;
inline constexpr DWORD TBS_NOTICKS = 0x0010;

inline constexpr UINT TBM_GETRANGEMIN = 0x0582;
inline constexpr UINT TBM_GETRANGEMAX = 0x0583;
// wParam TRUE to redraw, lParam the bound.
inline constexpr UINT TBM_SETRANGEMIN = 0x0584;
inline constexpr UINT TBM_SETRANGEMAX = 0x0585;
// wParam the frequency.
inline constexpr UINT TBM_SETTICFREQ = 0x0586;
inline constexpr UINT TBM_SETPAGESIZE = 0x0587;  // lParam the size; answers the previous one
inline constexpr UINT TBM_GETPAGESIZE = 0x0588;
inline constexpr UINT TBM_SETLINESIZE = 0x0589;
inline constexpr UINT TBM_GETLINESIZE = 0x058A;
// lParam a RECT: the thumb in client coordinates.
inline constexpr UINT TBM_GETTHUMBRECT = 0x058B;
inline constexpr UINT TBM_GETNUMTICS = 0x058C;

// The low word of WM_HSCROLL's wParam from a trackbar (the high word the position for
// TB_THUMBTRACK and TB_THUMBPOSITION); lParam the trackbar.
inline constexpr WORD TB_LINEUP = 0;
inline constexpr WORD TB_LINEDOWN = 1;
inline constexpr WORD TB_PAGEUP = 2;
inline constexpr WORD TB_PAGEDOWN = 3;
inline constexpr WORD TB_THUMBPOSITION = 4;
inline constexpr WORD TB_THUMBTRACK = 5;
inline constexpr WORD TB_TOP = 6;
inline constexpr WORD TB_BOTTOM = 7;
inline constexpr WORD TB_ENDTRACK = 8;

// ---- Up-down controls (block 0x0680) ------------------------------------------------------------

inline constexpr DWORD UDS_WRAP = 0x0001;
inline constexpr DWORD UDS_SETBUDDYINT = 0x0002;
inline constexpr DWORD UDS_ALIGNRIGHT = 0x0004;
inline constexpr DWORD UDS_ALIGNLEFT = 0x0008;
inline constexpr DWORD UDS_AUTOBUDDY = 0x0010;
inline constexpr DWORD UDS_ARROWKEYS = 0x0020;
inline constexpr DWORD UDS_NOTHOUSANDS = 0x0080;

inline constexpr UINT UDM_SETRANGE32 = 0x0680;  // wParam the lower bound, lParam the upper
inline constexpr UINT UDM_GETRANGE32 = 0x0681;  // wParam, lParam: int* lower, upper
inline constexpr UINT UDM_SETPOS32 = 0x0682;    // lParam the position; answers the previous
inline constexpr UINT UDM_GETPOS32 = 0x0683;
inline constexpr UINT UDM_SETBUDDY = 0x0684;  // wParam the buddy; answers the previous one
inline constexpr UINT UDM_GETBUDDY = 0x0685;

inline constexpr UINT UDN_FIRST = 0U - 721U;
inline constexpr UINT UDN_DELTAPOS = UDN_FIRST - 1;
// UDN_DELTAPOS: answer nonzero to refuse the step.
struct NMUPDOWN {
    NMHDR hdr;
    int iPos = 0;
    int iDelta = 0;
};

// ---- Tab controls (block 0x1300) ---------------------------------------------------------------

inline constexpr UINT TCM_GETITEMCOUNT = 0x1304;
inline constexpr UINT TCM_INSERTITEM = 0x1307;  // wParam the index, lParam a TCITEMW
inline constexpr UINT TCM_DELETEITEM = 0x1308;
inline constexpr UINT TCM_DELETEALLITEMS = 0x1309;
inline constexpr UINT TCM_GETITEMRECT = 0x130A;  // wParam the index, lParam a RECT
inline constexpr UINT TCM_GETCURSEL = 0x130B;
inline constexpr UINT TCM_SETCURSEL = 0x130C;  // answers the previous selection
// wParam FALSE: lParam a window RECT made the display area; TRUE: the reverse.
inline constexpr UINT TCM_ADJUSTRECT = 0x1328;
inline constexpr UINT TCM_GETITEM = 0x133C;
inline constexpr UINT TCM_SETITEM = 0x133D;

inline constexpr UINT TCIF_TEXT = 0x0001;
inline constexpr UINT TCIF_PARAM = 0x0008;

struct TCITEMW {
    UINT mask = 0;
    DWORD dwState = 0;
    DWORD dwStateMask = 0;
    WCHAR* pszText = nullptr;
    int cchTextMax = 0;
    int iImage = -1;
    LPARAM lParam = 0;
};
using TCITEM = TCITEMW;

inline constexpr UINT TCN_FIRST = 0U - 550U;
// TCN_SELCHANGING: answer TRUE to keep the current tab.
inline constexpr UINT TCN_SELCHANGE = TCN_FIRST - 1;
inline constexpr UINT TCN_SELCHANGING = TCN_FIRST - 2;

}  // namespace ui
