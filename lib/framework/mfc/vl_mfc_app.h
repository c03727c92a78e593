// VlMFCApp: the application frame of a windowed program.
#pragma once

#include <cstdint>

#include "framework/app/vl_app.h"
#include "platform/ui/mfc/c_win_app.h"

// A VlApp that is also the layer's application object. main hands it the command line and
// calls winMain (InitInstance, then Run, then the exit code):
//
//   app->setCommandLine(argc, argv);
//   return app->winMain();
//
// InitInstance logs "InitInstance" at level 7 on "perf.framework.app" and runs appMain with
// that command line; it answers FALSE, keeping appMain's result as the exit code, when appMain
// fails or only printed the help or version text. OnIdle drains the UI-thread task manager
// after the base's idle work (while the manager is attached to this thread, VlMFCTaskWindow)
// and asks for more idle time while tasks remain. ExitInstance ends
// ACE, then the base's exit.
//
// showInfo and showError write to VlApp's streams while no window is on a display, so the help
// text and start-up errors reach the terminal (a display is opened only by the first window);
// once one is, on the UI thread they show a message box owned by the main window (information
// or error icon, the application's name as caption), showError still writing and logging.
// InitInstance registers the layer's standard controls first.
class VlMFCApp : public ui::CWinApp, public VlApp {
  public:
    VlMFCApp(uint8_t major, uint8_t minor, uint8_t revision, uint8_t build);

    // The arguments InitInstance runs appMain with (they must outlive it); also those
    // CWinApp::ParseCommandLine reads.
    void setCommandLine(int argc, char** argv);
    // The exit code kept when InitInstance answered FALSE (1 after an escaped VlException).
    int getExitCode() const { return m_exitCode; }
    // InitInstance; Run when it succeeded (its result is the exit code), else ExitInstance
    // and the kept exit code.
    int winMain();

    ui::BOOL InitInstance() override;
    int ExitInstance() override;
    ui::BOOL OnIdle(ui::LONG count) override;
    void showInfo(const std::u16string& text) override;
    void showError(const std::u16string& text) override;

  private:
    // Whether texts go to message boxes (a window is on a display and this is the UI thread).
    bool showsBoxes() const;
    void showBox(const std::u16string& text, ui::UINT icon);

    int m_argc = 0;
    char** m_argv = nullptr;
    int m_exitCode = 0;
};
