#include "platform/ui/mfc/c_win_app.h"

#include "platform/ui/base/messages.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"

namespace ui {
namespace {
CWinApp* s_app = nullptr;
}  // namespace

BOOL CWinThread::InitInstance() {
    return TRUE;
}

int CWinThread::Run() {
    LoopScope scope;
    bool idle = true;
    LONG count = 0;
    for (;;) {
        while (idle && !PeekMessage(&m_msgCur, nullptr, 0, 0, PM_NOREMOVE)) {
            if (!OnIdle(count++)) {
                idle = false;
            }
        }
        do {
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

BOOL CWinThread::PreTranslateMessage(MSG*) {
    return FALSE;
}

BOOL CWinThread::OnIdle(LONG count) {
    if (count <= 0) {
        CDC::DeleteTempMap();
        CGdiObject::DeleteTempMap();
    }
    return count < 1 ? TRUE : FALSE;
}

int CWinThread::ExitInstance() {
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
        const bool same = msg->pt.x == m_lastMove.x && msg->pt.y == m_lastMove.y;
        m_lastMove = msg->pt;
        return same ? FALSE : TRUE;
    }
    return TRUE;
}

CWinApp::CWinApp(LPCWSTR appName) : m_pszAppName(appName == nullptr ? u"" : appName) {
    s_app = this;
    SetPreTranslateHook([this](MSG* msg) { return PreTranslateMessage(msg); });
    SetIdleHook([this](LONG count) { return OnIdle(count); });
}

CWinApp::~CWinApp() {
    if (s_app == this) {
        s_app = nullptr;
        SetPreTranslateHook(nullptr);
        SetIdleHook(nullptr);
    }
}

CWinApp* AfxGetApp() {
    return s_app;
}

}  // namespace ui
