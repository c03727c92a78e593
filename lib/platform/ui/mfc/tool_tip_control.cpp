// The tooltip control's window procedure: tools, relayed pointer events, delays and painting.
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <unordered_map>
#include <vector>

#include "platform/ui/base/metrics.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/timers.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"
#include "platform/ui/mfc/c_tool_tip_ctrl.h"

namespace ui {
namespace {

// Timer ids belong to the tip window, so setting a timer again under the same id restarts it
// instead of adding a second one.
constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kPopTimer = 2;
constexpr UINT_PTR kLeaveTimer = 3;
// Leaving is found by polling, because a pointer that moves off to a window that relays nothing
// sends no further message here.
constexpr UINT kLeaveCheck = 100;
constexpr int kCursorDrop = 20;  // the tip's top below the pointer
constexpr int kPadX = 3;
constexpr int kPadY = 1;

struct Tool {
    UINT flags;
    HWND hwnd;
    UINT_PTR id;
    RECT rect;
    std::u16string text;
};

// The state of one tip window. The current tool is kept as owner and id, not as a pointer, because
// adding or erasing in the vector can move its elements.
struct ToolTip {
    std::vector<Tool> tools;
    bool active = true;
    bool shown = false;
    // The tool under the pointer (by owner and id), and whether a press on it or the automatic
    // pop ended its tip until the pointer leaves it.
    bool hasCurrent = false;
    HWND currentHwnd = nullptr;
    UINT_PTR currentId = 0;
    bool suppressed = false;
    // The delays in milliseconds: before a tip shows, how long it stays, and before the next one
    // shows when the pointer goes from a shown tip straight to another tool.
    UINT initial = 0;
    UINT autopop = 0;
    UINT reshow = 0;
};

// The map is allocated once and not destroyed at exit, so windows that outlive other statics can
// still reach it. Holding each ToolTip by pointer keeps its address stable when the map grows.
std::unordered_map<HWND, std::unique_ptr<ToolTip>>& tips() {
    static auto* s_tips = new std::unordered_map<HWND, std::unique_ptr<ToolTip>>();
    return *s_tips;
}

ToolTip* tipOf(HWND hwnd) {
    auto it = tips().find(hwnd);
    return it == tips().end() ? nullptr : it->second.get();
}

// With a double-click time of 500 ms this gives 500 to show, 5000 to pop and 100 to reshow.
void automaticDelays(ToolTip& t) {
    t.initial = GetDoubleClickTime();
    t.autopop = t.initial * 10;
    t.reshow = t.initial / 5;
}

// The first match wins. The pointer is into the vector, so it holds only until a tool is added or
// erased.
Tool* findTool(ToolTip& t, HWND hwnd, UINT_PTR id) {
    for (Tool& tool : t.tools) {
        if (tool.hwnd == hwnd && tool.id == id) {
            return &tool;
        }
    }
    return nullptr;
}

Tool* currentTool(ToolTip& t) {
    return t.hasCurrent ? findTool(t, t.currentHwnd, t.currentId) : nullptr;
}

// The tool's area on the screen; empty when its window is gone.
RECT screenArea(const Tool& tool) {
    RECT r{};
    // With TTF_IDISHWND the id is itself a window handle and the tool is that whole window. If the
    // window is hidden the rectangle stays empty, and PtInRect finds no point in it.
    if ((tool.flags & TTF_IDISHWND) != 0) {
        const auto window = reinterpret_cast<HWND>(tool.id);
        if (IsWindowVisible(window)) {
            GetWindowRect(window, &r);
        }
        return r;
    }
    if (!IsWindow(tool.hwnd)) {
        return r;
    }
    r = tool.rect;
    // The stored rectangle is in the owner's client coordinates. Mapping it as two points to a
    // null window gives screen coordinates, so it follows the owner when that moves.
    MapWindowPoints(tool.hwnd, nullptr, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// Tools are tried in the order they were added, so where areas overlap the earlier tool gets the
// tip.
Tool* toolAt(ToolTip& t, POINT screen) {
    for (Tool& tool : t.tools) {
        const RECT area = screenArea(tool);
        if (PtInRect(&area, screen)) {
            return &tool;
        }
    }
    return nullptr;
}

// Where a relayed mouse message happened, on the screen.
POINT screenPointOf(const MSG& msg) {
    // These macros keep the sign, which matters for negative screen coordinates on a monitor left
    // of or above the primary one.
    POINT pt{GET_X_LPARAM(msg.lParam), GET_Y_LPARAM(msg.lParam)};
    const bool client = msg.message >= WM_MOUSEFIRST && msg.message <= WM_MOUSELAST;
    // Client mouse messages carry client coordinates and need converting. The wheel message lies
    // in the same range but already holds screen coordinates, as do the non-client messages.
    if (client && msg.message != WM_MOUSEWHEEL) {
        ClientToScreen(msg.hwnd, &pt);
    }
    return pt;
}

// Ends a visible tip but leaves the show timer alone. Callers that must also cancel a tip still
// waiting to appear kill kShowTimer themselves.
void hide(HWND hwnd, ToolTip& t) {
    KillTimer(hwnd, kPopTimer);
    KillTimer(hwnd, kLeaveTimer);
    if (t.shown) {
        t.shown = false;
        ShowWindow(hwnd, SW_HIDE);
    }
}

// Measuring and painting both take the font from here, so the text fits the size computed for it.
HFONT fontOf(HWND hwnd) {
    const auto font = reinterpret_cast<HFONT>(SendMessage(hwnd, WM_GETFONT, 0, 0));
    return font != nullptr ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

// The window size for a text: the extent plus padding and a one-pixel frame on each side. An
// extent of 80 by 13 gives 88 by 17.
SIZE tipSize(HWND hwnd, const std::u16string& text) {
    const HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ previous = SelectObject(dc, fontOf(hwnd));
    const SIZE extent = GetTextExtent(dc, text);
    // The font must be out of the DC before the DC is deleted; it belongs to the window or to the
    // stock objects and is not deleted here.
    SelectObject(dc, previous);
    DeleteDC(dc);
    return SIZE{extent.cx + 2 * (kPadX + 1), extent.cy + 2 * (kPadY + 1)};
}

// Places and shows the tip, and starts its pop and leave timers. It also runs on a tip already
// showing, when the text changes, and then resizes it and restarts both timers.
void show(HWND hwnd, ToolTip& t, const Tool& tool) {
    if (tool.text.empty()) {
        return;
    }
    // The window text is where paint() later reads the tip's text from.
    SetWindowText(hwnd, tool.text.c_str());
    const SIZE size = tipSize(hwnd, tool.text);
    POINT at{};
    GetCursorPos(&at);
    at.y += kCursorDrop;
    // A centred tip ignores the pointer and hangs under the tool: an area from 100 to 200 and a
    // tip 60 wide give x = (300 - 60) / 2 = 120.
    if ((tool.flags & TTF_CENTERTIP) != 0) {
        const RECT area = screenArea(tool);
        at = POINT{(area.left + area.right - size.cx) / 2, area.bottom};
    }
    const int screenWidth = GetSystemMetrics(SM_CXSCREEN);
    const int screenHeight = GetSystemMetrics(SM_CYSCREEN);
    // Keeps the whole tip on the primary screen: on a 1920 wide screen a tip 88 wide wanted at
    // 1900 moves to 1832. The inner max stops the upper bound falling below 0 for an oversized
    // tip, since std::clamp requires low <= high.
    at.x = std::clamp<LONG>(at.x, 0, std::max(0, screenWidth - static_cast<int>(size.cx)));
    at.y = std::clamp<LONG>(at.y, 0, std::max(0, screenHeight - static_cast<int>(size.cy)));
    // SWP_NOACTIVATE leaves the focus where the user is working.
    SetWindowPos(hwnd, HWND_TOPMOST, at.x, at.y, size.cx, size.cy, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    InvalidateRect(hwnd, nullptr, TRUE);
    t.shown = true;
    SetTimer(hwnd, kPopTimer, t.autopop, nullptr);
    SetTimer(hwnd, kLeaveTimer, kLeaveCheck, nullptr);
}

// Follows the pointer from tool to tool. A button message ends the tip, a move to another tool
// starts the show timer, and other messages are ignored.
void relay(HWND hwnd, ToolTip& t, const MSG& msg) {
    const bool move = msg.message == WM_MOUSEMOVE || msg.message == WM_NCMOUSEMOVE;
    // The ranges also take in button releases and double clicks of the left, right and middle
    // buttons.
    const bool button =
        !move && ((msg.message >= WM_LBUTTONDOWN && msg.message <= WM_MBUTTONDBLCLK) ||
                  (msg.message >= WM_NCLBUTTONDOWN && msg.message <= WM_NCMBUTTONDBLCLK));
    if (button) {
        hide(hwnd, t);
        KillTimer(hwnd, kShowTimer);
        t.suppressed = t.hasCurrent;
        return;
    }
    if (!move) {
        return;
    }
    Tool* hit = toolAt(t, screenPointOf(msg));
    // A move inside the same tool returns early, so the show delay runs from entering the tool and
    // is not restarted by every movement.
    const bool same =
        hit != nullptr && t.hasCurrent && hit->hwnd == t.currentHwnd && hit->id == t.currentId;
    if (same) {
        return;
    }
    // Must be read before hide() clears it; it chooses the delay below. With the 500 ms defaults,
    // going from a shown tip to a neighbouring tool waits 100 ms instead of 500.
    const bool wasShown = t.shown;
    hide(hwnd, t);
    t.suppressed = false;
    t.hasCurrent = hit != nullptr;
    t.currentHwnd = hit == nullptr ? nullptr : hit->hwnd;
    t.currentId = hit == nullptr ? 0 : hit->id;
    if (hit != nullptr && t.active) {
        SetTimer(hwnd, kShowTimer, wasShown ? t.reshow : t.initial, nullptr);
    } else {
        KillTimer(hwnd, kShowTimer);
    }
}

// Asks for the pointer's present position, which may differ from the last relayed one by the time
// a timer fires.
bool cursorIn(const Tool& tool) {
    POINT pt{};
    GetCursorPos(&pt);
    const RECT area = screenArea(tool);
    return PtInRect(&area, pt) != FALSE;
}

void timer(HWND hwnd, ToolTip& t, UINT_PTR id) {
    Tool* tool = currentTool(t);
    switch (id) {
        case kShowTimer:
            // A window timer repeats until killed; this makes the show timer fire once.
            KillTimer(hwnd, kShowTimer);
            if (tool != nullptr && t.active && !t.suppressed && cursorIn(*tool)) {
                show(hwnd, t, *tool);
            }
            break;
        case kPopTimer:
            hide(hwnd, t);
            // Records that this tool's tip has had its time. The flag is cleared when relay() sees
            // the pointer on another tool or on none.
            t.suppressed = true;
            break;
        case kLeaveTimer:
            if (tool == nullptr || !cursorIn(*tool)) {
                hide(hwnd, t);
                // Forgetting the tool makes a return to it count as entering, so its tip can show
                // again.
                t.hasCurrent = false;
            }
            break;
        default:
            break;
    }
}

void paint(HWND hwnd) {
    PAINTSTRUCT ps;
    const HDC dc = BeginPaint(hwnd, &ps);
    RECT r;
    GetClientRect(hwnd, &r);
    FillRect(dc, &r, GetSysColorBrush(COLOR_INFOBK));
    FrameRect(dc, &r, GetSysColorBrush(COLOR_INFOTEXT));
    // The same margins as in tipSize(), so the text gets the room that was measured for it.
    InflateRect(&r, -(kPadX + 1), -(kPadY + 1));
    const HGDIOBJ previous = SelectObject(dc, fontOf(hwnd));
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    SetBkMode(dc, TRANSPARENT);
    // DT_NOPREFIX draws an ampersand as itself instead of underlining the next character.
    DrawText(dc, WindowText(hwnd), &r, DT_LEFT | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    SelectObject(dc, previous);
    EndPaint(hwnd, &ps);
}

std::u16string textOf(LPCWSTR text) {
    // A callback text is not supported: it shows nothing.
    if (text == nullptr || reinterpret_cast<INT_PTR>(text) == -1) {
        return {};
    }
    return text;
}

LRESULT toolMessage(HWND hwnd, ToolTip& t, UINT message, const TTTOOLINFOW* ti) {
    if (ti == nullptr) {
        return 0;
    }
    Tool* tool = findTool(t, ti->hwnd, ti->uId);
    switch (message) {
        case TTM_ADDTOOL:
            // The text is copied into the tool, so the caller may release its own once the message
            // returns. No check is made for a tool with the same owner and id.
            t.tools.push_back(Tool{ti->uFlags, ti->hwnd, ti->uId, ti->rect, textOf(ti->lpszText)});
            return TRUE;
        case TTM_DELTOOL:
            if (tool != nullptr) {
                // Has to come before the erase, while both pointers still refer to the same vector
                // contents.
                if (tool == currentTool(t)) {
                    hide(hwnd, t);
                    KillTimer(hwnd, kShowTimer);
                    t.hasCurrent = false;
                }
                t.tools.erase(t.tools.begin() + (tool - t.tools.data()));
            }
            return 0;
        case TTM_NEWTOOLRECT:
            if (tool != nullptr) {
                tool->rect = ti->rect;
            }
            return 0;
        case TTM_UPDATETIPTEXT:
            if (tool != nullptr) {
                tool->text = textOf(ti->lpszText);
                if (t.shown && tool == currentTool(t)) {
                    // Showing again measures the new text and resizes the window.
                    show(hwnd, t, *tool);
                }
            }
            return 0;
        default:
            return 0;
    }
}

// A negative time restores all three defaults, whichever delay was named. TTDT_AUTOMATIC with 200
// sets 200, 2000 and 40.
LRESULT setDelay(ToolTip& t, WPARAM which, LPARAM ms) {
    if (which == TTDT_AUTOMATIC || ms < 0) {
        automaticDelays(t);
        if (which == TTDT_AUTOMATIC && ms >= 0) {
            t.initial = static_cast<UINT>(ms);
            t.autopop = t.initial * 10;
            t.reshow = t.initial / 5;
        }
        return 0;
    }
    // Any selector other than initial or autopop ends up setting the reshow delay.
    UINT& slot = which == TTDT_INITIAL ? t.initial : which == TTDT_AUTOPOP ? t.autopop : t.reshow;
    slot = static_cast<UINT>(ms);
    return 0;
}

LRESULT toolTipProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The state is created with the window's first non-client message, which then goes on to
    // DefWindowProc through the switch so that creation continues. Messages that arrive earlier
    // find no state and get default handling.
    if (message == WM_NCCREATE) {
        auto t = std::make_unique<ToolTip>();
        automaticDelays(*t);
        tips()[hwnd] = std::move(t);
    }
    ToolTip* t = tipOf(hwnd);
    if (t == nullptr) {
        return DefWindowProc(hwnd, message, wParam, lParam);
    }
    switch (message) {
        case WM_NCDESTROY:
            // Frees the ToolTip, so t must not be used after this.
            tips().erase(hwnd);
            return 0;
        case WM_NCHITTEST:
            // Lets mouse input pass to the window underneath, so the tip does not block the tool
            // it describes.
            return HTTRANSPARENT;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_PAINT:
            paint(hwnd);
            return 0;
        case WM_TIMER:
            timer(hwnd, *t, wParam);
            return 0;
        case TTM_ACTIVATE:
            t->active = wParam != 0;
            if (!t->active) {
                hide(hwnd, *t);
                KillTimer(hwnd, kShowTimer);
            }
            return 0;
        case TTM_RELAYEVENT:
            if (lParam != 0) {
                relay(hwnd, *t, *reinterpret_cast<const MSG*>(lParam));
            }
            return 0;
        case TTM_GETTOOLCOUNT:
            return static_cast<LRESULT>(t->tools.size());
        case TTM_POP:
            hide(hwnd, *t);
            KillTimer(hwnd, kShowTimer);
            // Works like a button press: the tip stays away until the pointer leaves the current
            // tool.
            t->suppressed = t->hasCurrent;
            return 0;
        case TTM_SETDELAYTIME:
            return setDelay(*t, wParam, lParam);
        case TTM_ADDTOOL:
        case TTM_DELTOOL:
        case TTM_NEWTOOLRECT:
        case TTM_UPDATETIPTEXT:
            return toolMessage(hwnd, *t, message, reinterpret_cast<const TTTOOLINFOW*>(lParam));
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace

// Can be called repeatedly. Comparing the procedure as well as the name means that a class of this
// name with another procedure does not count as registered.
void RegisterToolTipClass() {
    WNDCLASSEXW wc{};
    if (GetClassInfoEx(nullptr, TOOLTIPS_CLASS, &wc) && wc.lpfnWndProc == &toolTipProc) {
        return;
    }
    // Clears whatever the query above may have filled in.
    wc = WNDCLASSEXW{};
    wc.cbSize = sizeof wc;
    wc.style = CS_SAVEBITS;
    wc.lpfnWndProc = &toolTipProc;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = TOOLTIPS_CLASS;
    RegisterLayerClass(&wc);
}

// The copy comes from malloc, so its owner must release it with free. The extra element holds the
// terminator: three characters take four WCHARs. Returns null when memory runs out.
LPWSTR DuplicateToolText(std::u16string_view text) {
    auto* copy = static_cast<LPWSTR>(std::malloc((text.size() + 1) * sizeof(WCHAR)));
    if (copy != nullptr) {
        std::copy(text.begin(), text.end(), copy);
        copy[text.size()] = 0;
    }
    return copy;
}

}  // namespace ui
