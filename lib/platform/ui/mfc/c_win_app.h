// CWinThread and CWinApp: the application object, its message loop, its document templates and
// the start-up helpers (command line, shell command).
//
// Run is the outermost loop: each turn it pumps what is queued (PreTranslateMessage, then
// TranslateMessage and DispatchMessage) and, when the queue is empty, calls OnIdle(0),
// OnIdle(1), … until it answers FALSE; a message that arrives in between is handled first and
// starts the count again. WM_QUIT ends it with ExitInstance's answer. Modal loops run the same
// turns without OnIdle (message_loop.h).
//
// PreTranslateMessage offers a window's message to the objects of the window and its parents
// up to the top-level window (CWnd::WalkPreTranslateTree); a thread message (no window) goes to
// the main window's PreTranslateMessage.
//
// The application object is one per process: the one constructed last is AfxGetApp() until
// it is destroyed, and it installs its PreTranslateMessage and OnIdle as the layer's hooks, so
// modal loops and the test desktop's pumps reach them too. It owns its document templates.
// UI thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/base/win_types.h"
#include "platform/ui/core/window_types.h"
#include "platform/ui/mfc/c_cmd_target.h"

namespace ui {

class CDocTemplate;
class CWnd;

// What the command line asks of start-up. ParseParam sees every argument after the program
// name, with one leading '-' or '/' removed (and `flag` TRUE then); the base ignores them, so
// the shell command stays FileNew.
class CCommandLineInfo {
  public:
    enum { FileNew = 0, FileNothing = 5 };

    virtual ~CCommandLineInfo() = default;
    virtual void ParseParam(const WCHAR* param, BOOL flag, BOOL last);

    int m_nShellCommand = FileNew;
};

class CWinThread : public CCmdTarget {
  public:
    CWinThread() = default;
    ~CWinThread() override = default;
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // TRUE: go on to Run.
    virtual BOOL InitInstance();
    virtual int Run();
    // TRUE when it consumed the message (it is then not dispatched).
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Count 0 frees the temporary window and GDI wrappers; answers whether more idle calls are
    // wanted (TRUE only for count 0).
    virtual BOOL OnIdle(LONG count);
    // The exit code: WM_QUIT's wParam.
    virtual int ExitInstance();
    // Retrieves and handles one message; FALSE for WM_QUIT.
    virtual BOOL PumpMessage();
    // Whether a message ends an idle phase (paints and pointer moves that move nothing do not).
    virtual BOOL IsIdleMessage(MSG* msg);
    virtual CWnd* GetMainWnd() { return m_pMainWnd; }

    // The main window: the first frame a document template makes, unless set before. When it is
    // destroyed it is cleared and the application is told to quit (exit code 0).
    CWnd* m_pMainWnd = nullptr;
    MSG m_msgCur{};

  private:
    POINT m_lastMove{-1, -1};
};

class CWinApp : public CWinThread {
  public:
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;

    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // Takes the template.
    void AddDocTemplate(CDocTemplate* docTemplate);
    // The arguments ParseCommandLine reads (the program name first).
    void SetCommandLineArguments(int argc, char** argv);
    void ParseCommandLine(CCommandLineInfo& info);
    // FileNew: OnFileNew, TRUE when a main window exists afterwards. FileNothing: TRUE.
    BOOL ProcessShellCommand(CCommandLineInfo& info);
    // A new document with its frame and view from the first template.
    virtual void OnFileNew();

    // +1 shows the wait cursor (counted), −1 takes one back (the cursor before the first comes
    // back at 0), 0 shows it again while counted.
    void DoWaitCursor(int code);

    std::u16string m_pszAppName;
    // How the main window is first shown (-1: as it chooses).
    int m_nCmdShow = SW_SHOWNORMAL;
    HINSTANCE m_hInstance = nullptr;
    int m_nWaitCursorCount = 0;

  private:
    std::vector<std::unique_ptr<CDocTemplate>> m_templates;
    std::vector<std::u16string> m_arguments;
    HCURSOR m_hcurWaitCursorRestore = nullptr;
};

// The application object, or null.
CWinApp* AfxGetApp();

}  // namespace ui
