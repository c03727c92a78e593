// CStraightenView: the straighten pane. A slider of 41 positions turns the photo from -15 to
// +15 degrees (stored in tenths: -150..150; the middle removes the deskew edit); Left and Right
// step it. Cancel puts back the angle found when the pane opened.
//
// Opening and refreshing only place the slider (its SetPos posts nothing); only a move writes.
// Placing an angle that lies between two positions rounds it down, so a refresh can show a
// position below the one that wrote the angle while the stored angle stays as written.
#pragma once

#include "ui/controls/c_bitmap_slider.h"
#include "ui/panes/c_secondary_edit_view.h"

class CStraightenView : public CSecondaryEditView {
  public:
    static constexpr ui::UINT kSliderId = 562;
    static constexpr int kLayoutY = 149;
    static constexpr int kNoAngle = 9999;
    static constexpr int kSliderMax = 40;

    CStraightenView();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void OnShowPane() override;
    void RefreshPane(bool force) override;
    void OnViewKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags) override;
    void OnCancelEdit() override;

    // Places the slider for an angle (nothing for kNoAngle).
    void SetSliderFromAngle(int angle);
    static int SliderToAngle(int position) { return position * 300 / kSliderMax - 150; }
    static int AngleToSlider(int angle) { return static_cast<int>((angle + 150) * (2.0 / 15.0)); }
    // Stores the angle (0 removes the deskew edit) and redraws the photo views.
    void ApplyDeskew(int angle);

    CBitmapSlider& slider() { return m_slider; }
    int GetSavedAngle() const { return m_nSavedAngle; }

  protected:
    ~CStraightenView() override = default;

    int OnCreate(ui::CREATESTRUCT* cs);
    ui::LRESULT OnSliderMoving(ui::WPARAM id, ui::LPARAM position);
    // The slider moved (by the mouse or a key): the angle of its position is applied.
    void SliderMoved();
    // This pane's separator stays put while the content scrolls.
    int SeparatorY() const override { return kLayoutY; }

    CBitmapSlider m_slider;
    int m_nSavedAngle = kNoAngle;
};
