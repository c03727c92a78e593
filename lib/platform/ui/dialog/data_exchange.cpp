/*
 * Moves values between a dialog's controls and variables, one exchange call per control, with the
 * direction taken from the CDataExchange given to each call. Before touching a control, an
 * exchange function gets it from PrepareCtrl or PrepareEditCtrl, which also records it for Fail.
 * Text that is no integer, or a number out of range, is reported first in a message box; Fail then
 * returns the focus to the recorded control and throws, which skips the rest of the exchange. A
 * range check therefore has to follow the exchange of its own control directly.
 */
#include "platform/ui/dialog/data_exchange.h"

#include <string>

#include "framework/log/vl_log.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/styles.h"
#include "platform/ui/core/input.h"
#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/dialog.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/mfc/c_win_app.h"
#include "platform/ui/mfc/c_wnd.h"

namespace ui {
namespace {

VlLogger* exchangeLog() {
    static VlLogger* s_log = VlLogManager::instance().getLogger(u"ui");
    return s_log;
}

std::u16string decimal(long long value) {
    const std::string digits = std::to_string(value);
    return std::u16string(digits.begin(), digits.end());
}

// The user is told what is wrong before the focus goes back to the control.
void tell(CDataExchange* dx, const std::u16string& text) {
    const CWinApp* app = AfxGetApp();
    const std::u16string caption = app == nullptr ? std::u16string() : app->m_pszAppName;
    MessageBox(dx->m_pDlgWnd->m_hWnd, text.c_str(), caption.empty() ? nullptr : caption.c_str(),
               MB_OK | MB_ICONEXCLAMATION);
}

// A decimal integer with optional sign and spaces around it, in the range of int.
bool parseInt(const std::u16string& text, int& value) {
    // Leaves `value` untouched on every failure, so a member keeps its old number when the text is
    // refused.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    const std::size_t start = i;
    long long magnitude = 0;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        magnitude = magnitude * 10 + (text[i] - u'0');
        // Checked after each digit, so the sum cannot overflow long long. The limit is one above
        // the largest int because the sign is applied later: "-2147483648" passes, "2147483648"
        // fails at the final test.
        if (magnitude > 2147483648LL) {
            return false;
        }
        ++i;
    }
    if (i == start) {
        return false;
    }
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) {
        ++i;
    }
    const long long result = negative ? -magnitude : magnitude;
    if (i != text.size() || result > 2147483647LL) {
        return false;
    }
    value = static_cast<int>(result);
    return true;
}

bool isRadio(HWND control) {
    return (SendMessage(control, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) != 0;
}

}  // namespace

CDataExchange::CDataExchange(CWnd* dialog, BOOL saveAndValidate)
    : m_bSaveAndValidate(saveAndValidate), m_pDlgWnd(dialog) {}

HWND CDataExchange::PrepareCtrl(int id) {
    const HWND control = GetDlgItem(m_pDlgWnd->m_hWnd, id);
    if (control == nullptr) {
        // A missing control ends the exchange as a failed value does, but with a log entry instead
        // of a message box.
        VL_LOG(exchangeLog(), kLogError, u"data exchange: the dialog has no control " << id);
        throw DataExchangeFailure{};
    }
    m_hWndLastControl = control;
    m_bEditLastControl = FALSE;
    return control;
}

HWND CDataExchange::PrepareEditCtrl(int id) {
    const HWND control = PrepareCtrl(id);
    // Set after PrepareCtrl, which clears the flag for every control.
    m_bEditLastControl = TRUE;
    return control;
}

void CDataExchange::Fail() {
    // The control may have gone while the message box was open, hence IsWindow. The throw below
    // happens whether or not the focus could be moved.
    if (m_hWndLastControl != nullptr && IsWindow(m_hWndLastControl)) {
        SetFocus(m_hWndLastControl);
        if (m_bEditLastControl) {
            SendMessage(m_hWndLastControl, EM_SETSEL, 0, -1);
        }
    }
    throw DataExchangeFailure{};
}

void DDX_Text(CDataExchange* dx, int id, std::u16string& value) {
    const HWND control = dx->PrepareEditCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = WindowText(control);
    } else {
        SetWindowText(control, value.c_str());
    }
}

void DDX_Text(CDataExchange* dx, int id, int& value) {
    const HWND control = dx->PrepareEditCtrl(id);
    if (!dx->m_bSaveAndValidate) {
        SetWindowText(control, decimal(value).c_str());
        return;
    }
    if (!parseInt(WindowText(control), value)) {
        tell(dx, u"Please enter an integer.");
        dx->Fail();
    }
}

void DDX_Check(CDataExchange* dx, int id, int& value) {
    const HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = static_cast<int>(SendMessage(control, BM_GETCHECK, 0, 0));
    } else {
        SendMessage(control, BM_SETCHECK, static_cast<WPARAM>(value), 0);
    }
}

void DDX_Radio(CDataExchange* dx, int id, int& value) {
    const HWND first = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        // Stays -1 when no radio button in the group is checked.
        value = -1;
    }
    int index = 0;
    for (HWND control = first; control != nullptr; control = GetWindow(control, GW_HWNDNEXT)) {
        // The first control may carry WS_GROUP itself, so only a later one ends the group.
        if (control != first && (GetWindowLongPtr(control, GWL_STYLE) & WS_GROUP) != 0) {
            break;
        }
        // Other controls in the group do not count: for radio, static, radio, a check on the
        // second radio gives 1, not 2.
        if (!isRadio(control)) {
            continue;
        }
        if (dx->m_bSaveAndValidate) {
            if (SendMessage(control, BM_GETCHECK, 0, 0) == BST_CHECKED) {
                value = index;
            }
        } else {
            SendMessage(control, BM_SETCHECK, index == value ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        ++index;
    }
}

void DDX_Slider(CDataExchange* dx, int id, int& value) {
    const HWND control = dx->PrepareCtrl(id);
    if (dx->m_bSaveAndValidate) {
        value = static_cast<int>(SendMessage(control, TBM_GETPOS, 0, 0));
    } else {
        SendMessage(control, TBM_SETPOS, TRUE, value);
    }
}

void DDX_Control(CDataExchange* dx, int id, CWnd& control) {
    // Makes repeated exchanges harmless: a bound control is skipped in both directions, and the
    // control recorded for Fail does not change.
    if (control.m_hWnd != nullptr) {
        return;
    }
    const HWND hwnd = dx->PrepareCtrl(id);
    if (!control.SubclassWindow(hwnd)) {
        VL_LOG(exchangeLog(), kLogError, u"data exchange: control " << id << u" is bound already");
    }
}

void DDV_MinMaxInt(CDataExchange* dx, int value, int min, int max) {
    // By now the exchange has already stored the number, so a value out of range stays in the
    // member although the exchange fails.
    if (!dx->m_bSaveAndValidate || (value >= min && value <= max)) {
        return;
    }
    tell(dx, u"Please enter an integer between " + decimal(min) + u" and " + decimal(max) + u".");
    dx->Fail();
}

}  // namespace ui
