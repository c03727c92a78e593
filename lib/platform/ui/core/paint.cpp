// Update regions, WM_PAINT and WM_NCPAINT, window DCs over the top-level surfaces, redrawing
// and scrolling.
#include "platform/ui/core/paint.h"

#include <algorithm>
#include <cstring>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/region.h"

namespace ui {
namespace core {
namespace {

// A DC the layer handed out for a window (GetDC, GetWindowDC, BeginPaint).
struct WindowDc {
    // The list's key: ReleaseDC finds the entry by this handle, whatever window the caller names.
    HDC hdc;
    // Null for a DC of no window. The handle is kept instead of a record pointer, so each use
    // looks the window up afresh.
    HWND hwnd;
    bool whole;                         // window DC: window coordinates
    std::optional<gdi::RectSet> paint;  // BeginPaint: the update region (client coordinates)
};

// Holds the DCs handed out and not yet released, so that RefreshWindowDcs can give them a new
// surface when their top-level window is resized.
std::vector<WindowDc>& windowDcs() {
    static auto* s_dcs = new std::vector<WindowDc>();
    return *s_dcs;
}

// WM_SETREDRAW FALSE on the window or an ancestor stops its drawing.
bool redrawOn(const Window& w) {
    for (const Window* p = &w; p != nullptr; p = FindWindowRecord(p->parent)) {
        if (!p->redraw) {
            return false;
        }
        // The walk includes the top-level window and stops there, so the redraw flag of whatever
        // it has as parent does not matter.
        if (IsTopLevel(*p)) {
            break;
        }
    }
    return true;
}

RECT offsetRect(RECT r, POINT by) {
    OffsetRect(&r, by.x, by.y);
    return r;
}

// Takes away the siblings above `w` (parent client coordinates → surface coordinates).
void clipSiblingsAbove(Window& w, gdi::RectSet& area) {
    Window* parent = FindWindowRecord(w.parent);
    if (parent == nullptr || IsTopLevel(w)) {
        return;
    }
    // Child rectangles are relative to the parent's client area, so this is what takes them to
    // surface coordinates.
    const POINT parentClient = [&] {
        POINT o = OffsetInTopLevel(*parent);
        return POINT{o.x + parent->client.left, o.y + parent->client.top};
    }();
    // Children are listed from front to back: those before `w` lie above it, and the walk ends on
    // reaching `w` itself.
    for (HWND sibling : parent->children) {
        if (sibling == w.hwnd) {
            break;
        }
        Window* s = FindWindowRecord(sibling);
        if (s != nullptr && (s->style & WS_VISIBLE) != 0) {
            area.subtract(offsetRect(s->rect, parentClient));
        }
    }
}

// What a DC of `w` may draw: surface (top-level window) coordinates.
gdi::RectSet drawableArea(Window& w, bool whole) {
    Window* top = TopLevelOf(&w);
    // An empty area still gives a usable DC; drawing into it changes nothing.
    if (top == nullptr || !top->surface || !IsShown(w) || !redrawOn(w)) {
        return {};
    }
    const POINT at = OffsetInTopLevel(w);
    const RECT own =
        whole ? RECT{0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top} : w.client;
    // With the window at (14, 37) in its top-level window and 50 by 30 in size, a window DC starts
    // from (14, 37)-(64, 67); a client DC starts from the client rectangle moved by the same
    // offset.
    gdi::RectSet area(offsetRect(own, at));
    if (w.region) {
        gdi::RectSet region = *w.region;
        region.offset(at.x, at.y);
        area.intersect(region);
    }
    // Each level up can only shrink the area: siblings in front are cut out where the node asks
    // for it, then the parent's client area and region limit what is left.
    for (Window* node = &w; node != nullptr && !IsTopLevel(*node);
         node = FindWindowRecord(node->parent)) {
        if ((node->style & WS_CLIPSIBLINGS) != 0) {
            clipSiblingsAbove(*node, area);
        }
        Window* parent = FindWindowRecord(node->parent);
        if (parent == nullptr) {
            break;
        }
        const POINT p = OffsetInTopLevel(*parent);
        area.intersect(offsetRect(parent->client, p));
        if (parent->region) {
            gdi::RectSet region = *parent->region;
            region.offset(p.x, p.y);
            area.intersect(region);
        }
    }
    if ((w.style & WS_CLIPCHILDREN) != 0) {
        const POINT client{at.x + w.client.left, at.y + w.client.top};
        for (HWND child : w.children) {
            Window* c = FindWindowRecord(child);
            if (c != nullptr && (c->style & WS_VISIBLE) != 0) {
                area.subtract(offsetRect(c->rect, client));
            }
        }
    }
    // Keeps drawing inside the pixel buffer, whatever the window rectangles say.
    area.intersect(RECT{0, 0, top->surface->width, top->surface->height});
    return area;
}

// Describes where and how far a DC draws, worked out from the current window tree. The result
// points straight into the surface's pixels, so it goes stale when the buffer is replaced;
// ResizeSurface calls RefreshWindowDcs for that reason.
gdi::DcSurface surfaceFor(Window& w, const WindowDc& dc) {
    gdi::DcSurface s;
    Window* top = TopLevelOf(&w);
    if (top == nullptr || !top->surface) {
        return s;
    }
    s.data = top->surface->pixels.data();
    s.width = top->surface->width;
    s.height = top->surface->height;
    s.stride = s.width * 4;
    const POINT at = OffsetInTopLevel(w);
    s.origin = dc.whole ? at : POINT{at.x + w.client.left, at.y + w.client.top};
    s.visible = drawableArea(w, dc.whole);
    // A BeginPaint DC is held to the update region it was given, moved from client to surface
    // coordinates.
    if (dc.paint) {
        gdi::RectSet update = *dc.paint;
        update.offset(at.x + w.client.left, at.y + w.client.top);
        s.visible.intersect(update);
    }
    return s;
}

// Pixels for DCs of no window (GetDC(nullptr)): they draw nowhere.
std::uint8_t s_nowhere[4];

HDC makeWindowDc(HWND hwnd, bool whole, std::optional<gdi::RectSet> paint) {
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return nullptr;
    }
    // The handle is filled in afterwards because surfaceFor needs the other fields to work out the
    // surface the DC is created with.
    WindowDc dc{nullptr, hwnd, whole, std::move(paint)};
    dc.hdc = gdi::CreateSurfaceDC(surfaceFor(*w, dc));
    windowDcs().push_back(dc);
    return dc.hdc;
}

void present(HWND hwnd, const gdi::RectSet& drawn) {
    Window* w = FindWindowRecord(hwnd);
    Window* top = w == nullptr ? nullptr : TopLevelOf(w);
    if (top == nullptr || drawn.empty() || !IsBackendOpen()) {
        return;
    }
    // The backend gets one bounding rectangle, so two small areas in opposite corners send all
    // that lies between them too.
    CurrentBackend().present(top->hwnd, WindowSurface(top->hwnd), drawn.bounds());
}

gdi::RectSet clientArea(const Window& w) {
    return gdi::RectSet(RECT{0, 0, w.client.right - w.client.left, w.client.bottom - w.client.top});
}

bool hasFrame(const Window& w) {
    return w.client.left != 0 || w.client.top != 0 ||
           w.client.right != w.rect.right - w.rect.left ||
           w.client.bottom != w.rect.bottom - w.rect.top;
}

// Adds `area` (client coordinates) to the update region; children overlapping it are
// invalidated too unless the window clips them (or `children` forces it either way).
void invalidate(Window& w, gdi::RectSet area, bool erase, bool frame, int children) {
    if (!IsShown(w) || !redrawOn(w)) {
        return;
    }
    area.intersect(clientArea(w));
    // Set even when the area comes out empty, so a frame alone can be marked for repainting.
    if (frame) {
        w.ncDirty = true;
    }
    if (!area.empty()) {
        w.update.unite(area);
        // An erase request sticks: a later call without erase does not cancel one still pending.
        w.erase = w.erase || erase;
    }
    const bool down = children > 0 || (children == 0 && (w.style & WS_CLIPCHILDREN) == 0);
    if (!down || area.empty()) {
        return;
    }
    const std::vector<HWND> list = w.children;
    for (HWND hwnd : list) {
        Window* c = FindWindowRecord(hwnd);
        if (c == nullptr) {
            continue;
        }
        gdi::RectSet part = area;
        part.intersect(c->rect);
        if (part.empty()) {
            continue;
        }
        // Goes from the parent's client coordinates to the child's. For a child at (10, 10)-(60,
        // 40) with its client starting at (2, 2), the parent's area (0, 0)-(30, 30) overlaps in
        // (10, 10)-(30, 30), which becomes (-2, -2)-(18, 18); the recursive call clips that to (0,
        // 0)-(18, 18).
        part.offset(-c->rect.left - c->client.left, -c->rect.top - c->client.top);
        const bool touchesFrame = hasFrame(*c);
        // A child with a frame of its own gets it marked as well, since the invalid area may cover
        // it. The flag then holds for all levels below that child.
        invalidate(*c, part, erase, frame || touchesFrame, children);
    }
}

void validate(Window& w, const gdi::RectSet& area, bool children) {
    w.update.subtract(area);
    // What lies outside the client (left behind when a scroll bar or a resize shrank it) can
    // never be painted: kept, it would ask for WM_PAINT for ever from a window that validates
    // instead of painting.
    w.update.intersect(clientArea(w));
    // With nothing left to paint there is no background left to erase either.
    if (w.update.empty()) {
        w.erase = false;
    }
    if (!children) {
        return;
    }
    for (HWND hwnd : w.children) {
        if (Window* c = FindWindowRecord(hwnd)) {
            gdi::RectSet part = area;
            part.intersect(c->rect);
            part.offset(-c->rect.left - c->client.left, -c->rect.top - c->client.top);
            validate(*c, part, true);
        }
    }
}

bool needsPaint(const Window& w) {
    // A dirty frame alone is enough, even with an empty update region.
    return IsShown(w) && redrawOn(w) && (!w.update.empty() || w.erase || w.ncDirty);
}

// Searches a window before its children and returns the first that needs painting. The filter
// picks one exact window, but the search still goes down through the others to find it. A hidden
// window ends the search for its whole subtree.
HWND findToPaint(Window& w, HWND filter) {
    if ((w.style & WS_VISIBLE) == 0) {
        return nullptr;
    }
    if ((filter == nullptr || filter == w.hwnd) && needsPaint(w)) {
        return w.hwnd;
    }
    for (HWND child : w.children) {
        if (Window* c = FindWindowRecord(child)) {
            if (HWND found = findToPaint(*c, filter)) {
                return found;
            }
        }
    }
    return nullptr;
}

void updateTree(HWND hwnd, bool children) {
    // Painting runs the window's own code, which may destroy it or change its children. That is
    // why the record is looked up again afterwards and the list of children is copied before the
    // walk.
    UpdateWindow(hwnd);
    Window* w = FindWindowRecord(hwnd);
    if (!children || w == nullptr) {
        return;
    }
    const std::vector<HWND> list = w->children;
    for (HWND child : list) {
        updateTree(child, true);
    }
}

}  // namespace

void InvalidateWhole(Window& w, bool frame, bool erase, bool children) {
    // A false `children` does not keep the children out; it leaves the choice to the window's
    // WS_CLIPCHILDREN style.
    invalidate(w, clientArea(w), erase, frame, children ? 1 : 0);
}

void InvalidateParentArea(Window& w) {
    Window* parent = FindWindowRecord(w.parent);
    if (parent == nullptr || IsTopLevel(w)) {
        return;
    }
    // Uses the rectangle the window has now, so before a move or hide it covers the place being
    // left. The children are forced in, which repaints siblings underneath as well.
    invalidate(*parent, gdi::RectSet(w.rect), true, false, 1);
}

void ResizeSurface(Window& top) {
    const int width = std::max(0, static_cast<int>(top.rect.right - top.rect.left));
    const int height = std::max(0, static_cast<int>(top.rect.bottom - top.rect.top));
    if (!top.surface) {
        top.surface = std::make_unique<Surface>();
    }
    Surface& s = *top.surface;
    // The empty check lets a new surface through to get its buffer.
    if (s.width == width && s.height == height && !s.pixels.empty()) {
        return;
    }
    // The cast makes the product a size_t, so a large window does not overflow int. The zeroes
    // fill whatever the old picture does not cover.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4, 0);
    // The overlap stays in the top left corner and is copied row by row because the strides
    // differ. Going from 100 by 50 to 120 by 40 copies 40 rows of 400 bytes into rows of 480.
    const int rows = std::min(height, s.height);
    const int bytes = std::min(width, s.width) * 4;
    for (int y = 0; y < rows; ++y) {
        std::memcpy(pixels.data() + std::size_t(y) * width * 4,
                    s.pixels.data() + std::size_t(y) * s.width * 4,
                    static_cast<std::size_t>(bytes));
    }
    // After the swap the old buffer lives on in `pixels` until the function returns, so open DCs
    // do not point at freed memory before RefreshWindowDcs moves them to the new one.
    s.pixels.swap(pixels);
    s.width = width;
    s.height = height;
    RefreshWindowDcs(top);
}

void RefreshWindowDcs(Window& top) {
    for (const WindowDc& dc : windowDcs()) {
        Window* w = FindWindowRecord(dc.hwnd);
        if (w != nullptr && TopLevelOf(w) == &top) {
            gdi::SetDcSurface(dc.hdc, surfaceFor(*w, dc));
        }
    }
}

// Deletes the window's DCs without presenting what was drawn through them, unlike ReleaseDC.
void ReleaseWindowDcs(HWND hwnd) {
    auto& dcs = windowDcs();
    for (auto it = dcs.begin(); it != dcs.end();) {
        if (it->hwnd == hwnd) {
            DeleteDC(it->hdc);
            it = dcs.erase(it);
        } else {
            ++it;
        }
    }
}

HWND NextWindowToPaint(HWND filter) {
    const std::vector<HWND> tops = TopLevels();
    for (HWND top : tops) {
        Window* w = FindWindowRecord(top);
        // Minimised windows are passed over with all their children; their update regions stay as
        // they are.
        if (w != nullptr && (w->style & WS_MINIMIZE) == 0) {
            if (HWND found = findToPaint(*w, filter)) {
                return found;
            }
        }
    }
    return nullptr;
}

void PaintFrameIfDue(HWND hwnd) {
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr || !w->ncDirty || !IsShown(*w)) {
        return;
    }
    w->ncDirty = false;  // before sending, so a BeginPaint inside the handler sends no second
    // A wParam of 1 in place of a region handle means the whole frame.
    Deliver(hwnd, WM_NCPAINT, 1, 0);
}

void ResetPaint() {
    for (const WindowDc& dc : windowDcs()) {
        DeleteDC(dc.hdc);
    }
    windowDcs().clear();
}

}  // namespace core

using namespace core;

// The invalidating, validating and painting functions below come together here. The flags are
// handled in a fixed order: invalidate, validate, drop the erase, then paint at once, so
// RDW_NOERASE wins over RDW_ERASE in the same call.
BOOL RedrawWindow(HWND hwnd, const RECT* rect, HRGN region, UINT flags) {
    if (!CheckUiThread("RedrawWindow")) {
        return FALSE;
    }
    if (hwnd == nullptr || IsDesktop(hwnd)) {
        const std::vector<HWND> tops = TopLevels();
        for (HWND top : tops) {
            // The rectangle and region are not passed on: for the desktop each top-level window is
            // redrawn whole.
            RedrawWindow(top, nullptr, nullptr, flags | RDW_ALLCHILDREN);
        }
        return TRUE;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    gdi::RectSet area = clientArea(*w);
    if (region != nullptr) {
        const gdi::RectSet* rects = gdi::RegionRects(region);
        // A region takes precedence over a rectangle. A handle without rectangles gives an empty
        // area, not the whole client.
        area = rects == nullptr ? gdi::RectSet() : *rects;
    } else if (rect != nullptr) {
        area = gdi::RectSet(*rect);
    }
    // 1 forces the children in, -1 keeps them out and 0 lets WS_CLIPCHILDREN decide;
    // RDW_ALLCHILDREN wins when both flags are given.
    const int children = (flags & RDW_ALLCHILDREN) != 0  ? 1
                         : (flags & RDW_NOCHILDREN) != 0 ? -1
                                                         : 0;
    if ((flags & RDW_INVALIDATE) != 0) {
        invalidate(*w, area, (flags & RDW_ERASE) != 0, (flags & RDW_FRAME) != 0, children);
    }
    if ((flags & RDW_VALIDATE) != 0) {
        validate(*w, area, children > 0);
        if ((flags & RDW_NOFRAME) != 0) {
            w->ncDirty = false;
        }
    }
    if ((flags & RDW_NOERASE) != 0) {
        w->erase = false;
    }
    if ((flags & (RDW_UPDATENOW | RDW_ERASENOW)) != 0) {
        // Comes last because the paint handlers may destroy the window, and `w` is not used after
        // this. Children are painted unless RDW_NOCHILDREN keeps them out, so the undecided 0
        // includes them.
        updateTree(hwnd, children >= 0);
    }
    return TRUE;
}

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase) {
    return RedrawWindow(hwnd, rect, nullptr, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL InvalidateRgn(HWND hwnd, HRGN region, BOOL erase) {
    if (region == nullptr) {
        // No region means the whole client area, which a null rectangle stands for.
        return InvalidateRect(hwnd, nullptr, erase);
    }
    return RedrawWindow(hwnd, nullptr, region, RDW_INVALIDATE | (erase ? RDW_ERASE : 0));
}

BOOL ValidateRect(HWND hwnd, const RECT* rect) {
    // Only the window's own update region shrinks; its children keep theirs and still get painted.
    return RedrawWindow(hwnd, rect, nullptr, RDW_VALIDATE | RDW_NOCHILDREN);
}

BOOL ValidateRgn(HWND hwnd, HRGN region) {
    return RedrawWindow(hwnd, nullptr, region, RDW_VALIDATE | RDW_NOCHILDREN);
}

BOOL GetUpdateRect(HWND hwnd, RECT* rect, BOOL erase) {
    if (!CheckUiThread("GetUpdateRect")) {
        return FALSE;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    if (rect != nullptr) {
        *rect = w->update.bounds();
    }
    // Taken before WM_ERASEBKGND goes out, since the handler can change the update region or
    // destroy the window.
    const bool any = !w->update.empty();
    if (erase && w->erase && any) {
        // Cleared before sending, so a nested call or a BeginPaint in the handler does not erase a
        // second time.
        w->erase = false;
        HDC hdc = GetDC(hwnd);
        Deliver(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0);
        ReleaseDC(hwnd, hdc);
    }
    return any ? TRUE : FALSE;
}

int GetUpdateRgn(HWND hwnd, HRGN region, BOOL erase) {
    RECT bounds;
    if (!GetUpdateRect(hwnd, &bounds, erase)) {
        // The caller's region is emptied here, so it does not keep an old shape when there is
        // nothing to update.
        SetRectRgn(region, 0, 0, 0, 0);
        return NULLREGION;
    }
    Window* w = FindWindowRecord(hwnd);
    SetRectRgn(region, 0, 0, 0, 0);
    for (const RECT& r : w->update.rects()) {
        HRGN part = CreateRectRgnIndirect(&r);
        CombineRgn(region, region, part, RGN_OR);
        DeleteObject(part);
    }
    return w->update.kind();
}

// Paints without going through the message queue: the frame first, then WM_PAINT delivered
// straight to the window before this returns.
BOOL UpdateWindow(HWND hwnd) {
    if (!CheckUiThread("UpdateWindow")) {
        return FALSE;
    }
    PaintFrameIfDue(hwnd);
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return FALSE;
    }
    // needsPaint is also true for a dirty frame, which alone must not cause a WM_PAINT, hence the
    // second test.
    if (needsPaint(*w) && (!w->update.empty() || w->erase)) {
        Deliver(hwnd, WM_PAINT, 0, 0);
    }
    return TRUE;
}

HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
    if (!CheckUiThread("BeginPaint") || paint == nullptr) {
        return nullptr;
    }
    PaintFrameIfDue(hwnd);
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return nullptr;
    }
    // The update region and the erase flag are taken out before any handler runs. What is
    // invalidated during the painting therefore collects in a fresh region and leads to another
    // WM_PAINT.
    gdi::RectSet update = std::move(w->update);
    const bool erase = w->erase;
    w->update.clear();
    w->erase = false;
    *paint = PAINTSTRUCT{};
    // Has to be read before the region is moved into the DC below.
    paint->rcPaint = update.bounds();
    HDC hdc = makeWindowDc(hwnd, false, std::move(update));
    paint->hdc = hdc;
    if (erase) {
        const bool erased = Deliver(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(hdc), 0) != 0;
        // TRUE tells the painter that the handler did not erase the background and that it has to
        // do so itself.
        paint->fErase = erased ? FALSE : TRUE;
    }
    return hdc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
    if (paint == nullptr) {
        return FALSE;
    }
    // Releasing the DC is also what sends the painted pixels to the backend.
    ReleaseDC(hwnd, paint->hdc);
    return TRUE;
}

HDC GetDC(HWND hwnd) {
    if (!CheckUiThread("GetDC")) {
        return nullptr;
    }
    if (hwnd == nullptr || IsDesktop(hwnd)) {
        gdi::DcSurface nowhere;
        nowhere.data = s_nowhere;
        nowhere.width = 1;
        nowhere.height = 1;
        nowhere.stride = 4;
        HDC hdc = gdi::CreateSurfaceDC(nowhere);
        // Recorded like the others so that ReleaseDC and ResetPaint find it and delete it.
        windowDcs().push_back(WindowDc{hdc, nullptr, false, std::nullopt});
        return hdc;
    }
    return makeWindowDc(hwnd, false, std::nullopt);
}

HDC GetWindowDC(HWND hwnd) {
    if (!CheckUiThread("GetWindowDC")) {
        return nullptr;
    }
    if (hwnd == nullptr || IsDesktop(hwnd)) {
        return GetDC(nullptr);
    }
    return makeWindowDc(hwnd, true, std::nullopt);
}

int ReleaseDC(HWND hwnd, HDC hdc) {
    if (!CheckUiThread("ReleaseDC")) {
        return 0;
    }
    auto& dcs = windowDcs();
    auto it = std::find_if(dcs.begin(), dcs.end(), [&](const WindowDc& d) { return d.hdc == hdc; });
    if (it == dcs.end()) {
        return 0;
    }
    // Copied out because the entry is erased before the drawing is presented.
    const HWND owner = it->hwnd;
    gdi::RectSet drawn;
    if (Window* w = FindWindowRecord(owner)) {
        // Worked out anew from the present window tree, so a window that was hidden or covered
        // since the DC was handed out sends only what is still visible.
        drawn = surfaceFor(*w, *it).visible;
        // Only what the DC's operations could reach is sent: a strip repainted through a
        // narrow clip does not send the whole window again.
        RECT touched{};
        // When no touched rectangle is reported, the whole visible area is sent.
        if (gdi::GetSurfaceTouched(hdc, &touched) && !IsRectEmpty(&touched)) {
            drawn.intersect(touched);
        }
    }
    dcs.erase(it);
    DeleteDC(hdc);
    (void)hwnd;
    present(owner, drawn);
    return 1;
}

// Copies no pixels: children are moved by (dx, dy) if asked for, and with SW_INVALIDATE the
// scrolled area is marked so that the window paints its new content itself. The reported update
// region is therefore the whole area, not just the strip uncovered.
int ScrollWindowEx(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip,
                   HRGN updateRegion, RECT* updateRect, UINT flags) {
    if (!CheckUiThread("ScrollWindowEx")) {
        return RGN_ERROR;
    }
    Window* w = FindWindowRecord(hwnd);
    if (w == nullptr) {
        return RGN_ERROR;
    }
    RECT area = scroll != nullptr ? *scroll : clientArea(*w).bounds();
    if (clip != nullptr) {
        IntersectRect(&area, &area, clip);
    }
    if ((flags & SW_SCROLLCHILDREN) != 0) {
        // A copy, because moving a child can run handlers that change the list; each child is
        // looked up again for the same reason.
        const std::vector<HWND> children = w->children;
        for (HWND child : children) {
            Window* c = FindWindowRecord(child);
            RECT overlap;
            // Without a scroll rectangle all children move; with one, only those that overlap it.
            if (c == nullptr || (scroll != nullptr && !IntersectRect(&overlap, &c->rect, scroll))) {
                continue;
            }
            SetWindowPos(child, nullptr, c->rect.left + dx, c->rect.top + dy, 0, 0,
                         SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    // Moving the children may have run code that destroyed the window, so it is checked again.
    if ((flags & SW_INVALIDATE) != 0 && IsWindow(hwnd)) {
        RedrawWindow(hwnd, &area, nullptr,
                     RDW_INVALIDATE | ((flags & SW_ERASE) != 0 ? RDW_ERASE : 0));
    }
    if (updateRegion != nullptr) {
        SetRectRgn(updateRegion, area.left, area.top, area.right, area.bottom);
    }
    if (updateRect != nullptr) {
        *updateRect = area;
    }
    return IsRectEmpty(&area) ? NULLREGION : SIMPLEREGION;
}

BOOL ScrollWindow(HWND hwnd, int dx, int dy, const RECT* scroll, const RECT* clip) {
    // Children move only when the whole client area scrolls; given a rectangle, they stay where
    // they are.
    const UINT flags = SW_INVALIDATE | SW_ERASE | (scroll == nullptr ? SW_SCROLLCHILDREN : 0);
    return ScrollWindowEx(hwnd, dx, dy, scroll, clip, nullptr, nullptr, flags) != RGN_ERROR;
}

}  // namespace ui
