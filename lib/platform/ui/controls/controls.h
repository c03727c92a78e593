// The standard controls this component makes, as window classes: "Static" (CStatic),
// "Button" (CButton, and CButtonST drawn from images), "Edit" (CEdit), "ListBox" (CListBox),
// "ComboBox" (CComboBox), "ComboBoxEx32" (CComboBoxEx), "SysListView32" (CListCtrl, report
// mode), "msctls_progress32" (CProgressCtrl), "SysTreeView32" (CTreeCtrl), "msctls_trackbar32"
// (CSliderCtrl), "msctls_updown32" (CSpinButtonCtrl) and "SysTabControl32" (CTabCtrl). Their
// procedures answer every operation as a control message, so code may subclass them; they draw in
// the layer's plain look, in the font WM_SETFONT gave them (the stock GUI font by default) and the
// colours their parent answers to WM_CTLCOLORSTATIC (statics, check boxes, radio buttons, group
// boxes, read-only edits), WM_CTLCOLORBTN (push buttons), WM_CTLCOLOREDIT (edits, combo fields,
// list views) or WM_CTLCOLORLISTBOX (list boxes, open drop lists).
#pragma once

namespace ui {

// Registers the classes (replacing the windows component's stand-in "Static") the first time;
// they survive ResetLayer. UI thread. The dialog manager, the message box, CStatic, CButton
// and the test desktop call it; code creating controls by class name before any of those does
// calls it first.
void EnsureStandardControls();

}  // namespace ui
