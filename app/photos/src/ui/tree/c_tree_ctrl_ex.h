// CTreeCtrlEx: the owner-drawn tree of the user's albums, the group-album roots and the
// contacts inside the album tree view. It draws every row itself, carries three small buttons on
// the root rows ("New album", "New group album", "Address book"), lets the user drag an album
// onto another album, a group root or a contact, takes photos dragged from the photo views
// (DragOverPhotos, DropPhotos) and files and folders dropped from other programs (its OLE drop
// target). It is the album set's AlbumTreeSink: items are the tree's item handles.
//
// Exactly one exists at a time; instance() answers it while it lives. Every item's data is the
// album node it shows (CAlbum, borrowed from the album set). The parent window is the album
// tree view (a CScrollViewEx), which it scrolls at the edges while something is dragged; any
// other parent simply is not scrolled. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "draw/c_virtual_button.h"
#include "platform/ui/controls/c_tree_ctrl.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/shell/c_ole_drop_target.h"
#include "ports/album_tree_sink.h"

class CAlbum;
class CAlbumSet;
class CScrollViewEx;

// The tree control's own procedure, then VLM_TREE_SIZE posted to the parent when rows were
// added, removed, expanded, or revealed by selecting an item under a collapsed parent: the
// trees' views size their scroll bars from it.
ui::LRESULT TreeProcTellingSize(ui::CTreeCtrl& tree, ui::UINT message, ui::WPARAM wParam,
                                ui::LPARAM lParam);

class CTreeCtrlEx : public ui::CTreeCtrl, public AlbumTreeSink {
  public:
    // How one kind of row looks. Line and separator colours are kept with the style but not
    // drawn. Image indexes are into the tree's normal image list; -1 none.
    struct ItemStyle {
        ui::COLORREF backColour = 0xFFFFFF;
        ui::COLORREF textColour = 0x000000;
        ui::COLORREF secondBackColour = 0xFFFFFF;
        ui::COLORREF secondTextColour = 0x000000;
        ui::COLORREF lineColour = 0xFFFFFF;
        ui::COLORREF secondLineColour = 0xFFFFFF;
        ui::COLORREF separatorColour = 0xFFFFFF;
        int collapsedImage = -1;
        int expandedImage = -1;
        bool showItemImage = true;
        ui::CFont* font = nullptr;  // none: the control's font; borrowed
        int gap = 0;
    };

    // Rows are drawn 20 pixels high; taller rows use their bottom 20 pixels.
    static constexpr int kRowHeight = 20;
    static constexpr int kButtonSize = 18;
    static constexpr int kButtonRightMargin = 9;
    // Pointer travel (either axis) past which a press on a row starts an album drag.
    static constexpr int kDragThreshold = 5;
    // Band at the view's top and bottom edge that scrolls it while photos or files are dragged.
    static constexpr int kEdgeScrollBand = 30;
    static constexpr ui::UINT kCopyCursorId = 453;
    static constexpr ui::UINT kNewAlbumBitmaps[3] = {429, 430, 431};
    static constexpr ui::UINT kAddressBookBitmaps[3] = {628, 629, 630};
    static constexpr ui::UINT kGroupRefusesPhotosText = 761;
    // The cut album's row is washed with white at this constant alpha.
    static constexpr int kCutWashAlpha = 150;
    // Longer side of the thumbnail that follows the pointer while photos are dragged.
    static constexpr int kPhotoDragThumbnail = 50;
    enum Button { kNewAlbumButton = 0, kNewGroupAlbumButton = 1, kAddressBookButton = 2 };

    CTreeCtrlEx();
    ~CTreeCtrlEx() override;

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // The one tree control, or null.
    static CTreeCtrlEx* instance();

    // The album set whose nodes the items carry (borrowed; must outlive the control's use).
    // Without one, the current album, the cut album and the drops are taken from the main
    // content view's set when it exists.
    void setAlbumSet(CAlbumSet* albumSet) { m_pAlbumSet = albumSet; }
    CAlbumSet* albumSet() const;

    using ui::CTreeCtrl::DeleteItem;
    using ui::CTreeCtrl::EnsureVisible;
    using ui::CTreeCtrl::InsertItem;
    using ui::CTreeCtrl::SetItemData;
    using ui::CTreeCtrl::SetItemHeight;
    using ui::CTreeCtrl::SetItemState;
    using ui::CTreeCtrl::SortChildren;

    // ---- AlbumTreeSink ----
    Item InsertItem(const std::u16string& text, int image, int selectedImage, Item parent) override;
    void SetItemHeight(Item item, int height) override;
    void SetItemData(Item item, CAlbum* album) override;
    void SetItemState(Item item, uint32_t state, uint32_t mask) override;
    void DeleteItem(Item item) override;
    void EnsureVisible(Item item) override;
    void SortChildren(Item parent) override;
    void SelectAlbumItem(CAlbum* album) override;
    void Repaint() override;

    // ---- Operations of the album tree ----
    // Expands the item and, depth first, every descendant.
    void ExpandAll(ui::HTREEITEM item);
    // 1 + the number of visible items after `item`.
    int CountVisibleFrom(ui::HTREEITEM item) const;
    // Sorts the parent's children in album order (rank, then name).
    void SortChildrenCB(ui::HTREEITEM parent);
    // The user's album root's item; none before the album set has one.
    ui::HTREEITEM GetUserRootItem() const;
    // Photos from a photo view over the tree (tree client coordinates, MK_* key flags).
    void DragOverPhotos(ui::UINT keyFlags, int x, int y);
    void DropPhotos(ui::UINT keyFlags);
    // The main content view's photo drag left the tree.
    void CancelPhotoDrag();
    // On the selected row: read on a contact row clears every child album's unread flag;
    // unread on another user's album that is read makes it unread.
    void SetSelectedReadState(bool read);
    // Files and folders dragged from other programs (tree client coordinates), as the OLE
    // drop target passes them on: DROPEFFECT_COPY for a non-empty list; over a row whose album
    // takes no photos and is no group album (or over no row) the target is the user's album
    // root. A drop on a group album closed to photos warns (string 761) and imports nothing;
    // otherwise folders and files are imported through the main content view. TRUE when the
    // import started.
    ui::DWORD OnOleDragEnter(ui::COleDataObject* data, ui::DWORD keyState, ui::CPoint point);
    ui::DWORD OnOleDragOver(ui::COleDataObject* data, ui::DWORD keyState, ui::CPoint point);
    void OnOleDragLeave();
    ui::BOOL OnOleDrop(ui::COleDataObject* data, ui::DWORD dropEffect, ui::CPoint point);
    // Copies the item (when `includeItem`) or only its children, with texts, images, item data
    // and every descendant, to the root level of `destination`, expanding each copied item.
    void CopySubtreeTo(ui::CTreeCtrl& destination, ui::HTREEITEM item, bool includeItem) const;

    // ---- Look ----
    ItemStyle& rootStyle() { return m_styles[0]; }
    ItemStyle& selectedStyle() { return m_styles[1]; }
    ItemStyle& otherStyle() { return m_styles[2]; }
    void SetRootIndent(bool indent) { m_bRootIndent = indent; }
    // Pixels per level; negative: the control's own indent.
    void SetIndentPerLevel(int indent) { m_nIndent = indent; }
    // The bold font of unread albums and of the group roots (borrowed).
    void SetBoldFont(ui::CFont* font) { m_pBoldFont = font; }
    // Places the three buttons on their rows again.
    void PlaceButtons();

    // ---- State, for the view and tests ----
    ui::HTREEITEM dragItem() const { return m_hDragItem; }
    ui::HTREEITEM dropTarget() const { return m_hDropTarget; }
    ui::HTREEITEM oleDropTarget() const { return m_hOleTarget; }
    bool isDragging() const { return m_bDragging; }
    bool isPhotoDrag() const { return m_bPhotoDrag; }
    int pressedButton() const { return m_nPressedButton; }
    CVirtualButton& button(int index) { return m_buttons[index]; }
    ui::HCURSOR arrowCursor() const { return m_hArrowCursor; }
    ui::HCURSOR noDropCursor() const { return m_hNoDropCursor; }
    ui::HCURSOR copyCursor() const { return m_hCopyCursor; }

    // Compares two items' album nodes for TVM_SORTCHILDRENCB.
    static int CompareAlbums(ui::LPARAM first, ui::LPARAM second, ui::LPARAM sort);

    ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override;
    ui::INT_PTR OnToolHitTest(ui::CPoint point, ui::TOOLINFO* ti) const override;

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);
    void OnPaint();
    void OnLButtonDown(ui::UINT flags, ui::CPoint point);
    void OnMouseMove(ui::UINT flags, ui::CPoint point);
    void OnLButtonUp(ui::UINT flags, ui::CPoint point);
    void OnCaptureChanged(ui::CWnd* wnd);
    // Ends a press on a row and any drag it began: drop highlight, edge scrolling and state.
    void endPress();
    void OnLButtonDblClk(ui::UINT flags, ui::CPoint point);
    void OnMouseLeave();
    void OnSize(ui::UINT type, int cx, int cy);
    void OnKeyDown(ui::UINT key, ui::UINT repeat, ui::UINT flags);
    ui::BOOL OnMouseWheel(ui::UINT flags, short delta, ui::CPoint point);
    void OnSetFocus(ui::CWnd* old);
    void OnKillFocus(ui::CWnd* next);

  private:
    // The OLE drop target forwards to the control.
    class DropTarget : public ui::COleDropTarget {
      public:
        explicit DropTarget(CTreeCtrlEx& owner) : m_owner(owner) {}
        ui::DWORD OnDragEnter(ui::CWnd* wnd, ui::COleDataObject* data, ui::DWORD keyState,
                              ui::CPoint point) override;
        ui::DWORD OnDragOver(ui::CWnd* wnd, ui::COleDataObject* data, ui::DWORD keyState,
                             ui::CPoint point) override;
        void OnDragLeave(ui::CWnd* wnd) override;
        ui::BOOL OnDrop(ui::CWnd* wnd, ui::COleDataObject* data, ui::DWORD dropEffect,
                        ui::CPoint point) override;

      private:
        CTreeCtrlEx& m_owner;
    };

    CAlbum* albumOf(ui::HTREEITEM item) const;
    const ItemStyle& styleOf(ui::HTREEITEM item) const;
    int indentPerLevel() const;
    int depthOf(ui::HTREEITEM item) const;
    // The expand glyph's rectangle of the item's row (empty when the style has none).
    ui::CRect glyphRect(ui::HTREEITEM item) const;
    void drawRow(ui::CDC* dc, ui::HTREEITEM item, int depth, const ui::CRect& itemRect);
    void drawDragFeedback(ui::CDC* dc);
    // The first selected photo as a small thumbnail above the pointer, with the count.
    void drawPhotoDragFeedback(ui::CDC* dc);
    bool canDragAsAlbum(ui::HTREEITEM item) const;
    bool canDragToContact(ui::HTREEITEM item) const;
    bool isValidAlbumTarget(ui::HTREEITEM target) const;
    void dragAlbumTo(ui::CPoint point);
    void scrollParentAtEdges(ui::CPoint point);
    void edgeAutoScroll(ui::CPoint point);
    CScrollViewEx* parentView() const;
    void fireButton(int index);

    static CTreeCtrlEx* s_instance;

    CAlbumSet* m_pAlbumSet = nullptr;
    ItemStyle m_styles[3];
    bool m_bRootIndent = true;
    int m_nIndent = -1;
    ui::CFont* m_pBoldFont = nullptr;
    ui::HTREEITEM m_hDragItem = nullptr;
    ui::HTREEITEM m_hDropTarget = nullptr;
    bool m_bDragging = false;
    ui::CPoint m_ptDrag;
    bool m_bButtonDownOnItem = false;
    int m_nPressedButton = -1;
    bool m_bPhotoDrag = false;
    bool m_bTracking = false;
    bool m_bFilesHaveImage = false;
    bool m_bFilesHaveFolder = false;
    ui::HTREEITEM m_hOleTarget = nullptr;
    ui::HCURSOR m_hArrowCursor = nullptr;
    ui::HCURSOR m_hNoDropCursor = nullptr;
    ui::HCURSOR m_hCopyCursor = nullptr;
    CVirtualButton m_buttons[3];
    DropTarget m_dropTarget{*this};
};
