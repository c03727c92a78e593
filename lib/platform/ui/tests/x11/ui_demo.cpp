// ui-demo: a small windowed program the X11 tests drive with xdotool. It prints what its windows
// receive, one line each, and can show the same scene on the headless backend and write a
// window's pixels as PNG, so that the X display and the headless desktop can be compared.
//
//   ui-demo [--headless] [--snapshot <png>] [--maximise] dialog|frame|notifier|fullscreen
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
// Every scenario prints "<name> xid=<X window> size=<w>x<h>" for its windows (the frame also
// "file item <x>,<y>", the screen centre of its menu bar's first item, and "dpi=<n>"), then
// "settled" once they are on the display and painted (with --snapshot after writing the first
// window's pixels, the dialog's in the dialog scenario). With --headless the program ends after
// that. When the display goes away it prints "display lost" and ends with 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "framework/mfc/vl_mfc_app.h"
#include "platform/ui/backend/headless/headless_backend.h"
#include "platform/ui/backend/headless/screen_image.h"
#include "platform/ui/backend/x11/x11_backend.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/base/text.h"
#include "platform/ui/controls/c_edit.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/message_queue.h"
#include "platform/ui/core/timers.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/c_dialog.h"
#include "platform/ui/gdi/png_codec.h"
#include "platform/ui/gdi/region.h"
#include "platform/ui/menu/c_menu.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_frame_wnd.h"
#include "platform/ui/res/resource_module.h"

using namespace ui;

namespace {

constexpr UINT kFrameId = 128;
constexpr UINT kContextMenuId = 129;
constexpr UINT kDialogId = 300;
constexpr int kEmailId = 1030;
constexpr int kPasswordId = 1036;
constexpr UINT_PTR kSettleTimer = 7;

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
    }
    void handleOption(const std::u16string& name, const std::u16string& value) override {
        if (name == u"headless") {
            m_headless = true;
        } else if (name == u"snapshot") {
            m_snapshot = ToDisplayUtf8(value);
        } else if (name == u"maximise") {
            m_maximise = true;
        } else {
            VlMFCApp::handleOption(name, value);
        }
    }
    void handleArgument(const std::vector<std::u16string>& arguments) override {
        if (arguments.size() > 1 ||
            (arguments.size() == 1 && arguments[0] != u"dialog" && arguments[0] != u"frame" &&
             arguments[0] != u"notifier" && arguments[0] != u"fullscreen")) {
            failCommandLine(u"Give one scenario: dialog, frame, notifier or fullscreen.");
        }
        m_scenario = arguments.empty() ? std::u16string() : arguments[0];
    }
    void postInit() override {
        VlMFCApp::postInit();
        if (m_scenario.empty()) {
            failCommandLine(u"Give one scenario: dialog, frame, notifier or fullscreen.");
        }
    }
    void usage(std::u16string& out) override {
        out += u"Usage: ui-demo [OPTION]... dialog|frame|notifier|fullscreen\n\n";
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
        frame->ShowWindow(m_maximise ? SW_SHOWMAXIMIZED : SW_SHOW);
        frame->UpdateWindow();
        announce("frame", frame->m_hWnd);
        say("dpi=" + std::to_string(ScreenDpi()));
        RECT file{};
        if (GetMenuItemRect(frame->m_hWnd, GetMenu(frame->m_hWnd), 0, &file)) {
            say("file item " + std::to_string((file.left + file.right) / 2) + "," +
                std::to_string((file.top + file.bottom) / 2));
        }
        m_shown = frame->m_hWnd;
        if (m_scenario == u"dialog") {
            m_dialog.Create(kDialogId, frame);
            m_dialog.ShowWindow(SW_SHOW);
            announce("dialog", m_dialog.m_hWnd);
            m_shown = m_dialog.m_hWnd;
        }
        SetTimer(frame->m_hWnd, kSettleTimer, 50, settleTimer);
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
    static void settleTimer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
        auto* app = static_cast<DemoApp*>(AfxGetApp());
        for (HWND top : {app->m_shown, app->m_notifier.m_hWnd}) {
            if (top != nullptr && IsWindowVisible(top) && !app->m_headless &&
                !x11::IsOnDisplay(top)) {
                return;  // not mapped and exposed yet
            }
        }
        KillTimer(hwnd, id);
        if (!app->m_snapshot.empty()) {
            const ScreenImage image = WindowImage(app->m_shown);
            const std::vector<std::uint8_t> png = gdi::EncodePng(
                image.pixels.data(), image.width, image.height, image.width * 4, false);
            std::ofstream(app->m_snapshot, std::ios::binary)
                .write(reinterpret_cast<const char*>(png.data()),
                       static_cast<std::streamsize>(png.size()));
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
    HWND m_shown = nullptr;
    DemoDialog m_dialog;
    CWnd m_notifier;
};

void showNotifier() {
    static_cast<DemoApp*>(AfxGetApp())->startNotifier();
}

}  // namespace

int main(int argc, char** argv) {
    x11::RegisterX11Backend();
    x11::SetDisplayLostHandler([] { say("display lost"); });
    DemoApp app;
    app.setCommandLine(argc, argv);
    return app.winMain();
}
