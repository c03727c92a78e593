// CAlbumPropertiesView: the "Album" face of the properties pane for one stored album: its name
// (editable on the user's own albums), its web album cover, its photo count, and who can see
// it (own albums: private, public or selected contacts, with the sharing list and the
// restricted-mode and comment switches) or who owns it (other people's albums). Edits go
// straight to the album's stored record; the host refreshes the pane when the store reports a
// change. The pane never owns its album.
//
// A control that cannot be made fails the pane's creation, so no operation meets a missing
// control. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/controls/c_button.h"
#include "platform/ui/controls/c_button_st.h"
#include "platform/ui/controls/c_edit.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "ui/controls/c_tool_tip_button.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/panes/c_right_wnd_view.h"

class CAlbum;

// The sharing list's array: sorted by passes that swap neighbours whose case-insensitive
// comparison says the first is greater, until a pass swaps nothing.
class CSortStringArray : public std::vector<std::u16string> {
  public:
    void Sort();
    // Case-insensitive three-way comparison (negative, 0, positive).
    static int sortStringsCompare(const std::u16string& a, const std::u16string& b);
};

class CAlbumPropertiesView : public CRightWndView {
  public:
    static constexpr ui::UINT kViewId = 362;
    static constexpr ui::UINT kNameEditId = 104;
    static constexpr ui::UINT kPublicId = 105;
    static constexpr ui::UINT kPrivateId = 106;
    static constexpr ui::UINT kSelectedId = 350;
    static constexpr ui::UINT kEditSharesId = 1096;
    static constexpr ui::UINT kRestrictedId = 1124;
    static constexpr ui::UINT kRestrictedHelpId = 1216;
    static constexpr ui::UINT kAllowCommentsId = 1204;
    static constexpr ui::UINT kAllowContributionsId = 1261;
    static constexpr ui::UINT kContributionsHelpId = 1262;
    static constexpr ui::UINT kShareMarkerBitmap = 612;
    static constexpr ui::UINT kCoverFrameBitmap = 32950;
    static constexpr ui::UINT kNoCoverBitmap = 455;
    static constexpr ui::COLORREF kHeadingText = ui::RGB(101, 155, 199);
    static constexpr ui::COLORREF kShareListText = ui::RGB(146, 172, 59);
    static constexpr int kShareListWidth = 174;
    static constexpr int kMarkerSize = 18;

    // Test hook: the next panes fail to create the control of this creation index (-1: none).
    static void setFailControlForTesting(int index);

    // A share name shortened to fit the list: `measure` answers a text's width in pixels.
    // Whole when it fits (less the room for " (Pending)" when pending); else the longest prefix
    // of at least 4 characters found by bisection that fits with "..." after it.
    static std::u16string FitShareName(const std::u16string& name, bool pending,
                                       const std::function<int(const std::u16string&)>& measure);

    CAlbumPropertiesView();

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Shows `album`; the album shown already is rebuilt only with force.
    void SetAlbum(CAlbum* album, bool force);
    CAlbum* GetAlbum() const { return m_pAlbum; }
    // Rebuilds texts, states and layout; keepTypedName keeps a name being typed.
    void Populate(bool keepTypedName);
    void UpdateControlVisibility();
    void LayoutShareList();
    // FitShareName measured in the pane's regular font.
    std::u16string FitShareName(const std::u16string& name, bool pending);

    void OnShowPane() override;
    ui::BOOL PreTranslateMessage(ui::MSG* msg) override;

    // Controls and state, for the host and tests.
    ui::CEdit& nameEdit() { return m_editName; }
    CXColorStatic& nameLabel() { return m_lblName; }
    CXColorStatic& nameHeading() { return m_lblNameHeading; }
    CXColorStatic& photoCount() { return m_lblPhotoCount; }
    CXColorStatic& visibilityHeading() { return m_lblVisibilityHeading; }
    CXColorStatic& ownerHeading() { return m_lblOwnerHeading; }
    CXColorStatic& ownerName() { return m_lblOwnerName; }
    CXColorStatic& shareListHeading() { return m_lblShareListHeading; }
    CXColorStatic& shareList() { return m_lblShareList; }
    CToolTipButton& privateRadio() { return m_radioPrivate; }
    CToolTipButton& publicRadio() { return m_radioPublic; }
    CToolTipButton& selectedRadio() { return m_radioSelected; }
    ui::CButtonST& editSharesButton() { return m_btnEditShares; }
    ui::CButton& restrictedCheck() { return m_chkRestricted; }
    CToolTipButton& allowCommentsCheck() { return m_chkAllowComments; }
    ui::CButton& allowContributionsCheck() { return m_chkAllowContributions; }
    const std::vector<int>& starredLines() const { return m_starredLines; }
    const ui::CRect& coverFrameRect() const { return m_rcCoverFrame; }
    const ui::CRect& coverImageRect() const { return m_rcCoverImage; }
    // The height of a sharing-list line ("Extent" in the list's font).
    int ShareListLineHeight();

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    void PaintContent(ui::CDC& dc) override;
    void OnNameKillFocus();
    void OnPublicClicked();
    void OnPrivateClicked();
    void OnSelectedContactsClicked();
    void OnEditSharesClicked();
    void OnRestrictedClicked();
    void OnAllowCommentsClicked();
    void OnAllowContributionsClicked();
    void OnRestrictedHelp();
    void OnContributionsHelp();

    void DrawCover(ui::CDC& dc, const ui::CRect& rect);
    void DrawCoverFrame(ui::CDC& dc, const ui::CRect& rect);

  private:
    bool createControls();
    void redraw(ui::CWnd& control);

    CXColorStatic m_lblNameHeading;
    ui::CEdit m_editName;
    CXColorStatic m_lblName;
    CXColorStatic m_lblCoverHeading;
    CXColorStatic m_lblPhotoCount;
    CXColorStatic m_lblVisibilityHeading;
    CXColorStatic m_lblOwnerHeading;
    CXColorStatic m_lblOwnerName;
    CToolTipButton m_radioPrivate;
    CXColorStatic m_lblShareListHeading;
    CToolTipButton m_radioPublic;
    CToolTipButton m_radioSelected;
    ui::CButtonST m_btnEditShares;
    CXColorStatic m_lblShareList;
    ui::CButton m_chkRestricted;
    ui::CButtonST m_btnRestrictedHelp;
    ui::CButtonST m_btnContributionsHelp;
    CToolTipButton m_chkAllowComments;
    ui::CButton m_chkAllowContributions;

    ui::CRect m_rcCoverFrame;
    ui::CRect m_rcCoverImage;
    int m_yEditSharesPublic = 0;
    int m_yEditSharesSelected = 0;
    int m_yEditSharesOthers = 0;
    ui::CPoint m_ptShareListOwn;
    ui::CPoint m_ptShareListOthers;

    CAlbum* m_pAlbum = nullptr;
    bool m_bNameEditable = false;
    bool m_bShowCover = false;
    bool m_bOwnAlbum = false;
    bool m_bPublic = false;
    bool m_bSharesEditable = false;
    bool m_bShowRestricted = false;
    bool m_bShowOwner = false;
    std::vector<int> m_starredLines;
    ui::CBitmap m_bmpShareMarker;
    ui::CBitmap m_bmpEditShares[3];
    ui::CBitmap m_bmpInfo;
};
