// CPropertiesView: the pane of properties mode. A two-tab strip ("Album", "Image") above five
// sub-panes, exactly one of them visible: the album pane, the contact pane, the pane for tree
// nodes that are not stored albums, the photo pane and the empty photo pane. The host picks the
// sub-pane from the active tab and the main content view's selection, and passes the store's
// notifications on to the visible sub-pane only.
//
// The sub-panes are children of the host and go with it. A sub-pane that cannot be made fails
// the host's creation, so the host never runs with a missing sub-pane. UI thread only.
#pragma once

#include <string>

#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/c_image_list.h"
#include "ui/controls/c_tab_ctrl_ex.h"
#include "ui/panes/c_right_wnd_view.h"

namespace ui {
struct CCreateContext;
}

class CAlbumCommon;
class CAlbumPropertiesView;
class CContactPropertiesView;
class CImagePropertiesView;

// The empty photo pane: a header sentence and nothing else.
class CNoImagePropertiesView : public CRightWndView {
  public:
    static constexpr ui::UINT kViewId = 408;

    CNoImagePropertiesView();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
};

// The pane for album-tree nodes that are not stored albums (the roots): a sentence naming what
// the node holds.
class CNonDsAlbumPropertiesView : public CNoImagePropertiesView {
  public:
    static constexpr ui::UINT kViewId = 408;

    CNonDsAlbumPropertiesView();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;

    // The header sentence for the node's kind; other kinds leave it as it was.
    void SetAlbum(CAlbumCommon* album);
    // The string id of the sentence for a node kind, 0 for none.
    static ui::UINT SentenceForKind(int kind);
};

class CPropertiesView : public CRightWndView {
  public:
    static constexpr ui::UINT kViewId = 362;
    static constexpr ui::UINT kTabId = 32898;
    static constexpr ui::UINT kTabBitmap = 287;
    static constexpr ui::UINT kAlbumTabText = 32896;
    static constexpr ui::UINT kImageTabText = 32897;
    static constexpr ui::UINT kContactTabText = 32978;
    static constexpr int kTabStripHeight = 24;
    static constexpr int kSeparatorY = 23;
    static constexpr ui::COLORREF kSeparator = ui::RGB(190, 190, 190);

    enum PaneKind {
        kAlbumPane = 0,
        kContactPane = 1,
        kNonDsAlbumPane = 2,
        kImagePane = 3,
        kNoImagePane = 4,
        kNoPane = 5
    };

    CPropertiesView();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Selects tab `index` (0 "Album", 1 "Image") as a click would, then repaints.
    void SetActiveTab(int index);
    // The sub-pane of a kind, null for any other value.
    CRightWndView* GetPaneByKind(int kind) const;
    // With show: the sub-pane's OnShowPane, then it shows; without: it hides.
    void ShowPaneByKind(int kind, bool show);
    int GetCurrentPane() const { return m_nCurrentPane; }

    void OnShowPane() override;
    void OnPaneMouseWheel(ui::UINT flags, short delta, ui::CPoint screen) override;
    // As OnPaneMouseWheel; false when the point is outside the visible sub-pane.
    bool HandlePaneMouseWheel(ui::UINT flags, short delta, ui::CPoint screen);
    void RefreshPane(bool force) override;
    bool OnPhotoAdded(CAlbum* album, CPhoto* photo) override;
    void OnPhotoChanged(CPhoto* photo) override;
    void OnAlbumUpdated(CAlbum* album) override;
    void OnContactChanged(VlContact* contact) override;
    void OnAlbumMemberAdded(VlAlbum* album, VlShareListElem* element) override;
    ui::CSize GetContentExtent() override;

    CTabCtrlEx& tabs() { return m_tabCtrl; }
    CAlbumPropertiesView* albumPane() const { return m_pAlbumPane; }
    CImagePropertiesView* imagePane() const { return m_pImagePane; }
    CContactPropertiesView* contactPane() const { return m_pContactPane; }
    CNonDsAlbumPropertiesView* nonDsAlbumPane() const { return m_pNonDsAlbumPane; }
    CNoImagePropertiesView* noImagePane() const { return m_pNoImagePane; }

    // Handed unchanged to every sub-pane's creation; set by the mode before it creates the host.
    ui::CCreateContext* m_pCreateContext = nullptr;

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    void OnPaint();
    void OnSize(ui::UINT type, int cx, int cy);
    void OnTabSelChange(ui::NMHDR* header, ui::LRESULT* result);

  private:
    bool createSubPanes();

    CTabCtrlEx m_tabCtrl;
    ui::CImageList m_imageList;
    ui::CBitmap m_tabBitmap;
    CAlbumPropertiesView* m_pAlbumPane = nullptr;
    CImagePropertiesView* m_pImagePane = nullptr;
    CContactPropertiesView* m_pContactPane = nullptr;
    CNonDsAlbumPropertiesView* m_pNonDsAlbumPane = nullptr;
    CNoImagePropertiesView* m_pNoImagePane = nullptr;
    int m_nCurrentPane = kNoPane;
};
