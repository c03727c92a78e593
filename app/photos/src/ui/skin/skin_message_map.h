// The message-map entries a skinned owner (a window class combined with CSkinnedWindow) shares:
// every non-client mouse message is seen by the skin and then goes on to the default
// processing, so the layer's caption (close box, moving) keeps working under the painted one.
// `T` derives from ui::CWnd and CSkinnedWindow; `adjustClient` adds the skin's client area to
// WM_NCCALCSIZE (a sheet keeps the system's).
#pragma once

#include <vector>

#include "platform/ui/base/messages.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/message_map.h"

namespace skin_detail {

template <class T, class F>
ui::MessageMapEntry entry(ui::UINT message, F handler) {
    return ui::map_detail::message(message, message, [handler](const ui::MessageCall& c) {
        ui::map_detail::answer(c, handler(ui::map_detail::self<T>(c), c));
        return TRUE;
    });
}

// The skin sees a non-client mouse message, repaints when it asks, then the default runs.
template <class T, bool (CSkinnedWindow::*Handler)(ui::UINT, ui::CPoint)>
ui::MessageMapEntry frameMouse(ui::UINT message) {
    return entry<T>(message, [](T* w, const ui::MessageCall& c) -> ui::LRESULT {
        if ((w->*Handler)(static_cast<ui::UINT>(c.wParam), ui::map_detail::point(c.lParam))) {
            w->DrawFrame(w);
        }
        return w->Default();
    });
}

}  // namespace skin_detail

template <class T>
void AppendSkinEntries(std::vector<ui::MessageMapEntry>& entries, bool adjustClient) {
    using namespace ui;
    using skin_detail::entry;
    entries.push_back(entry<T>(WM_SIZE, [](T* w, const MessageCall&) {
        const LRESULT result = w->Default();
        w->LayoutCaptionButtons(w->m_hWnd);
        return result;
    }));
    entries.push_back(OnWmCtlColor(&T::OnCtlColor));
    entries.push_back(entry<T>(WM_NCPAINT, [](T* w, const MessageCall&) {
        const LRESULT result = w->Default();
        if (!w->IsIconic()) {
            w->DrawFrame(w);
        }
        return result;
    }));
    entries.push_back(
        entry<T>(WM_NCACTIVATE, [](T*, const MessageCall&) -> LRESULT { return TRUE; }));
    // The skin's close square closes the window, whether or not the window has a caption of
    // its own whose close button lies there: a skinned child (the sign-in dialog inside the
    // main frame) has none.
    entries.push_back(entry<T>(WM_NCHITTEST, [](T* w, const MessageCall& c) -> LRESULT {
        const LRESULT hit = w->Default();
        RECT window{};
        w->GetWindowRect(&window);
        const CPoint screen = map_detail::point(c.lParam);
        const POINT at{screen.x - window.left, screen.y - window.top};
        if (hit != HTCLIENT && hit != HTNOWHERE && ::ui::PtInRect(&w->closeButton().m_rect, at)) {
            return HTCLOSE;
        }
        return hit;
    }));
    entries.push_back(
        skin_detail::frameMouse<T, &CSkinnedWindow::OnFrameButtonDown>(WM_NCLBUTTONDOWN));
    entries.push_back(skin_detail::frameMouse<T, &CSkinnedWindow::OnFrameButtonUp>(WM_NCLBUTTONUP));
    entries.push_back(entry<T>(WM_NCMOUSEMOVE, [](T* w, const MessageCall& c) {
        if (w->OnFrameMouseMove(static_cast<UINT>(c.wParam), map_detail::point(c.lParam),
                                w->m_hWnd)) {
            w->DrawFrame(w);
        }
        return w->Default();
    }));
    // Owners set the focus themselves; activation does not move it.
    for (UINT message : {WM_SETFOCUS, WM_KILLFOCUS, WM_ACTIVATE}) {
        entries.push_back(entry<T>(message, [](T*, const MessageCall&) -> LRESULT { return 0; }));
    }
    if (adjustClient) {
        entries.push_back(entry<T>(WM_NCCALCSIZE, [](T* w, const MessageCall& c) {
            // The first rectangle is the window's proposed rectangle (rgrc[0], or the only
            // one); the default processing turns it into its own client rectangle, which the
            // skin replaces.
            auto* rect = reinterpret_cast<RECT*>(c.lParam);
            const RECT proposed = *rect;
            const LRESULT result = w->Default();
            *rect = proposed;
            w->AdjustClientRect(static_cast<BOOL>(c.wParam), rect, w->m_hWnd);
            return result;
        }));
    }
}
