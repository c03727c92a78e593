// CCropView: the crop pane. The user frames the crop in the crop preview, free or held to one
// of eleven ratios (Constrain and the preset list), may turn the frame a quarter (Rotate Crop),
// and Done stores it as the photo's crop, expressed inside any crop the photo already has
// (the preview shows the photo cropped). Cancel applies nothing.
#pragma once

#include <utility>
#include <vector>

#include "platform/ui/controls/c_button.h"
#include "platform/ui/controls/c_combo_box.h"
#include "ui/panes/c_secondary_edit_view.h"

class CCropImagePreviewView;

class CCropView : public CSecondaryEditView {
  public:
    static constexpr ui::UINT kPresetListId = 540;
    static constexpr ui::UINT kConstrainId = 541;
    static constexpr ui::UINT kRotateCropId = 542;
    static constexpr int kLayoutY = 240;
    static constexpr int kDefaultPreset = 2;
    // The crop is taken in ten-thousandths of the displayed photo.
    static constexpr int kCropScale = 10000;

    CCropView();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void OnShowPane() override;
    void OnDoneEdit() override;
    void EnableRotateCrop(bool enable);

    // {width, height} of each preset, in list order.
    const std::vector<std::pair<int, int>>& GetPresets() const { return m_presets; }
    ui::CButton& constrainBox() { return m_checkConstrain; }
    ui::CComboBox& presetList() { return m_comboPresets; }
    ui::CButtonST& rotateCropButton() { return m_btnRotateCrop; }
    // The image view's crop preview, or null.
    CCropImagePreviewView* GetCropPreview() const;

  protected:
    ~CCropView() override = default;

    int OnCreate(ui::CREATESTRUCT* cs);
    void OnConstrainClicked();
    void OnPresetCloseUp();
    void OnRotateCrop();
    // The selected preset's ratio, 0 : 0 without a selection.
    std::pair<int, int> SelectedPreset() const;

    ui::CButton m_checkConstrain;
    ui::CComboBox m_comboPresets;
    std::vector<std::pair<int, int>> m_presets;
    ui::CButtonST m_btnRotateCrop;
    ui::CBitmap m_rotateBitmaps[3];
};
