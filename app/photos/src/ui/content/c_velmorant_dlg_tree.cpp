// The content view's side of the album tree: readiness, the tree's selection, the rows' updates
// and the album and contact commands that start from the tree.
#include <filesystem>

#include "datastore/contact/vl_contact.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/log/vl_log.h"
#include "framework/log/vl_log_manager.h"
#include "mirror/ds_cache.h"
#include "model/c_contact.h"
#include "model/c_contact_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/ui/controls/common_controls.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "ui/contacts/c_contact_edit_dlg.h"
#include "ui/contacts/c_manage_contacts_dialog.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/dialogs/c_album_dialogs.h"
#include "ui/dialogs/c_educational_dlg.h"
#include "ui/frame/c_main_frame.h"
#include "ui/frame/c_nav_frame.h"
#include "ui/options/options_support.h"
#include "ui/share/c_share_requests_dlg.h"
#include "ui/tree/c_album_tree.h"
#include "ui/tree/c_tree_ctrl_ex.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

// Global preference: new albums are made public.
constexpr int kPrefMakeNewAlbumsPublic = 4;
// Index compared with the tab control's selected tab in UpdateZoomControls.
constexpr int kTreeImagesTab = 1;

// Gives null both for a null album and for an album that has no row, so callers can pass any album
// pointer and test only the result.
HTREEITEM treeItemOf(const CAlbum* album) {
    return album != nullptr ? reinterpret_cast<HTREEITEM>(album->getTreeItem()) : nullptr;
}

// The album tree control while it is the main frame's last focused pane.
bool treeIsLastPane() {
    CMainFrame* frame = CMainFrame::instance();
    CTreeCtrlEx* tree = CAlbumTree::liveAlbumTree();
    // The null tests matter: without them, a missing tree and a frame with no last pane would
    // compare equal and count as focus in the tree.
    return frame != nullptr && tree != nullptr && frame->lastActivePane() == tree;
}

// Changes only the disabled look. With repaint false, the caller must invalidate the button
// itself, as UpdateZoomControls does for its whole group at the end. A missing button is ignored.
void setGreyed(CButtonST* button, bool greyed, bool repaint) {
    if (button == nullptr) {
        return;
    }
    button->SetDisabledLook(greyed);
    if (repaint) {
        button->Invalidate(FALSE);
    }
}

}  // namespace

// ---- Set-up and readiness ----------------------------------------------------------------------

void CVelmorantDlg::AttachAlbumTree() {
    CTreeCtrlEx* tree = CAlbumTree::liveAlbumTree();
    if (tree == nullptr) {
        return;
    }
    // The empty tree's TVGN_ROOT is none: the album set's rows without a parent go to the top.
    const HTREEITEM root = tree->GetRootItem();
    tree->setAlbumSet(&m_albumSet);
    m_albumSet.setTree(tree, reinterpret_cast<AlbumTreeSink::Item>(root));
    tree->ExpandAll(root);
    SetFocus();
    if (CNavFrame* nav = CNavFrame::instance()) {
        nav->SetActiveView(CAlbumTree::instance());
    }
}

// Brings the view to life once the albums are loaded: status texts first, then the tree's expanded
// state, then the saved selection. The hint and the messages to the frame come last because they
// rely on a view that is already filled.
void CVelmorantDlg::OnStoreReady() {
    for (CAlbum* album : m_albumSet.getAlbums()) {
        album->updateStatusText(false, false);
    }
    CTreeCtrlEx* tree = CAlbumTree::liveAlbumTree();
    CAlbum* root = m_albumSet.getRootAlbum();
    if (tree != nullptr) {
        if (HTREEITEM rootItem = treeItemOf(root)) {
            tree->SelectSetFirstVisible(rootItem);
        }
        // A root that is absent, or has no row yet, gives a null item and is passed over.
        for (CAlbum* node : {root, m_albumSet.getContactsRoot(), m_albumSet.getGroupRoot()}) {
            if (HTREEITEM item = treeItemOf(node)) {
                tree->ExpandAll(item);
            }
        }
    }
    m_tabCtrl.EnableWindow(TRUE);

    CAlbum* selected = nullptr;
    if (VlPhotosDesktopPreferences* prefs = GetDesktopPreferences()) {
        const VlPath& path = prefs->getAlbumTreeSelection();
        // An empty path means that no selection was saved. A saved path whose album can't be found
        // also leaves the pointer null, and both cases fall back to the root album below.
        if (!path.getText().empty()) {
            selected = m_albumSet.findAlbumByPath(path);
        }
    }
    if (tree != nullptr) {
        CAlbumTree::SelectAlbumItem(selected != nullptr ? selected : root, *tree);
    }

    // The hint may run a modal dialog, so the messages below are not posted until the user has
    // closed it.
    MaybeShowFirstAlbumHint();
    CMainFrame* frame = CMainFrame::instance();
    // Looked up and tested after the dialog, since the user may have started to quit while it was
    // open.
    if (frame != nullptr && !frame->isQuitting()) {
        frame->PostMessage(CMainFrame::kMainViewReadyMsg, 0, 0);
        frame->PostMessage(CMainFrame::kOfferUpdateMsg, 0, 0);
    }
}

// ---- The tree's selection ----------------------------------------------------------------------

void CVelmorantDlg::OnAlbumTreeSelChanged(HTREEITEM item) {
    CAlbum* current = m_albumSet.getCurrentAlbum();
    // True only when the image view is showing and the selected row already belongs to the current
    // album. Membership is tested before the album's row is read, so a current album that has left
    // the set is not dereferenced.
    const bool keep = CViewWnd::currentViewMode() == CViewWnd::kImage && current != nullptr &&
                      m_albumSet.containsAlbum(current) && treeItemOf(current) == item;
    CAlbum* album = m_albumSet.findAlbumByTreeItem(reinterpret_cast<AlbumTreeSink::Item>(item));
    if (album != nullptr && m_albumSet.getRootAlbum() != nullptr) {
        // The tree album and the current album are set together, so GetActiveAlbum gives the same
        // answer whichever pane was last in use. Both must be set before OnSelectionChanged,
        // because the button rules it runs read them.
        m_albumSet.setTreeAlbum(album);
        m_albumSet.setCurrentAlbum(album, keep);
        if (CTreeCtrlEx* tree = CAlbumTree::liveAlbumTree()) {
            tree->EnsureVisible(item);
        }
        if (CPhotosView* view = CViewWnd::currentView()) {
            view->SetShownAlbum(album);
        }
        OnSelectionChanged();
    }
    // Outside the condition, so that the caption is refreshed even when the row matches no album.
    UpdateImageViewCaption();
}

void CVelmorantDlg::OnSelectionChanged() {
    UpdateRotateButtons();
    UpdateDeleteButton();
    NotifyRightPaneSelection();
    UpdateZoomControls();
    UpdateImageViewCaption();
}

void CVelmorantDlg::UpdateRotateButtons() {
    // Rotation works on selected photos, so it is greyed while the tree is the last pane, even if
    // photos are still selected in the view.
    const bool greyed =
        IsEditingPhoto() || treeIsLastPane() || !m_albumSet.anySelectedInMyOrGroupAlbum();
    setGreyed(button(kRotateRightId), greyed, true);
    setGreyed(button(kRotateLeftId), greyed, true);
}

void CVelmorantDlg::UpdateDeleteButton() {
    CButtonST* del = button(kDeleteId);
    CAlbum* active = GetActiveAlbum();
    // An album that has left the set is only compared as a pointer. The early return keeps the
    // tests below from reading it.
    if (active != nullptr && !m_albumSet.containsAlbum(active)) {
        setGreyed(del, true, false);
        return;
    }
    bool greyed = false;
    // Selected photos decide only while the tree is not the last pane. With three photos selected
    // and the tree last used, the button follows the album's own rule instead.
    if (!treeIsLastPane() && m_albumSet.hasSelection()) {
        greyed = !m_albumSet.allSelectedModifiable();
    } else if (active == nullptr) {
        // Neither photos nor an album are there to delete.
        greyed = true;
    } else if (active->getKind() == CAlbumCommon::kKindContact) {
        // Tested ahead of the read-only rule, so a contact's node keeps the button enabled
        // whatever isReadOnly would answer.
        greyed = false;
    } else {
        greyed = active->isReadOnly();
    }
    setGreyed(del, greyed, true);
}

// Works out two separate states: greyed for the zoom buttons and slider, nothingToShow for the
// slideshow button. A selection enables both.
void CVelmorantDlg::UpdateZoomControls() {
    bool nothingToShow = true;
    bool greyed = false;
    if (m_albumSet.hasSelection()) {
        nothingToShow = false;
    } else if (m_tabCtrl.m_nSelected == kTreeImagesTab &&
               CViewWnd::currentViewMode() != CViewWnd::kImport) {
        // On this tab with no photo selected, zoom is greyed and nothingToShow keeps its initial
        // true, so the slideshow button is disabled as well, even if the album has photos.
        greyed = true;
    } else {
        CAlbum* current = m_albumSet.getCurrentAlbum();
        // Zoom stays enabled here; only the slideshow depends on the current album having photos.
        nothingToShow = current == nullptr || !current->hasPhotosInTree();
    }
    setGreyed(button(kZoomOutId), greyed, false);
    setGreyed(button(kZoomInId), greyed, false);
    m_slider.SetEnabled(!greyed);
    if (m_slider.m_hWnd != nullptr) {
        m_slider.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE);
    }
    if (CNavFrame* nav = CNavFrame::instance()) {
        nav->SetSlideshowButtonDisabled(nothingToShow);
    }
    // The zoom buttons were set without a repaint above, so they are invalidated here. The actions
    // button is repainted with them, though its state is not changed in this method.
    for (UINT id : {kZoomOutId, kZoomInId, kActionsId}) {
        if (CButtonST* control = button(id)) {
            control->Invalidate(FALSE);
        }
    }
}

// ---- Rows that change --------------------------------------------------------------------------

namespace {

// Steps shared by albums and contact nodes: a new display name is taken and re-sorted among the
// siblings; answers whether the name changed.
bool takeDisplayName(CAlbum& album) {
    const std::u16string name = album.getDisplayName();
    if (name == album.getName()) {
        return false;
    }
    album.setName(name);
    // This sorts the album set's own children. The rows in the tree control are sorted separately
    // by UpdateAlbumTreeItem, which needs the true returned here.
    if (album.getParent() != nullptr) {
        album.getParent()->sortChildren();
    }
    return true;
}

}  // namespace

void CVelmorantDlg::OnAlbumUpdated(CAlbum* album) {
    if (album == nullptr) {
        return;
    }
    // Asked once and passed on: a second call would answer false, because the new name has already
    // been taken, and the row would not be re-sorted.
    const bool nameChanged = takeDisplayName(*album);
    UpdateAlbumTreeItem(album, nameChanged);
    NotifyPaneAlbumUpdated(album);
    album->updateStatusText(false, true);
    if (CPhotosView* view = CViewWnd::currentView()) {
        view->OnAlbumUpdated(album, nameChanged);
    }
    UpdateImageViewCaption();
}

void CVelmorantDlg::UpdateAlbumTreeItem(CAlbum* album, bool nameChanged) {
    CTreeCtrlEx* tree = CAlbumTree::liveAlbumTree();
    HTREEITEM item = treeItemOf(album);
    if (tree == nullptr || item == nullptr) {
        return;
    }
    const int image = getAlbumIconIndex(album);
    // The same icon serves the normal and the selected state.
    tree->SetItemImage(item, image, image);
    const std::u16string name = album->getDisplayName();
    tree->SetItemText(item, name.c_str());
    // Sorting comes after the new text is set, and is skipped when only the icon or status
    // changed.
    if (nameChanged) {
        tree->SortChildrenCB(tree->GetParentItem(item));
    }
}

// Takes the same path as OnAlbumUpdated, but for the tree node that stands for a contact. A
// contact without a node returns early, so neither the view nor the pane hears of it.
void CVelmorantDlg::OnAlbumChanged(VlContact* contact) {
    if (contact == nullptr) {
        return;
    }
    CContact* shown = CContact::fromObject(*contact);
    CAlbum* node = shown != nullptr ? shown->getNode() : nullptr;
    if (node == nullptr) {
        return;
    }
    const bool nameChanged = takeDisplayName(*node);
    UpdateAlbumTreeItem(node, nameChanged);
    node->updateStatusText(false, false);
    if (CPhotosView* view = CViewWnd::currentView()) {
        view->OnAlbumUpdated(node, nameChanged);
    }
    NotifyPaneContactUpdated(contact);
    UpdateImageViewCaption();
}

// ---- Wheel and collapsing ----------------------------------------------------------------------

void CVelmorantDlg::RouteMouseWheel(UINT flags, short delta, int x, int y) {
    // The wheel goes to the window under the pointer, not the focused one: the tree is tried
    // first, then the photos view, then the right pane. The point is in screen coordinates, so
    // each client rectangle is converted before the test. A 200 by 400 client area at screen
    // position 100, 50 covers x from 100 up to but not including 300.
    CAlbumTree* treeView = CAlbumTree::instance();
    if (treeView != nullptr && treeView->m_hWnd != nullptr) {
        CRect client;
        treeView->GetClientRect(&client);
        treeView->ClientToScreen(&client);
        if (client.PtInRect(CPoint(x, y))) {
            treeView->OnTreeMouseWheel(flags, delta, CPoint(x, y));
            return;
        }
    }
    CPhotosView* view = CViewWnd::currentView();
    if (view != nullptr && view->m_hWnd != nullptr) {
        CRect client;
        view->GetClientRect(&client);
        view->ClientToScreen(&client);
        if (client.PtInRect(CPoint(x, y))) {
            // The delta travels as a 16-bit pattern in the high word: -120 becomes 0xFF88, which
            // the receiver reads back as a signed value. The point stays in screen coordinates, as
            // WM_MOUSEWHEEL expects.
            view->SendMessage(WM_MOUSEWHEEL, MAKEWPARAM(flags, static_cast<WORD>(delta)),
                              MAKELPARAM(x, y));
            return;
        }
    }
    RoutePaneMouseWheel(flags, delta, x, y);
}

void CVelmorantDlg::CollapseContacts() {
    CTreeCtrlEx* tree = CAlbumTree::liveAlbumTree();
    HTREEITEM contacts = treeItemOf(m_albumSet.getContactsRoot());
    if (tree == nullptr || contacts == nullptr) {
        return;
    }
    // Collapses each contact's own row; the contacts root above them keeps its state.
    for (HTREEITEM child = tree->GetChildItem(contacts); child != nullptr;
         child = tree->GetNextSiblingItem(child)) {
        tree->Expand(child, TVE_COLLAPSE);
    }
}

// ---- Commands started from the tree ------------------------------------------------------------

CAlbum* CVelmorantDlg::GetActiveAlbum() {
    // The tree's album and the current album can differ, so commands act on the one belonging to
    // the pane last used. Either may be null, and callers must test for it.
    return treeIsLastPane() ? m_albumSet.getTreeAlbum() : m_albumSet.getCurrentAlbum();
}

// Asks for a name and parent, creates the album in the store, then optionally fills it with the
// selected photos. Nothing happens before the store is ready or while the import view is showing.
void CVelmorantDlg::NewAlbum(bool fromSelection, bool dialogFlag, bool group) {
    DsCache* mirror = storeMirror();
    if (mirror == nullptr || !mirror->readyPosted() ||
        CViewWnd::currentViewMode() == CViewWnd::kImport) {
        return;
    }
    CAlbumTree* treeView = CAlbumTree::instance();
    AlbumChoice choice;
    choice.albums = &m_albumSet;
    choice.root = m_albumSet.getRootAlbum();
    choice.images = treeView != nullptr ? &treeView->albumImages() : nullptr;
    choice.active = m_albumSet.getCurrentAlbum() != nullptr ? GetActiveAlbum() : nullptr;
    CNewAlbumDialog dialog(choice, dialogFlag, group, this);
    if (dialog.DoModal() != IDOK) {
        // Item indexes serve to find the parent chosen in the dialog. They are reset on cancel
        // here, and otherwise only at the end, after the lookup has used them.
        m_albumSet.resetItemIndexes();
        return;
    }
    // Taken now: creating the album may make it current, which clears the selection.
    struct Picked {
        VlPhoto* photo;
        bool mine;
    };
    std::vector<Picked> picked;
    if (fromSelection) {
        for (const CAlbumSet::Entry& entry : m_albumSet.getSelection()) {
            // Entries with no stored photo behind them are left out.
            if (entry.photo != nullptr && entry.photo->getStoredPhoto() != nullptr) {
                picked.push_back({entry.photo->getStoredPhoto(),
                                  entry.album != nullptr && entry.album->isMine()});
            }
        }
    }
    mirror->beginImport(false, true);

    // A group album goes directly under the root. Otherwise the dialog's index picks the parent,
    // and an index that matches no album falls back to the root.
    CAlbum* parent =
        group ? m_albumSet.getRootAlbum() : m_albumSet.findAlbumByItemIndex(dialog.m_parentIndex);
    if (parent == nullptr) {
        parent = m_albumSet.getRootAlbum();
    }
    VlAlbum* parentStored = parent != nullptr ? parent->getStoredAlbum() : nullptr;
    const VlPhotosDesktopGlobalPreferences* global = options_support::globalPreferences();
    // Without the global preferences, the new album is not made public.
    const bool makePublic = global != nullptr && global->getPref(kPrefMakeNewAlbumsPublic);
    CAlbum* created = nullptr;
    if (parentStored != nullptr) {
        const VlPath path =
            mirror->createAlbum(dialog.m_name, makePublic, group, parentStored->getPath());
        // An empty path means no album was created; the pointer then stays null and the photos are
        // not added.
        if (!path.getText().empty()) {
            created = m_albumSet.findAlbumByPath(path);
        }
    }

    if (created != nullptr && created->getStoredAlbum() != nullptr && fromSelection) {
        mirror->setImportStarting(false);
        VlAlbum& target = *created->getStoredAlbum();
        for (const Picked& each : picked) {
            // Ownership was judged by the album each photo was selected in: a photo from the
            // user's own album is inserted as it is, one from elsewhere is copied.
            if (each.mine) {
                target.insertFile(each.photo, nullptr);
            } else {
                mirror->copyPhotoToAlbum(*each.photo, target, nullptr);
            }
        }
    }

    VlPhotosDesktopPreferences* prefs = GetDesktopPreferences();
    if (group && prefs != nullptr && prefs->showGroupAlbumCreatedDialog) {
        CNextStepsDialog nextSteps(this);
        nextSteps.DoModal();
        // The block is entered only while the preference is true, so an unticked box gives true
        // again and nothing is saved. A ticked box gives false, which is stored and then saved if
        // there is a session.
        const bool show = nextSteps.m_dontShow == 0;
        if (show != prefs->showGroupAlbumCreatedDialog) {
            prefs->showGroupAlbumCreatedDialog = show;
            if (VlDatastoreSession* session = mirror->applicationSession()) {
                session->saveObject(*prefs);
            }
        }
    }
    m_albumSet.resetItemIndexes();
}

void CVelmorantDlg::RenameActiveAlbum() {
    if (CViewWnd::currentViewMode() == CViewWnd::kImport) {
        return;
    }
    CAlbum* album = GetActiveAlbum();
    if (album == nullptr) {
        return;
    }
    // A contact's node has no album name to change, so the command opens the contact's details
    // instead.
    if (album->getKind() == CAlbumCommon::kKindContact) {
        EditActiveContact();
        return;
    }
    // F2 comes without the menu's enable rule: only the owner renames an album, and a
    // read-only album keeps its name.
    VlAlbum* stored = album->getStoredAlbum();
    if (stored == nullptr || !album->isMine() || album->isReadOnly()) {
        return;
    }
    CRenameAlbumDlg dialog(album->isGroupAlbum(), this);
    dialog.m_name = album->getDisplayName();
    if (dialog.DoModal() == IDOK) {
        // Only the stored album is renamed here; the row takes the new name when OnAlbumUpdated
        // runs.
        stored->setName(dialog.m_name, true);
    }
}

// Answers whether the drop landed on a contact, not whether anything was shared: cancelling the
// dialog or dropping an album with no stored counterpart still gives true.
bool CVelmorantDlg::ShareAlbumByDrop(CAlbum* contactNode, CAlbum* album) {
    VlContact* contact = contactNode != nullptr ? contactNode->getContact() : nullptr;
    if (contact == nullptr) {
        return false;
    }
    CShareDragDropDialog dialog(this);
    dialog.m_sendNotification = m_bShareDropNotify ? 1 : 0;
    if (dialog.DoModal() != IDOK) {
        return true;
    }
    // Kept as the next drop's starting choice, but only after OK; a cancelled dialog leaves the
    // earlier choice.
    m_bShareDropNotify = dialog.m_sendNotification != 0;
    DsCache* mirror = storeMirror();
    VlDatastoreSession* session = mirror != nullptr ? mirror->applicationSession() : nullptr;
    VlAlbum* stored = album != nullptr ? album->getStoredAlbum() : nullptr;
    if (session == nullptr || stored == nullptr) {
        return true;
    }
    // The album can be read without another test, because a null album would have left stored null
    // and returned above.
    const bool restricted = album->getShareState() == 2 && album->isClosedToAnonymous();
    VlAlbum::share(*stored, contact->getEmailAddr(), u"", restricted, m_bShareDropNotify, *session);
    return true;
}

void CVelmorantDlg::ImportDroppedFile(HTREEITEM item, const VlPath& path) {
    m_albumSet.dropFileOnItem(reinterpret_cast<AlbumTreeSink::Item>(item), path);
}

void CVelmorantDlg::ImportDroppedFolder(HTREEITEM item, const VlPath& path) {
    m_albumSet.dropFolderOnItem(reinterpret_cast<AlbumTreeSink::Item>(item), path);
}

void CVelmorantDlg::ShowAddressBook() {
    if (!CContactSet::instance().isBound()) {
        return;
    }
    CManageContactsDialog dialog(this);
    dialog.DoModal();
}

void CVelmorantDlg::EditActiveContact() {
    CAlbum* album = m_albumSet.getCurrentAlbum();
    VlContact* contact = album != nullptr ? album->getOwnerContact() : nullptr;
    if (contact == nullptr) {
        return;
    }
    CContactEditDlg dialog(false, this);
    dialog.m_firstName = contact->getFirstName();
    dialog.m_lastName = contact->getLastName();
    dialog.m_email = contact->getEmailAddr();
    if (dialog.DoModal() != IDOK) {
        return;
    }
    // Only the two names are written back; the address was passed in just to fill the dialog.
    contact->setFirstName(dialog.m_firstName);
    contact->setLastName(dialog.m_lastName);
    DsCache* mirror = storeMirror();
    // The save is asynchronous, so the method returns without knowing its outcome. With no result
    // set, the new names stay in the contact object and no save is requested.
    if (mirror != nullptr && mirror->resultSet() != nullptr) {
        VlResultSet::saveObjectAsync(mirror->resultSet()->getOwnerHandle(), *contact);
    }
}
