// The main content view's side of the right-hand pane: the content tabs, the pane toggles and
// modes, the pane's share of the store notifications, the two banners (share requests, next new
// comment), the pop-up notices, and the view's preferences.
#include <algorithm>
#include <string>
#include <vector>

#include "datastore/collection/vl_received_share_info.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/collection/vl_share_requests.h"
#include "datastore/contact/vl_contact.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "framework/base/vl_exception.h"
#include "framework/log/vl_log.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_contact_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/res_lookup.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/dialog/message_box.h"
#include "ports/album_tree_sink.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/frame/c_main_frame.h"
#include "ui/panes/c_comments_mode.h"
#include "ui/panes/c_comments_view.h"
#include "ui/panes/c_right_wnd_view.h"
#include "ui/share/c_share_requests_dlg.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

// Keeps the right-hand pane, the content tabs, the banners and the pop-up notices in step with the
// selection and the store. Tab and button handlers funnel into OnTabSelChange and
// SetRightPaneMode, which switch the view or pane and set the matching buttons. Store
// notifications reach the pane through shownPaneView, so a hidden pane is not told. Share notices
// gather in m_sharedWithNames and m_pAlbumToReselect until the notice is clicked or forgotten. The
// two banners depend on each other: while the share requests banner is visible, the new comment
// banner is left as it is.
constexpr UINT kSentYouPhotos = 139;
constexpr UINT kAnd = 145;
constexpr UINT kOthers = 146;
constexpr UINT kUsers = 147;
constexpr UINT kHas = 148;
constexpr UINT kHave = 149;
constexpr UINT kOther = 150;
constexpr UINT kUser = 151;
constexpr UINT kNewCommentsNotice = 232;
constexpr UINT kProductName = 237;
constexpr UINT kNoNewComments = 796;
// Names of a notice fit in this many characters; the rest are counted.
constexpr size_t kNameListLength = 40;
// Global preference: the image view's caption switch.
constexpr int kPrefShowCaptions = 7;
// Pop-up notice kinds of the main frame.
constexpr int kNoticeShareRequests = 0;
constexpr int kNoticeSentPhotos = 1;
constexpr int kNoticeNewComments = 2;
constexpr int kNoticeSentGroupPhotos = 3;

std::u16string decimal(size_t value) {
    std::u16string text;
    // The digits are plain ASCII, so widening them one by one gives the same number as UTF-16
    // text.
    for (char c : std::to_string(value)) {
        text += static_cast<char16_t>(c);
    }
    return text;
}

// The name a notice gives a contact: its first name, or its address without one.
std::u16string noticeName(const VlContact& contact) {
    return contact.getFirstName().empty() ? contact.getEmailAddr() : contact.getFirstName();
}

// Keeps the order in which names first came. Names are compared as text, so two contacts known by
// the same first name take up one place in the notice.
void addOnce(std::vector<std::u16string>& names, const std::u16string& name) {
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        names.push_back(name);
    }
}

}  // namespace

// ---- Content tabs ------------------------------------------------------------------------------

void CVelmorantDlg::SetContentTab(int tab) {
    // Any other tab number leaves the selection and the view alone and only clears the hot tab and
    // refreshes the delete button and the pane.
    if (tab == 0 || tab == 1) {
        if (tab == 0) {
            if (CMainFrame* frame = CMainFrame::instance()) {
                frame->SetCaptionTitle(u"");
            }
        }
        m_tabCtrl.m_nSelected = tab;
        // Before the tab control has a window it cannot send a change notification, so the handler
        // is called directly and the view still follows the tab.
        if (m_tabCtrl.m_hWnd != nullptr) {
            m_tabCtrl.NotifySelChange();
        } else {
            OnTabSelChange();
        }
    }
    m_tabCtrl.m_nHot = -1;
    UpdateDeleteButton();
    NotifyRightPaneSelection();
}

void CVelmorantDlg::OnTabSelChangeNotify(NMHDR*, LRESULT* result) {
    OnTabSelChange();
    if (result != nullptr) {
        *result = 0;
    }
}

void CVelmorantDlg::OnTabSelChange() {
    // Taken before SetViewMode, which may replace the current view; the comparison further down
    // then repaints the tab strip only if the view really changed.
    CPhotosView* before = CViewWnd::currentView();
    const bool images = m_tabCtrl.m_nSelected == 1;
    if (m_pViewWnd != nullptr) {
        m_pViewWnd->SetViewMode(images ? CViewWnd::kImage : CViewWnd::kThumbnails);
    }
    if (CButtonST* back = button(kBackToThumbnailsId)) {
        back->ShowWindow(images ? SW_SHOW : SW_HIDE);
    }
    if (CViewWnd::currentView() != before && m_tabCtrl.m_hWnd != nullptr) {
        m_tabCtrl.Invalidate(FALSE);
    }
    UpdateDeleteButton();
    Invalidate(FALSE);
    NotifyRightPaneSelection();
}

void CVelmorantDlg::OnBackToThumbnails() {
    SetContentTab(0);
}

// ---- Pane modes and toggles --------------------------------------------------------------------

void CVelmorantDlg::OnCommentsToggle() {
    SetRightPaneMode(CRightWnd::kComments, true);
}

void CVelmorantDlg::OnEditToggle() {
    SetRightPaneMode(CRightWnd::kPhotoEdit, true);
}

void CVelmorantDlg::OnPropertiesToggle() {
    SetRightPaneMode(CRightWnd::kProperties, true);
}

// A hidden pane is shown in the asked mode. A pane already in that mode is hidden if toggle is
// true and otherwise stays open. A pane in another mode has its button checks cleared and
// switches. So pressing the comments button twice opens and then hides the pane, while
// GoToNextNewComment passes false and leaves an open comments pane open.
void CVelmorantDlg::SetRightPaneMode(int mode, bool toggle) {
    if (m_pRightWnd == nullptr) {
        return;
    }
    // A mode whose panes have not joined the right window would open an empty column.
    if (m_pRightWnd->GetMode(mode) == nullptr) {
        if (CButtonST* pressed = button(mode == CRightWnd::kComments     ? kCommentsToggleId
                                        : mode == CRightWnd::kPhotoEdit  ? kEditToggleId
                                        : mode == CRightWnd::kProperties ? kPropertiesToggleId
                                                                         : 0)) {
            // The press changed nothing in the pane, so the button's check is set to match the
            // mode the right window is really in.
            pressed->SetCheck(m_pRightWnd->GetCurrentModeNumber() == mode ? BST_CHECKED
                                                                          : BST_UNCHECKED);
        }
        return;
    }
    UINT toggleId = 0;
    switch (mode) {
        case CRightWnd::kComments:
            toggleId = kCommentsToggleId;
            break;
        case CRightWnd::kPhotoEdit:
            toggleId = kEditToggleId;
            break;
        case CRightWnd::kProperties:
            toggleId = kPropertiesToggleId;
            break;
        // Modes without a button of their own, such as import, keep toggleId at 0, and no button
        // is checked for them.
        default:
            break;
    }
    if (IsRightPaneHidden()) {
        ShowRightPane(true);
    } else if (m_pRightWnd->GetCurrentModeNumber() == mode) {
        if (toggle) {
            HideRightPane();
            return;
        }
        m_pRightWnd->SetMode(mode);
        return;
    } else {
        ClearModeButtons();
    }
    if (CButtonST* pressed = toggleId != 0 ? button(toggleId) : nullptr) {
        pressed->SetCheck(BST_CHECKED);
        pressed->Invalidate(FALSE);
    }
    m_pRightWnd->SetMode(mode);
}

void CVelmorantDlg::ShowRightPaneSubView(int mode, int subView, bool toggle) {
    SetRightPaneMode(mode, toggle);
    // Minus one asks for the mode alone and leaves its sub view as it is.
    if (m_pRightWnd == nullptr || subView == -1) {
        return;
    }
    if (CRightWndMode* current = m_pRightWnd->GetCurrentMode()) {
        current->ShowSubView(subView);
    }
}

bool CVelmorantDlg::IsEditingPhoto() {
    // A photo can stay in edit mode while the pane is hidden or shows something else, so the
    // pane's state and a selection of exactly one are tested before the photo itself.
    if (IsRightPaneHidden() || CRightWnd::currentMode() != CRightWnd::kPhotoEdit ||
        m_albumSet.getSelectionCount() != 1) {
        return false;
    }
    CPhoto* photo = m_albumSet.getSelectedPhoto(0);
    return photo != nullptr && photo->isEditMode();
}

void CVelmorantDlg::NotifyRightPaneSelection() {
    if (m_pRightWnd == nullptr || IsRightPaneHidden()) {
        return;
    }
    if (CRightWndMode* mode = m_pRightWnd->GetCurrentMode()) {
        mode->OnSelectionChanged(0);
    }
}

// ---- The pane's share of the notifications -----------------------------------------------------

namespace {

// The pane view of the current mode while the right pane shows, else null.
CRightWndView* shownPaneView(CVelmorantDlg& main) {
    if (main.rightWnd() == nullptr || main.IsRightPaneHidden()) {
        return nullptr;
    }
    // An active view of another type gives null here as well, so callers need just the one null
    // check before they pass a notification on.
    return dynamic_cast<CRightWndView*>(main.rightWnd()->GetActiveView());
}

}  // namespace

void CVelmorantDlg::NotifyPaneAlbumUpdated(CAlbum* album) {
    if (CRightWndView* pane = shownPaneView(*this)) {
        pane->OnAlbumUpdated(album);
    }
}

void CVelmorantDlg::NotifyPaneContactUpdated(VlContact* contact) {
    if (CRightWndView* pane = shownPaneView(*this)) {
        pane->OnContactChanged(contact);
    }
}

void CVelmorantDlg::NotifyPanePhotoChanged(CPhoto* photo) {
    if (CRightWndView* pane = shownPaneView(*this)) {
        pane->OnPhotoChanged(photo);
    }
}

void CVelmorantDlg::NotifyPanePhotoAdded(CAlbum* album, CPhoto* photo) {
    // Only the properties pane is told of added photos; other modes drop the call before the pane
    // is looked up.
    if (CRightWnd::currentMode() != CRightWnd::kProperties) {
        return;
    }
    if (CRightWndView* pane = shownPaneView(*this)) {
        pane->OnPhotoAdded(album, photo);
    }
}

void CVelmorantDlg::InvalidatePaneView() {
    CRightWndView* pane = shownPaneView(*this);
    if (pane == nullptr) {
        return;
    }
    // The properties pane on its album tab and the import pane show what the photo views show.
    const int mode = CRightWnd::currentMode();
    if ((mode == CRightWnd::kProperties && m_pRightWnd->IsModeShowing(mode)) ||
        mode == CRightWnd::kImport) {
        pane->Invalidate(TRUE);
    }
}

// Takes x and y in screen coordinates, which is why the pane's client area is converted before the
// test. A true result means the pane got the wheel turn; on false the caller is free to use it
// elsewhere.
bool CVelmorantDlg::RoutePaneMouseWheel(UINT flags, short delta, int x, int y) {
    CRightWndView* pane = shownPaneView(*this);
    if (pane == nullptr || pane->m_hWnd == nullptr || !pane->IsWindowVisible()) {
        return false;
    }
    CRect client;
    pane->GetClientRect(&client);
    pane->ClientToScreen(&client);
    if (!client.PtInRect(CPoint(x, y))) {
        return false;
    }
    pane->OnPaneMouseWheel(flags, delta, CPoint(x, y));
    return true;
}

void CVelmorantDlg::OnCommentUpdated(CPhoto* photo) {
    if (m_pRightWnd != nullptr && !IsRightPaneHidden() &&
        m_pRightWnd->IsModeShowing(CRightWnd::kComments)) {
        auto* mode = dynamic_cast<CCommentsMode*>(m_pRightWnd->GetCurrentMode());
        CCommentsView* view = mode != nullptr ? mode->GetCommentsView() : nullptr;
        // The comments pane refreshes only if it shows this very photo, so a comment on another
        // photo does not disturb what is being read. The photo views are repainted in either case.
        if (view != nullptr && photo != nullptr && view->GetPhoto() == photo) {
            view->RefreshPane(true);
        }
    }
    InvalidatePhotoViews();
}

// ---- Shares ------------------------------------------------------------------------------------

void CVelmorantDlg::OnShareListChanged(const std::vector<VlAlbum*>& albums,
                                       VlDatastoreObject* request) {
    // A request that is neither an addition nor a removal leaves the address empty.
    // OnRefVectorMemberAdded then still refreshes the albums, but the address cannot match the
    // logged-in user, so no share notice follows.
    std::u16string address;
    if (auto* add = dynamic_cast<VlShareListAddRequest*>(request)) {
        address = add->getRecipName();
    } else if (auto* remove = dynamic_cast<VlShareListRmvRequest*>(request)) {
        address = remove->getRecipName();
    }
    DsCache* mirror = storeMirror();
    for (VlAlbum* album : albums) {
        // The element lives for one pass of the loop, so the pointer handed on is good only during
        // the call.
        VlShareListElem element;
        if (mirror != nullptr) {
            element.setSharerEmail(mirror->loginUserName());
        }
        element.setRecipEmail(address);
        OnRefVectorMemberAdded(album, &element);
    }
}

void CVelmorantDlg::OnRefVectorMemberAdded(VlAlbum* album, VlShareListElem* element) {
    if (album == nullptr) {
        return;
    }
    CAlbum* node = m_albumSet.findAlbumByPath(album->getPath());
    if (node == nullptr) {
        return;
    }
    DsCache* mirror = storeMirror();
    const std::u16string user = mirror != nullptr ? mirror->loginUserName() : std::u16string();
    // The share state is refreshed before the tree item, the pane, the status text and the view
    // are updated, so that they follow the new state and not the old one.
    node->refreshSharedWithMe();
    UpdateAlbumTreeItem(node, false);
    if (element != nullptr) {
        if (CRightWndView* pane = shownPaneView(*this)) {
            pane->OnAlbumMemberAdded(album, element);
        }
    }
    node->updateStatusText(false, true);
    if (CPhotosView* view = CViewWnd::currentView()) {
        view->OnAlbumUpdated(node, false);
    }
    VlReceivedShareInfo* share = node->getReceivedShare();
    // The notice is for an album of someone else, shared with the logged-in user and not yet
    // announced. The test for an empty user keeps an element without a recipient from matching
    // when nobody is logged in.
    if (!node->isMine() && share != nullptr && !share->isNotified() && element != nullptr &&
        !user.empty() && element->getRecipEmail() == user) {
        OnAlbumSharedWithMe(node);
    }
}

void CVelmorantDlg::InvalidateAlbumViews(CAlbum* album) {
    // Besides repainting, this gives a share that has not been announced its notice; a null album
    // or one with nothing to tell passes through without effect.
    OnAlbumSharedWithMe(album);
    if (AlbumTreeSink* tree = m_albumSet.tree()) {
        tree->Repaint();
    }
    if (CPhotosView* view = CViewWnd::currentView(); view != nullptr && view->m_hWnd != nullptr) {
        view->Invalidate(TRUE);
    }
}

void CVelmorantDlg::OnAlbumSharedWithMe(CAlbum* album) {
    // One notice per share: the album's received-share record is marked told (and saved)
    // before the notice shows.
    const std::u16string sender =
        album != nullptr ? album->takeSharedWithMeNotice() : std::u16string();
    // A null album also ends here, because its sender was set to empty; the code below can
    // therefore use album without a further check.
    if (sender.empty()) {
        return;
    }
    VlContact* contact = album->getOwnerContact();
    // The owner's contact is used only if its address is the sender's. Otherwise the sender is
    // looked up among the contacts, and an unknown sender appears by address.
    if (contact == nullptr || contact->getEmailAddr() != sender) {
        contact = CContactSet::instance().findContactByEmail(sender);
    }
    const std::u16string name = contact != nullptr ? noticeName(*contact) : sender;
    addOnce(m_sharedWithNames, name);
    // The remembered album belongs to the first name in the list. If Ann shares and then Bob does,
    // a click leads to Ann's album; if Ann shares twice and nobody else does, the list still has
    // one name and her later album replaces the earlier one.
    if (m_sharedWithNames.size() == 1) {
        m_pAlbumToReselect = album;
    }
    const std::u16string text = FormatNameList(m_sharedWithNames) + loadResWString(kSentYouPhotos);
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->ShowNotifier(album->isGroupAlbum() ? kNoticeSentGroupPhotos : kNoticeSentPhotos,
                            text);
    }
}

// Joins names until their lengths exceed kNameListLength, then counts the rest; separators are not
// counted. For names of 10, 20 and 15 characters, the first two bring the total to 30, and the
// third would make 45, so the text is the two names, the kAnd word, "1" and the kOther word. A
// first name of 41 characters is not shown at all: with three names the text begins with "3" and
// the kUsers word. An empty list gives just the verb, so callers pass at least one name.
std::u16string CVelmorantDlg::FormatNameList(const std::vector<std::u16string>& names) {
    const size_t n = names.size();
    size_t total = 0;
    std::u16string text;
    for (size_t i = 0; i < n; ++i) {
        const bool fits = total + names[i].size() <= kNameListLength;
        if (i > 0) {
            // The comma is used only between names that fit and are not the last; the last name,
            // or the count that replaces the rest, is joined with the kAnd word.
            text += fits && i + 1 < n ? u", " : u" " + loadResWString(kAnd) + u" ";
        }
        if (!fits) {
            const size_t remaining = n - i;
            UINT word = 0;
            if (remaining == 1) {
                word = i == 0 ? kUser : kOther;
            } else {
                word = i == 0 ? kUsers : kOthers;
            }
            text += decimal(remaining) + u" " + loadResWString(word);
            break;
        }
        text += names[i];
        total += names[i].size();
    }
    // The verb depends on how many names came in, not on how many were written out. The closing
    // space is there because callers append the rest of the sentence directly.
    text += u" " + loadResWString(n == 1 ? kHas : kHave) + u" ";
    return text;
}

void CVelmorantDlg::OnSharedNoticeClicked() {
    // The album can only be shown among the albums: import mode is left first.
    CMainFrame* frame = CMainFrame::instance();
    if (frame != nullptr && frame->isImportMode()) {
        frame->LeaveImportMode();
    }
    // The pointer was kept since the notice was made and the album may have gone in the meantime,
    // so it is selected only if the set still contains it.
    if (m_pAlbumToReselect != nullptr && m_albumSet.containsAlbum(m_pAlbumToReselect)) {
        if (AlbumTreeSink* tree = m_albumSet.tree()) {
            tree->SelectAlbumItem(m_pAlbumToReselect);
        }
    }
    // List and album are emptied together: the next share then starts a new list of one name and
    // with it sets a new album.
    m_sharedWithNames.clear();
    m_pAlbumToReselect = nullptr;
}

// ---- Banners -----------------------------------------------------------------------------------

void CVelmorantDlg::UpdatePendingShares() {
    CButtonST* banner = button(kShareRequestsId);
    if (banner == nullptr) {
        return;
    }
    const bool pending = CContactSet::instance().getPendingCount() > 0;
    if (pending && CViewWnd::currentViewMode() != CViewWnd::kImport) {
        if (!banner->IsWindowVisible()) {
            banner->ShowWindow(SW_SHOW);
        }
    } else if (banner->IsWindowVisible()) {
        banner->ShowWindow(SW_HIDE);
        // The banner has to be hidden first, as UpdateNewCommentButton returns early while it is
        // visible; now the new comment banner may take its turn.
        UpdateNewCommentButton(false);
    }
}

void CVelmorantDlg::UpdateNewCommentButton(bool force) {
    CButtonST* banner = button(kNextNewCommentId);
    CButtonST* requests = button(kShareRequestsId);
    if (banner == nullptr || (requests != nullptr && requests->IsWindowVisible())) {
        return;
    }
    // A true force shows the banner without searching for an unread comment, but import mode hides
    // it even then.
    const bool show = CViewWnd::currentViewMode() != CViewWnd::kImport &&
                      (force || m_albumSet.findFirstPhotoWithUnreadComments() != nullptr);
    banner->ShowWindow(show ? SW_SHOW : SW_HIDE);
}

void CVelmorantDlg::UpdateNewCommentsButton(bool hint) {
    UpdateNewCommentButton(hint);
}

void CVelmorantDlg::OnShareRequestsButton() {
    DsCache* mirror = storeMirror();
    if (mirror == nullptr || !mirror->readyPosted()) {
        return;
    }
    CShareRequestsDlg dialog(this);
    dialog.DoModal();
    // Requests may have been dealt with in the dialog, so the banner is worked out again from the
    // pending count once it closes.
    UpdatePendingShares();
}

void CVelmorantDlg::OnNextNewCommentButton() {
    GoToNextNewComment(false);
}

// Goes to the first photo with unread comments, selecting its album in the tree, then the photo,
// and opening the comments pane. With nothing to go to, a message box says so unless quiet is
// true.
void CVelmorantDlg::GoToNextNewComment(bool quiet) {
    // The slideshow and the import view are left alone; leaving import mode first joins with
    // import mode.
    if (CViewWnd::currentViewMode() == CViewWnd::kImport) {
        return;
    }
    CPhoto* photo = m_albumSet.findFirstPhotoWithUnreadComments();
    if (photo != nullptr && photo->getAlbum() != nullptr) {
        CAlbum* album = photo->getAlbum();
        if (AlbumTreeSink* tree = m_albumSet.tree()) {
            tree->SelectAlbumItem(album);
        }
        m_albumSet.selectPhoto(photo, album, false, true);
        if (CPhotosView* view = CViewWnd::currentView()) {
            view->SetFocus();
        }
        ShowRightPaneSubView(CRightWnd::kComments, 0, false);
        if (CPhotosView* view = CViewWnd::currentView()) {
            view->OnPhotoAdded(photo, album, true);
        }
    } else if (!quiet) {
        const std::u16string text = loadResWString(kNoNewComments);
        const std::u16string caption = loadResWString(kProductName);
        ui::MessageBox(m_hWnd, text.c_str(), caption.c_str(), MB_OK | MB_ICONINFORMATION);
    }
    // Reached whether or not a photo was found, so the banner disappears once no unread comment is
    // left, provided the share requests banner is not visible.
    UpdateNewCommentButton(false);
}

// ---- Pop-up notices ----------------------------------------------------------------------------

void CVelmorantDlg::OnCommentsChanged() {
    CMainFrame* frame = CMainFrame::instance();
    if (frame == nullptr) {
        return;
    }
    // GetActiveWindow is null when no window of this thread is active, as when the user works in
    // another program. Someone looking at the main window gets no pop-up.
    const bool away = GetActiveWindow() == nullptr || frame->IsHiddenOrIconic();
    if (away && m_albumSet.findFirstPhotoWithUnreadComments() != nullptr) {
        frame->ShowNotifier(kNoticeNewComments, loadResWString(kNewCommentsNotice));
    }
}

// Builds the list of names afresh from the pending members at each call, unlike the notice for
// shared albums, which adds to a kept list.
void CVelmorantDlg::OnPendingSharesChanged() {
    VlRefVector* members = CContactSet::instance().getPendingMembers();
    if (members == nullptr) {
        return;
    }
    std::vector<std::u16string> names;
    for (auto it = members->begin(); !it.isEnd(); ++it) {
        auto* member = dynamic_cast<VlContact*>(*it);
        if (member == nullptr) {
            continue;
        }
        const VlContact* sender = member;
        const std::u16string from = member->getSourceSender();
        // A request may name a source sender other than the member. That sender is named if it is
        // a known contact; otherwise the member's own name is used.
        if (!from.empty() && from != member->getEmailAddr()) {
            if (VlContact* found = CContactSet::instance().findContactByEmail(from)) {
                sender = found;
            }
        }
        addOnce(names, noticeName(*sender));
    }
    // Without a name FormatNameList would return a sentence that starts with its verb.
    if (names.empty()) {
        return;
    }
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->ShowNotifier(kNoticeShareRequests,
                            FormatNameList(names) + loadResWString(kSentYouPhotos));
    }
}

// ---- Preferences -------------------------------------------------------------------------------

void CVelmorantDlg::SavePreferences() {
    VlPhotosDesktopPreferences* desktop = GetDesktopPreferences();
    if (desktop == nullptr) {
        return;
    }
    // Until the thumbnail view exists there is no size to read, and the stored one is kept.
    if (m_pViewWnd != nullptr && m_pViewWnd->thumbnailView() != nullptr) {
        desktop->thumbnailSlider = m_pViewWnd->thumbnailView()->GetThumbnailSize();
    }
    // Global preference 7 follows the image view's caption switch once that view exists.
    CAlbum* current = m_albumSet.getCurrentAlbum();
    // With no current album a default path is saved, replacing the selection stored before.
    const VlPath path = current != nullptr ? current->getPath() : VlPath();
    VL_LOG_AT(CVelmorantDlg::log(), 8,
              u"SavePreferences Path of currently selected album is " << path.getText());
    desktop->setAlbumTreeSelection(path);
    // Only whether the pane is open is stored, not its mode, so a pane left open on comments comes
    // back through ApplyPreferences as the properties pane.
    desktop->showPropertiesPane = !IsRightPaneHidden();
}

void CVelmorantDlg::ApplyPreferences(VlPhotosDesktopPreferences& desktop,
                                     VlPhotosDesktopGlobalPreferences&) {
    if (m_pViewWnd != nullptr) {
        for (CPhotosView* view : {m_pViewWnd->thumbnailView(), m_pViewWnd->importView()}) {
            if (view != nullptr) {
                view->SetThumbnailSize(desktop.thumbnailSlider);
            }
        }
    }
    if (CPhotosView* view = CViewWnd::currentView()) {
        // The slider is read back from the current view after the sizes were set, so it shows the
        // size that view really uses.
        m_slider.SetPos(view->GetThumbnailSize());
        if (m_slider.m_hWnd != nullptr) {
            m_slider.Invalidate(TRUE);
        }
    }
    // The image view's caption switch takes global preference kPrefShowCaptions once it exists.
    (void)kPrefShowCaptions;
    if (desktop.showPropertiesPane) {
        // Toggle is false because applying the preferences to a pane already showing properties
        // must not close it.
        SetRightPaneMode(CRightWnd::kProperties, false);
    } else {
        HideRightPane();
    }
}
