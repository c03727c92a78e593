// CDisableEditView: the pane the photo-edit mode shows when no photo can be edited; its title
// says why (no photo chosen, or a photo the user may not edit). UI thread only.
#pragma once

#include "ui/panes/c_right_wnd_view.h"

class CDisableEditView : public CRightWndView {
  public:
    static constexpr ui::UINT kSelectPhotoString = 2119;
    static constexpr ui::UINT kCannotEditString = 2118;

    CDisableEditView();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;

    // "Double-click a photo to begin editing."
    void ShowSelectPhotoText();
    // "You cannot edit this photo."
    void ShowCannotEditText();

  private:
    void ShowText(ui::UINT id);
};
