// photos-ui-demo: the interface's windows on a real display, for the X11 tests. A scenario opens
// its windows over what the interface's tests use (the program's resources, the shipped branding
// folder, the recording fakes of the application's ports) and prints what happens, one line
// each; with --headless it shows the same scene on the headless backend, and --snapshot writes
// the scenario's main window as PNG, so that the display and the headless desktop can be
// compared.
//
//   photos-ui-demo [--headless] [--snapshot <png>] <scenario>
//
// Every scenario prints "<name> xid=<X window> size=<w>x<h>" for its windows, the points the
// tests aim at as "<what> at <x>,<y>" (window coordinates of the main window), message boxes as
// "message box text=<text> caption=<caption>", and "settled" once its windows are on the
// display and painted (with --snapshot after writing the main window's pixels; with --headless
// the program then ends).
//
// Scenarios:
//   skin   a frame owning a skinned dialog (background RGB(234,239,242)) with a link
//          ("link at"), an edit and a colour static; the link prints "capture link" when it
//          takes the pointer and "capture released" when it lets it go, a click on it
//          "STN_CLICKED <id>"; the painted close button ("close at") ends the dialog with
//          "IDCANCEL" and the program with 0.
//   new-album  the new album dialog (template 199) over a frame, its chooser holding two albums
//          with the second chosen; OK prints "name=<name>" and "index=<chosen index>" and
//          ends the program with 0.
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "dialog_templates.h"
#include "framework/mfc/vl_mfc_app.h"
#include "platform/res_lookup.h"
#include "platform/ui/backend/headless/headless_backend.h"
#include "platform/ui/backend/headless/screen_image.h"
#include "platform/ui/backend/x11/x11_backend.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/text.h"
#include "platform/ui/controls/c_static.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/timers.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/mfc/afx_globals.h"
#include "ui/controls/c_edit_ex.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/controls/hyperlink.h"
#include "ui/dialogs/c_album_dialogs.h"
#include "ui/skin/c_skinned_dialog.h"

using namespace ui;

namespace {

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

void announce(const char* name, HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    say(std::string(name) + " xid=" + hex(x11::NativeWindow(hwnd)) +
        " size=" + std::to_string(r.right - r.left) + "x" + std::to_string(r.bottom - r.top));
}

void sayPoint(const char* what, POINT at) {
    say(std::string(what) + " at " + std::to_string(at.x) + "," + std::to_string(at.y));
}

// The centre of `child` in the window coordinates of `top`.
POINT centreIn(HWND top, HWND child) {
    RECT window{};
    RECT c{};
    GetWindowRect(top, &window);
    GetWindowRect(child, &c);
    return POINT{(c.left + c.right) / 2 - window.left, (c.top + c.bottom) / 2 - window.top};
}

// ---- The skin scenario -----------------------------------------------------------------------

constexpr int kLinkId = 1001;
constexpr int kEditId = 1002;
constexpr int kColourId = 1003;

// The link, seen after the hyperlink procedure has handled each message.
class WatchedLink : public CStatic {
  public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        const LRESULT result = CStatic::WindowProc(message, wParam, lParam);
        const bool held = ::ui::GetCapture() == m_hWnd;
        if (message == WM_MOUSEMOVE && held != m_held) {
            m_held = held;
            say(held ? "capture link" : "capture released");
        }
        return result;
    }

  private:
    bool m_held = false;
};

class SkinDemoDialog : public CSkinnedDialog {
  public:
    SkinDemoDialog() {
        m_template = photos_ui_test::dialogTemplate(
            {photos_ui_test::item(u"Static", kLinkId, u"Forgot your password?", 10, 10, 120, 10),
             photos_ui_test::item(u"Edit", kEditId, u"", 10, 28, 120, 14,
                                  WS_VISIBLE | WS_TABSTOP | WS_BORDER),
             photos_ui_test::item(u"Static", kColourId, u"Colours & fonts", 10, 50, 120, 12)},
            180, 80);
        m_title = u"Skin demo";
    }
    BOOL create(CWnd* owner) { return CreateIndirect(&m_template, owner); }

    BOOL OnInitDialog() override {
        const BOOL result = CSkinnedDialog::OnInitDialog();
        SetBkColor(RGB(234, 239, 242));
        m_link.SubclassDlgItem(kLinkId, this);
        ConvertDlgItemToHyperlink(m_hWnd, kLinkId);
        m_edit.SubclassDlgItem(kEditId, this);
        m_colour.SubclassDlgItem(kColourId, this);
        m_colour.m_textColour = RGB(101, 155, 199);
        m_colour.SetBackgroundColor(RGB(234, 239, 242));
        m_colour.SetDefaultFont();
        m_colour.SetBold();
        return result;
    }
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (LOWORD(wParam) == kLinkId && HIWORD(wParam) == STN_CLICKED) {
            say("STN_CLICKED " + std::to_string(kLinkId));
            return TRUE;
        }
        return CSkinnedDialog::OnCommand(wParam, lParam);
    }
    void OnCancel() override {
        say("IDCANCEL");
        DestroyWindow();
        PostQuitMessage(0);
    }

  private:
    res::DialogTemplate m_template;
    WatchedLink m_link;
    CEditEx m_edit;
    CXColorStatic m_colour;
};

// ---- The new album scenario ------------------------------------------------------------------

constexpr UINT_PTR kOpenTimer = 8;

class NewAlbumDemoDialog : public CNewAlbumDialog {
  public:
    NewAlbumDemoDialog(CWnd* owner) : CNewAlbumDialog(AlbumChoice{}, false, false, owner) {}

    BOOL OnInitDialog() override {
        const BOOL result = CNewAlbumDialog::OnInitDialog();
        m_combo.AppendItem(u"My Albums", -1, -1, 0);
        m_combo.AppendItem(u"Family", -1, -1, 1);
        m_combo.SetCurSel(1);
        opened(m_hWnd);
        return result;
    }
    std::function<void(HWND)> opened;
};

// ---- The program -----------------------------------------------------------------------------

class DemoApp : public VlMFCApp {
  public:
    DemoApp() : VlMFCApp(1, 0, 0, 0) {}

    void defineOptions() override {
        VlMFCApp::defineOptions();
        addOption(u"headless", false, u"Show the scene on the headless backend and end.");
        addOption(u"snapshot", true, u"Write the scene's main window as PNG to this file.");
    }
    void handleOption(const std::u16string& name, const std::u16string& value) override {
        if (name == u"headless") {
            m_headless = true;
        } else if (name == u"snapshot") {
            m_snapshot = ToDisplayUtf8(value);
        } else {
            VlMFCApp::handleOption(name, value);
        }
    }
    void handleArgument(const std::vector<std::u16string>& arguments) override {
        if (arguments.size() != 1 || (arguments[0] != u"skin" && arguments[0] != u"new-album")) {
            failCommandLine(u"Give one scenario: skin, new-album.");
        }
        m_scenario = arguments.empty() ? std::u16string() : arguments[0];
    }
    void postInit() override {
        VlMFCApp::postInit();
        if (m_scenario.empty()) {
            failCommandLine(u"Give one scenario: skin, new-album.");
        }
    }
    void usage(std::u16string& out) override {
        out += u"Usage: photos-ui-demo [OPTION]... skin|new-album\n\n";
    }

    BOOL InitInstance() override {
        if (!VlMFCApp::InitInstance() || m_scenario.empty()) {
            return FALSE;
        }
        if (m_headless) {
            SetBackend(std::make_unique<HeadlessBackend>());
        }
        loadBrandingModule(std::filesystem::path(VL_SOURCE_DIR) / "app/photos/branding");
        SetMessageBoxObserver([](const MessageBoxRecord& box) {
            say("message box text=" + ToDisplayUtf8(box.text) +
                " caption=" + ToDisplayUtf8(box.caption));
        });
        auto* frame = new CWnd();
        m_pMainWnd = frame;
        const LPCWSTR cls = AfxRegisterWndClass(0, LoadCursor(nullptr, IDC_ARROW),
                                                reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
        if (!frame->CreateEx(0, cls, u"Photos", WS_OVERLAPPEDWINDOW, 100, 80, 845, 500, nullptr,
                             nullptr)) {
            return FALSE;
        }
        frame->ShowWindow(SW_SHOW);
        frame->UpdateWindow();
        announce("frame", frame->m_hWnd);
        if (m_scenario == u"new-album") {
            SetTimer(frame->m_hWnd, kOpenTimer, 1, openNewAlbum);
            return TRUE;
        }
        if (!m_dialog.create(frame)) {
            return FALSE;
        }
        photos_ui_test::sizeWindow(m_dialog.m_hWnd, 300, 160);
        m_dialog.ShowWindow(SW_SHOW);
        m_dialog.UpdateWindow();
        m_shown = m_dialog.m_hWnd;
        announce("dialog", m_shown);
        sayPoint("link", centreIn(m_shown, m_dialog.GetDlgItem(kLinkId)->m_hWnd));
        const CRect& close = m_dialog.closeButton().m_rect;
        sayPoint("close", POINT{(close.left + close.right) / 2, (close.top + close.bottom) / 2});
        SetTimer(frame->m_hWnd, kSettleTimer, 50, settleTimer);
        return TRUE;
    }

  private:
    // Runs the new album dialog modally, then ends the program.
    static void openNewAlbum(HWND hwnd, UINT, UINT_PTR id, DWORD) {
        KillTimer(hwnd, id);
        auto* app = static_cast<DemoApp*>(AfxGetApp());
        NewAlbumDemoDialog dialog(app->m_pMainWnd);
        dialog.opened = [app, hwnd](HWND shown) {
            app->m_shown = shown;
            app->m_modal = true;
            announce("dialog", shown);
            SetTimer(hwnd, kSettleTimer, 50, settleTimer);
        };
        if (dialog.DoModal() == IDOK) {
            say("name=" + ToDisplayUtf8(dialog.m_name));
            say("index=" + std::to_string(dialog.m_parentIndex));
        }
        PostQuitMessage(0);
    }
    static void settleTimer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
        auto* app = static_cast<DemoApp*>(AfxGetApp());
        if (!app->m_headless && !x11::IsOnDisplay(app->m_shown)) {
            return;  // not mapped and exposed yet
        }
        KillTimer(hwnd, id);
        if (!app->m_snapshot.empty()) {
            SaveWindowPng(app->m_shown, app->m_snapshot);
        }
        say("settled");
        if (app->m_headless && app->m_modal) {
            ::ui::EndDialog(app->m_shown, IDCANCEL);
        } else if (app->m_headless) {
            PostQuitMessage(0);
        }
    }

    std::u16string m_scenario;
    std::string m_snapshot;
    bool m_headless = false;
    bool m_modal = false;
    HWND m_shown = nullptr;
    SkinDemoDialog m_dialog;
};

}  // namespace

int main(int argc, char** argv) {
    x11::RegisterX11Backend();
    x11::SetDisplayLostHandler([] { say("display lost"); });
    DemoApp app;
    app.setCommandLine(argc, argv);
    return app.winMain();
}
