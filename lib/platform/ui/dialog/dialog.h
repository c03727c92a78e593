// Dialogs: windows of class "#32770" made from templates, with their controls, and the dialog
// manager's keyboard navigation, also offered to any window with controls (IsDialogMessage).
//
// Creation. The template's font (the stock GUI font when it names none) is created for the
// dialog, which keeps it until it is destroyed; the font's base units (gdi::DialogBaseUnits)
// turn the template's dialog units into pixels, for the dialog's client area and for every
// control (MapDialogRect). The dialog window is made hidden; then each control in template
// order (so template order is tab order), each given the font by WM_SETFONT; then
// WM_INITDIALOG with the first tab stop as wParam: answering TRUE makes that control the
// focus. A template with WS_VISIBLE is shown then. A pop-up dialog with DS_CENTER is centred
// on its owner (or the work area), otherwise placed at the template's position in the owner's
// client coordinates; DS_MODALFRAME gives it a dialog frame and DS_CONTROL makes it a control
// parent (its controls join the tab order of its parent). A control of an unknown class fails
// the creation (null).
//
// The dialog procedure. DefDlgProc (the class's procedure) first offers each message to the
// DLGPROC given at creation; one that answers TRUE handled it, and the result is DWLP_MSGRESULT
// (for WM_INITDIALOG, WM_CTLCOLOR* and the like, the answer itself). Otherwise: the background
// is erased with the brush the dialog answers to its own WM_CTLCOLORDLG; WM_CLOSE posts
// WM_COMMAND IDCANCEL (so a close box ends the dialog through its cancel handling);
// activation restores the focus the dialog last had (or its first tab stop) and deactivation
// keeps it; WM_NEXTDLGCTL moves the focus; DM_SETDEFID/DM_GETDEFID set and answer the default
// push button, which follows the focus: a focused push button is drawn as the default, and when
// the focus leaves push buttons the default one is again.
//
// Navigation (IsDialogMessage): for a key message of the container or one of its descendants,
// unless the focused control's WM_GETDLGCODE asks for it (DLGC_WANTALLKEYS: every key;
// DLGC_WANTTAB, DLGC_WANTARROWS): Tab and Shift+Tab move among the visible, enabled WS_TABSTOP
// controls (entering a radio group at its checked button); arrows move within the WS_GROUP
// group and check an automatic radio button they reach; Escape sends WM_COMMAND IDCANCEL;
// Enter sends WM_COMMAND with the focused push button's id, else the default button's, else
// IDOK (a disabled button beeps instead), unless the focused control is a multi-line edit with
// ES_WANTRETURN. A key for the container itself while none of its controls has the focus (its
// activation handler skipped the restoring) first restores the focus and goes to that control.
// Every other message of the container is translated and dispatched; the answer is TRUE for
// all of them. Dialogs have no mnemonics.
//
// Everything here belongs to the UI thread.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/base/win_types.h"
#include "platform/ui/core/window_types.h"
#include "platform/ui/res/resource_types.h"

namespace ui {

// The class of dialogs.
inline constexpr const char16_t* kDialogClass = u"#32770";

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// Window-long offsets of a dialog.
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = static_cast<int>(sizeof(LONG_PTR));
inline constexpr int DWLP_USER = 2 * static_cast<int>(sizeof(LONG_PTR));
inline constexpr int DLGWINDOWEXTRA = 3 * static_cast<int>(sizeof(LONG_PTR));

// ---- Creation ----------------------------------------------------------------------------------

// A modeless dialog; `init` reaches WM_INITDIALOG as lParam and WM_CREATE's lpCreateParams.
// `parent` is the owner of a pop-up dialog and the parent of a child one. Null on failure.
HWND CreateDialogIndirectParam(HINSTANCE module, const res::DialogTemplate* dialog, HWND parent,
                               DLGPROC proc, LPARAM init);
// Template `id` of the module (null: the program module).
HWND CreateDialogParam(HINSTANCE module, UINT id, HWND parent, DLGPROC proc, LPARAM init);
// A modal dialog: creates it, shows it, runs a modal loop (the owner disabled, IsDialogMessage
// for every message) until EndDialog, destroys it and answers EndDialog's result; -1 when it
// could not be made or the loop ended otherwise.
INT_PTR DialogBoxIndirectParam(HINSTANCE module, const res::DialogTemplate* dialog, HWND owner,
                               DLGPROC proc, LPARAM init);
INT_PTR DialogBoxParam(HINSTANCE module, UINT id, HWND owner, DLGPROC proc, LPARAM init);
// Runs the modal loop of a dialog made already (CDialog::DoModal): shows it, runs until
// EndDialog with `preTranslate` (default: IsDialogMessage of the dialog) and answers the result
// (-1 when the loop ended otherwise). The dialog is left to the caller to destroy.
INT_PTR RunDialogLoop(HWND dialog, const std::function<BOOL(MSG*)>& preTranslate = {});
// Ends a modal dialog's loop with `result` (the owner is enabled and the dialog hidden at
// once) or hides a modeless one. FALSE for a window that is no dialog.
BOOL EndDialog(HWND dialog, INT_PTR result);

// The default procedure of dialogs (above).
LRESULT DefDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Whether `hwnd` is a dialog made here.
BOOL IsDialogWindow(HWND hwnd);

// ---- Geometry ----------------------------------------------------------------------------------

// Dialog units of `dialog` to pixels; FALSE for a window that is no dialog.
BOOL MapDialogRect(HWND dialog, RECT* rect);
// The stock GUI font's base units: width in the low word, height in the high word.
LONG GetDialogBaseUnits();

// ---- Navigation --------------------------------------------------------------------------------

BOOL IsDialogMessage(HWND container, MSG* msg);
// The next (previous) tab stop after `control` among the container's descendants, wrapping;
// the first (last) with a null control; null when there is none.
HWND GetNextDlgTabItem(HWND container, HWND control, BOOL previous);
// The next (previous) visible, enabled control of `control`'s WS_GROUP group, wrapping;
// `control` itself when it is alone.
HWND GetNextDlgGroupItem(HWND container, HWND control, BOOL previous);

// ---- Items -------------------------------------------------------------------------------------

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam);
BOOL SetDlgItemText(HWND dialog, int id, LPCWSTR text);
UINT GetDlgItemText(HWND dialog, int id, LPWSTR buffer, int size);
std::u16string DlgItemText(HWND dialog, int id);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL isSigned);
// The item's text as a decimal number (spaces around it allowed); `translated` says whether it
// was one in range.
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL isSigned);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
// Checks `check` and unchecks the other buttons with ids first..last.
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);

}  // namespace ui
