/*
 * Ties each window device context to an object's lifetime. The constructor attaches it and the
 * destructor detaches it before giving it back, using m_hWnd, because the release needs the window
 * it came from.
 */
#include "platform/ui/mfc/c_window_dc.h"

#include "platform/ui/core/paint.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {
namespace {
HWND handleOf(CWnd* wnd) {
    return wnd == nullptr ? nullptr : wnd->GetSafeHwnd();
}
}  // namespace

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(handleOf(wnd)) {
    Attach(BeginPaint(m_hWnd, &m_ps));
}

CPaintDC::~CPaintDC() {
    Detach();
    EndPaint(m_hWnd, &m_ps);
}

CClientDC::CClientDC(CWnd* wnd) : m_hWnd(handleOf(wnd)) {
    Attach(GetDC(m_hWnd));
}

CClientDC::~CClientDC() {
    ReleaseDC(m_hWnd, Detach());
}

CWindowDC::CWindowDC(CWnd* wnd) : m_hWnd(handleOf(wnd)) {
    Attach(GetWindowDC(m_hWnd));
}

CWindowDC::~CWindowDC() {
    ReleaseDC(m_hWnd, Detach());
}

}  // namespace ui
