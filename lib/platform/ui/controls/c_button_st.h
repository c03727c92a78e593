// CButtonST: a button drawn from images, one for each state it shows.
//
// The images are set by role: pressed (also shown while a toggle is checked), normal, hover
// (the pointer over the button) and disabled. Each is drawn centred with its transparent colour
// left out, over the background the parent answers to WM_CTLCOLORBTN; a missing hover or
// pressed image falls back to the normal one, a missing disabled image gives the normal image in
// grey (the disabled look). Optional text is drawn centred over the image, a border (raised,
// sunken while pressed) only when asked for.
//
// A click is a press and a release on the button (released elsewhere: nothing); it reaches the
// parent as BN_CLICKED. A toggle (SetCheckBox) alternates its check state on each click first.
// With a menu (SetMenu) a click opens the menu under the button instead, and the chosen command
// goes to the menu's receiver window as WM_COMMAND. A tooltip text shows after the hover delay.
// SetDisabledLook keeps the window enabled but draws the disabled image; SetInactive draws
// normally and ignores clicks.
#pragma once

#include <string>

#include "platform/ui/controls/c_button.h"
#include "platform/ui/mfc/c_tool_tip_ctrl.h"

namespace ui {

class CButtonST : public CButton {
  public:
    enum class Image { Pressed, Normal, Hover, Disabled };

    CButtonST();
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // The image for a role (null removes it); the button does not take it.
    void SetImage(Image role, HBITMAP bitmap);
    // The colour left out of every image (CLR_NONE: none).
    void SetTransparentColor(COLORREF colour);
    // Texts drawn over the image; the window text is drawn when none is set.
    void SetTooltipText(LPCWSTR text);
    void DrawBorder(BOOL draw = TRUE);
    // A toggle alternates its check state on each click.
    void SetCheckBox(BOOL toggle = TRUE);
    void SetCheck(int check);
    int GetCheck() const;
    // Opens `menu` (a pop-up, not taken) on a click; the command goes to `receiver`.
    void SetMenu(HMENU menu, HWND receiver);
    void SetDefaultButton(BOOL isDefault = TRUE);
    void SetDisabledLook(BOOL disabled = TRUE);
    void SetInactive(BOOL inactive = TRUE);
    BOOL IsHovering() const { return m_hover; }

    void DrawItem(LPDRAWITEMSTRUCT item) override;
    BOOL PreTranslateMessage(MSG* msg) override;

  protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    void PreSubclassWindow() override;

  private:
    HBITMAP imageFor(bool pressed, bool disabled) const;
    void ensureTip();

    HBITMAP m_images[4] = {nullptr, nullptr, nullptr, nullptr};
    COLORREF m_transparent = CLR_NONE;
    bool m_border = false;
    bool m_toggle = false;
    int m_check = BST_UNCHECKED;
    HMENU m_menu = nullptr;
    HWND m_receiver = nullptr;
    bool m_default = false;
    bool m_disabledLook = false;
    bool m_inactive = false;
    bool m_hover = false;
    CToolTipCtrl m_tip;
};

}  // namespace ui
