// The main frame's application messages: the login handler's results, the update and proxy
// messages that drive the sign-in dialog, the store mirror's readiness and the requests of
// later copies of the program.
#include "framework/log/vl_log.h"
#include "login/vl_win_login_handler.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/dialog/message_box.h"
#include "status/vl_photos_status_manager.h"
#include "ui/account/c_proxy_username_dialog.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/frame/c_main_frame.h"

using namespace ui;

namespace {

VlLogger* messagesLog() {
    static VlLogger* log = VlLogManager::instance().getLogger(u"photos.PhotosCpp");
    return log;
}

// Sign-in dialog states.
constexpr int kStateCredentials = 1;
constexpr int kStateUpdateRequired = 2;
constexpr int kStateOfferUpdate = 3;
constexpr int kStateFailed = 4;
constexpr int kStateHidden = 5;
constexpr int kStateProxySettings = 9;
constexpr int kStateProxyAuthentication = 10;

// The failed logins: the status text each shows, and whether the dialog shows the failure
// state (a login error keeps whatever state the dialog is in).
struct LoginFailure {
    UINT message;
    UINT text;
    bool failedState;
};
constexpr LoginFailure kFailures[] = {{0x8003, 797, true},
                                      {0x8004, 798, true},
                                      {0x8005, 799, true},
                                      {0x8006, 800, true},
                                      {0x8007, 801, false}};

constexpr UINT kImportQuestionString = 809;
constexpr UINT kProductCaptionString = 128;

VlWinLoginHandler* handlerOf(WPARAM wParam) {
    return reinterpret_cast<VlWinLoginHandler*>(wParam);
}

}  // namespace

LRESULT CMainFrame::OnShowLogin(WPARAM wParam, LPARAM) {
    if (m_loginDialog && m_loginDialog->m_hWnd != nullptr) {
        // The frame stays hidden until start-up finishes, and the dialog is its child: a
        // request before then (a first start without a remembered login) must show the frame,
        // or nobody can ever answer it. Shown first, so that the dialog, visible by then, puts
        // the keyboard into its address field. A start with the computer keeps to its tray icon.
        showForSignIn();
        m_loginDialog->SetLoginHandler(handlerOf(wParam));
        m_loginDialog->SetState(kStateCredentials);
        m_loginDialog->ShowWindow(SW_SHOW);
        // Until now the dialog said "Loading..." and took no keys: the log tells when typing
        // starts to count.
        VL_LOG(messagesLog(), kLogInfo, u"The sign-in dialog asks for the email and password");
    }
    return 0;
}

LRESULT CMainFrame::OnLoginFailed(WPARAM wParam, LPARAM) {
    if (!m_loginDialog || m_loginDialog->m_hWnd == nullptr) {
        return 0;
    }
    const UINT message = GetCurrentMessage()->message;
    for (const LoginFailure& failure : kFailures) {
        if (failure.message != message) {
            continue;
        }
        m_loginDialog->SetLoginHandler(handlerOf(wParam));
        if (failure.failedState) {
            m_loginDialog->SetState(kStateFailed);
        }
        m_loginDialog->SetStatusText(failure.text);
    }
    return 0;
}

LRESULT CMainFrame::OnSignInNotice(WPARAM wParam, LPARAM lParam) {
    if (m_loginDialog && m_loginDialog->m_hWnd != nullptr) {
        m_loginDialog->SetLoginHandler(handlerOf(wParam));
        // The status line's words, when it has them, hold the seconds a sign-in waited.
        const std::u16string words =
            VlPhotosStatusManager::instance().getNotice(VlPhotosStatusManager::Notice::kSignIn);
        m_loginDialog->SetStatusMessage(words.empty() ? loadResWString(static_cast<UINT>(lParam))
                                                      : words);
    }
    return 0;
}

LRESULT CMainFrame::OnMandatoryUpdate(WPARAM wParam, LPARAM) {
    if (m_loginDialog && m_loginDialog->m_hWnd != nullptr) {
        m_loginDialog->SetLoginHandler(handlerOf(wParam));
    }
    return 0;
}

LRESULT CMainFrame::OnUpdateRequired(WPARAM, LPARAM) {
    setLoginState(kStateUpdateRequired);
    return 0;
}

LRESULT CMainFrame::OnUpdateAvailable(WPARAM, LPARAM) {
    m_updateAvailable = true;
    return 0;
}

LRESULT CMainFrame::OnOfferUpdate(WPARAM, LPARAM) {
    if (m_updateAvailable) {
        setLoginState(kStateOfferUpdate);
        m_updateAvailable = false;
    }
    return 0;
}

LRESULT CMainFrame::OnProxySettings(WPARAM, LPARAM) {
    setLoginState(kStateProxySettings);
    return 0;
}

LRESULT CMainFrame::OnProxyAuthentication(WPARAM, LPARAM) {
    setLoginState(kStateProxyAuthentication);
    return 0;
}

LRESULT CMainFrame::OnProxyUserName(WPARAM, LPARAM) {
    // A second request while the dialog is open is dropped.
    if (m_proxyDialogOpen) {
        return 0;
    }
    m_proxyDialogOpen = true;
    const bool loginHidden = !m_loginDialog || m_loginDialog->m_hWnd == nullptr ||
                             m_loginDialog->GetState() == kStateHidden;
    CWnd* owner = loginHidden ? static_cast<CWnd*>(this) : m_loginDialog.get();
    CProxyUsernameDialog dialog(owner);
    dialog.DoModal();
    m_proxyDialogOpen = false;
    return 0;
}

LRESULT CMainFrame::OnMainViewReady(WPARAM, LPARAM) {
    m_mainViewReady = true;
    if (m_importOnStart) {
        EnterImportMode();
    }
    return 0;
}

LRESULT CMainFrame::OnStoreMirrorReady(WPARAM, LPARAM) {
    VL_LOG(messagesLog(), kLogInfo, u"start CVelmorantDlg::OnStoreReady");
    if (CVelmorantDlg* view = mainView()) {
        view->OnStoreReady();
    }
    VL_LOG(messagesLog(), kLogInfo, u"stop CVelmorantDlg::OnStoreReady");
    return 0;
}

LRESULT CMainFrame::OnFirstAlbumHint(WPARAM, LPARAM) {
    if (CVelmorantDlg* view = mainView()) {
        view->MaybeShowFirstAlbumHint();
    }
    return 0;
}

// ---- Later copies of the program ----------------------------------------------------------------

LRESULT CMainFrame::OnInstanceMessage(WPARAM wParam, LPARAM) {
    return handleInstanceRequest(GetCurrentMessage()->message, static_cast<uint32_t>(wParam),
                                 m_ownTag);
}

uint32_t CMainFrame::handleInstanceRequest(uint32_t message, uint32_t tag, uint32_t ownTag) {
    // Another user's copy keeps looking for its own.
    if (tag != 0 && tag != ownTag) {
        return 0;
    }
    if (message == photos_msg::kActivateInstance) {
        OnInstanceActivate();
    } else if (message == photos_msg::kActivateImport) {
        OnInstanceImport();
    } else {
        return 0;
    }
    return photos_msg::kActivateInstance;
}

void CMainFrame::OnInstanceActivate() {
    // A window that is only minimised or behind others stays as it is.
    if (m_inTray) {
        RestoreFromTray();
    }
}

void CMainFrame::OnInstanceImport() {
    const bool wasInTray = m_inTray;
    if (wasInTray) {
        RestoreFromTray();
    } else if (m_importMode) {
        RefreshImportSources();
        return;
    }
    const int answer =
        MessageBox(loadResWString(kImportQuestionString).c_str(),
                   loadResWString(kProductCaptionString).c_str(), MB_YESNO | MB_ICONQUESTION);
    if (answer == IDYES && !m_importMode) {
        EnterImportMode();
    }
}
