#include "ui/frame/c_main_frame.h"

#include <algorithm>

#include "datastore/result_set/vl_result_set.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/log/vl_log.h"
#include "framework/mfc/vl_mfc_task_window.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "mirror/ds_cache.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/profile_settings.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/menu/c_menu.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_doc_template.h"
#include "platform/ui/mfc/message_map.h"
#include "platform/user_data_folder.h"
#include "platform/win32_helpers.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "status/vl_photos_status_manager.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/controls/default_font.h"
#include "ui/frame/c_nav_frame.h"
#include "ui/menus/my_menu.h"
#include "ui/preview/c_image_preview_view.h"
#include "ui/slideshow/c_full_screen_wnd.h"
#include "ui/tray/c_system_tray.h"
#include "ui/tray/c_taskbar_notifier.h"
#include "ui/tree/c_album_tree.h"
#include "ui/views/c_image_view.h"

using namespace ui;

namespace {

VlLogger* frameLog() {
    static VlLogger* log = VlLogManager::instance().getLogger(u"photos.PhotosCpp");
    return log;
}

VlLogger* perfLog() {
    static VlLogger* log = VlLogManager::instance().getLogger(u"perf.photos.PhotosCpp");
    return log;
}

CMainFrame* g_instance = nullptr;

// Resource ids of the window.
constexpr UINT kTitleString = 237;
constexpr UINT kBalloonString = 808;
constexpr UINT kTrayTooltipString = 2124;
constexpr UINT kTrayIcon = 841;
constexpr UINT kLowDiskString = 838;
constexpr UINT kRememberedUserString = 2048;
constexpr UINT kRememberedSecretString = 2049;
constexpr UINT kSettingsKeyString = 2050;
// The sign-in dialog's state once a sign-in has gone through (the dialog hidden for good).
constexpr int kLoginHiddenState = 5;
constexpr UINT kNormalMenu = 208;
constexpr UINT kImportMenu = 620;
constexpr COLORREF kMenuBackground = RGB(158, 158, 158);
// Global preference "PREF_UPLOAD_ORIGINALS".
constexpr int kPrefUploadOriginals = 5;

// Column limits of the splitter and the navigation column's first width.
constexpr int kNavMinimum = 200;
constexpr int kNavMaximum = 600;
constexpr int kContentMinimum = 400;
constexpr int kContentMaximum = 5400;
constexpr int kNavStartWidth = 200;

// The smallest window the user can size the frame to.
constexpr int kMinTrackWidth = 845;
constexpr int kMinTrackHeight = 500;

// The room the sign-in dialog takes in the frame: its template inside the skin's frame.
constexpr int kLoginWidth = 476 + 5;
constexpr int kLoginHeight = 329 + 28;

// The notifiers: skin bitmaps and the titles' suffixes, by index.
struct NotifierLook {
    UINT skin;
    const char16_t* suffix;
};
constexpr NotifierLook kNotifiers[4] = {{471, u" New Share Request!"},
                                        {472, u" New Photos!"},
                                        {755, u" Unread Comments!"},
                                        {837, u" New Photos!"}};
constexpr COLORREF kNotifierText = RGB(20, 111, 173);

// The timer that shows the frame with its sign-in dialog when start-up keeps it waiting.
constexpr UINT_PTR kSignInShowTimer = 3101;

// Where the program's bitmap caches stand while the window shows and while it is hidden.
constexpr double kShownCacheFraction = 0.75;
constexpr double kHiddenCacheFraction = 0.01;

CRect windowRectOf(const CWnd& wnd) {
    CRect rect;
    wnd.GetWindowRect(&rect);
    return rect;
}

CRect desktopRect() {
    CRect rect;
    ::ui::GetWindowRect(GetDesktopWindow(), &rect);
    return rect;
}

}  // namespace

void CMainFrame::setOptions(Options options) {
    CMainFrame::options() = std::move(options);
}

CMainFrame::Options& CMainFrame::options() {
    static Options next;
    return next;
}

CMainFrame::CMainFrame() : m_options(options()) {
    static VlLogger* appLog = VlLogManager::instance().getLogger(u"perf.framework.app");
    VL_LOG(appLog, kLogDebug1, u"CMainFrame");
    m_buttons[kCancelImport].m_hidden = true;
}

CMainFrame::~CMainFrame() {
    if (g_instance == this) {
        g_instance = nullptr;
    }
}

const CRuntimeClass* CMainFrame::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CMainFrame>("CMainFrame", CFrameWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CMainFrame::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CMainFrame::GetThisMessageMap() {
    static const MessageMap map{
        CFrameWnd::GetThisMessageMap(),
        {OnWmGetMinMaxInfo(&CMainFrame::OnGetMinMaxInfo),
         OnWmSettingChange(&CMainFrame::OnSettingChange),
         OnWmSize(&CMainFrame::OnSize),
         OnWmSetFocus(&CMainFrame::OnSetFocus),
         OnWmKillFocus(&CMainFrame::OnKillFocus),
         OnWmActivate(&CMainFrame::OnActivate),
         OnWmTimer(&CMainFrame::OnTimer),
         OnWmClose(&CMainFrame::OnClose),
         OnWmDestroy(&CMainFrame::OnDestroy),
         OnWmNcCalcSize(&CMainFrame::OnNcCalcSize),
         OnWmNcHitTest(&CMainFrame::OnNcHitTest),
         OnWmNcPaint(&CMainFrame::OnNcPaint),
         OnWmNcActivate(&CMainFrame::OnNcActivate),
         OnWmNcMouseMove(&CMainFrame::OnNcMouseMove),
         OnWmNcMouseLeave(&CMainFrame::OnNcMouseLeave),
         OnWmNcLButtonDown(&CMainFrame::OnNcLButtonDown),
         OnWmNcLButtonUp(&CMainFrame::OnNcLButtonUp),
         OnWmInitMenuPopup(&CMainFrame::OnInitMenuPopup),
         OnWmMenuChar(&CMainFrame::OnMenuChar),
         ui::OnMessage(kShowLoginMsg, &CMainFrame::OnShowLogin),
         ui::OnMessage(photos_msg::kFinishStartup, &CMainFrame::OnFinishStartup),
         ui::OnMessage(0x8003, &CMainFrame::OnLoginFailed),
         ui::OnMessage(0x8004, &CMainFrame::OnLoginFailed),
         ui::OnMessage(0x8005, &CMainFrame::OnLoginFailed),
         ui::OnMessage(0x8006, &CMainFrame::OnLoginFailed),
         ui::OnMessage(0x8007, &CMainFrame::OnLoginFailed),
         ui::OnMessage(0x801E, &CMainFrame::OnSignInNotice),
         ui::OnMessage(0x8008, &CMainFrame::OnMandatoryUpdate),
         ui::OnMessage(0x8009, &CMainFrame::OnUpdateRequired),
         ui::OnMessage(0x800A, &CMainFrame::OnUpdateAvailable),
         ui::OnMessage(kOfferUpdateMsg, &CMainFrame::OnOfferUpdate),
         ui::OnMessage(0x800C, &CMainFrame::OnProxySettings),
         ui::OnMessage(0x800D, &CMainFrame::OnProxyAuthentication),
         ui::OnMessage(0x800E, &CMainFrame::OnProxyUserName),
         ui::OnMessage(kMainViewReadyMsg, &CMainFrame::OnMainViewReady),
         ui::OnMessage(photos_msg::kStoreReady, &CMainFrame::OnStoreMirrorReady),
         ui::OnMessage(kFirstAlbumHintMsg, &CMainFrame::OnFirstAlbumHint),
         ui::OnMessage(kAccountUpgradedMsg, &CMainFrame::OnAccountUpgraded),
         ui::OnMessage(kAccountDowngradedMsg, &CMainFrame::OnAccountDowngraded),
         ui::OnMessage(kUploadsFinishedMsg, &CMainFrame::OnUploadsFinished),
         ui::OnMessage(kNotifierClickedMsg, &CMainFrame::OnNotifierClicked),
         ui::OnMessage(kNotifierClosedMsg, &CMainFrame::OnNotifierClosed),
         ui::OnMessage(kCartProductsMsg, &CMainFrame::OnCartProducts),
         ui::OnMessage(kCartItemsAddedMsg, &CMainFrame::OnCartItemsAdded),
         ui::OnMessage(kStatusTextMsg, &CMainFrame::OnStatusPosted),
         ui::OnMessage(CSystemTray::kCallbackMessage, &CMainFrame::OnTrayMessage),
         ui::OnMessage(photos_msg::kActivateInstance, &CMainFrame::OnInstanceMessage),
         ui::OnMessage(photos_msg::kActivateImport, &CMainFrame::OnInstanceMessage)}};
    return &map;
}

const MessageMap* CMainFrame::GetMessageMap() const {
    return GetThisMessageMap();
}

CMainFrame* CMainFrame::instance() {
    return g_instance;
}

// ---- Hooks of the host --------------------------------------------------------------------------

void CMainFrame::setFinishStartupHandler(std::function<bool()> handler) {
    m_finishStartupHandler = std::move(handler);
}

void CMainFrame::setFastExitHandler(std::function<void()> handler) {
    m_fastExitHandler = std::move(handler);
}

void CMainFrame::setLaunchReboot(bool reboot) {
    m_options.launchReboot = reboot;
    // Told after the template made the window: the loading dialog must not show either.
    if (reboot && m_loginDialog && m_loginDialog->m_hWnd != nullptr &&
        m_loginDialog->GetState() == 0) {
        m_loginDialog->ShowWindow(SW_HIDE);
    }
}

bool CMainFrame::post(UINT msg, WPARAM wParam, LPARAM lParam, std::unique_ptr<MsgPayload> payload) {
    std::lock_guard<std::mutex> guard(m_postLock);
    if (m_postTarget == nullptr) {
        return false;
    }
    return ::ui::PostMessage(m_postTarget, msg, wParam, lParam, std::move(payload)) != FALSE;
}

void CMainFrame::setStatusText(const std::u16string& text) {
    // The status manager calls under its own lock, from whichever thread changed the status:
    // only queue the text, the UI thread reads the online flag when it takes it. Texts that
    // come faster than the UI thread takes them replace one another in one slot, so a store
    // taking in thousands of photos queues one message at a time, and the latest text wins.
    {
        std::lock_guard<std::mutex> guard(m_statusSlotLock);
        const bool queued = m_statusSlot.has_value();
        m_statusSlot = text;
        if (queued) {
            return;
        }
    }
    if (!post(kStatusTextMsg, 0, 0)) {
        std::lock_guard<std::mutex> guard(m_statusSlotLock);
        m_statusSlot.reset();
    }
}

LRESULT CMainFrame::OnStatusPosted(WPARAM, LPARAM) {
    std::unique_ptr<MsgPayload> payload = std::move(CurrentPayloadSlot());
    std::optional<std::u16string> text;
    if (const std::u16string* carried = PayloadValue<std::u16string>(payload.get())) {
        text = *carried;
    } else {
        std::lock_guard<std::mutex> guard(m_statusSlotLock);
        text.swap(m_statusSlot);
    }
    if (text && storeStatus(*text, VlPhotosStatusManager::instance().isOnline())) {
        repaintStatusStrip();
    }
    // While start-up waits for the service, the sign-in dialog is what the person reads: it
    // says why the service cannot be reached instead of loading on without a word.
    if (m_loginDialog && m_loginDialog->m_hWnd != nullptr) {
        VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
        m_loginDialog->ShowConnectionProblem(status.getConnectionProblem());
        // A login the person sent that waits is counted in the dialog as in the status line.
        m_loginDialog->ShowSignInNotice(status.getNotice(VlPhotosStatusManager::Notice::kSignIn));
    }
    return 0;
}

// ---- Window creation ----------------------------------------------------------------------------

BOOL CMainFrame::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CFrameWnd::PreCreateWindow(cs)) {
        return FALSE;
    }
    cs.style = WS_OVERLAPPEDWINDOW;
    // No class style, cursor or brush: the frame paints all of its own area, and the children
    // choose their cursors.
    cs.lpszClass = AfxRegisterWndClass(0, nullptr, nullptr, loadResIcon(kTemplateId));
    return TRUE;
}

BOOL CMainFrame::OnCreateClient(CREATESTRUCT*, CCreateContext* context) {
    g_instance = this;
    {
        std::lock_guard<std::mutex> guard(m_postLock);
        m_postTarget = m_hWnd;
    }
    m_title = loadResString(kTitleString);
    SetTitle(m_title);
    SetWindowText(m_title);
    // Themes may dress the controls, never the frame's own non-client area.
    SetThemeAppProperties(STAP_ALLOW_CONTROLS);
    SendMessage(WM_THEMECHANGED);
    recomputeMetrics();

    // The sign-in dialog lies over the panes, a sibling of the splitter: clipped to what no
    // sibling above covers, the panes' painting never draws over it.
    if (!m_wndSplitter.CreateStatic(this, 1, 2, WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS,
                                    AFX_IDW_PANE_FIRST)) {
        return FALSE;
    }
    m_wndSplitter.LoadBarBitmap();
    m_wndSplitter.SetColumnLimits(0, kNavMinimum, kNavMaximum);
    m_wndSplitter.SetColumnLimits(1, kContentMinimum, kContentMaximum);
    if (!m_wndSplitter.CreateView(0, 0, CNavFrame::GetThisClass(), SIZE{kNavStartWidth, 0},
                                  context)) {
        return FALSE;
    }
    const CRuntimeClass* viewClass = context != nullptr && context->m_pNewViewClass != nullptr
                                         ? context->m_pNewViewClass
                                         : CVelmorantDlg::GetThisClass();
    if (!m_wndSplitter.CreateView(0, 1, viewClass, SIZE{0, 0}, context)) {
        return FALSE;
    }
    m_pNavFrame = dynamic_cast<CNavFrame*>(m_wndSplitter.GetPane(0, 0));
    m_pMainView = dynamic_cast<CVelmorantDlg*>(m_wndSplitter.GetPane(0, 1));
    if (m_pMainView != nullptr) {
        SetActiveView(m_pMainView, TRUE);
    }

    loadCaptionBitmaps();
    chooseCaptionButtons();
    buildImageLists();
    // The status strip speaks before the first sign-in too: a sign-in that waits is told there.
    createStatusFont();
    placeCaptionButtons();
    m_lastActivePane = m_pNavFrame != nullptr ? m_pNavFrame->m_hWnd : nullptr;
    createLoginDialog();
    createTrayAndNotifiers();
    m_created = true;
    return TRUE;
}

void CMainFrame::createLoginDialog() {
    AccountDialogServices services = m_options.accountServices
                                         ? m_options.accountServices()
                                         : AccountDialogServices::programDefaults();
    if (!services.fastExit) {
        // The host sets its fast exit after the template made the frame.
        services.fastExit = [this] {
            if (m_fastExitHandler) {
                m_fastExitHandler();
            }
        };
    }
    m_loginDialog = std::make_unique<CManageAccountDialog>(*this, this, std::move(services));
    if (!m_loginDialog->Create(CManageAccountDialog::IDD, this)) {
        return;
    }
    placeLoginDialog();
    m_loginDialog->SetState(0);
    if (m_options.launchReboot) {
        // Started with the computer: nothing shows but the notification icon.
        m_loginDialog->ShowWindow(SW_HIDE);
    } else {
        m_loginDialog->ShowWindow(SW_SHOW);
        // The dialog is the frame's child: while start-up waits for a service that is not
        // there (or does not answer) nothing would show at all.
        if (m_options.signInShowDelayMs > 0) {
            SetTimer(kSignInShowTimer, m_options.signInShowDelayMs);
        }
    }
}

void CMainFrame::PlaceAtDefaultRect() {
    const RECT r = VlPhotosDesktopPreferences::defaultWindowRect(
        SIZE{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)});
    // The frame's minimum tracking size applies as it does to the stored placement.
    SetWindowPos(nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void CMainFrame::showForSignIn() {
    if (m_options.launchReboot || IsWindowVisible()) {
        return;
    }
    ShowWindow(SW_SHOW);
    placeLoginDialog();
}

void CMainFrame::OnTimer(UINT_PTR id) {
    if (id == kStatusRepaintTimer) {
        onStatusRepaintTimer();
        return;
    }
    if (id != kSignInShowTimer) {
        Default();
        return;
    }
    KillTimer(kSignInShowTimer);
    // Only a dialog that shows itself (its own style, not its hidden parent's) brings the frame.
    if (!m_startupFinished && m_loginDialog && m_loginDialog->m_hWnd != nullptr &&
        (m_loginDialog->GetStyle() & WS_VISIBLE) != 0) {
        showForSignIn();
    }
}

void CMainFrame::placeLoginDialog() {
    if (!m_loginDialog || m_loginDialog->m_hWnd == nullptr) {
        return;
    }
    CRect client;
    GetClientRect(&client);
    const int x = std::max(0, (client.Width() - kLoginWidth) / 2);
    const int y = std::max(0, (client.Height() - kLoginHeight) / 2);
    m_loginDialog->SetWindowPos(nullptr, x, y, kLoginWidth, kLoginHeight,
                                SWP_NOACTIVATE | SWP_NOZORDER);
    m_loginDialog->BringWindowToTop();
}

bool CMainFrame::createTrayAndNotifiers() {
    m_tray = std::make_unique<CSystemTray>();
    if (!m_tray->Create(this, loadResString(kTrayTooltipString), loadResIcon(kTrayIcon),
                        /*hidden=*/true)) {
        // A shell without notification icons: the frame lives without notifiers.
        return false;
    }
    m_tray->HideIcon();
    m_tray->SetTargetWnd(this);
    const std::u16string prefix = loadResString(kTrayTooltipString);
    for (std::size_t i = 0; i < m_notifiers.size(); ++i) {
        auto notifier = std::make_unique<CTaskbarNotifier>();
        if (!notifier->Create(this, m_tray.get())) {
            continue;
        }
        notifier->SetSkin(kNotifiers[i].skin);
        notifier->SetTextFont();
        notifier->SetTitle(prefix + kNotifiers[i].suffix);
        notifier->SetTextColor(kNotifierText, kNotifierText);
        const int w = notifier->GetSize().cx;
        const int h = notifier->GetSize().cy;
        notifier->SetTitleRect(CRect(6, 10, w - 22, 26));
        notifier->SetTextRect(CRect(60, 28, w - 15, h - 2));
        notifier->SetCloseRect(CRect(w - 19, 11, w - 3, 27));
        m_notifiers[i] = std::move(notifier);
    }
    return true;
}

CVelmorantDlg* CMainFrame::mainView() const {
    // The view deletes itself with its window; its own pointer is cleared then.
    CVelmorantDlg* view = CVelmorantDlg::instance();
    return view != nullptr && view == m_pMainView ? view : nullptr;
}

CNavFrame* CMainFrame::navFrame() const {
    CNavFrame* nav = CNavFrame::instance();
    return nav != nullptr && nav == m_pNavFrame ? nav : nullptr;
}

CTaskbarNotifier* CMainFrame::notifier(int index) const {
    return index >= 0 && index < static_cast<int>(m_notifiers.size()) ? m_notifiers[index].get()
                                                                      : nullptr;
}

void CMainFrame::PostNcDestroy() {
    {
        std::lock_guard<std::mutex> guard(m_postLock);
        m_postTarget = nullptr;
    }
    if (g_instance == this) {
        g_instance = nullptr;
    }
    CFrameWnd::PostNcDestroy();
}

void CMainFrame::OnDestroy() {
    {
        std::lock_guard<std::mutex> guard(m_postLock);
        m_postTarget = nullptr;
    }
    if (m_tray) {
        m_tray->RemoveIcon();
    }
    Default();
}

// ---- Window messages ----------------------------------------------------------------------------

void CMainFrame::OnGetMinMaxInfo(MINMAXINFO* info) {
    const CRect desktop = desktopRect();
    info->ptMinTrackSize.x = std::min(kMinTrackWidth, static_cast<int>(desktop.Width()));
    info->ptMinTrackSize.y = std::min(kMinTrackHeight, static_cast<int>(desktop.Height()));
}

void CMainFrame::OnSettingChange(UINT flags, LPCWSTR section) {
    CFrameWnd::OnSettingChange(flags, section);
    if (section == nullptr || std::u16string_view(section) != u"WindowMetrics") {
        return;
    }
    recomputeMetrics();
    chooseCaptionButtons();
    // The caption and menu band heights changed: the client area follows.
    SetWindowPos(nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    placeCaptionButtons();
    repaintChrome();
    DrawMenuBar();
}

void CMainFrame::OnSize(UINT type, int cx, int cy) {
    CFrameWnd::OnSize(type, cx, cy);
    placeCaptionButtons();
    placeLoginDialog();
    if (m_setupDone) {
        repaintChrome();
    }
    // Nothing was painted while the window was minimised: it comes back painted whole.
    const bool restored = m_minimised && type != SIZE_MINIMIZED;
    m_minimised = type == SIZE_MINIMIZED;
    if (restored) {
        repaintWhole();
        // The offer a minimised window could not show at the store's readiness comes now (a
        // start at log-in without a notification area waits minimised), as it does on a
        // restore from the tray.
        PostMessage(kFirstAlbumHintMsg);
    }
    // Restored from the taskbar: the account notices that waited come now, the downgrade first.
    if (type != SIZE_MINIMIZED) {
        if (m_downgradePending) {
            PostMessage(kAccountDowngradedMsg, kWaitingNotice);
        }
        if (m_upgradePending) {
            PostMessage(kAccountUpgradedMsg, kWaitingNotice);
        }
    }
}

void CMainFrame::OnSetFocus(CWnd* previous) {
    if (m_lastActivePane != nullptr && ::ui::IsWindow(m_lastActivePane)) {
        ::ui::SetFocus(m_lastActivePane);
        return;
    }
    if (CView* view = GetActiveView()) {
        view->SetFocus();
        return;
    }
    CFrameWnd::OnSetFocus(previous);
}

void CMainFrame::OnKillFocus(CWnd*) {
    if (CVelmorantDlg* view = mainView()) {
        view->tabStrip().m_nHot = -1;
    }
    Default();
}

void CMainFrame::OnActivate(UINT state, CWnd*, BOOL) {
    // The default handling moves the focus; the pane that had it gets it back.
    const HWND pane = m_lastActivePane;
    Default();
    m_lastActivePane = pane;
    CVirtualButton& cancel = m_buttons[kCancelImport];
    if (state != WA_INACTIVE) {
        if (pane != nullptr && ::ui::IsWindow(pane)) {
            ::ui::SetFocus(pane);
        }
        m_active = true;
        cancel.m_state = CVirtualButton::kUp;
        cancel.m_hover = false;
    } else {
        m_active = false;
        cancel.m_state = CVirtualButton::kDisabled;
    }
    repaintChrome();
}

void CMainFrame::OnClose() {
    if (m_quitting) {
        CFrameWnd::OnClose();
        return;
    }
    CloseByPerson();
}

void CMainFrame::CloseByPerson() {
    // The tray icon shows only once start-up finished: hidden before then, the window could
    // not be brought back.
    if (!m_startupFinished && m_loginDialog && m_loginDialog->m_hWnd != nullptr) {
        m_loginDialog->CancelForClosedWindow();
        return;
    }
    HideToTray(false);
}

BOOL CMainFrame::PreTranslateMessage(MSG* msg) {
    const bool ours = msg->hwnd == nullptr || msg->hwnd == m_hWnd;
    if (ours && (msg->message == photos_msg::kActivateInstance ||
                 msg->message == photos_msg::kActivateImport)) {
        handleInstanceRequest(msg->message, static_cast<uint32_t>(msg->wParam), m_ownTag);
        return TRUE;
    }
    if (msg->message == WM_SYSKEYDOWN && msg->wParam == VK_F4) {
        CloseByPerson();
        return TRUE;
    }
    return CFrameWnd::PreTranslateMessage(msg);
}

// OnInitMenuPopup and OnMenuChar live with the owner-drawn menus (ui/menus).

LRESULT CMainFrame::OnTrayMessage(WPARAM wParam, LPARAM lParam) {
    return OnTrayNotification(wParam, lParam);
}

LRESULT CMainFrame::OnTrayNotification(WPARAM wParam, LPARAM lParam) {
    return m_tray ? m_tray->OnTrayNotification(wParam, lParam) : 0;
}

// ---- Start-up -----------------------------------------------------------------------------------

LRESULT CMainFrame::OnFinishStartup(WPARAM, LPARAM) {
    VL_LOG(perfLog(), kLogDebug1, u"CMainFrame::OnFinishStartup");
    VL_LOG(frameLog(), kLogInfo, u"start CMainFrame::OnFinishStartup");
    if (m_updateAvailable && m_mainViewReady) {
        OnOfferUpdate(0, 0);
    } else {
        setLoginState(5);
    }
    if (m_startupFinished) {
        return 0;
    }
    // The UI-thread task manager wakes the loop through a child of the frame. It is attached
    // before the store mirror starts, so that the mirror's results reach the windows on this
    // thread from the first one on.
    if (VlMFCTaskWindow::instance().hwnd() == nullptr ||
        ::ui::GetParent(VlMFCTaskWindow::instance().hwnd()) != m_hWnd) {
        VlMFCTaskWindow::instance().init(m_hWnd);
    }
    // The host binds the session and starts the store mirror; until it can, a later 0x8002
    // (the next login) tries again.
    if (m_finishStartupHandler && !m_finishStartupHandler()) {
        return 0;
    }
    m_startupFinished = true;
    if (m_tray) {
        m_tray->ShowIcon();
    }
    m_sessionBound = true;
    FinishUiSetup();
    if (m_options.launchReboot) {
        HideToTray(true);
    } else {
        ShowWindow(m_maximiseOnShow ? SW_SHOWMAXIMIZED : SW_SHOW);
        m_maximiseOnShow = false;
        UpdateWindow();
        CheckDiskSpace();
    }
    VL_LOG(frameLog(), kLogInfo, u"stop CMainFrame::OnFinishStartup");
    return 0;
}

void CMainFrame::createStatusFont() {
    DefaultFontSpec fontSpec;
    m_statusFont.DeleteObject();
    CreateScaledFont(FillDefaultLogFont(false, fontSpec, 77, false), m_statusFont);
}

void CMainFrame::FinishUiSetup() {
    recomputeMetrics();
    if (CVelmorantDlg* view = mainView()) {
        view->FinishUiSetup();
    }
    DefaultFontSpec fontSpec;
    m_menuFont.DeleteObject();
    CreateScaledFont(FillDefaultLogFont(false, fontSpec, 85, false), m_menuFont);
    m_titleFont.DeleteObject();
    CreateScaledFont(FillDefaultLogFont(false, fontSpec, 85, false), m_titleFont);
    createStatusFont();

    // The frame's own menus replace the one the template gave it.
    SetMenu(nullptr);
    if (m_hMenuDefault != nullptr) {
        ::ui::DestroyMenu(m_hMenuDefault);
        m_hMenuDefault = nullptr;
    }
    auto normalMenu = std::make_unique<MyMenu>();
    auto importMenu = std::make_unique<MyMenu>();
    normalMenu->LoadMenu(kNormalMenu);
    importMenu->LoadMenu(kImportMenu);
    m_menuNormal = std::move(normalMenu);
    m_menuImport = std::move(importMenu);
    m_menuBackground.DeleteObject();
    m_menuBackground.CreateSolidBrush(kMenuBackground);
    MENUINFO info{};
    info.cbSize = sizeof info;
    info.fMask = MIM_BACKGROUND;
    info.hbrBack = static_cast<HBRUSH>(m_menuBackground.GetSafeHandle());
    for (CMenu* menu : {m_menuNormal.get(), m_menuImport.get()}) {
        if (menu->GetSafeHmenu() != nullptr) {
            menu->SetMenuInfo(&info);
        }
    }
    SetMenu(m_importMode ? m_menuImport.get() : m_menuNormal.get());
    DrawMenuBar();
    EnableToolTips(TRUE);
    m_setupDone = true;
    recomputeMetrics();
    placeCaptionButtons();
    // The menu band changed the client area.
    SetWindowPos(nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void CMainFrame::CheckDiskSpace() {
    std::string folder = m_options.diskCheckFolder;
    if (folder.empty()) {
        folder = wideToOsUtf8(GetUserDataFolder().getText());
    }
    const bool enough = m_options.freeSpaceQuery != nullptr
                            ? hasFreeDiskSpace(folder.c_str(), m_options.freeSpaceQuery)
                            : hasFreeDiskSpace(folder.c_str());
    if (!enough) {
        MessageBox(loadResWString(kLowDiskString).c_str(),
                   loadResWString(res_id::kWarningCaption).c_str(), MB_ICONWARNING);
    }
}

// ---- Hiding, restoring and quitting -------------------------------------------------------------

namespace {

// A running slideshow ends when the window goes to or comes back from the notification area.
void closeSlideshow() {
    CVelmorantDlg* view = CVelmorantDlg::instance();
    if (view != nullptr && view->slideshowWnd() != nullptr) {
        view->slideshowWnd()->CloseSlideshow();
    }
}

}  // namespace

void CMainFrame::HideToTray(bool silent) {
    closeSlideshow();
    DsCache* mirror = DsCache::instance();
    VlPhotosDesktopPreferences* prefs =
        mirror != nullptr ? mirror->getDesktopPreferences() : nullptr;
    if (!silent && prefs != nullptr && !prefs->showedBalloonTip) {
        if (m_tray) {
            m_tray->ShowBalloon(loadResString(kBalloonString), loadResString(kTitleString));
        }
        prefs->showedBalloonTip = true;
        if (VlDatastoreSession* session = mirror->applicationSession()) {
            session->saveObject(*prefs);
        }
    }
    // Without a notification area to go to (none ran at the start, or its host has gone since),
    // the window only minimises: hidden it could not be brought back.
    if (m_tray && m_tray->HasLiveHost()) {
        CSystemTray::MinimiseToTray(this);
        m_inTray = true;
    } else {
        ShowWindow(SW_MINIMIZE);
    }
    for (int kind = 0; kind < 5; ++kind) {
        VlBitmapCache::instance(static_cast<VlBitmapCacheKind>(kind)).clear();
    }
    VlBitmapCache::setCacheLimit(kHiddenCacheFraction,
                                 mirror != nullptr ? mirror->applicationSession() : nullptr);
    if (mirror != nullptr && mirror->resultSet() != nullptr) {
        VlResultSet** handle = mirror->resultSet()->getOwnerHandle();
        if (prefs != nullptr) {
            VlResultSet::saveObjectAsync(handle, *prefs);
        }
        if (VlPhotosDesktopGlobalPreferences* global = mirror->globalPreferences()) {
            VlResultSet::saveObjectAsync(handle, *global);
        }
    }
}

void CMainFrame::RestoreFromTray() {
    closeSlideshow();
    DsCache* mirror = DsCache::instance();
    if (m_inTray) {
        VlBitmapCache::setCacheLimit(kShownCacheFraction,
                                     mirror != nullptr ? mirror->applicationSession() : nullptr);
        CSystemTray::MaximiseFromTray(this);
        if (m_maximiseOnShow) {
            m_maximiseOnShow = false;
            ShowWindow(SW_SHOWMAXIMIZED);
        }
        m_inTray = false;
    } else {
        ShowWindow(IsIconic() ? SW_RESTORE : SW_SHOW);
        SetFocus();
        SetForegroundWindow();
    }
    if (CVelmorantDlg* view = CVelmorantDlg::instance()) {
        view->MaybeShowFirstAlbumHint();
    }
    // Notices that waited while the window was away show now, the downgrade first.
    if (m_downgradePending) {
        OnAccountDowngraded(0, 0);
    }
    if (m_upgradePending) {
        OnAccountUpgraded(0, 0);
    }
    CheckDiskSpace();
}

void CMainFrame::repaintWhole() {
    if (m_hWnd != nullptr && IsWindowVisible() && !IsIconic()) {
        RedrawWindow(nullptr, nullptr,
                     RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    }
}

void CMainFrame::raiseForLaterCopy() {
    if (!m_startupFinished && !IsWindowVisible()) {
        // The person asks for the window before start-up has finished, when no tray icon can
        // bring it yet: a start with the computer that waits for the service (a remembered
        // login) would otherwise stay unseen and could not be ended. The window shows with its
        // sign-in dialog, whose close ends the program, and stays shown when start-up finishes.
        m_options.launchReboot = false;
        if (m_loginDialog && m_loginDialog->m_hWnd != nullptr &&
            m_loginDialog->GetState() != kLoginHiddenState) {
            m_loginDialog->ShowWindow(SW_SHOW);
        }
        showForSignIn();
        SetForegroundWindow();
        return;
    }
    // In the tray the request itself brings it back; not shown yet, start-up will show it.
    if (m_inTray || !IsWindowVisible()) {
        return;
    }
    if (IsIconic()) {
        ShowWindow(SW_RESTORE);
    }
    SetForegroundWindow();
}

bool CMainFrame::IsHiddenOrIconic() {
    return m_inTray || IsIconic();
}

void CMainFrame::OnQuit() {
    if (m_quitting) {
        return;
    }
    DsCache* mirror = DsCache::instance();
    if (mirror != nullptr && !mirror->confirmQuit()) {
        return;
    }
    VL_LOG(CVelmorantDlg::log(), kLogInfo, u"Photos app received Quit notification.");
    m_quitting = true;
    if (mirror != nullptr && mirror->readyPosted()) {
        SaveWindowPlacement();
    }
    if (m_tray) {
        m_tray->HideIcon();
    }
    repaintChrome();
    if (m_fastExitHandler) {
        m_fastExitHandler();
    }
    PostMessage(WM_CLOSE);
}

void CMainFrame::ForgetLoginAndQuit() {
    const std::u16string key = loadResString(kSettingsKeyString);
    deleteProfileValue(key, loadResString(kRememberedUserString));
    deleteProfileValue(key, loadResString(kRememberedSecretString));
    OnQuit();
}

void CMainFrame::SaveWindowPlacement() {
    DsCache* mirror = DsCache::instance();
    VlPhotosDesktopPreferences* prefs =
        mirror != nullptr ? mirror->getDesktopPreferences() : nullptr;
    if (prefs == nullptr) {
        return;
    }
    const CRect desktop = desktopRect();
    const CRect window = IsZoomed() ? desktop : windowRectOf(*this);
    const bool inside = window.left >= desktop.left && window.top >= desktop.top &&
                        window.right <= desktop.right && window.bottom <= desktop.bottom;
    if (inside) {
        prefs->mainFrameRect = window;
    }
    int current = 0;
    int minimum = 0;
    m_wndSplitter.GetColumnInfo(0, current, minimum);
    prefs->mainFrameSplitter = current;
    if (CVelmorantDlg* view = mainView()) {
        view->SavePreferences();
    }
    if (VlDatastoreSession* session = mirror->applicationSession()) {
        session->saveObject(*prefs);
        if (VlPhotosDesktopGlobalPreferences* global = mirror->globalPreferences()) {
            session->saveObject(*global);
        }
    }
}

void CMainFrame::ApplyGlobalPreferences(VlPhotosDesktopPreferences& desktopPrefs,
                                        VlPhotosDesktopGlobalPreferences& globalPrefs) {
    if (m_pendingAccountCheck) {
        m_pendingAccountCheck = false;
        CheckAccountLevelChange();
    }
    const CRect desktop = desktopRect();
    const RECT stored = normalizeRect(desktopPrefs.mainFrameRect);
    const CRect clamped(std::max(desktop.left, stored.left), std::max(desktop.top, stored.top),
                        std::min(desktop.right, stored.right),
                        std::min(desktop.bottom, stored.bottom));
    if (clamped == desktop) {
        // A window not shown yet (or in the tray) is maximised when it first shows.
        if (IsWindowVisible() && !IsIconic()) {
            ShowWindow(SW_SHOWMAXIMIZED);
        } else {
            m_maximiseOnShow = true;
        }
    } else if (!clamped.IsRectEmpty()) {
        m_maximiseOnShow = false;
        MoveWindow(&clamped, TRUE);
    }
    m_wndSplitter.SetColumnInfo(0, desktopPrefs.mainFrameSplitter, 0);
    m_wndSplitter.SetColumnInfo(1, 0, 0);
    m_wndSplitter.RecalcLayout();
    if (CVelmorantDlg* view = mainView()) {
        view->ApplyPreferences(desktopPrefs, globalPrefs);
    }
}

void CMainFrame::CheckAccountLevelChange() {
    DsCache* mirror = DsCache::instance();
    VlPhotosDesktopGlobalPreferences* global =
        mirror != nullptr ? mirror->globalPreferences() : nullptr;
    VlPhotosDesktopPreferences* prefs =
        mirror != nullptr ? mirror->getDesktopPreferences() : nullptr;
    if (global == nullptr || prefs == nullptr) {
        m_pendingAccountCheck = true;
        repaintChrome();
        return;
    }
    const int32_t level = mirror->getOriginalsQuotaKind();
    // The record keeps the quota in 32 bits: larger quotas are kept (and compared) saturated,
    // so that a quota the field cannot hold does not read as a change on every check.
    const int32_t quota =
        static_cast<int32_t>(std::clamp<int64_t>(mirror->quota(), INT32_MIN, INT32_MAX));
    if (level == prefs->quotaLevel && quota == prefs->quota) {
        repaintChrome();
        return;
    }
    VlDatastoreSession* session = mirror->applicationSession();
    bool upgrade = false;
    bool downgrade = false;
    if (prefs->quotaLevel == -1) {
        // The first check ever: no notice, but an unlimited account keeps originals.
        if (level == 0) {
            global->setPref(kPrefUploadOriginals, true);
            if (session != nullptr) {
                session->saveObject(*global);
            }
        }
    } else {
        upgrade = prefs->quotaLevel > level || (prefs->quotaLevel == level && prefs->quota < quota);
        downgrade =
            prefs->quotaLevel < level || (prefs->quotaLevel == level && prefs->quota > quota);
    }
    prefs->quotaLevel = level;
    prefs->quota = quota;
    if (session != nullptr) {
        session->saveObject(*prefs);
    }
    if (upgrade) {
        if (level == 0) {
            global->setPref(kPrefUploadOriginals, true);
            if (session != nullptr) {
                session->saveObject(*global);
            }
        }
        PostMessage(kAccountUpgradedMsg);
    } else if (downgrade) {
        PostMessage(kAccountDowngradedMsg);
    }
    repaintChrome();
}

LRESULT CMainFrame::OnAccountUpgraded(WPARAM wParam, LPARAM) {
    // The notice waits while nobody can see it (a waiting one posted again is already marked).
    if (wParam != kWaitingNotice) {
        m_upgradePending = true;
    }
    ShowAccountNotices();
    return 0;
}

LRESULT CMainFrame::OnAccountDowngraded(WPARAM wParam, LPARAM) {
    if (wParam != kWaitingNotice) {
        m_downgradePending = true;
    }
    ShowAccountNotices();
    return 0;
}

// ---- The status line ----------------------------------------------------------------------------

void CMainFrame::SetStatusText(const std::u16string& text, bool connected) {
    if (storeStatus(text, connected)) {
        paintStatusStripNow();
    }
}

bool CMainFrame::storeStatus(const std::u16string& text, bool connected) {
    if (text == m_statusText && connected == m_statusConnected) {
        return false;
    }
    m_statusText = text;
    m_statusConnected = connected;
    if (m_tray) {
        m_tray->SetTooltipText(loadResString(kTrayTooltipString) + u" " + text);
    }
    m_buttons[kCancelImport].m_hidden = m_quitting || !IsStatusBusy();
    return true;
}

bool CMainFrame::IsStatusBusy() {
    VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    return status.getImports() > 0 || status.getScans() > 0;
}

void CMainFrame::SetCaptionTitle(const std::u16string& albumName) {
    m_title = loadResString(kTitleString);
    if (!albumName.empty()) {
        m_title += u" - " + albumName;
    }
    SetWindowText(m_title);
    repaintChrome();
}

// ---- Panes, keys, notifiers and import mode -----------------------------------------------------

void CMainFrame::SetActivePane(CWnd* wnd) {
    // Ending the image view's caption edit joins with that view.
    const HWND previous = m_lastActivePane;
    m_lastActivePane = wnd != nullptr ? wnd->m_hWnd : nullptr;
    if (previous != nullptr && previous != m_lastActivePane && ::ui::IsWindow(previous)) {
        if (auto* image = dynamic_cast<CImageView*>(CWnd::FromHandle(previous))) {
            if (CImagePreviewView* preview = image->activePreview();
                preview != nullptr && preview->m_hWnd != nullptr) {
                preview->EndCaptionEdit();
            }
        }
    }
    CAlbumTree* treeView = CAlbumTree::instance();
    const HWND tree = treeView != nullptr ? treeView->albumTree().m_hWnd : nullptr;
    if (previous != nullptr && previous == tree && previous != m_lastActivePane &&
        ::ui::IsWindow(previous)) {
        // The current album's row changes colour when the tree loses the pane, and the
        // buttons follow the active album.
        CWnd::FromHandle(previous)->Invalidate(FALSE);
        if (CVelmorantDlg* view = mainView()) {
            view->OnSelectionChanged();
        }
    }
}

CWnd* CMainFrame::lastActivePane() {
    return m_lastActivePane != nullptr && ::ui::IsWindow(m_lastActivePane)
               ? CWnd::FromHandle(m_lastActivePane)
               : nullptr;
}

bool CMainFrame::HandleGlobalKey(UINT key, bool ctrl) {
    DsCache* mirror = DsCache::instance();
    if (mirror == nullptr || !mirror->readyPosted()) {
        return false;
    }
    if (ctrl) {
        // Ctrl+Tab flips the content tab; other keys with Ctrl are not ours.
        CVelmorantDlg* view = key == VK_TAB ? mainView() : nullptr;
        if (view == nullptr) {
            return false;
        }
        view->SetContentTab(view->tabStrip().m_nSelected == 1 ? 0 : 1);
        return true;
    }
    if (key == VK_F2) {
        // Only an album of the user's own that may change is renamed; F2 is consumed anyway.
        CVelmorantDlg* view = mainView();
        CAlbum* shown = view != nullptr ? view->albumSet().getCurrentAlbum() : nullptr;
        if (shown != nullptr && view->albumSet().containsAlbum(shown) && shown->isMine() &&
            !shown->isReadOnly()) {
            view->RenameActiveAlbum();
        }
        return true;
    }
    if (key == VK_DELETE) {
        // The Delete button's command: the content view deletes the selection or the active
        // album.
        if (CVelmorantDlg* view = mainView()) {
            view->SendMessage(WM_COMMAND, CVelmorantDlg::kDeleteId, 0);
        }
        return true;
    }
    return false;
}

void CMainFrame::ShowNotifier(int index, const std::u16string& text) {
    CTaskbarNotifier* shown = notifier(index);
    if (m_showNotifications && shown != nullptr) {
        shown->Show(text, 800, 15000, 500, 2);
    }
}

void CMainFrame::EnterImportMode() {
    // Entering twice would make import mode the mode to go back to.
    if (m_importMode) {
        return;
    }
    if (m_menuImport && m_menuImport->GetSafeHmenu() != nullptr) {
        SetMenu(m_menuImport.get());
        DrawMenuBar();
    }
    m_importMode = true;
    if (CVelmorantDlg* view = mainView()) {
        view->EnterImportMode();
    }
    if (CNavFrame* nav = navFrame()) {
        nav->ShowImportButtons(true);
    }
    if (CAlbumTree* tree = CAlbumTree::instance()) {
        tree->SetTreeMode(CAlbumTree::kLocalMode);
    }
}

void CMainFrame::LeaveImportMode() {
    if (!m_importMode) {
        return;
    }
    if (m_menuNormal && m_menuNormal->GetSafeHmenu() != nullptr) {
        SetMenu(m_menuNormal.get());
        DrawMenuBar();
    }
    m_importMode = false;
    if (CVelmorantDlg* view = mainView()) {
        view->LeaveImportMode();
    }
    if (CNavFrame* nav = navFrame()) {
        nav->ShowImportButtons(false);
    }
    if (CAlbumTree* tree = CAlbumTree::instance()) {
        tree->SetTreeMode(CAlbumTree::kAlbumMode);
    }
}

void CMainFrame::SelectImportFolder(const std::u16string& path) {
    CAlbumTree* tree = CAlbumTree::instance();
    if (tree == nullptr || tree->SelectLocalPath(path)) {
        return;
    }
    // A folder tile of a folder the tree has not listed yet: its row is added, below the
    // current source's, so that opening a tile always follows in the tree.
    tree->EnsurePathRows(tree->currentLocalKind(), path);
    tree->SelectLocalPath(path);
}

void CMainFrame::RefreshImportSources() {
    CAlbumTree* tree = CAlbumTree::instance();
    if (m_importMode && tree != nullptr) {
        tree->PopulateLocalTree();
    }
}

CManageAccountDialog& CMainFrame::loginDialog() {
    return *m_loginDialog;
}

void CMainFrame::setLoginState(int state) {
    if (m_loginDialog && m_loginDialog->m_hWnd != nullptr) {
        m_loginDialog->SetState(state);
    }
}
