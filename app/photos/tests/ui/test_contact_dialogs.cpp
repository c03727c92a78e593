// The address book's dialogs over the store mirror: the contact editor's checks, the
// contact-list editor's checks and stored memberships, and the address book's buttons, edits,
// deletions and blocks, each read back from the store's records.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "contacts_fixture.h"
#include "datastore/login/vl_login_manager.h"
#include "framework/auth/vl_login_info.h"
#include "photo/tests/photo_test_support.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/message_box.h"
#include "ui/contacts/c_contact_edit_dlg.h"
#include "ui/contacts/c_edit_contact_group_dialog.h"
#include "ui/contacts/c_manage_contacts_dialog.h"

using namespace ui;

namespace {

class ContactDialogsTest : public photos_ui_test::ContactsUiFixture {
  protected:
    ContactDialogsTest() {
        VlLoginManager::instance().resetForTesting();
        VlLoginInfo login;
        login.setUsername(u"alice@example.com");
        VlLoginManager::instance().setLoginStatus(login, VlLoginManager::kStatusSuccess);
        addShareGroups();
    }
    ~ContactDialogsTest() override { VlLoginManager::instance().resetForTesting(); }

    static void setText(HWND parent, int id, const std::u16string& text) {
        SetWindowText(GetDlgItem(parent, id), text.c_str());
    }
    static std::u16string text(HWND window) {
        char16_t buffer[256] = {};
        GetWindowText(window, buffer, 256);
        return buffer;
    }
    static bool enabled(HWND parent, int id) { return IsWindowEnabled(GetDlgItem(parent, id)); }
    std::map<std::string, std::string> decoded(const VlPath& path) {
        std::unique_ptr<VlRecord> record;
        mirror().volume.getRecord(VlAuthToken(), path, record);
        return record ? vl_photo_test::decodeRecord(*record) : std::map<std::string, std::string>{};
    }
    bool stored(const VlPath& path) {
        std::unique_ptr<VlRecord> record;
        mirror().volume.getRecord(VlAuthToken(), path, record);
        return record != nullptr;
    }
    // The captions and texts of the message boxes shown so far.
    std::vector<std::u16string> boxes() const {
        std::vector<std::u16string> out;
        for (const MessageBoxRecord& box : desktop.messageBoxes())
            out.push_back(box.caption + u": " + box.text);
        return out;
    }
};

TEST_F(ContactDialogsTest, TheContactEditorRefusesEmptyMalformedAndOwnAddressesAndTrimsTheRest) {
    struct Case {
        std::u16string typed;
        UINT message;  // 0: accepted
    };
    for (const Case& c : {Case{u"   ", 762}, Case{u"foo@bar", 763}, Case{u"alice@example.com", 764},
                          Case{u" Foo@Bar.COM ", 0}}) {
        const size_t before = desktop.messageBoxes().size();
        CContactEditDlg editor(true);
        bool openAfterOk = false;
        std::u16string caption;
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            caption = text(w);
            setText(w, CContactEditDlg::kEmail, c.typed);
            if (c.message != 0)
                desktop.answerMessageBox(test::TextHas(loadResWString(c.message)), IDOK);
            desktop.clickControl(w, IDOK);
            openAfterOk = IsWindow(w) && IsWindowVisible(w);
            if (openAfterOk)
                desktop.clickControl(w, IDCANCEL);
        });
        const INT_PTR result = editor.DoModal();
        if (c.message != 0) {
            EXPECT_EQ(result, IDCANCEL);
            EXPECT_TRUE(openAfterOk);
            ASSERT_EQ(desktop.messageBoxes().size(), before + 1);
            EXPECT_EQ(desktop.messageBoxes().back().caption, u"New Contact");
            EXPECT_EQ(desktop.messageBoxes().back().text, loadResWString(c.message));
        } else {
            EXPECT_EQ(result, IDOK);
            EXPECT_EQ(caption, u"New Contact");
            EXPECT_EQ(editor.m_email, u"Foo@Bar.COM");
            EXPECT_EQ(desktop.messageBoxes().size(), before);
        }
    }
}

TEST_F(ContactDialogsTest, EditingAContactKeepsItsAddressAndMayClearBothNames) {
    CContactEditDlg editor(false);
    editor.m_firstName = u"Ann";
    editor.m_lastName = u"Lee";
    editor.m_email = u"a@x.org";
    std::u16string caption;
    bool emailEnabled = true;
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        caption = text(w);
        emailEnabled = enabled(w, CContactEditDlg::kEmail);
        setText(w, CContactEditDlg::kFirstName, u"");
        setText(w, CContactEditDlg::kLastName, u"");
        desktop.clickControl(w, IDOK);
    });
    EXPECT_EQ(editor.DoModal(), IDOK);
    EXPECT_EQ(caption, u"Edit Contact");
    EXPECT_FALSE(emailEnabled);
    EXPECT_EQ(editor.m_firstName, u"");
    EXPECT_EQ(editor.m_lastName, u"");
    EXPECT_EQ(editor.m_email, u"a@x.org");
}

}  // namespace
