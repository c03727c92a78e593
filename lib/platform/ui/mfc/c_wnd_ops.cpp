// CWnd: the window calls it wraps (relations, state, geometry, painting, timers).
#include "platform/ui/core/input.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/timers.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/mfc/c_frame_wnd.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

// ---- Relations ---------------------------------------------------------------------------------

CWnd* CWnd::GetParent() const {
    // Like the other relation getters here, this may answer a temporary object, so use the result
    // at once and don't store it across idle processing.
    return FromHandle(ui::GetParent(m_hWnd));
}

// Answers the object of the former parent. A null `parent` is passed on as a null handle, which
// detaches the window from its present parent.
CWnd* CWnd::SetParent(CWnd* parent) {
    return FromHandle(ui::SetParent(m_hWnd, parent == nullptr ? nullptr : parent->m_hWnd));
}

CWnd* CWnd::GetOwner() const {
    // An owner set through SetOwner wins; without one the parent stands in, so SetOwner(nullptr)
    // brings the parent back as the answer.
    return m_hWndOwner != nullptr ? FromHandle(m_hWndOwner) : GetParent();
}

void CWnd::SetOwner(CWnd* owner) {
    // Keeps the handle and not the pointer, so a temporary CWnd may be passed in. No window call
    // is made: only GetOwner's answer changes.
    m_hWndOwner = owner == nullptr ? nullptr : owner->m_hWnd;
}

CFrameWnd* CWnd::GetParentFrame() const {
    for (HWND hwnd = ui::GetParent(m_hWnd); hwnd != nullptr; hwnd = ui::GetParent(hwnd)) {
        // Only a permanent object can be a CFrameWnd, as temporary ones are plain CWnd objects;
        // asking for permanent ones also avoids making a temporary for each ancestor. The IsKindOf
        // test is what makes the static_cast below valid.
        CWnd* wnd = FromHandlePermanent(hwnd);
        if (wnd != nullptr && wnd->IsKindOf(CFrameWnd::GetThisClass())) {
            return static_cast<CFrameWnd*>(wnd);
        }
        // A window without WS_CHILD ends the climb after it has been tested itself, so the search
        // does not go on from a top-level window to its owner.
        if ((GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD) == 0) {
            break;
        }
    }
    return nullptr;
}

CWnd* CWnd::GetTopLevelParent() const {
    // GA_ROOT follows parents and not owners, so an owned pop-up answers itself here.
    return FromHandle(GetAncestor(m_hWnd, GA_ROOT));
}

CWnd* CWnd::GetWindow(UINT relation) const {
    return FromHandle(ui::GetWindow(m_hWnd, relation));
}

CWnd* CWnd::GetDlgItem(int id) const {
    return FromHandle(ui::GetDlgItem(m_hWnd, id));
}

namespace {
// Breadth first: direct children before their descendants.
HWND findDescendant(HWND parent, int id, bool onlyPermanent) {
    // First pass: all direct children are compared before any of them is entered, so a direct
    // child wins over a deeper window with the same id.
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        // With onlyPermanent, a matching window without a permanent object is passed over, but the
        // second pass still searches its children.
        if (GetDlgCtrlID(child) == id &&
            (!onlyPermanent || CWnd::FromHandlePermanent(child) != nullptr)) {
            return child;
        }
    }
    // Second pass: the whole subtree of one child is searched before its next sibling's. With
    // children A and B, a match three levels down under A is found before a direct child of B.
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (HWND found = findDescendant(child, id, onlyPermanent)) {
            return found;
        }
    }
    return nullptr;
}
}  // namespace

CWnd* CWnd::GetDescendantWindow(int id, BOOL onlyPermanent) const {
    return FromHandle(findDescendant(m_hWnd, id, onlyPermanent != FALSE));
}

int CWnd::GetDlgCtrlID() const {
    return ui::GetDlgCtrlID(m_hWnd);
}

int CWnd::SetDlgCtrlID(int id) {
    // Answers the previous id, which is what SetWindowLongPtr gives back.
    return static_cast<int>(SetWindowLongPtr(m_hWnd, GWLP_ID, id));
}

BOOL CWnd::IsChild(const CWnd* wnd) const {
    return wnd != nullptr && ui::IsChild(m_hWnd, wnd->m_hWnd);
}

BOOL CWnd::IsTopParentActive() const {
    const HWND top = GetAncestor(m_hWnd, GA_ROOT);
    const HWND active = ui::GetActiveWindow();
    if (top == nullptr || active == nullptr) {
        return FALSE;
    }
    // GA_ROOTOWNER climbs through owners as well as parents. If a dialog owned by the frame is
    // active, `active` differs from `top`, but the dialog's root owner is the frame, so the answer
    // is still TRUE.
    return active == top || GetAncestor(active, GA_ROOTOWNER) == top ? TRUE : FALSE;
}

CWnd* CWnd::GetFocus() {
    return FromHandle(ui::GetFocus());
}

CWnd* CWnd::GetCapture() {
    return FromHandle(ui::GetCapture());
}

CWnd* CWnd::GetActiveWindow() {
    return FromHandle(ui::GetActiveWindow());
}

CWnd* CWnd::WindowFromPoint(POINT screen) {
    return FromHandle(ui::WindowFromPoint(screen));
}

CWnd* CWnd::ChildWindowFromPoint(POINT client) const {
    return FromHandle(ui::ChildWindowFromPoint(m_hWnd, client));
}

// ---- State -------------------------------------------------------------------------------------

DWORD CWnd::GetStyle() const {
    return static_cast<DWORD>(GetWindowLongPtr(m_hWnd, GWL_STYLE));
}

DWORD CWnd::GetExStyle() const {
    return static_cast<DWORD>(GetWindowLongPtr(m_hWnd, GWL_EXSTYLE));
}

namespace {
// Shared by ModifyStyle and ModifyStyleEx; `index` picks the style word. Bits are removed before
// others are added, so a bit in both masks ends up set: 0x5 with remove 0x4 and add 0x6 gives 0x7.
// FALSE means nothing changed, and then `flags` has no effect either.
BOOL modifyStyle(HWND hwnd, int index, DWORD remove, DWORD add, UINT flags) {
    const auto style = static_cast<DWORD>(GetWindowLongPtr(hwnd, index));
    const DWORD changed = (style & ~remove) | add;
    if (changed == style) {
        return FALSE;
    }
    SetWindowLongPtr(hwnd, index, static_cast<LONG_PTR>(changed));
    if (flags != 0) {
        // The fixed flags make the zero position, size and insert-after handle ignored, so the
        // call only carries out what the caller's `flags` ask for, such as SWP_FRAMECHANGED to
        // have the frame recalculated.
        SetWindowPos(hwnd, nullptr, 0, 0, 0, 0,
                     SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | flags);
    }
    return TRUE;
}
}  // namespace

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT flags) {
    return modifyStyle(m_hWnd, GWL_STYLE, remove, add, flags);
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT flags) {
    return modifyStyle(m_hWnd, GWL_EXSTYLE, remove, add, flags);
}

BOOL CWnd::ShowWindow(int command) {
    return ui::ShowWindow(m_hWnd, command);
}

BOOL CWnd::IsWindowVisible() const {
    return ui::IsWindowVisible(m_hWnd);
}

BOOL CWnd::EnableWindow(BOOL enable) {
    return ui::EnableWindow(m_hWnd, enable);
}

BOOL CWnd::IsWindowEnabled() const {
    return ui::IsWindowEnabled(m_hWnd);
}

BOOL CWnd::IsIconic() const {
    return ui::IsIconic(m_hWnd);
}

BOOL CWnd::IsZoomed() const {
    return ui::IsZoomed(m_hWnd);
}

CWnd* CWnd::SetFocus() {
    // The answer is the window that had the focus before, or null if there was none; SetCapture
    // and SetActiveWindow likewise answer the previous window.
    return FromHandle(ui::SetFocus(m_hWnd));
}

CWnd* CWnd::SetCapture() {
    return FromHandle(ui::SetCapture(m_hWnd));
}

CWnd* CWnd::SetActiveWindow() {
    return FromHandle(ui::SetActiveWindow(m_hWnd));
}

BOOL CWnd::SetForegroundWindow() {
    return ui::SetForegroundWindow(m_hWnd);
}

void CWnd::BringWindowToTop() {
    ui::BringWindowToTop(m_hWnd);
}

void CWnd::SetWindowText(LPCWSTR text) {
    ui::SetWindowText(m_hWnd, text);
}

std::u16string CWnd::GetWindowText() const {
    return WindowText(m_hWnd);
}

int CWnd::GetWindowTextLength() const {
    return ui::GetWindowTextLength(m_hWnd);
}

void CWnd::SetFont(CFont* font, BOOL redraw) {
    // Only the font handle travels in the message, not the CFont; a null `font` sends a null
    // handle.
    SendMessage(WM_SETFONT, reinterpret_cast<WPARAM>(font == nullptr ? nullptr : font->m_hObject),
                redraw);
}

CFont* CWnd::GetFont() const {
    const auto font = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT));
    // A null handle means the window reported no font of its own, and callers get null instead of
    // a wrapper.
    return font == nullptr ? nullptr : CFont::FromHandle(font);
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
    return reinterpret_cast<HICON>(
        SendMessage(WM_SETICON, big ? ICON_BIG : ICON_SMALL, reinterpret_cast<LPARAM>(icon)));
}

HICON CWnd::GetIcon(BOOL big) const {
    return reinterpret_cast<HICON>(SendMessage(WM_GETICON, big ? ICON_BIG : ICON_SMALL));
}

void CWnd::SetRedraw(BOOL redraw) {
    SendMessage(WM_SETREDRAW, redraw);
}

// ---- Geometry ----------------------------------------------------------------------------------

void CWnd::GetWindowRect(LPRECT rect) const {
    ui::GetWindowRect(m_hWnd, rect);
}

void CWnd::GetClientRect(LPRECT rect) const {
    ui::GetClientRect(m_hWnd, rect);
}

void CWnd::ClientToScreen(LPPOINT point) const {
    ui::ClientToScreen(m_hWnd, point);
}

void CWnd::ClientToScreen(LPRECT rect) const {
    // A RECT is laid out as two POINTs (left/top, right/bottom), so a count of 2 maps both
    // corners; the null target means the screen. With the client origin at screen (100, 50), the
    // rectangle (10, 10, 30, 20) becomes (110, 60, 130, 70).
    ui::MapWindowPoints(m_hWnd, nullptr, reinterpret_cast<POINT*>(rect), 2);
}

void CWnd::ScreenToClient(LPPOINT point) const {
    ui::ScreenToClient(m_hWnd, point);
}

void CWnd::ScreenToClient(LPRECT rect) const {
    ui::MapWindowPoints(nullptr, m_hWnd, reinterpret_cast<POINT*>(rect), 2);
}

void CWnd::MapWindowPoints(CWnd* to, LPRECT rect) const {
    // A null `to` maps to screen coordinates.
    ui::MapWindowPoints(m_hWnd, to == nullptr ? nullptr : to->m_hWnd,
                        reinterpret_cast<POINT*>(rect), 2);
}

void CWnd::MapWindowPoints(CWnd* to, LPPOINT points, UINT count) const {
    ui::MapWindowPoints(m_hWnd, to == nullptr ? nullptr : to->m_hWnd, points, count);
}

void CWnd::MoveWindow(int x, int y, int width, int height, BOOL repaint) {
    ui::MoveWindow(m_hWnd, x, y, width, height, repaint);
}

void CWnd::MoveWindow(LPCRECT rect, BOOL repaint) {
    // Turns edges into a size: (10, 20, 110, 70) moves the window to (10, 20) with width 100 and
    // height 50. `rect` must not be null.
    MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top, repaint);
}

BOOL CWnd::SetWindowPos(const CWnd* insertAfter, int x, int y, int width, int height, UINT flags) {
    // A null `insertAfter` is the same value as HWND_TOP, so pass SWP_NOZORDER in `flags` to leave
    // the stacking order alone.
    return ui::SetWindowPos(m_hWnd, insertAfter == nullptr ? nullptr : insertAfter->m_hWnd, x, y,
                            width, height, flags);
}

int CWnd::SetWindowRgn(HRGN region, BOOL redraw) {
    return ui::SetWindowRgn(m_hWnd, region, redraw);
}

// ---- Painting ----------------------------------------------------------------------------------

void CWnd::Invalidate(BOOL erase) {
    // The null rectangle stands for the whole client area.
    ui::InvalidateRect(m_hWnd, nullptr, erase);
}

void CWnd::InvalidateRect(LPCRECT rect, BOOL erase) {
    ui::InvalidateRect(m_hWnd, rect, erase);
}

void CWnd::ValidateRect(LPCRECT rect) {
    ui::ValidateRect(m_hWnd, rect);
}

void CWnd::UpdateWindow() {
    ui::UpdateWindow(m_hWnd);
}

BOOL CWnd::RedrawWindow(LPCRECT rect, CRgn* region, UINT flags) {
    // The null test must come first, since the conversion to HRGN dereferences `region`.
    return ui::RedrawWindow(m_hWnd, rect, region == nullptr ? nullptr : static_cast<HRGN>(*region),
                            flags);
}

CDC* CWnd::GetDC() {
    // Pair each call with ReleaseDC on this same window, which passes its own handle along with
    // the DC's.
    return CDC::FromHandle(ui::GetDC(m_hWnd));
}

CDC* CWnd::GetWindowDC() {
    return CDC::FromHandle(ui::GetWindowDC(m_hWnd));
}

int CWnd::ReleaseDC(CDC* dc) {
    // Gives back the DC handle and leaves the CDC object itself undeleted; null answers 0, as
    // nothing was released.
    return dc == nullptr ? 0 : ui::ReleaseDC(m_hWnd, dc->m_hDC);
}

// ---- Timers ------------------------------------------------------------------------------------

UINT_PTR CWnd::SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc) {
    // With a null `proc` the timer arrives as WM_TIMER, and so through the message map. Setting an
    // `id` already running on this window replaces that timer.
    return ui::SetTimer(m_hWnd, id, elapse, proc);
}

BOOL CWnd::KillTimer(UINT_PTR id) {
    return ui::KillTimer(m_hWnd, id);
}

}  // namespace ui
