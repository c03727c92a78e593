// CMenu, the menu members of CWnd, and what the MFC-shaped classes reach through their hooks:
// owner-drawn items for menu objects and the temporary objects' lifetime.
#include "platform/ui/menu/c_menu.h"

#include <memory>
#include <unordered_map>

#include "platform/ui/base/messages.h"
#include "platform/ui/core/window.h"
#include "platform/ui/menu/menu_internal.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_wnd.h"
#include "platform/ui/mfc/message_map.h"

namespace ui {
namespace {

// The permanent map only points at objects owned elsewhere, which Detach takes out; the temporary
// map owns its wrappers.
struct MenuMaps {
    std::unordered_map<HMENU, CMenu*> permanent;
    std::unordered_map<HMENU, std::unique_ptr<CMenu>> temporary;
};

MenuMaps& maps() {
    static auto* s_maps = new MenuMaps();
    return *s_maps;
}

}  // namespace

namespace menu {

// Routes an owner-draw message to the object attached to the menu; FALSE tells the caller that no
// object took it. Only permanent objects are looked up, since temporary ones are plain CMenu
// objects whose drawing members do nothing.
BOOL OwnerDrawMenuItem(UINT message, LPARAM lParam) {
    if (message == WM_DRAWITEM) {
        auto* item = reinterpret_cast<LPDRAWITEMSTRUCT>(lParam);
        // For menus, hwndItem carries the menu handle rather than a window.
        CMenu* object = CMenu::FromHandlePermanent(reinterpret_cast<HMENU>(item->hwndItem));
        if (object == nullptr) {
            return FALSE;
        }
        object->DrawItem(item);
        return TRUE;
    }
    if (message == WM_MEASUREITEM) {
        // MEASUREITEMSTRUCT has no field for the menu, so the handle comes from the measuring
        // code, and this works only while a measurement is under way.
        CMenu* object = CMenu::FromHandlePermanent(MenuBeingMeasured());
        if (object == nullptr) {
            return FALSE;
        }
        object->MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
        return TRUE;
    }
    return FALSE;
}

void DeleteTempMenus() {
    CMenu::DeleteTempMap();
}

}  // namespace menu

CMenu* MapMenuFromHandle(HMENU menu) {
    return CMenu::FromHandle(menu);
}

// ---- CMenu -------------------------------------------------------------------------------------

const CRuntimeClass* CMenu::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CMenu>("CMenu", CObject::GetThisClass());
    return &c;
}

const CRuntimeClass* CMenu::GetRuntimeClass() const {
    return GetThisClass();
}

// A temporary wrapper borrows its handle, so deleting it must leave the menu alive. Otherwise
// DestroyMenu also clears the permanent entry, which would be left pointing at a dead object.
CMenu::~CMenu() {
    if (!m_temporary) {
        DestroyMenu();
    }
}

// An attached object wins over a temporary one, even if the temporary was made first. Repeated
// calls for an unattached handle answer the same wrapper until DeleteTempMap runs, so callers must
// not keep the pointer beyond that.
CMenu* CMenu::FromHandle(HMENU menu) {
    if (menu == nullptr) {
        return nullptr;
    }
    if (CMenu* permanent = FromHandlePermanent(menu)) {
        return permanent;
    }
    std::unique_ptr<CMenu>& slot = maps().temporary[menu];
    if (!slot) {
        slot = std::make_unique<CMenu>();
        // The handle is set directly, not through Attach, which would enter the wrapper in the
        // permanent map.
        slot->m_hMenu = menu;
        slot->m_temporary = true;
    }
    return slot.get();
}

CMenu* CMenu::FromHandlePermanent(HMENU menu) {
    auto& permanent = maps().permanent;
    auto it = permanent.find(menu);
    return it == permanent.end() ? nullptr : it->second;
}

void CMenu::DeleteTempMap() {
    std::unordered_map<HMENU, std::unique_ptr<CMenu>> doomed;
    // Swapping first leaves the shared map empty before any wrapper is destroyed, when `doomed`
    // goes out of scope.
    doomed.swap(maps().temporary);
}

// Keeps handles and permanent objects one to one; a refused call changes nothing, so ownership of
// the menu stays with the caller.
BOOL CMenu::Attach(HMENU menu) {
    if (menu == nullptr || m_hMenu != nullptr || FromHandlePermanent(menu) != nullptr) {
        return FALSE;
    }
    m_hMenu = menu;
    maps().permanent[menu] = this;
    return TRUE;
}

// Gives up ownership without destroying the menu. The caller must now free the handle or pass it
// on.
HMENU CMenu::Detach() {
    const HMENU menu = m_hMenu;
    if (menu != nullptr && !m_temporary) {
        auto& permanent = maps().permanent;
        auto it = permanent.find(menu);
        // Erases the entry only if it names this object, so another object's registration
        // survives.
        if (it != permanent.end() && it->second == this) {
            permanent.erase(it);
        }
    }
    m_hMenu = nullptr;
    return menu;
}

BOOL CMenu::CreateMenu() {
    // The test comes first so that no menu is created that Attach would then refuse and nobody
    // would own. A failed creation yields null, which Attach rejects. The `ui::` prefix is needed
    // because the member hides the free function.
    return m_hMenu == nullptr && Attach(ui::CreateMenu());
}

BOOL CMenu::CreatePopupMenu() {
    return m_hMenu == nullptr && Attach(ui::CreatePopupMenu());
}

BOOL CMenu::LoadMenu(UINT id) {
    if (m_hMenu != nullptr) {
        return FALSE;
    }
    const HMENU menu = ui::LoadMenu(AfxGetResourceHandle(), id);
    return menu != nullptr && Attach(menu);
}

BOOL CMenu::DestroyMenu() {
    if (m_hMenu == nullptr) {
        return FALSE;
    }
    // Detaching first removes the map entry before the handle dies. Called explicitly, this
    // destroys the menu even through a temporary wrapper; only the destructor spares it.
    const HMENU menu = Detach();
    return ui::DestroyMenu(menu);
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, LPCWSTR text) {
    return ui::AppendMenu(m_hMenu, flags, id, text);
}

BOOL CMenu::InsertMenu(UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
    return ui::InsertMenu(m_hMenu, position, flags, id, text);
}

BOOL CMenu::ModifyMenu(UINT position, UINT flags, UINT_PTR id, LPCWSTR text) {
    return ui::ModifyMenu(m_hMenu, position, flags, id, text);
}

BOOL CMenu::RemoveMenu(UINT position, UINT flags) {
    return ui::RemoveMenu(m_hMenu, position, flags);
}

BOOL CMenu::DeleteMenu(UINT position, UINT flags) {
    return ui::DeleteMenu(m_hMenu, position, flags);
}

UINT CMenu::GetMenuItemCount() const {
    // The free function's -1 for a dead handle becomes the largest UINT here, not 0.
    return static_cast<UINT>(ui::GetMenuItemCount(m_hMenu));
}

UINT CMenu::GetMenuItemID(int position) const {
    return ui::GetMenuItemID(m_hMenu, position);
}

UINT CMenu::GetMenuState(UINT id, UINT flags) const {
    return ui::GetMenuState(m_hMenu, id, flags);
}

int CMenu::GetMenuString(UINT id, LPWSTR text, int size, UINT flags) const {
    return ui::GetMenuString(m_hMenu, id, text, size, flags);
}

int CMenu::GetMenuString(UINT id, std::u16string& text, UINT flags) const {
    // Unlike the buffer overload, this needs no size and does not cut the text short.
    text = MenuString(m_hMenu, id, flags);
    return static_cast<int>(text.size());
}

CMenu* CMenu::GetSubMenu(int position) const {
    // A missing submenu gives a null handle, which FromHandle turns into a null object.
    return FromHandle(ui::GetSubMenu(m_hMenu, position));
}

BOOL CMenu::GetMenuItemInfo(UINT item, MENUITEMINFOW* info, BOOL byPosition) {
    // The free function takes byPosition before info, the reverse of this member.
    return ui::GetMenuItemInfo(m_hMenu, item, byPosition, info);
}

BOOL CMenu::SetMenuItemInfo(UINT item, const MENUITEMINFOW* info, BOOL byPosition) {
    return ui::SetMenuItemInfo(m_hMenu, item, byPosition, info);
}

UINT CMenu::EnableMenuItem(UINT id, UINT enable) {
    return ui::EnableMenuItem(m_hMenu, id, enable);
}

UINT CMenu::CheckMenuItem(UINT id, UINT check) {
    return static_cast<UINT>(ui::CheckMenuItem(m_hMenu, id, check));
}

BOOL CMenu::SetDefaultItem(UINT item, BOOL byPosition) {
    // The free function takes a UINT, so any non-zero BOOL is reduced to 1.
    return ui::SetMenuDefaultItem(m_hMenu, item, byPosition ? 1 : 0);
}

UINT CMenu::GetDefaultItem(UINT flags, BOOL byPosition) {
    return ui::GetMenuDefaultItem(m_hMenu, byPosition ? 1 : 0, flags);
}

BOOL CMenu::SetMenuInfo(LPCMENUINFO info) {
    return ui::SetMenuInfo(m_hMenu, info);
}

BOOL CMenu::GetMenuInfo(LPMENUINFO info) const {
    return ui::GetMenuInfo(m_hMenu, info);
}

BOOL CMenu::TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect) {
    // With TPM_RETURNCMD the result is the chosen command id, not just TRUE or FALSE.
    return ui::TrackPopupMenu(m_hMenu, flags, x, y, 0, owner == nullptr ? nullptr : owner->m_hWnd,
                              rect);
}

void CMenu::DrawItem(LPDRAWITEMSTRUCT) {}

// Leaves the structure as it came, so a derived class must override this to give its items a size.
void CMenu::MeasureItem(LPMEASUREITEMSTRUCT) {}

// ---- CWnd's menu members -----------------------------------------------------------------------

CMenu* CWnd::GetMenu() const {
    return CMenu::FromHandle(ui::GetMenu(m_hWnd));
}

// The object stays attached and still destroys the menu when it dies; a short-lived CMenu must
// call Detach for the window to keep its menu.
BOOL CWnd::SetMenu(CMenu* menu) {
    return ui::SetMenu(m_hWnd, menu == nullptr ? nullptr : menu->m_hMenu);
}

void CWnd::DrawMenuBar() {
    ui::DrawMenuBar(m_hWnd);
}

}  // namespace ui
