// CContactEditDlg: the first name, last name and e-mail address of one contact (template 339),
// in a New mode and an Edit mode whose address cannot be changed. The caller fills the three
// fields before an edit and reads them after IDOK; OK ends only with a well-formed address that
// is not the signed-in user's own.
#pragma once

#include <string>

#include "ui/controls/c_edit_ex.h"
#include "ui/controls/c_x_color_static.h"
#include "ui/skin/c_skinned_dialog.h"

class CContactEditDlg : public CSkinnedDialog {
  public:
    static constexpr ui::UINT IDD = 339;

    static constexpr int kFirstName = 1078;
    static constexpr int kLastName = 1079;
    static constexpr int kEmail = 1080;

    explicit CContactEditDlg(bool isNew = true, ui::CWnd* parent = nullptr);

    static const ui::CRuntimeClass* GetThisClass();
    const ui::CRuntimeClass* GetRuntimeClass() const override;

    ui::BOOL OnInitDialog() override;
    void DoDataExchange(ui::CDataExchange* dx) override;
    void OnOK() override;

    // Reads the fields and checks the address (trimmed), saying what is wrong; true when the
    // dialog may end.
    bool ValidateContact();

    std::u16string m_firstName;
    std::u16string m_lastName;
    std::u16string m_email;

  private:
    bool m_new;
    CEditEx m_firstNameEdit;
    CEditEx m_lastNameEdit;
    CEditEx m_emailEdit;
    CXColorStatic m_labels[3];
};
