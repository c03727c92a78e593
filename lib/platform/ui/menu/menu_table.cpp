// Menu handles and their items: creation, the item operations, item queries and states, menu
// information and menus built from the module's templates.
#include "platform/ui/menu/menu_table.h"

#include <algorithm>
#include <memory>

#include "platform/ui/base/handle_table.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/menu/menu_support.h"
#include "platform/ui/res/resource_module.h"

namespace ui {
namespace menu {
namespace {

// Built on first use and deliberately not deleted, so handles can still be looked up while static
// objects are being destroyed.
HandleTable<Menu>& table() {
    static auto* s_table = new HandleTable<Menu>(kMenuTag);
    return *s_table;
}

std::uintptr_t value(HMENU menu) {
    return reinterpret_cast<std::uintptr_t>(menu);
}

// Public functions call this first and return their failure value when it is false. FindMenu and
// FindItem don't check the thread themselves.
bool checkThread(const char* function) {
    return core::CheckUiThread(function);
}

HMENU create(bool popup) {
    InstallMenuSupport();  // the band and the frames' hooks exist before any menu does
    auto record = std::make_unique<Menu>();
    record->popup = popup;
    return reinterpret_cast<HMENU>(table().add(std::move(record)));
}

// The item an Append/Insert/Modify call describes; nullopt for an invalid description.
std::optional<Item> describe(UINT flags, UINT_PTR item, LPCWSTR text) {
    if ((flags & MF_BITMAP) != 0) {
        return std::nullopt;  // bitmap items are not supported
    }
    Item out;
    // Keeps the bits an item stores and drops the rest, such as the MF_BYPOSITION that AppendMenu
    // adds for the lookup.
    out.flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_POPUP | MF_OWNERDRAW |
                         MF_SEPARATOR | MF_DEFAULT);
    // A separator wins over the other kinds: it keeps no id, submenu, text or owner data.
    if ((flags & MF_SEPARATOR) != 0) {
        out.flags &= ~(MF_POPUP | MF_OWNERDRAW);
        return out;
    }
    if ((flags & MF_POPUP) != 0) {
        out.submenu = reinterpret_cast<HMENU>(item);
        // The submenu must be a live menu at this moment; the item stores just its handle.
        if (FindMenu(out.submenu) == nullptr) {
            return std::nullopt;
        }
    } else {
        out.id = static_cast<UINT>(item);
    }
    if ((flags & MF_OWNERDRAW) != 0) {
        // For owner-drawn items `text` is the owner's own value, handed back in its messages; it
        // is not read as a string.
        out.data = reinterpret_cast<UINT_PTR>(text);
    } else if (text != nullptr) {
        out.text = text;
    }
    return out;
}

// Searches depth first in item order, and the first match wins. An item that opens a submenu is
// not compared by id, its submenu is searched instead. The returned ItemRef names the menu that
// really holds the item, which may lie below `menu`. The depth limit ends the search if menus
// contain each other in a loop.
std::optional<ItemRef> findByCommand(HMENU menu, UINT id, int depth) {
    Menu* m = FindMenu(menu);
    if (m == nullptr || depth > 32) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < m->items.size(); ++i) {
        const Item& item = m->items[i];
        if ((item.flags & MF_POPUP) == 0) {
            if (item.id == id && (item.flags & MF_SEPARATOR) == 0) {
                return ItemRef{menu, m, static_cast<int>(i)};
            }
        } else if (auto found = findByCommand(item.submenu, id, depth + 1)) {
            return found;
        }
    }
    return std::nullopt;
}

// Takes the record out of the table before visiting its submenus, so a menu reached a second time,
// through a loop or a shared handle, is no longer found and the recursion stops there.
void destroy(HMENU menu, int depth) {
    std::unique_ptr<Menu> record = table().remove(value(menu));
    if (!record || depth > 32) {
        return;
    }
    for (const Item& item : record->items) {
        if ((item.flags & MF_POPUP) != 0) {
            destroy(item.submenu, depth + 1);
        }
    }
}

// Builds the items of one level from `t[i]` on, up to the item carrying the end marker.
bool buildLevel(HMENU menu, const res::MenuTemplate& t, std::size_t& i, int depth) {
    if (depth > 32) {
        return false;
    }
    // `i` is shared by all levels: a nested call leaves it just past its own last entry. For File
    // (pop-up), Open, Exit (end), Help (end), the nested call takes Open and Exit, and this level
    // goes on with Help.
    while (i < t.size()) {
        const res::MenuItemTemplate& entry = t[i++];
        // For a pop-up entry the end marker concerns this level, not the submenu, so it is kept
        // here until the submenu has been built.
        const bool last = (entry.option & MF_END) != 0;
        const UINT option = entry.option & ~MF_END;
        BOOL added;
        if ((option & MF_POPUP) != 0) {
            HMENU sub = CreatePopupMenu();
            if (!buildLevel(sub, t, i, depth + 1)) {
                // `sub` is not yet attached to `menu`, so destroying the parent would not reach
                // it.
                DestroyMenu(sub);
                return false;
            }
            added = AppendMenu(menu, option, reinterpret_cast<UINT_PTR>(sub), entry.text.c_str());
        } else if (entry.id == 0 && entry.text.empty()) {
            // Templates write a separator as an entry with id 0 and no text.
            added = AppendMenu(menu, option | MF_SEPARATOR, 0, nullptr);
        } else {
            added = AppendMenu(menu, option, entry.id, entry.text.c_str());
        }
        if (!added) {
            return false;
        }
        if (last) {
            return true;
        }
    }
    return false;  // the level never ended
}

}  // namespace

// Null for a handle that is not a live menu. The table keeps ownership; the pointer is good until
// the menu is destroyed.
Menu* FindMenu(HMENU menu) {
    return table().find(value(menu));
}

// A position counts within `menu` alone, a command id is also sought in its submenus. Just the
// MF_BYPOSITION bit is looked at, so callers may pass flags that carry item states as well.
std::optional<ItemRef> FindItem(HMENU menu, UINT item, UINT flags) {
    if ((flags & MF_BYPOSITION) != 0) {
        Menu* m = FindMenu(menu);
        if (m == nullptr || item >= m->items.size()) {
            return std::nullopt;
        }
        return ItemRef{menu, m, static_cast<int>(item)};
    }
    return findByCommand(menu, item, 0);
}

// An item with a submenu has no command id of its own to report, so the submenu's handle stands in
// for it, here and in the owner-draw messages.
UINT ItemReportedId(const Item& item) {
    if ((item.flags & MF_POPUP) != 0) {
        return static_cast<UINT>(reinterpret_cast<std::uintptr_t>(item.submenu));
    }
    return item.id;
}

bool IsSeparator(const Item& item) {
    return (item.flags & MF_SEPARATOR) != 0;
}

// MF_GRAYED and MF_DISABLED count alike, and a separator is not enabled whatever its flags.
bool IsEnabled(const Item& item) {
    return !IsSeparator(item) && (item.flags & (MF_GRAYED | MF_DISABLED)) == 0;
}

// The character after the first single '&', with a-z raised to upper case and others returned
// unchanged: "&File" gives 'F', "Save && e&xit" gives 'X'. Zero means there is none; a lone '&' at
// the very end has nothing after it and is ignored.
char16_t Mnemonic(const std::u16string& text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != u'&') {
            continue;
        }
        if (text[i + 1] == u'&') {
            ++i;  // "&&" is a plain ampersand
            continue;
        }
        const char16_t c = text[i + 1];
        return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - u'a' + u'A') : c;
    }
    return 0;
}

}  // namespace menu

using namespace menu;

// ---- Handles -----------------------------------------------------------------------------------

HMENU CreateMenu() {
    return checkThread("CreateMenu") ? create(false) : nullptr;
}

HMENU CreatePopupMenu() {
    return checkThread("CreatePopupMenu") ? create(true) : nullptr;
}

// Destroys the submenus along with the menu. A parent's item that refers to this menu is not
// removed; use DeleteMenu to drop both together.
BOOL DestroyMenu(HMENU menu) {
    if (!checkThread("DestroyMenu") || FindMenu(menu) == nullptr) {
        return FALSE;
    }
    destroy(menu, 0);
    return TRUE;
}

BOOL IsMenu(HMENU menu) {
    return checkThread("IsMenu") && FindMenu(menu) != nullptr ? TRUE : FALSE;
}

// ---- Items -------------------------------------------------------------------------------------

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR item, LPCWSTR text) {
    // As a position, -1 lies beyond the last item, and InsertMenu puts such an item at the end.
    return InsertMenu(menu, static_cast<UINT>(-1), flags | MF_BYPOSITION, item, text);
}

BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text) {
    if (!checkThread("InsertMenu")) {
        return FALSE;
    }
    Menu* m = FindMenu(menu);
    std::optional<Item> entry = describe(flags, item, text);
    // The last test keeps a menu from becoming its own direct submenu.
    if (m == nullptr || !entry || entry->submenu == menu) {
        return FALSE;
    }
    // When the lookup finds nothing the item goes to the end of `menu`. With items A and B,
    // position 1 gives A, new, B, while position 9 gives A, B, new.
    std::size_t at = m->items.size();
    if (std::optional<ItemRef> before = FindItem(menu, position, flags)) {
        if (before->menu == menu) {
            at = static_cast<std::size_t>(before->index);
        } else {
            // By command inside a submenu: the item goes into that submenu.
            m = before->record;
            at = static_cast<std::size_t>(before->index);
        }
    }
    // Later items move up by one, and pointers or references into this vector may no longer hold.
    m->items.insert(m->items.begin() + static_cast<std::ptrdiff_t>(at), std::move(*entry));
    return TRUE;
}

// Replaces the item as a whole: text, id, states and data come from this call and not from the old
// item. Nothing changes if the lookup or the description fails.
BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT_PTR item, LPCWSTR text) {
    if (!checkThread("ModifyMenu")) {
        return FALSE;
    }
    std::optional<ItemRef> ref = FindItem(menu, position, flags);
    std::optional<Item> entry = describe(flags, item, text);
    if (!ref || !entry || entry->submenu == ref->menu) {
        return FALSE;
    }
    // Read before the assignment below overwrites the handle.
    const HMENU oldSubmenu = (ref->item().flags & MF_POPUP) != 0 ? ref->item().submenu : nullptr;
    // The default mark belongs to the place, not to what the item says.
    entry->flags |= ref->item().flags & MF_DEFAULT;
    ref->item() = std::move(*entry);
    // The replaced submenu would have no item left to reach it, so it is destroyed, unless the
    // call passed the same submenu again.
    if (oldSubmenu != nullptr && oldSubmenu != ref->item().submenu) {
        DestroyMenu(oldSubmenu);
    }
    return TRUE;
}

// Takes the item out but leaves its submenu alive, so the caller can attach it elsewhere or must
// destroy it. DeleteMenu destroys it too.
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) {
    if (!checkThread("RemoveMenu")) {
        return FALSE;
    }
    std::optional<ItemRef> ref = FindItem(menu, position, flags);
    if (!ref) {
        return FALSE;
    }
    ref->record->items.erase(ref->record->items.begin() + ref->index);
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) {
    if (!checkThread("DeleteMenu")) {
        return FALSE;
    }
    std::optional<ItemRef> ref = FindItem(menu, position, flags);
    if (!ref) {
        return FALSE;
    }
    // The handle is copied first because erasing the item discards it.
    const HMENU submenu = (ref->item().flags & MF_POPUP) != 0 ? ref->item().submenu : nullptr;
    ref->record->items.erase(ref->record->items.begin() + ref->index);
    if (submenu != nullptr) {
        DestroyMenu(submenu);
    }
    return TRUE;
}

// ---- Queries -----------------------------------------------------------------------------------

int GetMenuItemCount(HMENU menu) {
    Menu* m = checkThread("GetMenuItemCount") ? FindMenu(menu) : nullptr;
    // -1 tells an unknown menu from an empty one, which gives 0; GetMenuState and LayoutBar both
    // allow for it.
    return m == nullptr ? -1 : static_cast<int>(m->items.size());
}

// -1 stands for a bad position and also for an item that opens a submenu. Negative positions are
// turned away before the cast to UINT; a separator returns its stored id.
UINT GetMenuItemID(HMENU menu, int position) {
    if (!checkThread("GetMenuItemID") || position < 0) {
        return static_cast<UINT>(-1);
    }
    std::optional<ItemRef> ref = FindItem(menu, static_cast<UINT>(position), MF_BYPOSITION);
    if (!ref || (ref->item().flags & MF_POPUP) != 0) {
        return static_cast<UINT>(-1);
    }
    return ref->item().id;
}

// Null for a bad position as well as for an item without a submenu.
HMENU GetSubMenu(HMENU menu, int position) {
    if (!checkThread("GetSubMenu") || position < 0) {
        return nullptr;
    }
    std::optional<ItemRef> ref = FindItem(menu, static_cast<UINT>(position), MF_BYPOSITION);
    if (!ref || (ref->item().flags & MF_POPUP) == 0) {
        return nullptr;
    }
    return ref->item().submenu;
}

int GetMenuString(HMENU menu, UINT item, LPWSTR buffer, int size, UINT flags) {
    if (!checkThread("GetMenuString")) {
        return 0;
    }
    std::optional<ItemRef> ref = FindItem(menu, item, flags);
    // Separators and owner-drawn items have no text to give; the buffer still gets a terminator,
    // so the caller can read it as an empty string.
    if (!ref || (ref->item().flags & (MF_SEPARATOR | MF_OWNERDRAW)) != 0) {
        if (buffer != nullptr && size > 0) {
            buffer[0] = 0;
        }
        return 0;
    }
    const std::u16string& text = ref->item().text;
    // Without a buffer the call reports the full length, not counting the terminator.
    if (buffer == nullptr) {
        return static_cast<int>(text.size());
    }
    if (size <= 0) {
        return 0;
    }
    // One place is kept for the terminator: ten characters into a buffer of 5 copy four, and the
    // call returns 4.
    const std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size) - 1);
    std::copy_n(text.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<int>(n);
}

// Asks for the length first, then fetches into a string one longer to hold the terminator, which
// the resize removes. A missing item has length 0 and gives an empty string.
std::u16string MenuString(HMENU menu, UINT item, UINT flags) {
    const int length = GetMenuString(menu, item, nullptr, 0, flags);
    std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
    GetMenuString(menu, item, text.data(), length + 1, flags);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    if (!checkThread("GetMenuState")) {
        return static_cast<UINT>(-1);
    }
    std::optional<ItemRef> ref = FindItem(menu, item, flags);
    if (!ref) {
        return static_cast<UINT>(-1);
    }
    const Item& it = ref->item();
    if ((it.flags & MF_POPUP) != 0) {
        const int count = GetMenuItemCount(it.submenu);
        // An item with a submenu reports the submenu's item count above the low byte: three items
        // give 0x300 plus the flags. Flags beyond the low byte are cut off so they can't mix with
        // the count, and max turns the -1 of a submenu destroyed meanwhile into 0.
        return (static_cast<UINT>(std::max(count, 0)) << 8) | (it.flags & 0xFF);
    }
    return it.flags;
}

// Fills the fields named in fMask and leaves the others as the caller set them.
BOOL GetMenuItemInfo(HMENU menu, UINT item, BOOL byPosition, MENUITEMINFOW* info) {
    if (!checkThread("GetMenuItemInfo") || info == nullptr) {
        return FALSE;
    }
    std::optional<ItemRef> ref = FindItem(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND);
    if (!ref) {
        return FALSE;
    }
    const Item& it = ref->item();
    if ((info->fMask & MIIM_FTYPE) != 0) {
        info->fType = it.flags & (MF_SEPARATOR | MF_OWNERDRAW);
    }
    if ((info->fMask & MIIM_STATE) != 0) {
        info->fState = it.flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT);
    }
    if ((info->fMask & MIIM_ID) != 0) {
        info->wID = ItemReportedId(it);
    }
    if ((info->fMask & MIIM_SUBMENU) != 0) {
        info->hSubMenu = (it.flags & MF_POPUP) != 0 ? it.submenu : nullptr;
    }
    if ((info->fMask & MIIM_DATA) != 0) {
        info->dwItemData = it.data;
    }
    if ((info->fMask & MIIM_STRING) != 0) {
        const std::u16string none;
        const std::u16string& text =
            (it.flags & (MF_OWNERDRAW | MF_SEPARATOR)) != 0 ? none : it.text;
        // On entry cch is the buffer size, on return the full text length, even if less was
        // copied: ten characters with cch 5 copy four and set cch to 10. A call with a null
        // dwTypeData thus tells how much to allocate, plus one for the terminator.
        if (info->dwTypeData != nullptr && info->cch > 0) {
            const std::size_t n = std::min<std::size_t>(text.size(), info->cch - 1);
            std::copy_n(text.data(), n, info->dwTypeData);
            info->dwTypeData[n] = 0;
        }
        info->cch = static_cast<UINT>(text.size());
    }
    return TRUE;
}

// Changes just the fields named in fMask, where ModifyMenu replaces the whole item.
BOOL SetMenuItemInfo(HMENU menu, UINT item, BOOL byPosition, const MENUITEMINFOW* info) {
    if (!checkThread("SetMenuItemInfo") || info == nullptr) {
        return FALSE;
    }
    std::optional<ItemRef> ref = FindItem(menu, item, byPosition ? MF_BYPOSITION : MF_BYCOMMAND);
    if (!ref) {
        return FALSE;
    }
    Item& it = ref->item();
    // Checked before the first write, so a refused submenu leaves the item untouched.
    if ((info->fMask & MIIM_SUBMENU) != 0 && info->hSubMenu != nullptr &&
        (FindMenu(info->hSubMenu) == nullptr || info->hSubMenu == menu)) {
        return FALSE;
    }
    if ((info->fMask & MIIM_FTYPE) != 0) {
        it.flags = (it.flags & ~(MF_SEPARATOR | MF_OWNERDRAW)) |
                   (info->fType & (MF_SEPARATOR | MF_OWNERDRAW));
        // Drops the cached owner-drawn size, so MeasureItem asks the owner again.
        it.measured = false;
    }
    if ((info->fMask & MIIM_STATE) != 0) {
        // The four state bits are replaced as a group: a state missing from fState is cleared.
        it.flags = (it.flags & ~(MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT)) |
                   (info->fState & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_DEFAULT));
    }
    if ((info->fMask & MIIM_ID) != 0) {
        it.id = info->wID;
    }
    if ((info->fMask & MIIM_SUBMENU) != 0) {
        // MF_POPUP must follow the handle, as other functions decide by the flag whether `submenu`
        // counts. A null handle makes a plain item again. The former submenu is not destroyed,
        // unlike in ModifyMenu.
        it.submenu = info->hSubMenu;
        it.flags = info->hSubMenu != nullptr ? (it.flags | MF_POPUP) : (it.flags & ~MF_POPUP);
    }
    if ((info->fMask & MIIM_DATA) != 0) {
        it.data = info->dwItemData;
    }
    if ((info->fMask & MIIM_STRING) != 0) {
        // A null dwTypeData clears the text.
        it.text = info->dwTypeData == nullptr ? u"" : info->dwTypeData;
        it.measured = false;
    }
    return TRUE;
}

// ---- States ------------------------------------------------------------------------------------

UINT EnableMenuItem(HMENU menu, UINT item, UINT enable) {
    if (!checkThread("EnableMenuItem")) {
        return static_cast<UINT>(-1);
    }
    // `enable` serves twice: its MF_BYPOSITION bit steers the lookup, its gray and disabled bits
    // are the new state. With neither of them set the item becomes enabled.
    std::optional<ItemRef> ref = FindItem(menu, item, enable);
    if (!ref) {
        return static_cast<UINT>(-1);
    }
    Item& it = ref->item();
    const UINT previous = it.flags & (MF_GRAYED | MF_DISABLED);
    it.flags = (it.flags & ~(MF_GRAYED | MF_DISABLED)) | (enable & (MF_GRAYED | MF_DISABLED));
    return previous;
}

// Returns the former MF_CHECKED bit, or -1 if the item isn't found. As in EnableMenuItem, `check`
// holds both the lookup mode and the new state.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT check) {
    if (!checkThread("CheckMenuItem")) {
        return static_cast<DWORD>(-1);
    }
    std::optional<ItemRef> ref = FindItem(menu, item, check);
    if (!ref) {
        return static_cast<DWORD>(-1);
    }
    Item& it = ref->item();
    const DWORD previous = it.flags & MF_CHECKED;
    it.flags = (it.flags & ~MF_CHECKED) | (check & MF_CHECKED);
    return previous;
}

// Makes one item the default and clears the mark on the rest; item -1 just clears. It looks at
// this menu's own items, not into submenus. If nothing fits, it returns FALSE and the old default
// stays.
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
    if (!checkThread("SetMenuDefaultItem")) {
        return FALSE;
    }
    Menu* m = FindMenu(menu);
    if (m == nullptr) {
        return FALSE;
    }
    int chosen = -1;
    if (item != static_cast<UINT>(-1)) {
        for (std::size_t i = 0; i < m->items.size() && chosen < 0; ++i) {
            const Item& it = m->items[i];
            // By id, items with submenus are passed over; by position they can be chosen.
            const bool match =
                byPosition ? i == item : ((it.flags & MF_POPUP) == 0 && it.id == item);
            if (match && !IsSeparator(it)) {
                chosen = static_cast<int>(i);
            }
        }
        if (chosen < 0) {
            return FALSE;
        }
    }
    // With `chosen` still -1 no index matches, so the mark goes from every item.
    for (std::size_t i = 0; i < m->items.size(); ++i) {
        Item& it = m->items[i];
        it.flags =
            static_cast<int>(i) == chosen ? (it.flags | MF_DEFAULT) : (it.flags & ~MF_DEFAULT);
    }
    return TRUE;
}

// The unnamed flags argument is ignored. When not asked by position, an item with a submenu
// answers with its submenu's handle; -1 means no default.
UINT GetMenuDefaultItem(HMENU menu, UINT byPosition, UINT) {
    Menu* m = checkThread("GetMenuDefaultItem") ? FindMenu(menu) : nullptr;
    if (m != nullptr) {
        for (std::size_t i = 0; i < m->items.size(); ++i) {
            if ((m->items[i].flags & MF_DEFAULT) != 0) {
                return byPosition ? static_cast<UINT>(i) : ItemReportedId(m->items[i]);
            }
        }
    }
    return static_cast<UINT>(-1);
}

BOOL SetMenuInfo(HMENU menu, LPCMENUINFO info) {
    Menu* m = checkThread("SetMenuInfo") ? FindMenu(menu) : nullptr;
    if (m == nullptr || info == nullptr) {
        return FALSE;
    }
    if ((info->fMask & MIM_BACKGROUND) != 0) {
        // Stores the handle, not a copy of the brush, and MenuBackground hands it out for
        // painting; it must stay valid while the menu uses it.
        m->info.hbrBack = info->hbrBack;
    }
    if ((info->fMask & MIM_MAXHEIGHT) != 0) {
        m->info.cyMax = info->cyMax;
    }
    if ((info->fMask & MIM_HELPID) != 0) {
        m->info.dwContextHelpID = info->dwContextHelpID;
    }
    if ((info->fMask & MIM_MENUDATA) != 0) {
        m->info.dwMenuData = info->dwMenuData;
    }
    if ((info->fMask & MIM_STYLE) != 0) {
        m->info.dwStyle = info->dwStyle;
    }
    return TRUE;
}

BOOL GetMenuInfo(HMENU menu, LPMENUINFO info) {
    Menu* m = checkThread("GetMenuInfo") ? FindMenu(menu) : nullptr;
    if (m == nullptr || info == nullptr) {
        return FALSE;
    }
    // The copy below overwrites the whole structure whatever the mask asks for, so the caller's
    // own mask and size are kept aside and put back.
    const DWORD mask = info->fMask;
    const DWORD size = info->cbSize;
    *info = m->info;
    info->cbSize = size;
    info->fMask = mask;
    return TRUE;
}

// ---- Templates ---------------------------------------------------------------------------------

HMENU LoadMenu(HINSTANCE module, UINT id) {
    if (!checkThread("LoadMenu")) {
        return nullptr;
    }
    const res::MenuTemplate* t = FindMenuTemplate(module, id);
    if (t == nullptr) {
        return nullptr;
    }
    HMENU menu = CreateMenu();
    std::size_t i = 0;
    // On failure DestroyMenu also frees the submenus already attached, so a broken template leaves
    // no half-built menu behind.
    if (!buildLevel(menu, *t, i, 0)) {
        DestroyMenu(menu);
        return nullptr;
    }
    return menu;
}

}  // namespace ui
