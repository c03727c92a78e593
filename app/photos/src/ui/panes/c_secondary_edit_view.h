// CSecondaryEditView: the common face of the crop, red-eye and straighten panes of the
// photo-edit mode: the tool's name, a one-line instruction, a separator, Done and Cancel, and
// Enter and Escape as Done and Cancel. Each tool writes its result straight into the edited
// photo's edit record, so the preview shows it at once; Done keeps it and Cancel puts back what
// the pane found (or, for the crop, applies nothing).
//
// UI thread only; made with new by the photo-edit mode as a hidden child of the right window
// (it deletes itself when its window goes).
#pragma once

#include <memory>

#include "platform/ui/gdi/c_gdi_object.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/panes/c_right_wnd_view.h"

class CPhoto;
class CPhotoEditMode;
class CImageView;
class VlImg;
class VlPhoto;

class CSecondaryEditView : public CRightWndView {
  public:
    static constexpr ui::UINT kDoneId = 608;
    static constexpr ui::UINT kCancelId = 607;
    static constexpr ui::COLORREF kTitleColour = ui::RGB(101, 155, 199);
    static constexpr ui::COLORREF kSeparator = ui::RGB(204, 204, 204);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void SetEditMode(CPhotoEditMode* mode) { m_pMode = mode; }
    CPhotoEditMode* GetEditMode() const { return m_pMode; }
    // The photo the mode edits, or null.
    CPhoto* GetEditedPhoto() const;
    // Its record (the session's working copy while a session is open), or null.
    VlPhoto* GetEditedRecord() const;
    // The record a tool writes into: the edit session is opened first (when it is not), so
    // that a change goes to the session's working copy and never straight to the stored photo.
    VlPhoto* RecordForWriting();

    // Both return to the main edit pane here.
    virtual void OnDoneEdit();
    virtual void OnCancelEdit();

    void OnShowPane() override;
    void RefreshPane(bool force) override;
    // Enter is Done, Escape is Cancel; other keys go to the base.
    void OnViewKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags) override;

    // A rectangle in `scale` units of the displayed photo (rotated and cropped as shown) as
    // source pixels of `img`: the rotation undone, then mapped into the crop (or the whole
    // source) truncating.
    static ui::CRect DisplayToSourceRect(const VlImg& img, const ui::CRect& r, int scale);
    // The same for the edited photo; an empty rectangle without one.
    ui::CRect DisplayToSourceRect(const ui::CRect& r, int scale) const;

    int GetLayoutY() const { return m_nLayoutY; }
    ui::CButtonST& doneButton() { return m_btnDone; }
    ui::CButtonST& cancelButton() { return m_btnCancel; }

  protected:
    CSecondaryEditView(int layoutY, ui::UINT titleString, ui::UINT instructionString);
    ~CSecondaryEditView() override = default;

    int OnCreate(ui::CREATESTRUCT* cs);
    void OnPaint();
    void OnSize(ui::UINT type, int cx, int cy);
    void OnDoneClicked() { OnDoneEdit(); }
    void OnCancelClicked() { OnCancelEdit(); }
    void OnKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags);

    // The y at which the separator is painted: it scrolls with the content here.
    virtual int SeparatorY() const;
    // Back to the main edit pane.
    void ShowMainEditView();
    // The image view of the main content view, or null.
    static CImageView* CurrentImageView();
    // Redraws every photo view after an edit.
    static void InvalidatePhotoViews();
    // Sets a pane button's images (pressed, normal, hover, disabled) with white transparent.
    void SetButtonImages(ui::CButtonST& button, ui::CBitmap (&bitmaps)[3],
                         const ui::UINT (&ids)[3]);

    CXColorStatic m_title;
    CXColorStatic m_instruction;
    ui::CButtonST m_btnDone;
    ui::CButtonST m_btnCancel;
    ui::CBitmap m_doneBitmaps[3];
    ui::CBitmap m_cancelBitmaps[3];
    int m_nLayoutY;
    ui::UINT m_nTitleString;
    ui::UINT m_nInstructionString;
    CPhotoEditMode* m_pMode = nullptr;
};
