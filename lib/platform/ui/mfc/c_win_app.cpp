/*
 * Runs the thread's message loop and keeps the process-wide application object. Run alternates
 * idle calls with PumpMessage, which fetches into m_msgCur, offers the message to
 * PreTranslateMessage and dispatches it if nobody took it; IsIdleMessage and ExitInstance then
 * read the same m_msgCur. The CWinApp constructor publishes the object in s_app and installs its
 * hooks, and the destructor withdraws them. SetCommandLineArguments has to come before
 * ParseCommandLine, which reads what it stored.
 */
#include "platform/ui/mfc/c_win_app.h"

#include "platform/ui/base/messages.h"
#include "platform/ui/base/text.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_doc_template.h"
#include "platform/ui/mfc/c_wnd.h"
#include "platform/ui/mfc/menu_hooks.h"

namespace ui {
namespace {
CWinApp* s_app = nullptr;
}  // namespace

void CCommandLineInfo::ParseParam(const WCHAR*, BOOL, BOOL) {}

// ---- CWinThread --------------------------------------------------------------------------------

const CRuntimeClass* CWinThread::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CWinThread", CCmdTarget::GetThisClass());
    return &c;
}

const CRuntimeClass* CWinThread::GetRuntimeClass() const {
    return GetThisClass();
}

BOOL CWinThread::InitInstance() {
    return TRUE;
}

int CWinThread::Run() {
    LoopScope scope;
    bool idle = true;
    LONG count = 0;
    for (;;) {
        // PM_NOREMOVE only looks, so the message found stays queued for PumpMessage. With the base
        // OnIdle an empty queue gets two calls: count 0 answers TRUE, count 1 answers FALSE and
        // ends the phase.
        while (idle && !PeekMessage(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(count++)) {
                idle = false;
            }
        }
        do {
            // With idle work done and the queue empty, the thread sleeps in this call until a
            // message comes.
            if (!PumpMessage()) {
                return ExitInstance();
            }
            if (IsIdleMessage(&m_msgCur)) {
                idle = true;
                count = 0;
            }
        } while (PeekMessage(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE));
    }
}

BOOL CWinThread::PreTranslateMessage(MSG* msg) {
    if (msg->hwnd == nullptr) {
        CWnd* main = GetMainWnd();
        return main != nullptr && main->PreTranslateMessage(msg) ? TRUE : FALSE;
    }
    return CWnd::WalkPreTranslateTree(msg);
}

BOOL CWinThread::OnIdle(LONG count) {
    // Wrappers handed out by FromHandle die here, so such a pointer must not be kept across an
    // idle phase.
    if (count <= 0) {
        CWnd::DeleteTempMap();
        CDC::DeleteTempMap();
        CGdiObject::DeleteTempMap();
        if (const MenuHooks* hooks = GetMenuHooks()) {
            hooks->deleteTempMenus();
        }
    }
    return count < 1 ? TRUE : FALSE;
}

int CWinThread::ExitInstance() {
    // Valid only while m_msgCur still holds WM_QUIT, as it does right after PumpMessage answers
    // FALSE.
    return static_cast<int>(m_msgCur.wParam);
}

BOOL CWinThread::PumpMessage() {
    if (!GetMessage(&m_msgCur, nullptr, 0, 0)) {
        return FALSE;
    }
    if (!PreTranslateMessage(&m_msgCur)) {
        TranslateMessage(&m_msgCur);
        DispatchMessage(&m_msgCur);
    }
    return TRUE;
}

BOOL CWinThread::IsIdleMessage(MSG* msg) {
    if (msg->message == WM_PAINT) {
        return FALSE;
    }
    if (msg->message == WM_MOUSEMOVE || msg->message == WM_NCMOUSEMOVE) {
        // Two moves in a row at (10, 20) answer TRUE, then FALSE: a repeat at the same point does
        // not restart idle work.
        const bool same = msg->pt.x == m_lastMove.x && msg->pt.y == m_lastMove.y;
        m_lastMove = msg->pt;
        return same ? FALSE : TRUE;
    }
    return TRUE;
}

// ---- CWinApp -----------------------------------------------------------------------------------

CWinApp::CWinApp(LPCWSTR appName)
    : m_pszAppName(appName == nullptr ? u"" : appName), m_hInstance(AfxGetInstanceHandle()) {
    s_app = this;
    // Both hooks capture this object, so they must not outlive it.
    SetPreTranslateHook([this](MSG* msg) { return PreTranslateMessage(msg); });
    SetIdleHook([this](LONG count) { return OnIdle(count); });
}

CWinApp::~CWinApp() {
    // Cleared while s_app is still set, so that code run by the templates' destruction can still
    // reach the application.
    m_templates.clear();  // their documents go with them
    // If a newer application object has taken over, its pointer and hooks are left alone.
    if (s_app == this) {
        s_app = nullptr;
        SetPreTranslateHook(nullptr);
        SetIdleHook(nullptr);
    }
}

const CRuntimeClass* CWinApp::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CWinApp", CWinThread::GetThisClass());
    return &c;
}

const CRuntimeClass* CWinApp::GetRuntimeClass() const {
    return GetThisClass();
}

void CWinApp::AddDocTemplate(CDocTemplate* docTemplate) {
    if (docTemplate != nullptr) {
        // Each entry deletes its pointer, so a template may be added only once.
        m_templates.emplace_back(docTemplate);
    }
}

void CWinApp::SetCommandLineArguments(int argc, char** argv) {
    m_arguments.clear();
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i) {
        m_arguments.push_back(FromOsUtf8(argv[i]));
    }
}

void CWinApp::ParseCommandLine(CCommandLineInfo& info) {
    // Index 0 is the program name. Arguments "app", "/n", "--x" give ParseParam "n" and then "-x",
    // both as flags, the second also as the last.
    for (std::size_t i = 1; i < m_arguments.size(); ++i) {
        std::u16string param = m_arguments[i];
        const bool flag = !param.empty() && (param[0] == u'-' || param[0] == u'/');
        if (flag) {
            param.erase(0, 1);
        }
        info.ParseParam(param.c_str(), flag ? TRUE : FALSE,
                        i + 1 == m_arguments.size() ? TRUE : FALSE);
    }
}

BOOL CWinApp::ProcessShellCommand(CCommandLineInfo& info) {
    switch (info.m_nShellCommand) {
        case CCommandLineInfo::FileNew:
            OnFileNew();
            return m_pMainWnd != nullptr ? TRUE : FALSE;
        case CCommandLineInfo::FileNothing:
            return TRUE;
        default:
            return FALSE;
    }
}

void CWinApp::OnFileNew() {
    if (!m_templates.empty()) {
        m_templates.front()->OpenDocumentFile(nullptr);
    }
}

void CWinApp::DoWaitCursor(int code) {
    // Codes +1, +1, −1, −1 give counts 1, 2, 1, 0: the first saves the old cursor and the last
    // restores it. The count never drops below 0.
    m_nWaitCursorCount = std::max(0, m_nWaitCursorCount + code);
    if (m_nWaitCursorCount > 0) {
        const HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
        if (code > 0 && m_nWaitCursorCount == 1) {
            m_hcurWaitCursorRestore = previous;
        }
    } else if (code != 0) {
        SetCursor(m_hcurWaitCursorRestore);
    }
}

CWinApp* AfxGetApp() {
    return s_app;
}

}  // namespace ui
