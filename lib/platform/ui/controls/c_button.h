// CButton: the object of a button control (controls.h).
#pragma once

#include "platform/ui/base/messages.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

class CButton : public CWnd {
  public:
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // A "Button" child (WS_CHILD is added).
    BOOL Create(LPCWSTR text, DWORD style, const RECT& rect, CWnd* parent, UINT id);

    // BM_GETSTATE: the check state with BST_PUSHED and BST_FOCUS.
    UINT GetState() const;
    // BM_SETSTATE: shows the button pushed or not.
    void SetState(BOOL pushed);
    // BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE (0 for push buttons).
    int GetCheck() const;
    void SetCheck(int check);
    // The BS_ type bits of the style.
    UINT GetButtonStyle() const;
    void SetButtonStyle(UINT style, BOOL redraw = TRUE);

    // BS_OWNERDRAW buttons draw through this when their parent leaves WM_DRAWITEM to the
    // default; the base draws nothing.
    virtual void DrawItem(LPDRAWITEMSTRUCT item);

  protected:
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

}  // namespace ui
