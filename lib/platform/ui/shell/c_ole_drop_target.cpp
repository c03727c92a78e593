/*
 * Turns the layer's window-level drag calls into the public virtual handlers, which by default
 * pass them on to a CView. The file list is kept in m_data from the arrival of a drag, because
 * later moves bring no files, and is emptied when the drag leaves or has been dropped. The
 * window's registration holds this object's address, so it is withdrawn before the object dies.
 */
#include "platform/ui/shell/c_ole_drop_target.h"

#include "platform/ui/core/window.h"
#include "platform/ui/mfc/c_view.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

COleDropTarget::~COleDropTarget() {
    Revoke();
}

BOOL COleDropTarget::Register(CWnd* wnd) {
    // m_hwnd is set only after the registration succeeded, so a failed call leaves nothing to
    // revoke.
    if (wnd == nullptr || m_hwnd != nullptr || !RegisterWindowDropTarget(wnd->m_hWnd, this)) {
        return FALSE;
    }
    m_hwnd = wnd->m_hWnd;
    return TRUE;
}

void COleDropTarget::Revoke() {
    if (m_hwnd != nullptr) {
        // Another target may have taken the window since; its registration must stay. Clearing
        // m_hwnd makes a second call do nothing.
        if (WindowDropTarget(m_hwnd) == this) {
            RevokeWindowDropTarget(m_hwnd);
        }
        m_hwnd = nullptr;
    }
}

DWORD COleDropTarget::OnDragEnter(CWnd* wnd, COleDataObject* data, DWORD keyState, CPoint point) {
    auto* view = dynamic_cast<CView*>(wnd);
    return view == nullptr ? DROPEFFECT_NONE : view->OnDragEnter(data, keyState, point);
}

DWORD COleDropTarget::OnDragOver(CWnd* wnd, COleDataObject* data, DWORD keyState, CPoint point) {
    auto* view = dynamic_cast<CView*>(wnd);
    return view == nullptr ? DROPEFFECT_NONE : view->OnDragOver(data, keyState, point);
}

void COleDropTarget::OnDragLeave(CWnd* wnd) {
    if (auto* view = dynamic_cast<CView*>(wnd)) {
        view->OnDragLeave();
    }
}

BOOL COleDropTarget::OnDrop(CWnd* wnd, COleDataObject* data, DWORD dropEffect, CPoint point) {
    auto* view = dynamic_cast<CView*>(wnd);
    return view == nullptr ? FALSE : view->OnDrop(data, dropEffect, point);
}

DWORD COleDropTarget::dragEnter(HWND hwnd, const std::vector<std::u16string>& files, DWORD keys,
                                POINT client) {
    m_data = COleDataObject(files);
    return OnDragEnter(CWnd::FromHandle(hwnd), &m_data, keys, CPoint(client));
}

DWORD COleDropTarget::dragOver(HWND hwnd, DWORD keys, POINT client) {
    return OnDragOver(CWnd::FromHandle(hwnd), &m_data, keys, CPoint(client));
}

void COleDropTarget::dragLeave(HWND hwnd) {
    OnDragLeave(CWnd::FromHandle(hwnd));
    m_data = COleDataObject();
}

BOOL COleDropTarget::drop(HWND hwnd, const std::vector<std::u16string>& files, DWORD effect,
                          POINT client) {
    m_data = COleDataObject(files);
    // The result is held so that m_data can be emptied first; a handler must copy the paths it
    // wants to keep.
    const BOOL result = OnDrop(CWnd::FromHandle(hwnd), &m_data, effect, CPoint(client));
    m_data = COleDataObject();
    return result;
}

}  // namespace ui
