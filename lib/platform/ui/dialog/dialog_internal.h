// What the parts of the dialog component share (not for code outside it). UI thread only.
#pragma once

#include "platform/ui/base/win_types.h"

namespace ui::dialog {

// Focuses `control` of `container` as the dialog manager does: an edit's text is selected. A
// dialog that is not the active window only remembers it for its activation.
void FocusControl(HWND container, HWND control);
// Where a dialog of `size` (window pixels) goes to be centred on `owner`: in the work area of the
// owner's monitor when the owner is hidden or iconic, of the primary monitor without an owner,
// and always kept inside that work area.
POINT CentredPosition(HWND owner, SIZE size);
// Gives a dialog the focus it last had (or its first tab stop) when none of its controls has
// it; true when one of its controls has the focus afterwards.
bool RestoreFocus(HWND dialog);
// The default button's id (0: none), as DM_GETDEFID answers it.
UINT DefaultId(HWND dialog);
// Whether the focused control wants Enter for itself (a multi-line edit with ES_WANTRETURN).
bool WantsReturn(HWND control);
// What `control` answers WM_GETDLGCODE (DLGC_ flags), asked about `msg` when one is given.
UINT DialogCode(HWND control, MSG* msg = nullptr);

}  // namespace ui::dialog
