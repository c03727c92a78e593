// The balloon: a topmost pop-up that never takes the focus, drawn with the information icon,
// the title in bold and the text below it, wrapped at 300 pixels.
#include <algorithm>
#include <string>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/timers.h"
#include "platform/ui/core/window.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/gdi_types.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"
#include "platform/ui/shell/notify_icon.h"

namespace ui::shell {
namespace {

constexpr char16_t kBalloonClass[] = u"VlBalloon";
constexpr UINT_PTR kCloseTimer = 1;
constexpr int kMargin = 8;
constexpr int kIconSize = 16;
// Comes to 8 + 16 + 6 = 30: the text column starts six pixels to the right of the icon.
constexpr int kTextLeft = kMargin + kIconSize + 6;
constexpr int kWrapWidth = 300;
constexpr int kGap = 4;

// Allocated by ShowBalloon and owned by the balloon window through GWLP_USERDATA from the moment
// it is stored there; WM_NCDESTROY frees it.
struct BalloonText {
    std::u16string title;
    std::u16string text;
};

// The stock GUI font for the text, bold for the title; made for each use, since a layer reset
// frees every GDI object.
struct Fonts {
    // Both fonts come from one LOGFONTW with just the weight changed between the calls, so the
    // title keeps the face and size of the text.
    Fonts() {
        LOGFONTW lf = StockGuiLogFont();
        text = CreateFontIndirect(&lf);
        lf.lfWeight = FW_BOLD;
        title = CreateFontIndirect(&lf);
    }
    ~Fonts() {
        DeleteObject(text);
        DeleteObject(title);
    }
    // A copy would delete the same two font handles a second time.
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;
    HFONT text;
    HFONT title;
};

// The rectangles of title and text inside the balloon (client coordinates), and its size.
struct Layout {
    RECT title{};
    RECT text{};
    SIZE size{};
};

// Measures with DT_CALCRECT, which draws nothing and sets the rectangle to the size needed. With a
// title of 120 by 13 and a text of 200 by 26, the title lies at (30,8)-(150,21), the text at
// (30,25)-(230,51), and the size is 238 by 59. It leaves one of the fonts selected, so callers put
// the old one back.
Layout layoutOf(HDC dc, const Fonts& fonts, const BalloonText& t) {
    Layout l;
    int y = kMargin;
    int width = 0;
    // An empty title takes neither a line nor the gap; the text then starts at the top margin.
    if (!t.title.empty()) {
        SelectObject(dc, fonts.title);
        RECT r{0, 0, kWrapWidth, 0};
        DrawText(dc, t.title.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        l.title = RECT{kTextLeft, y, kTextLeft + r.right, y + r.bottom};
        y = l.title.bottom + kGap;
        width = std::max<int>(width, r.right);
    }
    SelectObject(dc, fonts.text);
    RECT r{0, 0, kWrapWidth, 0};
    DrawText(dc, t.text.c_str(), -1, &r, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    l.text = RECT{kTextLeft, y, kTextLeft + r.right, y + r.bottom};
    width = std::max<int>(width, r.right);
    // The height never falls below the icon: a 13-pixel text without a title ends at 21, so 24
    // counts and the balloon is 32 high.
    l.size = SIZE{kTextLeft + width + kMargin,
                  std::max<int>(l.text.bottom, kMargin + kIconSize) + kMargin};
    return l;
}

// Lays the text out again with fresh fonts instead of keeping ShowBalloon's result, so both must
// go through layoutOf for the drawing to fit the window.
void paint(HWND hwnd, const BalloonText& t) {
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client{};
    GetClientRect(hwnd, &client);
    // WM_ERASEBKGND is answered without erasing, so this fill is what covers the old pixels.
    FillRect(dc, &client, GetSysColorBrush(COLOR_INFOBK));
    FrameRect(dc, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    // The information icon: a blue disc with a white "i".
    HBRUSH blue = CreateSolidBrush(RGB(0, 90, 200));
    const HGDIOBJ oldBrush = SelectObject(dc, blue);
    const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
    Ellipse(dc, kMargin, kMargin, kMargin + kIconSize, kMargin + kIconSize);
    SelectObject(dc, GetStockObject(WHITE_BRUSH));
    const int cx = kMargin + kIconSize / 2;
    // With cx at 16, the dot is given as x 15 to 18 and y 11 to 14, the stem below it as y 15 to
    // 22.
    Rectangle(dc, cx - 1, kMargin + 3, cx + 2, kMargin + 6);
    Rectangle(dc, cx - 1, kMargin + 7, cx + 2, kMargin + 14);
    SelectObject(dc, oldPen);
    SelectObject(dc, oldBrush);
    DeleteObject(blue);

    const Fonts fonts;
    const HGDIOBJ oldFont = SelectObject(dc, fonts.text);
    const Layout l = layoutOf(dc, fonts, t);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    if (!t.title.empty()) {
        SelectObject(dc, fonts.title);
        RECT r = l.title;
        DrawText(dc, t.title.c_str(), -1, &r, DT_WORDBREAK | DT_NOPREFIX);
    }
    SelectObject(dc, fonts.text);
    RECT r = l.text;
    DrawText(dc, t.text.c_str(), -1, &r, DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    EndPaint(hwnd, &ps);
}

// The user data is null while CreateWindowEx runs and again after WM_NCDESTROY, so `t` has to be
// tested before it is used.
LRESULT balloonProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* t = reinterpret_cast<BalloonText*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
    switch (message) {
        case WM_MOUSEACTIVATE:
            // Refuses activation but lets the click through, so WM_LBUTTONUP still arrives to
            // close the balloon.
            return MA_NOACTIVATE;
        case WM_ERASEBKGND:
            return 1;
        case WM_PAINT:
            if (t != nullptr) {
                paint(hwnd, *t);
                return 0;
            }
            break;
        case WM_LBUTTONUP:
        case WM_TIMER:
            // Destroying the window leads to WM_NCDESTROY, which frees `t`; nothing may touch it
            // after this call.
            DestroyWindow(hwnd);
            return 0;
        case WM_NCDESTROY:
            SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
            delete t;
            break;
        default:
            break;
    }
    return DefWindowProc(hwnd, message, wParam, lParam);
}

void registerBalloonClass() {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoEx(nullptr, kBalloonClass, &existing)) {
        return;
    }
    WNDCLASSW wc{};
    wc.lpfnWndProc = balloonProc;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kBalloonClass;
    RegisterClass(&wc);
}

}  // namespace

// Measures in a memory context first, because the window is created at its final size and place.
HWND ShowBalloon(const std::u16string& title, const std::u16string& text, const RECT* anchor,
                 UINT timeoutMs) {
    registerBalloonClass();
    auto* t = new BalloonText{title, text};
    HDC measure = CreateCompatibleDC(nullptr);
    Layout l;
    {
        // The inner block deletes the fonts before the context goes, and the old font is selected
        // back first so that neither is in use by then.
        const Fonts fonts;
        const HGDIOBJ oldFont = SelectObject(measure, fonts.text);
        l = layoutOf(measure, fonts, *t);
        SelectObject(measure, oldFont);
    }
    DeleteDC(measure);

    RECT work{};
    SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0);
    POINT at{work.right - l.size.cx, work.bottom - l.size.cy};
    if (anchor != nullptr) {
        // Above the icon when there is room, else below it; its right edge at the icon's.
        at.x = anchor->right - l.size.cx;
        // An icon top at 740 and a height of 59 put the balloon at 681; with the icon at the top
        // edge the result would be negative, so it goes below.
        at.y = anchor->top - l.size.cy >= work.top ? anchor->top - l.size.cy : anchor->bottom;
        const SIZE screen{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        // The inner max keeps the upper bound from dropping under 0, which std::clamp does not
        // allow; a balloon wider than the screen starts at 0.
        at.x = std::clamp<int>(at.x, 0, std::max<int>(0, screen.cx - l.size.cx));
        at.y = std::clamp<int>(at.y, 0, std::max<int>(0, screen.cy - l.size.cy));
    }
    const HWND hwnd =
        CreateWindowEx(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kBalloonClass, text.c_str(), WS_POPUP,
                       at.x, at.y, l.size.cx, l.size.cy, nullptr, nullptr, nullptr, nullptr);
    if (hwnd == nullptr) {
        // The window never received the pointer, so it is still ours to free.
        delete t;
        return nullptr;
    }
    // Must come before the window is shown, since painting reads the text from here.
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(t));
    SetTimer(hwnd, kCloseTimer, timeoutMs, nullptr);
    ShowWindow(hwnd, SW_SHOWNA);
    UpdateWindow(hwnd);
    return hwnd;
}

}  // namespace ui::shell
