/*
 * Keeps one shared set of tables with metrics, colours, dpi, double-click time, monitors and query
 * handlers, and answers the system calls from it. Values are read at the moment of the call, so a
 * setter's change shows in the next answer, the composed non-client metrics and stock fonts
 * included. SetScreenLayout writes the screen metrics and the monitor list together, and
 * MonitorRectOf picks from that list. Nothing here locks, so callers must stay on one thread.
 */
#include "platform/ui/base/metrics.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <utility>

namespace ui {
namespace {

// The fixed table. The caption, frame and menu heights are the ones the program's own pixel
// layouts assume: a skinned caption of 4 + 21 = 25 pixels and a main-frame caption band of
// 21 + 4 - 2 = 23 pixels.
std::array<int, kSystemMetricCount> defaultMetrics() {
    // Value-initialised, so an index without a line below, such as SM_SWAPBUTTON, reads as 0.
    std::array<int, kSystemMetricCount> m{};
    m[SM_CXSCREEN] = 1280;
    m[SM_CYSCREEN] = 800;
    m[SM_CXVSCROLL] = 16;
    m[SM_CYHSCROLL] = 16;
    m[SM_CYCAPTION] = 21;
    m[SM_CXBORDER] = 1;
    m[SM_CYBORDER] = 1;
    m[SM_CXDLGFRAME] = 3;
    m[SM_CYDLGFRAME] = 3;
    m[SM_CYVTHUMB] = 16;
    m[SM_CXHTHUMB] = 16;
    m[SM_CXICON] = 32;
    m[SM_CYICON] = 32;
    m[SM_CXCURSOR] = 32;
    m[SM_CYCURSOR] = 32;
    m[SM_CYMENU] = 19;
    m[SM_CYVSCROLL] = 16;
    m[SM_CXHSCROLL] = 16;
    m[SM_CXMIN] = 112;
    m[SM_CYMIN] = 27;
    m[SM_CXSIZE] = 18;
    m[SM_CYSIZE] = 18;
    m[SM_CXFRAME] = 4;
    m[SM_CYFRAME] = 4;
    m[SM_CXMINTRACK] = 112;
    m[SM_CYMINTRACK] = 27;
    m[SM_CXDOUBLECLK] = 4;
    m[SM_CYDOUBLECLK] = 4;
    m[SM_CMOUSEBUTTONS] = 3;
    m[SM_CXEDGE] = 2;
    m[SM_CYEDGE] = 2;
    m[SM_CXSMICON] = 16;
    m[SM_CYSMICON] = 16;
    m[SM_CYSMCAPTION] = 17;
    m[SM_CXMENUSIZE] = 18;
    m[SM_CYMENUSIZE] = 18;
    m[SM_CXDRAG] = 4;
    m[SM_CYDRAG] = 4;
    m[SM_CXMENUCHECK] = 13;
    m[SM_CYMENUCHECK] = 13;
    m[SM_MOUSEWHEELPRESENT] = 1;
    m[SM_CMONITORS] = 1;
    return m;
}

std::array<COLORREF, kSysColorCount> defaultColours() {
    std::array<COLORREF, kSysColorCount> c{};
    c[COLOR_SCROLLBAR] = RGB(212, 208, 200);
    c[COLOR_BACKGROUND] = RGB(0, 78, 152);
    c[COLOR_ACTIVECAPTION] = RGB(0, 84, 227);
    c[COLOR_INACTIVECAPTION] = RGB(122, 150, 223);
    c[COLOR_MENU] = RGB(255, 255, 255);
    c[COLOR_WINDOW] = RGB(255, 255, 255);
    c[COLOR_WINDOWFRAME] = RGB(0, 0, 0);
    c[COLOR_MENUTEXT] = RGB(0, 0, 0);
    c[COLOR_WINDOWTEXT] = RGB(0, 0, 0);
    c[COLOR_CAPTIONTEXT] = RGB(255, 255, 255);
    c[COLOR_ACTIVEBORDER] = RGB(212, 208, 200);
    c[COLOR_INACTIVEBORDER] = RGB(212, 208, 200);
    c[COLOR_APPWORKSPACE] = RGB(128, 128, 128);
    c[COLOR_HIGHLIGHT] = RGB(49, 106, 197);
    c[COLOR_HIGHLIGHTTEXT] = RGB(255, 255, 255);
    c[COLOR_BTNFACE] = RGB(236, 233, 216);
    c[COLOR_BTNSHADOW] = RGB(172, 168, 153);
    c[COLOR_GRAYTEXT] = RGB(172, 168, 153);
    c[COLOR_BTNTEXT] = RGB(0, 0, 0);
    c[COLOR_INACTIVECAPTIONTEXT] = RGB(216, 228, 248);
    c[COLOR_BTNHIGHLIGHT] = RGB(255, 255, 255);
    c[COLOR_3DDKSHADOW] = RGB(113, 111, 100);
    c[COLOR_3DLIGHT] = RGB(241, 239, 226);
    c[COLOR_INFOTEXT] = RGB(0, 0, 0);
    c[COLOR_INFOBK] = RGB(255, 255, 225);
    c[COLOR_HOTLIGHT] = RGB(0, 0, 128);
    c[COLOR_GRADIENTACTIVECAPTION] = RGB(61, 149, 255);
    c[COLOR_GRADIENTINACTIVECAPTION] = RGB(157, 185, 235);
    c[COLOR_MENUHILIGHT] = RGB(49, 106, 197);
    c[COLOR_MENUBAR] = RGB(236, 233, 216);
    return c;
}

constexpr int kDefaultDpi = 96;
constexpr UINT kDefaultDoubleClickTime = 500;
constexpr UINT kWheelScrollLines = 3;

// The member initialisers and ResetSystemTables state the defaults separately, so a new field has
// to be considered in both.
struct SystemTables {
    std::array<int, kSystemMetricCount> metrics = defaultMetrics();
    std::array<COLORREF, kSysColorCount> colours = defaultColours();
    int dpi = kDefaultDpi;
    UINT doubleClickTime = kDefaultDoubleClickTime;
    std::map<UINT, SystemParameterHandler> handlers;
    // Empty: the whole screen of the metrics table.
    std::vector<RECT> monitors;
};

// Built on the first call, so the tables are ready even for another file's static initialisers.
SystemTables& tables() {
    static SystemTables instance;
    return instance;
}

// A negative lfHeight asks for the character height rather than the cell height. MulDiv rounds to
// nearest: at 96 dpi 8 * 96 / 72 = 10.67 gives -11, at 120 dpi 13.33 gives -13. A font description
// made earlier does not follow a later SetScreenDpi.
LOGFONTW logFont(std::u16string_view face, LONG weight) {
    LOGFONTW font{};
    font.lfHeight = -MulDiv(8, ScreenDpi(), 72);
    font.lfWeight = weight;
    font.lfCharSet = DEFAULT_CHARSET;
    SetFaceName(font, face);
    return font;
}

BOOL fillNonClientMetrics(NONCLIENTMETRICSW* m) {
    if (m == nullptr || m->cbSize < sizeof(NONCLIENTMETRICSW)) {
        return FALSE;
    }
    // The memset wipes cbSize too, so the caller's value is kept and put back.
    const UINT size = m->cbSize;
    std::memset(static_cast<void*>(m), 0, sizeof(NONCLIENTMETRICSW));
    m->cbSize = size;
    m->iBorderWidth = 1;
    m->iScrollWidth = GetSystemMetrics(SM_CXVSCROLL);
    m->iScrollHeight = GetSystemMetrics(SM_CYHSCROLL);
    m->iCaptionWidth = GetSystemMetrics(SM_CXSIZE);
    m->iCaptionHeight = GetSystemMetrics(SM_CYSIZE);
    m->lfCaptionFont = StockCaptionLogFont();
    // Width and height both come from the small caption's height: 17 - 2 = 15 by default.
    m->iSmCaptionWidth = GetSystemMetrics(SM_CYSMCAPTION) - 2;
    m->iSmCaptionHeight = GetSystemMetrics(SM_CYSMCAPTION) - 2;
    m->lfSmCaptionFont = StockCaptionLogFont();
    m->iMenuWidth = GetSystemMetrics(SM_CXMENUSIZE);
    m->iMenuHeight = GetSystemMetrics(SM_CYMENUSIZE);
    m->lfMenuFont = StockMenuLogFont();
    m->lfStatusFont = StockMenuLogFont();
    m->lfMessageFont = StockMenuLogFont();
    return TRUE;
}

}  // namespace

int GetSystemMetrics(int index) {
    return index >= 0 && index < kSystemMetricCount ? tables().metrics[index] : 0;
}

void SetSystemMetric(int index, int value) {
    if (index >= 0 && index < kSystemMetricCount) {
        tables().metrics[index] = value;
    }
}

COLORREF GetSysColor(int index) {
    return index >= 0 && index < kSysColorCount ? tables().colours[index] : 0;
}

// An index out of range is ignored. The mask keeps the three colour bytes, so 0x02FFFFFF is stored
// as 0x00FFFFFF.
void SetSysColor(int index, COLORREF colour) {
    if (index >= 0 && index < kSysColorCount) {
        tables().colours[index] = colour & 0xFFFFFF;
    }
}

int ScreenDpi() {
    return tables().dpi;
}

void SetScreenDpi(int dpi) {
    tables().dpi = dpi > 0 ? dpi : kDefaultDpi;
}

UINT GetDoubleClickTime() {
    return tables().doubleClickTime;
}

void SetDoubleClickTime(UINT milliseconds) {
    tables().doubleClickTime = milliseconds;
}

// Installed parameter handlers survive the reset. Clearing the monitors makes MonitorRects fall
// back to the default screen.
void ResetSystemTables() {
    SystemTables& t = tables();
    t.metrics = defaultMetrics();
    t.colours = defaultColours();
    t.dpi = kDefaultDpi;
    t.doubleClickTime = kDefaultDoubleClickTime;
    t.monitors.clear();
}

void SetScreenLayout(SIZE screen, const std::vector<RECT>& monitors) {
    SystemTables& t = tables();
    // Both sizes are raised to at least 1 before `whole` is built from them, so the clipping
    // rectangle is never empty.
    t.metrics[SM_CXSCREEN] = std::max<int>(1, screen.cx);
    t.metrics[SM_CYSCREEN] = std::max<int>(1, screen.cy);
    const RECT whole{0, 0, t.metrics[SM_CXSCREEN], t.metrics[SM_CYSCREEN]};
    t.monitors.clear();
    for (const RECT& m : monitors) {
        RECT on{};
        // A monitor partly off the screen is kept clipped: on a 1920 x 1080 screen {1800, 0, 3000,
        // 1080} becomes {1800, 0, 1920, 1080}. Those that remain keep their input order.
        if (m.right > m.left && m.bottom > m.top && IntersectRect(&on, &m, &whole)) {
            t.monitors.push_back(on);
        }
    }
    // An empty list still counts as one monitor, matching the single rectangle MonitorRects then
    // returns.
    t.metrics[SM_CMONITORS] = std::max<int>(1, static_cast<int>(t.monitors.size()));
}

std::vector<RECT> MonitorRects() {
    const SystemTables& t = tables();
    if (t.monitors.empty()) {
        // Built from the current metrics, so a change through SetSystemMetric shows here too. The
        // result thus has at least one entry, which MonitorRectOf relies on when it takes the
        // front.
        return {RECT{0, 0, t.metrics[SM_CXSCREEN], t.metrics[SM_CYSCREEN]}};
    }
    return t.monitors;
}

RECT MonitorRectOf(const RECT& rect) {
    const std::vector<RECT> monitors = MonitorRects();
    const RECT* best = &monitors.front();
    long bestArea = 0;
    for (const RECT& m : monitors) {
        RECT common{};
        if (IntersectRect(&common, &m, &rect)) {
            const long area = long(common.right - common.left) * (common.bottom - common.top);
            // The strict comparison leaves a tie with the earlier monitor. With monitors {0, 0,
            // 1280, 800} and {1280, 0, 2560, 800}, the rectangle {1200, 0, 1400, 100} shares 80 *
            // 100 = 8000 with the first and 120 * 100 = 12000 with the second, so the second wins.
            if (area > bestArea) {
                bestArea = area;
                best = &m;
            }
        }
    }
    if (bestArea > 0) {
        return *best;
    }
    // Off every monitor: the one whose centre lies nearest to the rectangle's.
    const long cx = (long(rect.left) + rect.right) / 2;
    const long cy = (long(rect.top) + rect.bottom) / 2;
    long nearest = -1;
    for (const RECT& m : monitors) {
        // Measured from the rectangle's centre to the closest pixel of the monitor, 0 on an axis
        // where the centre lies within its span. Right and bottom are exclusive, hence the - 1: a
        // centre at x = 3000 is 3000 - 2559 = 441 from a monitor whose right is 2560.
        const long dx = std::max({long(m.left) - cx, 0L, cx - long(m.right - 1)});
        const long dy = std::max({long(m.top) - cy, 0L, cy - long(m.bottom - 1)});
        // Squared distances order as the real ones do, so no root is needed.
        const long distance = dx * dx + dy * dy;
        if (nearest < 0 || distance < nearest) {
            nearest = distance;
            best = &m;
        }
    }
    return *best;
}

LOGFONTW StockGuiLogFont() {
    return logFont(u"MS Shell Dlg", FW_NORMAL);
}

LOGFONTW StockMenuLogFont() {
    return logFont(u"Tahoma", FW_NORMAL);
}

LOGFONTW StockCaptionLogFont() {
    return logFont(u"Tahoma", FW_BOLD);
}

// The actions listed here are answered first, so a handler installed for one of them is never
// called.
BOOL SystemParametersInfo(UINT action, UINT param, void* data, UINT /*winIni*/) {
    switch (action) {
        case SPI_GETNONCLIENTMETRICS:
            return fillNonClientMetrics(static_cast<NONCLIENTMETRICSW*>(data));
        case SPI_GETANIMATION: {
            auto* info = static_cast<ANIMATIONINFO*>(data);
            if (info == nullptr || info->cbSize < sizeof(ANIMATIONINFO)) {
                return FALSE;
            }
            info->iMinAnimate = 0;
            return TRUE;
        }
        case SPI_GETKEYBOARDCUES:
            if (data == nullptr) {
                return FALSE;
            }
            *static_cast<BOOL*>(data) = TRUE;
            return TRUE;
        case SPI_GETWHEELSCROLLLINES:
            if (data == nullptr) {
                return FALSE;
            }
            *static_cast<UINT*>(data) = kWheelScrollLines;
            return TRUE;
        default: {
            // The handler gets `data` unchecked and has to validate it itself; its result is
            // returned as is.
            auto& handlers = tables().handlers;
            auto it = handlers.find(action);
            return it == handlers.end() ? FALSE : it->second(param, data);
        }
    }
}

void SetSystemParameterHandler(UINT action, SystemParameterHandler handler) {
    if (handler) {
        tables().handlers[action] = std::move(handler);
    } else {
        tables().handlers.erase(action);
    }
}

// 2600 is 0x0A28, so the result is 0x0A280105.
DWORD GetVersion() {
    return 5u | (1u << 8) | (2600u << 16);
}

BOOL GetVersionEx(OSVERSIONINFOW* info) {
    if (info == nullptr) {
        return FALSE;
    }
    const DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
        return FALSE;
    }
    info->dwMajorVersion = 5;
    info->dwMinorVersion = 1;
    info->dwBuildNumber = 2600;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    // Clearing the whole array first supplies the terminator, since the copy writes just the 14
    // characters.
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    const std::u16string_view pack = u"Service Pack 3";
    std::copy(pack.begin(), pack.end(), info->szCSDVersion);
    if (size == sizeof(OSVERSIONINFOEXW)) {
        // The larger struct begins with the same fields in the same order, so the values written
        // above keep their places.
        auto* ex = reinterpret_cast<OSVERSIONINFOEXW*>(info);
        ex->wServicePackMajor = 3;
        ex->wServicePackMinor = 0;
        ex->wSuiteMask = 0x0100;  // single user
        ex->wProductType = VER_NT_WORKSTATION;
        ex->wReserved = 0;
    }
    return TRUE;
}

}  // namespace ui
