// Dialog data exchange: moving values between a dialog's members and its controls, and
// validating them (CDialog::UpdateData calls DoDataExchange with a CDataExchange).
//
// Loading (m_bSaveAndValidate FALSE) writes each value into its control; saving reads the
// controls back and validates. A value that fails shows the layer's own message in a message
// box owned by the dialog ("Please enter an integer." for text that is no integer, "Please
// enter an integer between MIN and MAX." for one out of range), puts the focus back into the
// control (selecting an edit's text) and ends the exchange: UpdateData answers FALSE and the
// members after the failing one keep their values.
#pragma once

#include <string>

#include "platform/ui/base/win_types.h"

namespace ui {

class CWnd;

class CDataExchange {
  public:
    CDataExchange(CWnd* dialog, BOOL saveAndValidate);

    // The control `id` of the dialog, remembered as the last one for Fail; an edit's text is
    // selected when the focus comes back to it.
    HWND PrepareCtrl(int id);
    HWND PrepareEditCtrl(int id);
    // Puts the focus back into the last control and ends the exchange (throws what UpdateData
    // catches).
    [[noreturn]] void Fail();

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;
    HWND m_hWndLastControl = nullptr;
    BOOL m_bEditLastControl = FALSE;
};

// The exception Fail throws; UpdateData catches it.
struct DataExchangeFailure {};

// Text of a control (an edit, a static, a button).
void DDX_Text(CDataExchange* dx, int id, std::u16string& value);
// A decimal integer in a control's text (spaces around it allowed).
void DDX_Text(CDataExchange* dx, int id, int& value);
// A check box's state: 0 unchecked, 1 checked, 2 indeterminate.
void DDX_Check(CDataExchange* dx, int id, int& value);
// The index of the checked radio button in the group that starts with control `id` (WS_GROUP
// ends it); -1 when none is checked.
void DDX_Radio(CDataExchange* dx, int id, int& value);
// A trackbar's position.
void DDX_Slider(CDataExchange* dx, int id, int& value);
// Binds `control` to control `id` (SubclassWindow) the first time.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
// Saving only: `value` must lie in min..max.
void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max);

}  // namespace ui
