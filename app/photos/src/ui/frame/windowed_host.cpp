#include "ui/frame/windowed_host.h"

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <string>
#include <utility>

#include "device/wia_device.h"
#include "framework/app/vl_app.h"
#include "framework/mfc/vl_mfc_task_window.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "mirror/ds_cache.h"
#include "mirror/store_mirror_start.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/ui/backend/x11/x11_backend.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/registered.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_doc_template.h"
#include "platform/ui/mfc/c_win_app.h"
#include "platform/win32_helpers.h"
#include "startup/c_photos_app.h"
#include "ui/content/c_velmorant_dlg.h"
#include "ui/frame/c_main_frame.h"
#include "ui/frame/c_photos_doc.h"
#include "ui/views/c_image_view.h"

namespace {

// The thread message that carries work for the UI thread (its payload).
const ui::UINT s_runMessage =
    ui::RegisterWindowMessage(u"VL_PHOTOS_RUN_ON_UI-{0B6C1D62-52B1-4F43-9E0A-3C4A0F8D7E21}");

using Work = std::function<void()>;

// A start-up that has not finished this long after the frame was made (no service, or one that
// does not answer) shows the frame with its sign-in dialog's "Loading...".
constexpr unsigned kSignInShowDelayMs = 3000;

// The fast exit the display-lost handler runs; a plain function pointer cannot carry it.
Work& displayLostExit() {
    static Work s_exit;
    return s_exit;
}

void onDisplayLost() {
    if (displayLostExit()) {
        displayLostExit()();
    }
}

// What imports ask of the main view, looked up at each call (the view may be gone).
bool backupOriginalsOn() {
    CVelmorantDlg* view = CVelmorantDlg::instance();
    return view != nullptr && view->IsBackupOriginalsOn();
}

void showAccountFullDialog() {
    if (CVelmorantDlg* view = CVelmorantDlg::instance()) {
        view->ShowAccountFullDialog();
    }
}

}  // namespace

// The layer's application object of the windowed program: its loop is the UI thread's, its idle
// time drains the UI-thread task manager, and it runs the work other threads hand the UI thread.
class WindowedHost::App : public ui::CWinApp {
  public:
    explicit App(VlMFCEventTaskManager& tasks) : ui::CWinApp(u"Photos"), m_tasks(tasks) {}

    ui::BOOL OnIdle(ui::LONG count) override {
        const ui::BOOL more = CWinApp::OnIdle(count);
        // Only while the task window is attached: until start-up finishes tasks wait.
        const int left = m_tasks.isOwnThread() ? m_tasks.handleEvent() : 0;
        return more || left > 0 ? TRUE : FALSE;
    }

    ui::BOOL PreTranslateMessage(ui::MSG* msg) override {
        if (msg->hwnd == nullptr && msg->message == s_runMessage) {
            if (std::unique_ptr<ui::MsgPayload> payload =
                    ui::TakeMessagePayload<ui::MsgPayload>()) {
                if (Work* work = ui::PayloadValue<Work>(payload.get())) {
                    (*work)();
                }
            }
            return TRUE;
        }
        return CWinApp::PreTranslateMessage(msg);
    }

  private:
    VlMFCEventTaskManager& m_tasks;
};

WindowedHost::WindowedHost(VlMFCEventTaskManager& uiManager)
    : m_uiManager(uiManager), m_app(std::make_unique<App>(uiManager)) {
    // The constructing thread runs the loop; other threads' work is posted to it from now on,
    // also before the first window exists (an instance request during start-up).
    ui::InitUiThread();
}

WindowedHost::~WindowedHost() {
    if (displayLostExit()) {
        displayLostExit() = nullptr;
    }
}

void WindowedHost::connect(CPhotosApp& app) {
    setFinishStartupHandler([this, &app] {
        if (!app.finishStartup()) {
            return false;
        }
        CMainFrame* main = frame();
        if (main == nullptr) {
            return false;
        }
        startStoreMirror(
            *main, *app.getSession(), m_uiManager,
            [this](DsCache& mirror) { attachMirror(mirror); }, mirrorWindows());
        return true;
    });
    setFastExitHandler([&app] { app.fastExit(); });
    setLaunchRebootQuery([&app] { return app.getLaunchReason() == u"reboot"; });
    setOwnTag(CPhotosApp::userTag(getWindowsUserName()));
}

void WindowedHost::setFinishStartupHandler(std::function<bool()> handler) {
    m_finishStartup = std::move(handler);
}

void WindowedHost::setFastExitHandler(std::function<void()> handler) {
    m_fastExit = std::move(handler);
}

void WindowedHost::setLaunchRebootQuery(std::function<bool()> query) {
    m_launchReboot = std::move(query);
}

void WindowedHost::setCommandLine(int argc, char** argv) {
    m_app->SetCommandLineArguments(argc, argv);
}

void WindowedHost::takeStopSignals() {
    VlApp::onStopSignal([this] { runOnUiThread([this] { stopForSignal(); }); });
}

void WindowedHost::stopForSignal() {
    if (m_fastExit) {
        m_fastExit();
    }
    // Still here: the managers never started, so the loop ends as usual.
    endLoop(0);
}

bool WindowedHost::openDisplay() {
    ui::x11::RegisterX11Backend();
    if (ui::OpenBackend()) {
        return true;
    }
    const char* name = std::getenv("DISPLAY");
    const std::string display = name != nullptr && *name != '\0'
                                    ? std::string("display \"") + name + "\" (DISPLAY)"
                                    : std::string("display: DISPLAY is not set");
    std::cerr << "photos: cannot open " << display
              << "; to run photos without a window, start it with VL_PHOTOS_HOST=headless"
              << std::endl;
    return false;
}

bool WindowedHost::createMainWindow() {
    // The local folder tree lists the cameras named for this session as the headless host does.
    nameCamerasFromEnvironment();
    if (m_created) {
        return frame() != nullptr;
    }
    m_created = true;
    // The display: the first window opens it; losing it later is the fast way out.
    ui::x11::RegisterX11Backend();
    displayLostExit() = m_fastExit;
    ui::x11::SetDisplayLostHandler(&onDisplayLost);

    CMainFrame::Options options = CMainFrame::options();
    options.launchReboot = m_launchReboot && m_launchReboot();
    options.signInShowDelayMs = kSignInShowDelayMs;
    CMainFrame::setOptions(options);

    // The image view's window class exists before the frame makes its views.
    CImageView::RegisterWindowClass(ui::AfxGetInstanceHandle());
    m_app->AddDocTemplate(
        new ui::CSingleDocTemplate(CMainFrame::kTemplateId, CPhotosDoc::GetThisClass(),
                                   CMainFrame::GetThisClass(), CVelmorantDlg::GetThisClass()));
    // Hidden until start-up finishes.
    m_app->m_nCmdShow = ui::SW_HIDE;
    ui::CCommandLineInfo info;
    m_app->ParseCommandLine(info);
    if (!m_app->ProcessShellCommand(info)) {
        return false;
    }
    CMainFrame* main = frame();
    if (main == nullptr) {
        return false;
    }
    screenSize();
    // The template's default place knows nothing of the screen.
    main->PlaceAtDefaultRect();
    main->setFinishStartupHandler([this] { return finishStartup(); });
    main->setFastExitHandler([this] {
        if (m_fastExit) {
            m_fastExit();
        }
    });
    main->setOwnTag(m_ownTag);
    m_prompt.attach(main->GetSafeHwnd());
    return true;
}

bool WindowedHost::finishStartup() {
    // The UI-thread task manager wakes the loop through a child of the frame; what was queued
    // for the UI thread until now runs. It is attached before the store mirror starts: a worker
    // that hands the mirror work and waits for it while no loop drains the manager runs that
    // work itself, and the mirror's reactions would then reach the windows off the UI thread.
    if (CMainFrame* main = frame();
        main != nullptr && VlMFCTaskWindow::instance().hwnd() == nullptr) {
        VlMFCTaskWindow::instance().init(main->GetSafeHwnd());
    }
    return !m_finishStartup || m_finishStartup();
}

MainFrameSink* WindowedHost::mainFrame() {
    return frame();
}

CMainFrame* WindowedHost::frame() {
    return CMainFrame::instance();
}

CVelmorantDlg* WindowedHost::contentView() {
    return CVelmorantDlg::instance();
}

int WindowedHost::runLoop() {
    return m_app->Run();
}

void WindowedHost::endLoop(int exitCode) {
    runOnUiThread([exitCode] { ui::PostQuitMessage(exitCode); });
}

void WindowedHost::runOnUiThread(std::function<void()> work) {
    ui::PostThreadMessage(ui::UiThreadId(), s_runMessage, 0, 0,
                          ui::MakePayload(Work(std::move(work))));
}

ui::SIZE WindowedHost::screenSize() {
    if (ui::IsUiThread() && m_created) {
        m_screenWidth = ui::GetSystemMetrics(ui::SM_CXSCREEN);
        m_screenHeight = ui::GetSystemMetrics(ui::SM_CYSCREEN);
    }
    return {m_screenWidth.load(), m_screenHeight.load()};
}

int WindowedHost::colorDepth() {
    // The layer draws every surface at 32 bits per pixel, whatever the display's depth.
    return 32;
}

UiHost::ModifierKeys WindowedHost::modifierKeysAtStart() {
    return parseModifierKeys(std::getenv("VL_PHOTOS_KEYS"));
}

void WindowedHost::attachMirror(DsCache& mirror) {
    m_mirror = &mirror;
    ++m_mirrorsAttached;
    CVelmorantDlg* view = contentView();
    if (view != nullptr) {
        // The view found no mirror when it was made; its album set joins the mirror now, before
        // the mirror's queries start.
        view->registerWithMirror(mirror);
        view->albumSet().setPrompt(&m_prompt);
    }
    DsCache::ImportInterface import = mirror.importInterface();
    import.mainFrame = frame();
    import.prompt = &m_prompt;
    // The view's own registration may have set these already.
    if (view != nullptr && !import.isBackupOriginalsOn) {
        import.isBackupOriginalsOn = &backupOriginalsOn;
    }
    if (view != nullptr && !import.showAccountFullDialog) {
        import.showAccountFullDialog = &showAccountFullDialog;
    }
    // The notice after uploads says the photos are backed up: it gives way to the message that
    // says which originals are not.
    auto tellOriginals = [this](const std::vector<DsCache::UnavailableOriginal>& told) {
        if (CVelmorantDlg* shown = contentView()) {
            shown->EndPostImportNotice();
        }
        m_prompt.message(DsCache::unavailableOriginalsText(told), loadResString(res_id::kAppTitle),
                         UserPrompt::Icon::kWarning);
    };
    import.originalsNotBackedUp = std::move(tellOriginals);
    mirror.setImportInterface(std::move(import));
}

MainFrameDsCacheHost::Windows WindowedHost::mirrorWindows() {
    MainFrameDsCacheHost::Windows windows;
    windows.checkAccountLevelChange = [] {
        if (CMainFrame* main = CMainFrame::instance()) {
            main->CheckAccountLevelChange();
        }
    };
    windows.applyGlobalPreferences = [](VlPhotosDesktopPreferences& desktop,
                                        VlPhotosDesktopGlobalPreferences& global) {
        if (CMainFrame* main = CMainFrame::instance()) {
            main->ApplyGlobalPreferences(desktop, global);
        }
    };
    windows.mainView = []() -> MainViewSink* { return CVelmorantDlg::instance(); };
    return windows;
}
