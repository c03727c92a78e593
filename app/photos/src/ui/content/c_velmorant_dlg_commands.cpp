// The main content view's commands on the selection and the active album, and the small
// dialogs and links the menus open.
#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "datastore/collection/vl_received_share_info.h"
#include "datastore/contact/vl_contact.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_contact.h"
#include "model/c_contact_set.h"
#include "model/c_photo.h"
#include "model/ds_photo_user_data.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/mfc/c_wait_cursor.h"
#include "platform/user_data_folder.h"
#include "platform/win32_helpers.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "ui/contacts/c_contact_edit_dlg.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/dialogs/c_about_dlg.h"
#include "ui/dialogs/c_album_dialogs.h"
#include "ui/dialogs/c_confirm_dialogs.h"
#include "ui/dialogs/dialog_support.h"
#include "ui/export/c_export_dialog.h"
#include "ui/export/folder_opener.h"
#include "ui/frame/c_main_frame.h"
#include "ui/import/c_import_view.h"
#include "ui/notices/c_launch_account_link_task.h"
#include "ui/options/c_options_sheet.h"
#include "ui/options/c_options_task.h"
#include "ui/tree/c_album_tree.h"

using namespace ui;

namespace {

// String resource ids, resolved through loadResWString at the point of use, so a number changed
// here changes the words the user sees. The captions are separate from the texts because one
// caption serves several: kSorryCaption heads both the refusal for other people's photos and the
// one for read-only albums.
constexpr UINT kSorryCaption = 142;
constexpr UINT kAppTitleCaption = 128;
constexpr UINT kLogNotShownText = 3101;
constexpr UINT kOptionsCaption = 159;
constexpr UINT kDeleteAlbumCaption = 160;
constexpr UINT kOthersPhotosText = 770;
constexpr UINT kReadOnlyAlbumText = 771;
constexpr UINT kOneCoverText = 774;
constexpr UINT kRemoveAlbumText = 779;
constexpr UINT kLeaveGroupText = 780;
constexpr UINT kLeaveGroupCaption = 840;

// The album tree control is the main frame's last focused pane.
bool albumTreeIsLastPane() {
    // Either pointer may be null while the window is being built or torn down; the answer is then
    // false, which lets DeleteSelection prefer the selected photos over the active album.
    CMainFrame* frame = CMainFrame::instance();
    CTreeCtrlEx* tree = CAlbumTree::liveAlbumTree();
    return frame != nullptr && tree != nullptr && frame->lastActivePane() == tree;
}

// Yields null without a frame, so callers hand the result on as it is and need no check of their
// own.
HWND frameWindow() {
    CMainFrame* frame = CMainFrame::instance();
    return frame != nullptr ? frame->m_hWnd : nullptr;
}

// The size and quality last chosen for exports, kept for the program's run.
ExportSettings& exportSettings() {
    static ExportSettings s_settings;
    return s_settings;
}

}  // namespace

void CVelmorantDlg::RotateSelection(int step) {
    // The return stands outside the cast's test: while the import view is current, the album set's
    // selection must not turn, even if the cast yields nothing.
    if (IsImportViewCurrent()) {
        // Import tiles are files on disk or on a device: only their picture turns.
        if (auto* import = dynamic_cast<CImportView*>(CViewWnd::currentView())) {
            import->RotateTile(step);
        }
        return;
    }
    // While the edit pane works on the photo, it saves the turn with its other edits.
    const bool notify = !IsEditingPhoto();
    // The count is read afresh on each pass, and a null tile is tolerated. Photos that fail the
    // ownership test are skipped one by one, so a mixed selection still turns the user's own;
    // DeleteSelection, by contrast, refuses a mixed selection as a whole.
    for (int i = 0; i < m_albumSet.getSelectionCount(); ++i) {
        CPhoto* photo = m_albumSet.getSelectedPhoto(i);
        if (photo == nullptr || !photo->isInMyOrGroupAlbum()) {
            continue;
        }
        if (VlPhoto* stored = photo->getStoredPhoto()) {
            // Rotation counts quarter turns and the sum is passed on without wrapping: a right
            // turn from 3 hands over 4, a left turn from 0 hands over -1.
            stored->setRotation(stored->getRotation() + step, notify);
        }
    }
    // Told once after the loop, so the pane hears of the whole selection rather than of each
    // photo.
    NotifyRightPaneSelection();
}

// ---- Deleting -----------------------------------------------------------------------------------

void CVelmorantDlg::DeleteSelection() {
    // Two paths follow. The photo path ends in its own return, so the album path is reached only
    // when the album tree was the last pane or nothing is selected. With an empty selection,
    // Delete therefore acts on the active album wherever the focus was.
    if (IsImportViewCurrent()) {
        return;
    }
    // May be null. That is tested only after the questions have been answered: through the result
    // set for photos, directly before deleteAlbum for albums.
    DsCache* mirror = storeMirror();
    if (!albumTreeIsLastPane() && m_albumSet.hasSelection()) {
        // One photo that may not be changed stops the whole deletion; nothing is removed in part.
        if (!m_albumSet.allSelectedModifiable()) {
            MessageBox(loadResWString(kOthersPhotosText).c_str(),
                       loadResWString(kSorryCaption).c_str(), MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        // What to remove is settled before any dialog runs, by path: while a dialog is open
        // the store may change, and the tiles and the selection with it.
        struct Doomed {
            VlPath photo;
            VlPath album;
            bool onlyHere;
        };
        std::vector<Doomed> doomed;
        bool hasCopies = false;
        for (const CAlbumSet::Entry& entry : m_albumSet.getSelection()) {
            VlPhoto* stored = entry.photo != nullptr ? entry.photo->getStoredPhoto() : nullptr;
            if (stored == nullptr || entry.album == nullptr) {
                continue;
            }
            // A photo without tile data counts as having copies. That is the cautious reading: the
            // user gets the copies question, and unless the box is ticked the photo only leaves
            // this album instead of being removed from the store.
            DsPhotoUserData* tiles = DsPhotoUserData::fromObject(*stored);
            const bool onlyHere = tiles != nullptr && tiles->isOnlyTileOf(entry.album);
            hasCopies = hasCopies || !onlyHere;
            doomed.push_back({stored->getPath(), entry.album->getPath(), onlyHere});
        }
        bool allCopies = false;
        if (hasCopies) {
            // The copies question always comes: the user must say what happens to the others.
            CRemovePhotoWCopiesDialog dialog(this);
            // The box opens as it was last left. Its state is stored before the answer is looked
            // at, so a tick set before Cancel is still there the next time.
            dialog.m_check = m_bDeleteAllCopies ? 1 : 0;
            const INT_PTR answer = dialog.DoModal();
            m_bDeleteAllCopies = dialog.m_check != 0;
            if (answer != IDOK) {
                return;
            }
            allCopies = m_bDeleteAllCopies;
        } else {
            CRemovePhotoDlg dialog(this);
            // An empty answer means that no dialog ran, and it counts as consent: only an answer
            // other than IDOK stops the deletion. The same holds for the album question further
            // down.
            const std::optional<INT_PTR> answer = runUnlessDismissed(
                dialog, dialog.m_check, &VlPhotosDesktopPreferences::showRemovePhotoDialog, true,
                mirror);
            if (answer.has_value() && *answer != IDOK) {
                return;
            }
        }
        VlResultSet* results = mirror != nullptr ? mirror->resultSet() : nullptr;
        if (results == nullptr) {
            return;
        }
        {
            CWaitCursor wait;
            for (const Doomed& item : doomed) {
                // The paths are looked up again because the dialog's message loop may have let
                // objects go. A path that no longer leads to a photo is skipped, which also covers
                // a photo selected in two albums whose first entry has already removed it.
                auto* photo = dynamic_cast<VlPhoto*>(results->getObject(item.photo));
                if (photo == nullptr) {
                    continue;  // gone meanwhile
                }
                // Example: a photo lies in albums A and B and is selected in A. With the box
                // unticked, onlyHere is false and the photo leaves A but stays in B; with it
                // ticked, the stored photo itself is removed. A photo that lies only in A takes
                // the first branch without the box.
                if (allCopies || item.onlyHere) {
                    results->removeObject(item.photo);
                } else if (CAlbum* node = m_albumSet.findAlbumByPath(item.album)) {
                    if (VlAlbum* album = node->getStoredAlbum()) {
                        album->removeFile(photo);
                    }
                }
            }
        }
        NotifyRightPaneSelection();
        return;
    }

    CAlbum* album = GetActiveAlbum();
    if (album == nullptr) {
        return;
    }
    // The kinds are sorted out before the ownership test below, so that a contact or a root node
    // never reaches the questions meant for real albums.
    switch (album->getKind()) {
        case CAlbumCommon::kKindContact:
            RemoveActiveContact();
            return;
        case CAlbumCommon::kKindRootAlbum:
        case CAlbumCommon::kKindContacts:
        case CAlbumCommon::kKindGroupRoot:
        case CAlbumCommon::kKindOwnGroups:
        case CAlbumCommon::kKindReceivedGroups:
            // The roots of the tree hold everything below them; they are never deleted.
            return;
        default:
            break;
    }
    // Comes before the read-only test: another person's album is not deleted but hidden for this
    // user, and for that it need not be writable.
    if (!album->isMine()) {
        LeaveOrRemoveReceivedAlbum();
        return;
    }
    if (album->isReadOnly()) {
        MessageBox(loadResWString(kReadOnlyAlbumText).c_str(),
                   loadResWString(kSorryCaption).c_str(), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    std::unique_ptr<CConfirmDialog> dialog;
    // Children outrank the group test: a group album with two albums below it gets the subalbums
    // question, since the larger loss is what the user must be told about.
    if (album->getChildCount() > 0) {
        dialog = std::make_unique<CRemoveAlbumWSubalbumsDialog>(this);
    } else if (album->isGroupAlbum()) {
        dialog = std::make_unique<CRemoveGroupAlbumDialog>(this);
    } else {
        dialog = std::make_unique<CRemoveAlbumDialog>(this);
    }
    const std::optional<INT_PTR> answer = runUnlessDismissed(
        *dialog, dialog->m_check, &VlPhotosDesktopPreferences::showRemovePhotoDialog, true, mirror);
    if (answer.has_value() && *answer != IDOK) {
        return;
    }
    // The dialog ran a message loop: the album may have gone meanwhile.
    if (mirror == nullptr || !m_albumSet.containsAlbum(album) ||
        album->getStoredAlbum() == nullptr) {
        return;
    }
    CWaitCursor wait;
    // Reached only after the album pointer was found in the album set again. That lookup has to
    // come before getStoredAlbum, because the pointer may be stale once the dialog has closed.
    mirror->deleteAlbum(*album->getStoredAlbum());
}

void CVelmorantDlg::LeaveOrRemoveReceivedAlbum() {
    CAlbum* album = GetActiveAlbum();
    if (album == nullptr) {
        return;
    }
    // Read before the message box opens, while the album is known to exist; it picks both the text
    // and the caption, so the two always match.
    const bool group = album->isGroupAlbum();
    const int answer =
        MessageBox(loadResWString(group ? kLeaveGroupText : kRemoveAlbumText).c_str(),
                   loadResWString(group ? kLeaveGroupCaption : kDeleteAlbumCaption).c_str(),
                   MB_YESNO | MB_ICONQUESTION);
    // The message box runs a message loop, so the album may be gone by now. containsAlbum must
    // confirm the pointer before anything is read through it.
    if (answer != IDYES || !m_albumSet.containsAlbum(album)) {
        return;
    }
    VlAlbum* stored = album->getStoredAlbum();
    DsCache* mirror = storeMirror();
    // The user's own record of the share, whatever other records the album's vector holds.
    VlReceivedShareInfo* record =
        stored != nullptr && mirror != nullptr ? mirror->receivedShareOf(*stored) : nullptr;
    // A record that is already hidden needs no second save. Each of these cases ends quietly,
    // although the user said yes.
    if (record == nullptr || record->isHidden() || mirror->resultSet() == nullptr) {
        return;
    }
    // The share is marked, not deleted, which is what allows RestoreRemovedAlbums to bring the
    // album back. The mark is set first because the save that follows writes this record.
    record->setHidden(true);
    VlResultSet::saveObjectAsync(mirror->resultSet()->getOwnerHandle(), *record);
}

void CVelmorantDlg::RemoveActiveContact() {
    CAlbum* album = m_albumSet.getCurrentAlbum();
    VlContact* contact = album != nullptr ? album->getOwnerContact() : nullptr;
    DsCache* mirror = storeMirror();
    if (contact == nullptr || mirror == nullptr) {
        return;
    }
    // Asked on every call: unlike the album questions, this one does not go through
    // runUnlessDismissed, so no stored choice can skip it.
    CRemoveContactDialog dialog(this);
    if (dialog.DoModal() == IDOK) {
        mirror->deleteContact(*contact);
    }
}

void CVelmorantDlg::RestoreRemovedAlbums() {
    CAlbum* album = GetActiveAlbum();
    if (album == nullptr) {
        return;
    }
    if (album->getKind() == CAlbumCommon::kKindContact) {
        VlContact* contact = album->getContact();
        // A contact may have no node in the tree; then there is nothing to show again.
        if (CContact* node = contact != nullptr ? CContact::find(*contact) : nullptr) {
            node->unhideReceivedAlbums();
        }
        return;
    }
    if (album->getKind() != CAlbumCommon::kKindReceivedGroups) {
        return;
    }
    VlRefVector* accepted = CContactSet::instance().getAcceptedMembers();
    if (accepted == nullptr) {
        return;
    }
    // The contacts are gathered first and unhidden afterwards, so that changes made by
    // unhideReceivedAlbums cannot disturb the walk over the accepted members. If the walk throws,
    // the contacts gathered up to then are still handled.
    std::vector<VlContact*> contacts;
    try {
        for (auto it = accepted->begin(); it != accepted->end(); ++it) {
            if (auto* contact = dynamic_cast<VlContact*>(*it)) {
                contacts.push_back(contact);
            }
        }
    } catch (const VlRefVectorException&) {
        // A group not yet in a result set has no members.
    }
    for (VlContact* contact : contacts) {
        if (CContact* node = CContact::find(*contact)) {
            node->unhideReceivedAlbums();
        }
    }
}

// ---- Moving, exporting and the cover ------------------------------------------------------------

void CVelmorantDlg::MoveCopySelection(bool move) {
    CAlbum* root = m_albumSet.getRootAlbum();
    if (root == nullptr) {
        return;
    }
    CAlbumTree* treeView = CAlbumTree::instance();
    AlbumChoice choice;
    choice.albums = &m_albumSet;
    choice.root = root;
    // Without an album tree the dialog gets no images; the choice of album itself does not depend
    // on them.
    choice.images = treeView != nullptr ? &treeView->albumImages() : nullptr;
    choice.active = m_albumSet.getCurrentAlbum();
    CMoveCopyPhotosDialog dialog(choice, move, this);
    if (dialog.DoModal() != IDOK) {
        // Item indexes serve only this dialog and are reset on both ways out, so none is left
        // behind for a later lookup.
        m_albumSet.resetItemIndexes();
        return;
    }
    // Must run before the reset below: m_targetIndex means something only while the albums still
    // carry their item indexes.
    CAlbum* target = m_albumSet.findAlbumByItemIndex(dialog.m_targetIndex);
    m_albumSet.resetItemIndexes();
    if (target != nullptr) {
        // The second argument asks for a copy, hence the negation: move = true passes false.
        m_albumSet.moveSelectionTo(target, !move, nullptr);
    }
}

void CVelmorantDlg::ExportPhotos(int kind) {
    if (IsImportViewCurrent()) {
        return;
    }
    // Ctrl+E comes without the menu's enable rule: with nothing to export no dialog opens,
    // rather than one that would make an empty folder and call that an export.
    CAlbum* current = m_albumSet.getCurrentAlbum();
    // Any kind other than 1 is judged by the selection. Kind 0 with three photos selected opens
    // the dialog; kind 1 on an album without photos does not, whatever is selected.
    const bool anything = kind == 1 ? current != nullptr && current->getPhotoCount() > 0
                                    : m_albumSet.getSelectionCount() > 0;
    if (!anything) {
        return;
    }
    // The dialog works on the shared settings through the pointer, which stays valid because they
    // are a function-local static.
    CExportDialog dialog(&exportSettings(), kind == 1, this);
    dialog.DoModal();
}

void CVelmorantDlg::SetAlbumCover() {
    const std::vector<CAlbumSet::Entry>& selection = m_albumSet.getSelection();
    // Zero and several selected photos are refused alike, so front() below always has an element.
    if (selection.size() != 1) {
        MessageBox(loadResWString(kOneCoverText).c_str(),
                   loadResWString(res_id::kWarningCaption).c_str(), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    VlPhoto* photo =
        selection.front().photo != nullptr ? selection.front().photo->getStoredPhoto() : nullptr;
    CAlbum* current = m_albumSet.getCurrentAlbum();
    // Only the owner may change an album's record; context menus reach here for any album.
    VlAlbum* album = current != nullptr && current->isMine() ? current->getStoredAlbum() : nullptr;
    DsCache* mirror = storeMirror();
    if (photo == nullptr || album == nullptr || mirror == nullptr ||
        mirror->resultSet() == nullptr) {
        return;
    }
    VL_LOG(CVelmorantDlg::log(), kLogDebug2, u"Album cover set to " << photo->getPath().getText());
    // The album keeps the photo's path rather than a pointer. It is set before the save is queued,
    // so the saved record carries the new cover.
    album->setCoverPhotoPath(photo->getPath());
    VlResultSet::saveObjectAsync(mirror->resultSet()->getOwnerHandle(), *album);
}

// ---- Options, contacts, links and the log -------------------------------------------------------

void CVelmorantDlg::ShowOptions() {
    COptionsSheet sheet(loadResWString(kOptionsCaption), COptionsSheet::kAllPages, this);
    // The sheet reaches this view through its OptionsMainView side, so the link must be in place
    // before DoModal runs the pages.
    sheet.setMainView(this);
    if (sheet.DoModal() != IDOK) {
        return;
    }
    DsCache* mirror = DsCache::instance();
    // Without the mirror or its general group there is nothing to run the task on, and OK then
    // queues none.
    if (mirror != nullptr && mirror->generalGroup() != nullptr) {
        // The limit is read after the sheet has closed, so the task gets the value in force at
        // that moment, not the one from before the sheet opened.
        mirror->generalGroup()->addTask(
            new COptionsTask(&mirror->pool(), frameWindow(), static_cast<int64_t>(m_nCacheLimit)));
    }
}

void CVelmorantDlg::NewContact() {
    // Tested before the dialog opens, so the user never fills in a contact that could not be
    // added.
    DsCache* mirror = storeMirror();
    if (mirror == nullptr) {
        return;
    }
    CContactEditDlg dialog(true, this);
    if (dialog.DoModal() == IDOK) {
        mirror->addContact(dialog.m_firstName, dialog.m_lastName, dialog.m_email);
    }
}

void CVelmorantDlg::LaunchAccountLink(int linkKind) {
    CLaunchAccountLinkTask::queue(linkKind, frameWindow());
}

void CVelmorantDlg::SendFeedback() {
    CLaunchAccountLinkTask::queue(CLaunchAccountLinkTask::kFeedback, frameWindow());
}

void CVelmorantDlg::ShowAbout() {
    CAboutDlg dialog;
    dialog.DoModal();
}

void CVelmorantDlg::ShowLog() {
    VlPath log = GetUserDataFolder();
    log.append(VlPath(u"photos.log"));
    // The failure text is built in advance with the log's path on a line of its own, so the user
    // can still find the log by hand when the folder does not open.
    openFolderOrTell(frameWindow(), log.getText(), true,
                     loadResWString(kLogNotShownText) + u"\n" + log.getText(),
                     loadResWString(kAppTitleCaption));
}
