#include "platform/ui/backend/x11/x11_backend.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/keysym.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "framework/log/vl_log.h"
#include "platform/ui/backend/x11/uri_list.h"
#include "platform/ui/backend/x11/x11_keymap.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/base/text.h"
#include "platform/ui/core/backend.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/core_internal.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/layer.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/message_queue.h"
#include "platform/ui/core/shell_hooks.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/icon.h"

namespace ui::x11 {
namespace {

VlLogger* x11Log() {
    static VlLogger* s_log = VlLogManager::instance().getLogger(u"ui.x11");
    return s_log;
}

void (*s_displayLost)() = nullptr;

int onXError(Display* display, XErrorEvent* error) {
    char text[256] = {};
    XGetErrorText(display, error->error_code, text, sizeof text);
    VL_LOG(x11Log(), kLogError,
           u"X error: " << FromOsUtf8(text) << u" (request " << int(error->request_code) << u"."
                        << int(error->minor_code) << u", resource " << error->resourceid << u")");
    return 0;
}

int onXIoError(Display*) {
    VL_LOG(x11Log(), kLogError, u"connection to the display lost");
    if (s_displayLost != nullptr) {
        s_displayLost();
    }
    ::_exit(1);
}

// The _NET_WM_MOVERESIZE direction that ends a move the client asked for.
constexpr long kMoveResizeCancel = 11;

// _NET_WM_MOVERESIZE directions by hit code.
long moveResizeDirection(int hit) {
    switch (hit) {
        case HTTOPLEFT:
            return 0;
        case HTTOP:
            return 1;
        case HTTOPRIGHT:
            return 2;
        case HTRIGHT:
            return 3;
        case HTBOTTOMRIGHT:
            return 4;
        case HTBOTTOM:
            return 5;
        case HTBOTTOMLEFT:
            return 6;
        case HTLEFT:
            return 7;
        case HTCAPTION:
            return 8;
        default:
            return -1;
    }
}

unsigned fontCursorShape(StandardCursorId id) {
    struct Entry {
        StandardCursorId id;
        unsigned shape;
    };
    static const Entry kShapes[] = {
        {IDC_ARROW, XC_left_ptr},
        {IDC_IBEAM, XC_xterm},
        {IDC_WAIT, XC_watch},
        {IDC_CROSS, XC_crosshair},
        {IDC_UPARROW, XC_sb_up_arrow},
        {IDC_SIZENWSE, XC_bottom_right_corner},
        {IDC_SIZENESW, XC_bottom_left_corner},
        {IDC_SIZEWE, XC_sb_h_double_arrow},
        {IDC_SIZENS, XC_sb_v_double_arrow},
        {IDC_SIZEALL, XC_fleur},
        {IDC_NO, XC_X_cursor},
        {IDC_HAND, XC_hand2},
        {IDC_APPSTARTING, XC_watch},
    };
    for (const Entry& e : kShapes) {
        if (e.id == id) {
            return e.shape;
        }
    }
    return XC_left_ptr;
}

// One X window of a top-level window.
struct NativeWin {
    HWND hwnd = nullptr;
    Window xid = 0;
    bool everShown = false;
    bool overrideRedirect = false;
    bool mapRequested = false;  // mapped by the layer (a window manager may not have shown it yet)
    bool mapped = false;        // MapNotify seen
    bool exposed = false;       // and the exposure after it painted
    bool focusPending = false;  // give it the focus once it is mapped
    XRectangle geometry{};      // what the X window was last given or reported, root coordinates
    POINT origin{0, 0};         // the X window's corner in the layer window (a region's corner)
    bool maximised = false;
    bool fullscreen = false;
    bool iconic = false;    // iconified (through the window manager, or unmapped without one)
    bool trayIcon = false;  // docked (or asked to be) in the notification area's host
    bool embedded = false;  // and the host took it in
};

// How long the layer waits for another program's answer (a selection's data).
constexpr int kSelectionWaitMs = 3000;

class X11Backend final : public Backend {
  public:
    explicit X11Backend(Display* display);
    ~X11Backend() override;

    SIZE screenSize() override { return m_screenSize; }
    RECT workArea() override { return m_workArea; }

    void windowCreated(HWND hwnd) override;
    void windowDestroyed(HWND hwnd) override;
    void windowShown(HWND hwnd, bool visible, bool activate) override;
    void windowMoved(HWND hwnd, const RECT& rect) override;
    void windowTitle(HWND hwnd, const std::u16string& text) override;
    void windowIcon(HWND hwnd, HICON icon) override;
    void windowOpacity(HWND hwnd, BYTE alpha) override;
    void windowRegion(HWND hwnd) override;
    void windowStateChanged(HWND hwnd) override;
    void windowActivated(HWND hwnd) override;
    void present(HWND hwnd, const SurfaceView& surface, const RECT& dirty) override;
    void setCursor(HCURSOR cursor) override;
    void beep(UINT type) override;
    bool beginMoveSize(HWND hwnd, int hit, POINT screen) override;
    void grabInput(HWND holder, bool grab) override;
    void wait(int wakeFd, int timeoutMs) override;

    void clipboardSet(const std::u16string& text) override;
    std::optional<std::u16string> clipboardGet() override;
    void dropTargetRegistered(HWND top) override;
    bool trayAvailable() override;
    bool trayDock(HWND icon) override;
    void trayUndock(HWND icon) override;
    std::optional<RECT> trayIconRect(HWND icon) override;

    Window nativeWindow(HWND hwnd) const {
        auto it = m_windows.find(hwnd);
        return it == m_windows.end() ? 0 : it->second.xid;
    }
    bool onDisplay(HWND hwnd) const {
        auto it = m_windows.find(hwnd);
        return it != m_windows.end() && it->second.mapped && it->second.exposed;
    }

  private:
    struct Atoms {
        Atom wmProtocols, wmDeleteWindow, netWmPing, utf8String, netWmName, netWmPid, netWmIcon,
            netWmState, stateMaxVert, stateMaxHorz, stateFullscreen, stateAbove, stateSkipTaskbar,
            netWmWindowType, typeNormal, typeDialog, typePopupMenu, typeDropdownMenu, typeTooltip,
            typeNotification, motifWmHints, netActiveWindow, netWmMoveResize, netSupported,
            netSupportingWmCheck, netWorkArea, netWmWindowOpacity, wmState;
        Atom clipboard, targets, incr, textPlainUtf8, transfer, uriList, xdndAware, xdndEnter,
            xdndPosition, xdndStatus, xdndLeave, xdndDrop, xdndFinished, xdndSelection,
            xdndTypeList, xdndActionCopy, traySelection, trayOpcode, manager, xembedInfo;
    };

    // A drag from another program over one of the layer's windows (XDND).
    struct Drag {
        Window source = 0;
        bool uriList = false;
        bool filesRead = false;
        std::vector<std::u16string> files;
        POINT point{};
        DWORD effect = DROPEFFECT_NONE;
    };

    NativeWin* find(HWND hwnd) {
        auto it = m_windows.find(hwnd);
        return it == m_windows.end() ? nullptr : &it->second;
    }
    NativeWin* findX(Window xid) {
        auto it = m_byX.find(xid);
        return it == m_byX.end() ? nullptr : find(it->second);
    }

    bool windowManagerRunning();
    bool windowManagerSupports(Atom feature);
    // The screen's size and monitors from the server (RandR monitors where the extension
    // answers), into the layer's metrics; then the work area.
    void readScreen();
    void readWorkArea();
    void readDpi();
    void prepareFirstShow(NativeWin& n, core::Window& w);
    void setWindowType(NativeWin& n, core::Window& w);
    void setNormalHints(NativeWin& n);
    void syncGeometry(NativeWin& n);
    void syncStates(NativeWin& n);
    void setState(NativeWin& n, Atom state, bool on);
    void giveFocus(NativeWin& n);
    void raiseWithOwned(NativeWin& n);
    void ownerMapped(NativeWin& n);
    void putPixels(NativeWin& n, const SurfaceView& s, RECT area);
    Cursor cursorFor(HCURSOR cursor);
    void applyCursor();

    bool pump();
    void handle(XEvent& e);
    bool handleShellEvent(XEvent& e);

    // Selections: waiting for an event that `match` picks (other events stay queued), serving
    // requests for the layer's own selection meanwhile; a selection's data converted to
    // `target` (nothing when the owner refuses or does not answer in time).
    bool waitForEvent(XEvent& out, const std::function<bool(const XEvent&)>& match, int ms);
    std::optional<std::string> requestSelection(Atom selection, Atom target, Time time);
    void serveSelection(const XSelectionRequestEvent& request);

    // A 32-bit client message of `type` to another program's window `to` (a drag's source, the
    // tray's host), sent at once.
    void sendClientMessage(Window to, Atom type, const std::array<long, 5>& data);
    void dndEnter(NativeWin& n, const XClientMessageEvent& m);
    void dndPosition(NativeWin& n, const XClientMessageEvent& m);
    void dndDrop(NativeWin& n, const XClientMessageEvent& m);
    DWORD dndKeys();

    void setXembedMapped(NativeWin& n, bool mapped);
    void followTrayIcon(NativeWin& n);
    void handleKey(XKeyEvent& e);
    // The keys held as a KeymapNotify gives them, queued as the layer's key state.
    void queueKeysHeld(const XKeymapEvent& e);
    void handleConfigure(NativeWin& n);
    // The window manager iconified or restored a window (its WM_STATE): the layer follows.
    void followWindowManagerState(NativeWin& n);
    // The layer's window of `n` minimised or shown again as the display now has it.
    void followIconic(NativeWin& n, bool iconic);
    void iconify(NativeWin& n);
    void setInitialState(NativeWin& n, bool iconic);
    void pointerSeen(unsigned state);
    // Takes back the move asked of the window manager (_NET_WM_MOVERESIZE_CANCEL).
    void cancelWindowManagerMove();

    Display* m_display;
    int m_screen;
    Window m_root;
    Visual* m_visual;
    int m_depth;
    GC m_gc;
    Atoms m_atoms{};
    SIZE m_screenSize{};
    RECT m_workArea{};
    int m_randrEvent = -1;  // RandR's first event number, -1 without the extension
    XIM m_im = nullptr;
    XIC m_ic = nullptr;
    Window m_icWindow = 0;  // the input context's client window
    std::unordered_map<HWND, NativeWin> m_windows;
    std::unordered_map<Window, HWND> m_byX;
    HCURSOR m_cursor = nullptr;
    bool m_cursorSet = false;
    std::map<HCURSOR, Cursor> m_cursors;
    std::map<unsigned, Cursor> m_fontCursors;
    Cursor m_blankCursor = 0;
    bool m_grabbed = false;
    bool m_windowManagerMoving = false;
    Window m_movingWindow = 0;  // the window of the move m_windowManagerMoving tells of
    unsigned long m_focusSerial = 0;
    bool m_keymapFollowsFocusIn = false;  // the last event was a FocusIn on a layer window
    Window m_helper = 0;                  // owns the layer's selections and receives transfers
    std::string m_clipboardUtf8;
    bool m_ownsClipboard = false;
    Drag m_drag;
};

X11Backend::X11Backend(Display* display)
    : m_display(display),
      m_screen(DefaultScreen(display)),
      m_root(RootWindow(display, m_screen)),
      m_visual(DefaultVisual(display, m_screen)),
      m_depth(DefaultDepth(display, m_screen)),
      m_gc(DefaultGC(display, m_screen)) {
    XSetErrorHandler(onXError);
    XSetIOErrorHandler(onXIoError);
    auto atom = [&](const char* name) { return XInternAtom(m_display, name, False); };
    m_atoms = Atoms{atom("WM_PROTOCOLS"),
                    atom("WM_DELETE_WINDOW"),
                    atom("_NET_WM_PING"),
                    atom("UTF8_STRING"),
                    atom("_NET_WM_NAME"),
                    atom("_NET_WM_PID"),
                    atom("_NET_WM_ICON"),
                    atom("_NET_WM_STATE"),
                    atom("_NET_WM_STATE_MAXIMIZED_VERT"),
                    atom("_NET_WM_STATE_MAXIMIZED_HORZ"),
                    atom("_NET_WM_STATE_FULLSCREEN"),
                    atom("_NET_WM_STATE_ABOVE"),
                    atom("_NET_WM_STATE_SKIP_TASKBAR"),
                    atom("_NET_WM_WINDOW_TYPE"),
                    atom("_NET_WM_WINDOW_TYPE_NORMAL"),
                    atom("_NET_WM_WINDOW_TYPE_DIALOG"),
                    atom("_NET_WM_WINDOW_TYPE_POPUP_MENU"),
                    atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU"),
                    atom("_NET_WM_WINDOW_TYPE_TOOLTIP"),
                    atom("_NET_WM_WINDOW_TYPE_NOTIFICATION"),
                    atom("_MOTIF_WM_HINTS"),
                    atom("_NET_ACTIVE_WINDOW"),
                    atom("_NET_WM_MOVERESIZE"),
                    atom("_NET_SUPPORTED"),
                    atom("_NET_SUPPORTING_WM_CHECK"),
                    atom("_NET_WORKAREA"),
                    atom("_NET_WM_WINDOW_OPACITY"),
                    atom("WM_STATE"),
                    atom("CLIPBOARD"),
                    atom("TARGETS"),
                    atom("INCR"),
                    atom("text/plain;charset=utf-8"),
                    atom("VL_SELECTION"),
                    atom("text/uri-list"),
                    atom("XdndAware"),
                    atom("XdndEnter"),
                    atom("XdndPosition"),
                    atom("XdndStatus"),
                    atom("XdndLeave"),
                    atom("XdndDrop"),
                    atom("XdndFinished"),
                    atom("XdndSelection"),
                    atom("XdndTypeList"),
                    atom("XdndActionCopy"),
                    atom(("_NET_SYSTEM_TRAY_S" + std::to_string(m_screen)).c_str()),
                    atom("_NET_SYSTEM_TRAY_OPCODE"),
                    atom("MANAGER"),
                    atom("_XEMBED_INFO")};
    // Property changes (the work area), the root's new size and client messages to the root (a
    // tray host's MANAGER); the monitors' changes where RandR answers.
    XSelectInput(m_display, m_root, PropertyChangeMask | StructureNotifyMask);
    int randrError = 0;
    if (XRRQueryExtension(m_display, &m_randrEvent, &randrError)) {
        XRRSelectInput(m_display, m_root, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask);
    } else {
        m_randrEvent = -1;
    }
    XSetWindowAttributes helperAttributes{};
    helperAttributes.event_mask = PropertyChangeMask;
    m_helper = XCreateWindow(m_display, m_root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly,
                             CopyFromParent, CWEventMask, &helperAttributes);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(m_display, True, &supported);
    XSetLocaleModifiers("@im=none");
    m_im = XOpenIM(m_display, nullptr, nullptr, nullptr);
    readScreen();
    readDpi();
}

X11Backend::~X11Backend() {
    if (m_ic != nullptr) {
        XDestroyIC(m_ic);
    }
    if (m_im != nullptr) {
        XCloseIM(m_im);
    }
    for (auto& [hwnd, n] : m_windows) {
        XDestroyWindow(m_display, n.xid);
    }
    XDestroyWindow(m_display, m_helper);
    XCloseDisplay(m_display);
}

// ---- Screen
// --------------------------------------------------------------------------------------

void X11Backend::readScreen() {
    XWindowAttributes root{};
    if (XGetWindowAttributes(m_display, m_root, &root) && root.width > 0 && root.height > 0) {
        m_screenSize = SIZE{root.width, root.height};
    } else {
        m_screenSize = SIZE{DisplayWidth(m_display, m_screen), DisplayHeight(m_display, m_screen)};
    }
    std::vector<RECT> monitors;
    if (m_randrEvent >= 0) {
        int count = 0;
        if (XRRMonitorInfo* info = XRRGetMonitors(m_display, m_root, True, &count)) {
            for (int i = 0; i < count; ++i) {
                const RECT r{info[i].x, info[i].y, info[i].x + info[i].width,
                             info[i].y + info[i].height};
                // The primary monitor first: windows without a place of their own open there.
                if (info[i].primary) {
                    monitors.insert(monitors.begin(), r);
                } else {
                    monitors.push_back(r);
                }
            }
            XRRFreeMonitors(info);
        }
    }
    SetScreenLayout(m_screenSize, monitors);
    readWorkArea();
}

void X11Backend::readWorkArea() {
    m_workArea = RECT{0, 0, m_screenSize.cx, m_screenSize.cy};
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(m_display, m_root, m_atoms.netWorkArea, 0, 4, False, XA_CARDINAL, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (type == XA_CARDINAL && format == 32 && count >= 4) {
            const long* v = reinterpret_cast<const long*>(data);
            if (v[2] > 0 && v[3] > 0) {
                m_workArea = RECT{static_cast<LONG>(v[0]), static_cast<LONG>(v[1]),
                                  static_cast<LONG>(v[0] + v[2]), static_cast<LONG>(v[1] + v[3])};
            }
        }
        XFree(data);
    }
}

void X11Backend::readDpi() {
    int dpi = 96;
    if (const char* resources = XResourceManagerString(m_display)) {
        XrmInitialize();
        if (XrmDatabase db = XrmGetStringDatabase(resources)) {
            char* type = nullptr;
            XrmValue value{};
            if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
                const double parsed = std::atof(value.addr);
                if (parsed >= 24 && parsed <= 960) {
                    dpi = static_cast<int>(parsed + 0.5);
                }
            }
            XrmDestroyDatabase(db);
        }
    }
    SetScreenDpi(dpi);
}

bool X11Backend::windowManagerRunning() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool running = false;
    if (XGetWindowProperty(m_display, m_root, m_atoms.netSupportingWmCheck, 0, 1, False, XA_WINDOW,
                           &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
        running = type == XA_WINDOW && count == 1;
        XFree(data);
    }
    return running;
}

bool X11Backend::windowManagerSupports(Atom feature) {
    if (!windowManagerRunning()) {
        return false;
    }
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(m_display, m_root, m_atoms.netSupported, 0, 4096, False, XA_ATOM, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
        const Atom* atoms = reinterpret_cast<const Atom*>(data);
        found = std::find(atoms, atoms + count, feature) != atoms + count;
        XFree(data);
    }
    return found;
}

// ---- Windows ---------------------------------------------------------------------------------

void X11Backend::windowCreated(HWND hwnd) {
    core::Window* w = core::FindWindowRecord(hwnd);
    if (w == nullptr) {
        return;
    }
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    attributes.bit_gravity = NorthWestGravity;
    attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask |
                            ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                            LeaveWindowMask | KeyPressMask | KeyReleaseMask | FocusChangeMask |
                            KeymapStateMask | PropertyChangeMask;
    const int width = std::max<int>(1, w->rect.right - w->rect.left);
    const int height = std::max<int>(1, w->rect.bottom - w->rect.top);
    NativeWin n;
    n.hwnd = hwnd;
    n.xid = XCreateWindow(m_display, m_root, w->rect.left, w->rect.top, width, height, 0,
                          CopyFromParent, InputOutput, CopyFromParent,
                          CWBackPixmap | CWBitGravity | CWEventMask, &attributes);
    n.geometry =
        XRectangle{static_cast<short>(w->rect.left), static_cast<short>(w->rect.top),
                   static_cast<unsigned short>(width), static_cast<unsigned short>(height)};

    Atom protocols[] = {m_atoms.wmDeleteWindow, m_atoms.netWmPing};
    XSetWMProtocols(m_display, n.xid, protocols, 2);
    const long pid = ::getpid();
    XChangeProperty(m_display, n.xid, m_atoms.netWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    std::string name = program_invocation_short_name;
    std::string cls = name;
    if (!cls.empty()) {
        cls[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cls[0])));
    }
    XClassHint hint{name.data(), cls.data()};
    XSetClassHint(m_display, n.xid, &hint);
    // No decorations: the layer draws its own non-client area.
    const long motif[5] = {2 /* decorations field */, 0, 0, 0, 0};
    XChangeProperty(m_display, n.xid, m_atoms.motifWmHints, m_atoms.motifWmHints, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(motif), 5);
    setInitialState(n, false);
    m_byX[n.xid] = hwnd;
    m_windows[hwnd] = n;
    if (!w->text.empty()) {
        windowTitle(hwnd, w->text);
    }
}

void X11Backend::windowDestroyed(HWND hwnd) {
    NativeWin* n = find(hwnd);
    if (n == nullptr) {
        return;
    }
    if (m_ic != nullptr && m_icWindow == n->xid) {
        XDestroyIC(m_ic);  // made again for the next key
        m_ic = nullptr;
        m_icWindow = 0;
    }
    XDestroyWindow(m_display, n->xid);
    m_byX.erase(n->xid);
    m_windows.erase(hwnd);
    XFlush(m_display);
}

void X11Backend::setWindowType(NativeWin& n, core::Window& w) {
    const std::u16string cls = w.cls ? w.cls->name : std::u16string();
    Atom type = m_atoms.typeNormal;
    if (core::EqualNoCase(cls, u"#32768")) {
        type = m_atoms.typePopupMenu;
    } else if (core::EqualNoCase(cls, u"tooltips_class32")) {
        type = m_atoms.typeTooltip;
    } else if (core::EqualNoCase(cls, u"ComboLBox")) {
        type = m_atoms.typeDropdownMenu;
    } else if (n.overrideRedirect) {
        type = m_atoms.typeNotification;
    } else if (w.owner != nullptr) {
        type = m_atoms.typeDialog;
    }
    XChangeProperty(m_display, n.xid, m_atoms.netWmWindowType, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&type), 1);
}

void X11Backend::setNormalHints(NativeWin& n) {
    MINMAXINFO info{};
    core::FillMinMaxInfo(n.hwnd, &info);
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = USPosition | PPosition | PMinSize;
    hints->x = n.geometry.x;
    hints->y = n.geometry.y;
    hints->min_width = std::max<int>(1, info.ptMinTrackSize.x);
    hints->min_height = std::max<int>(1, info.ptMinTrackSize.y);
    XSetWMNormalHints(m_display, n.xid, hints);
    XFree(hints);
}

void X11Backend::prepareFirstShow(NativeWin& n, core::Window& w) {
    const bool popup = (w.style & WS_POPUP) != 0;
    const std::u16string cls = w.cls ? w.cls->name : std::u16string();
    n.overrideRedirect =
        (popup && (w.exStyle & WS_EX_TOPMOST) != 0) || core::EqualNoCase(cls, u"#32768") ||
        core::EqualNoCase(cls, u"tooltips_class32") || core::EqualNoCase(cls, u"ComboLBox");
    XSetWindowAttributes attributes{};
    attributes.override_redirect = n.overrideRedirect ? True : False;
    XChangeWindowAttributes(m_display, n.xid, CWOverrideRedirect, &attributes);
    setWindowType(n, w);
    if (n.overrideRedirect) {
        return;
    }
    if (w.owner != nullptr) {
        if (NativeWin* owner = find(w.owner)) {
            XSetTransientForHint(m_display, n.xid, owner->xid);
        }
    }
    setNormalHints(n);
}

void X11Backend::windowShown(HWND hwnd, bool visible, bool /*activate*/) {
    NativeWin* n = find(hwnd);
    core::Window* w = core::FindWindowRecord(hwnd);
    if (n == nullptr || w == nullptr) {
        return;
    }
    if (n->trayIcon) {
        // _XEMBED_INFO tells the host; once it holds the icon, the icon's own map request
        // goes to the host and its unmap takes it out of sight at once.
        n->mapRequested = visible;
        setXembedMapped(*n, visible);
        if (!visible) {
            XUnmapWindow(m_display, n->xid);
        } else if (n->embedded) {
            XMapWindow(m_display, n->xid);
        }
        XFlush(m_display);
        return;
    }
    if (!visible) {
        n->focusPending = false;
        if (n->overrideRedirect || !n->everShown) {
            XUnmapWindow(m_display, n->xid);
        } else {
            XWithdrawWindow(m_display, n->xid, m_screen);
        }
        n->maximised = n->fullscreen = n->iconic = false;
        n->mapRequested = false;
        XFlush(m_display);
        return;
    }
    if (!n->everShown) {
        n->everShown = true;
        prepareFirstShow(*n, *w);
    } else if (!n->overrideRedirect) {
        setNormalHints(*n);
    }
    syncGeometry(*n);
    syncStates(*n);
    const bool withdrawn = !n->mapRequested;
    n->mapRequested = true;
    if (!n->overrideRedirect && withdrawn) {
        // A window manager takes a withdrawn window in the state its hints ask for.
        setInitialState(*n, n->iconic);
    }
    if (n->overrideRedirect) {
        XMapRaised(m_display, n->xid);
    } else if (!n->iconic) {
        XMapWindow(m_display, n->xid);
    } else if (windowManagerRunning()) {
        // Shown while minimised: a withdrawn window the window manager takes in iconic, by its
        // hints. Mapped normal and iconified after, it was shown for a moment and reported
        // normal, and the layer, following that report, could ask for it back (whether it did
        // depended on which came first).
        XMapWindow(m_display, n->xid);
        if (!withdrawn) {
            iconify(*n);
        }
    } else {
        // Without a window manager a minimised window is simply not on the screen; mapping it
        // for a moment would read, once its MapNotify came, as another program showing it.
        XUnmapWindow(m_display, n->xid);
    }
    applyCursor();
    XFlush(m_display);
}

void X11Backend::syncGeometry(NativeWin& n) {
    core::Window* w = core::FindWindowRecord(n.hwnd);
    if (w == nullptr) {
        return;
    }
    RECT visible{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    if (w->region) {
        const RECT bounds = w->region->bounds();
        IntersectRect(&visible, &visible, &bounds);
    }
    n.origin = POINT{visible.left, visible.top};
    const XRectangle wanted{
        static_cast<short>(w->rect.left + visible.left),
        static_cast<short>(w->rect.top + visible.top),
        static_cast<unsigned short>(std::max<int>(1, visible.right - visible.left)),
        static_cast<unsigned short>(std::max<int>(1, visible.bottom - visible.top))};
    if (wanted.x == n.geometry.x && wanted.y == n.geometry.y && wanted.width == n.geometry.width &&
        wanted.height == n.geometry.height) {
        return;
    }
    n.geometry = wanted;
    XMoveResizeWindow(m_display, n.xid, wanted.x, wanted.y, wanted.width, wanted.height);
}

void X11Backend::setState(NativeWin& n, Atom state, bool on) {
    if (!n.mapRequested || !windowManagerRunning()) {
        // Before the window is mapped the window manager reads the property itself; once it
        // is, only a request to the window manager changes the state.
        std::vector<Atom> states;
        if (n.maximised) {
            states.push_back(m_atoms.stateMaxVert);
            states.push_back(m_atoms.stateMaxHorz);
        }
        if (n.fullscreen) {
            states.push_back(m_atoms.stateFullscreen);
        }
        XChangeProperty(m_display, n.xid, m_atoms.netWmState, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(states.data()),
                        static_cast<int>(states.size()));
        return;
    }
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = n.xid;
    e.xclient.message_type = m_atoms.netWmState;
    e.xclient.format = 32;
    e.xclient.data.l[0] = on ? 1 : 0;
    e.xclient.data.l[1] = static_cast<long>(state);
    e.xclient.data.l[2] =
        state == m_atoms.stateMaxVert ? static_cast<long>(m_atoms.stateMaxHorz) : 0;
    e.xclient.data.l[3] = 1;
    XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
}

void X11Backend::syncStates(NativeWin& n) {
    core::Window* w = core::FindWindowRecord(n.hwnd);
    if (w == nullptr || n.overrideRedirect) {
        return;
    }
    const bool maximised = (w->style & WS_MAXIMIZE) != 0;
    const bool iconic = (w->style & WS_MINIMIZE) != 0;
    // A pop-up covering the whole monitor it lies on (the slideshow) is a full-screen window.
    const RECT monitor = MonitorRectOf(w->rect);
    const bool fullscreen = (w->style & WS_POPUP) != 0 && w->rect.left <= monitor.left &&
                            w->rect.top <= monitor.top && w->rect.right >= monitor.right &&
                            w->rect.bottom >= monitor.bottom;
    if (maximised != n.maximised) {
        n.maximised = maximised;
        setState(n, m_atoms.stateMaxVert, maximised);
    }
    if (fullscreen != n.fullscreen) {
        n.fullscreen = fullscreen;
        setState(n, m_atoms.stateFullscreen, fullscreen);
    }
    if (iconic != n.iconic) {
        n.iconic = iconic;
        if (!n.mapRequested) {
            return;  // hidden: shown again in the state it has then
        }
        if (iconic) {
            iconify(n);
        } else {
            // A map request is what takes a window out of its iconic state.
            XMapWindow(m_display, n.xid);
        }
    }
}

void X11Backend::iconify(NativeWin& n) {
    // A window manager iconifies (and gives it back from its taskbar or pager); with none the
    // window leaves the screen until the layer shows it again.
    if (windowManagerRunning()) {
        XIconifyWindow(m_display, n.xid, m_screen);
    } else {
        XUnmapWindow(m_display, n.xid);
    }
}

void X11Backend::setInitialState(NativeWin& n, bool iconic) {
    XWMHints hints{};
    hints.flags = InputHint | StateHint;
    hints.input = True;
    hints.initial_state = iconic ? IconicState : NormalState;
    XSetWMHints(m_display, n.xid, &hints);
}

void X11Backend::followIconic(NativeWin& n, bool iconic) {
    if (iconic == n.iconic) {
        return;
    }
    // Recorded first: the layer's own change then asks the display for nothing.
    n.iconic = iconic;
    const HWND hwnd = n.hwnd;
    if (iconic && !IsIconic(hwnd)) {
        ShowWindow(hwnd, SW_SHOWMINNOACTIVE);
    } else if (!iconic && IsIconic(hwnd)) {
        ShowWindow(hwnd, SW_RESTORE);
    }
}

void X11Backend::followWindowManagerState(NativeWin& n) {
    const core::Window* w = core::FindWindowRecord(n.hwnd);
    if (w == nullptr || n.overrideRedirect || n.trayIcon || !n.mapRequested ||
        (w->style & WS_MINIMIZEBOX) == 0) {
        return;  // only windows that can be minimised follow (their owned ones go along)
    }
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long state = -1;
    if (XGetWindowProperty(m_display, n.xid, m_atoms.wmState, 0, 2, False, m_atoms.wmState, &type,
                           &format, &count, &after, &data) == Success &&
        data != nullptr) {
        if (format == 32 && count >= 1) {
            state = reinterpret_cast<const long*>(data)[0];
        }
        XFree(data);
    }
    if (state == IconicState) {
        followIconic(n, true);
    } else if (state == NormalState) {
        followIconic(n, false);
    }
}

void X11Backend::windowStateChanged(HWND hwnd) {
    NativeWin* n = find(hwnd);
    if (n == nullptr || n->trayIcon || !n->everShown) {
        return;  // a window never shown takes its states with its first map
    }
    syncStates(*n);
    XFlush(m_display);
}

void X11Backend::windowMoved(HWND hwnd, const RECT&) {
    NativeWin* n = find(hwnd);
    if (n == nullptr || n->trayIcon) {
        return;  // a docked icon's place and size are its host's
    }
    // The state first: a window manager keeps the place a window had before it was maximised
    // and gives it back on the restore, so it must not see the maximised size as a plain move.
    if (n->everShown) {
        syncStates(*n);
    }
    syncGeometry(*n);
    XFlush(m_display);
}

void X11Backend::windowRegion(HWND hwnd) {
    if (NativeWin* n = find(hwnd)) {
        syncGeometry(*n);
        const SurfaceView s = WindowSurface(hwnd);
        putPixels(*n, s, RECT{0, 0, s.width, s.height});
        XFlush(m_display);
    }
}

void X11Backend::windowTitle(HWND hwnd, const std::u16string& text) {
    NativeWin* n = find(hwnd);
    if (n == nullptr) {
        return;
    }
    const std::string utf8 = ToDisplayUtf8(text);
    for (Atom property : {m_atoms.netWmName, static_cast<Atom>(XA_WM_NAME)}) {
        XChangeProperty(m_display, n->xid, property, m_atoms.utf8String, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(utf8.data()),
                        static_cast<int>(utf8.size()));
    }
    XFlush(m_display);
}

void X11Backend::windowIcon(HWND hwnd, HICON icon) {
    NativeWin* n = find(hwnd);
    if (n == nullptr) {
        return;
    }
    const gdi::IconImage image = gdi::GetIconImage(icon);
    if (image.data == nullptr || image.width <= 0 || image.height <= 0) {
        XDeleteProperty(m_display, n->xid, m_atoms.netWmIcon);
        XFlush(m_display);
        return;
    }
    // Width, height, then ARGB pixels with straight alpha, each in a long (format 32).
    std::vector<long> data;
    data.reserve(2 + std::size_t(image.width) * image.height);
    data.push_back(image.width);
    data.push_back(image.height);
    for (int i = 0; i < image.width * image.height; ++i) {
        const std::uint8_t* p = image.data + i * 4;
        data.push_back(static_cast<long>((unsigned long)p[3] << 24 | (unsigned long)p[2] << 16 |
                                         (unsigned long)p[1] << 8 | p[0]));
    }
    XChangeProperty(m_display, n->xid, m_atoms.netWmIcon, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(data.data()),
                    static_cast<int>(data.size()));
    XFlush(m_display);
}

void X11Backend::windowOpacity(HWND hwnd, BYTE alpha) {
    NativeWin* n = find(hwnd);
    if (n == nullptr) {
        return;
    }
    if (alpha == 255) {
        XDeleteProperty(m_display, n->xid, m_atoms.netWmWindowOpacity);
    } else {
        const long value = static_cast<long>(0xFFFFFFFFul / 255 * alpha);
        XChangeProperty(m_display, n->xid, m_atoms.netWmWindowOpacity, XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
    }
    XFlush(m_display);
}

void X11Backend::giveFocus(NativeWin& n) {
    // A docked icon is the tray host's and takes no keyboard: taken on the click that opens its
    // menu, it came back to the icon when the menu's grab ended, and the layer, following that,
    // took the keyboard from the window the menu's "Open" had just shown.
    if (n.overrideRedirect || n.trayIcon) {
        return;
    }
    if (!n.mapped) {
        n.focusPending = true;
        return;
    }
    n.focusPending = false;
    m_focusSerial = NextRequest(m_display);
    if (windowManagerRunning()) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = n.xid;
        e.xclient.message_type = m_atoms.netActiveWindow;
        e.xclient.format = 32;
        e.xclient.data.l[0] = 1;  // an application's request
        e.xclient.data.l[1] = CurrentTime;
        XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    } else {
        raiseWithOwned(n);
        XSetInputFocus(m_display, n.xid, RevertToParent, CurrentTime);
    }
}

// Without a window manager nothing keeps a transient window above the one it belongs to: the
// window is raised, then every shown window it owns (directly or through another), bottom one
// first in the layer's own order, which already keeps owned windows above their owners.
void X11Backend::raiseWithOwned(NativeWin& n) {
    XRaiseWindow(m_display, n.xid);
    const std::vector<HWND> tops = core::TopLevels();  // front first
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        NativeWin* owned = core::IsOwnedBy(*it, n.hwnd) ? find(*it) : nullptr;
        if (owned != nullptr && owned->mapRequested && !owned->trayIcon) {
            XRaiseWindow(m_display, owned->xid);
        }
    }
}

void X11Backend::windowActivated(HWND hwnd) {
    // A window that was to get the keyboard once mapped no longer is: mapped after its own
    // dialog, it would take the keyboard (and the front) from the dialog.
    for (auto& [other, native] : m_windows) {
        if (other != hwnd) {
            native.focusPending = false;
        }
    }
    if (NativeWin* n = find(hwnd)) {
        giveFocus(*n);
        XFlush(m_display);
    }
}

// A window mapped after windows it owns: a window manager that managed them while it was not
// mapped took their WM_TRANSIENT_FOR for nothing, and without one the new map covers them.
// The hints are set again (a window manager reads them anew), the owned windows put back in
// front, and the active one of them given the keyboard again.
void X11Backend::ownerMapped(NativeWin& n) {
    bool any = false;
    for (auto& [hwnd, owned] : m_windows) {
        const core::Window* w = core::FindWindowRecord(hwnd);
        if (w == nullptr || w->owner != n.hwnd || !owned.mapRequested || owned.overrideRedirect ||
            owned.trayIcon) {
            continue;
        }
        XSetTransientForHint(m_display, owned.xid, n.xid);
        any = true;
    }
    if (!any) {
        return;
    }
    if (!windowManagerRunning()) {
        raiseWithOwned(n);
    }
    const HWND active = GetActiveWindow();
    const core::Window* a = core::FindWindowRecord(active);
    if (active != n.hwnd && a != nullptr && core::ActivationTarget(n.hwnd) == active) {
        if (NativeWin* owned = find(active)) {
            giveFocus(*owned);
        }
    }
}

// ---- Pixels
// --------------------------------------------------------------------------------------

void X11Backend::putPixels(NativeWin& n, const SurfaceView& s, RECT area) {
    if (s.data == nullptr || m_depth < 24) {
        return;
    }
    // `area` in window coordinates; only what the X window shows.
    const RECT shown{n.origin.x, n.origin.y, n.origin.x + n.geometry.width,
                     n.origin.y + n.geometry.height};
    const RECT whole{0, 0, s.width, s.height};
    if (!IntersectRect(&area, &area, &shown) || !IntersectRect(&area, &area, &whole)) {
        return;
    }
    XImage* image =
        XCreateImage(m_display, m_visual, static_cast<unsigned>(m_depth), ZPixmap, 0,
                     reinterpret_cast<char*>(const_cast<std::uint8_t*>(s.data)),
                     static_cast<unsigned>(s.width), static_cast<unsigned>(s.height), 32, s.stride);
    if (image == nullptr) {
        return;
    }
    image->byte_order = LSBFirst;  // B, G, R, X in memory
    XPutImage(m_display, n.xid, m_gc, image, area.left, area.top, area.left - n.origin.x,
              area.top - n.origin.y, static_cast<unsigned>(area.right - area.left),
              static_cast<unsigned>(area.bottom - area.top));
    image->data = nullptr;  // the surface's bytes stay the layer's
    XDestroyImage(image);
}

void X11Backend::present(HWND hwnd, const SurfaceView& surface, const RECT& dirty) {
    if (NativeWin* n = find(hwnd)) {
        putPixels(*n, surface, dirty);
        // A round trip: what was presented is on the screen before anything else reads it.
        XSync(m_display, False);
    }
}

// ---- Cursors ---------------------------------------------------------------------------------

Cursor X11Backend::cursorFor(HCURSOR cursor) {
    if (cursor == nullptr) {
        if (m_blankCursor == 0) {
            static const char kBits[1] = {0};
            const Pixmap empty = XCreateBitmapFromData(m_display, m_root, kBits, 1, 1);
            XColor black{};
            m_blankCursor = XCreatePixmapCursor(m_display, empty, empty, &black, &black, 0, 0);
            XFreePixmap(m_display, empty);
        }
        return m_blankCursor;
    }
    StandardCursorId id{0};
    if (IsStandardCursor(cursor, &id)) {
        const unsigned shape = fontCursorShape(id);
        auto it = m_fontCursors.find(shape);
        if (it == m_fontCursors.end()) {
            it = m_fontCursors.emplace(shape, XCreateFontCursor(m_display, shape)).first;
        }
        return it->second;
    }
    if (auto it = m_cursors.find(cursor); it != m_cursors.end()) {
        return it->second;
    }
    // A two-colour cursor: shown where alpha is at least half, black where the image is dark.
    const gdi::IconImage image = gdi::GetIconImage(cursor);
    if (image.data == nullptr || image.width <= 0 || image.height <= 0) {
        return cursorFor(LoadCursor(nullptr, IDC_ARROW));
    }
    const int rowBytes = (image.width + 7) / 8;
    std::vector<char> source(std::size_t(rowBytes) * image.height, 0);
    std::vector<char> mask(source.size(), 0);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.data + (std::size_t(y) * image.width + x) * 4;
            const int luminance = (p[2] * 299 + p[1] * 587 + p[0] * 114) / 1000;
            const std::size_t at = std::size_t(y) * rowBytes + x / 8;
            if (p[3] >= 128) {
                mask[at] = static_cast<char>(mask[at] | (1 << (x % 8)));
                if (luminance < 128) {
                    source[at] = static_cast<char>(source[at] | (1 << (x % 8)));
                }
            }
        }
    }
    const Pixmap sourceMap =
        XCreateBitmapFromData(m_display, m_root, source.data(), static_cast<unsigned>(image.width),
                              static_cast<unsigned>(image.height));
    const Pixmap maskMap =
        XCreateBitmapFromData(m_display, m_root, mask.data(), static_cast<unsigned>(image.width),
                              static_cast<unsigned>(image.height));
    XColor black{};
    XColor white{};
    white.red = white.green = white.blue = 0xFFFF;
    const Cursor made = XCreatePixmapCursor(
        m_display, sourceMap, maskMap, &black, &white,
        static_cast<unsigned>(std::clamp<int>(image.hotspot.x, 0, image.width - 1)),
        static_cast<unsigned>(std::clamp<int>(image.hotspot.y, 0, image.height - 1)));
    XFreePixmap(m_display, sourceMap);
    XFreePixmap(m_display, maskMap);
    m_cursors[cursor] = made;
    return made;
}

void X11Backend::applyCursor() {
    if (!m_cursorSet) {
        return;
    }
    const Cursor shape = cursorFor(m_cursor);
    for (auto& [hwnd, n] : m_windows) {
        XDefineCursor(m_display, n.xid, shape);
    }
    if (m_grabbed) {
        XChangeActivePointerGrab(m_display,
                                 ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                                     EnterWindowMask | LeaveWindowMask,
                                 shape, CurrentTime);
    }
}

void X11Backend::setCursor(HCURSOR cursor) {
    if (m_cursorSet && cursor == m_cursor) {
        return;
    }
    m_cursor = cursor;
    m_cursorSet = true;
    applyCursor();
    XFlush(m_display);  // a wait cursor shows before the work it announces
}

void X11Backend::beep(UINT) {
    XBell(m_display, 0);
    XFlush(m_display);
}

// ---- Moves and grabs -------------------------------------------------------------------------

bool X11Backend::beginMoveSize(HWND hwnd, int hit, POINT screen) {
    NativeWin* n = find(hwnd);
    const long direction = moveResizeDirection(hit);
    if (n == nullptr || n->overrideRedirect || direction < 0 ||
        !windowManagerSupports(m_atoms.netWmMoveResize)) {
        return false;
    }
    // A move follows the button it started with and ends at its release. A press and release
    // that came together (a touchpad's tap, a synthetic click) are both past by the time the
    // press is handled here: a window manager asked now would wait for a release that already
    // came and take the pointer and the keyboard until the next click. The layer's own loop
    // ends at the release it still has queued.
    Window rootWindow = 0;
    Window childWindow = 0;
    int rootX = 0;
    int rootY = 0;
    int windowX = 0;
    int windowY = 0;
    unsigned int buttons = 0;
    if (!XQueryPointer(m_display, n->xid, &rootWindow, &childWindow, &rootX, &rootY, &windowX,
                       &windowY, &buttons) ||
        (buttons & Button1Mask) == 0) {
        return false;
    }
    // The window manager takes the pointer from here: the press's implicit grab must go.
    XUngrabPointer(m_display, CurrentTime);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = n->xid;
    e.xclient.message_type = m_atoms.netWmMoveResize;
    e.xclient.format = 32;
    e.xclient.data.l[0] = screen.x;
    e.xclient.data.l[1] = screen.y;
    e.xclient.data.l[2] = direction;
    e.xclient.data.l[3] = Button1;
    e.xclient.data.l[4] = 1;
    XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(m_display);
    m_windowManagerMoving = true;
    m_movingWindow = n->xid;
    return true;
}

void X11Backend::cancelWindowManagerMove() {
    // The release came to the layer, so the window manager has not taken the pointer yet: a
    // move it starts after this would never see its end.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = m_movingWindow;
    e.xclient.message_type = m_atoms.netWmMoveResize;
    e.xclient.format = 32;
    e.xclient.data.l[2] = kMoveResizeCancel;
    e.xclient.data.l[3] = Button1;
    e.xclient.data.l[4] = 1;
    XSendEvent(m_display, m_root, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    XFlush(m_display);
    m_windowManagerMoving = false;
    m_movingWindow = 0;
}

void X11Backend::grabInput(HWND, bool grab) {
    if (grab == m_grabbed) {
        return;
    }
    m_grabbed = grab;
    if (grab) {
        // On the root with owner events: the layer's own windows get their events as usual,
        // everything else is reported to the root in screen coordinates.
        XGrabPointer(m_display, m_root, True,
                     ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask |
                         LeaveWindowMask,
                     GrabModeAsync, GrabModeAsync, None, m_cursorSet ? cursorFor(m_cursor) : None,
                     CurrentTime);
        XGrabKeyboard(m_display, m_root, True, GrabModeAsync, GrabModeAsync, CurrentTime);
    } else {
        XUngrabKeyboard(m_display, CurrentTime);
        XUngrabPointer(m_display, CurrentTime);
    }
    XFlush(m_display);
}

// ---- Events ----------------------------------------------------------------------------------

void X11Backend::wait(int wakeFd, int timeoutMs) {
    if (pump()) {
        return;
    }
    // Flushing reads whatever the server has sent meanwhile into Xlib's queue, where the socket
    // no longer signals it: waiting then would leave those events untouched until some later
    // event or timer (a drop that is never answered).
    if (XQLength(m_display) == 0) {
        pollfd fds[2] = {{wakeFd, POLLIN, 0}, {ConnectionNumber(m_display), POLLIN, 0}};
        while (::poll(fds, 2, timeoutMs) < 0 && errno == EINTR) {
        }
    }
    pump();
}

bool X11Backend::pump() {
    bool handled = false;
    while (XPending(m_display) > 0) {
        XEvent e;
        XNextEvent(m_display, &e);
        handle(e);
        handled = true;
    }
    XFlush(m_display);
    return handled;
}

void X11Backend::pointerSeen(unsigned state) {
    // After a window manager's move the release went to the window manager: the first event
    // without the button ends the press quietly.
    if (m_windowManagerMoving && (state & (Button1Mask | Button2Mask | Button3Mask)) == 0) {
        m_windowManagerMoving = false;
        m_movingWindow = 0;
        core::ForgetPressedButtons();
    }
}

void X11Backend::handleConfigure(NativeWin& n) {
    if (n.overrideRedirect) {
        return;
    }
    Window child = 0;
    int x = 0;
    int y = 0;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(m_display, n.xid, &attributes) ||
        !XTranslateCoordinates(m_display, n.xid, m_root, 0, 0, &x, &y, &child)) {
        return;
    }
    const XRectangle now{static_cast<short>(x), static_cast<short>(y),
                         static_cast<unsigned short>(attributes.width),
                         static_cast<unsigned short>(attributes.height)};
    if (now.x == n.geometry.x && now.y == n.geometry.y && now.width == n.geometry.width &&
        now.height == n.geometry.height) {
        return;
    }
    n.geometry = now;
    core::Window* w = core::FindWindowRecord(n.hwnd);
    if (w == nullptr) {
        return;
    }
    // The window manager moved or sized the window: the layer follows. With a region only the
    // position is the window manager's.
    int width = attributes.width;
    int height = attributes.height;
    if (w->region) {
        width = w->rect.right - w->rect.left;
        height = w->rect.bottom - w->rect.top;
    }
    SetWindowPos(n.hwnd, nullptr, x - n.origin.x, y - n.origin.y, width, height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
}

void X11Backend::handleKey(XKeyEvent& e) {
    const bool down = e.type == KeyPress;
    char buffer[64] = {};
    KeySym sym = NoSymbol;
    int length = 0;
    std::u16string text;
    if (down && m_im != nullptr && m_ic == nullptr) {
        m_ic = XCreateIC(m_im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                         e.window, nullptr);
        m_icWindow = e.window;
    }
    if (down && m_ic != nullptr) {
        Status status = 0;
        length = Xutf8LookupString(m_ic, &e, buffer, sizeof buffer - 1, &sym, &status);
        if (status == XBufferOverflow) {
            length = 0;
        }
        text = FromOsUtf8(std::string_view(buffer, static_cast<std::size_t>(std::max(0, length))));
    } else {
        length = XLookupString(&e, buffer, sizeof buffer - 1, &sym, nullptr);
        for (int i = 0; i < length; ++i) {
            text.push_back(static_cast<unsigned char>(buffer[i]));  // Latin-1
        }
    }
    // Control characters are left to TranslateMessage (Ctrl+letters, Enter, Escape).
    if (!text.empty() && (text[0] < 0x20 || text[0] == 0x7F)) {
        text.clear();
    }
    if (!down) {
        text.clear();
    }
    const UINT vk = VirtualKeyOfKey(sym, XLookupKeysym(&e, 0));
    if (vk == 0 && text.empty()) {
        return;
    }
    QueueKey(vk == 0 ? VK_PACKET : vk, down, text);
}

void X11Backend::queueKeysHeld(const XKeymapEvent& e) {
    XkbStateRec keyboard{};
    const unsigned modifiers =
        XkbGetState(m_display, XkbUseCoreKbd, &keyboard) == Success ? keyboard.mods : 0;
    std::bitset<256> down;
    // Key codes start at 8; the protocol leaves out the byte of codes 0-7.
    for (int code = 8; code < 256; ++code) {
        if ((e.key_vector[code / 8] & (1 << (code % 8))) == 0) {
            continue;
        }
        // Looked up as a press of the key would be (handleKey).
        XKeyEvent key{};
        key.type = KeyPress;
        key.display = m_display;
        key.keycode = static_cast<unsigned>(code);
        key.state = modifiers;
        char buffer[8];
        KeySym typed = NoSymbol;
        XLookupString(&key, buffer, sizeof buffer, &typed, nullptr);
        const UINT vk = VirtualKeyOfKey(typed, XLookupKeysym(&key, 0));
        if (vk != 0) {
            down.set(vk);
        }
    }
    QueueKeyboardState(down);
}

void X11Backend::handle(XEvent& e) {
    // The server follows each FocusIn and EnterNotify on a layer window with the keys held at that
    // moment; Xlib leaves out whose it is, so the event before it tells. Only the keyboard's
    // arrival resets the key state: the pointer passing over while another program has the
    // keyboard must not bring that program's modifiers into clicks here.
    if (e.type == KeymapNotify) {
        if (m_keymapFollowsFocusIn) {
            queueKeysHeld(e.xkeymap);
        }
        m_keymapFollowsFocusIn = false;
        return;
    }
    m_keymapFollowsFocusIn = e.type == FocusIn && findX(e.xfocus.window) != nullptr;
    if (handleShellEvent(e)) {
        return;
    }
    if (e.type == PropertyNotify && e.xproperty.window == m_root) {
        if (e.xproperty.atom == m_atoms.netWorkArea) {
            readWorkArea();
            BroadcastSettingChange(SPI_SETWORKAREA, nullptr);
        }
        return;
    }
    const bool screenChanged =
        (m_randrEvent >= 0 && e.type == m_randrEvent + RRScreenChangeNotify) ||
        (e.type == ConfigureNotify && e.xconfigure.window == m_root);
    if (screenChanged || (m_randrEvent >= 0 && e.type == m_randrEvent + RRNotify)) {
        XRRUpdateConfiguration(&e);
        const SIZE before = m_screenSize;
        const std::vector<RECT> monitorsBefore = MonitorRects();
        const RECT workBefore = m_workArea;
        readScreen();
        const std::vector<RECT> monitorsNow = MonitorRects();
        const bool same =
            before.cx == m_screenSize.cx && before.cy == m_screenSize.cy &&
            EqualRect(&workBefore, &m_workArea) && monitorsBefore.size() == monitorsNow.size() &&
            std::equal(monitorsBefore.begin(), monitorsBefore.end(), monitorsNow.begin(),
                       [](const RECT& a, const RECT& b) { return EqualRect(&a, &b) != FALSE; });
        if (!same) {
            BroadcastSettingChange(SPI_SETWORKAREA, nullptr);
        }
        return;
    }
    NativeWin* n = findX(e.xany.window);
    const bool ours = n != nullptr;
    // While a menu holds the grab, events outside the layer's windows come to the root.
    if (!ours && !(m_grabbed && e.xany.window == m_root)) {
        return;
    }
    switch (e.type) {
        case Expose:
            if (ours) {
                const SurfaceView s = WindowSurface(n->hwnd);
                putPixels(*n, s,
                          RECT{e.xexpose.x + n->origin.x, e.xexpose.y + n->origin.y,
                               e.xexpose.x + n->origin.x + e.xexpose.width,
                               e.xexpose.y + n->origin.y + e.xexpose.height});
                n->exposed = n->exposed || (n->mapped && e.xexpose.count == 0);
            }
            break;
        case MapNotify:
            if (ours && n->trayIcon && !n->mapRequested) {
                // A host that only shrinks an icon whose _XEMBED_INFO says unmapped: the icon
                // takes itself out of sight.
                XUnmapWindow(m_display, n->xid);
                break;
            }
            if (ours) {
                n->mapped = true;
                if (n->iconic && !n->overrideRedirect && !windowManagerRunning()) {
                    // Another program mapped a window the layer keeps minimised (no window
                    // manager iconified it): it is shown again.
                    followIconic(*n, false);
                }
                if (n->focusPending) {
                    giveFocus(*n);
                }
                if (!n->overrideRedirect && !n->trayIcon) {
                    ownerMapped(*n);
                }
            }
            break;
        case UnmapNotify:
            if (ours) {
                n->mapped = n->exposed = false;
            }
            break;
        case ConfigureNotify:
            if (ours) {
                handleConfigure(*n);
            }
            break;
        case PropertyNotify:
            if (ours && e.xproperty.atom == m_atoms.wmState) {
                followWindowManagerState(*n);
            }
            break;
        case ButtonPress:
        case ButtonRelease: {
            if (ours && n->trayIcon) {
                followTrayIcon(*n);  // the host may have moved it with itself
            }
            if (e.type == ButtonRelease && e.xbutton.button == Button1 && m_windowManagerMoving) {
                cancelWindowManagerMove();
            }
            pointerSeen(e.type == ButtonPress ? 0u : e.xbutton.state);
            const POINT at{e.xbutton.x_root, e.xbutton.y_root};
            const bool press = e.type == ButtonPress;
            switch (e.xbutton.button) {
                case Button1:
                    QueueMouseButton(MouseButton::Left, press, at);
                    break;
                case Button2:
                    QueueMouseButton(MouseButton::Middle, press, at);
                    break;
                case Button3:
                    QueueMouseButton(MouseButton::Right, press, at);
                    break;
                case Button4:
                case Button5:
                    if (press) {
                        QueueMouseWheel(at,
                                        e.xbutton.button == Button4 ? WHEEL_DELTA : -WHEEL_DELTA);
                    }
                    break;
                default:
                    break;
            }
            break;
        }
        case MotionNotify:
            if (ours && n->trayIcon) {
                followTrayIcon(*n);  // so that the icon's tooltip finds the pointer on it
            }
            pointerSeen(e.xmotion.state);
            QueueMouseMove(POINT{e.xmotion.x_root, e.xmotion.y_root});
            break;
        case EnterNotify:
        case LeaveNotify:
            if (ours && n->trayIcon) {
                followTrayIcon(*n);
            }
            pointerSeen(e.xcrossing.state);
            if (e.xcrossing.mode == NotifyNormal) {
                QueueMouseMove(POINT{e.xcrossing.x_root, e.xcrossing.y_root});
            }
            break;
        case KeyPress:
        case KeyRelease:
            handleKey(e.xkey);
            break;
        case FocusIn:
            if (ours && !n->overrideRedirect && e.xfocus.serial >= m_focusSerial &&
                e.xfocus.detail != NotifyPointer && e.xfocus.detail != NotifyInferior &&
                IsWindowVisible(n->hwnd)) {
                if (IsWindowEnabled(n->hwnd)) {
                    if (GetActiveWindow() != n->hwnd) {
                        SetActiveWindow(n->hwnd);
                    }
                } else if (core::ActivationTarget(n->hwnd) != n->hwnd) {
                    // Alt+Tab, a taskbar or a click gave the keyboard to a window disabled
                    // under its dialog: the dialog comes forward and takes it.
                    SetActiveWindow(n->hwnd);
                }
            }
            break;
        case ClientMessage:
            if (ours && e.xclient.message_type == m_atoms.wmProtocols) {
                const Atom protocol = static_cast<Atom>(e.xclient.data.l[0]);
                if (protocol == m_atoms.wmDeleteWindow) {
                    PostMessage(n->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
                } else if (protocol == m_atoms.netWmPing) {
                    XEvent reply = e;
                    reply.xclient.window = m_root;
                    XSendEvent(m_display, m_root, False,
                               SubstructureRedirectMask | SubstructureNotifyMask, &reply);
                }
            }
            break;
        default:
            break;
    }
}

// ---- Clipboard ---------------------------------------------------------------------------------

void X11Backend::clipboardSet(const std::u16string& text) {
    m_clipboardUtf8 = ToDisplayUtf8(text);
    XSetSelectionOwner(m_display, m_atoms.clipboard, m_helper, CurrentTime);
    m_ownsClipboard = XGetSelectionOwner(m_display, m_atoms.clipboard) == m_helper;
    if (!m_ownsClipboard) {
        VL_LOG(x11Log(), kLogError, u"could not take the clipboard");
    }
    XFlush(m_display);
}

std::optional<std::u16string> X11Backend::clipboardGet() {
    const Window owner = XGetSelectionOwner(m_display, m_atoms.clipboard);
    if (owner == None || owner == m_helper) {
        return std::nullopt;  // nobody's text, or the layer's own
    }
    std::optional<std::string> data =
        requestSelection(m_atoms.clipboard, m_atoms.utf8String, CurrentTime);
    if (!data) {
        return std::nullopt;
    }
    return FromOsUtf8(*data);
}

bool X11Backend::waitForEvent(XEvent& out, const std::function<bool(const XEvent&)>& match,
                              int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    struct Picker {
        const std::function<bool(const XEvent&)>* match;
        static Bool pick(Display*, XEvent* e, XPointer self) {
            return (*reinterpret_cast<Picker*>(self)->match)(*e) ? True : False;
        }
    } picker{&match};
    for (;;) {
        if (XCheckIfEvent(m_display, &out, &Picker::pick, reinterpret_cast<XPointer>(&picker))) {
            return true;
        }
        XEvent request;
        while (XCheckTypedWindowEvent(m_display, m_helper, SelectionRequest, &request)) {
            serveSelection(request.xselectionrequest);
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            return false;
        }
        pollfd fd{ConnectionNumber(m_display), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min<long long>(left, 100)));
    }
}

std::optional<std::string> X11Backend::requestSelection(Atom selection, Atom target, Time time) {
    const Atom property = m_atoms.transfer;
    XDeleteProperty(m_display, m_helper, property);
    XConvertSelection(m_display, selection, target, property, m_helper, time);
    XFlush(m_display);
    XEvent e;
    const Window helper = m_helper;
    if (!waitForEvent(
            e,
            [&](const XEvent& x) {
                return x.type == SelectionNotify && x.xselection.requestor == helper &&
                       x.xselection.selection == selection;
            },
            kSelectionWaitMs)) {
        VL_LOG(x11Log(), kLogWarning, u"no answer from the selection's owner");
        return std::nullopt;
    }
    if (e.xselection.property == None) {
        return std::nullopt;  // refused
    }
    auto readProperty = [&](std::string& into, Atom& type) {
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, m_helper, property, 0, 0x7FFFFFFF, True, AnyPropertyType,
                               &type, &format, &count, &after, &data) != Success) {
            return false;
        }
        if (data != nullptr) {
            if (format == 8) {
                into.append(reinterpret_cast<const char*>(data), count);
            }
            XFree(data);
        }
        return true;
    };
    std::string result;
    Atom type = None;
    // Deleting the property above tells an incremental owner to send its first chunk.
    if (!readProperty(result, type)) {
        return std::nullopt;
    }
    if (type != m_atoms.incr) {
        return result;
    }
    result.clear();
    for (;;) {
        if (!waitForEvent(
                e,
                [&](const XEvent& x) {
                    return x.type == PropertyNotify && x.xproperty.window == helper &&
                           x.xproperty.atom == property && x.xproperty.state == PropertyNewValue;
                },
                kSelectionWaitMs)) {
            VL_LOG(x11Log(), kLogWarning, u"the selection's owner stopped sending");
            return std::nullopt;
        }
        std::string chunk;
        if (!readProperty(chunk, type)) {
            return std::nullopt;
        }
        if (type == None) {
            continue;  // a notice from before the transfer began: the property is gone
        }
        if (chunk.empty()) {
            return result;  // the empty piece ends it
        }
        result += chunk;
    }
}

void X11Backend::serveSelection(const XSelectionRequestEvent& request) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = m_display;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    const Atom property = request.property == None ? request.target : request.property;
    // What one request can carry (with room for the request's own fields).
    const long limit =
        std::max(XExtendedMaxRequestSize(m_display), XMaxRequestSize(m_display)) * 4 - 256;
    if (request.selection == m_atoms.clipboard && m_ownsClipboard) {
        if (request.target == m_atoms.targets) {
            const Atom offered[] = {m_atoms.targets, m_atoms.utf8String, m_atoms.textPlainUtf8};
            XChangeProperty(m_display, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(offered), 3);
            reply.xselection.property = property;
        } else if (request.target == m_atoms.utf8String ||
                   request.target == m_atoms.textPlainUtf8) {
            if (static_cast<long>(m_clipboardUtf8.size()) <= limit) {
                XChangeProperty(m_display, request.requestor, property, request.target, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char*>(m_clipboardUtf8.data()),
                                static_cast<int>(m_clipboardUtf8.size()));
                reply.xselection.property = property;
            } else {
                VL_LOG(x11Log(), kLogWarning,
                       u"clipboard text too long for one transfer: " << m_clipboardUtf8.size()
                                                                     << u" bytes");
            }
        }
    }
    XSendEvent(m_display, request.requestor, False, NoEventMask, &reply);
    XFlush(m_display);
}

// ---- Drops from other programs (XDND) ----------------------------------------------------------

void X11Backend::dropTargetRegistered(HWND top) {
    if (NativeWin* n = find(top)) {
        const Atom version = 5;
        XChangeProperty(m_display, n->xid, m_atoms.xdndAware, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&version), 1);
        XFlush(m_display);
    }
}

void X11Backend::sendClientMessage(Window to, Atom type, const std::array<long, 5>& data) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.display = m_display;
    e.xclient.window = to;
    e.xclient.message_type = type;
    e.xclient.format = 32;
    std::copy(data.begin(), data.end(), e.xclient.data.l);
    XSendEvent(m_display, to, False, NoEventMask, &e);
    XFlush(m_display);
}

DWORD X11Backend::dndKeys() {
    Window root = 0;
    Window child = 0;
    int rx = 0;
    int ry = 0;
    int wx = 0;
    int wy = 0;
    unsigned mask = 0;
    DWORD keys = MK_LBUTTON;  // the source holds the button while it drags
    if (XQueryPointer(m_display, m_root, &root, &child, &rx, &ry, &wx, &wy, &mask)) {
        keys |= (mask & ShiftMask) != 0 ? MK_SHIFT : 0;
        keys |= (mask & ControlMask) != 0 ? MK_CONTROL : 0;
    }
    return keys;
}

void X11Backend::dndEnter(NativeWin&, const XClientMessageEvent& m) {
    if (m_drag.source != 0) {
        core::DragLeft();
    }
    m_drag = Drag{};
    m_drag.source = static_cast<Window>(m.data.l[0]);
    std::vector<Atom> types;
    if ((m.data.l[1] & 1) != 0) {
        // More than three types: the source lists them on its window.
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, m_drag.source, m_atoms.xdndTypeList, 0, 1024, False,
                               XA_ATOM, &type, &format, &count, &after, &data) == Success &&
            data != nullptr) {
            const Atom* listed = reinterpret_cast<const Atom*>(data);
            types.assign(listed, listed + count);
            XFree(data);
        }
    } else {
        for (int i = 2; i < 5; ++i) {
            types.push_back(static_cast<Atom>(m.data.l[i]));
        }
    }
    m_drag.uriList = std::find(types.begin(), types.end(), m_atoms.uriList) != types.end();
}

void X11Backend::dndPosition(NativeWin& n, const XClientMessageEvent& m) {
    const Window source = static_cast<Window>(m.data.l[0]);
    if (source != m_drag.source) {
        return;
    }
    m_drag.point = POINT{static_cast<int>((m.data.l[2] >> 16) & 0xFFFF),
                         static_cast<int>(m.data.l[2] & 0xFFFF)};
    if (!m_drag.filesRead && m_drag.uriList) {
        m_drag.filesRead = true;
        if (std::optional<std::string> list = requestSelection(
                m_atoms.xdndSelection, m_atoms.uriList, static_cast<Time>(m.data.l[3]))) {
            m_drag.files = FilePathsOfUriList(*list);
        }
    }
    m_drag.effect = m_drag.files.empty() ? DROPEFFECT_NONE
                                         : core::DragAt(m_drag.files, m_drag.point, dndKeys());
    const bool accepted = m_drag.effect != DROPEFFECT_NONE;
    // Accepted or not, and positions wanted as the pointer moves (no quiet rectangle).
    sendClientMessage(source, m_atoms.xdndStatus,
                      {static_cast<long>(n.xid), (accepted ? 1 : 0) | 2, 0, 0,
                       accepted ? static_cast<long>(m_atoms.xdndActionCopy) : None});
}

void X11Backend::dndDrop(NativeWin& n, const XClientMessageEvent& m) {
    const Window source = static_cast<Window>(m.data.l[0]);
    if (source != m_drag.source) {
        return;
    }
    const Drag drag = m_drag;
    m_drag = Drag{};
    DWORD effect = DROPEFFECT_NONE;
    if (drag.effect != DROPEFFECT_NONE) {
        effect = core::DropAt(drag.files, drag.point, dndKeys());
    } else {
        core::DragLeft();
    }
    const bool accepted = effect != DROPEFFECT_NONE;
    sendClientMessage(source, m_atoms.xdndFinished,
                      {static_cast<long>(n.xid), accepted ? 1 : 0,
                       accepted ? static_cast<long>(m_atoms.xdndActionCopy) : None, 0, 0});
}

// ---- The notification area (XEmbed system tray) ------------------------------------------------

bool X11Backend::trayAvailable() {
    return XGetSelectionOwner(m_display, m_atoms.traySelection) != None;
}

void X11Backend::setXembedMapped(NativeWin& n, bool mapped) {
    const long info[2] = {0 /* protocol version */, mapped ? 1 : 0 /* XEMBED_MAPPED */};
    XChangeProperty(m_display, n.xid, m_atoms.xembedInfo, m_atoms.xembedInfo, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(info), 2);
}

bool X11Backend::trayDock(HWND icon) {
    NativeWin* n = find(icon);
    const Window manager = XGetSelectionOwner(m_display, m_atoms.traySelection);
    if (n == nullptr || manager == None) {
        return false;
    }
    n->trayIcon = true;
    n->everShown = true;
    setXembedMapped(*n, IsWindowVisible(icon) != FALSE);
    // The size the icon asks of its host (which may give it another: the icon follows).
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PMinSize | PBaseSize;
    hints->min_width = hints->base_width = std::max(16, GetSystemMetrics(SM_CXSMICON));
    hints->min_height = hints->base_height = std::max(16, GetSystemMetrics(SM_CYSMICON));
    XSetWMNormalHints(m_display, n->xid, hints);
    XFree(hints);
    sendClientMessage(
        manager, m_atoms.trayOpcode,
        {CurrentTime, 0 /* SYSTEM_TRAY_REQUEST_DOCK */, static_cast<long>(n->xid), 0, 0});
    return true;
}

void X11Backend::trayUndock(HWND icon) {
    NativeWin* n = find(icon);
    if (n == nullptr || !n->trayIcon) {
        return;
    }
    n->trayIcon = false;
    n->embedded = false;
    XUnmapWindow(m_display, n->xid);
    XReparentWindow(m_display, n->xid, m_root, 0, 0);
    XFlush(m_display);
}

std::optional<RECT> X11Backend::trayIconRect(HWND icon) {
    NativeWin* n = find(icon);
    if (n == nullptr || !n->trayIcon || !n->mapped) {
        return std::nullopt;
    }
    followTrayIcon(*n);
    return RECT{n->geometry.x, n->geometry.y, n->geometry.x + n->geometry.width,
                n->geometry.y + n->geometry.height};
}

void X11Backend::followTrayIcon(NativeWin& n) {
    handleConfigure(n);
}

bool X11Backend::handleShellEvent(XEvent& e) {
    switch (e.type) {
        case SelectionRequest:
            if (e.xselectionrequest.owner == m_helper) {
                serveSelection(e.xselectionrequest);
                return true;
            }
            return false;
        case SelectionClear:
            if (e.xselectionclear.window == m_helper &&
                e.xselectionclear.selection == m_atoms.clipboard) {
                m_ownsClipboard = false;
                m_clipboardUtf8.clear();
                core::ClipboardTakenByOther();
                return true;
            }
            return false;
        case ReparentNotify: {
            NativeWin* n = findX(e.xreparent.window);
            if (n == nullptr || !n->trayIcon) {
                return false;
            }
            n->embedded = e.xreparent.parent != m_root;
            if (!n->embedded) {
                // The host went away and the server gave the icon back to the root: it stays
                // out of sight until it is docked again.
                XUnmapWindow(m_display, n->xid);
                XFlush(m_display);
            }
            return true;
        }
        case ClientMessage: {
            const Atom type = e.xclient.message_type;
            if (e.xclient.window == m_root) {
                if (type == m_atoms.manager &&
                    static_cast<Atom>(e.xclient.data.l[1]) == m_atoms.traySelection) {
                    core::AnnounceTrayHost();
                    return true;
                }
                return false;
            }
            NativeWin* n = findX(e.xclient.window);
            if (n == nullptr) {
                return false;
            }
            if (type == m_atoms.xdndEnter) {
                dndEnter(*n, e.xclient);
            } else if (type == m_atoms.xdndPosition) {
                dndPosition(*n, e.xclient);
            } else if (type == m_atoms.xdndLeave) {
                if (static_cast<Window>(e.xclient.data.l[0]) == m_drag.source) {
                    m_drag = Drag{};
                    core::DragLeft();
                }
            } else if (type == m_atoms.xdndDrop) {
                dndDrop(*n, e.xclient);
            } else {
                return false;
            }
            return true;
        }
        default:
            return false;
    }
}

X11Backend* s_open = nullptr;

struct Registrar {
    Registrar() { RegisterX11Backend(); }
};
const Registrar s_registrar;

}  // namespace

void RegisterX11Backend() {
    static bool s_registered = false;
    if (s_registered) {
        return;
    }
    s_registered = true;
    RegisterBackendFactory([]() -> std::unique_ptr<Backend> {
        const char* name = std::getenv("DISPLAY");
        if (name == nullptr || *name == '\0') {
            return nullptr;
        }
        Display* display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            return nullptr;
        }
        auto backend = std::make_unique<X11Backend>(display);
        s_open = backend.get();
        return backend;
    });
}

unsigned long NativeWindow(HWND top) {
    if (s_open == nullptr || !IsBackendOpen() || &CurrentBackend() != s_open) {
        return 0;
    }
    return s_open->nativeWindow(top);
}

bool IsOnDisplay(HWND top) {
    if (s_open == nullptr || !IsBackendOpen() || &CurrentBackend() != s_open) {
        return false;
    }
    return s_open->onDisplay(top);
}

void SetDisplayLostHandler(void (*handler)()) {
    s_displayLost = handler;
}

}  // namespace ui::x11
