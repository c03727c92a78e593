// CWnd: the object ↔ handle maps, creation and subclassing, the window procedure, message
// maps, reflection, command routing and the pre-translation walk.
#include "platform/ui/mfc/c_wnd.h"

#include <exception>
#include <unordered_map>
#include <vector>

#include "framework/log/vl_log.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_win_app.h"
#include "platform/ui/mfc/menu_hooks.h"

namespace ui {
namespace {

VlLogger* mfcLog() {
    static VlLogger* s_log = VlLogManager::instance().getLogger(u"ui.mfc");
    return s_log;
}

// The permanent map does not own its objects; the temporary map owns the wrappers that FromHandle
// makes. A handle can be in both for a while, and the permanent object then wins because
// FromHandle looks there first.
struct WndMaps {
    std::unordered_map<HWND, CWnd*> permanent;
    std::unordered_map<HWND, std::unique_ptr<CWnd>> temporary;
};

WndMaps& maps() {
    // Never deleted, so CWnd objects destroyed during static destruction still find the maps.
    static auto* s_maps = new WndMaps();
    return *s_maps;
}

// The object CreateEx is creating, until the creation hook binds it to its window.
CWnd* s_creating = nullptr;

bool isControlColour(UINT message) {
    // The WM_CTLCOLOR* messages have consecutive numbers, so a range test covers them.
    return message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC;
}

// What a handler's escaping exception leaves as the message's answer.
LRESULT answerAfterException(HWND hwnd, UINT message) {
    // The failed handler may not have validated the window; without this WM_PAINT would come again
    // and again.
    if (message == WM_PAINT) {
        ValidateRect(hwnd, nullptr);
    }
    // −1 from WM_CREATE makes the creation fail, so no half-initialised window stays behind.
    return message == WM_CREATE ? -1 : 0;
}

// Children first listed, then sent to: a handler may create or destroy windows.
void sendToDescendants(HWND parent, UINT message, WPARAM wParam, LPARAM lParam, bool deep,
                       bool onlyPermanent) {
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        children.push_back(child);
    }
    for (HWND child : children) {
        // Checked at the moment of sending, because an earlier child's handler may have destroyed
        // this one.
        if (IsWindow(child) && (!onlyPermanent || CWnd::FromHandlePermanent(child) != nullptr)) {
            SendMessage(child, message, wParam, lParam);
        }
        // Descent does not depend on onlyPermanent: a child without an object is skipped, yet its
        // own children are still visited.
        if (deep && IsWindow(child)) {
            sendToDescendants(child, message, wParam, lParam, deep, onlyPermanent);
        }
    }
}

}  // namespace

// The creation hook (core::SetWindowCreationHook): binds the object being created.
void AttachCreatedWindow(HWND hwnd) {
    CWnd* wnd = s_creating;
    // Windows created while no object is waiting pass through untouched.
    if (wnd == nullptr || wnd->m_hWnd != nullptr) {
        return;
    }
    // A null s_creating is what tells CreateEx and AfxUnhookWindowCreate that the object got its
    // window.
    s_creating = nullptr;
    // The order matters: takeMessages needs the handle that Attach stores, and PreSubclassWindow
    // runs with the handle set but before messages are routed to the object.
    wnd->Attach(hwnd);
    wnd->PreSubclassWindow();
    wnd->takeMessages();
}

// Arms the hook for a creation call made before AfxUnhookWindowCreate. It replaces an object that
// is still waiting, whereas CreateEx saves and restores one.
void AfxHookWindowCreate(CWnd* wnd) {
    core::SetWindowCreationHook(&AttachCreatedWindow);
    s_creating = wnd;
}

BOOL AfxUnhookWindowCreate() {
    // TRUE means a window claimed the object. Clearing the pointer keeps a later, unrelated window
    // from being bound to it.
    const bool taken = s_creating == nullptr;
    s_creating = nullptr;
    return taken ? TRUE : FALSE;
}

CWnd* MapWndFromHandle(HWND hwnd) {
    return CWnd::FromHandle(hwnd);
}

CDC* MapDcFromHandle(HDC hdc) {
    return CDC::FromHandle(hdc);
}

// ---- Procedure ---------------------------------------------------------------------------------

LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Only permanent objects receive messages; a window that has lost its object still gets
    // default handling.
    CWnd* wnd = CWnd::FromHandlePermanent(hwnd);
    if (wnd == nullptr) {
        return ui::DefWindowProc(hwnd, message, wParam, lParam);
    }
    LRESULT result = 0;
    // Caught here so that a handler's exception does not unwind through the window code that
    // called this procedure.
    try {
        result = wnd->WindowProc(message, wParam, lParam);
    } catch (const VlException& e) {
        VL_LOG(mfcLog(), kLogError, u"message " << message << u": " << e.text());
        result = answerAfterException(hwnd, message);
    } catch (const std::exception& e) {
        VL_LOG(mfcLog(), kLogError, u"message " << message << u": " << e.what());
        result = answerAfterException(hwnd, message);
    }
    // The object is looked up again instead of using wnd, because a handler may have detached or
    // deleted it meanwhile.
    if (message == WM_NCDESTROY) {
        if (CWnd* still = CWnd::FromHandlePermanent(hwnd)) {
            still->finishNcDestroy();
        }
    }
    return result;
}

// ---- Run-time class and map --------------------------------------------------------------------

const CRuntimeClass* CWnd::GetThisClass() {
    static const CRuntimeClass c = DynamicClass<CWnd>("CWnd", CCmdTarget::GetThisClass());
    return &c;
}

const CRuntimeClass* CWnd::GetRuntimeClass() const {
    return GetThisClass();
}

const MessageMap* CWnd::GetThisMessageMap() {
    static const MessageMap map{CCmdTarget::GetThisMessageMap(), {}};
    return &map;
}

const MessageMap* CWnd::GetMessageMap() const {
    return GetThisMessageMap();
}

// ---- Objects and handles -----------------------------------------------------------------------

CWnd::~CWnd() {
    // A temporary wrapper does not own its window, so its end leaves the window alone.
    if (m_hWnd == nullptr || m_temporary) {
        return;
    }
    // The virtual PostNcDestroy reached from here is CWnd's empty one, since derived parts are
    // already destroyed. A class whose override deletes the object is therefore not deleted twice.
    if (FromHandlePermanent(m_hWnd) == this && IsWindow(m_hWnd)) {
        // Only this class's handlers run now; the derived ones are gone.
        DestroyWindow();
    }
    // Reached with a handle when finishNcDestroy did not clear it; the map must not keep a pointer
    // to a dead object.
    if (m_hWnd != nullptr) {
        Detach();
    }
}

CWnd* CWnd::FromHandle(HWND hwnd) {
    if (hwnd == nullptr) {
        return nullptr;
    }
    if (CWnd* permanent = FromHandlePermanent(hwnd)) {
        return permanent;
    }
    // The lookup inserts an empty slot for a new handle, so repeated calls before the next
    // DeleteTempMap answer the same wrapper.
    std::unique_ptr<CWnd>& slot = maps().temporary[hwnd];
    if (!slot) {
        slot = std::make_unique<CWnd>();
        // Set directly instead of through Attach, which would enter the wrapper in the permanent
        // map.
        slot->m_hWnd = hwnd;
        slot->m_temporary = true;
    }
    return slot.get();
}

CWnd* CWnd::FromHandlePermanent(HWND hwnd) {
    auto& permanent = maps().permanent;
    auto it = permanent.find(hwnd);
    return it == permanent.end() ? nullptr : it->second;
}

void CWnd::DeleteTempMap() {
    // Moved out first: a destructor must not find the map half cleared.
    std::unordered_map<HWND, std::unique_ptr<CWnd>> doomed;
    doomed.swap(maps().temporary);
    // Only the wrappers die, when doomed goes out of scope; their windows live on.
    for (auto& [hwnd, wnd] : doomed) {
        wnd->m_hWnd = nullptr;
    }
}

std::size_t CWnd::TemporaryObjectCount() {
    return maps().temporary.size();
}

BOOL CWnd::Attach(HWND hwnd) {
    // Keeps the relation one to one: an object has at most one handle, and a handle at most one
    // permanent object.
    if (hwnd == nullptr || m_hWnd != nullptr || FromHandlePermanent(hwnd) != nullptr) {
        return FALSE;
    }
    m_hWnd = hwnd;
    // FromHandle answers this object from now on; a temporary one handed out before lives
    // until the next idle.
    maps().permanent[hwnd] = this;
    return TRUE;
}

HWND CWnd::Detach() {
    const HWND hwnd = m_hWnd;
    // The entry is erased only if it names this object, so a wrapper cannot unregister the real
    // owner. The window procedure stays as it is; UnsubclassWindow is the call that puts it back.
    if (hwnd != nullptr && !m_temporary) {
        auto& permanent = maps().permanent;
        auto it = permanent.find(hwnd);
        if (it != permanent.end() && it->second == this) {
            permanent.erase(it);
        }
    }
    m_hWnd = nullptr;
    return hwnd;
}

void CWnd::takeMessages() {
    const auto previous = reinterpret_cast<WNDPROC>(
        SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    // If AfxWndProc was already installed, keeping it as the previous procedure would make
    // DefWindowProc call back into this object without end.
    m_pfnSuper = previous == &AfxWndProc ? nullptr : previous;
    m_routed = true;
}

BOOL CWnd::SubclassWindow(HWND hwnd) {
    // Attach fails for a window that already has an object, and nothing has been changed by then.
    if (!IsWindow(hwnd) || !Attach(hwnd)) {
        return FALSE;
    }
    PreSubclassWindow();
    takeMessages();
    return TRUE;
}

BOOL CWnd::SubclassDlgItem(UINT id, CWnd* parent) {
    const HWND control = parent == nullptr ? nullptr : ui::GetDlgItem(parent->m_hWnd, int(id));
    return control != nullptr && SubclassWindow(control);
}

HWND CWnd::UnsubclassWindow() {
    if (m_hWnd == nullptr) {
        return nullptr;
    }
    // The old procedure goes back only while AfxWndProc is still the installed one. If something
    // else subclassed the window later, overwriting its procedure would cut it out of the chain.
    if (m_routed && m_pfnSuper != nullptr &&
        reinterpret_cast<WNDPROC>(GetWindowLongPtr(m_hWnd, GWLP_WNDPROC)) == &AfxWndProc) {
        SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    }
    m_pfnSuper = nullptr;
    m_routed = false;
    return Detach();
}

void CWnd::PreSubclassWindow() {}

// ---- Creation and destruction ------------------------------------------------------------------

BOOL CWnd::Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect,
                  CWnd* parent, UINT id, CCreateContext* context) {
    return CreateEx(0, className, windowName, style | WS_CHILD, rect, parent, id, context);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style,
                    const RECT& rect, CWnd* parent, UINT id, void* param) {
    // A rectangle (10, 20, 110, 70) becomes position 10, 20 and size 100 by 50. The id travels in
    // the menu parameter, which holds a child window's id.
    return CreateEx(exStyle, className, windowName, style, rect.left, rect.top,
                    rect.right - rect.left, rect.bottom - rect.top,
                    parent == nullptr ? nullptr : parent->m_hWnd,
                    reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), param);
}

BOOL CWnd::CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y,
                    int width, int height, HWND parent, HMENU idOrMenu, void* param) {
    CREATESTRUCT cs{param, AfxGetInstanceHandle(),   idOrMenu,   parent,    height, width, y,
                    x,     static_cast<LONG>(style), windowName, className, exStyle};
    // PreCreateWindow may change any field, so the creation below reads cs and not the parameters.
    // A refusal still calls PostNcDestroy, so an object that deletes itself there is gone when
    // this answers FALSE.
    if (!PreCreateWindow(cs)) {
        PostNcDestroy();
        return FALSE;
    }
    core::SetWindowCreationHook(&AttachCreatedWindow);
    // Saved so that an object still waiting for its own window gets its turn back after this
    // creation.
    CWnd* const outer = s_creating;
    s_creating = this;
    const HWND hwnd = ui::CreateWindowEx(cs.dwExStyle, cs.lpszClass, cs.lpszName,
                                         static_cast<DWORD>(cs.style), cs.x, cs.y, cs.cx, cs.cy,
                                         cs.hwndParent, cs.hMenu, cs.hInstance, cs.lpCreateParams);
    // Only the pointer is compared: if the window was made and destroyed again, the object may
    // already be deleted, so no member may be read from here on.
    const bool neverMade = s_creating == this;
    s_creating = outer;
    if (neverMade) {
        PostNcDestroy();  // the window never existed, so WM_NCDESTROY did not do it
        return FALSE;
    }
    // A window that failed during its creation is gone and has had its PostNcDestroy.
    return hwnd != nullptr ? TRUE : FALSE;
}

BOOL CWnd::PreCreateWindow(CREATESTRUCT& cs) {
    if (cs.lpszClass == nullptr) {
        cs.lpszClass = AfxRegisterWndClass(CS_DBLCLKS, LoadCursor(nullptr, IDC_ARROW));
    }
    return TRUE;
}

BOOL CWnd::DestroyWindow() {
    // Copied first, because the checks after the destruction need the old handle.
    const HWND hwnd = m_hWnd;
    if (hwnd == nullptr) {
        return FALSE;
    }
    if (m_routed && FromHandlePermanent(hwnd) == this) {
        // WM_NCDESTROY detaches this object and calls PostNcDestroy, which may delete it.
        return ui::DestroyWindow(hwnd);
    }
    // Messages do not reach this object, so finishNcDestroy will not run for it; the handle is
    // dropped by hand, and only if the window is really gone.
    const BOOL destroyed = ui::DestroyWindow(hwnd);
    if (m_hWnd == hwnd && !IsWindow(hwnd)) {
        Detach();
    }
    return destroyed;
}

void CWnd::PostNcDestroy() {}

void CWnd::finishNcDestroy() {
    // Losing the main window ends the application: the posted WM_QUIT makes Run return 0 with the
    // base ExitInstance.
    if (CWinApp* app = AfxGetApp(); app != nullptr && app->m_pMainWnd == this) {
        app->m_pMainWnd = nullptr;
        PostQuitMessage(0);
    }
    if ((m_nFlags & WF_TOOLTIPS) != 0) {
        m_nFlags &= ~WF_TOOLTIPS;
        CancelToolTips();
    }
    // Must come before Detach, which clears the handle used here. A procedure installed on top by
    // someone else is left in place.
    if (m_pfnSuper != nullptr &&
        reinterpret_cast<WNDPROC>(GetWindowLongPtr(m_hWnd, GWLP_WNDPROC)) == &AfxWndProc) {
        SetWindowLongPtr(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
    }
    m_pfnSuper = nullptr;
    m_routed = false;
    Detach();
    // Has to stay the last step, since an override may delete the object.
    PostNcDestroy();
}

// ---- Messages ----------------------------------------------------------------------------------

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) {
        result = DefWindowProc(message, wParam, lParam);
    }
    return result;
}

BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    LRESULT answer = 0;
    BOOL handled = FALSE;
    // Commands and notifications leave the message entries aside and go through OnCommand and
    // OnNotify, which search by id and code.
    if (message == WM_COMMAND) {
        handled = OnCommand(wParam, lParam);
        answer = handled ? 1 : 0;
    } else if (message == WM_NOTIFY) {
        const auto* header = reinterpret_cast<const NMHDR*>(lParam);
        if (header != nullptr && header->hwndFrom != nullptr) {
            handled = OnNotify(wParam, lParam, &answer);
        }
    } else {
        // The control, whose handle is in lParam, is asked for its colours first; this window's
        // own map is tried only if it declines.
        if (isControlColour(message)) {
            handled =
                reflectToChild(reinterpret_cast<HWND>(lParam), message, wParam, lParam, &answer);
        }
        if (!handled) {
            if (const MessageMapEntry* entry =
                    FindMessageEntry(GetMessageMap(), MapEntryKind::Message, message)) {
                handled = entry->call(MessageCall{this, message, wParam, lParam, &answer, nullptr});
            }
        }
        // A handler in the map takes precedence; without one the item is offered to the control or
        // the menu hooks.
        if (!handled && (message == WM_DRAWITEM || message == WM_MEASUREITEM)) {
            handled = ownerDraw(message, lParam);
            answer = handled;
        }
    }
    if (handled && result != nullptr) {
        *result = answer;
    }
    return handled;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // For a subclassed window this is the procedure it had before, which keeps the control's
    // built-in behaviour working.
    if (m_pfnSuper != nullptr) {
        return CallWindowProc(m_pfnSuper, m_hWnd, message, wParam, lParam);
    }
    return ui::DefWindowProc(m_hWnd, message, wParam, lParam);
}

LRESULT CWnd::Default() {
    // Passes on the parameters recorded for the current message, so values a handler changed in
    // its own arguments have no effect. Outside a message it answers 0.
    const MSG* current = CurrentMessage();
    if (current == nullptr) {
        return 0;
    }
    return DefWindowProc(current->message, current->wParam, current->lParam);
}

const MSG* CWnd::GetCurrentMessage() {
    return CurrentMessage();
}

BOOL CWnd::PreTranslateMessage(MSG* msg) {
    // Tooltips only watch the message; the base never consumes it.
    if ((m_nFlags & WF_TOOLTIPS) != 0) {
        FilterToolTipMessage(msg);
    }
    return FALSE;
}

BOOL CWnd::WalkPreTranslateTree(MSG* msg) {
    // Starts at the target window and climbs. Windows without a permanent object are passed over,
    // and the first object that answers TRUE ends the walk.
    for (HWND hwnd = msg->hwnd; hwnd != nullptr;) {
        if (CWnd* wnd = FromHandlePermanent(hwnd);
            wnd != nullptr && wnd->PreTranslateMessage(msg)) {
            return TRUE;
        }
        // GetParent answers the owner of a pop-up, so without this stop the walk would go on into
        // the owner's window.
        if ((GetWindowLongPtr(hwnd, GWL_STYLE) & WS_CHILD) == 0) {
            break;  // the top-level window was the last
        }
        hwnd = ui::GetParent(hwnd);
    }
    return FALSE;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return ui::SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam,
                       std::unique_ptr<MsgPayload> payload) const {
    return ui::PostMessage(m_hWnd, message, wParam, lParam, std::move(payload));
}

void CWnd::SendMessageToDescendants(UINT message, WPARAM wParam, LPARAM lParam, BOOL deep,
                                    BOOL onlyPermanent) const {
    sendToDescendants(m_hWnd, message, wParam, lParam, deep != FALSE, onlyPermanent != FALSE);
}

// ---- Commands, notifications and reflection ----------------------------------------------------

BOOL CWnd::reflectToChild(HWND child, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // No temporary wrapper is made: a plain CWnd has no reflection handlers to run.
    CWnd* control = FromHandlePermanent(child);
    return control != nullptr && control->OnChildNotify(message, wParam, lParam, result);
}

BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    // A wParam of 0x00020065 means id 101 with code 2. Without a control the high word is ignored,
    // so menu items and accelerators arrive with the same CN_COMMAND code.
    const UINT id = LOWORD(wParam);
    const auto control = reinterpret_cast<HWND>(lParam);
    int code = HIWORD(wParam);
    if (control == nullptr) {
        code = CN_COMMAND;  // a menu or an accelerator
    } else {
        if (reflectToChild(control, WM_COMMAND, wParam, lParam, nullptr)) {
            return TRUE;  // the control took its own notification
        }
        // A control without an id cannot be matched to a command entry.
        if (id == 0) {
            return FALSE;
        }
    }
    return OnCmdMsg(id, code, nullptr, nullptr);
}

BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* result) {
    auto* header = reinterpret_cast<NMHDR*>(lParam);
    if (reflectToChild(header->hwndFrom, WM_NOTIFY, 0, lParam, result)) {
        return TRUE;
    }
    AFX_NOTIFY notify{result, header};
    // The code and WM_NOTIFY share one integer, which keeps notifications apart from WM_COMMAND
    // codes: code 0xFFFFFFFE with WM_NOTIFY 0x004E becomes 0x004EFFFE.
    return OnCmdMsg(static_cast<UINT>(header->idFrom),
                    static_cast<int>(MAKELONG(LOWORD(header->code), WM_NOTIFY)), &notify, nullptr);
}

BOOL CWnd::ownerDraw(UINT message, LPARAM lParam) {
    // Both records start with the item's kind and its control's id.
    const auto* item = reinterpret_cast<const MEASUREITEMSTRUCT*>(lParam);
    if (item == nullptr) {
        return FALSE;
    }
    // Menu items have no control window to reflect to, so the menu hooks draw or measure them if
    // installed.
    if (item->CtlType == ODT_MENU) {
        const MenuHooks* hooks = GetMenuHooks();
        return hooks != nullptr && hooks->ownerDrawMenuItem(message, lParam);
    }
    // A draw record carries the control's handle; a measure record has only its id, so the child
    // is looked up.
    const HWND control = message == WM_DRAWITEM
                             ? reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem
                             : ui::GetDlgItem(m_hWnd, static_cast<int>(item->CtlID));
    LRESULT ignored = 0;
    return reflectToChild(control, message, 0, lParam, &ignored);
}

void CWnd::OnDrawItem(int, LPDRAWITEMSTRUCT item) {
    // An item that no control or menu hook takes goes to the default procedure as the original
    // message.
    if (!ownerDraw(WM_DRAWITEM, reinterpret_cast<LPARAM>(item))) {
        Default();
    }
}

void CWnd::OnMeasureItem(int, LPMEASUREITEMSTRUCT item) {
    if (!ownerDraw(WM_MEASUREITEM, reinterpret_cast<LPARAM>(item))) {
        Default();
    }
}

BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    return ReflectChildNotify(message, wParam, lParam, result);
}

BOOL CWnd::ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    // A reflected command is searched under id 0, because the map belongs to the control itself,
    // with kReflectedBase in the high word to set it apart from ordinary codes.
    if (message == WM_COMMAND) {
        // The control's own map only: reflections are not routed on to views or documents.
        return CCmdTarget::OnCmdMsg(
            0, static_cast<int>(MAKELONG(HIWORD(wParam), kReflectedBase + WM_COMMAND)), nullptr,
            nullptr);
    }
    if (message == WM_NOTIFY) {
        auto* header = reinterpret_cast<NMHDR*>(lParam);
        // Callers may pass no result, yet handlers need somewhere to write theirs.
        LRESULT ignored = 0;
        AFX_NOTIFY notify{result != nullptr ? result : &ignored, header};
        return CCmdTarget::OnCmdMsg(
            0, static_cast<int>(MAKELONG(LOWORD(header->code), kReflectedBase + WM_NOTIFY)),
            &notify, nullptr);
    }
    if (isControlColour(message)) {
        // The offset number keeps this entry distinct from a handler the control has for the same
        // message from its own children.
        const MessageMapEntry* entry = FindMessageEntry(
            GetMessageMap(), MapEntryKind::ReflectedMessage, kReflectedBase + message);
        if (entry == nullptr) {
            return FALSE;
        }
        LRESULT brush = 0;
        // If the handler declines, FALSE lets the parent's own map answer in OnWndMsg.
        if (!entry->call(MessageCall{this, message, wParam, lParam, &brush, nullptr})) {
            return FALSE;
        }
        if (result != nullptr) {
            *result = brush;
        }
        return TRUE;
    }
    // Owner-draw messages end here untaken, so a control that draws or measures its items has to
    // override OnChildNotify.
    return FALSE;
}

}  // namespace ui
