// WindowedHost: the host of the windowed program. The application object stays CPhotosApp (a
// VlApp); this host owns the interface layer's application object, whose document template 128
// makes the main frame (CMainFrame over CPhotosDoc, with CVelmorantDlg as its view) and whose
// loop is the UI thread's. The loop's idle time drains the UI-thread task manager as a windowed
// VlApp's does; the task manager is attached to the frame when start-up finishes (0x8002), and
// its tasks wait until then.
//
// The frame is made hidden (the template's first show is SW_HIDE), placed where a new desktop
// preferences record puts it on this screen; 0x8002 shows it, or only the notification-area icon at
// launch reason "reboot". A start-up still waiting for its service three seconds later (none
// listens, or it does not answer) shows the frame with the sign-in dialog's "Loading...". Without a
// display start-up ends before it writes anything (openDisplay), with a line that names the
// display and the headless host. A display lost later ends the program through the fast-exit
// handler.
//
// The modifier keys "held at start" are those named in VL_PHOTOS_KEYS ("ctrl", "shift" and
// "alt", separated by commas or blanks), as on the headless host: the questions they lead to
// are asked before any window exists, when no key state can be read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "mirror/main_frame_ds_cache_host.h"
#include "ports/ui_host.h"
#include "ui/frame/windowed_prompt.h"

class CMainFrame;
class CPhotosApp;
class CVelmorantDlg;
class DsCache;
class VlMFCEventTaskManager;

class WindowedHost : public UiHost {
  public:
    explicit WindowedHost(VlMFCEventTaskManager& uiManager);
    ~WindowedHost() override;
    WindowedHost(const WindowedHost&) = delete;
    WindowedHost& operator=(const WindowedHost&) = delete;

    // Connects the host to the program's application object, as the program runs it: start-up
    // finishes with CPhotosApp::finishStartup and the store mirror (attachMirror registering the
    // views), the user's quit and a lost display end through CPhotosApp::fastExit, the launch
    // reason and the user tag come from the application. Before InitInstance.
    void connect(CPhotosApp& app);

    // The work of finishing start-up (binding the session, starting the store mirror); false
    // stops start-up there and leaves it to the next 0x8002. The host attaches the UI-thread
    // task manager to the frame after it succeeded. Set before createMainWindow.
    void setFinishStartupHandler(std::function<bool()> handler);
    // Run when the user quits and when the display is lost (UI thread); it returns only when
    // the managers were never initialised. Set before createMainWindow.
    void setFastExitHandler(std::function<void()> handler);
    // Asked when the frame is made: whether the launch reason is "reboot".
    void setLaunchRebootQuery(std::function<bool()> query);
    // The user tag instance requests sent as thread or window messages are checked against.
    void setOwnTag(uint32_t tag) { m_ownTag = tag; }
    // The command line the layer's application object parses (the program name first).
    void setCommandLine(int argc, char** argv);
    // Takes SIGTERM and SIGINT on a thread of its own (they must be blocked in every thread,
    // see VlApp::blockStopSignals): either ends the program as the fast exit does, without
    // asking (nobody may be there to answer), or ends the loop with 0 before the managers run.
    void takeStopSignals();

    // Opens the display DISPLAY names; false after "photos: cannot open display ..." on
    // standard error, naming the display and VL_PHOTOS_HOST=headless.
    bool openDisplay() override;
    bool createMainWindow() override;
    MainFrameSink* mainFrame() override;
    UserPrompt& prompt() override { return m_prompt; }
    int runLoop() override;
    void endLoop(int exitCode) override;
    void runOnUiThread(std::function<void()> work) override;
    // Any thread: the size read on the UI thread when the main window was made (the layer's
    // screen may be asked only there), then at each call on the UI thread.
    ui::SIZE screenSize() override;
    int colorDepth() override;
    ModifierKeys modifierKeysAtStart() override;

    // Registers the content view's album set with a new mirror and connects the import's
    // questions to the frame and this host's prompts; before the mirror's queries start.
    void attachMirror(DsCache& mirror);
    // The store mirror's reactions that reach the windows: the main frame's account check and
    // preferences, the content view's reload. They find the windows at the time of the call.
    static MainFrameDsCacheHost::Windows mirrorWindows();

    // The main frame and its content view while they exist, else null.
    CMainFrame* frame();
    CVelmorantDlg* contentView();
    DsCache* mirror() const { return m_mirror; }
    // How many store mirrors were attached: one once start-up has finished, however often
    // 0x8002 arrives.
    int mirrorsAttached() const { return m_mirrorsAttached; }

  private:
    class App;

    // The finish of start-up the frame runs for 0x8002.
    bool finishStartup();
    // A stop signal's end, on the UI thread.
    void stopForSignal();

    VlMFCEventTaskManager& m_uiManager;
    std::unique_ptr<App> m_app;
    WindowedPrompt m_prompt;
    std::function<bool()> m_finishStartup;
    std::function<void()> m_fastExit;
    std::function<bool()> m_launchReboot;
    uint32_t m_ownTag = 0;
    bool m_created = false;
    DsCache* m_mirror = nullptr;  // UI thread
    int m_mirrorsAttached = 0;    // UI thread
    std::atomic<int> m_screenWidth{1280};
    std::atomic<int> m_screenHeight{800};
};
