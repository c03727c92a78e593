/*
 * Carries out the main window's menu, button and tray commands and sets the state of menu items
 * before a popup shows. Commands arrive through one message map by two roads: some have handlers
 * of their own, the rest come from a table of ids and preconditions and meet in RunCommand. Both
 * look up the main frame and the content window afresh on each call and do nothing when the one
 * they need is missing. Menu opening is separate: UpdateMenuPopup works out flags from the active
 * album, the selection and the focus, then applies them. Greying an item therefore does not
 * replace the checks a command makes when it runs.
 */
#include "ui/frame/c_photos_doc.h"

#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_contact_set.h"
#include "photo/album/vl_album.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/window.h"
#include "platform/ui/menu/c_menu.h"
#include "platform/ui/mfc/c_wait_cursor.h"
#include "platform/ui/mfc/message_map.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/content/c_view_wnd.h"
#include "ui/dialogs/c_educational_dlg.h"
#include "ui/frame/c_main_frame.h"
#include "ui/notices/c_launch_account_link_task.h"
#include "ui/options/options_support.h"
#include "ui/preview/c_image_preview_view.h"
#include "ui/tree/c_album_tree.h"
#include "ui/tree/c_tree_ctrl_ex.h"
#include "ui/views/c_image_view.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

// Commands that act only once the store mirror has its first complete picture of the store.
// The album tree's control id.
constexpr UINT kAlbumTreeId = 1001;

bool storeReady() {
    DsCache* cache = DsCache::instance();
    // A missing mirror counts as not ready, so callers need no null check of their own.
    return cache != nullptr && cache->readyPosted();
}

// The window with the focus when it is an edit control (its class name, compared without case
// on at most 5 characters, is "Edit"); null otherwise.
HWND focusedEdit() {
    const HWND focus = GetFocus();
    if (focus == nullptr) {
        return nullptr;
    }
    // Zeroed so that a failed GetClassName leaves an empty name, which differs from "edit" at the
    // first character.
    char16_t name[64] = {};
    GetClassName(focus, name, 64);
    const char16_t* edit = u"edit";
    // The fifth unit compared is the terminator, which makes this a whole-name match: "EDIT"
    // passes, "EditBox" fails at i = 4 where 'b' meets 0, and "RichEdit" fails at once.
    for (int i = 0; i < 5; ++i) {
        const char16_t unit = name[i] >= u'A' && name[i] <= u'Z' ? name[i] - u'A' + u'a' : name[i];
        if (unit != edit[i]) {
            return nullptr;
        }
        if (unit == 0) {
            break;
        }
    }
    return focus;
}

// What a routed command needs before it acts.
enum Needs : unsigned {
    // Bit flags, joined with | in the table: kThumbnails carries 1 | 2 = 3 and has to pass both
    // tests in RunCommand.
    kAlways = 0,
    kReady = 1,         // the store mirror has its first picture of the store
    kNotImportView = 2  // the current photo view is not the import view
};

// One row per command. RunCommand checks `needs` before its switch, so a case there can rely on
// what its row asks for.
struct Route {
    UINT id;
    unsigned needs;
};

// The commands RunCommand takes, with their preconditions. Commands with handlers of their own
// (exit, tray, import, selection, slideshow, web addresses) are in the message map directly.
constexpr Route kRoutes[] = {
    {CPhotosDoc::kNewAlbum, kReady},
    {CPhotosDoc::kNewAlbumFromSelection, kReady},
    {CPhotosDoc::kNewGroupAlbum, kReady},
    {CPhotosDoc::kNewGroupAlbumFromSelection, kReady},
    {CPhotosDoc::kNewAlbumUnderActive, kReady},
    {CPhotosDoc::kExportPhotos, kReady},
    {CPhotosDoc::kExportAlbum, kReady},
    {CPhotosDoc::kGoToMyAccount, kAlways},
    {CPhotosDoc::kGoToUpgradeOptions, kAlways},
    {CPhotosDoc::kEditPhoto, kNotImportView},
    {CPhotosDoc::kCut, kReady},
    {CPhotosDoc::kCopy, kReady},
    {CPhotosDoc::kPaste, kReady},
    {CPhotosDoc::kRename, kReady},
    {CPhotosDoc::kDelete, kReady},
    {CPhotosDoc::kZoomIn, kReady},
    {CPhotosDoc::kZoomOut, kReady},
    {CPhotosDoc::kZoomTo100, kAlways},
    {CPhotosDoc::kThumbnails, kReady | kNotImportView},
    {CPhotosDoc::kImages, kNotImportView},
    {CPhotosDoc::kComments, kNotImportView},
    {CPhotosDoc::kShowProperties, kNotImportView},
    {CPhotosDoc::kAlbumProperties, kNotImportView},
    {CPhotosDoc::kImageProperties, kNotImportView},
    {CPhotosDoc::kShowCommentBadges, kAlways},
    {CPhotosDoc::kShowCaptions, kReady},
    {CPhotosDoc::kRotateLeft, kAlways},
    {CPhotosDoc::kRotateRight, kReady},
    {CPhotosDoc::kMoveToAlbum, kReady},
    {CPhotosDoc::kCopyToAlbum, kReady},
    {CPhotosDoc::kSetAlbumCover, kReady},
    {CPhotosDoc::kShareAlbum, kReady},
    {CPhotosDoc::kShareAlbumQuiet, kReady},
    {CPhotosDoc::kShareSelection, kReady},
    {CPhotosDoc::kShareAlbumsButton, kReady},
    {CPhotosDoc::kAddressBook, kReady},
    {CPhotosDoc::kMakePublic, kReady},
    {CPhotosDoc::kMakePrivate, kReady},
    {CPhotosDoc::kAddToCart, kReady},
    {CPhotosDoc::kCheckout, kReady},
    {CPhotosDoc::kSortByDate, kAlways},
    {CPhotosDoc::kNextNewComment, kAlways},
    {CPhotosDoc::kOptions, kReady},
    {CPhotosDoc::kTrayOptions, kAlways},
    {CPhotosDoc::kHelp, kReady},
    {CPhotosDoc::kSendFeedback, kReady},
    {CPhotosDoc::kShowTips, kAlways},
    {CPhotosDoc::kShowLog, kReady},
    {CPhotosDoc::kAbout, kReady},
    {CPhotosDoc::kEditContact, kReady},
    {CPhotosDoc::kNewContact, kReady},
    {CPhotosDoc::kRestoreRemovedAlbums, kAlways},
    {CPhotosDoc::kShowAllContacts, kAlways},
    {CPhotosDoc::kCollapseContacts, kReady},
    {CPhotosDoc::kMarkAsUnread, kAlways},
    {CPhotosDoc::kMarkContactRead, kAlways},
    // Consumed without effect: no menu carries them any more.
    {CPhotosDoc::kCoverPlaceholder, kAlways},
    {32797, kAlways},
    {32801, kAlways},
    {32802, kAlways},
    {32803, kAlways},
    {32804, kAlways},
    {32806, kAlways},
    {32812, kAlways},
};

// After a cut, copy or paste: the photo views and the album tree show the clipboard's marks.
void repaintPhotosAndTree(CVelmorantDlg& view) {
    view.InvalidatePhotoViews();
    if (CTreeCtrlEx* tree = CAlbumTree::liveAlbumTree()) {
        tree->Invalidate(TRUE);
    }
}

bool albumTreeActive(CMainFrame& frame) {
    CTreeCtrlEx* tree = CAlbumTree::liveAlbumTree();
    // Goes by the pane the frame last recorded as active, not by the keyboard focus.
    return tree != nullptr && frame.lastActivePane() == tree;
}

// The preview pane of the image view, whether or not that view shows.
CImagePreviewView* imagePreview() {
    CVelmorantDlg* view = CVelmorantDlg::instance();
    CViewWnd* views = view != nullptr ? view->viewWnd() : nullptr;
    // The cast also yields null for a view of another type, so a caller has a single null to test
    // for every missing link in the chain.
    auto* image = views != nullptr ? dynamic_cast<CImageView*>(views->imageView()) : nullptr;
    return image != nullptr ? image->activePreview() : nullptr;
}

// The tab the properties pane shows: 0 album, 1 image; -1 while the pane does not show it.
int propertiesTabShown(CVelmorantDlg& view) {
    CRightWnd* right = view.rightWnd();
    // The null test comes first because the mode is read from `right` in the same condition.
    if (right == nullptr || view.IsRightPaneHidden() ||
        right->GetCurrentModeNumber() != CRightWnd::kProperties) {
        return -1;
    }
    CRightWndMode* mode = right->GetCurrentMode();
    if (mode == nullptr) {
        return -1;
    }
    for (int tab = 0; tab < 2; ++tab) {
        if (mode->IsShowing(tab)) {
            return tab;
        }
    }
    return -1;
}

VlPhotosDesktopGlobalPreferences* globalPrefs() {
    return options_support::globalPreferences();
}

bool globalPref(int index) {
    const VlPhotosDesktopGlobalPreferences* prefs = globalPrefs();
    // Without preferences every setting reads as off.
    return prefs != nullptr && prefs->getPref(index);
}

// The menu's enabled items, by the active album, the selection and the focus.
struct MenuFlags {
    // The initial values are what remains when no rule in computeMenuFlags touches a flag. For the
    // user's own writable album with nothing selected and no edit control focused, cut, remove and
    // rename stay true while copy stays false.
    bool copyWebAddress = true;
    bool copy = false;
    bool copyToAlbum = false;
    bool paste = false;
    bool cut = true;
    bool editPhoto = true;
    bool move = false;
    bool remove = true;
    bool rotate = false;
    bool zoom = false;
    bool rename = true;
    bool sort = true;
    bool reshare = false;
    bool selection = false;
    bool cover = false;
    bool desktop = false;
    bool exportPhotos = false;
    bool exportAlbum = false;
    bool captions = true;
    bool addToCart = true;
};

// The rules run from general to specific and later ones overwrite earlier ones: ownership, then
// selection, then view mode, then a focused edit control, and last a photo being edited. Moving a
// block changes which rule wins. `active` decides the rights, while the set's current album
// decides zoom and export.
MenuFlags computeMenuFlags(CMainFrame& frame, CVelmorantDlg& view, CAlbum& active) {
    CAlbumSet& set = view.albumSet();
    MenuFlags f;
    f.paste = set.canPaste();
    const bool treeActive = albumTreeActive(frame);
    const bool hasSelection = set.hasSelection();
    const int selected = set.getSelectionCount();

    // Contacts and share state 1 have no web address to copy. In state 2 it depends on whether the
    // album is open to anonymous visitors; other states keep the initial true.
    if (active.getKind() == CAlbumCommon::kKindContact || active.getShareState() == 1) {
        f.copyWebAddress = false;
    } else if (active.getShareState() == 2) {
        f.copyWebAddress = !active.isClosedToAnonymous();
    }
    CAlbum* current = set.getCurrentAlbum();
    f.zoom = current != nullptr && current->hasPhotosInTree();
    f.exportPhotos = current != nullptr && current->getSelectedCount() > 0;
    f.exportAlbum = current != nullptr && current->getPhotoCount() > 0;
    f.reshare = active.canReshare();

    // In another user's album the album itself cannot be renamed, sorted or cut from. Copying
    // opens up once photos are selected and the tree is not the active pane, because the command
    // then means the photos.
    if (!active.isMine()) {
        f.rename = f.sort = f.cut = f.editPhoto = false;
        f.copy = false;
        if (treeActive) {
            f.remove = true;
        } else if (hasSelection) {
            f.remove = set.allSelectedModifiable();
            f.rotate = set.anySelectedInMyOrGroupAlbum();
            f.copy = true;
        }
    } else {
        // With the tree active or nothing selected, the commands aim at the album as a whole, so a
        // read-only album switches them off. The block after this one tests the exact opposite
        // condition, so just one of the two runs.
        if (treeActive || !hasSelection) {
            if (active.isReadOnly()) {
                f.remove = f.rename = f.cut = f.editPhoto = f.sort = false;
            } else {
                f.sort = active.isOrdinaryAlbum();
            }
        }
        if (!treeActive && hasSelection) {
            // Every selected photo has to be modifiable: one that is not greys Delete for the
            // whole selection.
            f.remove = set.allSelectedModifiable();
            f.copy = f.cut = true;
            if (active.isReadOnly()) {
                f.rename = false;
            }
            f.sort = active.isOrdinaryAlbum();
        }
    }
    // Applies even while the tree is active, unlike the photo rules above: Copy can be grey while
    // Copy to Album is usable.
    if (hasSelection) {
        f.copyToAlbum = true;
        f.move = active.isMine();
        f.rotate = set.anySelectedInMyOrGroupAlbum();
        // The desktop background and the album cover take a single picture: one selected photo
        // enables them, two grey them again.
        f.desktop = selected == 1;
        f.cover = active.isMine() && selected == 1;
    }
    f.selection = CViewWnd::currentViewMode() != CViewWnd::kImage && set.getRootAlbum() != nullptr;
    if (CViewWnd::currentViewMode() == CViewWnd::kThumbnails) {
        f.captions = false;
    }
    // While text is being edited the clipboard commands mean the text, so the photo rules above
    // are overwritten.
    if (const HWND edit = focusedEdit()) {
        DWORD start = 0;
        DWORD end = 0;
        // The bounds come back through the pointers, since the message's return value packs each
        // into 16 bits and cannot express longer positions.
        ui::SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                        reinterpret_cast<LPARAM>(&end));
        // A bare caret at 3 gives start = end = 3 and nothing to copy; a marking from 3 to 7
        // enables copying and cutting.
        const bool textSelected = start != end;
        f.copy = f.cut = f.editPhoto = textSelected;
        const std::optional<std::u16string> text = ui::GetClipboardText();
        f.paste = text.has_value() && !text->empty();
    }
    // Placed after the edit-control rules so that it wins over them: during photo editing these
    // stay grey even with text marked in a field.
    if (view.IsEditingPhoto()) {
        f.copy = f.remove = f.rotate = f.cut = f.move = f.copyToAlbum = false;
        f.exportPhotos = f.exportAlbum = f.paste = false;
    }
    f.addToCart = hasSelection;
    return f;
}

void applyToggledTexts(CVelmorantDlg& view, const CPhotosDoc::ReplaceItemText& replace) {
    // `on` means the thing is showing now, so the item must offer to hide it. The item is found by
    // its present wording, which may be left from an earlier opening; both directions are
    // therefore needed.
    const auto flip = [&replace](bool on, const char16_t* shown, const char16_t* hidden) {
        if (on) {
            replace(shown, hidden);
        } else {
            replace(hidden, shown);
        }
    };
    flip(globalPref(CPhotosDoc::kPrefShowCommentIcons), u"&Show Comment Badges",
         u"&Hide Comment Badges");
    CImagePreviewView* preview = imagePreview();
    flip(preview != nullptr && preview->GetShowCaptions(), u"&Show Captions", u"&Hide Captions");
    flip(globalPref(CPhotosDoc::kPrefShowAllContacts), u"Show All Contacts",
         u"Hide Contacts without Albums");
    // One value drives all three pairs. Tab 0 turns the album and contact items to "Hide", tab 1
    // the image item, and -1 puts all three back to "Show".
    const int tab = propertiesTabShown(view);
    flip(tab == 0, u"Show Album Properties", u"Hide Album Properties");
    flip(tab == 0, u"Show Contact Properties", u"Hide Contact Properties");
    flip(tab == 1, u"Show Image Properties", u"Hide Image Properties");
}

void enable(CMenu& popup, UINT id, bool on) {
    // An id the popup does not hold is left alone by Windows, which lets UpdateMenuPopup run its
    // full list over any popup.
    popup.EnableMenuItem(id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED));
}

// The properties commands: toggle the pane unless it shows the other tab, then show `tab`.
void showPropertiesTab(CVelmorantDlg& view, int tab) {
    // With tab 1 showing and tab 0 asked for, neither test holds, so the pane stays open and just
    // switches. With tab 0 already showing, the toggle closes the pane.
    const int shown = propertiesTabShown(view);
    if (shown == -1 || shown == tab) {
        view.SetRightPaneMode(CRightWnd::kProperties, true);
    }
    // Asked again after the toggle, which may have just hidden the pane; then there is no tab to
    // switch.
    if (!view.IsRightPaneHidden() && view.rightWnd() != nullptr) {
        if (CRightWndMode* mode = view.rightWnd()->GetCurrentMode()) {
            mode->ShowSubView(tab);
        }
    }
}

}  // namespace

const CRuntimeClass* CPhotosDoc::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CPhotosDoc>("CPhotosDoc", CDocument::GetThisClass());
    return &c;
}

const CRuntimeClass* CPhotosDoc::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CPhotosDoc::GetThisMessageMap() {
    // Built once, on the first call, and shared by all later ones.
    static const MessageMap map = [] {
        MessageMap m{
            CDocument::GetThisMessageMap(),
            {ui::OnCommand(kExit, &CPhotosDoc::OnExit),
             ui::OnCommand(kTrayExit, &CPhotosDoc::OnExit),
             ui::OnCommand(kTrayOpen, &CPhotosDoc::OnTrayOpen),
             ui::OnCommand(kHideToTray, &CPhotosDoc::OnHideToTray),
             ui::OnCommand(kShowNotifications, &CPhotosDoc::OnShowNotifications),
             ui::OnCommand(kForgetLogin, &CPhotosDoc::OnForgetLogin),
             ui::OnCommand(kImportPhotos, &CPhotosDoc::OnImportPhotos),
             ui::OnCommand(kFindMovedOriginals, &CPhotosDoc::OnFindMovedOriginals),
             ui::OnCommand(kBackToAlbums, &CPhotosDoc::OnBackToAlbums),
             ui::OnCommand(kCancelImport, &CPhotosDoc::OnBackToAlbums),
             ui::OnCommand(kRefreshImport, &CPhotosDoc::OnRefreshImport),
             ui::OnCommand(kSelectAll, &CPhotosDoc::OnSelectAll),
             ui::OnCommand(kClearSelection, &CPhotosDoc::OnClearSelection),
             ui::OnCommand(kStartSlideshow, &CPhotosDoc::OnStartSlideshow),
             ui::OnCommand(kStartSlideshowButton, &CPhotosDoc::OnStartSlideshow),
             ui::OnCommand(kGoToWebAlbums, &CPhotosDoc::OnGoToWebAlbums),
             ui::OnCommand(kCopyWebAddress, &CPhotosDoc::OnCopyWebAddress),
             ui::OnCommand(kSetAsDesktop, &CPhotosDoc::OnSetAsDesktop),
             ui::OnNotify(ui::TVN_SELCHANGED, kAlbumTreeId, &CPhotosDoc::OnAlbumTreeSelChanged)}};
        for (const Route& route : kRoutes) {
            const UINT id = route.id;
            // Each table row becomes a map entry that captures its id by value, so a new row in
            // kRoutes is routed without touching the map; it still needs a case in RunCommand to
            // have an effect.
            m.entries.push_back(
                map_detail::command(MapEntryKind::Command, 0, id, id, [id](const MessageCall& c) {
                    map_detail::self<CPhotosDoc>(c)->RunCommand(id);
                    // Reported as handled even when RunCommand declines for an unmet precondition,
                    // so the command goes no further along the route.
                    return TRUE;
                }));
        }
        return m;
    }();
    return &map;
}

const MessageMap* CPhotosDoc::GetMessageMap() const {
    return GetThisMessageMap();
}

void CPhotosDoc::OnAlbumTreeSelChanged(NMHDR* header, LRESULT*) {
    const HTREEITEM item = reinterpret_cast<NMTREEVIEW*>(header)->itemNew.hItem;
    CVelmorantDlg* view = CVelmorantDlg::instance();
    // Changes that arrive before the mirror is ready are dropped, not kept for later. A null item
    // means that nothing is selected any more.
    if (view != nullptr && storeReady() && item != nullptr) {
        view->OnAlbumTreeSelChanged(item);
    }
}

void CPhotosDoc::OnExit() {
    // No readiness test: quitting has to work while the store is still loading.
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->OnQuit();
    }
}

void CPhotosDoc::OnTrayOpen() {
    // Works before the store is ready, unlike hiding, so a window in the tray can be brought back
    // at that stage too.
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->RestoreFromTray();
    }
}

void CPhotosDoc::OnHideToTray() {
    CMainFrame* frame = CMainFrame::instance();
    if (frame != nullptr && storeReady()) {
        frame->HideToTray(false);
    }
}

void CPhotosDoc::OnShowNotifications() {
    if (CMainFrame* frame = CMainFrame::instance()) {
        // UpdateMenuPopup reads the same setting for the item's check mark, so the mark follows at
        // the next opening.
        frame->setShowNotifications(!frame->showNotifications());
    }
}

void CPhotosDoc::OnForgetLogin() {
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->ForgetLoginAndQuit();
    }
}

void CPhotosDoc::OnImportPhotos() {
    CMainFrame* frame = CMainFrame::instance();
    if (frame != nullptr && storeReady()) {
        frame->EnterImportMode();
    }
}

void CPhotosDoc::OnBackToAlbums() {
    CMainFrame* frame = CMainFrame::instance();
    // Serves both Back to Albums and Cancel import, which share this handler in the map.
    if (frame != nullptr && storeReady()) {
        frame->LeaveImportMode();
    }
}

void CPhotosDoc::OnRefreshImport() {
    if (CMainFrame* frame = CMainFrame::instance()) {
        frame->RefreshImportSources();
    }
}

void CPhotosDoc::OnSelectAll() {
    if (!storeReady()) {
        return;
    }
    // A focused text field comes before the photos: Select All there marks its text and leaves the
    // photo selection as it was.
    if (const HWND edit = focusedEdit()) {
        // The range 0 to -1 is the edit control's way of saying all of its text.
        ui::SendMessage(edit, EM_SETSEL, 0, -1);
        ui::SendMessage(edit, EM_SCROLLCARET, 0, 0);
        return;
    }
    if (CPhotosView* view = CViewWnd::currentView()) {
        view->SelectAll();
    }
}

void CPhotosDoc::OnClearSelection() {
    if (!storeReady()) {
        return;
    }
    if (CPhotosView* view = CViewWnd::currentView()) {
        view->DeselectAll();
    }
}

void CPhotosDoc::OnGoToWebAlbums() {
    if (CVelmorantDlg* view = CVelmorantDlg::instance()) {
        view->GoToWebAlbums();
    }
}

void CPhotosDoc::OnCopyWebAddress() {
    if (CVelmorantDlg* view = CVelmorantDlg::instance()) {
        view->CopyWebAddress();
    }
}

void CPhotosDoc::OnSetAsDesktop() {
    if (CVelmorantDlg* view = CVelmorantDlg::instance()) {
        view->SetAsDesktopBackground();
    }
}

void CPhotosDoc::OnStartSlideshow() {
    // Like the web address and desktop handlers above, this asks for a content window but not for
    // a ready store.
    if (CVelmorantDlg* view = CVelmorantDlg::instance()) {
        view->StartSlideshow();
    }
}

// ---- The routed commands ---------------------------------------------------------------------

void CPhotosDoc::RunCommand(UINT id) {
    // Every id that arrives through the message map has a row, since its entry was made from this
    // table. The null test below covers a direct call with some other id.
    const Route* route = nullptr;
    for (const Route& r : kRoutes) {
        if (r.id == id) {
            route = &r;
            break;
        }
    }
    CVelmorantDlg* view = CVelmorantDlg::instance();
    CMainFrame* frame = CMainFrame::instance();
    if (route == nullptr || view == nullptr) {
        return;
    }
    // The preconditions are settled here, ahead of the switch. Text editing is held to them as
    // well: Cut, Copy and Paste in a field also wait for the store, because their rows say kReady.
    if ((route->needs & kReady) != 0 && !storeReady()) {
        return;
    }
    if ((route->needs & kNotImportView) != 0 && view->IsImportViewCurrent()) {
        return;
    }
    // May be null; the account link tasks are still queued then, without a window.
    const HWND owner = frame != nullptr ? frame->m_hWnd : nullptr;
    switch (id) {
        case kNewAlbum:
            // Going by the commands that set them, the three flags mean: from the selection, under
            // the active album, as a group album.
            view->NewAlbum(false, false, false);
            break;
        case kNewAlbumFromSelection:
            view->NewAlbum(true, false, false);
            break;
        case kNewGroupAlbum:
            view->NewAlbum(false, false, true);
            break;
        case kNewGroupAlbumFromSelection:
            view->NewAlbum(true, false, true);
            break;
        case kNewAlbumUnderActive:
            view->NewAlbum(false, true, false);
            break;
        case kExportPhotos:
            view->ExportPhotos(0);
            break;
        case kExportAlbum:
            view->ExportPhotos(1);
            break;
        case kGoToMyAccount:
            CLaunchAccountLinkTask::queue(CLaunchAccountLinkTask::kMyAccount, owner);
            break;
        case kGoToUpgradeOptions:
            CLaunchAccountLinkTask::queue(CLaunchAccountLinkTask::kPlan, owner);
            break;
        case kEditPhoto:
            view->SetContentTab(1);
            // Passes false where the commands that toggle a pane pass true: choosing Edit Photo
            // asks for the pane to be open.
            view->SetRightPaneMode(CRightWnd::kPhotoEdit, false);
            break;
        case kCut:
        case kCopy:
            if (const HWND edit = focusedEdit()) {
                // The edit control does its own cutting and copying, and the photos and their
                // marks are left out of it.
                ui::SendMessage(edit, id == kCut ? WM_CUT : WM_COPY, 0, 0);
            } else if (!view->IsImportViewCurrent()) {
                view->albumSet().copySelectionToClipboard();
                // Runs for a copy too, with false, so that a copy made after a cut does not count
                // as another cut.
                view->albumSet().setCut(id == kCut);
                repaintPhotosAndTree(*view);
            }
            break;
        case kPaste:
            if (const HWND edit = focusedEdit()) {
                ui::SendMessage(edit, WM_PASTE, 0, 0);
            } else if (!view->IsImportViewCurrent()) {
                view->albumSet().paste();
                // Repainted after a paste as well, since it can change which items carry the
                // clipboard's marks.
                repaintPhotosAndTree(*view);
            }
            break;
        case kRename:
            view->RenameActiveAlbum();
            break;
        case kDelete:
            view->DeleteSelection();
            break;
        case kZoomIn:
            view->ZoomStep(1);
            break;
        case kZoomOut:
            view->ZoomStep(-1);
            break;
        case kZoomTo100:
            // Setting a slider's position from code sends no notification, so the thumbnails have
            // to be resized separately below.
            view->zoomSlider().SetPos(100);
            if (view->zoomSlider().m_hWnd != nullptr) {
                view->zoomSlider().Invalidate(TRUE);
            }
            if (CPhotosView* photos = CViewWnd::currentView()) {
                photos->SetThumbnailSizeAndLayout(100);
            }
            break;
        case kThumbnails:
            view->SetContentTab(0);
            break;
        case kImages:
            view->SetContentTab(1);
            break;
        case kComments:
            view->SetRightPaneMode(CRightWnd::kComments, true);
            break;
        case kShowProperties:
            view->SetRightPaneMode(CRightWnd::kProperties, true);
            break;
        case kAlbumProperties:
            showPropertiesTab(*view, 0);
            break;
        case kImageProperties:
            showPropertiesTab(*view, 1);
            break;
        case kShowCommentBadges:
            if (VlPhotosDesktopGlobalPreferences* prefs = globalPrefs()) {
                // Saved at once after the flip. The repaint below runs even when no preferences
                // exist and nothing was changed.
                prefs->setPref(kPrefShowCommentIcons, !prefs->getPref(kPrefShowCommentIcons));
                options_support::saveGlobalPreferences();
            }
            view->InvalidatePhotoViews();
            break;
        case kShowCaptions:
            if (CImagePreviewView* preview = imagePreview()) {
                preview->ToggleCaptions();
            }
            break;
        case kRotateLeft:
            view->RotateSelection(-1);
            break;
        case kRotateRight:
            view->RotateSelection(1);
            break;
        case kMoveToAlbum:
            view->MoveCopySelection(true);
            break;
        case kCopyToAlbum:
            view->MoveCopySelection(false);
            break;
        case kSetAlbumCover:
            view->SetAlbumCover();
            break;
        case kShareAlbum:
        case kShareAlbumQuiet:
            view->StartShareWizard();
            break;
        case kShareSelection:
        case kShareAlbumsButton:
            view->StartShareWizardForSelection();
            break;
        case kAddressBook:
            view->ShowAddressBook();
            break;
        case kMakePublic:
        case kMakePrivate:
            view->SetActiveAlbumPublic(id == kMakePublic);
            break;
        case kAddToCart:
            if (frame != nullptr) {
                // Only starts the order: a task fetches the products, and the frame's
                // OnCartProducts opens the dialog when they arrive, reading the selection as it
                // stands by then.
                frame->RequestCartProducts();
            }
            break;
        case kCheckout:
            if (frame != nullptr) {
                frame->OpenShoppingCart();
            }
            break;
        case kSortByDate: {
            CAlbum* album = view->GetActiveAlbum();
            VlAlbum* stored = album != nullptr ? album->getStoredAlbum() : nullptr;
            if (stored != nullptr) {
                // The wait cursor lasts until the end of this inner block, which covers the sort
                // and nothing after it.
                CWaitCursor wait;
                stored->sortFilesByTime();
            }
            break;
        }
        case kNextNewComment:
            view->GoToNextNewComment(false);
            break;
        case kOptions:
            view->ShowOptions();
            break;
        case kTrayOptions:
            if (frame != nullptr) {
                // The window comes back before the options open, because this command can be
                // chosen while the program sits in the tray.
                frame->RestoreFromTray();
            }
            view->ShowOptions();
            break;
        case kHelp:
            view->LaunchAccountLink(CLaunchAccountLinkTask::kHelp);
            break;
        case kSendFeedback:
            view->SendFeedback();
            break;
        case kShowTips: {
            CTipDialog tips(frame);
            tips.DoModal();
            break;
        }
        case kShowLog:
            view->ShowLog();
            break;
        case kAbout:
            view->ShowAbout();
            break;
        case kEditContact:
            view->EditActiveContact();
            break;
        case kNewContact:
            view->NewContact();
            break;
        case kRestoreRemovedAlbums:
            view->RestoreRemovedAlbums();
            break;
        case kShowAllContacts:
            if (VlPhotosDesktopGlobalPreferences* prefs = globalPrefs()) {
                // The new value is worked out once and used for both the stored setting and the
                // contact list, so the two cannot disagree.
                const bool showAll = !prefs->getPref(kPrefShowAllContacts);
                prefs->setPref(kPrefShowAllContacts, showAll);
                options_support::saveGlobalPreferences();
                CContactSet::instance().applyShowAllContacts(showAll);
            }
            break;
        case kCollapseContacts:
            view->CollapseContacts();
            break;
        case kMarkAsUnread: {
            CAlbum* album = view->albumSet().getTreeAlbum();
            // Takes other users' albums alone: the user's own albums and contact entries are
            // passed over, and so is an album already marked, which avoids a needless change.
            if (album != nullptr && !album->isMine() && !album->isContactNode() &&
                album->getKind() != CAlbumCommon::kKindContact && !album->isUnread()) {
                album->setUnread(true);
            }
            break;
        }
        case kMarkContactRead: {
            CAlbum* contact = view->albumSet().getTreeAlbum();
            if (contact == nullptr || contact->getKind() != CAlbumCommon::kKindContact) {
                break;
            }
            // Goes one level down, to the contact's direct children, and changes just those still
            // unread. The cast relies on a contact's children being CAlbum objects.
            for (CAlbumCommon* child : contact->getChildren()) {
                auto* album = static_cast<CAlbum*>(child);
                if (album->isUnread()) {
                    album->setUnread(false);
                }
            }
            break;
        }
        // The placeholder ids in kRoutes end here. So does a row whose case was forgotten: it does
        // nothing and gives no sign of it.
        default:
            // Consumed and ignored.
            break;
    }
}

// ---- Menu opening ----------------------------------------------------------------------------

void CPhotosDoc::UpdateMenuPopup(CMainFrame& frame, CMenu& popup,
                                 const ReplaceItemText& replaceText) {
    // In import mode the popup keeps the state it already has.
    if (frame.isImportMode()) {
        return;
    }
    // The result -1 means the popup lacks this item, so its presence tells which menu is opening.
    // A popup that has it gets its check mark set and nothing else.
    if (popup.GetMenuState(kShowNotifications, MF_BYCOMMAND) != static_cast<UINT>(-1)) {
        popup.CheckMenuItem(kShowNotifications,
                            MF_BYCOMMAND | (frame.showNotifications() ? MF_CHECKED : MF_UNCHECKED));
        return;
    }
    CVelmorantDlg* view = CVelmorantDlg::instance();
    CAlbum* active = view != nullptr ? view->GetActiveAlbum() : nullptr;
    // Without an active album there is nothing to judge the items by, so they stay as they are.
    if (active == nullptr) {
        return;
    }
    const MenuFlags f = computeMenuFlags(frame, *view, *active);
    // The callback may be empty, in which case the items keep their wording and just their enabled
    // state is updated.
    if (replaceText) {
        applyToggledTexts(*view, replaceText);
    }
    enable(popup, kCopyWebAddress, f.copyWebAddress);
    // Making a new album from the selection needs the same thing as copying, so the three share
    // one flag.
    for (const UINT id : {kCopy, kNewAlbumFromSelection, kNewGroupAlbumFromSelection}) {
        enable(popup, id, f.copy);
    }
    enable(popup, kCopyToAlbum, f.copyToAlbum);
    enable(popup, kPaste, f.paste);
    enable(popup, kCut, f.cut);
    enable(popup, kEditPhoto, f.editPhoto);
    enable(popup, kMoveToAlbum, f.move);
    enable(popup, kDelete, f.remove);
    enable(popup, kRotateLeft, f.rotate);
    enable(popup, kRotateRight, f.rotate);
    // The slideshow goes with zooming: both need a current album with photos in its tree.
    for (const UINT id : {kZoomIn, kZoomOut, kStartSlideshow}) {
        enable(popup, id, f.zoom);
    }
    enable(popup, kRename, f.rename);
    enable(popup, kSortByDate, f.sort);
    // Sharing an album and changing who can see it both depend on the right to share it onward.
    for (const UINT id : {kShareAlbum, kMakePublic, kMakePrivate}) {
        enable(popup, id, f.reshare);
    }
    enable(popup, kSelectAll, f.selection);
    enable(popup, kClearSelection, f.selection);
    enable(popup, kSetAlbumCover, f.cover);
    enable(popup, kCoverPlaceholder, f.cover);
    enable(popup, kSetAsDesktop, f.desktop);
    enable(popup, kExportPhotos, f.exportPhotos);
    enable(popup, kExportAlbum, f.exportAlbum);
    enable(popup, kShowCaptions, f.captions);
    enable(popup, kAddToCart, f.addToCart);
}
