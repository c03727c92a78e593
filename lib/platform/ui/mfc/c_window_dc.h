// The drawing contexts of a window: CPaintDC (BeginPaint/EndPaint, in WM_PAINT), CClientDC
// (the client area) and CWindowDC (the whole window, frame included). Each gives its DC back
// when destroyed.
#pragma once

#include "platform/ui/core/window_types.h"
#include "platform/ui/gdi/c_dc.h"

namespace ui {

class CWnd;

class CPaintDC : public CDC {
  public:
    explicit CPaintDC(CWnd* wnd);
    ~CPaintDC() override;

    PAINTSTRUCT m_ps{};

  protected:
    HWND m_hWnd;
};

class CClientDC : public CDC {
  public:
    // A null window: a DC of the screen that draws nowhere.
    explicit CClientDC(CWnd* wnd);
    ~CClientDC() override;

  protected:
    HWND m_hWnd;
};

class CWindowDC : public CDC {
  public:
    explicit CWindowDC(CWnd* wnd);
    ~CWindowDC() override;

  protected:
    HWND m_hWnd;
};

}  // namespace ui
