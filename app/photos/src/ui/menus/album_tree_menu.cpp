// The album tree's context menu.
#include "model/c_album.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window.h"
#include "ui/content/c_view_wnd.h"
#include "ui/menus/context_menus.h"
#include "ui/tree/c_album_tree.h"
#include "ui/tree/c_tree_ctrl_ex.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

void CAlbumTree::OnAlbumTreeRClick(NMHDR*, LRESULT* result) {
    *result = 1;  // the control shows no menu of its own
    const DWORD pos = GetMessagePos();
    const POINT screen{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
    CPoint client(screen.x, screen.y);
    ::ui::ScreenToClient(m_albumTree.GetSafeHwnd(), &client);
    const HTREEITEM item = m_albumTree.HitTest(client);
    const CAlbum* node = nullptr;
    if (item != nullptr) {
        node = reinterpret_cast<const CAlbum*>(m_albumTree.GetItemData(item));
        if (node == nullptr) {
            return;  // a row without an album node has no menu
        }
        // The menu's commands act on the active album and the pane that has the focus: the
        // row is selected anew (its notification makes the album current and drops a photo
        // selection the grid still holds, also when the row was selected already) and the tree
        // takes the focus, as a click on the row does. Delete then asks about the album.
        m_albumTree.SetFocus();
        m_albumTree.SelectItem(nullptr);
        m_albumTree.SelectItem(item);
    }
    // The new selection shows before the menu's loop takes over.
    if (CPhotosView* view = CViewWnd::currentView()) {
        view->Invalidate();
        view->UpdateWindow();
    }
    m_albumTree.Invalidate();
    m_albumTree.UpdateWindow();
    context_menu::Track(context_menu::ForAlbumTree(node), screen);
}
