/*
 * Runs a top-level or child frame window: it loads the frame's resources, creates the view, shares
 * the client area between control bars and the view pane, and routes commands. Creation goes from
 * LoadFrame or Create through CreateEx to OnCreate, which makes the client view and then lays it
 * out. InitialUpdateFrame follows once the document is ready; it picks the active view, sends the
 * initial update and shows the frame. The active view, kept as a window handle, is where focus and
 * commands go first. The frame deletes itself after its window is gone, so it must be allocated
 * with new.
 */
#include "platform/ui/mfc/c_frame_wnd.h"

#include "platform/ui/base/metrics.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/window.h"
#include "platform/ui/mfc/c_control_bar.h"
#include "platform/ui/mfc/c_doc_template.h"
#include "platform/ui/mfc/c_view.h"
#include "platform/ui/mfc/c_win_app.h"
#include "platform/ui/mfc/menu_hooks.h"
#include "platform/ui/res/resource_module.h"

namespace ui {

const RECT CFrameWnd::rectDefault{CW_USEDEFAULT, CW_USEDEFAULT, 0, 0};

const CRuntimeClass* CFrameWnd::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CFrameWnd>("CFrameWnd", CWnd::GetThisClass());
    return &c;
}

const CRuntimeClass* CFrameWnd::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CFrameWnd::GetThisMessageMap() {
    static const MessageMap map{CWnd::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CFrameWnd::OnCreate),
                                    OnWmSize(&CFrameWnd::OnSize),
                                    OnWmSetFocus(&CFrameWnd::OnSetFocus),
                                    OnWmClose(&CFrameWnd::OnClose),
                                    OnWmNcActivate(&CFrameWnd::OnNcActivate),
                                    OnWmSetCursor(&CFrameWnd::OnSetCursor),
                                }};
    return &map;
}

const MessageMap* CFrameWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

// ---- Creation ----------------------------------------------------------------------------------

BOOL CFrameWnd::PreCreateWindow(CREATESTRUCT& cs) {
    // Covers Create calls without a class name; LoadFrame passes its own class, which also carries
    // the icon. The brush is a system colour index plus one, the Windows convention that keeps
    // index 0 apart from a null brush.
    if (cs.lpszClass == nullptr) {
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW,
                                           LoadCursor(nullptr, IDC_ARROW),
                                           reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
    }
    return TRUE;
}

BOOL CFrameWnd::LoadFrame(UINT id, DWORD style, CWnd* parent, CCreateContext* context) {
    const HINSTANCE module = AfxGetResourceHandle();
    std::u16string title;
    if (LoadString(module, id, title)) {
        // Just the part before the first newline becomes the title: "Editor\nText" gives "Editor".
        // Without a newline find answers npos and the whole string is kept.
        m_strTitle = title.substr(0, title.find(u'\n'));
    }
    const LPCWSTR className =
        AfxRegisterWndClass(CS_DBLCLKS | CS_HREDRAW | CS_VREDRAW, LoadCursor(nullptr, IDC_ARROW),
                            reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1), LoadIcon(module, id));
    // The copy keeps the pointer given to CreateEx valid even if a handler changes m_strTitle
    // during creation.
    const std::u16string text = m_strTitle;
    const MenuHooks* hooks = GetMenuHooks();
    HMENU menu = nullptr;
    // Child frames get no menu, because the menu argument of a child window is read as its id.
    // Without hooks the frame has neither menu nor accelerators.
    if (hooks != nullptr && (style & WS_CHILD) == 0) {
        menu = hooks->loadMenu(module, id);
        m_hAccelTable = hooks->loadAccelerators(module, id);
    }
    m_hMenuDefault = menu;
    if (!CreateEx(0, className, text.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                  CW_USEDEFAULT, parent == nullptr ? nullptr : parent->m_hWnd, menu, context)) {
        // No member may be touched here, since a failed creation can already have deleted the
        // frame.
        return FALSE;
    }
    // With a context the template calls InitialUpdateFrame later, after OnNewDocument. Without
    // one, the views get their initial update here.
    if (context == nullptr) {
        SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE, TRUE);
    }
    return TRUE;
}

BOOL CFrameWnd::Create(LPCWSTR className, LPCWSTR title, DWORD style, const RECT& rect,
                       CWnd* parent, LPCWSTR, DWORD exStyle, CCreateContext* context) {
    int x = rect.left;
    int y = rect.top;
    int width = rect.right - rect.left;
    int height = rect.bottom - rect.top;
    // A default left edge, as in rectDefault, makes position and size all default; the other edges
    // are then ignored.
    if (rect.left == CW_USEDEFAULT) {
        x = y = width = height = CW_USEDEFAULT;
    }
    return CreateEx(exStyle, className, title, style, x, y, width, height,
                    parent == nullptr ? nullptr : parent->m_hWnd, nullptr, context);
}

int CFrameWnd::OnCreate(CREATESTRUCT* cs) {
    if (CWnd::OnCreate(cs) == -1) {
        return -1;
    }
    // lpCreateParams is the context that was handed to CreateEx, possibly null. Answering -1 makes
    // the window creation fail.
    if (!OnCreateClient(cs, static_cast<CCreateContext*>(cs->lpCreateParams))) {
        return -1;
    }
    // Comes after OnCreateClient, so that the new view's pane is there to be given its size.
    RecalcLayout();
    return 0;
}

BOOL CFrameWnd::OnCreateClient(CREATESTRUCT*, CCreateContext* context) {
    // A frame without a view class is valid and starts with an empty client area, so this is not a
    // failure.
    if (context != nullptr && context->m_pNewViewClass != nullptr) {
        return CreateView(context, AFX_IDW_PANE_FIRST) != nullptr;
    }
    return TRUE;
}

// The view is created with an empty rectangle; during OnCreate the following RecalcLayout gives it
// its real one.
CWnd* CFrameWnd::CreateView(CCreateContext* context, UINT id) {
    if (context == nullptr || context->m_pNewViewClass == nullptr) {
        return nullptr;
    }
    CObject* object = context->m_pNewViewClass->CreateObject();
    auto* view = dynamic_cast<CWnd*>(object);
    if (view == nullptr) {
        delete object;
        return nullptr;
    }
    // A view that cannot be made has deleted itself (PostNcDestroy).
    if (!view->Create(nullptr, nullptr, AFX_WS_DEFAULT_VIEW, RECT{0, 0, 0, 0}, this, id, context)) {
        return nullptr;
    }
    return view;
}

void CFrameWnd::PostNcDestroy() {
    delete this;
}

// ---- Layout ------------------------------------------------------------------------------------

void CFrameWnd::RecalcLayout(BOOL) {
    // Moving children can lead back here through their messages; the flag ends such nested calls.
    if (m_inRecalcLayout || m_hWnd == nullptr) {
        return;
    }
    m_inRecalcLayout = true;
    RECT remaining;
    GetClientRect(&remaining);
    // The handles are gathered first, so that moving windows cannot disturb the walk along the
    // sibling chain.
    std::vector<HWND> children;
    for (HWND child = ui::GetWindow(m_hWnd, GW_CHILD); child != nullptr;
         child = ui::GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    // Bars take room in sibling order. In a client area of 800 x 600, a top bar 30 high followed
    // by a left bar 100 wide leaves the pane 700 x 570 at (100, 30); in the reverse order the left
    // bar would get the full height.
    for (HWND child : children) {
        CWnd* wnd = FromHandlePermanent(child);
        if (wnd != nullptr && wnd->IsKindOf(CControlBar::GetThisClass())) {
            static_cast<CControlBar*>(wnd)->PlaceInParent(remaining);
        }
    }
    // The pane comes last because it gets what the bars left over. MoveWindow wants width and
    // height, hence the subtractions.
    if (HWND pane = ui::GetDlgItem(m_hWnd, static_cast<int>(AFX_IDW_PANE_FIRST))) {
        ui::MoveWindow(pane, remaining.left, remaining.top, remaining.right - remaining.left,
                       remaining.bottom - remaining.top, TRUE);
    }
    m_inRecalcLayout = false;
}

void CFrameWnd::OnSize(UINT type, int cx, int cy) {
    CWnd::OnSize(type, cx, cy);
    // A minimized frame has no useful client area, so the children keep their last layout.
    if (type != SIZE_MINIMIZED) {
        RecalcLayout();
    }
}

// ---- Views and documents -----------------------------------------------------------------------

CView* CFrameWnd::GetActiveView() const {
    // The handle is resolved to its object at each call, and the class check is what permits the
    // static_cast below.
    CWnd* wnd = FromHandlePermanent(m_hViewActive);
    if (wnd == nullptr || !wnd->IsKindOf(CView::GetThisClass())) {
        return nullptr;
    }
    return static_cast<CView*>(wnd);
}

void CFrameWnd::SetActiveView(CView* view, BOOL notify) {
    CView* old = GetActiveView();
    if (old == view) {
        return;
    }
    // Stored before the notifications, so a handler that asks for the active view gets the new
    // one. The old view hears of the change before the new one does.
    m_hViewActive = view == nullptr ? nullptr : view->m_hWnd;
    if (notify) {
        if (old != nullptr) {
            old->OnActivateView(FALSE, view, old);
        }
        if (view != nullptr) {
            view->OnActivateView(TRUE, view, old);
        }
    }
}

CDocument* CFrameWnd::GetActiveDocument() {
    CView* view = GetActiveView();
    return view == nullptr ? nullptr : view->GetDocument();
}

void CFrameWnd::InitialUpdateFrame(CDocument*, BOOL makeVisible) {
    CView* view = GetActiveView();
    if (view == nullptr) {
        CWnd* pane = GetDescendantWindow(static_cast<int>(AFX_IDW_PANE_FIRST), TRUE);
        if (pane != nullptr && pane->IsKindOf(CView::GetThisClass())) {
            view = static_cast<CView*>(pane);
            // Set without notification, because the view has not had its initial update yet;
            // OnActivateView follows at the end, when the frame is up. With makeVisible FALSE
            // neither of them is sent.
            SetActiveView(view, FALSE);
        }
    }
    if (!makeVisible) {
        return;
    }
    SendMessageToDescendants(WM_INITIALUPDATE, 0, 0, TRUE, TRUE);
    int cmdShow = -1;
    CWinApp* app = AfxGetApp();
    if (app != nullptr && app->m_pMainWnd == this) {
        cmdShow = app->m_nCmdShow;
        app->m_nCmdShow = -1;  // only the first showing follows the command line
    }
    ActivateFrame(cmdShow);
    // Asked again because the handlers run in between may have changed the active view. It is
    // passed as both the new and the old view, as no other view loses activation.
    if ((view = GetActiveView()) != nullptr) {
        view->OnActivateView(TRUE, view, view);
    }
}

void CFrameWnd::ActivateFrame(int cmdShow) {
    // -1 lets the frame choose: a hidden one is shown normally and an iconic one restored. If it
    // is already visible and not iconic, -1 stays, ShowWindow is skipped and the frame is just
    // raised.
    if (cmdShow == -1) {
        if (!IsWindowVisible()) {
            cmdShow = SW_SHOWNORMAL;
        } else if (IsIconic()) {
            cmdShow = SW_RESTORE;
        }
    }
    if (cmdShow != -1) {
        ShowWindow(cmdShow);
    }
    if (cmdShow != SW_HIDE && (GetStyle() & WS_CHILD) == 0) {
        BringWindowToTop();
    }
}

// ---- Messages ----------------------------------------------------------------------------------

BOOL CFrameWnd::LoadAccelTable(UINT id) {
    const MenuHooks* hooks = GetMenuHooks();
    HACCEL table = hooks == nullptr ? nullptr : hooks->loadAccelerators(AfxGetResourceHandle(), id);
    // On failure the table loaded earlier stays in use.
    if (table == nullptr) {
        return FALSE;
    }
    m_hAccelTable = table;
    return TRUE;
}

BOOL CFrameWnd::PreTranslateMessage(MSG* msg) {
    if (CWnd::PreTranslateMessage(msg)) {
        return TRUE;
    }
    const MenuHooks* hooks = GetMenuHooks();
    // Just keyboard messages are tried as accelerators, after the base class has had its turn.
    // TRUE tells the caller that the message is used up.
    if (msg->message >= WM_KEYFIRST && msg->message <= WM_KEYLAST && m_hAccelTable != nullptr &&
        hooks != nullptr) {
        return hooks->translateAccelerator(m_hWnd, m_hAccelTable, msg) != 0 ? TRUE : FALSE;
    }
    return FALSE;
}

// The first target that answers TRUE ends the routing, so a view's handler hides one for the same
// command in the frame, and the frame's hides the application's.
BOOL CFrameWnd::OnCmdMsg(UINT id, int code, void* extra, AFX_CMDHANDLERINFO* handlerInfo) {
    if (CView* view = GetActiveView();
        view != nullptr && view->OnCmdMsg(id, code, extra, handlerInfo)) {
        return TRUE;
    }
    if (CWnd::OnCmdMsg(id, code, extra, handlerInfo)) {
        return TRUE;
    }
    CWinApp* app = AfxGetApp();
    return app != nullptr && app->OnCmdMsg(id, code, extra, handlerInfo);
}

void CFrameWnd::OnSetFocus(CWnd* previous) {
    // The frame does not keep the focus while it has an active view, so typing goes to the view.
    if (CView* view = GetActiveView()) {
        view->SetFocus();
        return;
    }
    CWnd::OnSetFocus(previous);
}

void CFrameWnd::OnClose() {
    // The document goes with the last of its views.
    DestroyWindow();
}

BOOL CFrameWnd::OnNcActivate(BOOL active) {
    if ((m_nFlags & WF_STAYACTIVE) != 0) {
        active = TRUE;
    }
    // Tested second, so a disabled frame is drawn inactive even with WF_STAYACTIVE set.
    if (!IsWindowEnabled()) {
        active = FALSE;
    }
    return static_cast<BOOL>(DefWindowProc(WM_NCACTIVATE, active, 0));
}

BOOL CFrameWnd::OnSetCursor(CWnd* wnd, UINT hit, UINT message) {
    CWinApp* app = AfxGetApp();
    // While a wait is counted, the wait cursor is put back on each mouse move; TRUE ends the
    // handling before the base class can choose another cursor.
    if (app != nullptr && app->m_nWaitCursorCount > 0) {
        app->DoWaitCursor(0);
        return TRUE;
    }
    return CWnd::OnSetCursor(wnd, hit, message);
}

}  // namespace ui
