/*
 * Keeps one notification-area icon with its tooltip, balloons and menu, and moves windows to and
 * from the tray. All shell calls share the structure m_tnd, whose uFlags say which fields a call
 * carries, so each operation sets them anew. m_hidden, m_removed and m_showPending record what the
 * shell holds; a removed icon also counts as hidden. The object's own unseen window receives the
 * menu timer and the taskbar broadcasts, while the icon's mouse messages go to the owner's window
 * if there is one and are handled in OnTrayNotification. Create must come first, since it decides
 * m_enabled.
 */
#include "ui/tray/c_system_tray.h"

#include <algorithm>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/registered.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/window.h"
#include "platform/ui/menu/c_menu.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/message_map.h"
#include "platform/ui/shell/shell_api.h"

using namespace ui;

namespace {

// Registered once; the static gives the message map a reference that stays valid for the life of
// the program.
const UINT& taskbarCreatedMessage() {
    static const UINT message = RegisterWindowMessage(u"TaskbarCreated");
    return message;
}

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

// The pop-up that windows hidden to the tray belong to while they are away: an owned window
// has no taskbar button. Made on first use and again after the old one was destroyed.
HWND trayParking() {
    static HWND parking = nullptr;
    if (parking == nullptr || !IsWindow(parking)) {
        // The tool-window style and the lack of WS_VISIBLE keep the parking window itself off the
        // taskbar and the screen.
        parking = CreateWindowEx(WS_EX_TOOLWINDOW, AfxRegisterWndClass(0), u"", WS_POPUP, 0, 0, 0,
                                 0, nullptr, nullptr, nullptr, nullptr);
    }
    return parking;
}

}  // namespace

// Copies at most capacity - 1 units and returns how many. With capacity 4, two letters followed by
// a surrogate pair give n = 3; the last unit copied would be half a pair, so n drops to 2.
std::size_t CopyNotifyField(char16_t* field, std::size_t capacity, std::u16string_view text) {
    if (capacity == 0) {
        return 0;
    }
    std::size_t n = std::min(text.size(), capacity - 1);
    if (n > 0 && n < text.size() && isHighSurrogate(text[n - 1])) {
        --n;  // the pair's second half would not fit
    }
    std::copy_n(text.begin(), n, field);
    // Clears the whole rest of the field, which ends the string and leaves nothing of a longer
    // earlier text.
    std::fill(field + n, field + capacity, u'\0');
    return n;
}

CSystemTray::CSystemTray() = default;

CSystemTray::~CSystemTray() {
    // The shell knows the icon by window and id, and that window may be our own, so the icon goes
    // before the window does.
    RemoveIcon();
    if (GetSafeHwnd() != nullptr) {
        DestroyWindow();
    }
}

const MessageMap* CSystemTray::GetThisMessageMap() {
    static const MessageMap map{
        CWnd::GetThisMessageMap(),
        {OnWmTimer(&CSystemTray::OnTimer), OnWmSettingChange(&CSystemTray::OnSettingChange),
         OnRegistered(taskbarCreatedMessage(), &CSystemTray::OnTaskbarCreated)}};
    return &map;
}

const MessageMap* CSystemTray::GetMessageMap() const {
    return GetThisMessageMap();
}

bool CSystemTray::Create(CWnd* owner, std::u16string_view tooltip, HICON icon, bool hidden) {
    // The low byte is the major version, and a clear top bit means the NT line. Version 4 is
    // enough for an icon; balloons and the hidden state need NT with a major version above 4.
    const DWORD version = GetVersion();
    m_enabled = (version & 0xFF) >= 4;
    if (!m_enabled) {
        return false;
    }
    const bool nt = (version & 0x80000000u) == 0;
    m_showBalloons = nt && (version & 0xFF) > 4;

    // A top-level pop-up rather than a message-only window, because only top-level windows receive
    // broadcasts such as TaskbarCreated. A second Create keeps the window.
    if (GetSafeHwnd() == nullptr &&
        !CreateEx(0, AfxRegisterWndClass(0), u"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr)) {
        return false;
    }
    m_tnd = NOTIFYICONDATAW{};
    m_tnd.hWnd =
        owner != nullptr && owner->GetSafeHwnd() != nullptr ? owner->GetSafeHwnd() : GetSafeHwnd();
    m_tnd.uID = kIconId;
    m_tnd.hIcon = icon;
    m_tnd.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_tnd.uCallbackMessage = kCallbackMessage;
    CopyNotifyField(m_tnd.szTip, std::size(m_tnd.szTip), tooltip);
    // Where the shell knows hidden icons, the icon is added hidden and never flashes up; elsewhere
    // it is added and then taken away by HideIcon.
    const bool addedHidden = hidden && m_showBalloons;
    if (addedHidden) {
        m_tnd.uFlags |= NIF_STATE;
        m_tnd.dwState = NIS_HIDDEN;
        m_tnd.dwStateMask = NIS_HIDDEN;
    }

    const bool added = addIcon();
    // A failed add is not an error to the caller: Create still returns true, and the pending flag
    // makes reinstall try again when a taskbar appears.
    m_hidden = m_removed = m_showPending = !added;
    if (added && addedHidden) {
        m_hidden = true;
    } else if (added && hidden) {
        HideIcon();
    }
    return true;
}

bool CSystemTray::addIcon() {
    if (!Shell_NotifyIconW(NIM_ADD, &m_tnd)) {
        return false;
    }
    // Later calls overwrite uFlags, so reinstall needs this copy to repeat the add.
    m_lastAddFlags = m_tnd.uFlags;
    return true;
}

bool CSystemTray::ShowIcon() {
    if (!m_enabled) {
        return false;
    }
    if (m_removed) {
        // Adding fails while an icon with the same window and id exists, so any leftover goes
        // first; the result of the delete does not matter.
        Shell_NotifyIconW(NIM_DELETE, &m_tnd);  // a stale icon of an earlier add
        m_tnd.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        if (addIcon()) {
            m_hidden = m_removed = m_showPending = false;
        }
    } else if (m_hidden) {
        if (m_showBalloons) {
            // The tooltip set while hidden goes along.
            m_tnd.uFlags = NIF_STATE | NIF_TIP;
            // Only bits in dwStateMask are changed, so a zero state under this mask clears the
            // hidden bit alone.
            m_tnd.dwState = 0;
            m_tnd.dwStateMask = NIS_HIDDEN;
            if (Shell_NotifyIconW(NIM_MODIFY, &m_tnd)) {
                m_hidden = false;
            }
        } else if (addIcon()) {
            m_hidden = false;
        }
    }
    return !m_hidden;
}

bool CSystemTray::HasLiveHost() const {
    return m_enabled && !m_removed && IsBackendOpen() && CurrentBackend().trayAvailable();
}

bool CSystemTray::HideIcon() {
    // An icon already hidden or removed needs no call, and the result is then true as well.
    if (m_enabled && !m_removed && !m_hidden) {
        if (m_showBalloons) {
            m_tnd.uFlags = NIF_STATE;
            m_tnd.dwState = NIS_HIDDEN;
            m_tnd.dwStateMask = NIS_HIDDEN;
            if (Shell_NotifyIconW(NIM_MODIFY, &m_tnd)) {
                m_hidden = true;
            }
        } else if (Shell_NotifyIconW(NIM_DELETE, &m_tnd)) {
            m_hidden = true;
        }
    }
    return m_hidden;
}

void CSystemTray::RemoveIcon() {
    // Cleared even if there is no icon to delete; otherwise the next taskbar broadcast would add
    // the icon after all.
    m_showPending = false;
    if (m_enabled && !m_removed) {
        m_tnd.uFlags = 0;
        if (Shell_NotifyIconW(NIM_DELETE, &m_tnd)) {
            m_hidden = m_removed = true;
        }
    }
}

bool CSystemTray::SetTooltipText(std::u16string_view text) {
    if (!m_enabled) {
        return false;
    }
    CopyNotifyField(m_tnd.szTip, std::size(m_tnd.szTip), text);
    // The text is only stored for now; ShowIcon sends it with NIF_TIP.
    if (m_hidden) {
        return true;
    }
    m_tnd.uFlags = NIF_TIP;
    return Shell_NotifyIconW(NIM_MODIFY, &m_tnd) != FALSE;
}

bool CSystemTray::ShowBalloon(std::u16string_view text, std::u16string_view title) {
    if (!m_enabled || !m_showBalloons) {
        return false;
    }
    // Texts too long for the fixed fields are cut, not refused.
    CopyNotifyField(m_tnd.szInfo, std::size(m_tnd.szInfo), text);
    CopyNotifyField(m_tnd.szInfoTitle, std::size(m_tnd.szInfoTitle), title);
    m_tnd.dwInfoFlags = NIIF_INFO;
    m_tnd.uTimeout = kBalloonTimeoutMs;
    m_tnd.uFlags = NIF_INFO;
    const bool shown = Shell_NotifyIconW(NIM_MODIFY, &m_tnd) != FALSE;
    // Later modifications carry no balloon.
    CopyNotifyField(m_tnd.szInfo, std::size(m_tnd.szInfo), u"");
    m_tnd.uFlags = 0;
    return shown;
}

// Falls back from the explicit target to the application's main window, then to the window that
// gets the icon's messages.
CWnd* CSystemTray::GetTargetWnd() const {
    if (m_target != nullptr) {
        return m_target;
    }
    if (CWnd* main = AfxGetMainWnd()) {
        return main;
    }
    return CWnd::FromHandle(m_tnd.hWnd);
}

// Returns 1 for messages of this icon and 0 for another id or when there is no target. A double
// click arrives as down, up, double click, up: the first up starts the menu timer, the double
// click stops it and sets m_clickPending, and that flag makes the last up do nothing.
LRESULT CSystemTray::OnTrayNotification(WPARAM id, LPARAM mouseMessage) {
    if (id != m_tnd.uID) {
        return 0;
    }
    CWnd* target = GetTargetWnd();
    if (target == nullptr) {
        return 0;
    }
    switch (static_cast<UINT>(mouseMessage)) {
        case WM_LBUTTONDOWN:
            m_clickPending = false;
            break;
        case WM_LBUTTONUP:
            // The up that ends a double click opens nothing.
            if (!m_clickPending) {
                // The position is taken now because the pointer may have moved by the time the
                // timer opens the menu.
                GetCursorPos(&m_menuPoint);
                SetTimer(kMenuTimer, kMenuDelayMs);
            }
            m_clickPending = false;
            break;
        case WM_RBUTTONUP:
            GetCursorPos(&m_menuPoint);
            ShowTrayMenu();
            break;
        case WM_LBUTTONDBLCLK: {
            KillTimer(kMenuTimer);
            m_clickPending = true;
            target->SetForegroundWindow();
            CMenu menu;
            if (menu.LoadMenu(kIconId)) {
                if (CMenu* popup = menu.GetSubMenu(0)) {
                    // m_defaultMenuItem is a position in the popup, the same item ShowTrayMenu
                    // marks as default, so a double click runs the entry the menu highlights.
                    target->PostMessage(WM_COMMAND, popup->GetMenuItemID(m_defaultMenuItem), 0);
                }
                menu.DestroyMenu();
            }
            break;
        }
        default:
            break;
    }
    return 1;
}

void CSystemTray::OnTimer(UINT_PTR id) {
    if (id != kMenuTimer) {
        Default();
        return;
    }
    // A window timer repeats, and the menu runs its own message loop, so the timer has to stop
    // before the menu opens.
    KillTimer(kMenuTimer);
    ShowTrayMenu();
}

void CSystemTray::ShowTrayMenu() {
    CWnd* target = GetTargetWnd();
    CMenu menu;
    if (target == nullptr || !menu.LoadMenu(kIconId)) {
        return;
    }
    if (CMenu* popup = menu.GetSubMenu(0)) {
        popup->SetDefaultItem(m_defaultMenuItem, TRUE);
        // Without the foreground, the menu would not close when the user clicks elsewhere.
        target->SetForegroundWindow();
        popup->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, m_menuPoint.x, m_menuPoint.y,
                              target);
        // Lets the menu's owner finish with the menu before the next message.
        target->PostMessage(WM_NULL, 0, 0);
    }
    menu.DestroyMenu();
}

// The shell broadcasts this when it creates its taskbar, for example after Explorer restarts.
LRESULT CSystemTray::OnTaskbarCreated(WPARAM, LPARAM) {
    reinstall();
    return 0;
}

void CSystemTray::OnSettingChange(UINT flags, LPCWSTR) {
    if (flags == SPI_SETWORKAREA) {
        reinstall();
    }
}

// A new host knows none of the old icons. An icon whose first add failed (no host then) is
// added now; a hidden one is not put into the new host but counts as removed, so that
// ShowIcon adds it instead of modifying an icon the host never had.
void CSystemTray::reinstall() {
    if (!m_enabled) {
        return;
    }
    // ShowIcon clears the pending flag only on success, so a failed try is repeated at the next
    // call.
    if (m_showPending) {
        ShowIcon();
        return;
    }
    if (m_removed) {
        return;
    }
    if (m_hidden) {
        m_removed = true;
        return;
    }
    // uFlags may hold just the part the last modification needed, or 0 after a balloon, so the
    // flags of the last add are put back.
    m_tnd.uFlags = m_lastAddFlags;
    if (!addIcon()) {
        // m_showPending stays false here, so later broadcasts leave the icon alone and only
        // ShowIcon adds it again.
        m_hidden = m_removed = true;
    }
}

bool CSystemTray::animationsOn() {
    ANIMATIONINFO animation{};
    // The call needs the structure's size filled in beforehand.
    animation.cbSize = sizeof animation;
    return SystemParametersInfo(SPI_GETANIMATION, sizeof animation, &animation, 0) &&
           animation.iMinAnimate != 0;
}

// Finds the screen rectangle that window animations shrink to or grow from. It starts from the
// taskbar window's rectangle and narrows it by the children found; without that window it
// estimates from the taskbar's position, and failing that from the corner of the work area.
CRect CSystemTray::GetTrayRect() {
    if (HWND tray = FindWindow(u"Shell_TrayWnd", nullptr)) {
        CRect rect;
        ui::GetWindowRect(tray, &rect);
        // The notification area itself, without the clock.
        for (HWND child = ui::GetWindow(tray, GW_CHILD); child != nullptr;
             child = ui::GetWindow(child, GW_HWNDNEXT)) {
            std::u16string name(64, u'\0');
            // Cuts the buffer to the length reported; a failed call reports 0 and leaves a name
            // that matches neither class.
            name.resize(GetClassName(child, name.data(), static_cast<int>(name.size())));
            if (name == u"TrayNotifyWnd") {
                ui::GetWindowRect(child, &rect);
            } else if (name == u"TrayClockWClass") {
                CRect clock;
                ui::GetWindowRect(child, &clock);
                // A clock ending well above the area's bottom is stacked over the icons, so the
                // top moves down. With both bottoms at 1080 the clock is beside them, and its left
                // edge becomes the right end.
                if (clock.bottom < rect.bottom - 5) {
                    rect.top = clock.bottom;  // vertical taskbar
                } else {
                    rect.right = clock.left;
                }
                break;
            }
        }
        return rect;
    }
    APPBARDATA bar;
    if (SHAppBarMessage(ABM_GETTASKBARPOS, &bar) != 0) {
        const RECT& t = bar.rc;
        if (bar.uEdge == ABE_LEFT || bar.uEdge == ABE_RIGHT) {
            // Assumes an 84-pixel strip near the taskbar's end: a horizontal bar ending at x 1920
            // gives 1820 to 1904 at full bar height.
            return CRect(t.left, t.bottom - 100, t.right, t.bottom - 16);
        }
        return CRect(t.right - 100, t.top, t.right - 16, t.bottom);
    }
    RECT work{};
    SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
    return CRect(work.right - 150, work.bottom - 30, work.right, work.bottom);
}

void CSystemTray::MinimiseToTray(CWnd* wnd) {
    if (wnd == nullptr || wnd->GetSafeHwnd() == nullptr) {
        return;
    }
    // Drawn while the window is still in place, and only if the user has minimise animations on.
    if (animationsOn()) {
        CRect from;
        wnd->GetWindowRect(&from);
        const CRect to = GetTrayRect();
        DrawAnimatedRects(wnd->GetSafeHwnd(), IDANI_CAPTION, &from, &to);
    }
    ui::SetParent(wnd->GetSafeHwnd(), trayParking());
    // Clears the style bit directly instead of calling ShowWindow; MaximiseFromTray sets it again
    // the same way.
    wnd->ModifyStyle(WS_VISIBLE, 0);
}

void CSystemTray::MaximiseFromTray(CWnd* wnd) {
    if (wnd == nullptr || wnd->GetSafeHwnd() == nullptr) {
        return;
    }
    if (animationsOn()) {
        const CRect from = GetTrayRect();
        CRect to;
        wnd->GetWindowRect(&to);
        DrawAnimatedRects(wnd->GetSafeHwnd(), IDANI_CAPTION, &from, &to);
    }
    ui::SetParent(wnd->GetSafeHwnd(), nullptr);
    wnd->ModifyStyle(0, WS_VISIBLE);
    // Setting the style bit paints nothing by itself, so the frame, background and children are
    // redrawn at once.
    wnd->RedrawWindow(nullptr, nullptr,
                      RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    // Activation passes through the parking window first, so activating wnd next is a real change
    // even if it already counted as active.
    ui::SetActiveWindow(trayParking());
    wnd->SetActiveWindow();
    wnd->SetForegroundWindow();
}
