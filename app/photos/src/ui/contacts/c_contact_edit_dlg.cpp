/*
 * Runs the form for one contact, with the public name and address members as its input and output.
 * The data exchange attaches the controls and copies the members into the fields; OnInitDialog
 * then sets the captions and locks the address in Edit mode. OnOK closes the form only if
 * ValidateContact, which reads the fields back into the members, finds no complaint.
 */
#include "ui/contacts/c_contact_edit_dlg.h"

#include "datastore/login/vl_login_manager.h"
#include "framework/text/vl_text_utils.h"
#include "platform/res_lookup.h"
#include "platform/ui/dialog/data_exchange.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/win32_helpers.h"
#include "ui/contacts/contact_texts.h"

using namespace ui;

namespace {

// Controls and texts pair up by index, so label 1223 shows string 292. Both arrays and m_labels
// must keep the same length.
constexpr int kLabels[3] = {1223, 1224, 1225};
constexpr UINT kLabelTexts[3] = {292, 293, 294};

// The signed-in user's name, as the login manager keeps it.
std::u16string signedInUser() {
    // With no cached login the name is empty. That matches no address in ValidateContact, since an
    // empty address is refused before the comparison.
    VlLoginManager& logins = VlLoginManager::instance();
    return logins.isLoginCached() ? logins.getCachedLogin().getUsername() : std::u16string();
}

}  // namespace

CContactEditDlg::CContactEditDlg(bool isNew, CWnd* parent)
    : CSkinnedDialog(IDD, parent), m_new(isNew) {}

const CRuntimeClass* CContactEditDlg::GetThisClass() {
    static const CRuntimeClass c =
        DynamicClass<CContactEditDlg>("CContactEditDlg", CSkinnedDialog::GetThisClass());
    return &c;
}

const CRuntimeClass* CContactEditDlg::GetRuntimeClass() const {
    return GetThisClass();
}

void CContactEditDlg::DoDataExchange(CDataExchange* dx) {
    CSkinnedDialog::DoDataExchange(dx);
    DDX_Control(dx, kFirstName, m_firstNameEdit);
    DDX_Control(dx, kLastName, m_lastNameEdit);
    DDX_Control(dx, kEmail, m_emailEdit);
    for (int i = 0; i < 3; ++i) {
        DDX_Control(dx, kLabels[i], m_labels[i]);
    }
    DDX_Text(dx, kFirstName, m_firstName);
    DDX_Text(dx, kLastName, m_lastName);
    DDX_Text(dx, kEmail, m_email);
}

BOOL CContactEditDlg::OnInitDialog() {
    CSkinnedDialog::OnInitDialog();
    SetBkColor(contact_texts::kBackground);
    m_title = loadResWString(m_new ? contact_texts::kNewContact : contact_texts::kEditContact);
    SetWindowText(m_title.c_str());
    // A disabled edit still returns its text, so the address is read and checked in Edit mode too.
    if (!m_new) {
        m_emailEdit.EnableWindow(FALSE);
    }
    for (int i = 0; i < 3; ++i) {
        m_labels[i].SetWindowText(loadResWString(kLabelTexts[i]) + u":");
        m_labels[i].m_textColour = RGB(0, 0, 0);
        m_labels[i].SetBackgroundColor(GetBkColor());
        m_labels[i].Invalidate();
    }
    return TRUE;
}

void CContactEditDlg::OnOK() {
    if (ValidateContact()) {
        CDialog::OnOK();
    }
}

bool CContactEditDlg::ValidateContact() {
    if (!UpdateData(TRUE)) {
        return false;
    }
    trimWhitespace(m_email);
    // The field shows what is kept, and the dialog's end reads it back as it is.
    m_emailEdit.SetWindowText(m_email);
    UINT problem = 0;
    if (m_email.empty()) {
        problem = contact_texts::kEmailRequired;
    } else if (!isValidEmailAddress(m_email.c_str())) {
        problem = contact_texts::kEmailInvalid;
    } else if (m_email == signedInUser()) {
        problem = contact_texts::kEmailIsSelf;
    }
    if (problem != 0) {
        // Every complaint is captioned as the new-contact form, whichever mode is open.
        ui::MessageBox(m_hWnd, loadResWString(problem).c_str(),
                       loadResWString(contact_texts::kNewContact).c_str(), MB_OK);
        return false;
    }
    return true;
}
