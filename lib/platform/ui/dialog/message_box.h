// Message boxes: a modal dialog owned by the given window's top-level window (which takes no
// input meanwhile) with a text, an optional icon and a set of buttons, answering the id of the
// button chosen.
//
// The text wraps at a fixed width (kMessageBoxTextWidth), a word wider than that broken where it
// no longer fits, and keeps "&" as it is; the caption is
// "Error" when none is given; the buttons are centred under the text in the order of their
// set, the first (or the MB_DEFBUTTONn one) being the default. Escape answers IDCANCEL when the
// box has a Cancel button, IDOK when OK is its only button, and does nothing otherwise; only
// boxes whose Escape does something have a close box. Showing a box sounds MessageBeep with the
// icon's type. UI thread only; the caller's window procedures keep running meanwhile (a modal
// loop without the application's idle processing).
#pragma once

#include <functional>
#include <string>

#include "platform/ui/base/win_types.h"
#include "platform/ui/core/window_types.h"

namespace ui {

inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;

inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_ICONMASK = 0x000000F0;

inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_DEFMASK = 0x00000F00;

// Accepted and without effect: every box is modal to its owner.
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SYSTEMMODAL = 0x00001000;
inline constexpr UINT MB_TASKMODAL = 0x00002000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_TOPMOST = 0x00040000;

// The widest a line of a box's text gets, in pixels.
inline constexpr int kMessageBoxTextWidth = 420;

// -1 for a type the box does not know.
int MessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type);
// With the application's name as caption, owned by the active window.
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT helpId = 0);
// With string `prompt` of the resource module as text.
int AfxMessageBox(UINT prompt, UINT type = MB_OK, UINT helpId = static_cast<UINT>(-1));

// What a box showed, for test drivers.
struct MessageBoxRecord {
    std::u16string text;
    std::u16string caption;
    UINT type = 0;
};
// Called with every box before it is shown; an empty function removes it.
void SetMessageBoxObserver(std::function<void(const MessageBoxRecord&)> observer);

}  // namespace ui
