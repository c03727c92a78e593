// The tooltip control ("tooltips_class32") and its wrapper CToolTipCtrl.
//
// A tooltip control is a pop-up that shows the text of one of its tools: a rectangle of a
// window's client area, or a whole window (TTF_IDISHWND, uId the window). The control sees the
// pointer only through TTM_RELAYEVENT: a mouse move onto a tool starts the initial delay (the
// double-click time, 500 ms; the reshow delay, a fifth of it, when a tip was showing), after
// which the tip appears below the pointer, unless a button was pressed on the tool meanwhile;
// it hides when the pointer moves onto no tool or another one, when a button is pressed, after
// the automatic pop delay (ten times the initial delay) and, checked every 100 ms, when the
// pointer has left the tool's rectangle. Times run on the layer's clock. TTM_ACTIVATE FALSE
// hides it and shows nothing until TTM_ACTIVATE TRUE. The pop-up never takes activation or
// the pointer; its window text is the text shown. Tool texts are copied; callback texts are
// not supported (they show nothing). UI thread only.
#pragma once

#include <string>
#include <string_view>

#include "platform/ui/base/messages.h"
#include "platform/ui/base/win_types.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {

struct TTTOOLINFOW {
    UINT cbSize;
    UINT uFlags;
    HWND hwnd;        // the window whose client area holds the tool (its parent for TTF_IDISHWND)
    UINT_PTR uId;     // the tool's id, or the tool's window with TTF_IDISHWND
    RECT rect;        // client coordinates of `hwnd`
    HINSTANCE hinst;  // unused
    LPWSTR lpszText;
    LPARAM lParam;
};

inline constexpr UINT TTF_IDISHWND = 0x0001;
inline constexpr UINT TTF_CENTERTIP = 0x0002;
inline constexpr UINT TTF_SUBCLASS = 0x0010;
inline constexpr UINT TTF_TRANSPARENT = 0x0100;

inline constexpr DWORD TTS_ALWAYSTIP = 0x01;
inline constexpr DWORD TTS_NOPREFIX = 0x02;

inline constexpr UINT TTM_ACTIVATE = WM_USER + 1;      // wParam: BOOL
inline constexpr UINT TTM_SETDELAYTIME = WM_USER + 3;  // wParam: TTDT_*, lParam: ms (−1: default)
inline constexpr UINT TTM_RELAYEVENT = WM_USER + 7;    // lParam: MSG* of a mouse message
inline constexpr UINT TTM_GETTOOLCOUNT = WM_USER + 13;
inline constexpr UINT TTM_POP = WM_USER + 28;
inline constexpr UINT TTM_ADDTOOL = WM_USER + 50;        // lParam: TOOLINFO*; TRUE when added
inline constexpr UINT TTM_DELTOOL = WM_USER + 51;        // lParam: TOOLINFO* (hwnd, uId)
inline constexpr UINT TTM_NEWTOOLRECT = WM_USER + 52;    // lParam: TOOLINFO* (hwnd, uId, rect)
inline constexpr UINT TTM_UPDATETIPTEXT = WM_USER + 57;  // lParam: TOOLINFO* (hwnd, uId, text)

inline constexpr WPARAM TTDT_AUTOMATIC = 0;
inline constexpr WPARAM TTDT_RESHOW = 1;
inline constexpr WPARAM TTDT_AUTOPOP = 2;
inline constexpr WPARAM TTDT_INITIAL = 3;

inline constexpr const char16_t* TOOLTIPS_CLASS = u"tooltips_class32";

// Registers the tooltip window class (a layer class, kept across layer resets).
void RegisterToolTipClass();

// A copy of `text` for TOOLINFO::lpszText in OnToolHitTest, allocated with malloc; the layer
// frees it with free once it has taken the text.
LPWSTR DuplicateToolText(std::u16string_view text);

class CToolTipCtrl : public CWnd {
  public:
    static const CRuntimeClass* GetThisClass();
    const CRuntimeClass* GetRuntimeClass() const override;

    // A pop-up owned by `parent`'s top-level window.
    BOOL Create(CWnd* parent, DWORD style = 0);

    void Activate(BOOL activate);
    // With `toolId` 0 the tool is the whole of `wnd` (TTF_IDISHWND); otherwise a rectangle of
    // `wnd` (its client area when `rect` is null).
    BOOL AddTool(CWnd* wnd, LPCWSTR text, LPCRECT rect = nullptr, UINT_PTR toolId = 0);
    void DelTool(CWnd* wnd, UINT_PTR toolId = 0);
    int GetToolCount() const;
    void UpdateTipText(LPCWSTR text, CWnd* wnd, UINT_PTR toolId = 0);
    void SetToolRect(CWnd* wnd, UINT_PTR toolId, LPCRECT rect);
    void RelayEvent(MSG* msg);
    void SetDelayTime(UINT delay);
    void SetDelayTime(DWORD which, int ms);
    void Pop();

  private:
    static TTTOOLINFOW toolInfo(CWnd* wnd, UINT_PTR toolId);
};

}  // namespace ui
