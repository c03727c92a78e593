// The default non-client model: frame and caption geometry, hit testing, the plain painting of
// frame, caption and boxes, caption buttons, and the layer's own move/size loop.
//
// The move/size loop does not block: it starts when a caption or border press reaches the
// default procedure, takes the pointer until the button comes up (Escape puts the window back)
// and moves or sizes the window as the pointer goes, within the window's WM_GETMINMAXINFO.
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
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/region.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"

namespace ui {

// The first matching style decides. WS_CAPTION includes the WS_DLGFRAME bit, so a captioned window
// without WS_THICKFRAME gets the dialog frame, and WS_BORDER counts only when neither of the other
// frames applies.
int FrameWidth(DWORD style, DWORD exStyle) {
    if ((style & WS_THICKFRAME) != 0) {
        // A maximised window fills the work area and cannot be sized: no sizing border.
        return (style & WS_MAXIMIZE) != 0 ? 0 : GetSystemMetrics(SM_CXFRAME);
    }
    if ((style & WS_DLGFRAME) != 0 || (exStyle & WS_EX_DLGMODALFRAME) != 0) {
        return GetSystemMetrics(SM_CXDLGFRAME);
    }
    return (style & WS_BORDER) != 0 ? GetSystemMetrics(SM_CXBORDER) : 0;
}

int CaptionButtonSize(DWORD, DWORD) {
    // Sized from the sizing frame whatever the window's own frame, so the box matches the
    // painted button of a skinned caption, whose band is SM_CXFRAME + SM_CYCAPTION.
    const int band = GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CYCAPTION);
    return band <= 27 ? 15 : band <= 32 ? 20 : 25;
}

// Painting and hit testing both take their rectangles from here, which keeps them in step. With
// windowWidth 200 and s = 15 the close box is (181, 6)-(196, 21), the maximise box (164, 6)-(179,
// 21) and the minimise box (147, 6)-(162, 21); in a maximised WS_THICKFRAME window the close box
// is (183, 2)-(198, 17).
RECT CaptionButtonRect(int hit, int windowWidth, DWORD style, DWORD exStyle) {
    const int s = CaptionButtonSize(style, exStyle);
    RECT r{windowWidth - 4 - s, 6, windowWidth - 4, 6 + s};
    if ((style & (WS_MAXIMIZE | WS_THICKFRAME)) == (WS_MAXIMIZE | WS_THICKFRAME)) {
        // The frame is gone: the boxes keep their place in the caption band.
        r = RECT{windowWidth - 2 - s, 2, windowWidth - 2, 2 + s};
    }
    // The place follows from the hit code alone, not from the boxes the window has; a code other
    // than HTCLOSE and HTMAXBUTTON gets the minimise place.
    const int steps = hit == HTCLOSE ? 0 : hit == HTMAXBUTTON ? 1 : 2;
    OffsetRect(&r, -steps * (s + 2), 0);
    return r;
}

namespace core {
namespace {

bool hasCaption(DWORD style) {
    // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME, so both must be set; a plain non-zero
    // test would give a caption to a window with only a border.
    return (style & WS_CAPTION) == WS_CAPTION;
}

int edgeWidth(DWORD exStyle) {
    if ((exStyle & WS_EX_CLIENTEDGE) != 0) {
        return GetSystemMetrics(SM_CXEDGE);
    }
    return (exStyle & WS_EX_STATICEDGE) != 0 ? 1 : 0;
}

// The caption buttons a window shows, right to left.
std::vector<int> captionButtons(DWORD style) {
    std::vector<int> buttons;
    // WS_SYSMENU governs all the boxes: without it the list is empty, even with WS_MAXIMIZEBOX or
    // WS_MINIMIZEBOX set.
    if (hasCaption(style) && (style & WS_SYSMENU) != 0) {
        buttons.push_back(HTCLOSE);
        if ((style & WS_MAXIMIZEBOX) != 0) {
            buttons.push_back(HTMAXBUTTON);
        }
        if ((style & WS_MINIMIZEBOX) != 0) {
            buttons.push_back(HTMINBUTTON);
        }
    }
    return buttons;
}

// Expects a point already known to lie in the sizing border, so what is left after the top, bottom
// and left tests must be the right side. The corners reach a caption height further along each
// side than the frame is thick. With a 200 by 100 window, frame 4 and caption 23, a corner is 27
// long: (20, 2) gives HTTOPLEFT, (100, 2) HTTOP, (2, 10) HTTOPLEFT and (2, 50) HTLEFT.
int sizingHit(int x, int y, int width, int height, int frame) {
    const int corner = GetSystemMetrics(SM_CYCAPTION) + frame;
    const bool left = x < corner;
    const bool right = x >= width - corner;
    const bool top = y < corner;
    const bool bottom = y >= height - corner;
    if (y < frame) {
        return left ? HTTOPLEFT : right ? HTTOPRIGHT : HTTOP;
    }
    if (y >= height - frame) {
        return left ? HTBOTTOMLEFT : right ? HTBOTTOMRIGHT : HTBOTTOM;
    }
    if (x < frame) {
        return top ? HTTOPLEFT : bottom ? HTBOTTOMLEFT : HTLEFT;
    }
    return top ? HTTOPRIGHT : bottom ? HTBOTTOMRIGHT : HTRIGHT;
}

// ---- Painting ----------------------------------------------------------------------------------

void line(HDC dc, int x0, int y0, int x1, int y1) {
    // As in GDI, LineTo leaves out the end point, so callers pass a coordinate one past the last
    // pixel wanted.
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
}

// A window's box: the maximise glyph's thick-topped square, or the restore glyph's two of them,
// the one behind up and to the right.
void windowGlyph(HDC dc, const RECT& g) {
    Rectangle(dc, g.left, g.top, g.right, g.bottom);
    line(dc, g.left, g.top + 1, g.right, g.top + 1);
}

// `pressed`: held down with the pointer on it, sunk into a darker face with its glyph a pixel
// down and to the right.
void paintButton(HDC dc, int hit, const RECT& r, bool maximised, bool pressed) {
    FillRect(dc, &r, GetSysColorBrush(pressed ? COLOR_BTNSHADOW : COLOR_BTNFACE));
    FrameRect(dc, &r, GetSysColorBrush(pressed ? COLOR_WINDOWFRAME : COLOR_BTNSHADOW));
    HPEN pen = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_BTNTEXT));
    HGDIOBJ old = SelectObject(dc, pen);
    const int inset = 4;
    // The glyph keeps clear of the box's border: a 15-pixel box leaves a 7-pixel glyph.
    RECT g{r.left + inset, r.top + inset, r.right - inset, r.bottom - inset};
    if (pressed) {
        OffsetRect(&g, 1, 1);
    }
    if (hit == HTCLOSE) {
        line(dc, g.left, g.top, g.right, g.bottom);
        line(dc, g.right - 1, g.top, g.left - 1, g.bottom);
    } else if (hit == HTMAXBUTTON) {
        // Rectangle fills its inside with the selected brush; the null brush lets the face painted
        // above show through the glyph.
        SelectObject(dc, GetStockObject(NULL_BRUSH));
        if (maximised) {
            // The offset between the two windows grows with the box. A 7-pixel glyph gives a step
            // of 2 and two 5-pixel squares; a 17-pixel glyph gives a step of 5 and two 12-pixel
            // squares.
            const int step = std::max(2, static_cast<int>(g.right - g.left) / 3);
            // The window behind shows only above and to the right of the one in front.
            windowGlyph(dc, RECT{g.left + step, g.top, g.right, g.bottom - step});
            const RECT front{g.left, g.top + step, g.right - step, g.bottom};
            // Wipes the part of the rear window that the front one covers, in the same colour as
            // the button's face, since windowGlyph draws outlines only.
            FillRect(dc, &front, GetSysColorBrush(pressed ? COLOR_BTNSHADOW : COLOR_BTNFACE));
            windowGlyph(dc, front);
        } else {
            windowGlyph(dc, g);
        }
    } else {
        line(dc, g.left, g.bottom - 1, g.right, g.bottom - 1);
    }
    // The pen has to leave the DC before it is deleted, as GDI does not delete a selected object.
    SelectObject(dc, old);
    DeleteObject(pen);
}

void paintCaption(HDC dc, Window& w, int width, int frame) {
    const int height = GetSystemMetrics(SM_CYCAPTION);
    const RECT band{frame, frame, width - frame, frame + height};
    FillRect(dc, &band, GetSysColorBrush(w.ncActive ? COLOR_ACTIVECAPTION : COLOR_INACTIVECAPTION));
    // Ends up 4 pixels left of the leftmost box, so a long title is cut with an ellipsis before it
    // reaches the buttons. For width 200, frame 4 and s = 15 it starts at 192 and goes to 177, 160
    // and 143 as the three boxes are painted.
    int textRight = band.right - 4;
    for (int hit : captionButtons(w.style)) {
        const RECT r = CaptionButtonRect(hit, width, w.style, w.exStyle);
        paintButton(dc, hit, r, (w.style & WS_MAXIMIZE) != 0,
                    CaptionButtonShownPressed(w.hwnd, hit));
        textRight = std::min(textRight, static_cast<int>(r.left) - 4);
    }
    const LOGFONTW captionFont = StockCaptionLogFont();
    HFONT font = CreateFontIndirect(&captionFont);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(w.ncActive ? COLOR_CAPTIONTEXT : COLOR_INACTIVECAPTIONTEXT));
    RECT text{band.left + 4, band.top, textRight, band.bottom};
    // DT_NOPREFIX shows an ampersand in the title as it is instead of underlining the next
    // character.
    DrawText(dc, w.text, &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    DeleteObject(font);
}

// ---- Move/size loop and caption buttons --------------------------------------------------------

struct Tracker {
    // The other fields have meaning only while this is set; endTracking and ResetNonClient put
    // them all back to their defaults.
    bool active = false;
    HWND hwnd = nullptr;
    int hit = HTNOWHERE;
    // The pointer and the window's rectangle as they were at the press. Both stay fixed for the
    // whole loop: each new rectangle is worked out from them, so clamping does not add up from one
    // move to the next, and Escape has a place to go back to.
    POINT start{0, 0};
    RECT startRect{};
    MINMAXINFO limits{};
};

// The caption box held down, if any. A null hwnd means no press. The press outlives a pointer that
// slides off the box, so sliding back on can show it pressed again.
struct CaptionPress {
    HWND hwnd = nullptr;
    int hit = HTNOWHERE;
    bool onButton = false;  // the pointer is on the pressed box
};

Tracker s_tracker;
CaptionPress s_press;
// Not owned. While it is null a window with a menu still has its band in the geometry, but
// PaintDefaultFrame draws no menu into it.
const MenuBandHook* s_bandHook = nullptr;

// The band under the caption, inside the frame (window coordinates).
RECT bandRect(const Window& w) {
    if (!HasMenuBand(w)) {
        // An empty rectangle contains no point, so DefaultHitTest can test the band without asking
        // first whether there is one.
        return RECT{0, 0, 0, 0};
    }
    const int frame = FrameWidth(w.style, w.exStyle);
    const int top = frame + (hasCaption(w.style) ? GetSystemMetrics(SM_CYCAPTION) : 0);
    const int width = w.rect.right - w.rect.left;
    // The max keeps the band from turning inside out in a very narrow window: with frame 4 and
    // width 6 both sides become 4.
    return RECT{frame, top, std::max(frame, width - frame), top + GetSystemMetrics(SM_CYMENU)};
}

bool movesEdge(int hit, std::initializer_list<int> hits) {
    return std::find(hits.begin(), hits.end(), hit) != hits.end();
}

// The rectangle the loop gives the window for the pointer at `pt`.
RECT trackedRect(POINT pt) {
    const Tracker& t = s_tracker;
    const int dx = pt.x - t.start.x;
    const int dy = pt.y - t.start.y;
    RECT r = t.startRect;
    // A move keeps the size, so the size limits below do not apply to it.
    if (t.hit == HTCAPTION) {
        OffsetRect(&r, dx, dy);
        return r;
    }
    const bool left = movesEdge(t.hit, {HTLEFT, HTTOPLEFT, HTBOTTOMLEFT});
    const bool right = movesEdge(t.hit, {HTRIGHT, HTTOPRIGHT, HTBOTTOMRIGHT});
    const bool top = movesEdge(t.hit, {HTTOP, HTTOPLEFT, HTTOPRIGHT});
    const bool bottom = movesEdge(t.hit, {HTBOTTOM, HTBOTTOMLEFT, HTBOTTOMRIGHT});
    r.left += left ? dx : 0;
    r.right += right ? dx : 0;
    r.top += top ? dy : 0;
    r.bottom += bottom ? dy : 0;
    // The size is clamped first and then applied from the edge that is not being dragged, so that
    // edge stays put. With a start rectangle from x = 100 to 300, the left border dragged 180 to
    // the right and a least width of 112, the raw width of 20 becomes 112 and left becomes 188,
    // while right stays 300.
    const int width =
        std::clamp(static_cast<int>(r.right - r.left), static_cast<int>(t.limits.ptMinTrackSize.x),
                   static_cast<int>(t.limits.ptMaxTrackSize.x));
    const int height =
        std::clamp(static_cast<int>(r.bottom - r.top), static_cast<int>(t.limits.ptMinTrackSize.y),
                   static_cast<int>(t.limits.ptMaxTrackSize.y));
    if (left) {
        r.left = r.right - width;
    } else {
        r.right = r.left + width;
    }
    if (top) {
        r.top = r.bottom - height;
    } else {
        r.bottom = r.top + height;
    }
    return r;
}

void placeTracked(const RECT& r) {
    SetWindowPos(s_tracker.hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

bool moveSizeActive() {
    // The record is looked up each time because the window may be destroyed in the middle of a
    // loop; TrackerMouse and TrackerKey then leave the input to others.
    return s_tracker.active && FindWindowRecord(s_tracker.hwnd) != nullptr;
}

void endTracking() {
    // The handle is saved and the tracker cleared before anything is sent, so code that runs
    // during ReleaseCapture or WM_EXITSIZEMOVE already finds the loop over.
    const HWND hwnd = s_tracker.hwnd;
    s_tracker = Tracker{};
    ReleaseCapture();
    Deliver(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

}  // namespace

bool HasMenuBand(const Window& w) {
    return w.menu != nullptr && IsTopLevel(w);
}

const MenuBandHook* CurrentMenuBandHook() {
    return s_bandHook;
}

// Works inwards from the window's rectangle and answers in the same coordinates. A window (0,
// 0)-(200, 100) with frame 4, caption 23, no edge and no band gives (4, 27)-(196, 96); a vertical
// scroll bar 17 wide brings the right side to 179.
RECT DefaultClientRect(DWORD style, DWORD exStyle, const RECT& windowRect, bool menuBand) {
    const int frame = FrameWidth(style, exStyle) + edgeWidth(exStyle);
    const int caption = hasCaption(style) ? GetSystemMetrics(SM_CYCAPTION) : 0;
    const int band = menuBand ? GetSystemMetrics(SM_CYMENU) : 0;
    RECT r{windowRect.left + frame, windowRect.top + frame + caption + band,
           windowRect.right - frame, windowRect.bottom - frame};
    r.right -= (style & WS_VSCROLL) != 0 ? GetSystemMetrics(SM_CXVSCROLL) : 0;
    r.bottom -= (style & WS_HSCROLL) != 0 ? GetSystemMetrics(SM_CYHSCROLL) : 0;
    // A window smaller than its own frame gets an empty client area instead of one with negative
    // size.
    r.right = std::max(r.left, r.right);
    r.bottom = std::max(r.top, r.bottom);
    return r;
}

// The order of the tests settles overlaps: client and scroll bars come first, then the sizing
// border, which wins over a caption box it overlaps, then the boxes, which win over the caption
// they lie in.
LRESULT DefaultHitTest(Window& w, POINT screen) {
    const RECT wr = ScreenRect(w);
    if (!PtInRect(&wr, screen)) {
        return HTNOWHERE;
    }
    const POINT at{screen.x - wr.left, screen.y - wr.top};
    if (PtInRect(&w.client, at)) {
        return HTCLIENT;
    }
    if (const int bar = ScrollBarHit(w, at)) {
        return bar;
    }
    const int width = wr.right - wr.left;
    const int height = wr.bottom - wr.top;
    const int frame = FrameWidth(w.style, w.exStyle);
    if ((w.style & WS_THICKFRAME) != 0 && (w.style & WS_MAXIMIZE) == 0 &&
        (at.x < frame || at.y < frame || at.x >= width - frame || at.y >= height - frame)) {
        return sizingHit(at.x, at.y, width, height, frame);
    }
    for (int hit : captionButtons(w.style)) {
        const RECT r = CaptionButtonRect(hit, width, w.style, w.exStyle);
        if (PtInRect(&r, at)) {
            return hit;
        }
    }
    // Only the height is tested, so the dialog frame to the left and right of the caption also
    // counts as caption and can be used to move the window.
    if (hasCaption(w.style) && at.y >= frame && at.y < frame + GetSystemMetrics(SM_CYCAPTION)) {
        return HTCAPTION;
    }
    const RECT band = bandRect(w);
    if (PtInRect(&band, at)) {
        return HTMENU;
    }
    // What remains is inside the window but inert, such as a dialog frame or the sunken edge.
    return HTBORDER;
}

// Paints from the back to the front: the frame colour over the whole window, then caption, menu
// band, scroll bars and edge on top. The client area is cut out of the clip beforehand, so none of
// this touches it.
void PaintDefaultFrame(HWND hwnd, HRGN clip) {
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr || !IsShown(*w)) {
        return;
    }
    const int width = w->rect.right - w->rect.left;
    const int height = w->rect.bottom - w->rect.top;
    const int frame = FrameWidth(w->style, w->exStyle);
    const int edge = edgeWidth(w->exStyle);
    if (frame == 0 && edge == 0 && !hasCaption(w->style) && !HasMenuBand(*w) &&
        (w->style & (WS_VSCROLL | WS_HSCROLL)) == 0) {
        return;
    }
    HDC dc = GetWindowDC(hwnd);
    // When there is no region, or RegionRects returns null for the handle, no clip is selected and
    // the whole frame is painted.
    if (const gdi::RectSet* rects = clip == nullptr ? nullptr : gdi::RegionRects(clip)) {
        // The region is in screen coordinates; the DC's device coordinates are the window's.
        const RECT screen = ScreenRect(*w);
        HRGN local = CreateRectRgn(0, 0, 0, 0);
        for (RECT r : rects->rects()) {
            OffsetRect(&r, -screen.left, -screen.top);
            HRGN part = CreateRectRgnIndirect(&r);
            CombineRgn(local, local, part, RGN_OR);
            DeleteObject(part);
        }
        SelectClipRgn(dc, local);
        DeleteObject(local);
    }
    // Has to follow SelectClipRgn, which replaces the clip and would bring the client area back.
    ExcludeClipRect(dc, w->client.left, w->client.top, w->client.right, w->client.bottom);
    const RECT whole{0, 0, width, height};
    if (frame > 0) {
        const int colour = (w->style & WS_THICKFRAME) != 0
                               ? (w->ncActive ? COLOR_ACTIVEBORDER : COLOR_INACTIVEBORDER)
                               : COLOR_BTNFACE;
        FillRect(dc, &whole, GetSysColorBrush(colour));
        FrameRect(dc, &whole, GetSysColorBrush(frame > 1 ? COLOR_BTNSHADOW : COLOR_WINDOWFRAME));
    }
    if (hasCaption(w->style)) {
        paintCaption(dc, *w, width, frame);
    }
    if (HasMenuBand(*w) && s_bandHook != nullptr) {
        const RECT band = bandRect(*w);
        // The menu is read out before the hook is called, and SaveDC and RestoreDC undo what the
        // hook changes in the DC, so the scroll bars and edge are drawn with the state set up
        // here.
        const HMENU menu = w->menu;
        SaveDC(dc);
        s_bandHook->paint(hwnd, menu, dc, band);
        RestoreDC(dc, -1);
        // The hook may run code that destroys the window, so the old pointer cannot be used after
        // the call.
        if ((w = FindWindowRecord(hwnd)) == nullptr) {
            ReleaseDC(hwnd, dc);
            return;
        }
    }
    PaintScrollBars(dc, *w);
    if (edge > 0) {
        // The scroll bars lie between client and edge, so the edge goes round the client with its
        // bars added back.
        RECT r = w->client;
        r.right += (w->style & WS_VSCROLL) != 0 ? GetSystemMetrics(SM_CXVSCROLL) : 0;
        r.bottom += (w->style & WS_HSCROLL) != 0 ? GetSystemMetrics(SM_CYHSCROLL) : 0;
        InflateRect(&r, edge, edge);
        DrawEdge(dc, &r, edge > 1 ? EDGE_SUNKEN : BDR_SUNKENOUTER, BF_RECT);
    }
    ReleaseDC(hwnd, dc);
}

// Fills in complete defaults first and then lets the window change them through WM_GETMINMAXINFO,
// so a handler needs to set only the fields it cares about. The maximised size and position are
// those of the work area.
void FillMinMaxInfo(HWND hwnd, MINMAXINFO* info) {
    RECT work{};
    SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
    *info = MINMAXINFO{};
    info->ptMaxSize = POINT{work.right - work.left, work.bottom - work.top};
    info->ptMaxPosition = POINT{work.left, work.top};
    info->ptMinTrackSize = POINT{GetSystemMetrics(SM_CXMINTRACK), GetSystemMetrics(SM_CYMINTRACK)};
    info->ptMaxTrackSize =
        POINT{GetSystemMetrics(SM_CXSCREEN) + 24, GetSystemMetrics(SM_CYSCREEN) + 24};
    Deliver(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(info));
}

namespace {

// Only marks the frame as due; PaintFrameIfDue sends the WM_NCPAINT later. A window that no longer
// exists is ignored.
void repaintFrame(HWND hwnd) {
    if (Window* w = FindWindowRecord(hwnd)) {
        w->ncDirty = true;
    }
}

}  // namespace

void BeginCaptionButton(HWND hwnd, int hit) {
    // A press starts on its box, so it counts as pressed at once, before the first pointer move.
    s_press = CaptionPress{hwnd, hit, true};
    SetCapture(hwnd);
    repaintFrame(hwnd);
}

void TrackCaptionButton(HWND hwnd, int hit) {
    if (s_press.hwnd != hwnd) {
        return;
    }
    // The frame is marked only when the pointer enters or leaves the pressed box, not on each move
    // within it.
    const bool onButton = hit == s_press.hit;
    if (onButton != s_press.onButton) {
        s_press.onButton = onButton;
        repaintFrame(hwnd);
    }
}

// Ends the press whatever happens and tells whether it counts as a click, that is, whether the
// button came up on the box of the window where it went down. The capture is left to the caller.
bool EndCaptionButton(HWND hwnd, int hit) {
    const bool same = s_press.hwnd == hwnd && s_press.hit == hit;
    const HWND pressed = s_press.hwnd;
    s_press = CaptionPress{};
    if (pressed != nullptr) {
        repaintFrame(pressed);
    }
    return same;
}

// The capture is part of the test: once another window takes it, the box is painted raised
// although s_press still holds the press.
bool CaptionButtonShownPressed(HWND hwnd, int hit) {
    return s_press.hwnd == hwnd && s_press.hit == hit && s_press.onButton && GetCapture() == hwnd;
}

HWND CaptionButtonWindow() {
    return s_press.hwnd != nullptr && GetCapture() == s_press.hwnd ? s_press.hwnd : nullptr;
}

int CaptionButtonTracked() {
    // HTNOWHERE when there is no press. The capture is not looked at here, unlike in
    // CaptionButtonWindow.
    return s_press.hit;
}

void BeginMoveSize(HWND hwnd, int hit, POINT screen) {
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr || s_tracker.active) {
        return;
    }
    // A backend that returns true runs the move or size itself; no tracker is set up here and no
    // WM_ENTERSIZEMOVE is sent from here.
    if (IsBackendOpen() && CurrentBackend().beginMoveSize(hwnd, hit, screen)) {
        return;
    }
    s_tracker.active = true;
    s_tracker.hwnd = hwnd;
    s_tracker.hit = hit;
    s_tracker.start = screen;
    // Read before FillMinMaxInfo, whose message runs the window's own code and may leave `w`
    // dangling; from there on only the handle is used.
    s_tracker.startRect = w->rect;
    FillMinMaxInfo(hwnd, &s_tracker.limits);
    SetCapture(hwnd);
    Deliver(hwnd, WM_ENTERSIZEMOVE, 0, 0);
}

bool TrackerActive() {
    return ScrollThumbTracking() || moveSizeActive();
}

// Returns true when the event was used up. A scroll thumb being dragged gets it first, then the
// move/size loop, which swallows all mouse events while it runs.
bool TrackerMouse(UINT kind, POINT screen) {
    if (ScrollThumbMouse(kind, screen)) {
        return true;
    }
    if (!moveSizeActive()) {
        return false;
    }
    if (kind == WM_MOUSEMOVE || kind == WM_LBUTTONUP) {
        placeTracked(trackedRect(screen));
    }
    // Asked again because placing the window can run its handlers, and one of them may have ended
    // the loop already.
    if (kind == WM_LBUTTONUP && s_tracker.active) {
        endTracking();
    }
    return true;
}

bool TrackerKey(UINT vk) {
    // Other keys are not consumed and go on to their normal handling.
    if (!moveSizeActive() || vk != VK_ESCAPE) {
        return false;
    }
    placeTracked(s_tracker.startRect);
    endTracking();
    return true;
}

// Drops the state without sending messages, moving the window or releasing the capture. The menu
// hook stays installed.
void ResetNonClient() {
    s_tracker = Tracker{};
    ResetScrollBars();
    s_press = CaptionPress{};
}

}  // namespace core

RECT MenuBandRect(HWND hwnd) {
    const core::Window* w = core::FindWindowRecord(hwnd);
    return w == nullptr ? RECT{0, 0, 0, 0} : core::bandRect(*w);
}

void SetMenuBandHook(const MenuBandHook* hook) {
    // The pointer is kept, not the struct, so the hook has to stay alive for as long as it is
    // installed.
    core::s_bandHook = hook;
}

}  // namespace ui
