// Dialogs from templates: creation, the dialog procedure, modal loops, the default button,
// saving and restoring the focus, dialog units and the item helpers.
#include <algorithm>
#include <cstdlib>
#include <unordered_map>

#include "framework/log/vl_log.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/base/text.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/dialog/dialog_internal.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/res/dialog_template.h"
#include "platform/ui/res/resource_module.h"

namespace ui {
namespace dialog {
namespace {

VlLogger* log() {
    static VlLogger* s_log = VlLogManager::instance().getLogger(u"ui");
    return s_log;
}

// What the layer keeps for each dialog, from just after its window is made until WM_NCDESTROY.
// `modal` says a loop is running that EndDialog must stop; `ended` tells a real result from the
// initial -1.
struct DialogState {
    HFONT font = nullptr;  // the template's font, owned
    SIZE baseUnits{0, 0};
    UINT defaultId = 0;
    HWND savedFocus = nullptr;
    bool modal = false;
    bool ended = false;
    INT_PTR result = -1;
};

std::unordered_map<HWND, DialogState>& dialogs() {
    // Allocated once and never freed, so it outlives static destruction. Adding a dialog leaves
    // pointers to other entries valid, but destroying one erases its entry; code that has sent
    // messages looks the state up again.
    static auto* s_dialogs = new std::unordered_map<HWND, DialogState>();
    return *s_dialogs;
}

DialogState* stateOf(HWND hwnd) {
    auto it = dialogs().find(hwnd);
    return it == dialogs().end() ? nullptr : &it->second;
}

// The nearest dialog made here that holds `hwnd` (not `hwnd` itself).
HWND dialogHolding(HWND hwnd) {
    for (HWND parent = hwnd == nullptr ? nullptr : GetParent(hwnd); parent != nullptr;
         parent = GetParent(parent)) {
        if (stateOf(parent) != nullptr) {
            return parent;
        }
        // A window without WS_CHILD ends the climb: GetParent would answer its owner from here,
        // and the focus would be credited to a different dialog.
        if ((GetWindowLongPtr(parent, GWL_STYLE) & WS_CHILD) == 0) {
            break;
        }
    }
    return nullptr;
}

bool isPushButton(UINT code) {
    return (code & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON)) != 0;
}

// The push buttons of a dialog, its control parents' included.
void collectPushButtons(HWND parent, std::vector<HWND>& out) {
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        if (isPushButton(DialogCode(child))) {
            out.push_back(child);
        }
        // Only control parents are entered, such as a child dialog made with DS_CONTROL, so their
        // buttons share one default frame with the outer dialog.
        if ((GetWindowLongPtr(child, GWL_EXSTYLE) & WS_EX_CONTROLPARENT) != 0) {
            collectPushButtons(child, out);
        }
    }
}

// Draws `shown` as the default push button and every other one as plain.
void showDefault(HWND dialog, HWND shown) {
    // With a null `shown` every button becomes plain. A style is sent only to a button whose
    // present kind is wrong, so the others are not redrawn.
    std::vector<HWND> buttons;
    collectPushButtons(dialog, buttons);
    for (HWND button : buttons) {
        const UINT code = DialogCode(button);
        if (button == shown && (code & DLGC_UNDEFPUSHBUTTON) != 0) {
            SendMessage(button, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        } else if (button != shown && (code & DLGC_DEFPUSHBUTTON) != 0) {
            SendMessage(button, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        }
    }
}

// The default frame follows the focus: a focused push button shows it, else the default one.
void updateDefault(HWND dialog, HWND focus) {
    // Changes the drawing only, never the stored default id. With OK as default, focus on Cancel
    // moves the frame to Cancel; focus on an edit afterwards brings it back to OK.
    if (focus != nullptr && isPushButton(DialogCode(focus))) {
        showDefault(dialog, focus);
        return;
    }
    const UINT id = DefaultId(dialog);
    showDefault(dialog, id == 0 ? nullptr : GetDlgItem(dialog, static_cast<int>(id)));
}

// Installed as the focus observer when a dialog is created. A null `gained` finds no dialog, so
// losing the focus leaves savedFocus as it was, which is what RestoreFocus needs at the next
// activation.
void focusChanged(HWND, HWND gained) {
    const HWND dialog = dialogHolding(gained);
    if (DialogState* state = stateOf(dialog)) {
        state->savedFocus = gained;
        updateDefault(dialog, gained);
    }
}

void registerClass() {
    static bool s_registered = false;
    if (s_registered) {
        return;
    }
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = CS_DBLCLKS | CS_SAVEBITS;
    wc.lpfnWndProc = DefDlgProc;
    // Room for the three DWLP_ slots; DefDlgProc reads the DLGPROC and the message result from
    // there.
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kDialogClass;
    // Stays false when registration fails, so the next creation tries again.
    s_registered = RegisterLayerClass(&wc) != 0;
}

// Messages whose DLGPROC answer is the result itself rather than DWLP_MSGRESULT.
bool answersDirectly(UINT message) {
    // The colour messages answer a brush, which must reach the sender unchanged. The range test
    // relies on their numbers being consecutive.
    return message == WM_INITDIALOG ||
           (message >= WM_CTLCOLORMSGBOX && message <= WM_CTLCOLORSTATIC);
}

// ---- Creation ----------------------------------------------------------------------------------

// The work area on the monitor `rect` lies on most: the desktop's work area cut to that monitor,
// the whole monitor when the work area misses it (or nobody answers for it).
RECT workAreaOn(const RECT& rect) {
    const RECT monitor = MonitorRectOf(rect);
    RECT work{};
    RECT onMonitor{};
    if (SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0) &&
        IntersectRect(&onMonitor, &work, &monitor)) {
        return onMonitor;
    }
    return monitor;
}

// Where a dialog of `size` (window pixels) goes.
POINT dialogPosition(const res::DialogTemplate& t, HWND parent, SIZE size, SIZE base) {
    const RECT units = res::DialogUnitsToPixels(RECT{t.x, t.y, 0, 0}, base);
    // A child is placed in its parent's client coordinates, so the template position is used as it
    // is and DS_CENTER has no effect.
    if ((t.style & WS_CHILD) != 0) {
        return POINT{units.left, units.top};
    }
    if ((t.style & DS_CENTER) != 0) {
        return CentredPosition(parent, size);
    }
    // A pop-up needs screen coordinates. If the position maps to 20, 30 pixels and the owner's
    // client area starts at 100, 200, the dialog goes to 120, 230; without an owner the work
    // area's corner is the origin.
    POINT origin{0, 0};
    if (parent != nullptr) {
        ClientToScreen(parent, &origin);
    } else {
        RECT area{};
        SystemParametersInfo(SPI_GETWORKAREA, 0, &area, 0);
        origin = POINT{area.left, area.top};
    }
    return POINT{origin.x + units.left, origin.y + units.top};
}

bool createControls(HWND dlg, const res::DialogTemplate& t, HINSTANCE module, HFONT font,
                    SIZE base) {
    for (const res::DialogItemTemplate& item : t.items) {
        // Both corners are converted, not the width and height, so controls that meet at one edge
        // in dialog units also meet in pixels.
        const RECT r = res::DialogUnitsToPixels(
            RECT{item.x, item.y, item.x + item.cx, item.y + item.cy}, base);
        // WS_CHILD is added whatever the template says, and the menu argument carries the control
        // id, as the platform does for child windows.
        const HWND control = CreateWindowEx(
            item.exStyle | WS_EX_NOPARENTNOTIFY, item.className.c_str(), item.text.c_str(),
            item.style | WS_CHILD, r.left, r.top, r.right - r.left, r.bottom - r.top, dlg,
            reinterpret_cast<HMENU>(static_cast<UINT_PTR>(item.id)), module, nullptr);
        if (control == nullptr) {
            VL_LOG(log(), kLogError,
                   u"dialog control " << item.id << u" of class \"" << item.className
                                      << u"\" could not be created");
            // Controls made so far are left in place; the caller destroys the dialog and they go
            // with it.
            return false;
        }
        // The font is lent, not given: the dialog's state owns it, and no control may delete it.
        SendMessage(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
    return true;
}

// The first push button drawn as the default is the dialog's default.
UINT initialDefault(HWND dlg) {
    // Needs the controls to exist already. The answer 0 means no default button.
    std::vector<HWND> buttons;
    collectPushButtons(dlg, buttons);
    for (HWND button : buttons) {
        if ((DialogCode(button) & DLGC_DEFPUSHBUTTON) != 0) {
            return static_cast<UINT>(GetDlgCtrlID(button));
        }
    }
    return 0;
}

void show(HWND dlg) {
    // A child dialog is shown without being activated, so the active window and its focus stay
    // where they are.
    if ((GetWindowLongPtr(dlg, GWL_STYLE) & WS_CHILD) != 0) {
        ShowWindow(dlg, SW_SHOWNA);
        return;
    }
    ShowWindow(dlg, SW_SHOWNORMAL);
    // Activation can be refused or passed on; the focus is moved only if this dialog really became
    // the active window.
    if (GetActiveWindow() == dlg) {
        RestoreFocus(dlg);
    }
}

}  // namespace

POINT CentredPosition(HWND owner, SIZE size) {
    RECT area{};
    RECT work{};
    // A window whose rectangle cannot be read is treated like no owner, and the first monitor is
    // used.
    if (owner != nullptr && GetWindowRect(owner, &area)) {
        work = workAreaOn(area);
        // A frame hidden to the tray or minimised shows nothing to centre on.
        if (!IsWindowVisible(owner) || IsIconic(owner)) {
            area = work;
        }
    } else {
        work = workAreaOn(MonitorRects().front());
        area = work;
    }
    // For an owner spanning 100 to 900 across and 100 to 700 down, a dialog of 300 by 200 goes to
    // 350, 300.
    POINT at{area.left + (area.right - area.left - size.cx) / 2,
             area.top + (area.bottom - area.top - size.cy) / 2};
    // Inside the work area, the top-left corner (and with it the caption) first when the dialog
    // is larger than it.
    at.x = std::max<LONG>(work.left, std::min<LONG>(at.x, work.right - size.cx));
    // The maximum is taken last so that the top edge wins: with a work area 0 to 1000 high and a
    // dialog of 1200, the minimum gives -200 and the maximum brings it back to 0.
    at.y = std::max<LONG>(work.top, std::min<LONG>(at.y, work.bottom - size.cy));
    return at;
}

void FocusControl(HWND container, HWND control) {
    if (control == nullptr) {
        return;
    }
    DialogState* state = stateOf(container);
    // Taking the focus now would pull it from the active window. The choice is stored instead, and
    // the default frame is already drawn as if it had been made; RestoreFocus carries it out on
    // activation.
    if (state != nullptr && GetActiveWindow() != GetAncestor(container, GA_ROOT)) {
        state->savedFocus = control;
        updateDefault(container, control);
        return;
    }
    SetFocus(control);
    // Controls that understand EM_SETSEL get all their text selected, so typing replaces it.
    if ((DialogCode(control) & DLGC_HASSETSEL) != 0) {
        SendMessage(control, EM_SETSEL, 0, -1);
    }
}

bool RestoreFocus(HWND dialog) {
    const HWND focus = GetFocus();
    // A control that already has the focus keeps it, so repeated activation messages do no harm.
    if (focus != nullptr && IsChild(dialog, focus)) {
        return true;
    }
    DialogState* state = stateOf(dialog);
    HWND target = state == nullptr ? nullptr : state->savedFocus;
    // The remembered control may have been destroyed, moved elsewhere, hidden or disabled since;
    // the first tab stop then takes its place.
    if (target == nullptr || !IsWindow(target) || !IsChild(dialog, target) ||
        !IsWindowVisible(target) || !IsWindowEnabled(target)) {
        target = GetNextDlgTabItem(dialog, nullptr, FALSE);
    }
    if (target != nullptr) {
        SetFocus(target);
    }
    // Asked again because focus handlers may have sent the focus elsewhere, or there was no target
    // at all.
    const HWND now = GetFocus();
    return now != nullptr && IsChild(dialog, now);
}

UINT DefaultId(HWND dialog) {
    // Asked by message rather than read from the state, so a DLGPROC can supply its own default.
    // The high word marks a valid answer; without DC_HASDEFID the low word is ignored.
    const LRESULT answer = SendMessage(dialog, DM_GETDEFID, 0, 0);
    return HIWORD(answer) == DC_HASDEFID ? LOWORD(answer) : 0;
}

UINT DialogCode(HWND control, MSG* msg) {
    // The key travels in wParam and the message in lParam, so a control can decide for each key;
    // without a message both are 0.
    return static_cast<UINT>(SendMessage(control, WM_GETDLGCODE, msg == nullptr ? 0 : msg->wParam,
                                         reinterpret_cast<LPARAM>(msg)));
}

bool WantsReturn(HWND control) {
    const DWORD style = static_cast<DWORD>(GetWindowLongPtr(control, GWL_STYLE));
    std::u16string name = ClassNameOf(control);
    // Class names compare without regard to case, so "Edit" and "EDIT" must both match.
    for (char16_t& c : name) {
        c = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    }
    // Ctrl+Enter always breaks the line of a multi-line edit.
    const bool ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
    return name == u"edit" && (style & ES_MULTILINE) != 0 && ((style & ES_WANTRETURN) != 0 || ctrl);
}

}  // namespace dialog

using namespace dialog;

// ---- The dialog procedure ----------------------------------------------------------------------

namespace {

LRESULT defaultProcessing(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Null while CreateWindowEx is still running, since the state is added only once it returns,
    // and for a window whose state is gone.
    DialogState* state = stateOf(hwnd);
    switch (message) {
        case WM_INITDIALOG:
            // Reached only without a DLGPROC; TRUE asks the creation code to focus the first tab
            // stop.
            return TRUE;
        case WM_ERASEBKGND: {
            const auto dc = reinterpret_cast<HDC>(wParam);
            // The dialog asks itself, so its DLGPROC or a subclass can choose the brush. A null
            // answer falls back to the default procedure's brush.
            auto brush = reinterpret_cast<HBRUSH>(
                SendMessage(hwnd, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hwnd)));
            if (brush == nullptr) {
                brush = reinterpret_cast<HBRUSH>(
                    DefWindowProc(hwnd, WM_CTLCOLORDLG, wParam, reinterpret_cast<LPARAM>(hwnd)));
            }
            RECT client{};
            GetClientRect(hwnd, &client);
            FillRect(dc, &client, brush);
            return 1;
        }
        case WM_CLOSE:
            // Posted, not sent, so the dialog is not ended from inside its WM_CLOSE handling.
            // lParam is null when there is no Cancel button.
            PostMessage(hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                        reinterpret_cast<LPARAM>(GetDlgItem(hwnd, IDCANCEL)));
            return 0;
        case WM_ACTIVATE:
            // Nothing to save on deactivation: focusChanged has recorded each control as it gained
            // the focus.
            if (LOWORD(wParam) != WA_INACTIVE) {
                RestoreFocus(hwnd);
            }
            return 0;
        case WM_SETFOCUS:
            RestoreFocus(hwnd);
            return 0;
        case WM_NEXTDLGCTL: {
            HWND target = reinterpret_cast<HWND>(wParam);
            // A zero low word makes wParam a direction, nonzero meaning backwards from the focused
            // control; otherwise wParam is the handle of the control to focus.
            if (LOWORD(lParam) == 0) {
                target = GetNextDlgTabItem(hwnd, GetFocus(), wParam != 0);
            }
            FocusControl(hwnd, target);
            return 0;
        }
        case DM_GETDEFID:
            if (state == nullptr || state->defaultId == 0) {
                return 0;
            }
            return MAKELRESULT(state->defaultId, DC_HASDEFID);
        case DM_SETDEFID:
            if (state != nullptr) {
                state->defaultId = static_cast<UINT>(wParam);
                // Redrawn from the present focus, so a focused push button keeps the frame even if
                // another id was just made the default.
                updateDefault(hwnd, GetFocus());
            }
            return TRUE;
        case WM_NCDESTROY: {
            if (state != nullptr) {
                // Copied out first, because erasing the entry ends the state it points to. The
                // controls are destroyed before this message arrives, so none still uses the font.
                const HFONT font = state->font;
                dialogs().erase(hwnd);
                DeleteObject(font);
            }
            return DefWindowProc(hwnd, message, wParam, lParam);
        }
        default:
            return DefWindowProc(hwnd, message, wParam, lParam);
    }
}

}  // namespace

LRESULT DefDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // Messages sent during CreateWindowEx find no state and skip the DLGPROC, which therefore sees
    // neither WM_NCCREATE nor WM_CREATE.
    const auto proc = stateOf(hwnd) == nullptr
                          ? nullptr
                          : reinterpret_cast<DLGPROC>(GetWindowLongPtr(hwnd, DWLP_DLGPROC));
    if (proc != nullptr) {
        const INT_PTR answer = proc(hwnd, message, wParam, lParam);
        // WM_INITDIALOG is returned even when 0, since FALSE has a meaning of its own there: leave
        // the focus alone. A 0 for a colour message means unhandled and goes on to the default.
        if (message == WM_INITDIALOG || (answer != 0 && answersDirectly(message))) {
            return answer;
        }
        // The DLGPROC may have destroyed the window, so neither its slots nor the default
        // processing may be used after that.
        if (!IsWindow(hwnd)) {
            return 0;
        }
        if (answer != 0) {
            return GetWindowLongPtr(hwnd, DWLP_MSGRESULT);
        }
    }
    return defaultProcessing(hwnd, message, wParam, lParam);
}

BOOL IsDialogWindow(HWND hwnd) {
    return stateOf(hwnd) != nullptr ? TRUE : FALSE;
}

// ---- Creation ----------------------------------------------------------------------------------

HWND CreateDialogIndirectParam(HINSTANCE module, const res::DialogTemplate* t, HWND parent,
                               DLGPROC proc, LPARAM init) {
    if (!core::CheckUiThread("CreateDialogIndirectParam") || t == nullptr) {
        return nullptr;
    }
    EnsureStandardControls();
    registerClass();
    core::SetFocusObserver(&focusChanged);
    const LOGFONTW logFont = res::TemplateLogFont(*t);
    HFONT font = CreateFontIndirect(&logFont);
    if (font == nullptr) {
        return nullptr;
    }
    const SIZE base = gdi::DialogBaseUnits(font);
    // Kept hidden until the controls exist and WM_INITDIALOG has run; the template's own flag is
    // consulted again at the end.
    DWORD style = t->style & ~WS_VISIBLE;
    DWORD exStyle = t->exStyle;
    exStyle |= (t->style & DS_MODALFRAME) != 0 ? WS_EX_DLGMODALFRAME : 0;
    exStyle |= (t->style & DS_CONTROL) != 0 ? WS_EX_CONTROLPARENT : 0;
    if ((style & WS_CHILD) == 0) {
        style |= WS_POPUP;  // dialogs never get the overlapped window's forced caption
    }
    // The template gives the client size, so the frame is added around it. A client 300 wide with
    // 3 pixels of frame on each side becomes -3 to 303, hence the subtraction below that gives
    // 306.
    RECT frame = res::DialogUnitsToPixels(RECT{0, 0, t->cx, t->cy}, base);
    AdjustWindowRectEx(&frame, style, FALSE, exStyle);
    const SIZE size{frame.right - frame.left, frame.bottom - frame.top};
    // Only a top-level window can own a pop-up, so a control passed as parent stands for its root
    // window. A child dialog keeps the parent it was given.
    const HWND owner =
        parent != nullptr && (style & WS_CHILD) == 0 ? GetAncestor(parent, GA_ROOT) : parent;
    const POINT at = dialogPosition(*t, owner, size, base);
    const HWND dlg =
        CreateWindowEx(exStyle, kDialogClass, t->caption.c_str(), style, at.x, at.y, size.cx,
                       size.cy, owner, nullptr, module, reinterpret_cast<void*>(init));
    if (dlg == nullptr) {
        // No state owns the font yet, so it has to be deleted here.
        DeleteObject(font);
        return nullptr;
    }
    // From here on the state owns the font, and WM_NCDESTROY frees it on every later exit that
    // destroys the dialog.
    DialogState& state = dialogs()[dlg];
    state.font = font;
    state.baseUnits = base;
    // Set before any further message is sent; the DLGPROC thus sees WM_SETFONT before there are
    // controls and before WM_INITDIALOG.
    SetWindowLongPtr(dlg, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(proc));
    SendMessage(dlg, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (!createControls(dlg, *t, module, font, base)) {
        DestroyWindow(dlg);
        return nullptr;
    }
    // Looked up afresh, because creating controls runs window procedures that could have destroyed
    // the dialog.
    if (DialogState* s = stateOf(dlg)) {
        s->defaultId = initialDefault(dlg);
    }
    const HWND first = GetNextDlgTabItem(dlg, nullptr, FALSE);
    const LRESULT focusFirst =
        SendMessage(dlg, WM_INITDIALOG, reinterpret_cast<WPARAM>(first), init);
    if (!IsWindow(dlg)) {
        return nullptr;
    }
    // A 0 answer means the handler chose the focus itself. The handler may also have destroyed the
    // first control.
    if (focusFirst != 0 && first != nullptr && IsWindow(first)) {
        FocusControl(dlg, first);
    }
    if ((t->style & WS_VISIBLE) != 0) {
        show(dlg);
    }
    return IsWindow(dlg) ? dlg : nullptr;
}

HWND CreateDialogParam(HINSTANCE module, UINT id, HWND parent, DLGPROC proc, LPARAM init) {
    // A null template is refused by the function called, so an unknown id ends as a null window.
    return CreateDialogIndirectParam(module, FindDialogTemplate(module, id), parent, proc, init);
}

INT_PTR RunDialogLoop(HWND dialog, const std::function<BOOL(MSG*)>& preTranslate) {
    DialogState* state = stateOf(dialog);
    if (!core::CheckUiThread("RunDialogLoop") || state == nullptr) {
        return -1;
    }
    // Tells EndDialog that there is an owner to enable and a loop to stop.
    state->modal = true;
    // A dialog ended already in WM_INITDIALOG is not shown here and runs no loop; its result is
    // answered at once.
    if (!state->ended && (GetWindowLongPtr(dialog, GWL_STYLE) & WS_VISIBLE) == 0) {
        show(dialog);
    }
    // Showing runs handlers that may end or destroy the dialog, so the state is fetched again
    // before the loop is entered.
    if ((state = stateOf(dialog)) != nullptr && !state->ended) {
        if (preTranslate) {
            RunModalLoop(dialog, preTranslate);
        } else {
            RunModalLoop(dialog, [dialog](MSG* msg) { return IsDialogMessage(dialog, msg); });
        }
    }
    // A dialog destroyed during the loop has no state left, and one whose loop stopped without
    // EndDialog is not marked as ended; both answer -1.
    state = stateOf(dialog);
    return state != nullptr && state->ended ? state->result : -1;
}

INT_PTR DialogBoxIndirectParam(HINSTANCE module, const res::DialogTemplate* t, HWND owner,
                               DLGPROC proc, LPARAM init) {
    const HWND dialog = CreateDialogIndirectParam(module, t, owner, proc, init);
    if (dialog == nullptr) {
        return -1;
    }
    const INT_PTR result = RunDialogLoop(dialog);
    // Comes after the result is read, because destroying the window erases the state that holds
    // it.
    DestroyWindow(dialog);
    return result;
}

INT_PTR DialogBoxParam(HINSTANCE module, UINT id, HWND owner, DLGPROC proc, LPARAM init) {
    return DialogBoxIndirectParam(module, FindDialogTemplate(module, id), owner, proc, init);
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    DialogState* state = core::CheckUiThread("EndDialog") ? stateOf(dialog) : nullptr;
    if (state == nullptr) {
        return FALSE;
    }
    // Recorded before the window is hidden, since hiding runs handlers. The window itself stays
    // alive, and whoever made it destroys it.
    state->ended = true;
    // RunDialogLoop answers this copy, which keeps the full width; the loop is only passed an int.
    state->result = result;
    if (state->modal) {
        // The owner comes back first, so that hiding the dialog activates it.
        const HWND owner = GetWindow(dialog, GW_OWNER);
        if (owner != nullptr) {
            EnableWindow(owner, TRUE);
        }
        ShowWindow(dialog, SW_HIDE);
        EndModalLoop(dialog, static_cast<int>(result));
    } else {
        ShowWindow(dialog, SW_HIDE);
    }
    return TRUE;
}

// ---- Geometry ----------------------------------------------------------------------------------

BOOL MapDialogRect(HWND dialog, RECT* rect) {
    const DialogState* state = stateOf(dialog);
    if (state == nullptr || rect == nullptr) {
        return FALSE;
    }
    *rect = res::DialogUnitsToPixels(*rect, state->baseUnits);
    return TRUE;
}

LONG GetDialogBaseUnits() {
    const SIZE base = gdi::DialogBaseUnits(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)));
    // Base units of 8 by 16 pack to 16 * 65536 + 8 = 1048584.
    return static_cast<LONG>(
        MAKELONG(static_cast<unsigned>(base.cx), static_cast<unsigned>(base.cy)));
}

// ---- Items -------------------------------------------------------------------------------------

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam) {
    const HWND item = GetDlgItem(dialog, id);
    return item == nullptr ? 0 : SendMessage(item, message, wParam, lParam);
}

BOOL SetDlgItemText(HWND dialog, int id, LPCWSTR text) {
    const HWND item = GetDlgItem(dialog, id);
    return item != nullptr && SetWindowText(item, text) ? TRUE : FALSE;
}

UINT GetDlgItemText(HWND dialog, int id, LPWSTR buffer, int size) {
    const HWND item = GetDlgItem(dialog, id);
    if (item == nullptr) {
        if (buffer != nullptr && size > 0) {
            // An empty string keeps the caller from reading old buffer contents when the item is
            // missing.
            buffer[0] = 0;
        }
        return 0;
    }
    return static_cast<UINT>(GetWindowText(item, buffer, size));
}

std::u16string DlgItemText(HWND dialog, int id) {
    const HWND item = GetDlgItem(dialog, id);
    return item == nullptr ? std::u16string() : WindowText(item);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned) {
    // The same bits read two ways: 4294967295 is written as "-1" when signed and in full when not.
    const std::string digits =
        isSigned ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    const std::u16string text(digits.begin(), digits.end());
    return SetDlgItemText(dialog, id, text.c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned) {
    const std::u16string text = DlgItemText(dialog, id);
    std::size_t i = 0;
    while (i < text.size() && text[i] == u' ') {
        ++i;
    }
    bool negative = false;
    // A sign is accepted only for signed numbers; in "-5" read as unsigned no digit is found at
    // the minus, and the text is refused.
    if (isSigned && i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    const std::size_t digitsStart = i;
    long long value = 0;
    bool inRange = true;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        value = value * 10 + (text[i] - u'0');
        inRange = inRange && value <= (isSigned ? 2147483648LL : 4294967295LL);
        // Holding the value just above the unsigned range keeps long input from overflowing.
        // "99999999999" is cut to 4294967296 at its tenth digit, and inRange, once false, stays
        // false.
        value = std::min(value, 4294967296LL);
        ++i;
    }
    const bool digitsFound = i > digitsStart;
    while (i < text.size() && text[i] == u' ') {
        ++i;
    }
    // The digit loop admits 2147483648 for signed text because it is valid after a minus; without
    // one it is rejected here.
    if (negative) {
        value = -value;
    } else if (isSigned && value > 2147483647LL) {
        inRange = false;
    }
    const bool ok = digitsFound && i == text.size() && inRange;
    if (translated != nullptr) {
        *translated = ok ? TRUE : FALSE;
    }
    // A negative number comes back as its unsigned bit pattern, -5 as 4294967291, for the caller
    // to cast. Failure also answers 0, so only `translated` tells it from a real zero.
    return ok ? static_cast<UINT>(value) : 0;
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
    const HWND item = GetDlgItem(dialog, id);
    if (item == nullptr) {
        return FALSE;
    }
    SendMessage(item, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
    // A missing button reads as 0, the same as an unchecked one.
    return static_cast<UINT>(SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
    // Ids in the range without a control are skipped, and a `check` outside the range leaves every
    // button unchecked.
    for (int id = first; id <= last; ++id) {
        if (HWND item = GetDlgItem(dialog, id)) {
            SendMessage(item, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
        }
    }
    return TRUE;
}

}  // namespace ui
