// CPhotosDoc: the document of template 128. It holds no data; it is where the program's menu and
// accelerator commands land, and it hands each one to the main frame or the main content view,
// which do the work. UI thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/mfc/c_document.h"
#include "platform/ui/mfc/message_map.h"

namespace ui {
class CMenu;
}
class CMainFrame;

class CPhotosDoc : public ui::CDocument {
  public:
    // Commands the document takes.
    static constexpr ui::UINT kExit = 57665;        // also Ctrl+W
    static constexpr ui::UINT kTrayOpen = 32882;    // "Open Photos"
    static constexpr ui::UINT kHideToTray = 32877;  // Ctrl+Shift+M
    static constexpr ui::UINT kTrayExit = 32883;    // "Exit"
    static constexpr ui::UINT kShowNotifications = 32885;
    static constexpr ui::UINT kForgetLogin = 32951;
    // Import mode.
    static constexpr ui::UINT kImportPhotos = 32772;
    static constexpr ui::UINT kBackToAlbums = 32878;
    static constexpr ui::UINT kCancelImport = 1217;
    static constexpr ui::UINT kRefreshImport = 1252;
    static constexpr ui::UINT kSelectAll = 32781;
    static constexpr ui::UINT kClearSelection = 32782;
    // The slideshow: the menu command (Ctrl+1) and the navigation frame's button.
    static constexpr ui::UINT kStartSlideshow = 32787;
    static constexpr ui::UINT kStartSlideshowButton = 1297;
    // Web addresses and the desktop background.
    static constexpr ui::UINT kGoToWebAlbums = 32826;  // Ctrl+L
    static constexpr ui::UINT kCopyWebAddress = 32808;
    static constexpr ui::UINT kSetAsDesktop = 32796;  // Ctrl+K
    // Albums, photos and the rest of the menus.
    static constexpr ui::UINT kNewAlbum = 32771;
    static constexpr ui::UINT kNewAlbumFromSelection = 32824;
    static constexpr ui::UINT kNewGroupAlbum = 32926;
    static constexpr ui::UINT kNewGroupAlbumFromSelection = 32927;
    static constexpr ui::UINT kNewAlbumUnderActive = 32830;
    static constexpr ui::UINT kExportPhotos = 32775;
    static constexpr ui::UINT kExportAlbum = 32840;
    static constexpr ui::UINT kGoToMyAccount = 32933;
    static constexpr ui::UINT kGoToUpgradeOptions = 32950;
    static constexpr ui::UINT kEditPhoto = 32849;
    static constexpr ui::UINT kCut = 57635;
    static constexpr ui::UINT kCopy = 57634;
    static constexpr ui::UINT kPaste = 57637;
    static constexpr ui::UINT kRename = 32820;
    static constexpr ui::UINT kDelete = 32783;
    static constexpr ui::UINT kZoomIn = 32789;
    static constexpr ui::UINT kZoomOut = 32790;
    static constexpr ui::UINT kZoomTo100 = 32940;
    static constexpr ui::UINT kThumbnails = 32785;
    static constexpr ui::UINT kImages = 32786;
    static constexpr ui::UINT kComments = 32848;
    static constexpr ui::UINT kShowProperties = 32788;
    static constexpr ui::UINT kAlbumProperties = 32935;
    static constexpr ui::UINT kImageProperties = 32936;
    static constexpr ui::UINT kShowCommentBadges = 32847;
    static constexpr ui::UINT kShowCaptions = 32825;
    static constexpr ui::UINT kRotateLeft = 32792;
    static constexpr ui::UINT kRotateRight = 32793;
    static constexpr ui::UINT kMoveToAlbum = 32794;
    static constexpr ui::UINT kCopyToAlbum = 32795;
    static constexpr ui::UINT kSetAlbumCover = 32809;
    static constexpr ui::UINT kShareAlbum = 32813;
    static constexpr ui::UINT kShareAlbumQuiet = 32811;
    static constexpr ui::UINT kShareSelection = 32841;
    static constexpr ui::UINT kShareAlbumsButton = 1008;  // the navigation frame's
    static constexpr ui::UINT kAddressBook = 32810;
    static constexpr ui::UINT kMakePublic = 32818;
    static constexpr ui::UINT kMakePrivate = 32819;
    static constexpr ui::UINT kAddToCart = 32888;
    static constexpr ui::UINT kCheckout = 32889;
    static constexpr ui::UINT kSortByDate = 32923;
    static constexpr ui::UINT kNextNewComment = 32881;
    static constexpr ui::UINT kOptions = 32799;
    static constexpr ui::UINT kTrayOptions = 32884;
    static constexpr ui::UINT kHelp = 32800;
    static constexpr ui::UINT kSendFeedback = 32821;
    static constexpr ui::UINT kShowTips = 32937;
    static constexpr ui::UINT kShowLog = 32838;
    static constexpr ui::UINT kAbout = 32807;
    static constexpr ui::UINT kEditContact = 32816;
    static constexpr ui::UINT kNewContact = 32822;
    static constexpr ui::UINT kRestoreRemovedAlbums = 32846;
    static constexpr ui::UINT kShowAllContacts = 32921;
    static constexpr ui::UINT kCollapseContacts = 32829;
    static constexpr ui::UINT kMarkAsUnread = 32845;
    static constexpr ui::UINT kMarkContactRead = 32844;
    // File menu: looks for originals that were moved where the person says.
    static constexpr ui::UINT kFindMovedOriginals = 33970;
    // Greyed with the cover; no handler does anything with it.
    static constexpr ui::UINT kCoverPlaceholder = 32774;
    // Global preferences the menus flip.
    static constexpr int kPrefShowAllContacts = 0;
    static constexpr int kPrefShowCommentIcons = 8;

    CPhotosDoc() = default;

    // ---- Menu opening ----
    // Replaces an item's text `from` with `to` where the popup holds `from`; answers whether it
    // did. Owner-drawn menus keep their texts outside the platform menu, so the caller supplies it.
    using ReplaceItemText =
        std::function<bool(const std::u16string& from, const std::u16string& to)>;
    // Brings a popup that is about to open up to date: nothing in import mode; the notification
    // area's menu only ticks Show Notifications; otherwise, with an active album, every command's
    // enabled state and, when `replaceText` is given (owner-drawn popups), the toggled texts.
    // Making the popup window translucent stays with the caller.
    static void UpdateMenuPopup(CMainFrame& frame, ui::CMenu& popup,
                                const ReplaceItemText& replaceText);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    void OnExit();
    void OnTrayOpen();
    void OnHideToTray();
    void OnShowNotifications();
    void OnForgetLogin();
    // Once the store is ready: enter import mode; leave it (Back to Albums, Cancel import).
    void OnImportPhotos();
    void OnBackToAlbums();
    // The import refresh button: the local folder tree reads its sources again.
    void OnRefreshImport();
    // Once the store is ready: an edit with the focus selects all its text; otherwise the
    // current photo view selects all, or clears its selection.
    void OnSelectAll();
    void OnClearSelection();
    // Handed to the main content view, which checks whether there is anything to play.
    void OnStartSlideshow();
    // Once the store is ready: asks for the folder the originals that cannot be backed up were
    // moved to, has the mirror look for them there and tells what it found
    // (c_photos_doc_originals.cpp); with none missing, says so.
    void OnFindMovedOriginals();
    // Handed to the main content view, which checks when they apply.
    void OnGoToWebAlbums();
    void OnCopyWebAddress();
    void OnSetAsDesktop();
    // Every other command of the menus, accelerators and buttons (see the table in the source):
    // each checks what it needs and hands the work on.
    void RunCommand(ui::UINT id);

    // A row of the album tree (control 1001) was selected: once the store is ready the main
    // content view makes its album current.
    void OnAlbumTreeSelChanged(ui::NMHDR* header, ui::LRESULT* result);
};
