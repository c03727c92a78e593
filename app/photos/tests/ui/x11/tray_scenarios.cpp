/*
 * Runs one of two UI demo scenarios, chosen by name, and reports progress as text lines through a
 * callback. StartTrayScenario puts the test resources in place, makes a DemoFrame the
 * application's main window and opens it. The frame then works from messages: tray callbacks, menu
 * commands, notifier clicks and two timers reach it through its message map. A repeating timer
 * polls until the expected windows are on the display, so the report that a scenario has settled
 * follows what the display shows, not a fixed delay.
 */
#include "tray_scenarios.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include "platform/res_lookup.h"
#include "platform/ui/backend/x11/x11_backend.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/registered.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/timers.h"
#include "platform/ui/core/window.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_win_app.h"
#include "platform/ui/mfc/message_map.h"
#include "platform/ui/res/resource_module.h"
#include "platform/ui/shell/notify_icon.h"
#include "ui/tray/c_system_tray.h"
#include "ui/tray/c_taskbar_notifier.h"

using namespace ui;

namespace photos_ui_demo {
namespace {

constexpr UINT kReAdded = WM_APP + 0x100;
constexpr UINT_PTR kSettleTimer = 1;
constexpr UINT_PTR kNotifyTimer = 2;
constexpr UINT kSkin = 4001;

// The longest result is "0x", 16 hex digits for a 64-bit long and the terminator, 19 characters,
// so the 32-byte buffer cannot truncate it.
std::string xidOf(HWND hwnd) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", x11::NativeWindow(hwnd));
    return text;
}

// The number is assigned at run time, so it cannot be a constant like kReAdded. The static
// registers it on first use and keeps the returned reference valid for the message map.
const UINT& taskbarCreated() {
    static const UINT message = RegisterWindowMessage(u"TaskbarCreated");
    return message;
}

// The main frame's part in both scenarios.
class DemoFrame : public CWnd {
  public:
    DemoFrame(std::u16string scenario, Say say)
        : m_scenario(std::move(scenario)), m_say(std::move(say)) {}

    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{
            CWnd::GetThisMessageMap(),
            {OnMessage(CSystemTray::kCallbackMessage, &DemoFrame::OnTray),
             OnMessage(CTaskbarNotifier::kTextClicked, &DemoFrame::OnTextClicked),
             OnMessage(kReAdded, &DemoFrame::OnReAdded),
             OnMessage(WM_INITMENUPOPUP, &DemoFrame::OnInitMenuPopup),
             OnRegistered(taskbarCreated(), &DemoFrame::OnTaskbarCreated),
             OnWmTimer(&DemoFrame::OnTimer)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    bool open() {
        // The + 1 is the Win32 convention for passing a system colour as a class brush; it keeps
        // colour index 0 from looking like a null brush.
        const LPCWSTR cls = AfxRegisterWndClass(0, LoadCursor(nullptr, IDC_ARROW),
                                                reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
        if (!CreateEx(0, cls, u"Photos", WS_OVERLAPPEDWINDOW, 100, 80, 400, 300, nullptr,
                      nullptr)) {
            return false;
        }
        // The frame stays hidden in this scenario, so settle() waits for the icon's window instead
        // of the frame's.
        if (m_scenario == u"tray") {
            m_tray.SetTargetWnd(this);
            if (!m_tray.Create(this, u"Photos", loadResIcon(841))) {
                return false;
            }
        } else {
            ShowWindow(SW_SHOW);
            UpdateWindow();
            if (!m_notifier.Create(this, this) || !m_notifier.SetSkin(kSkin)) {
                return false;
            }
            m_notifier.SetTextFont();
            m_notifier.SetTitle(u"Photos");
            m_notifier.SetTitleRect(RECT{10, 4, 170, 24});
            // The centre of this rectangle is x = (10 + 170) / 2 = 90, y = (30 + 70) / 2 = 50, the
            // point settle() prints for a click. Change both together.
            m_notifier.SetTextRect(RECT{10, 30, 170, 70});
        }
        SetTimer(kSettleTimer, 50);
        return true;
    }

    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        m_say("WM_COMMAND " + std::to_string(LOWORD(wParam)));
        return CWnd::OnCommand(wParam, lParam);
    }
    LRESULT OnTray(WPARAM w, LPARAM l) { return m_tray.OnTrayNotification(w, l); }
    LRESULT OnInitMenuPopup(WPARAM, LPARAM) {
        // "#32768" is the system's window class for popup menus.
        if (HWND popup = FindWindow(u"#32768", nullptr)) {
            m_say("menu xid=" + xidOf(popup));
        }
        return 0;
    }
    LRESULT OnTextClicked(WPARAM, LPARAM) {
        m_say("0x847B");
        return 0;
    }
    // Every top-level window hears of the new host; the tray has added its icon by the time
    // this posted message comes.
    LRESULT OnTaskbarCreated(WPARAM, LPARAM) {
        PostMessage(kReAdded, 0, 0);
        return 0;
    }
    LRESULT OnReAdded(WPARAM, LPARAM) {
        if (HWND icon = NotifyIconWindow(m_hWnd, CSystemTray::kIconId)) {
            m_say("re-added icon xid=" + xidOf(icon));
        }
        return 0;
    }
    void OnTimer(UINT_PTR id) {
        if (id == kSettleTimer) {
            settle();
        } else if (id == kNotifyTimer) {
            // Window timers repeat, so this one is killed first to show the notifier just once.
            KillTimer(kNotifyTimer);
            m_notifier.Show(u"You have new photos", 800, 15'000, 500, 2);
        }
    }

  private:
    // Runs on every 50 ms tick. An early return leaves the timer running, so the check is simply
    // tried again; there is no time limit here.
    void settle() {
        if (m_scenario == u"tray") {
            const HWND icon = NotifyIconWindow(m_hWnd, CSystemTray::kIconId);
            if (icon == nullptr || !x11::IsOnDisplay(icon)) {
                return;
            }
            KillTimer(kSettleTimer);
            m_say("icon xid=" + xidOf(icon));
            m_say("settled");
            return;
        }
        // First stage: the flag lets the frame be reported once and the notify timer be started
        // once. The settle timer keeps running, and later ticks go on to the notifier check below.
        if (!m_frameShown) {
            if (!x11::IsOnDisplay(m_hWnd)) {
                return;
            }
            m_frameShown = true;
            m_say("frame shown");
            SetTimer(kNotifyTimer, 500);
            return;
        }
        // With Show() called 500 ms after the frame is reported and 800 ms given to sliding out,
        // this is expected to pass after about 1.3 seconds.
        if (m_notifier.GetState() != CTaskbarNotifier::kWaiting ||
            !x11::IsOnDisplay(m_notifier.m_hWnd)) {
            return;
        }
        KillTimer(kSettleTimer);
        RECT r{};
        m_notifier.GetWindowRect(&r);
        m_say("notifier xid=" + xidOf(m_notifier.m_hWnd) +
              " size=" + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
        m_say("text at 90,50");
        m_say("settled");
    }

    std::u16string m_scenario;
    Say m_say;
    CSystemTray m_tray;
    CTaskbarNotifier m_notifier;
    bool m_frameShown = false;
};

}  // namespace

// Other names are turned away before anything is created, so DemoFrame can treat whatever is not
// "tray" as the notifier scenario.
bool StartTrayScenario(const std::u16string& name, const Say& say) {
    if (name != u"tray" && name != u"notifier") {
        return false;
    }
    // The notifier's skin is one of the program's own bitmaps.
    static std::unique_ptr<res::ScopedTestResources> skin;
    // Must come before open(), which loads the skin. The static holder keeps the resources in
    // place after this function returns, while the scenario runs on messages.
    skin = std::make_unique<res::ScopedTestResources>(std::filesystem::path(VL_SOURCE_DIR) /
                                                      "app/photos/tests/ui/x11/data/notifier");
    auto* frame = new DemoFrame(name, say);
    AfxGetApp()->m_pMainWnd = frame;
    return frame->open();
}

}  // namespace photos_ui_demo
