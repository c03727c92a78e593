// System metrics, system colours, the screen's dots per inch and the fixed answers the layer
// gives to system queries (SystemParametersInfo, GetVersion).
//
// Metrics and colours are one fixed table of ours, so layouts computed from them are the same
// on every machine. Tests may change single entries (and put the table back); the components
// that own windows broadcast the change. The screen's size and its monitors are the exception:
// a backend showing the windows on a real display sets them from that display (the headless
// one keeps the fixed 1280 x 800 screen, one monitor). The tables are read and written on the
// UI thread.
#pragma once

#include <functional>
#include <vector>

#include "platform/ui/base/win_types.h"

namespace ui {

// ---- GetSystemMetrics --------------------------------------------------------------------------

inline constexpr int SM_CXSCREEN = 0;
inline constexpr int SM_CYSCREEN = 1;
inline constexpr int SM_CXVSCROLL = 2;
inline constexpr int SM_CYHSCROLL = 3;
inline constexpr int SM_CYCAPTION = 4;
inline constexpr int SM_CXBORDER = 5;
inline constexpr int SM_CYBORDER = 6;
inline constexpr int SM_CXDLGFRAME = 7;
inline constexpr int SM_CYDLGFRAME = 8;
inline constexpr int SM_CYVTHUMB = 9;
inline constexpr int SM_CXHTHUMB = 10;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXCURSOR = 13;
inline constexpr int SM_CYCURSOR = 14;
inline constexpr int SM_CYMENU = 15;
inline constexpr int SM_CYVSCROLL = 20;
inline constexpr int SM_CXHSCROLL = 21;
inline constexpr int SM_SWAPBUTTON = 23;
inline constexpr int SM_CXMIN = 28;
inline constexpr int SM_CYMIN = 29;
inline constexpr int SM_CXSIZE = 30;
inline constexpr int SM_CYSIZE = 31;
inline constexpr int SM_CXFRAME = 32;
inline constexpr int SM_CYFRAME = 33;
inline constexpr int SM_CXMINTRACK = 34;
inline constexpr int SM_CYMINTRACK = 35;
inline constexpr int SM_CXDOUBLECLK = 36;
inline constexpr int SM_CYDOUBLECLK = 37;
inline constexpr int SM_CMOUSEBUTTONS = 43;
inline constexpr int SM_CXEDGE = 45;
inline constexpr int SM_CYEDGE = 46;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
inline constexpr int SM_CYSMCAPTION = 51;
inline constexpr int SM_CXMENUSIZE = 54;
inline constexpr int SM_CYMENUSIZE = 55;
inline constexpr int SM_CXDRAG = 68;
inline constexpr int SM_CYDRAG = 69;
inline constexpr int SM_CXMENUCHECK = 71;
inline constexpr int SM_CYMENUCHECK = 72;
inline constexpr int SM_MOUSEWHEELPRESENT = 75;
inline constexpr int SM_CMONITORS = 80;
inline constexpr int SM_CXFIXEDFRAME = SM_CXDLGFRAME;
inline constexpr int SM_CYFIXEDFRAME = SM_CYDLGFRAME;
inline constexpr int SM_CXSIZEFRAME = SM_CXFRAME;
inline constexpr int SM_CYSIZEFRAME = SM_CYFRAME;
inline constexpr int kSystemMetricCount = 100;

// The value of metric `index`; 0 for an index the table does not hold.
int GetSystemMetrics(int index);
// Test hook: sets one metric (SM_CXFRAME and SM_CXSIZEFRAME are one entry).
void SetSystemMetric(int index, int value);

// ---- GetSysColor -------------------------------------------------------------------------------

inline constexpr int COLOR_SCROLLBAR = 0;
inline constexpr int COLOR_BACKGROUND = 1;
inline constexpr int COLOR_ACTIVECAPTION = 2;
inline constexpr int COLOR_INACTIVECAPTION = 3;
inline constexpr int COLOR_MENU = 4;
inline constexpr int COLOR_WINDOW = 5;
inline constexpr int COLOR_WINDOWFRAME = 6;
inline constexpr int COLOR_MENUTEXT = 7;
inline constexpr int COLOR_WINDOWTEXT = 8;
inline constexpr int COLOR_CAPTIONTEXT = 9;
inline constexpr int COLOR_ACTIVEBORDER = 10;
inline constexpr int COLOR_INACTIVEBORDER = 11;
inline constexpr int COLOR_APPWORKSPACE = 12;
inline constexpr int COLOR_HIGHLIGHT = 13;
inline constexpr int COLOR_HIGHLIGHTTEXT = 14;
inline constexpr int COLOR_BTNFACE = 15;
inline constexpr int COLOR_BTNSHADOW = 16;
inline constexpr int COLOR_GRAYTEXT = 17;
inline constexpr int COLOR_BTNTEXT = 18;
inline constexpr int COLOR_INACTIVECAPTIONTEXT = 19;
inline constexpr int COLOR_BTNHIGHLIGHT = 20;
inline constexpr int COLOR_3DDKSHADOW = 21;
inline constexpr int COLOR_3DLIGHT = 22;
inline constexpr int COLOR_INFOTEXT = 23;
inline constexpr int COLOR_INFOBK = 24;
inline constexpr int COLOR_HOTLIGHT = 26;
inline constexpr int COLOR_GRADIENTACTIVECAPTION = 27;
inline constexpr int COLOR_GRADIENTINACTIVECAPTION = 28;
inline constexpr int COLOR_MENUHILIGHT = 29;
inline constexpr int COLOR_MENUBAR = 30;
inline constexpr int COLOR_3DFACE = COLOR_BTNFACE;
inline constexpr int COLOR_3DSHADOW = COLOR_BTNSHADOW;
inline constexpr int COLOR_3DHIGHLIGHT = COLOR_BTNHIGHLIGHT;
inline constexpr int COLOR_3DHILIGHT = COLOR_BTNHIGHLIGHT;
inline constexpr int COLOR_BTNHILIGHT = COLOR_BTNHIGHLIGHT;
inline constexpr int kSysColorCount = 31;

// The colour of entry `index`; 0 (black) for an index the table does not hold.
COLORREF GetSysColor(int index);
// Test hook: sets one colour.
void SetSysColor(int index, COLORREF colour);

// ---- Screen and input --------------------------------------------------------------------------

// Dots per inch of the screen (both axes): 96 unless configured.
int ScreenDpi();
void SetScreenDpi(int dpi);

// 500 ms unless a test changes it; the distance is SM_CXDOUBLECLK/SM_CYDOUBLECLK.
UINT GetDoubleClickTime();
void SetDoubleClickTime(UINT milliseconds);

// Test hook: every metric, colour, the dpi, the double-click time and the monitors back to the
// fixed table.
void ResetSystemTables();

// ---- Screen and monitors -----------------------------------------------------------------------

// The screen's size and its monitors (screen coordinates, the primary one first), as a display
// reports them: SM_CXSCREEN, SM_CYSCREEN and SM_CMONITORS follow. Monitors lying wholly off the
// screen or empty are dropped; none left means the whole screen is the one monitor.
void SetScreenLayout(SIZE screen, const std::vector<RECT>& monitors);
// The monitors as set (the whole fixed screen until a display sets them).
std::vector<RECT> MonitorRects();
// The monitor sharing the largest area with `rect`; for a rectangle on none of them (or an
// empty one) the monitor nearest to its centre.
RECT MonitorRectOf(const RECT& rect);

// ---- SystemParametersInfo ----------------------------------------------------------------------

inline constexpr UINT SPI_GETNONCLIENTMETRICS = 0x0029;
inline constexpr UINT SPI_SETWORKAREA = 0x002F;
inline constexpr UINT SPI_GETWORKAREA = 0x0030;
inline constexpr UINT SPI_GETANIMATION = 0x0048;
inline constexpr UINT SPI_GETWHEELSCROLLLINES = 0x0068;
inline constexpr UINT SPI_GETKEYBOARDCUES = 0x100A;

struct NONCLIENTMETRICSW {
    UINT cbSize;
    int iBorderWidth;
    int iScrollWidth;
    int iScrollHeight;
    int iCaptionWidth;
    int iCaptionHeight;
    LOGFONTW lfCaptionFont;
    int iSmCaptionWidth;
    int iSmCaptionHeight;
    LOGFONTW lfSmCaptionFont;
    int iMenuWidth;
    int iMenuHeight;
    LOGFONTW lfMenuFont;
    LOGFONTW lfStatusFont;
    LOGFONTW lfMessageFont;
};
using NONCLIENTMETRICS = NONCLIENTMETRICSW;

struct ANIMATIONINFO {
    UINT cbSize;
    int iMinAnimate;
};

// The LOGFONTs of the stock GUI, menu and caption fonts (8 points at the screen's dpi; the
// caption font bold). The faces are the platform's names; the font code maps them.
LOGFONTW StockGuiLogFont();
LOGFONTW StockMenuLogFont();
LOGFONTW StockCaptionLogFont();

// Fixed answers: SPI_GETNONCLIENTMETRICS (cbSize must be set) with the metrics table and the
// stock menu and caption fonts; SPI_GETANIMATION (cbSize set) minimise animation off;
// SPI_GETKEYBOARDCUES TRUE (a BOOL); SPI_GETWHEELSCROLLLINES 3 (a UINT). Other actions go to
// the handler installed for them, else the answer is FALSE. `winIni` is ignored.
BOOL SystemParametersInfo(UINT action, UINT param, void* data, UINT winIni);

// Installs the answer to one further action (the windows component answers the work area);
// an empty function removes it.
using SystemParameterHandler = std::function<BOOL(UINT param, void* data)>;
void SetSystemParameterHandler(UINT action, SystemParameterHandler handler);

// ---- GetVersion --------------------------------------------------------------------------------

inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;
inline constexpr BYTE VER_NT_WORKSTATION = 1;

struct OSVERSIONINFOW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};

struct OSVERSIONINFOEXW {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};

// The system answers as an NT 5.1 workstation (build 2600, service pack 3): the version for
// which callers take their present-day paths. GetVersion packs major, minor and build as the
// platform does (low byte 5, next byte 1, build in the high word, high bit clear for NT).
DWORD GetVersion();
// Fills an OSVERSIONINFOW or OSVERSIONINFOEXW chosen by dwOSVersionInfoSize; FALSE for any
// other size.
BOOL GetVersionEx(OSVERSIONINFOW* info);

}  // namespace ui
