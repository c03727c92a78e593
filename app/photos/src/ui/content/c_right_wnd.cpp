/*
 * Hosts a set of numbered modes in one window, at most one of them current, and passes activation,
 * size and focus on to them. SetMode does the switching: it deactivates the old mode before
 * activating the new one and keeps m_pCurrent, m_nCurrent and the process-wide s_currentMode in
 * step. OnCreate makes the built-in modes, while RegisterMode adds or replaces one before or after
 * the window exists. The base mode works on a single view, m_pView, which may be null or have no
 * window.
 */
#include "ui/content/c_right_wnd.h"

#include "platform/ui/core/input.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/afx_globals.h"
#include "ui/content/c_view_wnd.h"
#include "ui/frame/c_main_frame.h"
#include "ui/import/c_import_mode.h"
#include "ui/panes/c_comments_mode.h"
#include "ui/panes/c_photo_edit_mode.h"
#include "ui/panes/c_properties_mode.h"
#include "ui/panes/c_right_wnd_view.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

// The process-wide number of the right window's current mode; -1 for none.
int s_currentMode = -1;

constexpr COLORREF kPaneBackground = RGB(234, 239, 242);

}  // namespace

// ---- CRightWndMode -----------------------------------------------------------------------------

bool CRightWndMode::Create(CWnd*) {
    return true;
}

void CRightWndMode::Activate() {
    m_bActive = true;
}

void CRightWndMode::Deactivate() {
    // A mode whose pane was never made has nothing to hide, but is still marked inactive below.
    if (m_pView != nullptr && m_pView->m_hWnd != nullptr) {
        m_pView->OnHidePane();
        m_pView->ShowWindow(SW_HIDE);
    }
    m_bActive = false;
}

bool CRightWndMode::IsShowing(int) {
    return false;
}

void CRightWndMode::ShowSubView(int) {}

CWnd* CRightWndMode::GetActiveView() {
    return m_pView;
}

void CRightWndMode::SizeViews(int cx, int cy) {
    if (m_pView != nullptr && m_pView->m_hWnd != nullptr) {
        // SWP_NOMOVE makes the two zeros meaningless: only the size changes, and the pane keeps
        // its position.
        m_pView->SetWindowPos(nullptr, 0, 0, cx, cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void CRightWndMode::OnSelectionChanged(int) {
    if (m_pView != nullptr && m_pView->m_hWnd != nullptr) {
        m_pView->RefreshPane(false);
    }
}

// Hides the old view but neither shows nor sizes the new one, which is left to the caller. A null
// `next` leaves the mode without a view, which the other methods here allow for.
void CRightWndMode::SwitchTo(CRightWndView* next) {
    if (m_pView == next) {
        return;
    }
    if (m_pView != nullptr && m_pView->m_hWnd != nullptr) {
        m_pView->OnHidePane();
        m_pView->ShowWindow(SW_HIDE);
    }
    m_pView = next;
}

void focusLastActivePane(CWnd* self) {
    CMainFrame* frame = CMainFrame::instance();
    CWnd* pane = frame != nullptr ? frame->lastActivePane() : nullptr;
    // `self` is ruled out because it is the window passing the focus on and would only hand it
    // back to itself. The current photos view is the fallback; with neither, the focus stays where
    // it is.
    if (pane != nullptr && pane != self && pane->m_hWnd != nullptr) {
        pane->SetFocus();
    } else if (CPhotosView* view = CViewWnd::currentView()) {
        view->SetFocus();
    }
}

// ---- CRightWnd ---------------------------------------------------------------------------------

CRightWnd::CRightWnd() = default;

CRightWnd::~CRightWnd() = default;

const CRuntimeClass* CRightWnd::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CRightWnd>("CRightWnd", CView::GetThisClass());
    return &c;
}

const CRuntimeClass* CRightWnd::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CRightWnd::GetThisMessageMap() {
    static const MessageMap map{CView::GetThisMessageMap(),
                                {
                                    OnWmCreate(&CRightWnd::OnCreate),
                                    OnWmSize(&CRightWnd::OnSize),
                                    OnWmSetFocus(&CRightWnd::OnSetFocus),
                                    OnWmDestroy(&CRightWnd::OnDestroy),
                                    OnWmEraseBkgnd(&CRightWnd::OnEraseBkgnd),
                                }};
    return &map;
}

const MessageMap* CRightWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

int CRightWnd::currentMode() {
    return s_currentMode;
}

BOOL CRightWnd::PreCreateWindow(CREATESTRUCT& cs) {
    if (!CView::PreCreateWindow(cs)) {
        return FALSE;
    }
    // Keeps the fill in OnEraseBkgnd from painting over the child panes.
    cs.style |= WS_CLIPCHILDREN;
    // The background is painted by WM_ERASEBKGND: a class brush would outlive the layer's
    // objects.
    cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursor(nullptr, IDC_ARROW));
    return TRUE;
}

int CRightWnd::OnCreate(CREATESTRUCT* cs) {
    if (CView::OnCreate(cs) == -1) {
        return -1;
    }
    // The modes whose panes exist; the others join through RegisterMode. A mode whose pane
    // cannot be made stays and shows nothing.
    if (m_modes.find(kPhotoEdit) == m_modes.end()) {
        m_modes[kPhotoEdit] = std::make_unique<CPhotoEditMode>(this);
    }
    if (m_modes.find(kProperties) == m_modes.end()) {
        m_modes[kProperties] = std::make_unique<CPropertiesMode>(this);
    }
    if (m_modes.find(kComments) == m_modes.end()) {
        m_modes[kComments] = std::make_unique<CCommentsMode>(this);
    }
    if (m_modes.find(CImportMode::kNumber) == m_modes.end()) {
        m_modes[CImportMode::kNumber] = std::make_unique<CImportMode>(this);
    }
    // This also reaches modes registered earlier, whose Create was put off for want of a parent
    // window.
    for (auto& [number, mode] : m_modes) {
        mode->Create(this);
    }
    return 0;
}

void CRightWnd::RegisterMode(std::unique_ptr<CRightWndMode> mode) {
    const int number = mode->GetModeNumber();
    // m_pCurrent is a raw pointer to an object m_modes owns, and the assignment below destroys the
    // mode it replaces, so a current one is let go first. The replacement is not activated; that
    // takes another SetMode call.
    if (m_nCurrent == number) {
        SetMode(kNone);
    }
    if (m_hWnd != nullptr) {
        mode->Create(this);
    }
    m_modes[number] = std::move(mode);
}

void CRightWnd::SetMode(int mode) {
    auto found = m_modes.find(mode);
    CRightWndMode* next = found != m_modes.end() ? found->second.get() : nullptr;
    // A number with no registered mode counts as none: asking for an unknown mode while another is
    // current deactivates that one and leaves -1.
    const int number = next != nullptr ? mode : -1;
    if (number == m_nCurrent) {
        return;
    }
    if (m_pCurrent != nullptr) {
        m_pCurrent->Deactivate();
    }
    // The old mode's Deactivate still sees its own number in currentMode(), and the new mode's
    // Activate already sees the new one.
    m_pCurrent = next;
    m_nCurrent = number;
    s_currentMode = number;
    if (m_pCurrent != nullptr) {
        m_pCurrent->Activate();
    }
}

bool CRightWnd::IsModeShowing(int mode) {
    // The base IsShowing returns false, so a mode has to override it to be reported here.
    return m_pCurrent != nullptr && m_nCurrent == mode && m_pCurrent->IsShowing(0);
}

CRightWndMode* CRightWnd::GetMode(int number) const {
    auto found = m_modes.find(number);
    return found != m_modes.end() ? found->second.get() : nullptr;
}

CWnd* CRightWnd::GetActiveView() {
    return m_pCurrent != nullptr ? m_pCurrent->GetActiveView() : nullptr;
}

void CRightWnd::OnSize(UINT type, int cx, int cy) {
    CView::OnSize(type, cx, cy);
    // Every mode is sized, not just the current one, so a hidden pane already fits when it is
    // shown.
    for (auto& [number, mode] : m_modes) {
        mode->SizeViews(cx, cy);
    }
}

void CRightWnd::OnSetFocus(CWnd* previous) {
    CView::OnSetFocus(previous);
    focusLastActivePane(this);
}

BOOL CRightWnd::OnEraseBkgnd(CDC* dc) {
    CRect client;
    GetClientRect(&client);
    dc->FillSolidRect(&client, kPaneBackground);
    // TRUE tells Windows that the background is done, so nothing else erases it.
    return TRUE;
}

void CRightWnd::OnDestroy() {
    // WM_DESTROY reaches a parent before its child windows are destroyed, so Deactivate can still
    // hide the pane. The mode objects themselves stay in m_modes.
    if (m_pCurrent != nullptr) {
        m_pCurrent->Deactivate();
    }
    m_pCurrent = nullptr;
    m_nCurrent = -1;
    s_currentMode = -1;
    CView::OnDestroy();
}
