// MyMenu: the owner-drawn menu of every menu bar and context menu of the main window. It builds
// itself from a menu template of the program's resources, turning each item into an owner-drawn
// item that carries a MyMenuData record (the item's text lives there, not in the platform menu),
// lines up the shortcut texts of each popup, measures and draws its items flat, lets the main
// frame change item texts and answers mnemonic keys (WM_MENUCHAR).
//
// A menu owns its records and the MyMenu objects of its popups; destroying it destroys the menu
// handle with its popups. Every popup object is attached to its handle, so CMenu::
// FromHandlePermanent finds it when the platform asks the owner window to measure or draw an
// item. UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/base/win_types.h"
#include "platform/ui/menu/c_menu.h"
#include "platform/ui/res/resource_types.h"

// One item of a MyMenu.
class MyMenuData : public ui::CObject {
  public:
    // Longest text kept, as the platform's item buffers allow.
    static constexpr std::size_t kMaxText = 260;

    MyMenuData() = default;
    ~MyMenuData() override;
    MyMenuData(const MyMenuData&) = delete;
    MyMenuData& operator=(const MyMenuData&) = delete;

    // The label, then (after a tab) the shortcut text.
    std::u16string text;
    int iconIndex = -1;
    int bitmapId = -1;
    // MF_ flags the item was created with; owner-drawn items always hold MF_OWNERDRAW.
    ui::UINT flags = 0;
    // Command id; a popup's menu handle for a popup item; 0 for a separator.
    ui::UINT_PTR id = 0;
    // Scratch mark of SyncItems.
    bool taken = false;

    void setText(const std::u16string& value) { text = value.substr(0, kMaxText); }
};

class MyMenu : public ui::CMenu {
  public:
    MyMenu();
    ~MyMenu() override;
    MyMenu(const MyMenu&) = delete;
    MyMenu& operator=(const MyMenu&) = delete;

    // The platform family read once: 3 stands for NT 4 and later, the only family whose
    // behaviour is built here.
    static int GetOSKind();

    // Builds the menu from template `id` of the program's resources; false when the template
    // is missing, a handle cannot be made or an item cannot be changed. A menu bar's top-level
    // items that are not popups stay plain items, drawn by the platform.
    bool LoadMenu(ui::UINT id);
    // The same from a parsed template (items in template order, MF_END closing each level).
    bool LoadMenuIndirect(const ui::res::MenuTemplate& menuTemplate);
    // Appends an owner-drawn item; id 0 makes a separator.
    void AppendItem(const std::u16string& text, ui::UINT flags, ui::UINT_PTR id);
    // Replaces the item at `position` by one carrying a new record (owner-drawn with
    // MF_OWNERDRAW, else a plain item without text); null when the menu has no such item.
    MyMenuData* ModifyItem(ui::UINT position, ui::UINT flags, ui::UINT_PTR id,
                           const std::u16string& text);
    // The record whose text is exactly `text`: the popups first (recursively, in order), then
    // this menu's own items; null when none.
    MyMenuData* FindItemByText(const std::u16string& text);
    // Gives the item found by `oldText` the text `newText`; false when none holds `oldText`.
    bool SetItemText(const std::u16string& newText, const std::u16string& oldText);
    // Rebuilds the record list from the items the menu handle actually holds.
    void SyncItems();
    // The WM_MENUCHAR answer for `key`: position + 0x20000 (execute) of the first item whose
    // text holds "&key" (case ignored), else 0.
    ui::LRESULT FindMnemonic(ui::UINT key);

    void DrawItem(ui::LPDRAWITEMSTRUCT item) override;
    void MeasureItem(ui::LPMEASUREITEMSTRUCT item) override;

    // ---- Read by the tests ----
    const std::vector<std::unique_ptr<MyMenuData>>& items() const { return m_items; }
    const std::vector<std::unique_ptr<MyMenu>>& submenus() const { return m_submenus; }
    // The popup object of this menu or a popup below it with `handle`; null when none.
    MyMenu* findSubmenu(ui::HMENU handle);

  private:
    MyMenuData* appendRecord(const std::u16string& text, ui::UINT flags, ui::UINT_PTR id);
    void alignShortcuts();
    bool plainTopLevelItems();
    // Whether the item is a title of the main window's menu bar (laid out by the bar) rather
    // than an item of a pop-up.
    bool isBarTitle(const MyMenuData& data) const;
    void drawItemColours(const ui::DRAWITEMSTRUCT& item, const MyMenuData& data, ui::RECT& rect,
                         ui::COLORREF& border, ui::COLORREF& fill, ui::COLORREF& text) const;
    void drawIconColumn(const ui::DRAWITEMSTRUCT& item, const MyMenuData& data,
                        ui::COLORREF border) const;

    std::vector<std::unique_ptr<MyMenuData>> m_items;
    std::vector<std::unique_ptr<MyMenu>> m_submenus;
    // Set only for radio items (a dot instead of a tick); popups share their parent's.
    ui::HBITMAP m_checkBitmaps[2] = {nullptr, nullptr};
    int m_iconWidth = 0;
    int m_iconHeight = 0;
};
