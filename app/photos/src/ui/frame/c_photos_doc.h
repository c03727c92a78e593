// CPhotosDoc: the document of template 128. It holds no data; it is where the program's menu and
// accelerator commands land, and it hands each one to the main frame or the main content view,
// which do the work. UI thread only.
#pragma once

#include "platform/ui/mfc/c_document.h"
#include "platform/ui/mfc/message_map.h"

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
    // Sharing: the navigation pane's Share albums button and its command.
    static constexpr ui::UINT kShareAlbums = 32841;
    static constexpr ui::UINT kShareAlbumsButton = 1008;

    CPhotosDoc() = default;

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
    // Handed to the main content view, which checks when they apply.
    void OnGoToWebAlbums();
    void OnCopyWebAddress();
    void OnSetAsDesktop();
    // Once the store is ready: the share wizard for albums the user chooses.
    void OnShareAlbums();
    // A row of the album tree (control 1001) was selected: once the store is ready the main
    // content view makes its album current.
    void OnAlbumTreeSelChanged(ui::NMHDR* header, ui::LRESULT* result);
};
