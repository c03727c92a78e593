// Message boxes: a dialog without a template of its own, laid out in pixels when it starts.
#include "platform/ui/dialog/message_box.h"

#include <algorithm>
#include <vector>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/controls/controls.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/dialog/dialog_internal.h"
#include "platform/ui/gdi/dc.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/object_table.h"
#include "platform/ui/gdi/shapes.h"
#include "platform/ui/gdi/text_out.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_win_app.h"
#include "platform/ui/mfc/c_wnd.h"
#include "platform/ui/res/resource_module.h"

namespace ui {
namespace {

// The id does double duty: it is the button's control id and the answer boxProc hands to
// EndDialog.
struct BoxButton {
    int id;
    const char16_t* text;
};

// The buttons of each MB_ type, left to right.
const std::vector<BoxButton>& buttonsOf(UINT type) {
    // The rows are indexed by the type's low four bits, so they must stay in the numeric order of
    // the MB_ constants: MB_YESNO is 4 and picks the fifth row.
    static const std::vector<BoxButton> kSets[] = {
        {{IDOK, u"OK"}},
        {{IDOK, u"OK"}, {IDCANCEL, u"Cancel"}},
        {{IDABORT, u"Abort"}, {IDRETRY, u"Retry"}, {IDIGNORE, u"Ignore"}},
        {{IDYES, u"Yes"}, {IDNO, u"No"}, {IDCANCEL, u"Cancel"}},
        {{IDYES, u"Yes"}, {IDNO, u"No"}},
        {{IDRETRY, u"Retry"}, {IDCANCEL, u"Cancel"}},
    };
    // The index is not checked here. The mask lets through 0 to 15 while there are six rows, so
    // this depends on MessageBox turning away types above MB_RETRYCANCEL first.
    return kSets[type & MB_TYPEMASK];
}

// Geometry in pixels.
constexpr int kMargin = 11;
constexpr int kIconSize = 32;
constexpr int kIconGap = 12;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kButtonGap = 6;
constexpr int kTextToButtons = 14;
// boxProc recognises the owner-drawn icon by this id, so it must differ from the ids of the
// buttons.
constexpr int kIconId = 20;
constexpr int kTextId = 0xFFFF;

// One box's state. It lives on the stack of MessageBox and is reached through DWLP_USER, which
// works because the modal call does not return before the dialog has ended.
struct Box {
    std::u16string text;
    UINT type = 0;
    int escapeId = 0;  // what Escape and the close box answer; 0: nothing
};

// The function object is made on first use and never destroyed, so a box shown while statics are
// being torn down still finds it.
std::function<void(const MessageBoxRecord&)>& observer() {
    static auto* s_observer = new std::function<void(const MessageBoxRecord&)>();
    return *s_observer;
}

// MB_YESNOCANCEL gives IDCANCEL and MB_OK gives IDOK, while MB_YESNO and MB_ABORTRETRYIGNORE give
// 0, which leaves the user no way out but a button.
int escapeIdOf(UINT type) {
    const std::vector<BoxButton>& buttons = buttonsOf(type);
    for (const BoxButton& b : buttons) {
        if (b.id == IDCANCEL) {
            return IDCANCEL;
        }
    }
    return buttons.size() == 1 && buttons[0].id == IDOK ? IDOK : 0;
}

// ---- The icons ---------------------------------------------------------------------------------

HFONT glyphFont() {
    // Each call makes a new font that the caller owns and must delete.
    LOGFONTW lf{};
    // A negative height asks for the height of the characters, without the internal leading a
    // positive one would include.
    lf.lfHeight = -24;
    lf.lfWeight = FW_BOLD;
    SetFaceName(lf, u"Tahoma");
    return CreateFontIndirect(&lf);
}

void drawGlyph(HDC dc, const RECT& r, const char16_t* glyph, COLORREF colour) {
    HFONT font = glyphFont();
    const int saved = SaveDC(dc);
    SelectObject(dc, font);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colour);
    RECT box = r;
    DrawText(dc, glyph, -1, &box, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
    // Restoring the DC deselects the font, which has to happen before the font is deleted.
    RestoreDC(dc, saved);
    DeleteObject(font);
}

void drawDisc(HDC dc, const RECT& r, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    const int saved = SaveDC(dc);
    SelectObject(dc, brush);
    SelectObject(dc, GetStockObject(NULL_PEN));
    // With the null pen GDI shapes come out one pixel short at the right and bottom; the added 1
    // makes the disc fill the rectangle.
    Ellipse(dc, r.left, r.top, r.right + 1, r.bottom + 1);
    RestoreDC(dc, saved);
    DeleteObject(brush);
}

// Fills the triangle row by row, each row wider than or as wide as the one above. In a 32 by 32
// square, row 2 has half = 0 and is one pixel wide; row 31 has half = 29 * 32 / 2 / 30 = 15 and is
// 31 wide. A height of 2 or less skips the loop, so the division by height - 2 never meets zero.
void drawTriangle(HDC dc, const RECT& r, COLORREF colour) {
    HBRUSH brush = CreateSolidBrush(colour);
    const int height = r.bottom - r.top;
    const int middle = (r.left + r.right) / 2;
    for (int y = 2; y < height; ++y) {
        const int half = (y - 2) * (r.right - r.left) / 2 / (height - 2);
        const RECT row{middle - half, r.top + y, middle + half + 1, r.top + y + 1};
        FillRect(dc, &row, brush);
    }
    DeleteObject(brush);
}

// Expects the type already masked with MB_ICONMASK. A value without a case draws nothing, though
// layOut reserves the square for any value other than 0.
void drawIcon(HDC dc, const RECT& r, UINT icon) {
    const COLORREF blue = RGB(0, 84, 227);
    switch (icon) {
        case MB_ICONHAND: {
            drawDisc(dc, r, RGB(204, 0, 0));
            HPEN pen = CreatePen(PS_SOLID, 3, RGB(255, 255, 255));
            const int saved = SaveDC(dc);
            SelectObject(dc, pen);
            // The strokes of the cross stay 10 pixels inside the square: in 32 pixels they run
            // between 10 and 22.
            MoveToEx(dc, r.left + 10, r.top + 10, nullptr);
            LineTo(dc, r.right - 10, r.bottom - 10);
            MoveToEx(dc, r.right - 10, r.top + 10, nullptr);
            LineTo(dc, r.left + 10, r.bottom - 10);
            RestoreDC(dc, saved);
            DeleteObject(pen);
            break;
        }
        case MB_ICONQUESTION:
            drawDisc(dc, r, blue);
            drawGlyph(dc, r, u"?", RGB(255, 255, 255));
            break;
        case MB_ICONEXCLAMATION: {
            drawTriangle(dc, r, RGB(255, 204, 0));
            RECT lower = r;
            // The glyph is centred vertically, so lowering the top by 4 moves it down by 2,
            // towards the wider part of the triangle.
            lower.top += 4;
            drawGlyph(dc, lower, u"!", RGB(0, 0, 0));
            break;
        }
        case MB_ICONASTERISK:
            drawDisc(dc, r, blue);
            drawGlyph(dc, r, u"i", RGB(255, 255, 255));
            break;
        default:
            break;
    }
}

// ---- Layout ------------------------------------------------------------------------------------

SIZE measureText(HWND box, const std::u16string& text) {
    HDC dc = GetDC(box);
    // Measuring needs the font the text control will use; addControl gives the controls this same
    // one. The old font goes back before the DC is released.
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HFONT>(SendMessage(box, WM_GETFONT, 0, 0)));
    RECT r{0, 0, kMessageBoxTextWidth, 0};
    // A word wider than the line (a long address) is broken too: the box keeps its width.
    DrawText(dc, text, &r, DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX | DT_CALCRECT);
    SelectObject(dc, old);
    ReleaseDC(box, dc);
    return SIZE{r.right - r.left, r.bottom - r.top};
}

// The position is in client pixels of the box. For a child window the menu argument carries the
// control id, which later comes back in WM_COMMAND and WM_DRAWITEM.
HWND addControl(HWND box, const char16_t* cls, const char16_t* text, DWORD style, const RECT& r,
                int id) {
    const HWND control =
        CreateWindowEx(WS_EX_NOPARENTNOTIFY, cls, text, style | WS_CHILD | WS_VISIBLE, r.left,
                       r.top, r.right - r.left, r.bottom - r.top, box,
                       reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
    // Controls made by hand do not get the dialog's font as those of a template do, so it is
    // passed on here.
    SendMessage(control, WM_SETFONT, SendMessage(box, WM_GETFONT, 0, 0), FALSE);
    return control;
}

// Places the controls and sizes the box around them, centred on its owner (or the work area).
void layOut(HWND hwnd, const Box& box) {
    const UINT icon = box.type & MB_ICONMASK;
    const SIZE text = measureText(hwnd, box.text);
    // The text starts at 11 + 32 + 12 = 55 with an icon and at 11 without.
    const int textLeft = kMargin + (icon != 0 ? kIconSize + kIconGap : 0);
    // Text shorter than the icon is centred beside it: 13 pixels of text start at 11 + (32 - 13) /
    // 2 = 20. Taller text starts level with the icon, the max keeping the offset from going
    // negative.
    const int textTop = kMargin + (icon != 0 ? std::max(0, (kIconSize - int(text.cy)) / 2) : 0);
    if (icon != 0) {
        addControl(hwnd, u"Static", u"", SS_OWNERDRAW,
                   RECT{kMargin, kMargin, kMargin + kIconSize, kMargin + kIconSize}, kIconId);
    }
    // These styles mirror the flags in measureText. If they differed, the control could break
    // lines elsewhere than measured and cut off the text.
    addControl(hwnd, u"Static", box.text.c_str(), SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL,
               RECT{textLeft, textTop, textLeft + text.cx, textTop + text.cy}, kTextId);

    const std::vector<BoxButton>& buttons = buttonsOf(box.type);
    const int count = static_cast<int>(buttons.size());
    // Three buttons take 3 * 75 + 2 * 6 = 237 pixels, so such a box is at least 259 wide inside
    // however short its text.
    const int row = count * kButtonWidth + (count - 1) * kButtonGap;
    const int width = std::max(textLeft + static_cast<int>(text.cx) + kMargin, row + 2 * kMargin);
    // The buttons go below whichever ends lower, text or icon. One 13-pixel line beside an icon
    // ends at 33 and the icon at 43, which puts the buttons at 57.
    const int buttonsTop =
        std::max(textTop + static_cast<int>(text.cy), icon != 0 ? kMargin + kIconSize : 0) +
        kTextToButtons;
    // MB_DEFBUTTON2 is 0x100 and gives index 1. An index past the last button is clamped, so MB_OK
    // with MB_DEFBUTTON2 still makes OK the default and defaultButton is always set by the loop.
    const int defaultIndex = std::min(static_cast<int>((box.type & MB_DEFMASK) >> 8), count - 1);
    HWND defaultButton = nullptr;
    for (int i = 0; i < count; ++i) {
        const int left = (width - row) / 2 + i * (kButtonWidth + kButtonGap);
        // WS_GROUP on the first button alone puts the whole row in one group, within which the
        // arrow keys move.
        const DWORD style = WS_TABSTOP | (i == 0 ? WS_GROUP : 0) |
                            (i == defaultIndex ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        const HWND button =
            addControl(hwnd, u"Button", buttons[static_cast<std::size_t>(i)].text, style,
                       RECT{left, buttonsTop, left + kButtonWidth, buttonsTop + kButtonHeight},
                       buttons[static_cast<std::size_t>(i)].id);
        if (i == defaultIndex) {
            defaultButton = button;
        }
    }
    // DM_SETDEFID decides what Enter presses; WM_NEXTDLGCTL, whose TRUE says that wParam is a
    // window handle, then moves the focus there.
    SendMessage(hwnd, DM_SETDEFID, static_cast<WPARAM>(GetDlgCtrlID(defaultButton)), 0);
    SendMessage(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(defaultButton), TRUE);

    // Up to here sizes are those of the client area; the window must be larger by its caption and
    // borders. Text of 100 by 13 with OK alone needs 122 by 72 inside.
    RECT frame{0, 0, width, buttonsTop + kButtonHeight + kMargin};
    AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_STYLE)), FALSE,
                       static_cast<DWORD>(GetWindowLongPtr(hwnd, GWL_EXSTYLE)));
    const int w = frame.right - frame.left;
    const int h = frame.bottom - frame.top;
    const POINT at = dialog::CentredPosition(GetWindow(hwnd, GW_OWNER), SIZE{w, h});
    SetWindowPos(hwnd, nullptr, at.x, at.y, w, h, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Serves the box from WM_INITDIALOG until EndDialog. The state pointer is null for messages that
// arrive before WM_INITDIALOG has stored it, hence the null checks below.
INT_PTR boxProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto* box = reinterpret_cast<const Box*>(GetWindowLongPtr(hwnd, DWLP_USER));
    switch (message) {
        case WM_INITDIALOG:
            // Stored before layOut, because creating the controls and moving the focus can send
            // messages back to this procedure.
            SetWindowLongPtr(hwnd, DWLP_USER, lParam);
            layOut(hwnd, *reinterpret_cast<const Box*>(lParam));
            return FALSE;  // the default button has the focus
        case WM_COMMAND: {
            const int id = LOWORD(wParam);
            if (box == nullptr) {
                return TRUE;
            }
            // Escape and the close box arrive as IDCANCEL, just like the Cancel button.
            // Translating through escapeId lets Escape answer IDOK in an OK box and keeps a Yes/No
            // box open.
            if (id == IDCANCEL) {
                if (box->escapeId != 0) {
                    EndDialog(hwnd, box->escapeId);
                }
                return TRUE;
            }
            // Commands from anything but the box's own buttons, such as the text control, end
            // nothing.
            for (const BoxButton& b : buttonsOf(box->type)) {
                if (b.id == id) {
                    EndDialog(hwnd, id);
                }
            }
            return TRUE;
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (box == nullptr || item->CtlID != static_cast<UINT>(kIconId)) {
                return FALSE;
            }
            drawIcon(item->hDC, item->rcItem, box->type & MB_ICONMASK);
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

// The type is checked before anything else because escapeIdOf and layOut index the button sets
// with it.
int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
    if (!core::CheckUiThread("MessageBox") || (type & MB_TYPEMASK) > MB_RETRYCANCEL) {
        return -1;
    }
    Box box;
    box.text = text == nullptr ? u"" : text;
    box.type = type;
    box.escapeId = escapeIdOf(type);
    const std::u16string title = caption == nullptr ? u"Error" : caption;
    // The watcher runs synchronously before the dialog exists and gets the caption after the
    // fallback to "Error".
    if (observer()) {
        observer()(MessageBoxRecord{box.text, title, type});
    }
    MessageBeep(type & MB_ICONMASK);
    res::DialogTemplate t;
    // The system menu brings the close box, so it is left out when closing would have no answer.
    t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME | (box.escapeId != 0 ? WS_SYSMENU : 0);
    // A provisional size: layOut resizes the window once the text has been measured in the
    // dialog's font.
    t.cx = 100;
    t.cy = 40;
    t.caption = title;
    t.fontFace = u"MS Shell Dlg";
    t.pointSize = 8;
    // An owner may be given as a child control; its root is used so that the whole top-level
    // window is blocked.
    const HWND top = owner == nullptr ? nullptr : GetAncestor(owner, GA_ROOT);
    return static_cast<int>(
        DialogBoxIndirectParam(nullptr, &t, top, boxProc, reinterpret_cast<LPARAM>(&box)));
}

// An absent application or an empty name becomes a null caption, which MessageBox turns into
// "Error". The help id is not used.
int AfxMessageBox(LPCWSTR text, UINT type, UINT) {
    const CWinApp* app = AfxGetApp();
    const std::u16string caption = app == nullptr ? std::u16string() : app->m_pszAppName;
    return MessageBox(GetActiveWindow(), text, caption.empty() ? nullptr : caption.c_str(), type);
}

// The loaded text stays alive in this frame until the modal call returns.
int AfxMessageBox(UINT prompt, UINT type, UINT helpId) {
    std::u16string text;
    LoadString(AfxGetResourceHandle(), prompt, text);
    return AfxMessageBox(text.c_str(), type, helpId);
}

// There is one slot for the whole process, so a new watcher replaces the previous one.
void SetMessageBoxObserver(std::function<void(const MessageBoxRecord&)> watcher) {
    observer() = std::move(watcher);
}

// Only a null caption falls back to the application's name; an empty one from the caller is shown
// as it is.
int CWnd::MessageBox(LPCWSTR text, LPCWSTR caption, UINT type) {
    std::u16string title;
    if (caption == nullptr) {
        if (const CWinApp* app = AfxGetApp()) {
            title = app->m_pszAppName;
        }
    }
    const LPCWSTR shown = caption != nullptr ? caption : title.empty() ? nullptr : title.c_str();
    // The qualifier is needed: plain MessageBox would find this member and not the free function.
    return ui::MessageBox(m_hWnd, text, shown, type);
}

}  // namespace ui
