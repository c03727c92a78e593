// CAlbumTree: the view in the upper part of the navigation frame. In album mode it shows the
// owner-drawn tree of the user's albums, the group albums and the contacts (CTreeCtrlEx, control
// 1001). The view owns the vertical scrolling (the tree itself never scrolls: it is as tall as
// its rows and the view moves it), passes the tree's selection on to the document, and sends
// Delete in the tree to the main content view.
//
// One album tree exists at a time; instance() answers it until its window goes. UI thread only.
// Made by the navigation frame through dynamic creation (the view deletes itself when its window
// goes).
#pragma once

#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/c_image_list.h"
#include "ui/tree/c_tree_ctrl_ex.h"
#include "ui/views/c_scroll_view_ex.h"

class CAlbum;

class CAlbumTree : public CScrollViewEx {
  public:
    static constexpr ui::UINT kAlbumTreeId = 1001;
    static constexpr ui::UINT kAlbumImagesBitmap = 145;
    static constexpr int kAlbumImageCount = 17;
    // Rows are 20 pixels; the two 33-pixel root rows add 13 each.
    static constexpr int kRowHeight = 20;
    static constexpr int kRootRowsExtra = 26;
    static constexpr int kIndentPerLevel = 15;
    // Modes of SetTreeMode.
    static constexpr int kAlbumMode = 0;
    static constexpr int kLocalMode = 1;

    CAlbumTree();
    ~CAlbumTree() override;

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // The album tree view, or null when none exists.
    static CAlbumTree* instance();

    CTreeCtrlEx& albumTree() { return m_albumTree; }
    ui::CImageList& albumImages() { return m_albumImages; }
    ui::CFont& emphasisFont() { return m_emphasisFont; }
    int treeMode() const { return m_nTreeMode; }

    // Album mode shows the album tree and lays it out again. The local folder tree of import
    // mode is not part of this view yet: that mode hides the album tree and shows nothing.
    void SetTreeMode(int mode);

    // Selects the album's row after clearing the selection, so that the selection notification
    // fires even for the row already selected. Nothing for an album without a row.
    static void SelectAlbumItem(CAlbum* album, CTreeCtrlEx& tree);

    // A wheel turn over the tree, wherever the focus is: scrolls this view.
    void OnTreeMouseWheel(ui::UINT flags, short delta, ui::CPoint screen);

    // The content height in album mode: 20 x (1 + the visible rows after the user's album
    // root) + 26, or 26 without that row.
    int AlbumContentHeight();

    // Moves the content, then keeps the tree as wide as the client and as tall as the client
    // plus the scroll position, so its rows follow.
    void ScrollBy(int dx, int dy, ui::UINT flags = kScrollFlags) override;

    void OnDraw(ui::CDC*) override {}
    ui::BOOL PreCreateWindow(ui::CREATESTRUCT& cs) override;

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    void OnSize(ui::UINT type, int cx, int cy);
    void OnKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    void OnMouseMove(ui::UINT flags, ui::CPoint point);
    void OnSetFocus(ui::CWnd* previous);
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);
    void OnDestroy();
    void OnAlbumTreeSelChanged(ui::NMHDR* header, ui::LRESULT* result);
    void OnAlbumTreeKeyDown(ui::NMHDR* header, ui::LRESULT* result);
    ui::LRESULT OnTreeSize(ui::WPARAM wParam, ui::LPARAM lParam);

  private:
    void createFonts();
    void createImageList();
    void setItemStyles();
    // The layout of VLM_TREE_SIZE: the content size, then the root buttons.
    void layout();
    // The tree spans the client width and the client height plus the scroll position.
    void sizeTree();
    ui::CWnd* currentTree();

    CTreeCtrlEx m_albumTree;
    ui::CImageList m_albumImages;
    ui::CFont m_treeFont;
    ui::CFont m_rootFont;
    ui::CFont m_emphasisFont;
    int m_nTreeMode = kAlbumMode;
};
