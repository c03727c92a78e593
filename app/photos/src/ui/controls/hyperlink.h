// Hyperlink statics: any static control turned into a clickable link. Its text is dark blue
// (RGB(0, 0, 192)), it is underlined and shows the hand cursor while the pointer is over it,
// and a click reaches the dialog as the static's STN_CLICKED (the static gets SS_NOTIFY), so
// dialogs handle their links as command handlers for the static's id.
//
// The state lives in window properties ("_Hyperlink_Original_Proc_" on the static and its
// parent, "_Hyperlink_Original_Font_", "_Hyperlink_Underline_Font_" and
// "_Hyperlink_From_Static_" on the static). The parent's procedure is replaced once however many
// links it has; destroying the parent and the statics puts every procedure and font back and
// deletes the underlined fonts. A static without a font of its own is underlined from
// DEFAULT_GUI_FONT.
//
// UI thread only.
#pragma once

#include "platform/ui/base/win_types.h"

// Converts `staticWnd`; answers TRUE.
ui::BOOL ConvertStaticToHyperlink(ui::HWND staticWnd);
// ConvertStaticToHyperlink of the dialog's control `id`.
ui::BOOL ConvertDlgItemToHyperlink(ui::HWND dialog, int id);
