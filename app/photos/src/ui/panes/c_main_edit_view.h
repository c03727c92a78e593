// CMainEditView: the main pane of the photo-edit mode. One button per edit (crop, automatic
// colour, lightness and contrast, red eye, straighten, sharpen, black and white), each with an
// undo companion that removes its edit; a manual section of five sliders (brightness,
// contrast, saturation, highlights, shadows); Reset All and Apply. Every control writes its
// record into the edited photo's working copy at once (the first opens the mode's edit
// session) and the photo views redraw; Apply ends the session, which stores the photo.
//
// A slider writes only when it is moved: refreshing the pane positions the sliders from the
// records and writes nothing. UI thread only.
#pragma once

#include <map>
#include <memory>

#include "platform/ui/controls/c_button_st.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "ui/controls/c_bitmap_slider.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/panes/c_right_wnd_view.h"

class CPhotoEditMode;
class VlPhoto;

class CMainEditView : public CRightWndView {
  public:
    // The eight edit buttons in their order on the pane, and their companions.
    enum Edit {
        kCrop,
        kAutoColor,
        kAutoLightness,
        kAutoContrast,
        kRedEye,
        kStraighten,
        kSharpen,
        kGrayscale,
        kEditCount
    };
    enum Slider { kBrightness, kContrast, kSaturation, kHighlights, kShadows, kSliderCount };

    static constexpr ui::UINT kEditIds[kEditCount] = {522, 523, 524, 525, 526, 527, 32886, 528};
    static constexpr ui::UINT kCompanionIds[kEditCount] = {531, 532, 533,   534,
                                                           535, 536, 32891, 537};
    static constexpr ui::UINT kShowManualId = 529;
    static constexpr ui::UINT kHideManualId = 530;
    static constexpr ui::UINT kManualCompanionId = 538;
    static constexpr ui::UINT kResetAllId = 615;
    static constexpr ui::UINT kApplyId = 636;
    static constexpr ui::UINT kSliderIds[kSliderCount] = {592, 593, 1242, 594, 595};
    static constexpr ui::UINT kSliderMovedMessage = 0x8466;
    static constexpr ui::UINT kTitleString = 2117;

    // The record a slider position writes, and the position a stored value shows.
    static int SliderValue(int slider, int position);
    static int SliderPosition(int slider, int value);
    // The position of a slider whose record is missing.
    static int SliderRestPosition(int slider);

    explicit CMainEditView(CPhotoEditMode* mode);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void OnShowPane() override;
    void RefreshPane(bool force) override;
    void OnViewKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags) override;
    void OnPhotoChanged(CPhoto* photo) override;
    ui::CSize GetContentExtent() override;

    // The mode tells the pane when its edit session opens and closes (Apply is live only then).
    void SetSessionOpen(bool open);
    // Apply: ends the session and stays on the main pane.
    void ApplyEdits();
    // Opens or closes the manual section.
    void SetManualOpen(bool open);
    bool IsManualOpen() const { return m_bManualOpen; }

    ui::CButtonST& editButton(int edit) { return m_btnEdit[edit]; }
    ui::CButtonST& companion(int edit) { return m_btnCompanion[edit]; }
    ui::CButtonST& manualCompanion() { return m_btnManualCompanion; }
    ui::CButtonST& showManualButton() { return m_btnShowManual; }
    ui::CButtonST& hideManualButton() { return m_btnHideManual; }
    ui::CButtonST& resetAllButton() { return m_btnResetAll; }
    ui::CButtonST& applyButton() { return m_btnApply; }
    CBitmapSlider& slider(int which) { return m_sliders[which]; }
    int firstSeparatorY() const { return m_nSeparator1; }
    int secondSeparatorY(bool open) const { return open ? m_nSeparator2Open : m_nSeparator2Closed; }

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    void OnSize(ui::UINT type, int cx, int cy);
    void PaintContent(ui::CDC& dc) override;
    ui::BOOL OnCommand(ui::WPARAM wParam, ui::LPARAM lParam) override;
    ui::LRESULT OnSliderMoved(ui::WPARAM id, ui::LPARAM position);

  private:
    // The photo the pane edits: the mode's photo after opening (or keeping) its session; null
    // when no session could be opened.
    VlPhoto* BeginEdit();
    // The photo whose records the pane shows (the working copy during a session), or null.
    VlPhoto* ShownPhoto() const;
    bool CreateButton(ui::CButtonST& button, ui::UINT id, const ui::UINT (&bitmaps)[4],
                      ui::UINT tooltip, const ui::CRect& rect, bool visible);
    void OnOneClickEdit(int edit);
    void OnCompanion(int edit);
    void RemoveManualEdits(VlPhoto* photo);
    void OnManualCompanion();
    void OnResetAll();
    void ShowManualSection();
    // The edit's record is there: companion shown and (for the one-click edits) button
    // inactive; else the reverse.
    void ShowEditState(int edit, bool applied);
    void Redraw();
    ui::HBITMAP Picture(ui::UINT id);

    CPhotoEditMode* m_pMode = nullptr;
    ui::CButtonST m_btnEdit[kEditCount];
    ui::CButtonST m_btnShowManual;
    ui::CButtonST m_btnHideManual;
    ui::CButtonST m_btnCompanion[kEditCount];
    ui::CButtonST m_btnManualCompanion;
    ui::CButtonST m_btnResetAll;
    ui::CButtonST m_btnApply;
    int m_nSeparator1 = 0;
    int m_nSeparator2Open = 0;
    int m_nSeparator2Closed = 0;
    bool m_bManualOpen = false;
    CBitmapSlider m_sliders[kSliderCount];
    CXColorStatic m_labels[kSliderCount];
    std::map<ui::UINT, std::unique_ptr<ui::CBitmap>> m_pictures;
};
