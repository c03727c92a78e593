// Menus: handles and their items, menus from the module's templates, the menu bar in a window's
// non-client band, and pop-up menus tracked at a point.
//
// A menu is a handle holding an ordered list of items. An item is a text (MF_STRING: "&x" marks
// the mnemonic, a tab separates the shown shortcut), a separator, or an owner-drawn item
// (MF_OWNERDRAW: the argument that would be the text is the item's data, which WM_MEASUREITEM
// and WM_DRAWITEM carry to the owner window); with MF_POPUP its id is a submenu's handle.
// Items are addressed by command id (MF_BYCOMMAND, searched through submenus depth first) or by
// position (MF_BYPOSITION). DestroyMenu frees a menu with its submenus; a window frees its menu
// bar when it is destroyed. Every call here belongs to the UI thread.
//
// Tracking. A menu bar opens from a press on its band or from Alt + a mnemonic; TrackPopupMenu
// opens a pop-up at a point. Each open pop-up is a top-level window of class "#32768", made
// before the owner receives WM_INITMENUPOPUP (so the owner may change it, for example make it
// layered) and shown without activation once its items are measured. Owner-drawn items are
// measured once (again after ModifyMenu) through WM_MEASUREITEM and drawn through WM_DRAWITEM
// with ODS_SELECTED for the item under the pointer or the keyboard. While a menu is tracked a
// modal loop runs (without the application's idle processing): arrows move among the items
// and between the bar's pop-ups, Enter chooses, Escape closes a pop-up, a letter chooses the
// item whose mnemonic it is (for menus whose items carry no text the owner is asked with
// WM_MENUCHAR), the pointer highlights and a release on an item chooses it; a press outside the
// menus ends tracking without a command. Grayed and disabled items are never chosen. The chosen
// command is posted to the owner as WM_COMMAND (id in the low word, 0 in the high word) after
// the menus have closed.
#pragma once

#include <string>

#include "platform/ui/base/styles.h"
#include "platform/ui/base/win_types.h"
#include "platform/ui/core/window_types.h"

namespace ui {

// The class of the pop-up menu windows.
inline constexpr const char16_t* kPopupMenuClass = u"#32768";

// ---- Menu and item information -----------------------------------------------------------------

inline constexpr DWORD MIM_MAXHEIGHT = 0x00000001;
inline constexpr DWORD MIM_BACKGROUND = 0x00000002;
inline constexpr DWORD MIM_HELPID = 0x00000004;
inline constexpr DWORD MIM_MENUDATA = 0x00000008;
inline constexpr DWORD MIM_STYLE = 0x00000010;

// Of these only the background brush (MIM_BACKGROUND) changes how a menu looks; the others are
// kept and given back.
struct MENUINFO {
    DWORD cbSize;
    DWORD fMask;
    DWORD dwStyle;
    UINT cyMax;
    HBRUSH hbrBack;
    DWORD dwContextHelpID;
    UINT_PTR dwMenuData;
};
using LPMENUINFO = MENUINFO*;
using LPCMENUINFO = const MENUINFO*;

inline constexpr UINT MIIM_STATE = 0x00000001;
inline constexpr UINT MIIM_ID = 0x00000002;
inline constexpr UINT MIIM_SUBMENU = 0x00000004;
inline constexpr UINT MIIM_DATA = 0x00000020;
inline constexpr UINT MIIM_STRING = 0x00000040;
inline constexpr UINT MIIM_FTYPE = 0x00000100;

inline constexpr UINT MFT_STRING = MF_STRING;
inline constexpr UINT MFT_OWNERDRAW = MF_OWNERDRAW;
inline constexpr UINT MFT_SEPARATOR = MF_SEPARATOR;
inline constexpr UINT MFS_GRAYED = 0x00000003;
inline constexpr UINT MFS_CHECKED = MF_CHECKED;
inline constexpr UINT MFS_DEFAULT = MF_DEFAULT;

// fType: MFT_STRING, MFT_OWNERDRAW or MFT_SEPARATOR; fState: MFS_GRAYED, MFS_CHECKED,
// MFS_DEFAULT. With MIIM_STRING GetMenuItemInfo copies at most cch − 1 units and a terminator
// into dwTypeData and sets cch to the text's length.
struct MENUITEMINFOW {
    UINT cbSize;
    UINT fMask;
    UINT fType;
    UINT fState;
    UINT wID;
    HMENU hSubMenu;
    HBITMAP hbmpChecked;
    HBITMAP hbmpUnchecked;
    UINT_PTR dwItemData;
    LPWSTR dwTypeData;
    UINT cch;
    HBITMAP hbmpItem;
};
using MENUITEMINFO = MENUITEMINFOW;

// ---- Handles and items -------------------------------------------------------------------------

// A menu bar (CreateMenu) or pop-up (CreatePopupMenu), empty.
HMENU CreateMenu();
HMENU CreatePopupMenu();
// Frees the menu and its submenus; FALSE for a dead handle.
BOOL DestroyMenu(HMENU menu);
BOOL IsMenu(HMENU menu);

// `item` is a command id, or with MF_POPUP a submenu's handle (which the menu then owns); the
// text argument is the item's data with MF_OWNERDRAW and ignored with MF_SEPARATOR.
BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR item, LPCWSTR text);
// Before the item named by `position` (MF_BYCOMMAND or MF_BYPOSITION; at the end when there is
// none).
BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text);
// Replaces the item (its submenu stays alive unless the new item names it again).
BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text);
// Takes the item out (its submenu is not destroyed) or deletes it (and destroys its submenu).
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);

// -1 for a dead handle.
int GetMenuItemCount(HMENU menu);
// The command id at `position`; -1 (as UINT) for a popup item or no item, 0 for a separator.
UINT GetMenuItemID(HMENU menu, int position);
// The submenu at `position`, or null.
HMENU GetSubMenu(HMENU menu, int position);
// Copies the text (at most size − 1 units and a terminator) and answers its length without the
// terminator; with a null buffer answers the length. 0 for separators, owner-drawn items and
// missing items.
int GetMenuString(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags);
std::u16string MenuString(HMENU menu, UINT item, UINT flags);
// The item's MF_ flags (MF_GRAYED, MF_DISABLED, MF_CHECKED, MF_POPUP, MF_SEPARATOR,
// MF_OWNERDRAW, MF_DEFAULT); for a popup item the submenu's item count in the high byte.
// -1 (as UINT) for no item.
UINT GetMenuState(HMENU menu, UINT item, UINT flags);
BOOL GetMenuItemInfo(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info);
BOOL SetMenuItemInfo(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info);

// MF_ENABLED, MF_GRAYED or MF_DISABLED; answers the previous state, -1 (as UINT) for no item.
UINT EnableMenuItem(HMENU menu, UINT item, UINT enable);
// MF_CHECKED or MF_UNCHECKED; answers the previous state (MF_CHECKED or 0), -1 for no item.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check);
// The default item (by id, or by position with `byPosition`); -1 removes it.
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition);
// -1 (as UINT) when there is none.
UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT flags);
BOOL SetMenuInfo(HMENU menu, LPCMENUINFO info);
BOOL GetMenuInfo(HMENU menu, LPMENUINFO info);

// The menu of template `id` in the module (null: the program module); null when it has none.
HMENU LoadMenu(HINSTANCE module, UINT id);

// ---- Tracking ----------------------------------------------------------------------------------

inline constexpr UINT TPM_LEFTBUTTON = 0x0000;
inline constexpr UINT TPM_RIGHTBUTTON = 0x0002;
inline constexpr UINT TPM_LEFTALIGN = 0x0000;
inline constexpr UINT TPM_CENTERALIGN = 0x0004;
inline constexpr UINT TPM_RIGHTALIGN = 0x0008;
inline constexpr UINT TPM_TOPALIGN = 0x0000;
inline constexpr UINT TPM_VCENTERALIGN = 0x0010;
inline constexpr UINT TPM_BOTTOMALIGN = 0x0020;
inline constexpr UINT TPM_NONOTIFY = 0x0080;
inline constexpr UINT TPM_RETURNCMD = 0x0100;
// Pop-ups never animate here; the flag is accepted.
inline constexpr UINT TPM_NOANIMATION = 0x4000;

// Opens pop-up `menu` at the screen point (aligned by the TPM_ flags, kept on the screen) for
// `owner` and returns when it closes. The owner receives WM_INITMENUPOPUP for each pop-up that
// opens and the chosen command as a posted WM_COMMAND; with TPM_RETURNCMD the command is
// answered instead (0: none) and nothing is posted. FALSE when the menu or the owner is dead or
// a menu is tracked already. `rect` is ignored.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                    const RECT* rect);
// Ends the menu being tracked without a command.
BOOL EndMenu();
// The screen rectangle of an item of an open pop-up or of `hwnd`'s menu bar; FALSE otherwise.
BOOL GetMenuItemRect(HWND hwnd, HMENU menu, UINT position, RECT* rect);
// The innermost pop-up open now, or null when no menu is tracked (test drivers).
HMENU CurrentPopupMenu();
// The window over which a tracking loop runs (class kMenuTrackerClass), or null.
inline constexpr const char16_t* kMenuTrackerClass = u"VlMenuTracker";

}  // namespace ui
