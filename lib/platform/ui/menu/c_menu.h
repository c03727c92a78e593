// CMenu: the C++ object of a menu handle.
//
// An object owns the menu it created, loaded or attached: destroying the object destroys the
// menu (a menu that went with its window stays dead). FromHandle answers the object attached to
// a menu, or a temporary one that lives until the application's next idle processing and never
// destroys the menu. DrawItem and MeasureItem are called for the object's owner-drawn items
// when their owner window leaves WM_DRAWITEM and WM_MEASUREITEM to the default (CWnd::
// OnDrawItem, CWnd::OnMeasureItem); the base draws nothing. UI thread only.
#pragma once

#include <string>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/win_types.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/mfc/c_object.h"

namespace ui {

class CWnd;

class CMenu : public CObject {
  public:
    CMenu() = default;
    ~CMenu() override;
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    HMENU m_hMenu = nullptr;

    operator HMENU() const { return m_hMenu; }
    HMENU GetSafeHmenu() const { return m_hMenu; }

    static CMenu* FromHandle(HMENU menu);
    static CMenu* FromHandlePermanent(HMENU menu);
    static void DeleteTempMap();
    // FALSE when the object holds a menu already or the menu has an object.
    BOOL Attach(HMENU menu);
    HMENU Detach();

    BOOL CreateMenu();
    BOOL CreatePopupMenu();
    // Menu `id` of the resource module (AfxGetResourceHandle).
    BOOL LoadMenu(UINT id);
    BOOL DestroyMenu();

    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr);
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr);
    BOOL ModifyMenu(UINT position, UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr);
    BOOL RemoveMenu(UINT position, UINT flags);
    BOOL DeleteMenu(UINT position, UINT flags);

    UINT GetMenuItemCount() const;
    UINT GetMenuItemID(int position) const;
    UINT GetMenuState(UINT id, UINT flags) const;
    int GetMenuString(UINT id, LPWSTR text, int size, UINT flags) const;
    int GetMenuString(UINT id, std::u16string& text, UINT flags) const;
    // The submenu's object (temporary unless one is attached), or null.
    CMenu* GetSubMenu(int position) const;
    BOOL GetMenuItemInfo(UINT item, MENUITEMINFOW* info, BOOL byPosition = FALSE);
    BOOL SetMenuItemInfo(UINT item, const MENUITEMINFOW* info, BOOL byPosition = FALSE);
    UINT EnableMenuItem(UINT id, UINT enable);
    UINT CheckMenuItem(UINT id, UINT check);
    BOOL SetDefaultItem(UINT item, BOOL byPosition = FALSE);
    UINT GetDefaultItem(UINT flags, BOOL byPosition = FALSE);
    BOOL SetMenuInfo(LPCMENUINFO info);
    BOOL GetMenuInfo(LPMENUINFO info) const;

    BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, LPCRECT rect = nullptr);

    virtual void DrawItem(LPDRAWITEMSTRUCT item);
    virtual void MeasureItem(LPMEASUREITEMSTRUCT item);

  private:
    bool m_temporary = false;
};

}  // namespace ui
