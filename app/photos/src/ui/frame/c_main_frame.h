// CMainFrame: the one top-level window of the program. A static splitter divides its client
// area into the navigation frame (column 0) and the main content view (column 1); it owns the
// embedded sign-in dialog, the notification-area icon, the four taskbar notifiers and the two
// menu bars. It draws its own caption, border and status strip (the system keeps only the menu
// band), finishes start-up on 0x8002, takes every application message of the program, hides to
// the notification area instead of closing and runs the quit sequence.
//
// The document template 128 makes it hidden; UiHost shows it through 0x8002. Process-wide, one
// at a time: instance() answers it until its window goes. Everything runs on the UI thread
// except post() and setStatusText(), which only queue a message.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "draw/c_virtual_button.h"
#include "platform/os/shell/vl_disk_space.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/gdi/c_image_list.h"
#include "platform/ui/mfc/c_frame_wnd.h"
#include "ports/main_frame_sink.h"
#include "ui/account/c_manage_account_dialog.h"
#include "ui/controls/c_splitter_wnd_ex.h"

class CNavFrame;
class CSystemTray;
class CTaskbarNotifier;
class CVelmorantDlg;
class VlPhotosDesktopGlobalPreferences;
class VlPhotosDesktopPreferences;

namespace ui {
class CMenu;
}

class CMainFrame : public ui::CFrameWnd, public MainFrameSink, public StartupProgress {
  public:
    // Resource id of the document template (title, icon, accelerators).
    static constexpr ui::UINT kTemplateId = 128;
    static constexpr ui::UINT kStatusStripHeight = 29;
    static constexpr ui::UINT kBorderWidth = 6;

    // Application messages the frame takes beyond those of main_frame_sink.h and
    // login/login_messages.h.
    static constexpr ui::UINT kShowLoginMsg = 0x8001;
    static constexpr ui::UINT kOfferUpdateMsg = 0x800B;
    static constexpr ui::UINT kMainViewReadyMsg = 0x800F;
    static constexpr ui::UINT kAccountUpgradedMsg = 0x8018;
    static constexpr ui::UINT kAccountDowngradedMsg = 0x8019;
    // A status text queued by setStatusText (payload: the text).
    static constexpr ui::UINT kStatusTextMsg = 0x8030;
    // The sample album offer, posted when the window comes back from being minimised (where it
    // waits at a start at log-in without a notification area).
    static constexpr ui::UINT kFirstAlbumHintMsg = 0x8031;
    static constexpr ui::UINT kShowNotificationsCommand = 32885;

    // The five controls of the non-client area, in this order.
    enum CaptionButton {
        kMinimise = 0,
        kMaximise = 1,
        kClose = 2,
        kRestore = 3,
        kCancelImport = 4
    };

    // What the frame needs of the program that the template cannot hand to its constructor.
    // Set before the template makes the frame (tests and the host); the constructor copies it.
    struct Options {
        // Launch reason "reboot": the window stays hidden, only the icon shows.
        bool launchReboot = false;
        // The sign-in dialog's services (the program's defaults when unset).
        std::function<AccountDialogServices()> accountServices;
        // The folder whose file system the disk check looks at; empty: the user data folder.
        std::string diskCheckFolder;
        vl_os::StatvfsFunction freeSpaceQuery = nullptr;
        // When start-up has not finished this long after the frame was made (no service, or
        // one that does not answer), the frame shows with the loading sign-in dialog, unless
        // the launch reason is "reboot". 0: it waits for a login request or start-up's end.
        unsigned signInShowDelayMs = 0;
    };
    static void setOptions(Options options);
    static Options& options();

    CMainFrame();
    ~CMainFrame() override;

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // The frame while its window exists, else null.
    static CMainFrame* instance();

    // ---- Hooks of the host ----
    // The host's part of finishing start-up (binding the session, starting the store mirror);
    // false stops start-up there and leaves it to the next 0x8002.
    void setFinishStartupHandler(std::function<bool()> handler);
    // The program's fast exit; returns only when the managers were never initialised.
    void setFastExitHandler(std::function<void()> handler);
    // Launch reason "reboot": the window stays hidden at start-up, only the icon shows. Best set
    // through Options before the template makes the frame; set later it also hides the loading
    // sign-in dialog.
    void setLaunchReboot(bool reboot);
    // The user tag instance requests are checked against (0: accept only tag 0).
    void setOwnTag(uint32_t tag) { m_ownTag = tag; }

    // ---- MainFrameSink ----
    bool post(ui::UINT msg, ui::WPARAM wParam, ui::LPARAM lParam,
              std::unique_ptr<ui::MsgPayload> payload = nullptr) override;
    uint32_t handleInstanceRequest(uint32_t message, uint32_t tag, uint32_t ownTag) override;
    void setImportFlag(bool import) override { m_importOnStart = import; }
    void bringToFront() override { RestoreFromTray(); }
    void raiseForLaterCopy() override;
    bool isQuitting() override { return m_quitting; }
    // Any thread: queues the text for the UI thread, which takes the status manager's online
    // flag with it (SetStatusText).
    void setStatusText(const std::u16string& text) override;

    // ---- StartupProgress ----
    bool startupFinished() const override { return m_startupFinished; }

    // ---- Operations of the interface (UI thread) ----
    // Stores the pair, sets the icon's tooltip (string 2124, a blank, the text), shows the
    // cancel-import button while imports or scans are pending (never while quitting) and
    // repaints the status strip alone, at once; an unchanged pair changes nothing. Texts
    // queued by setStatusText take the same steps with the strip's repaint coalesced
    // (repaintStatusStrip).
    void SetStatusText(const std::u16string& text, bool connected);
    // The status manager counts pending imports or scans.
    bool IsStatusBusy();
    bool IsHiddenOrIconic();
    // Compares the account's level and quota with the stored ones: stores them, posts 0x8018
    // for an upgrade and 0x8019 for a downgrade (none the first time); waits for the global
    // preferences when they have not come yet.
    void CheckAccountLevelChange();
    // Where the frame first opens, before the stored placement applies: the placement a new
    // desktop preferences record holds for this screen, so that a first start's preferences
    // move nothing.
    void PlaceAtDefaultRect();
    // The stored placement (clamped into the desktop; the whole desktop maximises) and the
    // navigation column's width; then the content view's preferences.
    void ApplyGlobalPreferences(VlPhotosDesktopPreferences& desktopPrefs,
                                VlPhotosDesktopGlobalPreferences& globalPrefs);
    // Hides the window into the notification area (the balloon the first time unless
    // `silent`), empties the bitmap caches and saves both preference records in the
    // background. Without a notification area the window only minimises.
    void HideToTray(bool silent);
    // The person closes the window (WM_CLOSE, Alt+F4, the caption's close button): it hides
    // to the tray; before start-up finished, when no tray icon could bring it back yet, it
    // acts as the sign-in dialog's Cancel, which then ends the program.
    void CloseByPerson();
    // Brings the window back from the tray (or from being minimised), shows the notices that
    // waited and checks the disk.
    void RestoreFromTray();
    // The quit sequence: asks the store mirror (a refusal changes nothing), saves the
    // placement, hides the icon and runs the fast exit; when that returns the frame closes.
    void OnQuit();
    void ForgetLoginAndQuit();
    // Stores the window rectangle when it lies on the desktop (the desktop when maximised) and
    // the navigation column's width, synchronously.
    void SaveWindowPlacement();
    // Warns when the user data folder's file system has 50 MiB or less free.
    void CheckDiskSpace();
    void SetActivePane(ui::CWnd* wnd);
    ui::CWnd* lastActivePane();
    // Keys the views left: true when consumed (Delete and F2 once the store is ready).
    bool HandleGlobalKey(ui::UINT key, bool ctrl);
    // Notifier 0-3 with `text` while notifications are on.
    void ShowNotifier(int index, const std::u16string& text);
    // Menu 620 and the navigation frame's Cancel import button, and back.
    void EnterImportMode();
    void LeaveImportMode();
    void SelectImportFolder(const std::u16string& path);
    void RefreshImportSources();
    // String 237, or string 237 + " - " + the album's name.
    void SetCaptionTitle(const std::u16string& albumName);
    CManageAccountDialog& loginDialog();
    bool isStartupFinished() const { return m_startupFinished; }
    void FinishUiSetup();
    // Paints the caption, border and status strip now (WM_NCPAINT's work).
    void PaintNonClient();
    // The repaint every change of what the chrome shows ends with: a WM_NCPAINT.
    void repaintChrome();
    // The repaint a change of the status strip alone ends with. A store taking in thousands of
    // photos changes the status once per photo, so repaints are coalesced: the first change
    // after a quiet period is painted at once, later ones at most once per
    // kStatusRepaintInterval ms, the last always (the strip ends at the latest text). Only the
    // strip is drawn and sent to the screen.
    void repaintStatusStrip();
    // The status repaint timer's tick: the change waiting since the last paint, or the end of
    // the quick succession.
    void onStatusRepaintTimer();
    static constexpr ui::UINT kStatusRepaintInterval = 100;
    static constexpr ui::UINT_PTR kStatusRepaintTimer = 0x5354;
    // Strip repaints done since the window was made (not counting whole-chrome paints).
    int statusStripRepaints() const { return m_statusStripRepaints; }
    // The status line as the strip shows it (with the quitting note while quitting).
    std::u16string shownStatusLine() const;

    // ---- Account notices, notifier clicks, uploads and print orders ----
    // (c_main_frame_notices.cpp)
    static constexpr ui::UINT kUploadsFinishedMsg = 0x8013;
    static constexpr ui::UINT kNotifierClickedMsg = 0x847B;
    static constexpr ui::UINT kNotifierClosedMsg = 0x847C;
    static constexpr ui::UINT kCartItemsAddedMsg = 0x80A0;
    static constexpr ui::UINT kCartProductsMsg = 0x80A4;
    // wParam of 0x8018 and 0x8019 posted again for a notice that waited: shown only while it
    // still waits.
    static constexpr ui::WPARAM kWaitingNotice = 1;
    // Order Prints: Add to Cart (32888): asks the web services for the print products on the
    // store mirror's worker; the answer comes back as 0x80A4.
    void RequestCartProducts();
    // Order Prints: Checkout (32889) and the confirmation's "Checkout Now": the signed cart
    // page opens in the browser.
    void OpenShoppingCart();
    // The selected photos the last product answer was for (the confirmation tells it).
    int cartPhotoCount() const { return m_cartPhotoCount; }
    ui::LRESULT OnUploadsFinished(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnNotifierClicked(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnNotifierClosed(ui::WPARAM wParam, ui::LPARAM lParam);
    // wParam: the request worked; the payload: the product text, freed here on every path.
    ui::LRESULT OnCartProducts(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnCartItemsAdded(ui::WPARAM wParam, ui::LPARAM lParam);
    // The index (0-3) of a notifier as its messages carry it, or -1.
    int notifierIndex(ui::LPARAM notifier) const;
    // The account notices that wait, one after the other, the downgrade first, while the window
    // shows; never one inside another.
    void ShowAccountNotices();
    bool m_accountNoticeOpen = false;

    // ---- State read by the commands and the tests ----
    bool isInTray() const { return m_inTray; }
    bool isImportMode() const { return m_importMode; }
    bool showNotifications() const { return m_showNotifications; }
    void setShowNotifications(bool show) { m_showNotifications = show; }
    bool isActive() const { return m_active; }
    bool isSetupDone() const { return m_setupDone; }
    bool isUpdateAvailable() const { return m_updateAvailable; }
    bool isMainViewReady() const { return m_mainViewReady; }
    bool isUpgradePending() const { return m_upgradePending; }
    bool isDowngradePending() const { return m_downgradePending; }
    const std::u16string& captionTitle() const { return m_title; }
    const std::u16string& statusText() const { return m_statusText; }
    bool statusConnected() const { return m_statusConnected; }
    int captionHeight() const { return m_captionHeight; }
    int menuBarHeight() const { return m_menuBarHeight; }
    int captionButtonSize() const { return m_buttonSize; }
    // The five non-client controls (CaptionButton order), in window coordinates.
    const CVirtualButton& button(int index) const { return m_buttons[index]; }
    const ui::CRect& usageMeterRect() const { return m_usageRect; }
    // Where the last painting put its texts (window coordinates, the title first) and the
    // status icon; the texts' extents depend on the fonts.
    const std::vector<ui::CRect>& paintedTextBoxes() const { return m_textBoxes; }
    ui::CPoint statusIconPoint() const { return m_statusIconPoint; }
    CSplitterWndEx& splitter() { return m_wndSplitter; }
    // The panes while their windows exist, else null.
    CVelmorantDlg* mainView() const;
    CNavFrame* navFrame() const;
    CSystemTray* tray() const { return m_tray.get(); }
    CTaskbarNotifier* notifier(int index) const;
    // The usage the status strip shows; the store mirror's values by default.
    struct Usage {
        double used = -1;
        double quota = -1;
        double ratio = 0;
    };
    Usage usage() const { return m_usage; }

    // ---- Overrides of the frame ----
    ui::BOOL PreCreateWindow(ui::CREATESTRUCT& cs) override;
    ui::BOOL OnCreateClient(ui::CREATESTRUCT* cs, ui::CCreateContext* context) override;
    ui::BOOL PreTranslateMessage(ui::MSG* msg) override;
    ui::INT_PTR OnToolHitTest(ui::CPoint point, ui::TOOLINFO* ti) const override;
    void PostNcDestroy() override;
    ui::LRESULT OnTrayNotification(ui::WPARAM wParam, ui::LPARAM lParam);

    // ---- Owner-drawn menus ----
    // The font the menus draw their texts in (made by FinishUiSetup).
    ui::CFont& menuFont() { return m_menuFont; }
    // The loaded menu bars (MyMenu objects), null before FinishUiSetup.
    ui::CMenu* normalMenu() const { return m_menuNormal.get(); }
    ui::CMenu* importMenu() const { return m_menuImport.get(); }
    ui::LRESULT OnMenuChar(ui::UINT key, ui::UINT flags, ui::CMenu* menu);

  protected:
    // Window messages.
    void OnGetMinMaxInfo(ui::MINMAXINFO* info);
    void OnSettingChange(ui::UINT flags, ui::LPCWSTR section);
    void OnSize(ui::UINT type, int cx, int cy);
    void OnSetFocus(ui::CWnd* previous);
    void OnKillFocus(ui::CWnd* next);
    void OnActivate(ui::UINT state, ui::CWnd* other, ui::BOOL minimized);
    void OnTimer(ui::UINT_PTR id);
    void OnClose();
    void OnDestroy();
    void OnNcCalcSize(ui::BOOL calcValidRects, ui::NCCALCSIZE_PARAMS* params);
    ui::LRESULT OnNcHitTest(ui::CPoint point);
    void OnNcPaint();
    ui::BOOL OnNcActivate(ui::BOOL active);
    void OnNcMouseMove(ui::UINT hit, ui::CPoint point);
    void OnNcMouseLeave();
    void OnNcLButtonDown(ui::UINT hit, ui::CPoint point);
    void OnNcLButtonUp(ui::UINT hit, ui::CPoint point);
    void OnInitMenuPopup(ui::CMenu* popup, ui::UINT index, ui::BOOL sysMenu);

    // Application messages.
    ui::LRESULT OnShowLogin(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnFinishStartup(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnLoginFailed(ui::WPARAM wParam, ui::LPARAM lParam);
    // 0x801E: the account dialog takes the handler and shows string lParam, state unchanged.
    ui::LRESULT OnSignInNotice(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnMandatoryUpdate(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnUpdateRequired(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnUpdateAvailable(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnOfferUpdate(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnProxySettings(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnProxyAuthentication(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnProxyUserName(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnMainViewReady(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnStoreMirrorReady(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnFirstAlbumHint(ui::WPARAM wParam, ui::LPARAM lParam);
    // The account notices wait while the window is away (their dialogs come with the notices).
    ui::LRESULT OnAccountUpgraded(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnAccountDowngraded(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnStatusPosted(ui::WPARAM wParam, ui::LPARAM lParam);
    ui::LRESULT OnTrayMessage(ui::WPARAM wParam, ui::LPARAM lParam);
    // 0x82A1 and 0x8542 arriving as window messages of this frame.
    ui::LRESULT OnInstanceMessage(ui::WPARAM wParam, ui::LPARAM lParam);
    void OnInstanceActivate();
    // Hook until import mode: asks the import question and enters import mode on yes.
    void OnInstanceImport();

  private:
    // Steps of window creation and painting.
    void recomputeMetrics();
    void placeCaptionButtons();
    void chooseCaptionButtons();
    void loadCaptionBitmaps();
    void buildImageLists();
    // The status strip's font (7.7 points), made again by FinishUiSetup.
    void createStatusFont();
    bool createTrayAndNotifiers();
    void createLoginDialog();
    // Centres the sign-in dialog in the client area, above the panes.
    void placeLoginDialog();
    // Shows the hidden frame (before start-up finished) so that its sign-in dialog is seen.
    void showForSignIn();
    // After the window comes back from being minimised: every part of it painted anew.
    void repaintWhole();
    // PaintNonClient's drawing, limited to `only` (window coordinates) when given: the pixels
    // there come out as a whole paint would draw them and nothing else is drawn or sent. False
    // when nothing was painted (no window, not shown, iconic).
    bool paintNonClient(const ui::CRect* only);
    // The status strip's rows painted now; false as paintNonClient.
    bool paintStatusStripNow();
    // SetStatusText's steps but the repaint; false for an unchanged pair.
    bool storeStatus(const std::u16string& text, bool connected);
    void paintChrome(ui::CDC& dc, const ui::CRect& window);
    void paintStatusStrip(ui::CDC& dc, const ui::CRect& window);
    void readUsage();
    void noteText(ui::CDC& dc, ui::CPoint at, const std::u16string& text);
    // Window coordinates of a screen point.
    ui::CPoint toWindow(ui::CPoint screen) const;
    ui::CRect windowRect() const;
    // The client area's top-left corner in window coordinates.
    ui::CPoint clientOrigin() const;
    bool drawnActive() const;
    // The store mirror's account level (0 unlimited, 1 limited, 2 none), -1 without a mirror.
    int accountLevel() const;
    bool passToButtons(int event, ui::CPoint windowPoint, int* taker);
    void actOnButton(int index);
    void setLoginState(int state);

    Options m_options;
    CSplitterWndEx m_wndSplitter;
    CVelmorantDlg* m_pMainView = nullptr;
    CNavFrame* m_pNavFrame = nullptr;
    std::unique_ptr<CManageAccountDialog> m_loginDialog;
    // Active and inactive sets: caption fill, status fill, border middle, border top, border
    // bottom.
    std::array<ui::CBitmap, 5> m_activeBitmaps;
    std::array<ui::CBitmap, 5> m_inactiveBitmaps;
    ui::CBitmap m_meterBitmap;
    ui::CBitmap m_barBitmap;
    ui::CBitmap m_barFullBitmap;
    std::array<CVirtualButton, 5> m_buttons;
    int m_buttonSize = 15;
    int m_gripSize = 0;
    ui::SIZE m_iconSize{};
    std::unique_ptr<ui::CMenu> m_menuNormal;
    std::unique_ptr<ui::CMenu> m_menuImport;
    ui::CBrush m_menuBackground;
    ui::CFont m_menuFont;
    ui::CFont m_titleFont;
    ui::CFont m_statusFont;
    std::u16string m_statusText;
    bool m_statusConnected = false;
    // The latest text setStatusText queued that the UI thread has not taken (any thread).
    std::mutex m_statusSlotLock;
    std::optional<std::u16string> m_statusSlot;
    // A strip change waits for the coalescing timer; the timer runs while changes come.
    bool m_statusDirty = false;
    bool m_statusTimerOn = false;
    int m_statusStripRepaints = 0;
    ui::CImageList m_statusIcons;
    ui::CImageList m_gripImage;
    ui::CImageList m_captionIcon;
    std::array<std::unique_ptr<CTaskbarNotifier>, 4> m_notifiers;
    std::unique_ptr<CSystemTray> m_tray;
    std::u16string m_title;
    int m_captionHeight = 0;
    int m_menuBarHeight = 0;
    // By handle: a pane that is gone is never answered.
    ui::HWND m_lastActivePane = nullptr;
    bool m_active = false;
    // OnCreateClient finished: the non-client area is the frame's own.
    bool m_created = false;
    // The stored placement fills the desktop: the window shows maximised.
    bool m_maximiseOnShow = false;
    // The last WM_SIZE was SIZE_MINIMIZED: the next other one restores the window.
    bool m_minimised = false;
    bool m_setupDone = false;
    // Read by import threads (isQuitting).
    std::atomic<bool> m_quitting{false};
    bool m_importMode = false;
    bool m_startupFinished = false;
    bool m_sessionBound = false;
    bool m_inTray = false;
    bool m_showNotifications = true;
    bool m_updateAvailable = false;
    bool m_mainViewReady = false;
    std::atomic<bool> m_importOnStart{false};  // set by start-up, read on the UI thread
    bool m_pendingAccountCheck = false;
    bool m_proxyDialogOpen = false;
    int m_cartPhotoCount = 0;
    bool m_upgradePending = false;
    bool m_downgradePending = false;

    // Non-client mouse state.
    int m_pressedButton = -1;
    bool m_trackingLeave = false;
    int m_lastNcActive = -1;
    Usage m_usage;
    ui::CRect m_usageRect;
    std::vector<ui::CRect> m_textBoxes;
    ui::CPoint m_statusIconPoint;
    // The caption button rectangles in client coordinates, for the tooltips.
    std::array<ui::CRect, 3> m_clientButtonRects{};

    std::function<bool()> m_finishStartupHandler;
    std::function<void()> m_fastExitHandler;
    uint32_t m_ownTag = 0;
    // The window handle for post() from other threads; cleared (under the lock) when it goes.
    std::mutex m_postLock;
    ui::HWND m_postTarget = nullptr;
};
