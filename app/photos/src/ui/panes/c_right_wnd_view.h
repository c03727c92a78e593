// CRightWndView: the base of every pane of the right-hand window. It gives a pane the light
// background, the title strip with its close button, scrolling over its child controls, the
// wheel, dialog-style keys among its controls, and file drops that import into the album shown.
//
// The store's notifications reach a pane only through the main content view, and only while
// the right pane shows. Panes are made with new as hidden children of CRightWnd and delete
// themselves when their window goes. UI thread only.
#pragma once

#include <string>

#include "platform/ui/controls/c_button_st.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/shell/c_ole_drop_target.h"
#include "ui/views/c_scroll_view_ex.h"

class CAlbum;
class CPhoto;
class VlAlbum;
class VlContact;
class VlShareListElem;

class CRightWndView : public CScrollViewEx {
  public:
    static constexpr ui::UINT kCloseCommand = 32892;
    static constexpr ui::UINT kCloseNormalBitmap = 32893;
    static constexpr ui::UINT kCloseHoverBitmap = 32894;
    static constexpr ui::UINT kClosePressedBitmap = 32895;
    static constexpr ui::UINT kCloseTooltip = 743;
    static constexpr ui::COLORREF kBackground = ui::RGB(234, 239, 242);
    static constexpr ui::COLORREF kHeaderFill = ui::RGB(248, 248, 248);
    static constexpr ui::COLORREF kHeaderText = ui::RGB(55, 55, 55);
    // Where the close button sits: at x 190, or 176 while the vertical bar shows.
    static constexpr int kCloseLeft = 190;
    static constexpr int kCloseLeftWithBar = 176;
    static constexpr int kCloseWidth = 12;
    // How far right the properties sub-panes draw their header strip while their bar is hidden.
    static constexpr int kSubPaneHeaderShift = 8;

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Scrolls, then repaints the whole pane (the header moves with the content).
    void ScrollBy(int dx, int dy, ui::UINT flags = kScrollFlags) override;

    // Called just before the pane is shown or hidden.
    virtual void OnShowPane() {}
    virtual void OnHidePane() {}
    // A wheel turn at the screen point: scrolls by whole notches times the wheel step.
    virtual void OnPaneMouseWheel(ui::UINT flags, short delta, ui::CPoint screen);
    // Content width = the children's largest right edge; height = the larger of the client
    // height and the children's largest bottom edge + 10. Remembers the client height.
    virtual void UpdateContentSize(int clientHeight);
    // Base: places the close button.
    virtual void RefreshPane(bool force);
    // Key scrolling, then the key to the main frame's global keys.
    virtual void OnViewKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    // Store notifications from the main content view (base: nothing; the first answers false).
    virtual bool OnPhotoAdded(CAlbum* album, CPhoto* photo);
    virtual void OnPhotoChanged(CPhoto* photo);
    virtual void OnAlbumUpdated(CAlbum* album);
    virtual void OnContactChanged(VlContact* contact);
    virtual void OnAlbumMemberAdded(VlAlbum* album, VlShareListElem* element);
    // The largest right and bottom edges of the child windows, client coordinates.
    virtual ui::CSize GetContentExtent();
    // As UpdateContentSize without remembering the client height.
    virtual void RecalcContentSize();

    // The header strip, moved up by the scroll position and then by (dx, dy).
    void DrawHeader(ui::CDC& dc, int dx, int dy);
    void PositionCloseButton();

    const std::u16string& GetTitle() const { return m_strTitle; }
    void SetTitle(const std::u16string& title) { m_strTitle = title; }
    const ui::CRect& GetHeaderRect() const { return m_rcHeader; }
    ui::CButtonST& closeButton() { return m_btnClose; }
    int GetWheelStep() const { return m_nMouseWheelStep; }
    bool AcceptsDrop() const { return m_bAcceptDrop; }

    ui::BOOL PreCreateWindow(ui::CREATESTRUCT& cs) override;
    ui::BOOL PreTranslateMessage(ui::MSG* msg) override;
    void OnDraw(ui::CDC*) override {}

    // Drops of files from other programs.
    ui::DWORD OnDragEnter(ui::COleDataObject* data, ui::DWORD keyState, ui::CPoint point) override;
    ui::DWORD OnDragOver(ui::COleDataObject* data, ui::DWORD keyState, ui::CPoint point) override;
    void OnDragLeave() override;
    ui::BOOL OnDrop(ui::COleDataObject* data, ui::DWORD dropEffect, ui::CPoint point) override;

  protected:
    CRightWndView();
    ~CRightWndView() override;

    int OnCreate(ui::CREATESTRUCT* cs);
    // Paints the background and the header strip, then the view's own content.
    void OnPaint();
    // What a view draws below its header, into the paint's off-screen copy; nothing here.
    virtual void PaintContent(ui::CDC& /*dc*/) {}
    ui::HBRUSH OnCtlColor(ui::CDC* dc, ui::CWnd* wnd, ui::UINT type);
    void OnKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    void OnSize(ui::UINT type, int cx, int cy);
    void OnNcCalcSize(ui::BOOL calcValidRects, ui::NCCALCSIZE_PARAMS* params);
    ui::BOOL OnMouseWheel(ui::UINT flags, short delta, ui::CPoint screen);
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);
    void OnSetFocus(ui::CWnd* previous);
    void OnClose();
    void OnCloseClicked();

    ui::CButtonST m_btnClose;
    ui::CBrush m_brBackground;
    ui::COleDropTarget m_dropTarget;
    bool m_bAcceptDrop = false;
    std::u16string m_strTitle;
    ui::CRect m_rcHeader{4, 9, 184, 59};
    // How far right the header strip is drawn while the vertical bar is hidden.
    int m_nHeaderShift = 0;
    int m_nCloseLeft = kCloseLeft;
    int m_nMouseWheelStep = 10;
    ui::HFONT m_hHeaderFont = nullptr;
    ui::HFONT m_hHeaderFontRegular = nullptr;
    int m_nLastClientHeight = 0;

  private:
    ui::CBitmap m_closeBitmaps[3];
};
