// ui-demo: a small windowed program the X11 tests drive with xdotool. It prints what its windows
// receive, one line each, and can show the same scene on the headless backend and write a
// window's pixels as PNG, so that the X display and the headless desktop can be compared.
//
//   ui-demo [--headless] [--snapshot <png>] [--maximise]
//           dialog|frame|notifier|fullscreen|clipboard|drop|tray
//
// Scenarios:
//   dialog      the frame and a modeless dialog owned by it, from template 300: edits for an
//               email (Ctrl+A selects all of it) and a password; OK prints
//               "IDOK email=<email> password=<password>"
//   frame       the frame alone (minimum size 845 × 500; WM_CLOSE hides it)
//   notifier    the frame; the key N shows a topmost pop-up without activation at the work
//               area's bottom-right corner, 240 × 110 with a region of its top 60 rows, at
//               opacity 227
//   fullscreen  a WS_POPUP window covering the screen with a hidden pointer; Escape closes it
//               and the program ends with 0
//   clipboard   the frame puts "abc é€😀" on the clipboard ("copied"); the key P reads the
//               clipboard: "paste=<text>" ("paste <n> units ending <last 8>" for more than
//               200 UTF-16 units), or "paste none" when it holds no text
//   drop        the frame's client area is a drop target answering copy ("answer copy"; the
//               key R makes it answer none, A copy again); it prints "OnDragEnter <n> files",
//               "OnDragOver <x>,<y>", "OnDragLeave", and for a drop "OnDrop" with a line
//               "dropped <path>" for each path
//   tray        the frame adds notification icon 119 (callback 0x847D): "NIM_ADD ok" or
//               "NIM_ADD failed", then "icon xid=<X window>"; clicks on the icon print
//               "0x847D wParam=119 lParam=<mouse message>"; the key H hides the icon
//               ("hidden"), S shows it ("shown"), B shows the balloon "T" / "hello"
//               ("balloon xid=<X window> at <l>,<t>,<r>,<b> icon <l>,<t>,<r>,<b>", its
//               pixels written to the --snapshot file first); on
//               "TaskbarCreated" (printed) the icon is added again
// Every scenario prints "<name> xid=<X window> size=<w>x<h>" for its windows (the frame also
// "file item <x>,<y>", the screen centre of its menu bar's first item, "max box
// <l>,<t>,<r>,<b>", its maximise box in window coordinates, and "dpi=<n>"), then
// "settled" once they are on the display and painted (with --snapshot after writing the first
// window's pixels, the dialog's in the dialog scenario). With --headless the program ends after
// that. When the display goes away it prints "display lost" and ends with 1.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "framework/mfc/vl_mfc_app.h"
#include "platform/ui/backend/headless/headless_backend.h"
#include "platform/ui/backend/headless/screen_image.h"
#include "platform/ui/backend/x11/x11_backend.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/registered.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/base/text.h"
#include "platform/ui/controls/c_edit.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/message_queue.h"
#include "platform/ui/core/nonclient.h"
#include "platform/ui/core/timers.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/c_dialog.h"
#include "platform/ui/gdi/region.h"
#include "platform/ui/menu/c_menu.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_frame_wnd.h"
#include "platform/ui/res/resource_module.h"
#include "platform/ui/shell/c_ole_drop_target.h"
#include "platform/ui/shell/notify_icon.h"

using namespace ui;

namespace {

constexpr UINT kFrameId = 128;
constexpr UINT kContextMenuId = 129;
constexpr UINT kDialogId = 300;
constexpr int kEmailId = 1030;
constexpr int kPasswordId = 1036;
constexpr UINT_PTR kSettleTimer = 7;
constexpr UINT_PTR kMinimisedTimer = 8;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string hex(unsigned long value) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", value);
    return text;
}

std::string sizeOf(HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    return std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top);
}

void announce(const char* name, HWND hwnd) {
    say(std::string(name) + " xid=" + hex(x11::NativeWindow(hwnd)) + " size=" + sizeOf(hwnd));
}

bool down(int vk) {
    return GetKeyState(vk) < 0;
}

const char* keyMessageName(UINT message) {
    switch (message) {
        case WM_KEYDOWN:
            return "WM_KEYDOWN";
        case WM_KEYUP:
            return "WM_KEYUP";
        case WM_SYSKEYDOWN:
            return "WM_SYSKEYDOWN";
        default:
            return "WM_SYSKEYUP";
    }
}

// "WM_KEYDOWN vk=0x70 ctrl=0 shift=0 alt=0 repeat=0"
void sayKey(UINT message, WPARAM vk, LPARAM flags) {
    const bool repeat =
        (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) && (flags & (LPARAM{1} << 30)) != 0;
    say(std::string(keyMessageName(message)) + " vk=" + hex(vk) +
        " ctrl=" + (down(VK_CONTROL) ? "1" : "0") + " shift=" + (down(VK_SHIFT) ? "1" : "0") +
        " alt=" + (down(VK_MENU) ? "1" : "0") + " repeat=" + (repeat ? "1" : "0"));
}

void showNotifier();
void scenarioKey(UINT vk);
bool scenarioMessage(UINT message, WPARAM wParam, LPARAM lParam);

void sayWorkArea() {
    RECT r{};
    SystemParametersInfo(SPI_GETWORKAREA, 0, &r, 0);
    say("SPI_GETWORKAREA (" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" +
        std::to_string(r.right) + "," + std::to_string(r.bottom) + ")");
}

// The frame of every scenario: prints keys, the wheel, closes, commands and setting changes.
class DemoFrame : public CFrameWnd {
  public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case WM_GETMINMAXINFO: {
                const LRESULT result = CFrameWnd::WindowProc(message, wParam, lParam);
                auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
                info->ptMinTrackSize = POINT{845, 500};
                return result;
            }
            case WM_SYSCOMMAND:
                if ((wParam & 0xFFF0) == SC_CLOSE) {
                    say("WM_SYSCOMMAND SC_CLOSE");
                }
                break;
            case WM_CLOSE:
                say("WM_CLOSE");
                ShowWindow(SW_HIDE);  // the frame only hides
                return 0;
            case WM_KEYDOWN:
            case WM_KEYUP:
            case WM_SYSKEYDOWN:
            case WM_SYSKEYUP:
                sayKey(message, wParam, lParam);
                if (message == WM_KEYDOWN && wParam == 'N') {
                    showNotifier();
                }
                if (message == WM_KEYDOWN) {
                    scenarioKey(static_cast<UINT>(wParam));
                }
                break;
            case WM_CHAR:
                // Control characters by number; Enter ends the typed line.
                if (wParam == '\r') {
                    say("line=" + ToDisplayUtf8(m_typed));
                    m_typed.clear();
                } else if (wParam < 0x20) {
                    say("WM_CHAR " + hex(wParam));
                } else {
                    m_typed.push_back(static_cast<char16_t>(wParam));
                }
                return 0;
            case WM_MOUSEWHEEL:
                say("WM_MOUSEWHEEL delta=" +
                    std::to_string(static_cast<short>(HIWORD(static_cast<DWORD>(wParam)))));
                return 0;
            case WM_LBUTTONUP:
                say("WM_LBUTTONUP");
                break;
            case WM_SIZE:
                if (wParam == SIZE_MINIMIZED || wParam == SIZE_RESTORED) {
                    say(wParam == SIZE_MINIMIZED ? "WM_SIZE minimised" : "WM_SIZE restored");
                }
                break;
            case WM_MOVE: {
                RECT r{};
                ui::GetWindowRect(m_hWnd, &r);
                say("WM_MOVE " + std::to_string(r.left) + "," + std::to_string(r.top));
                break;
            }
            case WM_RBUTTONUP: {
                POINT at{static_cast<short>(LOWORD(static_cast<DWORD>(lParam))),
                         static_cast<short>(HIWORD(static_cast<DWORD>(lParam)))};
                ui::ClientToScreen(m_hWnd, &at);
                CMenu menu;
                if (menu.LoadMenu(kContextMenuId)) {
                    menu.GetSubMenu(0)->TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y,
                                                       this);
                }
                say("menu closed");
                return 0;
            }
            case WM_INITMENUPOPUP:
                if (HWND popup = FindWindow(u"#32768", nullptr)) {
                    say("menu xid=" + hex(x11::NativeWindow(popup)));
                }
                break;
            case WM_COMMAND:
                say("WM_COMMAND " + std::to_string(LOWORD(static_cast<DWORD>(wParam))));
                return 0;
            case WM_SETTINGCHANGE:
                if (wParam == SPI_SETWORKAREA) {
                    say("WM_SETTINGCHANGE SPI_SETWORKAREA");
                    sayWorkArea();
                }
                break;
            default:
                if (scenarioMessage(message, wParam, lParam)) {
                    return 0;
                }
                break;
        }
        return CFrameWnd::WindowProc(message, wParam, lParam);
    }

  private:
    std::u16string m_typed;
};

// An edit in which Ctrl+A (the character 1 with Ctrl held) selects the whole text.
class SelectAllEdit : public CEdit {
  public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_CHAR && wParam == 1 && GetKeyState(VK_CONTROL) < 0) {
            SetSel(0, -1);
            SendMessage(EM_SCROLLCARET, 0, 0);
            return 0;
        }
        return CEdit::WindowProc(message, wParam, lParam);
    }
};

// The sign-in dialog: OK prints both fields ("IDOK email=<text> password=<text>").
class DemoDialog : public CDialog {
  public:
    DemoDialog() : CDialog(kDialogId) {}
    BOOL OnInitDialog() override {
        const BOOL result = CDialog::OnInitDialog();
        m_email.SubclassDlgItem(kEmailId, this);
        return result;
    }
    void OnOK() override {
        say("IDOK email=" + ToDisplayUtf8(GetDlgItemText(kEmailId)) +
            " password=" + ToDisplayUtf8(GetDlgItemText(kPasswordId)));
    }
    void OnCancel() override { say("IDCANCEL"); }

  private:
    SelectAllEdit m_email;
};

// The full-screen window: Escape closes it once and ends the program.
class FullScreenWnd : public CWnd {
  public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
            case WM_KEYDOWN:
                if (wParam == VK_ESCAPE) {
                    ui::PostMessage(m_hWnd, WM_CLOSE, 0, 0);
                }
                return 0;
            case WM_CLOSE:
                say("close");
                DestroyWindow();
                return 0;
            case WM_DESTROY:
                ShowCursor(TRUE);
                PostQuitMessage(0);
                return 0;
            default:
                break;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

class DemoApp : public VlMFCApp {
  public:
    DemoApp() : VlMFCApp(1, 0, 0, 0) {}

    void defineOptions() override {
        VlMFCApp::defineOptions();
        addOption(u"headless", false, u"Show the scene on the headless backend and end.");
        addOption(u"snapshot", true, u"Write the scene's main window as PNG to this file.");
        addOption(u"maximise", false, u"Show the frame maximised.");
        addOption(u"minimise", false, u"Show the frame minimised; half a second later restore it.");
    }
    void handleOption(const std::u16string& name, const std::u16string& value) override {
        if (name == u"headless") {
            m_headless = true;
        } else if (name == u"snapshot") {
            m_snapshot = ToDisplayUtf8(value);
        } else if (name == u"maximise") {
            m_maximise = true;
        } else if (name == u"minimise") {
            m_minimise = true;
        } else {
            VlMFCApp::handleOption(name, value);
        }
    }
    void handleArgument(const std::vector<std::u16string>& arguments) override {
        static const std::u16string kScenarios[] = {
            u"dialog", u"frame", u"notifier", u"fullscreen", u"clipboard", u"drop", u"tray"};
        if (arguments.size() > 1 ||
            (arguments.size() == 1 && std::find(std::begin(kScenarios), std::end(kScenarios),
                                                arguments[0]) == std::end(kScenarios))) {
            failCommandLine(
                u"Give one scenario: dialog, frame, notifier, fullscreen, clipboard, "
                u"drop or tray.");
        }
        m_scenario = arguments.empty() ? std::u16string() : arguments[0];
    }
    void postInit() override {
        VlMFCApp::postInit();
        if (m_scenario.empty()) {
            failCommandLine(
                u"Give one scenario: dialog, frame, notifier, fullscreen, clipboard, "
                u"drop or tray.");
        }
    }
    void usage(std::u16string& out) override {
        out +=
            u"Usage: ui-demo [OPTION]... "
            u"dialog|frame|notifier|fullscreen|clipboard|drop|tray\n\n";
    }

    BOOL InitInstance() override {
        if (!VlMFCApp::InitInstance()) {
            return FALSE;
        }
        if (m_scenario.empty()) {
            return FALSE;
        }
        if (m_headless) {
            SetBackend(std::make_unique<HeadlessBackend>());
        }
        if (m_scenario == u"fullscreen") {
            return startFullScreen();
        }
        auto* frame = new DemoFrame();
        m_pMainWnd = frame;
        if (!frame->LoadFrame(kFrameId)) {
            return FALSE;
        }
        frame->SendMessage(WM_SETICON, ICON_BIG,
                           reinterpret_cast<LPARAM>(LoadIcon(AfxGetResourceHandle(), kFrameId)));
        frame->SetWindowPos(nullptr, 100, 80, 845, 500, SWP_NOZORDER | SWP_NOACTIVATE);
        frame->ShowWindow(m_minimise ? SW_SHOWMINIMIZED : m_maximise ? SW_SHOWMAXIMIZED : SW_SHOW);
        frame->UpdateWindow();
        announce("frame", frame->m_hWnd);
        say("dpi=" + std::to_string(ScreenDpi()));
        RECT file{};
        if (GetMenuItemRect(frame->m_hWnd, GetMenu(frame->m_hWnd), 0, &file)) {
            say("file item " + std::to_string((file.left + file.right) / 2) + "," +
                std::to_string((file.top + file.bottom) / 2));
        }
        RECT window{};
        frame->GetWindowRect(&window);
        const RECT box = CaptionButtonRect(HTMAXBUTTON, window.right - window.left,
                                           frame->GetStyle(), frame->GetExStyle());
        say("max box " + std::to_string(box.left) + "," + std::to_string(box.top) + "," +
            std::to_string(box.right) + "," + std::to_string(box.bottom));
        m_shown = frame->m_hWnd;
        if (m_scenario == u"dialog") {
            m_dialog.Create(kDialogId, frame);
            m_dialog.ShowWindow(SW_SHOW);
            announce("dialog", m_dialog.m_hWnd);
            m_shown = m_dialog.m_hWnd;
        }
        if (m_scenario == u"drop") {
            RECT client{};
            frame->GetClientRect(&client);
            m_pane.CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE, 0, 0, client.right,
                            client.bottom, frame->m_hWnd, nullptr);
            m_dropTarget.Register(&m_pane);
            say("answer copy");
        }
        if (m_scenario == u"tray") {
            addTrayIcon();
        }
        if (m_minimise) {
            // A minimised frame is never on the screen, so it does not settle as the others do:
            // its state is told once the display's answers to its showing have come, then again
            // after a restore, and then it has settled.
            SetTimer(frame->m_hWnd, kMinimisedTimer, 500, minimisedTimer);
        } else {
            SetTimer(frame->m_hWnd, kSettleTimer, 50, settleTimer);
        }
        return TRUE;
    }

  private:
    BOOL startFullScreen() {
        auto* window = new FullScreenWnd();
        m_pMainWnd = window;
        const int width = GetSystemMetrics(SM_CXSCREEN);
        const int height = GetSystemMetrics(SM_CYSCREEN);
        const LPCWSTR cls = AfxRegisterWndClass(0, LoadCursor(nullptr, IDC_ARROW),
                                                reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
        if (!window->CreateEx(0, cls, u"Slides", WS_POPUP, 0, 0, width, height, nullptr, nullptr)) {
            return FALSE;
        }
        ShowCursor(FALSE);
        window->ShowWindow(SW_SHOW);
        window->UpdateWindow();
        announce("fullscreen", window->m_hWnd);
        m_shown = window->m_hWnd;
        SetTimer(window->m_hWnd, kSettleTimer, 50, settleTimer);
        return TRUE;
    }

  public:
    // ---- Clipboard ----
    void copy() {
        if (OpenClipboard(m_pMainWnd->m_hWnd)) {
            EmptyClipboard();
            SetClipboardData(CF_UNICODETEXT, u"abc \u00e9\u20ac\U0001F600");
            CloseClipboard();
            say("copied");
        }
    }
    void paste() {
        std::optional<std::u16string> text;
        if (OpenClipboard(m_pMainWnd->m_hWnd)) {
            if (IsClipboardFormatAvailable(CF_UNICODETEXT)) {
                text = GetClipboardData(CF_UNICODETEXT);
            }
            CloseClipboard();
        }
        if (text && text->size() > 200) {
            say("paste " + std::to_string(text->size()) + " units ending " +
                ToDisplayUtf8(text->substr(text->size() - 8)));
            return;
        }
        say(text ? "paste=" + ToDisplayUtf8(*text) : std::string("paste none"));
    }

    // ---- Drops ----
    class DemoDropTarget : public COleDropTarget {
      public:
        DWORD answer = DROPEFFECT_COPY;
        DWORD OnDragEnter(CWnd*, COleDataObject* data, DWORD, CPoint) override {
            std::vector<std::u16string> files;
            getDroppedFiles(data, files);
            say("OnDragEnter " + std::to_string(files.size()) + " files");
            return answer;
        }
        DWORD OnDragOver(CWnd*, COleDataObject*, DWORD, CPoint pt) override {
            say("OnDragOver " + std::to_string(pt.x) + "," + std::to_string(pt.y));
            return answer;
        }
        void OnDragLeave(CWnd*) override { say("OnDragLeave"); }
        BOOL OnDrop(CWnd*, COleDataObject* data, DWORD, CPoint) override {
            say("OnDrop");
            std::vector<std::u16string> files;
            getDroppedFiles(data, files);
            for (const std::u16string& file : files) {
                say("dropped " + ToDisplayUtf8(file));
            }
            return TRUE;
        }
    };
    void answerDrops(DWORD effect) {
        m_dropTarget.answer = effect;
        say(effect == DROPEFFECT_NONE ? "answer none" : "answer copy");
    }

    // ---- Notification icon ----
    static constexpr UINT kTrayMessage = 0x847D;
    static constexpr UINT kTrayId = 119;
    NOTIFYICONDATAW trayRecord() const {
        NOTIFYICONDATAW nid;
        nid.hWnd = m_pMainWnd->m_hWnd;
        nid.uID = kTrayId;
        return nid;
    }
    void addTrayIcon() {
        NOTIFYICONDATAW nid = trayRecord();
        nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
        nid.uCallbackMessage = kTrayMessage;
        nid.hIcon = LoadIcon(AfxGetResourceHandle(), kFrameId);
        const std::u16string tip = u"Photos demo";
        std::copy(tip.begin(), tip.end(), nid.szTip);
        if (!Shell_NotifyIconW(NIM_ADD, &nid)) {
            say("NIM_ADD failed");
            return;
        }
        say("NIM_ADD ok");
        announce("icon", NotifyIconWindow(m_pMainWnd->m_hWnd, kTrayId));
    }
    void trayState(bool hidden) {
        NOTIFYICONDATAW nid = trayRecord();
        nid.uFlags = NIF_STATE;
        nid.dwState = hidden ? NIS_HIDDEN : 0;
        nid.dwStateMask = NIS_HIDDEN;
        if (Shell_NotifyIconW(NIM_MODIFY, &nid)) {
            say(hidden ? "hidden" : "shown");
        }
    }
    static std::string rectText(const RECT& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," +
               std::to_string(r.right) + "," + std::to_string(r.bottom);
    }
    void trayBalloon() {
        NOTIFYICONDATAW nid = trayRecord();
        nid.uFlags = NIF_INFO;
        nid.szInfoTitle[0] = u'T';
        const std::u16string text = u"hello";
        std::copy(text.begin(), text.end(), nid.szInfo);
        nid.uTimeout = 10'000;
        nid.dwInfoFlags = NIIF_INFO;
        if (!Shell_NotifyIconW(NIM_MODIFY, &nid)) {
            return;
        }
        const HWND balloon = NotifyIconBalloon(m_pMainWnd->m_hWnd, kTrayId);
        RECT shown{};
        RECT icon{};
        GetWindowRect(balloon, &shown);
        GetWindowRect(NotifyIconWindow(m_pMainWnd->m_hWnd, kTrayId), &icon);
        if (!m_snapshot.empty()) {
            SaveWindowPng(balloon, m_snapshot);
        }
        say("balloon xid=" + hex(x11::NativeWindow(balloon)) + " at " + rectText(shown) + " icon " +
            rectText(icon));
    }

    void key(UINT vk) {
        if (m_scenario == u"clipboard" && vk == 'P') {
            paste();
        } else if (m_scenario == u"drop" && (vk == 'R' || vk == 'A')) {
            answerDrops(vk == 'R' ? DROPEFFECT_NONE : DROPEFFECT_COPY);
        } else if (m_scenario == u"tray" && (vk == 'H' || vk == 'S')) {
            trayState(vk == 'H');
        } else if (m_scenario == u"tray" && vk == 'B') {
            trayBalloon();
        }
    }
    bool message(UINT message, WPARAM wParam, LPARAM lParam) {
        static const UINT taskbarCreated = RegisterWindowMessage(u"TaskbarCreated");
        if (m_scenario != u"tray") {
            return false;
        }
        if (message == taskbarCreated) {
            say("TaskbarCreated");
            addTrayIcon();
            return true;
        }
        if (message == kTrayMessage) {
            say("0x847D wParam=" + std::to_string(wParam) + " lParam=" + mouseName(lParam));
            return true;
        }
        return false;
    }
    static std::string mouseName(LPARAM message) {
        switch (message) {
            case WM_LBUTTONDOWN:
                return "WM_LBUTTONDOWN";
            case WM_LBUTTONUP:
                return "WM_LBUTTONUP";
            case WM_LBUTTONDBLCLK:
                return "WM_LBUTTONDBLCLK";
            case WM_RBUTTONDOWN:
                return "WM_RBUTTONDOWN";
            case WM_RBUTTONUP:
                return "WM_RBUTTONUP";
            case WM_MOUSEMOVE:
                return "WM_MOUSEMOVE";
            default:
                return hex(static_cast<unsigned long>(message));
        }
    }

    void startNotifier() {
        if (m_scenario != u"notifier" || m_notifier.m_hWnd != nullptr) {
            return;
        }
        RECT work{};
        SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
        const LPCWSTR cls = AfxRegisterWndClass(0, LoadCursor(nullptr, IDC_ARROW),
                                                reinterpret_cast<HBRUSH>(COLOR_INFOBK + 1));
        m_notifier.CreateEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_LAYERED, cls, u"",
                            WS_POPUP | WS_BORDER, work.right - 240, work.bottom - 110, 240, 110,
                            nullptr, nullptr);
        SetLayeredWindowAttributes(m_notifier.m_hWnd, 0, 227, LWA_ALPHA);
        // Half slid in: only its top rows show, as a region.
        SetWindowRgn(m_notifier.m_hWnd, CreateRectRgn(0, 0, 240, 60), FALSE);
        m_notifier.ShowWindow(SW_SHOWNA);
        m_notifier.UpdateWindow();
        announce("notifier", m_notifier.m_hWnd);
    }

  private:
    static void minimisedTimer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
        static bool restored = false;
        const std::string state = std::string(IsIconic(hwnd) ? "iconic=1" : "iconic=0") +
                                  (x11::IsOnDisplay(hwnd) ? " on display" : " off display");
        if (!restored) {
            say("minimised " + state);
            restored = true;
            ShowWindow(hwnd, SW_RESTORE);
        } else {
            say("restored " + state);
            KillTimer(hwnd, id);
            say("settled");
        }
    }

    static void settleTimer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
        auto* app = static_cast<DemoApp*>(AfxGetApp());
        for (HWND top : {app->m_shown, app->m_notifier.m_hWnd}) {
            if (top != nullptr && IsWindowVisible(top) && !app->m_headless &&
                !x11::IsOnDisplay(top)) {
                return;  // not mapped and exposed yet
            }
        }
        KillTimer(hwnd, id);
        if (app->m_scenario == u"clipboard") {
            app->copy();
        }
        if (!app->m_snapshot.empty()) {
            SaveWindowPng(app->m_shown, app->m_snapshot);
        }
        say("settled");
        if (app->m_headless) {
            PostQuitMessage(0);
        }
    }

    std::u16string m_scenario;
    std::string m_snapshot;
    bool m_headless = false;
    bool m_maximise = false;
    bool m_minimise = false;
    HWND m_shown = nullptr;
    DemoDialog m_dialog;
    CWnd m_notifier;
    CWnd m_pane;
    DemoDropTarget m_dropTarget;
};

void showNotifier() {
    static_cast<DemoApp*>(AfxGetApp())->startNotifier();
}

void scenarioKey(UINT vk) {
    static_cast<DemoApp*>(AfxGetApp())->key(vk);
}

bool scenarioMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return static_cast<DemoApp*>(AfxGetApp())->message(message, wParam, lParam);
}

}  // namespace

int main(int argc, char** argv) {
    x11::RegisterX11Backend();
    x11::SetDisplayLostHandler([] { say("display lost"); });
    DemoApp app;
    app.setCommandLine(argc, argv);
    return app.winMain();
}
