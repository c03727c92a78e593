// CManageAccountDialog: the sign-in dialog (template 212), a white skinned child of the main
// frame. It asks for the e-mail address and password and hands them to the waiting login
// handler, explains connection and proxy problems (with a connectivity test of its own when
// loading lasts two minutes), offers, postpones and downloads program updates, opens the
// sign-up and forgotten-password pages and ends the program.
//
// States: 0 loading, 1 credentials, 2 update required, 3 update offered, 4 login failed,
// 5 hidden, 6 servers unreachable, 7 offline, 8 no connection, 9 proxy settings, 10 proxy
// authentication, 12 final (no call leaves it). The constructor leaves state 5; the owner sets
// 0 once the window exists.
//
// What the dialog needs of the program comes through AccountDialogServices, so the main frame
// wires the real connection manager, fast exit and host, and tests wire their own.
//
// UI thread only, except LoginNetStatusFunctor and the update task, which only post.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/auth/vl_login_info.h"
#include "platform/ui/controls/c_button.h"
#include "platform/ui/controls/c_edit.h"
#include "platform/ui/controls/c_progress_ctrl.h"
#include "platform/ui/controls/c_static.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/skin/c_skinned_dialog.h"
#include "web/auto_updater_task.h"

class VlTaskGroup;
class VlTestConnectionCallback;
class VlThreadTaskManager;
class VlWinLoginHandler;

// Whether the main frame has finished its start-up (the first login's session is open): before
// it, cancelling the sign-in ends the program; after it, the user works offline.
class StartupProgress {
  public:
    virtual ~StartupProgress() = default;
    virtual bool startupFinished() const = 0;
};

struct AccountDialogServices {
    // The connectivity test's target: a well-known public web host.
    static constexpr char16_t kTestHost[] = u"www.wikipedia.org";
    static constexpr int32_t kTestPort = 443;

    std::u16string testHost = kTestHost;
    int32_t testPort = kTestPort;
    // VlConnectionManager::isNetworkAvailable and testConnection by default.
    std::function<bool()> isNetworkAvailable;
    std::function<void(const std::u16string& host, int32_t port, VlTestConnectionCallback*)>
        testConnection;
    // The program's fast exit (databases closed, "LOGGING ENDS"); it returns while the
    // lifecycle is not initialised, and the dialog then ends the UI loop with endLoop.
    std::function<void()> fastExit;
    std::function<void(int exitCode)> endLoop;
    // Where the update download reads and writes; the program's defaults when empty.
    std::function<AutoUpdaterSettings()> updaterSettings;
    // Now, seconds since 1970 (the update reminder's date).
    std::function<int64_t()> now;

    // The connection manager's test, no exit hooks, the program's updater settings, the clock.
    static AccountDialogServices programDefaults();
};

class CManageAccountDialog : public CSkinnedDialog {
  public:
    static constexpr ui::UINT IDD = 212;

    // Ids of the template.
    static constexpr int kHeader = 1275;
    static constexpr int kStatus = 32833;
    static constexpr int kEmailLabel = 1126;
    static constexpr int kEmail = 1030;
    static constexpr int kPasswordLabel = 1127;
    static constexpr int kPassword = 1036;
    static constexpr int kSignUp = 1047;
    static constexpr int kForgotPassword = 1046;
    static constexpr int kProgress = 32834;
    static constexpr int kProxy = 1172;
    static constexpr int kRemindLater = 1168;

    // Timers: the two-minute loading check and the connectivity test's patience.
    static constexpr ui::UINT_PTR kLoadingTimer = 32880;
    static constexpr ui::UINT kLoadingMs = 120000;
    static constexpr ui::UINT_PTR kTestTimer = 32974;
    static constexpr ui::UINT kTestMs = 5;

    CManageAccountDialog(StartupProgress& startup, ui::CWnd* parent = nullptr,
                         AccountDialogServices services = AccountDialogServices::programDefaults());
    ~CManageAccountDialog() override;

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;
    static const ui::MessageMap* GetThisMessageMap();
    const ui::MessageMap* GetMessageMap() const override;

    // Keeps the handler and copies its pending login (the last user name).
    void SetLoginHandler(VlWinLoginHandler* handler);
    void SetState(int state);
    int GetState() const { return m_state; }
    void SetStatusText(ui::UINT id);
    void SetStatusMessage(const std::u16string& text);
    // While loading (state 0), why the service cannot be reached (`problem`: "cannot reach
    // <host>:<port>: <reason>") stands in for "Loading...", which comes back once `problem` is
    // empty (the service answered). Every other state keeps its own text.
    void ShowConnectionProblem(const std::u16string& problem);
    // While the login the person sent (states 1 and 4) waits for the service, the status line's
    // words about that wait (`words`, with the seconds it waited) stand in the status text as
    // they change; empty words change nothing.
    void ShowSignInNotice(const std::u16string& words);

    const std::u16string& lastLink() const { return m_link; }

    ui::BOOL OnInitDialog() override;
    // The dialog is a child of the main frame, with no dialog around it to move the keyboard:
    // Tab, Return and Escape in its controls are its own.
    ui::BOOL PreTranslateMessage(ui::MSG* msg) override;
    void DoDataExchange(ui::CDataExchange* dx) override;
    void OnOK() override;
    void OnCancel() override;
    // Cancel for the window the dialog shows in, closed by the person: a sign-in under way is
    // given up as well (before start-up finished the program ends; the update questions are
    // asked first).
    void CancelForClosedWindow();

    void OnForgotPassword();
    void OnSignUp();
    // Runs the options sheet with the Connection page alone.
    virtual void OnProxy();
    void OnRemindLater();
    void OnTimer(ui::UINT_PTR id);
    ui::LRESULT OnDownloadStarted(ui::WPARAM, ui::LPARAM);
    ui::LRESULT OnDownloadProgress(ui::WPARAM, ui::LPARAM);
    ui::LRESULT OnUpdateFailed(ui::WPARAM step, ui::LPARAM);
    ui::LRESULT OnNetTestUnreachable(ui::WPARAM, ui::LPARAM);
    ui::LRESULT OnNetTestReachable(ui::WPARAM, ui::LPARAM);

  protected:
    void ShowCredentialFields(int show);
    // Places the status text's box for its text: the fixed places of a short and a long text,
    // grown to the height the text wraps to, and kept above the shown controls under it.
    void PlaceStatusText();
    int StatusTextHeight(int width);
    // The top of the highest shown control whose top lies at or below `y` (INT_MAX for none).
    int TopOfControlsBelow(int y);
    void OfferOptionalUpdate();
    void StartUpdateDownload();
    // Fast exit; when it returns, the UI loop ends with 0.
    void EndProgram();
    void OpenPage(const char16_t* page);

  private:
    void Show(int id, bool show);
    void Enable(int id, bool enable);
    // Moves OK so that its right edge lies 5 pixels left of control `id`, keeping its width.
    void PlaceOkLeftOf(int id);

    StartupProgress& m_startup;
    AccountDialogServices m_services;

    std::u16string m_email;
    std::u16string m_password;
    std::u16string m_statusText;
    int m_state = 5;
    bool m_submitted = false;
    bool m_updatePostponed = false;
    std::u16string m_link;
    VlWinLoginHandler* m_loginHandler = nullptr;
    VlLoginInfo m_login;
    int m_errorShade = 255;

    // The update download: a private one-thread pool, started only for it, and the task, owned
    // here so that a cancel never reaches a freed task.
    std::unique_ptr<VlThreadTaskManager> m_taskManager;
    std::unique_ptr<VlTaskGroup> m_taskGroup;
    std::unique_ptr<AutoUpdaterTask> m_updateTask;
    // False once the user gave up the download: its late failure must not end the sign-in.
    bool m_updateWanted = false;

    ui::CBitmap m_headerBitmap;
    ui::CEdit m_emailEdit;
    ui::CEdit m_passwordEdit;
    ui::CButton m_okButton;
    ui::CButton m_proxyButton;
    ui::CButton m_cancelButton;
    ui::CButton m_remindButton;
    CXColorStatic m_statusStatic;
    ui::CProgressCtrl m_progress;
    ui::CStatic m_header;
};
