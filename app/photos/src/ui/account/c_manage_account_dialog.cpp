/*
 * Runs the sign-in window as a numbered state machine: SetState chooses the controls shown, and
 * m_state then decides what OK, Cancel and the status text do. The window starts as loading; if no
 * OK button has appeared when the loading timer fires, the network is checked and the window moves
 * to one of the connection states. Credentials pass from the edit fields through m_login to the
 * login handler. An update is downloaded by a task on a worker thread, which reports back through
 * window messages, so the controls are touched on the UI thread.
 */
#include "ui/account/c_manage_account_dialog.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "datastore/login/vl_login_manager.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"
#include "framework/value/vl_timestamp.h"
#include "login/vl_win_login_handler.h"
#include "mirror/ds_cache.h"
#include "platform/os/shell/vl_opener.h"
#include "platform/res_lookup.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "ui/account/login_net_status_functor.h"
#include "ui/controls/hyperlink.h"
#include "ui/options/c_options_sheet.h"
#include "web/web_links.h"

using namespace ui;

namespace {

constexpr UINT kStatusLoading = 182;
constexpr UINT kStatusCredentials = 183;
constexpr UINT kStatusNoConnection = 184;
constexpr UINT kStatusUpdateOffered = 186;
constexpr UINT kNoEmail = 187;
constexpr UINT kNoPassword = 188;
constexpr UINT kQuit = 181;
constexpr UINT kDownloaded = 189;
constexpr UINT kOf = 190;
constexpr UINT kUpdateOfferTitle = 231;
constexpr UINT kDialogTitle = 253;
constexpr UINT kCancelUpdate = 767;
constexpr UINT kUpdateRequired = 803;
constexpr UINT kProxySettings = 804;
constexpr UINT kProxyAuthentication = 805;
constexpr UINT kOffline = 807;
// OnUpdateFailed adds the failed step (0, 1 or 2) to this id, so the three strings must stay
// consecutive in the string table.
constexpr UINT kDownloadFailed = 818;  // 819 verification, 820 launch
constexpr UINT kRemindWeek = 821;
constexpr UINT kProxyCaption = 180;
constexpr UINT kServersUnreachable = 32976;
constexpr UINT kNotOnline = 32977;
constexpr UINT kHeaderBitmap = 300;

// The options sheet's page selector for the Connection page alone.
constexpr int kConnectionPageOnly = 3;

}  // namespace

// Fills in the network check, the connection test and the clock. The other callbacks keep what
// their declaration gives them, which is why the dialog tests each of those for empty before
// calling it.
AccountDialogServices AccountDialogServices::programDefaults() {
    AccountDialogServices services;
    services.isNetworkAvailable = [] {
        return VlConnectionManager::instance().isNetworkAvailable();
    };
    services.testConnection = [](const std::u16string& host, int32_t port,
                                 VlTestConnectionCallback* callback) {
        VlConnectionManager::instance().testConnection(host, port, callback);
    };
    services.now = [] { return VlTimestamp::now().seconds; };
    return services;
}

CManageAccountDialog::CManageAccountDialog(StartupProgress& startup, CWnd* parent,
                                           AccountDialogServices services)
    : CSkinnedDialog(IDD, parent), m_startup(startup), m_services(std::move(services)) {
    // The clock is called without a test for empty in OfferOptionalUpdate and OnRemindLater, so a
    // caller's services without one get the system clock here.
    if (!m_services.now) {
        m_services.now = [] { return VlTimestamp::now().seconds; };
    }
}

// The order matters: the group was given plain pointers to the task and to the task manager, and
// the task one to the manager. So the work is cancelled first, then the group goes, then the task,
// and the manager last.
CManageAccountDialog::~CManageAccountDialog() {
    if (m_updateTask) {
        m_updateTask->requestCancel();
    }
    if (m_taskGroup) {
        m_taskGroup->cancelAll();
        m_taskGroup.reset();
    }
    m_updateTask.reset();
    m_taskManager.reset();
}

const CRuntimeClass* CManageAccountDialog::GetThisClass() {
    static const CRuntimeClass c =
        RuntimeClass("CManageAccountDialog", CSkinnedDialog::GetThisClass());
    return &c;
}

const CRuntimeClass* CManageAccountDialog::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CManageAccountDialog::GetThisMessageMap() {
    static const MessageMap map{
        CSkinnedDialog::GetThisMessageMap(),
        {ui::OnCommand(IDCANCEL, &CManageAccountDialog::OnCancel),
         ui::OnCommand(kForgotPassword, &CManageAccountDialog::OnForgotPassword),
         ui::OnCommand(kSignUp, &CManageAccountDialog::OnSignUp),
         ui::OnCommand(kProxy, &CManageAccountDialog::OnProxy),
         ui::OnCommand(kRemindLater, &CManageAccountDialog::OnRemindLater),
         ui::OnWmTimer(&CManageAccountDialog::OnTimer),
         ui::OnMessage(web_msg::WM_USER_UPDATE_STARTED, &CManageAccountDialog::OnDownloadStarted),
         ui::OnMessage(web_msg::WM_USER_UPDATE_PROGRESS, &CManageAccountDialog::OnDownloadProgress),
         ui::OnMessage(web_msg::WM_USER_UPDATE_FAILED, &CManageAccountDialog::OnUpdateFailed),
         ui::OnMessage(account_msg::WM_APP_NET_TEST_UNREACHABLE,
                       &CManageAccountDialog::OnNetTestUnreachable),
         ui::OnMessage(account_msg::WM_APP_NET_TEST_REACHABLE,
                       &CManageAccountDialog::OnNetTestReachable)}};
    return &map;
}

const MessageMap* CManageAccountDialog::GetMessageMap() const {
    return GetThisMessageMap();
}

void CManageAccountDialog::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    DDX_Text(dx, kEmail, m_email);
    DDX_Text(dx, kPassword, m_password);
    DDX_Text(dx, kStatus, m_statusText);
    DDX_Control(dx, kEmail, m_emailEdit);
    DDX_Control(dx, kPassword, m_passwordEdit);
    DDX_Control(dx, IDOK, m_okButton);
    DDX_Control(dx, kProxy, m_proxyButton);
    DDX_Control(dx, IDCANCEL, m_cancelButton);
    DDX_Control(dx, kStatus, m_statusStatic);
    DDX_Control(dx, kProgress, m_progress);
    DDX_Control(dx, kRemindLater, m_remindButton);
    DDX_Control(dx, kHeader, m_header);
}

// The base class comes first because the members bound in DoDataExchange, such as m_emailEdit,
// need their windows before they are used here. SetState(0) at the end hides the fields again and
// starts the loading timer.
BOOL CManageAccountDialog::OnInitDialog() {
    CSkinnedDialog::OnInitDialog();
    SetBkColor(RGB(255, 255, 255));
    m_title = loadResWString(kDialogTitle);
    GotoDlgCtrl(&m_emailEdit);
    ConvertDlgItemToHyperlink(m_hWnd, kForgotPassword);
    ConvertDlgItemToHyperlink(m_hWnd, kSignUp);
    m_statusStatic.SetBackgroundColor(RGB(255, 255, 255));
    ShowCredentialFields(SW_SHOW);
    Enable(kEmail, true);
    Enable(kPassword, true);
    Enable(IDOK, true);
    SetState(0);
    if (loadResBitmap(kHeaderBitmap, m_headerBitmap)) {
        // The static control shows the bitmap without taking ownership of it, so m_headerBitmap
        // has to be a member that lives as long as the control does.
        m_header.SendMessage(STM_SETIMAGE, IMAGE_BITMAP,
                             reinterpret_cast<LPARAM>(m_headerBitmap.GetSafeHandle()));
    }
    // FALSE tells the dialog manager that the focus was already set, by GotoDlgCtrl above; TRUE
    // would let it choose a control itself.
    return FALSE;
}

// Gives Tab, Enter, Escape and the like their dialog meaning. Keys are taken just while the window
// is visible and when they are meant for it or one of its children, so a hidden dialog does not
// swallow the keys of other windows. IsDialogMessage has already dispatched what it accepts, hence
// TRUE to stop further handling.
BOOL CManageAccountDialog::PreTranslateMessage(MSG* msg) {
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST && IsWindowVisible() &&
        (msg->hwnd == m_hWnd || ui::IsChild(m_hWnd, msg->hwnd)) &&
        ui::IsDialogMessage(m_hWnd, msg)) {
        return TRUE;
    }
    return CSkinnedDialog::PreTranslateMessage(msg);
}

// The handler is kept as a plain pointer and must outlive its use here. Its pending login becomes
// the base that OnOK completes with the typed name and password; with null, m_login stays as it
// was and OnOK hands nothing on.
void CManageAccountDialog::SetLoginHandler(VlWinLoginHandler* handler) {
    m_loginHandler = handler;
    if (handler != nullptr) {
        m_login = handler->getPendingLogin();
    }
}

void CManageAccountDialog::Show(int id, bool show) {
    if (CWnd* control = GetDlgItem(id)) {
        control->ShowWindow(show ? SW_SHOW : SW_HIDE);
    }
}

void CManageAccountDialog::Enable(int id, bool enable) {
    if (CWnd* control = GetDlgItem(id)) {
        control->EnableWindow(enable ? TRUE : FALSE);
    }
}

void CManageAccountDialog::ShowCredentialFields(int show) {
    const bool visible = show != SW_HIDE;
    for (int id : {kEmail, kPassword}) {
        Show(id, visible);
        // Enabled even when being hidden: OnOK disables both fields while a sign-in runs, and this
        // is what makes them usable again when a state next shows them.
        Enable(id, true);
    }
    Show(kEmailLabel, visible);
    Show(kPasswordLabel, visible);
    if (IsWindowVisible()) {
        GotoDlgCtrl(&m_emailEdit);
    }
    Show(kForgotPassword, visible);
    Show(kSignUp, visible);
}

void CManageAccountDialog::SetStatusText(UINT id) {
    SetStatusMessage(loadResWString(id));
}

// The text is stored before the window is tested, so words set before the control exists are not
// lost: DoDataExchange carries m_statusText to it. The colour follows m_state at the time of the
// call, so an error must be set after SetState(4), not before.
void CManageAccountDialog::SetStatusMessage(const std::u16string& text) {
    m_statusText = text;
    if (m_statusStatic.m_hWnd == nullptr) {
        return;
    }
    m_statusStatic.SetWindowText(text);
    PlaceStatusText();
    // Repeated failures alternate between two reds, so the user sees a new message arrive.
    if (m_state == 4) {
        // 255 becomes 150 and any other value becomes 255, so two failures in a row never have the
        // same shade.
        m_errorShade = m_errorShade == 255 ? 150 : 255;
        m_statusStatic.m_textColour = RGB(m_errorShade, 0, 0);
    } else {
        m_statusStatic.m_textColour = RGB(0, 0, 0);
    }
    m_statusStatic.Invalidate();
}

// Height in pixels that m_statusText needs when wrapped to the given width. DT_CALCRECT measures
// without drawing, and DT_NOPREFIX counts an ampersand as a character rather than as an underline
// mark. The control's own font has to be selected first, or the lines would be measured in the
// device context's default font; the old one is put back before the context goes.
int CManageAccountDialog::StatusTextHeight(int width) {
    CClientDC dc(&m_statusStatic);
    CFont* oldFont = dc.SelectObject(&m_statusStatic.font());
    CRect measure(0, 0, width, 0);
    dc.DrawText(m_statusText, &measure, DT_CALCRECT | DT_WORDBREAK | DT_LEFT | DT_NOPREFIX);
    dc.SelectObject(oldFont);
    return measure.Height();
}

// Client coordinate of the nearest shown control at or below y among those listed, or INT_MAX when
// there is none, which leaves the caller without a limit.
int CManageAccountDialog::TopOfControlsBelow(int y) {
    int top = INT_MAX;
    for (int id : {kEmail, kEmailLabel, kSignUp, kProgress, IDOK, kProxy, kRemindLater, IDCANCEL}) {
        CWnd* control = GetDlgItem(id);
        // Tests the control's own style bit rather than IsWindowVisible, which is false for every
        // child while the dialog itself is still hidden, and the text is also placed then.
        if (control == nullptr || (control->GetStyle() & WS_VISIBLE) == 0) {
            continue;
        }
        RECT rect{};
        control->GetWindowRect(&rect);
        ScreenToClient(&rect);
        if (rect.top >= y) {
            top = std::min(top, static_cast<int>(rect.top));
        }
    }
    return top;
}

// Needed after each change of the text or of the controls shown, since both decide where the box
// fits.
void CManageAccountDialog::PlaceStatusText() {
    if (m_statusStatic.m_hWnd == nullptr) {
        return;
    }
    RECT rect{};
    m_statusStatic.GetWindowRect(&rect);
    ScreenToClient(&rect);
    // Up to 80 UTF-16 units get a box 20 pixels high (198 to 218); longer texts start from one 45
    // pixels high (189 to 234).
    const bool shortText = m_statusText.size() <= 80;
    rect.top = shortText ? 198 : 189;
    rect.bottom = shortText ? 218 : 234;
    // A text that wraps to more lines than the box holds (a sign-in's wait with its count)
    // takes the room it needs, and the box never lies over the fields under it, which would
    // paint over their borders: what does not fit above them moves up towards the banner.
    rect.bottom = std::max(static_cast<int>(rect.bottom),
                           static_cast<int>(rect.top) + StatusTextHeight(rect.right - rect.left));
    const int limit = TopOfControlsBelow(rect.top);
    // For example, a long text 60 pixels high gives a bottom of 189 + 60 = 249. With a control at
    // 240 the box is 9 too low, so it moves to 180 to 240 and keeps its height.
    if (rect.bottom > limit) {
        rect.top -= rect.bottom - limit;
        rect.bottom = limit;
    }
    m_statusStatic.MoveWindow(&rect);
}

// Takes the words only while a sign-in is under way: OnOK sets m_submitted, and SetState clears it
// when it completes a change. Empty words are ignored, so the last notice stays until something
// else replaces it. It bypasses SetStatusMessage, which would switch the shade of red on each
// call.
void CManageAccountDialog::ShowSignInNotice(const std::u16string& words) {
    if (words.empty() || words == m_statusText || !m_submitted || (m_state != 1 && m_state != 4)) {
        return;
    }
    // The words of one wait change with its count each second: a failure's red, chosen when
    // the notice came, stays as it is.
    m_statusText = words;
    if (m_statusStatic.m_hWnd == nullptr) {
        return;
    }
    m_statusStatic.SetWindowText(words);
    PlaceStatusText();
    m_statusStatic.Invalidate();
}

// Speaks only in the loading state; in the others the status text belongs to that state. An empty
// problem brings back the loading text, and an unchanged text is not set again, which spares a
// repaint.
void CManageAccountDialog::ShowConnectionProblem(const std::u16string& problem) {
    if (m_state != 0) {
        return;
    }
    const std::u16string text = problem.empty() ? loadResWString(kStatusLoading) : problem;
    if (text != m_statusText) {
        SetStatusMessage(text);
    }
}

// As the cases show, 0 is loading, 1 asks for credentials, 2 is a required and 3 an optional
// update, 4 asks again after a failure, 5 hides the window, 6 to 8 are connection failures, 9 and
// 10 concern the proxy, and 12 is final: nothing leaves it through here. A case that returns early
// keeps both m_state and m_submitted. The cases run with m_state still holding the state being
// left.
void CManageAccountDialog::SetState(int state) {
    if (m_state == 12) {
        return;
    }
    // While an update is offered or being downloaded, the results of the network check (6, 7 and
    // 8) are dropped, so they cannot replace the update's text and buttons.
    const bool updating = m_state == 2 || m_state == 3;
    switch (state) {
        case 0:
            Show(kProgress, false);
            SetStatusText(kStatusLoading);
            ShowCredentialFields(SW_HIDE);
            Show(IDOK, false);
            SetTimer(kLoadingTimer, kLoadingMs);
            break;
        case 1:
            // A failure or a proxy message stays on screen; a plain request for credentials must
            // not wipe it out.
            if (m_state == 4 || m_state == 9) {
                return;
            }
            Show(kProgress, false);
            SetStatusText(kStatusCredentials);
            ShowCredentialFields(SW_SHOW);
            Enable(IDOK, true);
            Enable(IDCANCEL, true);
            Show(IDOK, true);
            Show(IDCANCEL, true);
            Show(kProxy, false);
            ShowWindow(SW_SHOW);
            break;
        case 2:
            if (m_state == 2) {
                return;
            }
            SetStatusText(kUpdateRequired);
            ShowCredentialFields(SW_HIDE);
            Show(IDOK, true);
            m_cancelButton.SetWindowText(loadResWString(kQuit));
            Show(IDCANCEL, true);
            ShowWindow(SW_SHOW);
            break;
        case 3:
            OfferOptionalUpdate();
            break;
        // Sets no text of its own. The words of the failure come through SetStatusMessage
        // afterwards, when m_state is 4 and they turn red.
        case 4:
            ShowCredentialFields(SW_SHOW);
            Enable(IDOK, true);
            Enable(IDCANCEL, true);
            Show(IDOK, true);
            Show(IDCANCEL, true);
            ShowWindow(SW_SHOW);
            // The address was right more often than the password: typing again replaces the
            // password, not the address.
            GotoDlgCtrl(&m_passwordEdit);
            m_passwordEdit.SetSel(0, -1);
            break;
        case 5:
            ShowWindow(SW_HIDE);
            // The loading timer keeps running through the states that show OK, so it has to be
            // stopped here, or it would start a network check behind the hidden window.
            KillTimer(kLoadingTimer);
            break;
        case 6:
        case 7:
            if (updating) {
                return;
            }
            SetStatusText(state == 6 ? kServersUnreachable : kNotOnline);
            ShowCredentialFields(SW_HIDE);
            ShowWindow(SW_SHOW);
            Show(kProxy, false);
            Enable(IDCANCEL, true);
            m_cancelButton.SetWindowText(loadResWString(kQuit));
            Show(IDCANCEL, true);
            break;
        case 8:
            if (updating) {
                return;
            }
            SetStatusText(kStatusNoConnection);
            ShowCredentialFields(SW_HIDE);
            ShowWindow(SW_SHOW);
            Show(kProxy, true);
            Enable(IDCANCEL, true);
            Show(IDCANCEL, true);
            break;
        case 9:
        case 10:
            SetStatusText(state == 9 ? kProxySettings : kProxyAuthentication);
            ShowCredentialFields(SW_HIDE);
            Show(kProxy, true);
            Enable(IDCANCEL, true);
            Show(IDCANCEL, true);
            break;
        // Sets no text either; OnUpdateFailed supplies it after the change. Quit is the one button
        // left, and OnCancel ends the program in this state.
        case 12:
            ShowCredentialFields(SW_HIDE);
            Show(IDOK, false);
            Show(IDCANCEL, true);
            Enable(IDCANCEL, true);
            m_cancelButton.SetWindowText(loadResWString(kQuit));
            break;
        default:
            break;
    }
    m_state = state;
    m_submitted = false;
    // The controls shown may have changed under the status text.
    PlaceStatusText();
}

// Puts OK 5 pixels to the left of the given control, keeping its own size and top. With that
// control at 300 and OK 75 wide, OK starts at 300 - 5 - 75 = 220.
void CManageAccountDialog::PlaceOkLeftOf(int id) {
    CWnd* other = GetDlgItem(id);
    if (other == nullptr || m_okButton.m_hWnd == nullptr) {
        return;
    }
    RECT ok{};
    RECT anchor{};
    m_okButton.GetWindowRect(&ok);
    other->GetWindowRect(&anchor);
    ScreenToClient(&ok);
    ScreenToClient(&anchor);
    const int width = ok.right - ok.left;
    m_okButton.MoveWindow(anchor.left - 5 - width, ok.top, width, ok.bottom - ok.top);
}

// Reached through SetState(3). A reminder date still in the future, stored by OnRemindLater,
// counts as postponed, and the offer is then not shown. Without a cache or preferences there is no
// stored date, and m_updatePostponed alone decides.
void CManageAccountDialog::OfferOptionalUpdate() {
    auto* prefs =
        DsCache::instance() != nullptr ? DsCache::instance()->getDesktopPreferences() : nullptr;
    if (prefs != nullptr && prefs->updateDate.seconds > m_services.now()) {
        m_updatePostponed = true;
    }
    if (m_state == 3 || m_updatePostponed) {
        return;
    }
    m_state = 3;
    ShowWindow(SW_SHOW);
    m_title = loadResWString(kUpdateOfferTitle);
    // A wParam of 1 asks for the whole window frame to be painted again, so that the changed title
    // can appear at once.
    SendMessage(WM_NCPAINT, 1, 0);
    SetStatusText(kStatusUpdateOffered);
    ShowCredentialFields(SW_HIDE);
    Show(IDOK, true);
    Enable(IDOK, true);
    Show(IDCANCEL, false);
    Show(kRemindLater, true);
    PlaceOkLeftOf(kRemindLater);
}

// UpdateData has to come first, as it copies the edit fields into m_email and m_password. The same
// button starts the download in states 2 and 3 and the sign-in in states 1 and 4.
void CManageAccountDialog::OnOK() {
    UpdateData(TRUE);
    m_submitted = true;
    if (m_state == 2 || m_state == 3) {
        StartUpdateDownload();
        Enable(IDOK, false);
        Show(kRemindLater, false);
    } else if (m_state == 1 || m_state == 4) {
        if (m_email.empty()) {
            SetStatusText(kNoEmail);
        } else if (m_password.empty()) {
            SetStatusText(kNoPassword);
        } else {
            m_login.setUsername(m_email);
            m_login.setPassword(m_password);
            if (m_loginHandler != nullptr) {
                m_loginHandler->supplyCredentials(m_login);
            }
            // Locked while the handler works on the login, so the same credentials are not sent
            // twice; showing the credential fields again through SetState unlocks them.
            Enable(kEmail, false);
            Enable(kPassword, false);
            Enable(IDOK, false);
        }
    }
}

// Handles three situations in order: an update on screen, which asks first; a sign-in under way,
// which just hides the window; and an idle dialog, which ends the program or goes on offline.
void CManageAccountDialog::OnCancel() {
    if (m_state == 2 || m_state == 3) {
        const std::u16string text = loadResWString(kCancelUpdate);
        if (ui::MessageBox(m_hWnd, text.c_str(), m_title.c_str(), MB_YESNO | MB_ICONQUESTION) !=
            IDYES) {
            return;
        }
        // A required update cannot be declined: refusing it ends the program, while refusing an
        // optional one lets the sign-in go on.
        if (m_state == 2) {
            EndProgram();
            return;
        }
        SetState(5);
        // The download is given up: its failure, which the cancel itself causes, must not put
        // the dialog into its final state while the sign-in goes on.
        m_updateWanted = false;
        if (m_updateTask) {
            m_updateTask->requestCancel();
        }
        return;
    }
    if (m_submitted) {
        CDialog::OnOK();
        SetState(5);
        return;
    }
    m_submitted = false;
    CDialog::OnCancel();
    // Before startup has finished there is no program to go on with, and state 12 is final, so
    // both end it. Otherwise the user is told about working offline and the window is hidden.
    if (!m_startup.startupFinished() || m_state == 12) {
        EndProgram();
        return;
    }
    const std::u16string text = loadResWString(kOffline);
    ui::MessageBox(m_hWnd, text.c_str(), m_title.c_str(), MB_OK);
    SetState(5);
}

// Clearing m_submitted first keeps OnCancel out of its branch for a sign-in under way, so closing
// the window then ends the program or goes offline. In states 2 and 3 the question is still asked.
void CManageAccountDialog::CancelForClosedWindow() {
    m_submitted = false;
    OnCancel();
}

// Both callbacks are optional, and the loop is also asked to end when fastExit returns. This
// method can itself return, so callers must do nothing more that relies on the dialog being in
// use.
void CManageAccountDialog::EndProgram() {
    if (m_services.fastExit) {
        m_services.fastExit();
    }
    if (m_services.endLoop) {
        m_services.endLoop(0);
    }
}

// The program ends after the page is handed to the desktop, so the user starts it again once done
// in the browser. m_state is assigned directly, without the control changes SetState would make.
void CManageAccountDialog::OpenPage(const char16_t* page) {
    m_link = getWebBaseUrl() + page;
    vl_os::openWithDesktop(toRequestUrl(m_link));
    m_state = 5;
    EndProgram();
}

void CManageAccountDialog::OnForgotPassword() {
    OpenPage(u"/redirect/desktop/1.0/forgotPassword");
}

void CManageAccountDialog::OnSignUp() {
    OpenPage(u"/redirect/desktop/1.0/signUp");
}

void CManageAccountDialog::OnProxy() {
    COptionsSheet sheet(loadResWString(kProxyCaption), kConnectionPageOnly, this);
    sheet.DoModal();
}

void CManageAccountDialog::OnRemindLater() {
    m_updatePostponed = true;
    if (DsCache* cache = DsCache::instance()) {
        if (VlPhotosDesktopPreferences* prefs = cache->getDesktopPreferences()) {
            const int64_t minutes = VlLoginManager::instance().getUpdateReminderTime();
            // The reminder time is in minutes and the date in seconds: 10080 minutes move it
            // 604800 seconds, seven days, ahead. OfferOptionalUpdate compares this date with the
            // clock.
            prefs->updateDate = VlTimestamp{m_services.now() + minutes * 60, 0};
        }
    }
    const std::u16string text = loadResWString(kRemindWeek);
    const std::u16string caption = loadResWString(kUpdateOfferTitle);
    ui::MessageBox(m_hWnd, text.c_str(), caption.c_str(), MB_OK);
    SetState(5);
}

// Builds the worker, its group and the task in the order in which each needs the one before. The
// dialog owns all three, and an existing task makes a further call do nothing, so one download
// runs at a time.
void CManageAccountDialog::StartUpdateDownload() {
    if (m_updateTask) {
        return;
    }
    m_taskManager = std::make_unique<VlThreadTaskManager>(u"CManageAccountDialog");
    m_taskManager->setNumThreads(1);
    m_taskManager->start();
    m_taskGroup = std::make_unique<VlTaskGroup>(false, true, m_taskManager.get());
    m_taskGroup->start();
    // The callback captures the window handle rather than the dialog, so the task reaches the
    // dialog through its message queue and never touches its members from the worker thread.
    const HWND self = m_hWnd;
    WebPost post = [self](UINT message, WPARAM wParam, LPARAM lParam,
                          std::unique_ptr<MsgPayload> payload) {
        ui::PostMessage(self, message, wParam, lParam, std::move(payload));
    };
    AutoUpdaterSettings settings = m_services.updaterSettings
                                       ? m_services.updaterSettings()
                                       : AutoUpdaterSettings::programDefaults();
    m_updateTask = std::make_unique<AutoUpdaterTask>(std::move(post), m_taskManager.get(),
                                                     std::move(settings));
    // Set before the task is added, so that even a failure reported at once is shown by
    // OnUpdateFailed.
    m_updateWanted = true;
    m_taskGroup->addTask(m_updateTask.get());
}

// The optional offer hid Cancel, and OnOK hid the reminder button beside which OK stood. Cancel
// comes back here and OK moves next to it, still disabled by OnOK.
LRESULT CManageAccountDialog::OnDownloadStarted(WPARAM, LPARAM) {
    Show(kProgress, true);
    Show(IDOK, true);
    Show(IDCANCEL, true);
    PlaceOkLeftOf(IDCANCEL);
    return 0;
}

// The payload travels with the message and is taken out here. For 12.5 of 50 MB the bar goes to 25
// and the text gives 12.50 and 50.00; the clamp keeps the bar within 0 to 100 if more arrives than
// the total announced.
LRESULT CManageAccountDialog::OnDownloadProgress(WPARAM, LPARAM) {
    const auto payload = TakeMessagePayload<ValuePayload<UpdateProgress>>();
    const UpdateProgress progress = payload ? payload->value() : UpdateProgress{};
    const double done = progress.megabytesDone;
    const double total = progress.megabytesTotal;
    // A zero-byte answer has no total to divide by.
    const int position = total > 0 ? std::clamp(static_cast<int>(done / total * 100), 0, 100) : 0;
    if (m_progress.m_hWnd != nullptr) {
        m_progress.SetPos(position);
    }
    // "Downloaded %.2f MB of %.2f MB." with the two words from the string table.
    auto megabytes = [](const char* format, double value) {
        char number[64];
        // The size limit makes snprintf cut an overlong number instead of overrunning the buffer,
        // and the result is always terminated for strlen.
        std::snprintf(number, sizeof number, format, value);
        return std::u16string(number, number + std::strlen(number));
    };
    const std::u16string text = loadResWString(kDownloaded) + megabytes(" %.2f MB ", done) +
                                loadResWString(kOf) + megabytes(" %.2f MB.", total);
    SetStatusMessage(text);
    return 0;
}

// A cancelled optional update also ends in a failure, which m_updateWanted filters out. Steps 0 to
// 2 select their strings; a higher step leaves the text empty. Either way the dialog goes to its
// final state, where Quit remains.
LRESULT CManageAccountDialog::OnUpdateFailed(WPARAM step, LPARAM) {
    if (!m_updateWanted) {
        return 0;
    }
    const std::u16string text =
        step <= 2 ? loadResWString(kDownloadFailed + static_cast<UINT>(step)) : std::u16string();
    SetState(12);
    SetStatusMessage(text);
    return 0;
}

// The loading timer starts the network check, and the test timer limits how long its answer may
// take.
void CManageAccountDialog::OnTimer(UINT_PTR id) {
    if (id == kLoadingTimer) {
        // OK on screen means the dialog already asks the user for something, so no check is
        // needed. The timer is left running and looks again at its next tick.
        if (m_okButton.m_hWnd != nullptr && (m_okButton.GetStyle() & WS_VISIBLE) != 0) {
            return;
        }
        KillTimer(kLoadingTimer);
        // With no network, or no way to ask, state 7 is entered at once, as a connection test
        // could not succeed.
        if (!m_services.isNetworkAvailable || !m_services.isNetworkAvailable()) {
            SetState(7);
            return;
        }
        // Started before the test so that either answer finds it running and can stop it. If no
        // answer comes, or there is no test to run, it alone leads to state 8.
        SetTimer(kTestTimer, kTestMs);
        if (m_services.testConnection) {
            m_services.testConnection(m_services.testHost, m_services.testPort,
                                      new LoginNetStatusFunctor(m_hWnd));
        }
    } else if (id == kTestTimer) {
        KillTimer(kTestTimer);
        SetState(8);
    }
}

LRESULT CManageAccountDialog::OnNetTestUnreachable(WPARAM, LPARAM) {
    KillTimer(kTestTimer);
    if (m_state != 8) {
        SetState(8);
    }
    return 0;
}

// The test reached its host, so the network itself works and the message blames the servers (state
// 6) rather than the connection (state 8). An answer that comes after the test timer ran out still
// corrects 8 to 6.
LRESULT CManageAccountDialog::OnNetTestReachable(WPARAM, LPARAM) {
    KillTimer(kTestTimer);
    if (m_state != 6) {
        SetState(6);
    }
    return 0;
}
