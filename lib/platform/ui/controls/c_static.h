// CStatic: the object of a static control (controls.h).
#pragma once

#include "platform/ui/base/messages.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

class CStatic : public CWnd {
  public:
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // A "Static" child (WS_CHILD is added).
    BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id = 0xFFFF);
    // STM_SETIMAGE with IMAGE_BITMAP (SS_BITMAP controls); answers the previous bitmap. The
    // control does not take the bitmap.
    HBITMAP SetBitmap(HBITMAP bitmap);
    HBITMAP GetBitmap() const;
    // STM_SETIMAGE with IMAGE_ICON (SS_ICON controls).
    HICON SetIcon(HICON icon);
    HICON GetIcon() const;

    // SS_OWNERDRAW controls draw through this when their parent leaves WM_DRAWITEM to the
    // default; the base draws nothing.
    virtual void DrawItem(LPDRAWITEMSTRUCT item);

  protected:
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

}  // namespace ui
