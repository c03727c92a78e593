// CWinThread and CWinApp: the application object and its message loop.
//
// Run is the outermost loop: each turn it pumps what is queued (PreTranslateMessage, then
// TranslateMessage and DispatchMessage) and, when the queue is empty, calls OnIdle(0),
// OnIdle(1), … until it answers FALSE; a message that arrives in between is handled first and
// starts the count again. WM_QUIT ends it with ExitInstance's answer. Modal loops run the same
// turns without OnIdle (message_loop.h).
//
// The application object is one per process: the one constructed last is AfxGetApp() until
// it is destroyed, and it installs its PreTranslateMessage and OnIdle as the layer's hooks, so
// modal loops and the test desktop's pumps reach them too. UI thread only.
#pragma once

#include <string>

#include "platform/ui/base/win_types.h"
#include "platform/ui/core/window_types.h"

namespace ui {

class CWnd;

class CWinThread {
  public:
    CWinThread() = default;
    virtual ~CWinThread() = default;
    CWinThread(const CWinThread&) = delete;
    CWinThread& operator=(const CWinThread&) = delete;

    // TRUE: go on to Run.
    virtual BOOL InitInstance();
    virtual int Run();
    // TRUE when it consumed the message (it is then not dispatched).
    virtual BOOL PreTranslateMessage(MSG* msg);
    // Count 0 frees the temporary GDI wrappers; answers whether more idle calls are wanted
    // (TRUE only for count 0).
    virtual BOOL OnIdle(LONG count);
    // The exit code: WM_QUIT's wParam.
    virtual int ExitInstance();
    // Retrieves and handles one message; FALSE for WM_QUIT.
    virtual BOOL PumpMessage();
    // Whether a message ends an idle phase (paints and pointer moves that move nothing do not).
    virtual BOOL IsIdleMessage(MSG* msg);

    CWnd* m_pMainWnd = nullptr;
    MSG m_msgCur{};

  private:
    POINT m_lastMove{-1, -1};
};

class CWinApp : public CWinThread {
  public:
    explicit CWinApp(LPCWSTR appName = nullptr);
    ~CWinApp() override;

    std::u16string m_pszAppName;
    int m_nCmdShow = SW_SHOWNORMAL;
};

// The application object, or null.
CWinApp* AfxGetApp();

}  // namespace ui
