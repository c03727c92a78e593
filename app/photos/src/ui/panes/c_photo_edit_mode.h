// CPhotoEditMode: mode 0 of the right-hand window, the photo-edit session. It owns the panes
// of editing: the main edit pane, the disable pane (shown when nothing can be edited) and the
// three tool panes (crop, red eye, straighten), and the edit session of the one photo chosen
// in the image view. A session works on a copy of the photo's stored object, so every view
// draws the edits at once while the stored photo changes only when the session ends with a
// changed edit hash. UI thread only.
#pragma once

#include "framework/path/vl_path.h"
#include "ui/content/c_right_wnd.h"

class CPhoto;
class CRightWndView;
class CMainEditView;
class CDisableEditView;
class VlPhoto;

class CPhotoEditMode : public CRightWndMode {
  public:
    static constexpr int kNumber = 0;
    // Sub-views.
    enum SubView {
        kCropView = 1,
        kDisableView = 2,
        kMainEditView = 3,
        kRedEyeView = 4,
        kStraightenView = 5,
        kSubViewCount = 6
    };
    // Image preview kinds the sub-views switch the image view to.
    enum PreviewKind {
        kPreviewCrop = 0,
        kPreviewPlain = 1,
        kPreviewRedEye = 2,
        kPreviewStraighten = 3
    };
    // The control id of the edit panes.
    static constexpr ui::UINT kViewId = 578;

    explicit CPhotoEditMode(CRightWnd* owner) : CRightWndMode(owner, kNumber) {}
    ~CPhotoEditMode() override;

    bool Create(ui::CWnd* parent) override;
    void Activate() override;
    void Deactivate() override;
    bool IsShowing(int subView) override;
    void ShowSubView(int subView) override;
    void OnSelectionChanged(int flag) override;
    void SizeViews(int cx, int cy) override;

    // Opens the edit session on `photo` (nothing for null or a photo already in a session).
    void BeginEdit(CPhoto* photo);
    // Closes the session of `photo`, storing its edits when the edit hash changed; afterwards
    // no photo is chosen.
    void EndEdit(CPhoto* photo);
    // Commits the session of the chosen photo, keeps it chosen and shows the main edit pane.
    void ReturnToMainEditView();

    // The photo the panes edit (null when none is chosen).
    CPhoto* GetEditPhoto() const { return m_pPhoto; }
    bool IsSessionOpen() const { return m_pSessionPhoto != nullptr; }
    // The pane of a sub-view (1-5), or null.
    CRightWndView* GetSubView(int subView) const;
    CMainEditView* GetMainEditView() const { return m_pMainEditView; }
    CDisableEditView* GetDisableEditView() const { return m_pDisableEditView; }

  protected:
    // ---- Tool panes (crop, red eye, straighten) ------------------------------------------------
    // Creates the tool panes as hidden children of `parent` (id kViewId) and puts them into
    // m_pSubViews[kCropView], [kRedEyeView] and [kStraightenView]; a pane left null is simply
    // not shown. Defined in c_photo_edit_tool_views.cpp, owned by the tool panes' side.
    bool CreateToolViews(ui::CWnd* parent);

    // The panes by sub-view number (index 0 unused); the panes delete themselves with their
    // windows.
    CRightWndView* m_pSubViews[kSubViewCount] = {};

  private:
    // The tile is still one of the album set's (it may go while a session is open). While
    // the main view is being torn down the working copy's tile list answers instead.
    bool IsLiveTile(CPhoto* photo) const;
    // Takes the tile off the working copy's tile list, so that deleting the copy leaves the
    // tile (or the memory it had) alone.
    void ReleaseCopyTile(CPhoto* photo);
    // The photo's own object as the mirror holds it now (none when it went).
    VlPhoto* LiveOwnObject() const;
    // Points the tile at its own object again.
    void RestoreOwnObject(CPhoto* photo, VlPhoto* own);
    // Remembers the photo, which the panes then edit.
    void ChoosePhoto(CPhoto* photo) { m_pPhoto = photo; }

    CMainEditView* m_pMainEditView = nullptr;
    CDisableEditView* m_pDisableEditView = nullptr;
    CPhoto* m_pPhoto = nullptr;
    // The photo whose session is open, its own stored object and the working copy it refers
    // to during the session.
    CPhoto* m_pSessionPhoto = nullptr;
    VlPhoto* m_pOwnObject = nullptr;
    VlPhoto* m_pWorkingCopy = nullptr;
    // Where the mirror keeps the own object, when the copy came from the mirror: the mirror
    // may replace or drop its object during the session.
    VlPath m_ownPath;
    bool m_bOwnInMirror = false;
    bool m_bInImageView = false;
};
