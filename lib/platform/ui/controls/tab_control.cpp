// The "SysTabControl32" class: one row of tabs along the top over a framed display area.
//
// A click on a tab (or Left/Right with the focus) asks the parent with TCN_SELCHANGING (a
// nonzero answer keeps the current tab), selects it and sends TCN_SELCHANGE; TCM_SETCURSEL
// selects without notifying. The background is erased through WM_ERASEBKGND (the dialog face
// colour by default), so a subclass may paint it; WM_PAINT draws only the tabs and the frame.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/controls/control_paint.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/gdi_types.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"

namespace ui::controls {
namespace tab_control {
namespace {

// Holds an ordered list of tabs and the index of the selected one, and keeps that index valid as
// tabs come and go: -1 while the list is empty, otherwise within it. TabControlProc owns the state
// from WM_NCCREATE to WM_NCDESTROY through a pointer in the window's extra bytes. Tab positions
// are not stored; tabRect measures them again for painting, hit testing and TCM_GETITEMRECT, so
// the three agree. Clicks and arrow keys go through choose, which consults the parent, while the
// TCM_ messages change the state directly.
struct Tab {
    std::u16string text;
    LPARAM data = 0;
};

struct TabState {
    // The order here is the order on screen, and the index in TCM_ messages counts into it.
    std::vector<Tab> tabs;
    int current = -1;
    // Bottom of the tab row and top of the frame, in client pixels; recomputed from the font on
    // WM_CREATE and WM_SETFONT.
    int tabHeight = 21;
    bool focused = false;
};

TabState* stateOf(HWND hwnd) {
    return reinterpret_cast<TabState*>(GetWindowLongPtr(hwnd, 0));
}

int count(const TabState& s) {
    return static_cast<int>(s.tabs.size());
}

// Walks from the first tab because each one starts where the last ended. Text widths of 20 and 50
// give tabs at 2-42 (20 + 16 is raised to the minimum of 40) and 42-108. A negative index or an
// empty list gives an empty rectangle.
RECT tabRect(HWND hwnd, const TabState& s, int index) {
    HDC dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, ControlFont(hwnd));
    int x = 2;
    RECT r{};
    for (int i = 0; i <= index && i < count(s); ++i) {
        const int width = std::max(
            40,
            static_cast<int>(GetTextExtent(dc, s.tabs[static_cast<std::size_t>(i)].text).cx) + 16);
        r = RECT{x, 2, x + width, s.tabHeight};
        x += width;
    }
    DeleteDC(dc);
    return r;
}

// The display area of a control whose window rectangle is `r`, or the reverse.
void adjust(const TabState& s, RECT& r, bool larger) {
    // One sign serves both directions. With a tab height of 21, a window of 0,0,200,100 gives the
    // display area 4,25,196,96, and larger turns that back into the window.
    const int sign = larger ? -1 : 1;
    r.left += sign * 4;
    r.right -= sign * 4;
    r.top += sign * (s.tabHeight + 4);
    r.bottom -= sign * 4;
}

// True only if the selection changed. The range test also ends arrow movement at the first and
// last tab, since the key handler passes current - 1 or current + 1 unchecked.
bool choose(HWND hwnd, TabState& s, int index) {
    if (index < 0 || index >= count(s) || index == s.current) {
        return false;
    }
    const HWND parent = GetParent(hwnd);
    NMHDR header{hwnd, static_cast<UINT_PTR>(GetDlgCtrlID(hwnd)), TCN_SELCHANGING};
    if (parent != nullptr &&
        SendMessage(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header)) != 0) {
        return false;
    }
    // The parent may have destroyed the control while answering. The slot is then no longer this
    // state, and s must not be touched.
    if (stateOf(hwnd) != &s) {
        return false;
    }
    // Stored before TCN_SELCHANGE goes out, so a parent that asks for TCM_GETCURSEL in its handler
    // gets the new tab.
    s.current = index;
    InvalidateRect(hwnd, nullptr, TRUE);
    header.code = TCN_SELCHANGE;
    if (parent != nullptr) {
        SendMessage(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
    }
    return true;
}

void paint(HWND hwnd, HDC dc) {
    TabState& s = *stateOf(hwnd);
    RECT client{};
    GetClientRect(hwnd, &client);
    const int saved = SaveDC(dc);
    SelectObject(dc, ControlFont(hwnd));
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
    RECT frame{client.left, s.tabHeight, client.right, client.bottom};
    // Drawn before the tabs, because the selected one has to cover part of it.
    DrawEdge(dc, &frame, EDGE_RAISED, BF_RECT);
    for (int i = 0; i < count(s); ++i) {
        RECT r = tabRect(hwnd, s, i);
        // The selected tab grows by 2 pixels up and to each side, so 2-42 becomes 0-44. The extra
        // row at the bottom hides the first row of the frame's edge and joins the tab to its page.
        if (i == s.current) {
            r.top -= 2;
            r.left -= 2;
            r.right += 2;
            r.bottom += 1;
        }
        RECT fill = r;
        FillRect(dc, &fill, GetSysColorBrush(COLOR_BTNFACE));
        RECT edge = r;
        DrawEdge(dc, &edge, EDGE_RAISED, BF_LEFT | BF_TOP | BF_RIGHT);
        RECT text = r;
        DrawText(dc, s.tabs[static_cast<std::size_t>(i)].text, &text,
                 DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
        if (i == s.current && s.focused) {
            RECT focus = r;
            InflateRect(&focus, -3, -3);
            DrawFocusFrame(dc, focus);
        }
    }
    RestoreDC(dc, saved);
}

}  // namespace
}  // namespace tab_control

LRESULT TabControlProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    using namespace tab_control;
    TabState* state = stateOf(hwnd);
    if (state == nullptr) {
        if (message == WM_NCCREATE) {
            SetWindowLongPtr(hwnd, 0, reinterpret_cast<LONG_PTR>(new TabState));
        }
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    TabState& s = *state;
    switch (message) {
        case WM_NCDESTROY:
            // Emptied before the delete, so later messages see no state and go to DefWindowProc.
            SetWindowLongPtr(hwnd, 0, 0);
            delete state;
            return DefWindowProc(hwnd, message, wParam, lParam);
        case WM_CREATE:
        case WM_SETFONT: {
            // DefWindowProc handles the new font first, as the measurement below goes by the
            // control's current font. WM_CREATE has no font to pass on and answers 0 to let
            // creation continue.
            const LRESULT result =
                message == WM_SETFONT ? DefWindowProc(hwnd, message, wParam, lParam) : 0;
            HDC dc = CreateCompatibleDC(nullptr);
            SelectObject(dc, ControlFont(hwnd));
            TEXTMETRICW metrics{};
            GetTextMetrics(dc, &metrics);
            DeleteDC(dc);
            // 8 pixels are for padding and edges: a font 13 high gives 21, and one 9 high gives
            // the minimum of 18.
            s.tabHeight = std::max(18, static_cast<int>(metrics.tmHeight) + 8);
            InvalidateRect(hwnd, nullptr, TRUE);
            return result;
        }
        case WM_ERASEBKGND: {
            RECT client{};
            GetClientRect(hwnd, &client);
            FillRect(reinterpret_cast<HDC>(wParam), &client, GetSysColorBrush(COLOR_BTNFACE));
            // Nonzero says the background is done. paint does not fill the display area, which is
            // why the InvalidateRect calls here ask for an erase.
            return 1;
        }
        case WM_PAINT: {
            PAINTSTRUCT ps;
            HDC dc = BeginPaint(hwnd, &ps);
            paint(hwnd, dc);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            s.focused = message == WM_SETFOCUS;
            InvalidateRect(hwnd, nullptr, TRUE);
            return 0;
        case WM_LBUTTONDOWN: {
            const POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            for (int i = 0; i < count(s); ++i) {
                const RECT r = tabRect(hwnd, s, i);
                // Tested from y = 0 and not from the tab's top of 2, so the rows into which the
                // selected tab rises count as well.
                if (at.x >= r.left && at.x < r.right && at.y >= 0 && at.y < r.bottom) {
                    choose(hwnd, s, i);
                    // Needed beyond saving time: choose may have run parent code that destroyed
                    // the control, and another turn of the loop would read s.
                    break;
                }
            }
            return 0;
        }
        case WM_KEYDOWN:
            if (wParam == VK_LEFT) {
                choose(hwnd, s, s.current - 1);
            } else if (wParam == VK_RIGHT) {
                choose(hwnd, s, s.current + 1);
            }
            return 0;
        case TCM_GETITEMCOUNT:
            return count(s);
        case TCM_INSERTITEM: {
            const auto* item = reinterpret_cast<const TCITEMW*>(lParam);
            if (item == nullptr) {
                return -1;
            }
            Tab tab;
            if ((item->mask & TCIF_TEXT) != 0 && item->pszText != nullptr) {
                tab.text = item->pszText;
            }
            if ((item->mask & TCIF_PARAM) != 0) {
                tab.data = item->lParam;
            }
            // An index past the end appends: 99 with three tabs becomes 3. The index actually used
            // is the answer.
            const int index = std::clamp(static_cast<int>(wParam), 0, count(s));
            s.tabs.insert(s.tabs.begin() + index, std::move(tab));
            // Keeps the same tab selected when one is put at or before it: current 1 with an
            // insertion at 1 becomes 2. The first tab in an empty control becomes current, without
            // a notification.
            if (s.current >= index) {
                ++s.current;
            } else if (s.current < 0) {
                s.current = 0;
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return index;
        }
        case TCM_DELETEITEM: {
            const auto index = static_cast<int>(wParam);
            if (index < 0 || index >= count(s)) {
                return FALSE;
            }
            s.tabs.erase(s.tabs.begin() + index);
            // Deleting an earlier tab shifts the selection down with its tab. Deleting the
            // selected one selects the tab that follows, or the one before if it was last;
            // deleting the sole tab gives -1.
            if (s.current >= count(s) || s.current > index) {
                --s.current;
            }
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        }
        case TCM_DELETEALLITEMS:
            s.tabs.clear();
            s.current = -1;
            InvalidateRect(hwnd, nullptr, TRUE);
            return TRUE;
        case TCM_GETITEMRECT: {
            const auto index = static_cast<int>(wParam);
            if (index < 0 || index >= count(s) || lParam == 0) {
                return FALSE;
            }
            *reinterpret_cast<RECT*>(lParam) = tabRect(hwnd, s, index);
            return TRUE;
        }
        case TCM_GETCURSEL:
            return s.current;
        case TCM_SETCURSEL: {
            const int previous = s.current;
            const auto index = static_cast<int>(wParam);
            if (index < 0 || index >= count(s)) {
                // An index outside the list leaves the selection as it was.
                return -1;
            }
            s.current = index;
            InvalidateRect(hwnd, nullptr, TRUE);
            return previous;
        }
        case TCM_ADJUSTRECT:
            if (lParam != 0) {
                adjust(s, *reinterpret_cast<RECT*>(lParam), wParam != 0);
            }
            return 0;
        case TCM_GETITEM:
        case TCM_SETITEM: {
            auto* item = reinterpret_cast<TCITEMW*>(lParam);
            const auto index = static_cast<int>(wParam);
            if (item == nullptr || index < 0 || index >= count(s)) {
                return FALSE;
            }
            Tab& tab = s.tabs[static_cast<std::size_t>(index)];
            if (message == TCM_SETITEM) {
                if ((item->mask & TCIF_TEXT) != 0) {
                    // With TCIF_TEXT set, a null pointer clears the text.
                    tab.text = item->pszText != nullptr ? item->pszText : u"";
                }
                if ((item->mask & TCIF_PARAM) != 0) {
                    tab.data = item->lParam;
                }
                InvalidateRect(hwnd, nullptr, TRUE);
                return TRUE;
            }
            if ((item->mask & TCIF_TEXT) != 0 && item->pszText != nullptr && item->cchTextMax > 0) {
                // cchTextMax counts the terminator, so one place is held back: "General" into a
                // buffer of 5 is copied as "Gene" and a zero.
                const std::size_t n =
                    std::min(tab.text.size(), static_cast<std::size_t>(item->cchTextMax - 1));
                std::copy_n(tab.text.begin(), n, item->pszText);
                item->pszText[n] = 0;
            }
            if ((item->mask & TCIF_PARAM) != 0) {
                item->lParam = tab.data;
            }
            return TRUE;
        }
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace ui::controls
