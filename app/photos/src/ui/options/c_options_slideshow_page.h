// COptionsSlideshowPage: the options sheet's Slideshow page (template 1055): loop the slideshow
// and the delay between photos, which OK accepts from 1 to 60 seconds.
#pragma once

#include "platform/ui/controls/c_spin_button_ctrl.h"
#include "ui/skin/c_skinned_property_sheet.h"

class COptionsSlideshowPage : public CSkinnedPropertyPage {
  public:
    static constexpr ui::UINT IDD = 1055;

    static constexpr int kLoop = 1062;
    static constexpr int kDelay = 1051;
    static constexpr int kDelaySpin = 1053;

    COptionsSlideshowPage();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;

    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* dx) override;
    // Refuses a delay outside 1-60 seconds and keeps the sheet open.
    ui::BOOL OnApply() override;

    int m_delay = 3;
    ui::CSpinButtonCtrl m_spin;
};
