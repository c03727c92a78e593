/*
 * Connects a window's messages to a document. m_pDocument is the link: OnCreate hands the view to
 * the context document's AddView, the destructor takes it out again, and OnCmdMsg passes on the
 * commands the view did not take. Painting runs OnPaint, OnPrepareDC and OnDraw on one device
 * context. The first update goes from WM_INITIALUPDATE through OnInitialUpdate to OnUpdate, which
 * invalidates the window and so leads back to painting.
 */
#include "platform/ui/mfc/c_view.h"

#include "platform/ui/base/metrics.h"
#include "platform/ui/core/input.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_doc_template.h"
#include "platform/ui/mfc/c_document.h"
#include "platform/ui/mfc/c_frame_wnd.h"
#include "platform/ui/mfc/c_window_dc.h"

namespace ui {

const CRuntimeClass* CView::GetThisClass() {
    static const CRuntimeClass c = RuntimeClass("CView", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CView::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CView::GetThisMessageMap() {
    static const MessageMap map{CWnd::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CView::OnCreate),
                                    OnWmPaint(&CView::OnPaint),
                                    OnWmMouseActivate(&CView::OnMouseActivate),
                                    OnMessage(WM_INITIALUPDATE, &CView::OnInitialUpdateMessage),
                                }};
    return &map;
}

const MessageMap* CView::GetMessageMap() const {
    return GetThisMessageMap();
}

CView::~CView() {
    // A view that never joined a document has nothing to leave.
    if (m_pDocument != nullptr) {
        m_pDocument->RemoveView(this);
    }
}

BOOL CView::PreCreateWindow(CREATESTRUCT& cs) {
    if (cs.lpszClass == nullptr) {
        // A class background may be a system colour index plus one; the added one keeps index 0
        // from looking like a null brush.
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW,
                                           LoadCursor(nullptr, IDC_ARROW),
                                           reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    }
    // The border is moved, not added to, so the view does not get a thin line and a sunken edge
    // together.
    if ((cs.style & WS_BORDER) != 0) {
        cs.style &= ~static_cast<LONG>(WS_BORDER);
        cs.dwExStyle |= WS_EX_CLIENTEDGE;
    }
    return TRUE;
}

void CView::PostNcDestroy() {
    // CWnd::CreateEx also gets here when no window was made, so a pointer to the view is dead
    // after a failed creation too.
    delete this;
}

int CView::OnCreate(CREATESTRUCT* cs) {
    // The creation parameter of a view must be a CCreateContext or null, because the cast cannot
    // check it.
    auto* context = static_cast<CCreateContext*>(cs->lpCreateParams);
    if (context != nullptr && context->m_pCurrentDoc != nullptr) {
        context->m_pCurrentDoc->AddView(this);
    }
    return CWnd::OnCreate(cs);
}

void CView::OnPaint() {
    // The context has to outlive OnDraw, as its destructor ends the paint.
    CPaintDC dc(this);
    OnPrepareDC(&dc);
    OnDraw(&dc);
}

void CView::OnPrepareDC(CDC*, void*) {}

int CView::OnMouseActivate(CWnd* topLevel, UINT hit, UINT message) {
    const int answer = CWnd::OnMouseActivate(topLevel, hit, message);
    // A click that must not activate the window leaves the frame's active view unchanged as well.
    if (answer == MA_NOACTIVATE || answer == MA_NOACTIVATEANDEAT) {
        return answer;
    }
    if (CFrameWnd* frame = GetParentFrame(); frame != nullptr && frame->GetActiveView() != this) {
        frame->SetActiveView(this);
    }
    return answer;
}

LRESULT CView::OnInitialUpdateMessage(WPARAM, LPARAM) {
    OnInitialUpdate();
    return 0;
}

void CView::OnInitialUpdate() {
    OnUpdate(nullptr, 0, nullptr);
}

void CView::OnUpdate(CView*, LPARAM, CObject*) {
    Invalidate(TRUE);
}

void CView::OnActivateView(BOOL activate, CView*, CView*) {
    if (activate && IsTopParentActive()) {
        SetFocus();
    }
}

BOOL CView::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo) {
    if (CWnd::OnCmdMsg(id, code, extra, handlerInfo)) {
        return TRUE;
    }
    return m_pDocument != nullptr && m_pDocument->OnCmdMsg(id, code, extra, handlerInfo);
}

}  // namespace ui
