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
//   tray, notifier  the notification-area icon and the taskbar notifier (tray_scenarios.h).
//   slider a frame split by the main window's splitter (bar bitmap 228, column 0 from 200 to 600
//          and column 1 from 400 to 5400 pixels wide); the left pane holds a bitmap slider like
//          the zoom slider (range 75 to 400 at 158, channel offset 3, flat-colour bitmaps the
//          demo makes), which has the focus. The pane prints "0x8466 <id> <position>" and
//          "0x8467 <id> <position>" as they arrive; a release on the splitter prints "column 0
//          width <pixels>"; the points are "thumb at" and "bar at".
//   login  a frame owning the sign-in dialog in state 1 while a login handler waits for
//          credentials on a thread of its own; the released thread prints
//          "credentials <e-mail> <password>" and the program ends with 0. The link "Forgot your
//          password? Click here" ("forgot at") opens its page on the web host photos.example.com
//          and ends the program with 0.
//   new-album  the new album dialog (template 199) over a frame, its chooser holding two albums
//          with the second chosen; OK prints "name=<name>" and "index=<chosen index>" and
//          ends the program with 0.
//   options the full options sheet over a store of its own (options_scenario.h).
//   export  the export dialog over an album of three imported photos (export_scenario.h).
//   about  the about box (template 100) over a frame: besides "about xid=..." it prints
//          "template 100 maps to <w>x<h>" (its 399 x 297 dialog units through MapDialogRect on
//          the box) and "banner at <x>,<y> size <w>x<h>" (the banner picture over the frame's
//          top-left corner, in window coordinates of the box); Return or Escape end the program.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "dialog_templates.h"
#include "export_scenario.h"
#include "framework/mfc/vl_mfc_app.h"
#include "login_demo.h"
#include "options_scenario.h"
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
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_doc_template.h"
#include "platform/ui/mfc/c_view.h"
#include "platform/ui/res/resource_module.h"
#include "tray_scenarios.h"
#include "ui/controls/c_bitmap_slider.h"
#include "ui/controls/c_edit_ex.h"
#include "ui/controls/c_splitter_wnd_ex.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/controls/hyperlink.h"
#include "ui/dialogs/c_about_dlg.h"
#include "ui/dialogs/c_album_dialogs.h"
#include "ui/skin/c_skinned_dialog.h"

using namespace ui;

namespace {

constexpr UINT_PTR kSettleTimer = 7;

// The scenarios the demo opens: one is named on the command line.
constexpr const char16_t* kScenarios[] = {u"skin",     u"slider", u"tray",
                                          u"notifier", u"login",  u"new-album",
                                          u"options",  u"export", u"about"};

bool isScenario(const std::u16string& name) {
    return std::find(std::begin(kScenarios), std::end(kScenarios), name) != std::end(kScenarios);
}

// "skin|slider|...": the scenarios as the usage and its errors name them.
std::u16string scenarioNames() {
    std::u16string names;
    for (const char16_t* scenario : kScenarios) {
        names += (names.empty() ? u"" : u"|") + std::u16string(scenario);
    }
    return names;
}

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

// ---- The slider scenario ---------------------------------------------------------------------

constexpr int kSliderId = 1021;

// The left pane: prints what its slider posts.
class SliderPane : public CView {
  public:
    static const CRuntimeClass* GetThisClass() {
        static const CRuntimeClass c =
            DynamicClass<SliderPane>("SliderPane", CView::GetThisClass());
        return &c;
    }
    const CRuntimeClass* GetRuntimeClass() const override { return GetThisClass(); }
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{
            CView::GetThisMessageMap(),
            {OnMessage(CBitmapSlider::kMovingMessage, &SliderPane::OnSliderMoving),
             OnMessage(CBitmapSlider::kReleasedMessage, &SliderPane::OnSliderReleased)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }
    void OnDraw(CDC*) override {}

    LRESULT OnSliderMoving(WPARAM id, LPARAM position) {
        say("0x8466 " + std::to_string(id) + " " + std::to_string(position));
        return 0;
    }
    LRESULT OnSliderReleased(WPARAM id, LPARAM position) {
        say("0x8467 " + std::to_string(id) + " " + std::to_string(position));
        return 0;
    }
};

class DemoSplitter : public CSplitterWndEx {
  public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        const bool tracking = m_bTracking != FALSE;
        const LRESULT result = CSplitterWndEx::WindowProc(message, wParam, lParam);
        if (message == WM_LBUTTONUP && tracking) {
            int width = 0;
            int minimum = 0;
            GetColumnInfo(0, width, minimum);
            say("column 0 width " + std::to_string(width));
        }
        return result;
    }
};

// The frame, its splitter and the slider, over bitmaps the scene writes to a folder of its own
// and finds as the program's until the slider has loaded them.
class SliderScene {
  public:
    ~SliderScene() { forgetBitmaps(); }

    bool open(CWnd& frame) {
        if (!writeBitmaps()) {
            return false;
        }
        CRect client;
        frame.GetClientRect(&client);
        CCreateContext context;
        if (!m_splitter.CreateStatic(&frame, 1, 2) ||
            !m_splitter.CreateView(0, 0, SliderPane::GetThisClass(), CSize(250, 0), &context) ||
            !m_splitter.CreateView(0, 1, SliderPane::GetThisClass(), CSize(0, 0), &context)) {
            return false;
        }
        m_splitter.LoadBarBitmap();
        m_splitter.SetColumnLimits(0, 200, 600);
        m_splitter.SetColumnLimits(1, 400, 5400);
        m_splitter.MoveWindow(&client);
        CWnd* pane = m_splitter.GetPane(0, 0);
        if (!m_slider.Create(u"", WS_CHILD | WS_VISIBLE | SS_NOTIFY, CRect(20, 20, 102, 33), pane,
                             kSliderId) ||
            !m_slider.SetChannelBitmaps(174, 174, 319) ||
            !m_slider.SetThumbBitmaps(175, 175, 320)) {
            return false;
        }
        // Loaded: the folder goes at once, so that a demo stopped by a signal leaves nothing.
        forgetBitmaps();
        m_slider.m_nMin = 75;
        m_slider.m_nMax = 400;
        m_slider.SetPos(158);
        m_slider.m_nChannelOffset = 3;
        RECT thumb{};
        m_slider.GetWindowRect(&thumb);
        // The thumb's centre: its point for 158 over a travel of 82 − 9 pixels.
        const int centre = (82 - 9) * (158 - 75) / (400 - 75) + 4;
        RECT window{};
        frame.GetWindowRect(&window);
        sayPoint("thumb", POINT{thumb.left + centre - window.left, thumb.top + 6 - window.top});
        RECT bar{};
        m_splitter.GetPane(0, 1)->GetWindowRect(&bar);
        sayPoint("bar", POINT{bar.left - 3 - window.left, 200});
        return true;
    }
    void focusSlider() { m_slider.SetFocus(); }

  private:
    // Channel 82 × 8 (normal and active, disabled), thumb 9 × 13 (normal and active, disabled).
    bool writeBitmaps() {
        char pattern[] = "/tmp/photos_ui_demo_XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return false;
        }
        m_folder = pattern;
        struct Picture {
            UINT id;
            int width;
            int height;
            COLORREF colour;
        };
        for (const Picture& p :
             {Picture{174, 82, 8, RGB(190, 200, 210)}, Picture{319, 82, 8, RGB(220, 220, 220)},
              Picture{175, 9, 13, RGB(101, 155, 199)}, Picture{320, 9, 13, RGB(160, 160, 160)}}) {
            std::vector<std::uint32_t> pixels(
                static_cast<size_t>(p.width * p.height),
                GetBValue(p.colour) | GetGValue(p.colour) << 8 | GetRValue(p.colour) << 16);
            const HBITMAP bitmap = CreateBitmap(p.width, p.height, 1, 32, pixels.data());
            const bool saved =
                gdi::SaveBitmapPng(bitmap, (m_folder / (std::to_string(p.id) + ".png")).string());
            DeleteObject(bitmap);
            if (!saved) {
                return false;
            }
        }
        m_resources = std::make_unique<res::ScopedTestResources>(m_folder);
        return m_resources->installed();
    }

    void forgetBitmaps() {
        m_resources.reset();
        if (!m_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
            m_folder.clear();
        }
    }

    std::filesystem::path m_folder;
    std::unique_ptr<res::ScopedTestResources> m_resources;
    DemoSplitter m_splitter;
    CBitmapSlider m_slider;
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

// ---- The about scenario ----------------------------------------------------------------------

class AboutDemoDialog : public CAboutDlg {
  public:
    BOOL OnInitDialog() override {
        const BOOL result = CAboutDlg::OnInitDialog();
        opened(m_hWnd);
        return result;
    }
    std::function<void(HWND)> opened;
};

// The box's size from its template's dialog units, and where the banner lies over its frame.
void describeAbout(HWND box) {
    RECT units{0, 0, 399, 297};
    MapDialogRect(box, &units);
    say("template 100 maps to " + std::to_string(units.right - units.left) + "x" +
        std::to_string(units.bottom - units.top));
    RECT window{};
    RECT banner{};
    GetWindowRect(box, &window);
    GetWindowRect(GetDlgItem(box, 1276), &banner);
    say("banner at " + std::to_string(banner.left - window.left) + "," +
        std::to_string(banner.top - window.top) + " size " +
        std::to_string(banner.right - banner.left) + "x" +
        std::to_string(banner.bottom - banner.top));
}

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
        if (arguments.size() != 1 || !isScenario(arguments[0])) {
            failCommandLine(u"Give one scenario: " + scenarioNames() + u".");
        }
        m_scenario = arguments.empty() ? std::u16string() : arguments[0];
    }
    void postInit() override {
        VlMFCApp::postInit();
        if (m_scenario.empty()) {
            failCommandLine(u"Give one scenario: " + scenarioNames() + u".");
        }
    }
    void usage(std::u16string& out) override {
        out += u"Usage: photos-ui-demo [OPTION]... " + scenarioNames() + u"\n\n";
    }

    BOOL PreTranslateMessage(MSG* msg) override {
        if (m_login && m_login->preTranslate(msg)) {
            return TRUE;
        }
        return VlMFCApp::PreTranslateMessage(msg);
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
        if (m_scenario == u"tray" || m_scenario == u"notifier") {
            return photos_ui_demo::StartTrayScenario(m_scenario, say);
        }
        auto* frame = new CWnd();
        m_pMainWnd = frame;
        const LPCWSTR cls = AfxRegisterWndClass(0, LoadCursor(nullptr, IDC_ARROW),
                                                reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1));
        if (!frame->CreateEx(0, cls, u"Photos", WS_OVERLAPPEDWINDOW, 100, 80, 845, 500, nullptr,
                             nullptr)) {
            return FALSE;
        }
        if (m_scenario == u"slider") {
            if (!m_sliderScene.open(*frame)) {
                return FALSE;
            }
            m_shown = frame->m_hWnd;
        }
        frame->ShowWindow(SW_SHOW);
        frame->UpdateWindow();
        announce("frame", frame->m_hWnd);
        if (m_scenario == u"slider") {
            m_sliderScene.focusSlider();
            SetTimer(frame->m_hWnd, kSettleTimer, 50, settleTimer);
            return TRUE;
        }
        if (m_scenario == u"options") {
            return photos_ui_demo::StartOptionsScenario(*frame, say);
        }
        if (m_scenario == u"export") {
            return photos_ui_demo::StartExportScenario(*frame, say, m_headless);
        }
        if (m_scenario == u"login") {
            m_login = std::make_unique<LoginDemo>(*frame, say);
            if (!m_login->start()) {
                return FALSE;
            }
            m_shown = frame->m_hWnd;
            sayPoint("forgot", centreIn(m_shown, m_login->forgotLink()));
            SetTimer(frame->m_hWnd, kSettleTimer, 50, settleTimer);
            return TRUE;
        }
        if (m_scenario == u"new-album") {
            SetTimer(frame->m_hWnd, kOpenTimer, 1, openNewAlbum);
            return TRUE;
        }
        if (m_scenario == u"about") {
            SetTimer(frame->m_hWnd, kOpenTimer, 1, openAbout);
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
    // Runs the about box modally, then ends the program.
    static void openAbout(HWND hwnd, UINT, UINT_PTR id, DWORD) {
        KillTimer(hwnd, id);
        auto* app = static_cast<DemoApp*>(AfxGetApp());
        AboutDemoDialog dialog;
        dialog.opened = [app, hwnd](HWND shown) {
            app->m_shown = shown;
            app->m_modal = true;
            announce("about", shown);
            describeAbout(shown);
            SetTimer(hwnd, kSettleTimer, 50, settleTimer);
        };
        dialog.DoModal();
        PostQuitMessage(0);
    }
    static void settleTimer(HWND hwnd, UINT, UINT_PTR id, DWORD) {
        auto* app = static_cast<DemoApp*>(AfxGetApp());
        if (!app->m_headless && !x11::IsOnDisplay(app->m_shown)) {
            return;  // not mapped and exposed yet
        }
        if (app->m_login && !app->m_login->ready()) {
            return;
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
    SliderScene m_sliderScene;
    std::unique_ptr<LoginDemo> m_login;
};

}  // namespace

int main(int argc, char** argv) {
    x11::RegisterX11Backend();
    x11::SetDisplayLostHandler([] { say("display lost"); });
    DemoApp app;
    app.setCommandLine(argc, argv);
    return app.winMain();
}
