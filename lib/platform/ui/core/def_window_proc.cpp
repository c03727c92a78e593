// DefWindowProc: what a window does with a message nobody else handled.
#include <algorithm>

#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/nonclient.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"

namespace ui {

using namespace core;

namespace {

// The coordinates are read as signed 16-bit values, so points left of or above the screen origin
// stay negative.
POINT pointOf(LPARAM l) {
    return POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
}

bool isChild(const Window& w) {
    return !IsTopLevel(w);
}

LRESULT setText(Window& w, LPARAM lParam) {
    const auto* text = reinterpret_cast<LPCWSTR>(lParam);
    w.text = text == nullptr ? u"" : text;
    // WS_CAPTION is made of two style bits, so the whole mask is compared; a window with just a
    // border has one of them and no title to repaint.
    if ((w.style & WS_CAPTION) == WS_CAPTION) {
        w.ncDirty = true;
    }
    if (IsTopLevel(w) && IsBackendOpen()) {
        CurrentBackend().windowTitle(w.hwnd, w.text);
    }
    return TRUE;
}

LRESULT getText(const Window& w, WPARAM size, LPARAM lParam) {
    auto* buffer = reinterpret_cast<WCHAR*>(lParam);
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    // The size counts the terminating zero: with room for 4 units, "Hello" gives n = min(5, 3) =
    // 3, so "Hel" and a zero are written and 3 is returned.
    const std::size_t n = std::min<std::size_t>(w.text.size(), size - 1);
    std::copy_n(w.text.data(), n, buffer);
    buffer[n] = 0;
    return static_cast<LRESULT>(n);
}

LRESULT setIcon(Window& w, WPARAM kind, LPARAM lParam) {
    HICON& slot = kind == ICON_BIG ? w.iconBig : w.iconSmall;
    const HICON previous = slot;
    slot = reinterpret_cast<HICON>(lParam);
    if (IsTopLevel(w) && IsBackendOpen()) {
        // The big icon is preferred, so setting the small one while a big one exists reports the
        // big one again.
        CurrentBackend().windowIcon(w.hwnd, w.iconBig != nullptr ? w.iconBig : w.iconSmall);
    }
    if ((w.style & WS_CAPTION) == WS_CAPTION) {
        w.ncDirty = true;
    }
    return reinterpret_cast<LRESULT>(previous);
}

LRESULT eraseBackground(const Window& w, WPARAM wParam) {
    const HBRUSH brush = w.cls->background;
    if (brush == nullptr) {
        // Zero tells the sender that the background was not erased.
        return 0;
    }
    // The DC's origin is the client corner, while w.client is measured from the window's corner,
    // so only its size is used.
    const RECT client{0, 0, w.client.right - w.client.left, w.client.bottom - w.client.top};
    FillRect(reinterpret_cast<HDC>(wParam), &client, brush);
    return 1;
}

StandardCursorId cursorForHit(int hit) {
    switch (hit) {
        case HTLEFT:
        case HTRIGHT:
            return IDC_SIZEWE;
        case HTTOP:
        case HTBOTTOM:
            return IDC_SIZENS;
        case HTTOPLEFT:
        case HTBOTTOMRIGHT:
            return IDC_SIZENWSE;
        case HTTOPRIGHT:
        case HTBOTTOMLEFT:
            return IDC_SIZENESW;
        default:
            return IDC_ARROW;
    }
}

// Ancestors get the first say: a child passes the message to its parent, whose own default
// handling passes it further up, and a nonzero answer at any step ends the search. Only then does
// the window choose its class cursor or a sizing arrow.
LRESULT setCursor(Window& w, WPARAM wParam, LPARAM lParam) {
    const HWND hwnd = w.hwnd;
    if (isChild(w) && Deliver(w.parent, WM_SETCURSOR, wParam, lParam) != 0) {
        return TRUE;
    }
    // The parent's handler may have destroyed this window, so `w` is not used again and the record
    // is looked up by the saved handle.
    Window* self = FindWindowRecord(hwnd);
    if (self == nullptr) {
        return FALSE;
    }
    // LOWORD is unsigned while HTERROR is negative (-2), so without the cast to SHORT the value
    // 0xFFFE would not match it.
    const int hit = static_cast<SHORT>(LOWORD(lParam));
    if (hit == HTERROR) {
        if (HIWORD(lParam) == WM_LBUTTONDOWN) {
            MessageBeep(0);
        }
        return FALSE;
    }
    if (hit == HTCLIENT) {
        // A class without a cursor leaves the choice to the window's own code; FALSE says that
        // nothing was set.
        if (self->cls->cursor == nullptr) {
            return FALSE;
        }
        SetCursor(self->cls->cursor);
        return TRUE;
    }
    SetCursor(LoadCursor(nullptr, cursorForHit(hit)));
    return TRUE;
}

// Answers both the DC's text colours and the brush for the rest of the control. The background
// colour and the brush come from the same system colour, so the cells behind the text match the
// area around them.
LRESULT controlColour(WPARAM wParam, UINT message) {
    const HDC hdc = reinterpret_cast<HDC>(wParam);
    const bool field = message == WM_CTLCOLOREDIT || message == WM_CTLCOLORLISTBOX;
    const int background = field ? COLOR_WINDOW : COLOR_BTNFACE;
    SetTextColor(hdc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(hdc, GetSysColor(background));
    return reinterpret_cast<LRESULT>(GetSysColorBrush(background));
}

// Keeps a resizable top-level window within its WM_GETMINMAXINFO track sizes.
void limitSize(Window& w, WINDOWPOS* pos) {
    if (!IsTopLevel(w) || (w.style & WS_THICKFRAME) == 0 || (pos->flags & SWP_NOSIZE) != 0 ||
        (w.style & (WS_MAXIMIZE | WS_MINIMIZE)) != 0) {
        return;
    }
    MINMAXINFO info;
    // This asks the window through a message, which may free the record, so `w` is not read after
    // it.
    FillMinMaxInfo(w.hwnd, &info);
    // std::clamp needs its lower bound not to exceed the upper one, so the maximum is raised to
    // the minimum first: with a minimum of 200 and a maximum of 150, both bounds become 200 and a
    // width of 300 ends as 200.
    pos->cx = std::clamp(
        pos->cx, static_cast<int>(info.ptMinTrackSize.x),
        std::max(static_cast<int>(info.ptMinTrackSize.x), static_cast<int>(info.ptMaxTrackSize.x)));
    pos->cy = std::clamp(
        pos->cy, static_cast<int>(info.ptMinTrackSize.y),
        std::max(static_cast<int>(info.ptMinTrackSize.y), static_cast<int>(info.ptMaxTrackSize.y)));
}

// Turns a finished position change into WM_MOVE and WM_SIZE, each left out when the flags say that
// the client area did not move or did not change size.
void positionChanged(HWND hwnd, const WINDOWPOS* pos) {
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return;
    }
    // Copied before anything is sent, because a WM_MOVE handler may free the record.
    const RECT client = w->client;
    // The client corner in the coordinates of the window's rectangle: with rect.left 100 and
    // client.left 4, x is 104.
    const POINT origin{w->rect.left + client.left, w->rect.top + client.top};
    if ((pos->flags & SWP_NOCLIENTMOVE) == 0) {
        Deliver(hwnd, WM_MOVE, 0,
                MAKELPARAM(static_cast<unsigned>(origin.x), static_cast<unsigned>(origin.y)));
    }
    // Looked up again, since the window may be gone after WM_MOVE.
    if ((pos->flags & SWP_NOCLIENTSIZE) == 0 && (w = FindWindowRecord(hwnd)) != nullptr) {
        const UINT kind = (w->style & WS_MAXIMIZE) != 0   ? SIZE_MAXIMIZED
                          : (w->style & WS_MINIMIZE) != 0 ? SIZE_MINIMIZED
                                                          : SIZE_RESTORED;
        Deliver(hwnd, WM_SIZE, kind,
                MAKELPARAM(client.right - client.left, client.bottom - client.top));
    }
}

// Alt + a key: the top-level window's menu bar opens the item of that mnemonic.
LRESULT keyMenu(HWND hwnd, WPARAM key) {
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr || !HasMenuBand(*w) || CurrentMenuBandHook() == nullptr || key == 0) {
        return 0;
    }
    CurrentMenuBandHook()->trackFromKey(hwnd, w->menu, static_cast<WCHAR>(key));
    return 0;
}

LRESULT systemCommand(HWND hwnd, WPARAM wParam, LPARAM lParam) {
    POINT at = pointOf(lParam);
    // A command without a point, such as one sent by code, starts from where the pointer is now.
    if (lParam == 0) {
        GetCursorPos(&at);
    }
    // The low four bits carry extra information, such as the edge for SC_SIZE or the hit code
    // added to SC_MOVE, so they are masked off before comparing.
    switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            Deliver(hwnd, WM_CLOSE, 0, 0);
            break;
        case SC_MOVE:
            BeginMoveSize(hwnd, HTCAPTION, at);
            break;
        case SC_SIZE: {
            const int edge = static_cast<int>(wParam & 0xF);
            if (edge >= static_cast<int>(WMSZ_LEFT) && edge <= static_cast<int>(WMSZ_BOTTOMRIGHT)) {
                // The WMSZ_ edges from 1 to 8 run in the same order as the hit codes from HTLEFT:
                // WMSZ_TOP is 3, and HTLEFT + 3 - 1 is 10 + 2 = 12, HTTOP. A value outside that
                // range, such as a bare SC_SIZE, starts nothing.
                BeginMoveSize(hwnd, HTLEFT + edge - 1, at);
            }
            break;
        }
        case SC_MINIMIZE:
            ShowWindow(hwnd, SW_MINIMIZE);
            break;
        case SC_MAXIMIZE:
            ShowWindow(hwnd, SW_MAXIMIZE);
            break;
        case SC_RESTORE:
            ShowWindow(hwnd, SW_RESTORE);
            break;
        case SC_KEYMENU:
            // For this command lParam holds the character and not a point.
            return keyMenu(hwnd, static_cast<WPARAM>(lParam));
        default:
            break;
    }
    return 0;
}

// Moves and sizes are sent on as WM_SYSCOMMAND instead of being started here, so a window
// procedure can refuse or change them.
LRESULT nonClientPress(HWND hwnd, WPARAM hit, LPARAM lParam) {
    switch (static_cast<int>(hit)) {
        case HTCAPTION:
            Deliver(hwnd, WM_SYSCOMMAND, SC_MOVE | HTCAPTION, lParam);
            break;
        case HTLEFT:
        case HTRIGHT:
        case HTTOP:
        case HTTOPLEFT:
        case HTTOPRIGHT:
        case HTBOTTOM:
        case HTBOTTOMLEFT:
        case HTBOTTOMRIGHT:
            // The reverse of the mapping in systemCommand: HTTOP gives 12 - 10 + 1 = 3, which is
            // WMSZ_TOP.
            Deliver(hwnd, WM_SYSCOMMAND, SC_SIZE + (static_cast<int>(hit) - HTLEFT + 1), lParam);
            break;
        case HTCLOSE:
        case HTMINBUTTON:
        case HTMAXBUTTON:
            // The press only starts the tracking; the command is sent by nonClientRelease when the
            // button goes up.
            BeginCaptionButton(hwnd, static_cast<int>(hit));
            break;
        case HTVSCROLL:
        case HTHSCROLL:
            ScrollBarPress(hwnd, static_cast<int>(hit), pointOf(lParam));
            break;
        case HTMENU:
            if (Window* w = FindWindowRecord(hwnd);
                w != nullptr && HasMenuBand(*w) && CurrentMenuBandHook() != nullptr) {
                CurrentMenuBandHook()->trackFromPoint(hwnd, w->menu, pointOf(lParam));
            }
            break;
        default:
            break;
    }
    return 0;
}

LRESULT nonClientRelease(HWND hwnd, WPARAM hit, LPARAM lParam) {
    // A false answer means that this release triggers no box, so no command follows.
    if (!EndCaptionButton(hwnd, static_cast<int>(hit))) {
        return 0;
    }
    switch (static_cast<int>(hit)) {
        case HTCLOSE:
            Deliver(hwnd, WM_SYSCOMMAND, SC_CLOSE, lParam);
            break;
        case HTMINBUTTON:
            Deliver(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, lParam);
            break;
        case HTMAXBUTTON:
            Deliver(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE, lParam);
            break;
        default:
            break;
    }
    return 0;
}

}  // namespace

// Many cases answer by sending the window a further message, so its own procedure can step in at
// each stage. A release on the close box, for example, becomes WM_SYSCOMMAND with SC_CLOSE, then
// WM_CLOSE, and only the default for that destroys the window.
LRESULT DefWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!CheckUiThread("DefWindowProc")) {
        return 0;
    }
    // The pointer holds only until a message is sent; cases that send one pass the handle on and
    // do not read `w` afterwards.
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return 0;
    }
    switch (message) {
        case WM_NCCREATE:
            return TRUE;
        case WM_NCCALCSIZE:
            // Both forms work in place: the window rectangle comes in and the client rectangle
            // goes out. With a nonzero wParam it is the first rectangle of the structure, else
            // lParam points at the rectangle itself.
            if (wParam != 0) {
                auto* params = reinterpret_cast<NCCALCSIZE_PARAMS*>(lParam);
                params->rgrc[0] =
                    DefaultClientRect(w->style, w->exStyle, params->rgrc[0], HasMenuBand(*w));
            } else {
                auto* rect = reinterpret_cast<RECT*>(lParam);
                *rect = DefaultClientRect(w->style, w->exStyle, *rect, HasMenuBand(*w));
            }
            return 0;
        case WM_NCHITTEST:
            return DefaultHitTest(*w, pointOf(lParam));
        case WM_NCPAINT:
            // A wParam of 1 stands for the whole frame and is not a region handle, so it must not
            // be cast to one.
            PaintDefaultFrame(hwnd, wParam == 1 ? nullptr : reinterpret_cast<HRGN>(wParam));
            return 0;
        case WM_NCACTIVATE:
            // Stored before painting, so that the frame drawn next can show the new state.
            w->ncActive = wParam != 0;
            PaintDefaultFrame(hwnd, nullptr);
            return TRUE;
        case WM_NCLBUTTONDOWN:
            return nonClientPress(hwnd, wParam, lParam);
        case WM_NCLBUTTONUP:
            return nonClientRelease(hwnd, wParam, lParam);
        case WM_NCLBUTTONDBLCLK:
            if (wParam == HTCAPTION && (w->style & WS_MAXIMIZEBOX) != 0) {
                return Deliver(hwnd, WM_SYSCOMMAND, IsZoomed(hwnd) ? SC_RESTORE : SC_MAXIMIZE,
                               lParam);
            }
            // Elsewhere the second click of a double click counts as an ordinary press, so quick
            // clicks on a scroll bar or a box are not lost.
            return nonClientPress(hwnd, wParam, lParam);
        case WM_SYSCOMMAND:
            return systemCommand(hwnd, wParam, lParam);
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_SETTEXT:
            return setText(*w, lParam);
        case WM_GETTEXT:
            return getText(*w, wParam, lParam);
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(w->text.size());
        case WM_SETFONT:
            w->font = reinterpret_cast<HFONT>(wParam);
            // The sender decides whether the new font shows at once; otherwise the window keeps
            // its old pixels until something else invalidates it.
            if (LOWORD(lParam) != 0) {
                InvalidateRect(hwnd, nullptr, TRUE);
            }
            return 0;
        case WM_GETFONT:
            return reinterpret_cast<LRESULT>(w->font);
        case WM_SETICON:
            return setIcon(*w, wParam, lParam);
        case WM_GETICON:
            return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w->iconBig : w->iconSmall);
        case WM_ERASEBKGND:
            return eraseBackground(*w, wParam);
        case WM_PAINT: {
            // Nothing is drawn, but the pair validates the update area; without it the window
            // would stay due for painting and WM_PAINT would keep coming.
            PAINTSTRUCT ps;
            BeginPaint(hwnd, &ps);
            EndPaint(hwnd, &ps);
            return 0;
        }
        case WM_SETCURSOR:
            return setCursor(*w, wParam, lParam);
        case WM_MOUSEACTIVATE:
            if (isChild(*w)) {
                // A nonzero answer from the parent is final; otherwise the window lets itself be
                // activated.
                if (const LRESULT answer = Deliver(w->parent, message, wParam, lParam)) {
                    return answer;
                }
            }
            return MA_ACTIVATE;
        case WM_MOUSEWHEEL:
        case WM_CONTEXTMENU:
            if (isChild(*w)) {
                // Unhandled wheel and context menu messages climb from parent to parent until one
                // handles them or a top-level window ends the climb with 0. The point is in screen
                // coordinates, so it is passed on unchanged.
                return Deliver(w->parent, message, wParam, lParam);
            }
            return 0;
        case WM_SETREDRAW:
            // Only the flag changes. Turning drawing on again invalidates nothing here, so the
            // caller asks for the repaint.
            w->redraw = wParam != 0;
            return 0;
        case WM_CTLCOLORMSGBOX:
        case WM_CTLCOLOREDIT:
        case WM_CTLCOLORLISTBOX:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSCROLLBAR:
        case WM_CTLCOLORSTATIC:
            return controlColour(wParam, message);
        case WM_ACTIVATE:
            // The high word is nonzero for a minimised window, which is activated without taking
            // the focus.
            if (LOWORD(wParam) != WA_INACTIVE && HIWORD(wParam) == 0) {
                SetFocus(hwnd);
            }
            return 0;
        case WM_WINDOWPOSCHANGING:
            limitSize(*w, reinterpret_cast<WINDOWPOS*>(lParam));
            return 0;
        case WM_WINDOWPOSCHANGED:
            positionChanged(hwnd, reinterpret_cast<const WINDOWPOS*>(lParam));
            return 0;
        case WM_SYSKEYDOWN:
            // Bit 29 is set while Alt is held. It is checked because system key messages also
            // arrive without Alt when no window has the focus, and a plain F4 must not close
            // anything.
            if (wParam == VK_F4 && (lParam & (LPARAM{1} << 29)) != 0) {
                // The key may reach a focused child, but the command is meant for the whole
                // window.
                Deliver(TopLevelOf(w)->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
            }
            return 0;
        case WM_SYSCHAR:
            // Alt + a character: the top-level window's menu bar.
            if ((lParam & (LPARAM{1} << 29)) != 0 && wParam != VK_SPACE) {
                Deliver(TopLevelOf(w)->hwnd, WM_SYSCOMMAND, SC_KEYMENU,
                        static_cast<LPARAM>(wParam));
            }
            return 0;
        case WM_CANCELMODE:
            // A capture held by another window is left alone.
            if (GetCapture() == hwnd) {
                ReleaseCapture();
            }
            return 0;
        default:
            return 0;
    }
}

}  // namespace ui
