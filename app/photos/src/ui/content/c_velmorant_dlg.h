// CVelmorantDlg: the content side of the main window, the second pane of the main frame's
// splitter and the view of the document template. It owns a 32-pixel bar across its top (the
// tool buttons, the zoom slider and a hidden tab strip), a locked splitter below it with the
// view container (column 0) and the right-hand window (column 1, hidden at start), the
// interface's album set, and the fonts and bitmaps other panes borrow.
//
// Exactly one exists at a time. instance() and the album set pointer (CVelmorantDlg::albumSet
// through instance()) answer it until its window goes. UI thread only; made with new through
// the template (the view deletes itself when its window goes).
//
// Cache limit. OnInitialUpdate sets the photo file cache's limit from the stored one (500 MB
// when none is stored or it lies outside 210..20000 MB). When the store refuses, the attempt is
// repeated from a 1000-ms timer (never by sleeping on the UI thread); after the 61st failure the
// error is logged and the program goes on with the limit the cache has.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/c_album_set.h"
#include "platform/ui/controls/c_button_st.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/c_image_list.h"
#include "platform/ui/menu/c_menu.h"
#include "platform/ui/mfc/c_view.h"
#include "ports/main_view_sink.h"
#include "ui/controls/c_bitmap_slider.h"
#include "ui/controls/c_splitter_wnd_ex.h"
#include "ui/controls/c_tab_ctrl_ex.h"
#include "ui/options/options_main_view.h"

class CRightWnd;
class CImageView;
class CViewWnd;
class DsCache;
class VlLogger;
class VlPhotosDesktopGlobalPreferences;
class VlPhotosDesktopPreferences;
namespace ui {
class CDialog;
}

class CVelmorantDlg : public ui::CView, public MainViewSink, public OptionsMainView {
  public:
    // Control ids of the top bar.
    static constexpr ui::UINT kTabStripId = 112;
    static constexpr ui::UINT kZoomSliderId = 1021;
    static constexpr ui::UINT kShareRequestsId = 1093;
    static constexpr ui::UINT kNextNewCommentId = 1239;
    static constexpr ui::UINT kUpFolderId = 1240;
    static constexpr ui::UINT kRefreshId = 1252;
    static constexpr ui::UINT kSelectAllId = 32781;
    static constexpr ui::UINT kClearAllId = 32782;
    static constexpr ui::UINT kRotateRightId = 1017;
    static constexpr ui::UINT kRotateLeftId = 1016;
    static constexpr ui::UINT kDeleteId = 1015;
    static constexpr ui::UINT kActionsId = 1009;
    static constexpr ui::UINT kBackToThumbnailsId = 1241;
    static constexpr ui::UINT kCommentsToggleId = 32899;
    static constexpr ui::UINT kEditToggleId = 32900;
    static constexpr ui::UINT kPropertiesToggleId = 32901;
    static constexpr ui::UINT kZoomInId = 1019;
    static constexpr ui::UINT kZoomOutId = 1018;
    static constexpr ui::UINT kActionsMenuId = 538;

    // Height of the top bar; the content splitter starts below it.
    static constexpr int kTopBarHeight = 32;
    // Width the right pane takes when it shows.
    static constexpr int kRightPaneWidth = 210;
    static constexpr ui::UINT_PTR kCacheLimitTimerId = 5005;
    static constexpr ui::UINT kCacheLimitRetryMs = 1000;
    static constexpr int kCacheLimitAttempts = 61;
    // "Import Settings", drawn on the top bar in import mode.
    static constexpr ui::UINT kImportSettingsText = 3100;
    // Global preference: back up imported originals.
    static constexpr int kPrefUploadOriginals = 5;

    // The photo file cache's default limit as the view reads and writes it (bytes; all ones:
    // none stored). The setter may throw VlException.
    struct FileCacheLimit {
        std::function<int64_t()> get;
        std::function<void(int64_t)> set;
    };
    // Replaces the file-cache manager for views made afterwards (tests); an empty struct goes
    // back to VlFileCacheManager.
    static void setFileCacheLimitForTesting(FileCacheLimit limit);

    CVelmorantDlg();
    ~CVelmorantDlg() override;

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // The main content view, or null when none exists.
    static CVelmorantDlg* instance();
    // The logger of the content view and what it runs ("photos.velmorantdlg").
    static VlLogger* log();
    // The store mirror the view joined, else the program's (null before it starts).
    DsCache* storeMirror() const;

    CAlbumSet& albumSet() { return m_albumSet; }
    CTabCtrlEx& tabStrip() { return m_tabCtrl; }
    CSplitterWndEx& contentSplitter() { return m_wndSplitter; }
    CViewWnd* viewWnd() const { return m_pViewWnd; }
    CRightWnd* rightWnd() const { return m_pRightWnd; }
    CBitmapSlider& zoomSlider() { return m_slider; }
    // The top-bar button with `id`, or null.
    ui::CButtonST* button(ui::UINT id);

    // ---- Hooks filled by later parts of the window ----
    // The rest of the set-up once the album tree exists.
    void FinishUiSetup();
    void ApplyPreferences(VlPhotosDesktopPreferences& desktop,
                          VlPhotosDesktopGlobalPreferences& global);
    void SavePreferences();
    void EnterImportMode();
    void LeaveImportMode();
    void OnStoreReady();

    // ---- The album tree and what it starts ----
    // Gives the album set the album tree control (its root item 0 is the top level), expands
    // the tree and makes it the navigation frame's active view with the focus here.
    void AttachAlbumTree();
    // A row of the album tree was selected: its album becomes the tree album and the current one.
    void OnAlbumTreeSelChanged(ui::HTREEITEM item);
    // The row of `album` takes its image and display name; a new name re-sorts its siblings.
    void UpdateAlbumTreeItem(CAlbum* album, bool nameChanged);
    void UpdateRotateButtons();
    void UpdateDeleteButton();
    void UpdateZoomControls();
    // A wheel turn at the screen point (x, y) goes to the pane under it.
    void RouteMouseWheel(ui::UINT flags, short delta, int x, int y);
    void CollapseContacts();
    // The album commands act on: the tree album while the album tree has the focus, else the
    // current album. Null when there is none.
    CAlbum* GetActiveAlbum();
    void NewAlbum(bool fromSelection, bool dialog, bool group);
    void RenameActiveAlbum();
    // Shares `album` with the contact of `contactNode` after asking; false when the node has no
    // contact.
    bool ShareAlbumByDrop(CAlbum* contactNode, CAlbum* album);
    // A file or folder dropped on a row (none: the user's album root, where the file gets an
    // album named after its folder) is imported.
    void ImportDroppedFile(ui::HTREEITEM item, const VlPath& path);
    void ImportDroppedFolder(ui::HTREEITEM item, const VlPath& path);
    void ShowAddressBook();
    void EditActiveContact();
    bool shareDropNotify() const { return m_bShareDropNotify; }

    // ---- Sharing and the educational dialogs (c_velmorant_dlg_share.cpp) ----
    // The share wizard for the active album, once the contacts are loaded; after a share the
    // sharing tips (710). True when something was shared.
    bool StartShareWizard();
    // The same starting on the albums page without an album, and only when the album set holds
    // an album proper.
    bool StartShareWizardForSelection();
    // Educational dialog 708, 709, 710 or 711, then what the user chose in it; nothing while a
    // dialog of that id is already open.
    void ShowEducationalDialog(ui::UINT id);
    // Dialog 708 once the store is ready, while the user has no album yet, has not made a first
    // one and the window shows; at most once a run. True when it was shown now.
    bool MaybeShowFirstAlbumHint();
    // The dialog of ShowEducationalDialog and what follows its choice.
    void RunEducationalDialog(ui::UINT id);
    // Ends the notice after uploads (709) when it is open: it says the photos are backed up,
    // which no longer holds once originals are found that cannot be.
    void EndPostImportNotice();

    // ---- The properties pane (c_velmorant_dlg_props.cpp) ----
    // Makes the active album public, or private withdrawing its other sharing too.
    void SetActiveAlbumPublic(bool isPublic);

    // Registers the album set with the store mirror (once) and keeps the mirror for the
    // preferences.
    void registerWithMirror(DsCache& mirror);
    // The mirror's desktop preferences record; null before registerWithMirror.
    VlPhotosDesktopPreferences* GetDesktopPreferences();

    // ---- Right pane ----
    bool IsRightPaneHidden();
    void ShowRightPane(bool show);
    // Releases the three toggles, hides the right column and sets no right-window mode.
    void HideRightPane();
    void ClearModeButtons();
    // ---- Right pane, content tabs, banners and notices (c_velmorant_dlg_panes.cpp) ----
    // Content tab 0 thumbnails, 1 images; the tab strip tells OnTabSelChange.
    void SetContentTab(int tab);
    void OnTabSelChange();
    // Shows the right pane in `mode`; with `toggle` a second call for the shown mode hides it.
    void SetRightPaneMode(int mode, bool toggle);
    void ShowRightPaneSubView(int mode, int subView, bool toggle);
    // True while the photo-edit mode has an edit session open on the one selected photo.
    bool IsEditingPhoto();
    // The right pane's share of the store notifications; each reaches the pane view only
    // while the pane shows. Called from the notification handlers.
    void NotifyPaneAlbumUpdated(CAlbum* album);
    void NotifyPaneContactUpdated(VlContact* contact);
    void NotifyPanePhotoChanged(CPhoto* photo);
    void NotifyPanePhotoAdded(CAlbum* album, CPhoto* photo);
    // Repaints the pane view when it shows album information (InvalidatePhotoViews, step 4).
    void InvalidatePaneView();
    // The wheel's last stop: the pane under the screen point, when it shows. True when taken.
    bool RoutePaneMouseWheel(ui::UINT flags, short delta, int x, int y);
    // The sentence start "A, B and 2 others have " for the notices about shares.
    static std::u16string FormatNameList(const std::vector<std::u16string>& names);
    void OnAlbumSharedWithMe(CAlbum* album);
    void OnSharedNoticeClicked();
    // Banner 1239 for the next new comment; nothing while banner 1093 shows.
    void UpdateNewCommentButton(bool force);
    void GoToNextNewComment(bool quiet);
    void OnShareRequestsButton();
    // ---- Notices of the frame's messages (c_velmorant_dlg_notices.cpp) ----
    // The shared-photos notifier closed: its album and names are forgotten.
    void ForgetSharedNotice();
    void OnNextNewCommentButton();
    void OnBackToThumbnails();
    void OnCommentsToggle();
    void OnEditToggle();
    void OnPropertiesToggle();
    void OnTabSelChangeNotify(ui::NMHDR* header, ui::LRESULT* result);
    // The album chosen when the "sent you photos" notice is clicked, and the names it lists.
    CAlbum* albumToReselect() const { return m_pAlbumToReselect; }
    const std::vector<std::u16string>& sharedWithNames() const { return m_sharedWithNames; }

    bool firstAlbumHintShown() const { return m_bFirstAlbumHintShown; }
    void setFirstAlbumHintShown() { m_bFirstAlbumHintShown = true; }
    uint64_t cacheLimitMegabytes() const { return m_nCacheLimit; }
    // True while the file cache's limit is still being retried.
    bool isSettingCacheLimit() const { return m_nCacheLimitAttempts > 0; }

    // The six fonts.
    ui::CFont& tabFont() { return m_fontBold75; }
    ui::CFont& boldFont() { return m_fontBold85; }
    ui::CFont& regularFont() { return m_fontRegular85; }
    ui::CFont& underlinedFont() { return m_fontUnderline85; }
    ui::CFont& smallFont() { return m_fontRegular8; }
    ui::CFont& smallBoldFont() { return m_fontBold8; }

    // Invalidates and updates the current photo view, the view and every top-bar control.
    void RedrawControls();

    // ---- MainViewSink ----
    PhotosViewSink* currentPhotoView() override;
    // The thumbnail and image views lay out afresh (the mirror's first query has completed).
    void ReloadViews() override;
    HeaderFonts headerFonts() override;
    CommentBitmaps commentBitmaps() override;
    void OnAlbumUpdated(CAlbum* album) override;
    // A contact changed: its node under "Contacts" is renamed and re-sorted like an album.
    void OnAlbumChanged(VlContact* contact) override;
    void OnPhotoChanged(CPhoto* tile) override;
    void OnPhotoAdded(CPhoto* tile, CAlbum* album, bool select) override;
    void OnPhotoRemoved(CAlbum* album) override;

    // ---- The image view (c_velmorant_dlg_views.cpp) ----
    // The image view when it is the current photo view, else null.
    CImageView* currentImageView();
    // While the image view is current, the frame's caption names the album it shows.
    void UpdateImageViewCaption();

    // ---- The photo views (c_velmorant_dlg_views.cpp) ----
    static constexpr ui::UINT_PTR kZoomTimerId = 5004;
    static constexpr ui::UINT kSliderMovingMessage = 0x8466;
    static constexpr ui::UINT kSliderReleasedMessage = 0x8467;
    // Tells the right pane's mode that the selection may have changed (hook).
    void NotifyRightPaneSelection();
    // Hands the album set to the three photo views and installs the tiles' bitmap callback.
    void HandAlbumSetToPhotoViews();
    // Repaints the current photo view (and the right pane's album view when it shows one).
    void InvalidatePhotoViews();
    // One zoom level in (+1) or out (-1) through the nine levels of the slider.
    void ZoomStep(int step);
    ui::LRESULT OnSliderMoving(ui::WPARAM id, ui::LPARAM position);
    ui::LRESULT OnSliderReleased(ui::WPARAM id, ui::LPARAM position);
    void OnZoomIn();
    void OnZoomOut();
    void OnZoomTimer();
    // Photo drags that left the grid: 1 over the album tree, 2 over the right window, else 0.
    int HitTestDropTarget(ui::CPoint screen);
    int OnDragOverPanes(ui::UINT keyFlags, ui::CPoint screen);
    void ClearTreeDropHighlight();
    int OnDropOnPanes(ui::UINT keyFlags);
    void OnCommentUpdated(CPhoto* photo) override;
    void OnShareListChanged(const std::vector<VlAlbum*>& albums,
                            VlDatastoreObject* request) override;
    void OnRefVectorMemberAdded(VlAlbum* album, VlShareListElem* element) override;
    void UpdatePendingShares() override;
    void OnPendingSharesChanged() override;
    // Runs the account-full dialog modally.
    void ShowAccountFullDialog() override;
    // The shared-photos notice for the album when it is due (OnAlbumSharedWithMe), then the
    // album tree and the photo view repaint.
    void InvalidateAlbumViews(CAlbum* album) override;
    void OnSelectionChanged() override;
    void OnCommentsChanged() override;
    void UpdateNewCommentsButton(bool hint) override;
    // Opens the online page of `linkKind` (CLaunchAccountLinkTask kinds) in the browser.
    void LaunchAccountLink(int linkKind) override;
    bool IsBackupOriginalsOn() override;

    // ---- Import mode: entering, leaving and the chosen source (c_velmorant_dlg_import.cpp) ----
    // WM_APP_IMPORT_SOURCE_SELECTED (0x8016): the message's ImportSourceRecord payload goes to
    // the import view and the import pane; the record is freed here.
    ui::LRESULT OnImportTargetChosen(ui::WPARAM wParam, ui::LPARAM lParam);
    // True when the current photo view is the import view.
    bool IsImportViewCurrent() const;
    // Button 1240: the local folder tree moves to the parent folder.
    void OnUpOneFolder();

    // ---- Commands on the selection (c_velmorant_dlg_commands.cpp) ----
    // Turns the selection by `step` quarter turns (+1 right, -1 left): in import mode the
    // clicked tile, else every selected photo of the user's or a group album.
    void RotateSelection(int step);
    void OnRotateRight() { RotateSelection(1); }
    void OnRotateLeft() { RotateSelection(-1); }
    // Delete (command, key and button 1015): the selected photos while the photo view has the
    // focus and photos are selected, else the active album, a contact or a received album.
    // Nothing in import mode.
    void DeleteSelection();
    void OnDeleteButton() { DeleteSelection(); }
    // A received album is marked removed after asking (a group album: leaving the group).
    void LeaveOrRemoveReceivedAlbum();
    void RemoveActiveContact();
    // A contact node shows its removed albums again; "Groups you belong to" every removed one.
    void RestoreRemovedAlbums();
    // The selection moves (or is copied) to the album the user picks, at its end.
    void MoveCopySelection(bool move);
    // Kind 0 the selected photos, 1 the whole current album; nothing in import mode.
    void ExportPhotos(int kind);
    // The one selected photo becomes the current album's web cover; any other count warns.
    void SetAlbumCover();
    // The options sheet; OK hands the cache limit to the options task.
    void ShowOptions();
    void NewContact();
    void SendFeedback();
    void ShowAbout();
    // Opens the folder that holds the program's log.
    void ShowLog();

    // ---- Web addresses and the desktop background (c_velmorant_dlg_web.cpp,
    // c_velmorant_dlg_desktop.cpp) ----
    // The parts of the active album's web address (WebAddressParts in c_launch_web_task.h);
    // kind -1 when there is no active album or the store mirror is not ready.
    void GetWebAddressParts(int& kind, std::u16string& albumPart, std::u16string& photoPart,
                            std::u16string& user);
    // Command 32826: the signed address of the active album and its last selected photo opens
    // in the browser, built on the mirror's worker. Nothing before the mirror is ready or in
    // import mode.
    void GoToWebAlbums();
    // Command 32808: the same address, built on the mirror's worker, goes on the clipboard when
    // it arrives; an empty one leaves the clipboard alone and asks the user to try again.
    void CopyWebAddress();
    // Command 32796: the one selected photo (its original when local, else its 1600-pixel copy,
    // downloaded when only the server has it) becomes "Desktop Background.bmp" in the data
    // folder and the desktop's wallpaper. Nothing in import mode or unless exactly one photo
    // is selected.
    void SetAsDesktopBackground();

    // ---- Full-screen slideshow (c_velmorant_dlg_slideshow.cpp) ----
    // Plays the selection, or the active album's tree, full screen; nothing before the mirror
    // is ready, while a show runs, or when there is nothing to play. An open edit session is
    // ended first.
    void StartSlideshow();
    // The running show, or null.
    class CFullScreenWnd* slideshowWnd() const {
        return m_pSlideshow;
    }
    // The show's window is going; when it is the one kept, it is forgotten and the photo
    // views repaint.
    void OnSlideshowGone(const class CFullScreenWnd* show);

  private:
    class CFullScreenWnd* m_pSlideshow = nullptr;

  public:
    // ---- OptionsMainView ----
    int64_t GetCacheLimitMb() const override;
    // Sets and saves the file cache's limit; a store that refuses is logged and the limit
    // stays as it was.
    void SetCacheLimitMb(int64_t megabytes) override;

    void OnDraw(ui::CDC*) override {}
    void OnInitialUpdate() override;
    ui::BOOL PreCreateWindow(ui::CREATESTRUCT& cs) override;

  protected:
    int OnCreate(ui::CREATESTRUCT* cs);
    void OnPaint();
    void OnSize(ui::UINT type, int cx, int cy);
    void OnSetFocus(ui::CWnd* previous);
    void OnTimer(ui::UINT_PTR id);
    ui::BOOL OnEraseBkgnd(ui::CDC* dc);
    ui::LRESULT OnQueryDragIcon(ui::WPARAM, ui::LPARAM);
    void OnDestroy();

  private:
    void CreateControls();
    void createTabStrip();
    void createButtons();
    void createActionsMenu();
    void createZoomSlider();
    void createFonts();
    // Step 6 of the initial update: one attempt at the limit; false when it must be retried.
    bool trySetCacheLimit();
    void layoutSplitterColumns(int width);

    ui::HICON m_hIcon = nullptr;
    ui::CRect m_rcClient;
    CSplitterWndEx m_wndSplitter;
    CViewWnd* m_pViewWnd = nullptr;
    CRightWnd* m_pRightWnd = nullptr;
    CTabCtrlEx m_tabCtrl;
    ui::CImageList m_smallImageList;
    ui::CImageList m_tabImageList;
    std::vector<std::unique_ptr<ui::CButtonST>> m_buttons;
    ui::CMenu m_actionsMenu;
    CBitmapSlider m_slider;
    ui::CBitmap m_bmTopBar;
    ui::CBitmap m_bmSeparator;
    ui::CBitmap m_bmComments;
    ui::CBitmap m_bmNewComments;
    ui::CBitmap m_bmLocal[4];
    // Pictures of the buttons, which only borrow them.
    std::vector<std::unique_ptr<ui::CBitmap>> m_buttonBitmaps;
    CAlbumSet m_albumSet;
    DsCache* m_mirror = nullptr;
    ui::CFont m_fontBold75;
    ui::CFont m_fontBold85;
    ui::CFont m_fontRegular85;
    ui::CFont m_fontUnderline85;
    ui::CFont m_fontRegular8;
    ui::CFont m_fontBold8;
    bool m_bSliderDragging = false;
    bool m_bShareDropNotify = true;
    bool m_bDeleteAllCopies = false;
    int m_nDragHoverTarget = 0;
    uint64_t m_nCacheLimit = 0;
    int m_nSavedViewMode = 0;
    int m_nSavedRightPaneMode = -1;
    int m_nExportState[2] = {-1, -1};
    std::vector<std::u16string> m_sharedWithNames;
    bool m_bFirstAlbumHintShown = false;
    // The educational dialogs open now, each id once, and the notice after uploads while it is.
    std::vector<ui::UINT> m_educationalOpen;
    ui::CDialog* m_pPostImportNotice = nullptr;
    CAlbum* m_pAlbumToReselect = nullptr;
    bool m_bInitialUpdateDone = false;
    // Failed attempts at the cache limit so far; 0 when none is pending.
    int m_nCacheLimitAttempts = 0;
    FileCacheLimit m_fileCache;
};
