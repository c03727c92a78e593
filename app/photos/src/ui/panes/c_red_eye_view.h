// CRedEyeView: the red-eye pane. Each click on the photo in the red-eye preview adds an eye
// region to the photo's red-eye edit; Undo takes back the last one (one level); Cancel puts
// back the edit found when the pane opened (or none). While the pane is open the photo's
// bitmaps leave out straightening, so the clicks map onto the picture as drawn.
#pragma once

#include <memory>
#include <optional>

#include "framework/path/vl_path.h"
#include "photo/image/vl_photo_edits.h"
#include "ui/panes/c_secondary_edit_view.h"

class CRedEyeView : public CSecondaryEditView {
  public:
    static constexpr ui::UINT kUndoId = 580;
    static constexpr int kLayoutY = 222;
    static constexpr int kRegionScale = 1000000;

    CRedEyeView();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void OnShowPane() override;
    void RefreshPane(bool force) override;
    void OnDoneEdit() override;
    void OnCancelEdit() override;

    // A region in millionths of the displayed photo, from the red-eye preview.
    void AddRedEyeRegion(const ui::CRect& region);

    ui::CButtonST& undoButton() { return m_btnUndo; }
    const VlPhotoEditRedEye* GetSnapshot() const { return m_pSnapshot.get(); }

  protected:
    ~CRedEyeView() override = default;

    int OnCreate(ui::CREATESTRUCT* cs);
    void OnUndo();
    // Sets or clears the photo's flag that keeps straightening out of its bitmaps.
    void SetRedEyeToolFlag(bool on);

    CXColorStatic m_hintZoom;
    CXColorStatic m_hintPan;
    ui::CButtonST m_btnUndo;
    ui::CBitmap m_undoBitmaps[3];
    // The photo's red-eye edit as the pane found it; handed back to the photo on Cancel.
    std::unique_ptr<VlPhotoEditRedEye> m_pSnapshot;
    // The photo the snapshot was taken of; none once the pane has closed or before it opens.
    std::optional<VlPath> m_snapshotOf;
};
