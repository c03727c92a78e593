// CAlbumTree: the view in the upper part of the navigation frame. In album mode it shows the
// owner-drawn tree of the user's albums, the group albums and the contacts (CTreeCtrlEx, control
// 1001). The view owns the vertical scrolling (the tree itself never scrolls: it is as tall as
// its rows and the view moves it), passes the tree's selection on to the document, and sends
// Delete in the tree to the main content view.
//
// In import mode (SetTreeMode 1) it shows the local folder tree instead (CLocalTreeCtrl, control
// 1209): devices, Desktop, My Pictures and the drives, whose folders are listed by scans on the
// view's private pool "CAlbumTree" of one thread. The view is the scans' CDirProcessor: its
// entry callback runs on that pool and only collects folder names into the scan's batch.
//
// One album tree exists at a time; instance() answers it until its window goes. UI thread only.
// Made by the navigation frame through dynamic creation (the view deletes itself when its window
// goes).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/c_dir_processor.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/c_image_list.h"
#include "ui/tree/c_local_tree_ctrl.h"
#include "ui/tree/c_tree_ctrl_ex.h"
#include "ui/views/c_scroll_view_ex.h"

class CAlbum;
class VlTaskGroup;
class VlThreadTaskManager;

class CAlbumTree : public CScrollViewEx, public CDirProcessor {
  public:
    static constexpr ui::UINT kAlbumTreeId = 1001;
    static constexpr ui::UINT kAlbumImagesBitmap = 145;
    static constexpr int kAlbumImageCount = 17;
    static constexpr ui::UINT kLocalTreeId = 1209;
    static constexpr ui::UINT kLocalImagesBitmap = 673;
    static constexpr int kLocalImageCount = 5;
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
    // The album tree control of that view while its window exists, else null.
    static CTreeCtrlEx* liveAlbumTree();

    CTreeCtrlEx& albumTree() { return m_albumTree; }
    ui::CImageList& albumImages() { return m_albumImages; }
    ui::CFont& emphasisFont() { return m_emphasisFont; }
    int treeMode() const { return m_nTreeMode; }

    // Album mode shows the album tree and lays it out again; local mode hides it, shows the
    // local folder tree and rebuilds it.
    void SetTreeMode(int mode);

    // ---- The local folder tree (import mode) ----
    CLocalTreeCtrl& localTree() { return m_localTree; }
    // Rebuilds the whole local tree: Desktop, My Pictures, the drives, the rows down to the
    // special folders; selects My Pictures (else the first row) and queues the scans. The
    // devices are listed on the pool first and lead the tree once found.
    void PopulateLocalTree();
    // Selects and shows the row of `path`; false when there is none.
    bool SelectLocalPath(const std::u16string& path);
    // Selects the parent folder of the selected row (a drive row stays selected).
    void GoUpOneFolder();
    // Makes sure every folder from "/" down to `path` has a row (nothing for a device).
    void EnsurePathRows(int kind, const std::u16string& path);
    // Posts busy to the tree, then queues a scan of `path` `depth` levels deep.
    void QueueFolderScan(ui::HTREEITEM item, int depth, int kind, const std::u16string& path);
    // The folder or device last selected in the local tree, and its kind (-1: none yet).
    const std::u16string& currentLocalPath() const { return m_strCurrentLocalPath; }
    int currentLocalKind() const { return m_nCurrentLocalKind; }
    // Waits until every scan queued so far has ended (tests; never on a running UI loop's
    // behalf: the scans do not wait for the UI thread, so this cannot deadlock).
    void WaitForLocalScansForTesting();

    // ---- CDirProcessor: the scans' callbacks, on the pool ----
    void OnBeginScan() override {}
    bool ContinueScan() override { return true; }
    // Adds a folder's name to the scan's batch (`context`); files, "." and ".." are passed over.
    bool OnEntry(const VlFindData& data, const VlPath& path, void* context,
                 std::uintptr_t argument) override;
    void OnEndScan(const VlPath&) override {}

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
    // A right click on the album tree: the row under the pointer is selected and its context
    // menu opens (ui/menus).
    void OnAlbumTreeRClick(ui::NMHDR* header, ui::LRESULT* result);
    ui::LRESULT OnTreeSize(ui::WPARAM wParam, ui::LPARAM lParam);
    void OnLocalTreeItemExpanded(ui::NMHDR* header, ui::LRESULT* result);
    void OnLocalTreeSelChanged(ui::NMHDR* header, ui::LRESULT* result);

  private:
    void createFonts();
    void createImageList();
    void createLocalTree();
    // Steps of the rebuild.
    void clearLocalTree();
    struct NotedScan {
        ui::HTREEITEM item;
        int depth;
        int kind;
        std::u16string path;
    };
    ui::HTREEITEM addTopRow(const std::u16string& text, int image, int kind,
                            const std::u16string& path);
    // Scrolls the row into view: its top when it starts above, its bottom when it ends below.
    void scrollRowIntoView(ui::CTreeCtrl& tree, ui::HTREEITEM item);
    VlTaskGroup& scanGroup();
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

    CLocalTreeCtrl m_localTree;
    ui::CImageList m_localImages;
    // The mount points the last rebuild listed as drive rows.
    std::vector<std::u16string> m_drivePaths;
    std::u16string m_strCurrentLocalPath;
    int m_nCurrentLocalKind = -1;
    bool m_bLoading = false;
    // The scans' pool and their group (one task at a time, deleted when done), made on first use.
    std::unique_ptr<VlThreadTaskManager> m_pTaskManager;
    std::unique_ptr<VlTaskGroup> m_pTaskGroup;
    // Serialises the scans' callbacks.
    std::mutex m_scanLock;
};
