/*
 * Joins the application's start-up, idle processing and message output to the UI layer. winMain
 * calls InitInstance, which runs appMain, and enters the message loop only if that succeeded in
 * run mode. From then on OnIdle gives queued UI-thread tasks their turns. Messages go to a box or
 * to the base class's streams, depending on showsBoxes at the time of the call.
 */
#include "framework/mfc/vl_mfc_app.h"

#include <ace/Init_ACE.h>

#include "framework/log/vl_log.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/mfc/c_wnd.h"

namespace {
VlLogger* perfLog() {
    static VlLogger* s_perf = VlLogManager::instance().getLogger(u"perf.framework.app");
    return s_perf;
}
}  // namespace

VlMFCApp::VlMFCApp(uint8_t major, uint8_t minor, uint8_t revision, uint8_t build)
    : VlApp(major, minor, revision, build) {}

void VlMFCApp::setCommandLine(int argc, char** argv) {
    m_argc = argc;
    m_argv = argv;
    SetCommandLineArguments(argc, argv);
}

ui::BOOL VlMFCApp::InitInstance() {
    VL_LOG(perfLog(), kLogDebug1, u"InitInstance");
    ui::EnsureStandardControls();
    // Stands in when setCommandLine was not called: argc 1, a program name and the closing null.
    // The name is a writable array because argv elements are char*, not const char*.
    static char s_name[] = "program";
    static char* s_noArguments[] = {s_name, nullptr};
    try {
        m_exitCode = m_argv == nullptr ? appMain(1, s_noArguments) : appMain(m_argc, m_argv);
    } catch (const VlException& e) {
        showError(e.getMessage());
        m_exitCode = 1;
        return FALSE;
    }
    // Both tests matter: a help or version request can leave the exit code at 0 and still must not
    // start the message loop, so winMain then returns 0 without calling Run.
    return m_exitCode == 0 && getMode() == kRun ? TRUE : FALSE;
}

int VlMFCApp::winMain() {
    if (InitInstance()) {
        return Run();
    }
    ExitInstance();
    return m_exitCode;
}

int VlMFCApp::ExitInstance() {
    ACE::fini();
    return CWinApp::ExitInstance();
}

ui::BOOL VlMFCApp::OnIdle(ui::LONG count) {
    const ui::BOOL more = CWinApp::OnIdle(count);
    VlMFCEventTaskManager& tasks = VlMFCEventTaskManager::instance();
    // Only while a task window is attached: after it is gone tasks wait for the next init.
    const int left = tasks.isOwnThread() ? tasks.handleEvent() : 0;
    // Either source of work is enough to ask for another idle call; without the second test,
    // remaining tasks could wait until the next message arrives.
    return more || left > 0 ? TRUE : FALSE;
}

bool VlMFCApp::showsBoxes() const {
    // The thread test comes first, so other threads never reach the backend and window queries.
    return ui::IsUiThread() && ui::IsBackendOpen() && ui::GetTopWindow(nullptr) != nullptr;
}

void VlMFCApp::showBox(const std::u16string& text, ui::UINT icon) {
    // Without a main window the active window owns the box. The caption falls back from the
    // application name to the program name, then to null.
    const ui::HWND owner = m_pMainWnd != nullptr ? m_pMainWnd->m_hWnd : ui::GetActiveWindow();
    const std::u16string caption = m_pszAppName.empty() ? getProgramName() : m_pszAppName;
    ui::MessageBox(owner, text.c_str(), caption.empty() ? nullptr : caption.c_str(),
                   ui::MB_OK | icon);
}

void VlMFCApp::showInfo(const std::u16string& text) {
    if (showsBoxes()) {
        showBox(text, ui::MB_ICONINFORMATION);
        return;
    }
    VlApp::showInfo(text);
}

void VlMFCApp::showError(const std::u16string& text) {
    // Written out before the box opens, since the box holds this call until the user closes it.
    VlApp::showError(text);
    if (showsBoxes()) {
        showBox(text, ui::MB_ICONERROR);
    }
}
