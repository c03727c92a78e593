// What the parts of the menu component ask of each other (not for code outside it). UI thread
// only.
#pragma once

#include <vector>

#include "platform/ui/base/win_types.h"

namespace ui::menu {

struct Item;

// ---- Measuring and drawing (menu_draw.cpp) ----

// The size of item `index` of `menu`: an owner-drawn item asks `owner` (WM_MEASUREITEM) the
// first time; a text item is measured in the menu font. `bar` items lie in a menu bar.
SIZE MeasureItem(HWND owner, HMENU menu, int index, bool bar);
// Draws item `index` into `rect` of `dc`: an owner-drawn item through WM_DRAWITEM to `owner`
// (ODS_SELECTED when `selected`), any other in the plain look.
void DrawItem(HWND owner, HMENU menu, int index, HDC dc, const RECT& rect, bool selected, bool bar);
// The menu's background brush (SetMenuInfo, else the menu colour).
HBRUSH MenuBackground(HMENU menu);
// The items of a menu bar laid out in `band` (window coordinates), one rectangle an item.
std::vector<RECT> LayoutBar(HWND hwnd, HMENU menu, const RECT& band);
// The band hook's painting, with `selected` the bar item to show pressed (-1: none).
void PaintBar(HWND hwnd, HMENU menu, HDC dc, const RECT& band, int selected);
// The menu whose owner-drawn item is being measured now (for CMenu::MeasureItem), or null.
HMENU MenuBeingMeasured();

// ---- Tracking (menu_tracker.cpp) ----

void PaintBand(HWND hwnd, HMENU menu, HDC dc, const RECT& band);
void TrackBarFromPoint(HWND hwnd, HMENU menu, POINT screen);
void TrackBarFromKey(HWND hwnd, HMENU menu, WCHAR key);
void BandWindowDestroyed(HWND hwnd, HMENU menu);

// ---- Menu objects (c_menu.cpp) ----

BOOL OwnerDrawMenuItem(UINT message, LPARAM lParam);
void DeleteTempMenus();

}  // namespace ui::menu
