// The address book's dialogs over the store mirror: the contact editor's checks, the
// contact-list editor's checks and stored memberships, and the address book's buttons, edits,
// deletions and blocks, each read back from the store's records.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "contacts_fixture.h"
#include "datastore/login/vl_login_manager.h"
#include "framework/auth/vl_login_info.h"
#include "framework/text/vl_text_encoding.h"
#include "photo/tests/photo_test_support.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/message_box.h"
#include "ui/contacts/c_contact_edit_dlg.h"
#include "ui/contacts/c_edit_contact_group_dialog.h"
#include "ui/contacts/c_manage_contacts_dialog.h"

using namespace ui;
using photos_ui_test::rowCentre;

namespace {

class ContactDialogsTest : public photos_ui_test::ContactsUiFixture {
  protected:
    // The login manager is shared by the whole process, so its state is reset before each test
    // signs in and again afterwards. The address signed in here is the one the contact editor must
    // refuse as the user's own.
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
    // Reads at most 255 characters; a longer window text would be cut.
    static std::u16string text(HWND window) {
        char16_t buffer[256] = {};
        GetWindowText(window, buffer, 256);
        return buffer;
    }
    static bool enabled(HWND parent, int id) { return IsWindowEnabled(GetDlgItem(parent, id)); }
    // The record's fields as text by field name, read straight from the mirror's volume rather
    // than from the objects in memory. A missing record gives an empty map, so a field looked up
    // in it reads as an empty string.
    std::map<std::string, std::string> decoded(const VlPath& path) {
        std::unique_ptr<VlRecord> record;
        mirror().volume.getRecord(vl_volume_test::superuserToken(), path, record);
        return record ? vl_photo_test::decodeRecord(*record) : std::map<std::string, std::string>{};
    }
    // Tells a missing record from an empty one, which decoded() can't.
    bool stored(const VlPath& path) {
        std::unique_ptr<VlRecord> record;
        mirror().volume.getRecord(vl_volume_test::superuserToken(), path, record);
        return record != nullptr;
    }
    // The paths of the vectors "Contacts" the stored contact belongs to: its memberships
    // "vm/<owner>$Contacts" not marked removed.
    std::set<std::string> memberOf(const char16_t* leaf) {
        const auto fields = decoded(VlPath(std::u16string(u"/vl/3/") + leaf));
        std::set<std::string> out;
        // For example, the key "vm//vl/3/list_family$Contacts" loses 3 characters in front and 9
        // at the end, leaving "/vl/3/list_family".
        const std::string suffix = "$Contacts";
        for (const auto& entry : fields) {
            const std::string& key = entry.first;
            // The length is tested before the ending is compared: it keeps the subtraction from
            // wrapping on a short key and demands an owner of at least one character. Keys ending
            // in "/rm" fail the last test and are not taken for memberships.
            if (key.rfind("vm/", 0) != 0 || key.size() <= 3 + suffix.size() ||
                key.compare(key.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            // The removal mark is a field of its own, named after the membership with "/rm" added,
            // and its value ends in '1' when set. A membership without that field counts as
            // present.
            const auto removed = fields.find(key + "/rm");
            if (removed == fields.end() || removed->second.back() != '1')
                out.insert(key.substr(3, key.size() - 3 - suffix.size()));
        }
        return out;
    }
    // Text fields appear in decoded() as "0 5 " followed by the bytes in hexadecimal, so "Trip" is
    // expected as "0 5 54726970".
    static std::string hex(const std::string& text) {
        static const char* digits = "0123456789abcdef";
        std::string out;
        // The bytes are taken as unsigned, since a negative one would index outside the digits.
        for (unsigned char c : text) {
            out += digits[c >> 4];
            out += digits[c & 15];
        }
        return out;
    }
    // The tooltip the button shows when the pointer rests on it.
    std::u16string tipOf(CToolTipButton& button) {
        // The clock is moved on by 600 ms for the tooltip to come up. A tooltip that isn't visible
        // gives an empty string, so a missing one fails the comparison.
        desktop.moveTo(desktop.centerOf(button.m_hWnd));
        desktop.advance(std::chrono::milliseconds(600));
        const std::u16string tip =
            button.tooltip().IsWindowVisible() ? button.tooltip().GetWindowText() : u"";
        // The pointer leaves and time passes again, so that the next button starts with no tooltip
        // showing.
        desktop.moveTo(POINT{0, 0});
        desktop.advance(std::chrono::milliseconds(600));
        return tip;
    }
    // The captions and texts of the message boxes shown so far.
    std::vector<std::u16string> boxes() const {
        // The desktop's list of boxes keeps growing through a test, so callers compare its length
        // with an earlier one or look at the last entry.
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
    // Three refusals: blanks only, a domain without a dot, and the signed-in user's address. The
    // last case is accepted with its outer blanks removed.
    for (const Case& c : {Case{u"   ", 762}, Case{u"foo@bar", 763}, Case{u"alice@example.com", 764},
                          Case{u" Foo@Bar.COM ", 0}}) {
        const size_t before = desktop.messageBoxes().size();
        CContactEditDlg editor(true);
        bool openAfterOk = false;
        std::u16string caption;
        // DoModal returns only once the dialog has closed, so the script that works it has to be
        // registered beforehand.
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            caption = text(w);
            setText(w, CContactEditDlg::kEmail, c.typed);
            // The answer must be in place before OK is clicked, because the message box holds up
            // that click until it is closed.
            if (c.message != 0)
                desktop.answerMessageBox(test::TextHas(loadResWString(c.message)), IDOK);
            desktop.clickControl(w, IDOK);
            // A refused address leaves the editor open. The script then cancels it, which is why
            // these cases end with IDCANCEL; without that, DoModal would not return.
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
            // The editor keeps the capitals as typed. The lower-case form shows up only after the
            // contact is stored, as the address book's tests check.
            EXPECT_EQ(editor.m_email, u"Foo@Bar.COM");
            EXPECT_EQ(desktop.messageBoxes().size(), before);
        }
    }
}

TEST_F(ContactDialogsTest, EditingAContactKeepsItsAddressAndMayClearBothNames) {
    CContactEditDlg editor(false);
    // The fields are filled before DoModal, and the same members carry the result back.
    editor.m_firstName = u"Ann";
    editor.m_lastName = u"Lee";
    editor.m_email = u"a@x.org";
    std::u16string caption;
    // Starts as true, so the check below fails if the script never ran.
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

class ContactListEditorTest : public ContactDialogsTest {
  protected:
    ContactListEditorTest() {
        // Ann is the only member of "Family" at the start; Bob and Carl belong to no list.
        family = addGroup(VlPath(u"/vl/3/list_family"), u"Family");
        ann = addContact(u"ann", u"a@x.org", u"Ann", u"Lee", {family});
        bob = addContact(u"bob", u"bob@x.org");
        carl = addContact(u"carl", u"carl@x.org");
    }
    // Runs the editor of `list` (none: a new list); `script` gets the dialog's window.
    INT_PTR run(CEditContactGroupDialog& editor, const std::function<void(HWND)>& script) {
        // The script is registered first because DoModal blocks until the script has closed the
        // dialog.
        desktop.onModal(test::AnyWindow(), script);
        return editor.DoModal();
    }
    // Selects the rows of `box` whose addresses are given, then clicks `button`.
    void move(HWND w, CContactListBox& box, std::vector<std::u16string> addresses, int button) {
        // An index of −1 clears the whole selection of a multiple-selection list box, so rows left
        // selected earlier are not moved along.
        box.SetSel(-1, FALSE);
        for (const std::u16string& address : addresses)
            box.SetSel(box.FindContact(address), TRUE);
        desktop.clickControl(w, button);
    }
    VlContactGroup* family = nullptr;
    VlContact* ann = nullptr;
    VlContact* bob = nullptr;
    VlContact* carl = nullptr;
};

TEST_F(ContactListEditorTest, ANewListNeedsAFreeNameAndMembers) {
    struct Case {
        std::u16string name;
        bool withMember;
        std::u16string box;  // empty: accepted
    };
    // Each refused case has a single fault, so its message can come only from that check. "FAMILY"
    // passes beside the existing "Family": names are compared with regard to case. It comes last
    // because accepting it creates a list.
    for (const Case& c :
         {Case{u"   ", true, u"Warning: Please enter a name for your contact list."},
          Case{u"Family", true,
               u"Warning: A contact list with the same name already exists.  Please enter a "
               u"different list name."},
          Case{u"Trip", false, u"Warning: Please add contacts to your contact list."},
          Case{u"FAMILY", true, u""}}) {
        const size_t before = desktop.messageBoxes().size();
        CEditContactGroupDialog editor(nullptr);
        std::u16string caption;
        const INT_PTR result = run(editor, [&](HWND w) {
            caption = text(w);
            setText(w, CEditContactGroupDialog::kName, c.name);
            if (c.withMember)
                move(w, editor.available(), {u"bob@x.org"}, CEditContactGroupDialog::kAdd);
            desktop.answerMessageBox(test::AnyWindow(), IDOK);
            desktop.clickControl(w, IDOK);
            // An accepted list has already closed the window; only a refused one still needs
            // cancelling.
            if (IsWindow(w))
                desktop.clickControl(w, IDCANCEL);
        });
        EXPECT_EQ(caption, u"New Contact List");
        if (c.box.empty()) {
            EXPECT_EQ(result, IDOK);
            EXPECT_EQ(desktop.messageBoxes().size(), before);
        } else {
            EXPECT_EQ(result, IDCANCEL);
            ASSERT_EQ(desktop.messageBoxes().size(), before + 1);
            EXPECT_EQ(boxes().back(), c.box);
        }
    }
}

TEST_F(ContactListEditorTest, ANewListIsStoredWithItsMembers) {
    CEditContactGroupDialog editor(nullptr);
    std::vector<std::u16string> tips;
    ASSERT_EQ(run(editor,
                  [&](HWND w) {
                      // The tooltips are read before any row is moved or selected.
                      tips = {tipOf(editor.addButton()), tipOf(editor.removeButton())};
                      setText(w, CEditContactGroupDialog::kName, u"Trip");
                      move(w, editor.available(), {u"bob@x.org", u"carl@x.org", u"a@x.org"},
                           CEditContactGroupDialog::kAdd);
                      // Ann back out by a double click: no membership of hers is kept.
                      editor.members().SetSel(-1, FALSE);
                      // A double click on a member's row takes it back out, as the remove button
                      // would.
                      desktop.doubleClick(
                          rowCentre(editor.members(), editor.members().FindContact(u"a@x.org")));
                      desktop.clickControl(w, IDOK);
                  }),
              IDOK);
    EXPECT_EQ(tips, (std::vector<std::u16string>{u"Add selected contact to list",
                                                 u"Remove selected contact from list"}));
    // Ann was added and taken out again in the same session, so she counts neither as added nor as
    // removed.
    EXPECT_TRUE(editor.addedAddresses().size() == 2 && editor.removedAddresses().empty());
    VlContactGroup* trip = editor.list();
    ASSERT_NE(trip, nullptr);
    EXPECT_EQ(decoded(trip->getPath())["dn"], "0 5 " + hex("Trip"));
    const std::string tripPath = wideToOsUtf8(trip->getPath().getText());
    // The list's own record could be read at once, but the memberships lie in the contacts'
    // records and may arrive later, hence the wait of up to ten seconds.
    ASSERT_TRUE(desktop.pumpUntil(
        [&] { return memberOf(u"bob").count(tripPath) && memberOf(u"carl").count(tripPath); },
        std::chrono::seconds(10)));
    // Looked at only after Bob's and Carl's memberships have arrived; earlier, Ann's could be
    // absent merely because nothing had been written yet.
    EXPECT_EQ(memberOf(u"ann").count(tripPath), 0u);
}

TEST_F(ContactListEditorTest, AnEditedListLosesARemovedMemberAndAMovedBackOneKeepsItsRecord) {
    // Bob's whole record is kept for comparison, so even a membership written and then marked as
    // removed would show up as a change.
    const auto bobBefore = decoded(VlPath(u"/vl/3/bob"));
    CEditContactGroupDialog editor(family);
    std::u16string caption;
    bool nameEnabled = true;
    ASSERT_EQ(run(editor,
                  [&](HWND w) {
                      caption = text(w);
                      nameEnabled = enabled(w, CEditContactGroupDialog::kName);
                      EXPECT_EQ(editor.members().GetCount(), 1);
                      // The members go from Ann to Ann and Bob, then to none, then to Carl.
                      // Against the stored list that leaves one removal, Ann, and one addition,
                      // Carl.
                      move(w, editor.available(), {u"bob@x.org"}, CEditContactGroupDialog::kAdd);
                      move(w, editor.members(), {u"bob@x.org", u"a@x.org"},
                           CEditContactGroupDialog::kRemove);
                      move(w, editor.available(), {u"carl@x.org"}, CEditContactGroupDialog::kAdd);
                      desktop.clickControl(w, IDOK);
                  }),
              IDOK);
    EXPECT_EQ(caption, u"Edit Contact List");
    EXPECT_FALSE(nameEnabled);
    const std::string familyPath = "/vl/3/list_family";
    // A removed membership may stay in the record with its mark set; memberOf() leaves it out
    // either way.
    ASSERT_TRUE(desktop.pumpUntil([&] { return memberOf(u"ann").count(familyPath) == 0; },
                                  std::chrono::seconds(10)));
    ASSERT_TRUE(desktop.pumpUntil([&] { return memberOf(u"carl").count(familyPath) == 1; },
                                  std::chrono::seconds(10)));
    // Lets any pending write finish first, so that a late change to Bob's record would still be
    // caught.
    desktop.pumpUntilIdle();
    EXPECT_EQ(decoded(VlPath(u"/vl/3/bob")), bobBefore);
}

TEST_F(ContactListEditorTest, TheNewContactLinkStoresTheContactAtOnceAndMakesItAMember) {
    CEditContactGroupDialog editor(nullptr);
    std::vector<std::u16string> members;
    ASSERT_EQ(run(editor,
                  [&](HWND w) {
                      // The link opens a second modal dialog inside the first, so its script has
                      // to be registered before the link is clicked.
                      desktop.onModal(test::Caption(u"New Contact"), [&](HWND contact) {
                          setText(contact, CContactEditDlg::kEmail, u"Dora@X.org");
                          desktop.clickControl(contact, IDOK);
                      });
                      desktop.clickControl(w, CEditContactGroupDialog::kNewContact);
                      // The rows are read while the dialog is still open.
                      for (int i = 0; i < editor.members().GetCount(); ++i)
                          members.push_back(editor.members().GetText(i));
                      // A selection in one list clears the other's.
                      editor.members().SetSel(0, TRUE);
                      // Ann, Bob and Carl are in no way part of the new list, so the available box
                      // has a row 0 to click.
                      desktop.click(rowCentre(editor.available(), 0));
                      EXPECT_EQ(editor.members().GetSelCount(), 0);
                      // The list is abandoned on purpose: Dora must be found in the store below
                      // even though no list was saved.
                      desktop.clickControl(w, IDCANCEL);
                  }),
              IDCANCEL);
    EXPECT_EQ(members, std::vector<std::u16string>{u"dora@x.org"});
    VlContact* dora = CContactSet::instance().findContactByEmail(u"dora@x.org");
    ASSERT_NE(dora, nullptr);
    EXPECT_EQ(decoded(dora->getPath())["email_addr"], "0 5 " + hex("dora@x.org"));
}

TEST_F(ContactListEditorTest, AMemberRemovedThenMadeAgainThroughTheLinkStaysAMember) {
    CEditContactGroupDialog editor(family);
    ASSERT_EQ(run(editor,
                  [&](HWND w) {
                      // Ann is first taken out of the list and then entered again under her
                      // existing address. The two steps must cancel out, so nothing is reported as
                      // added or removed and her stored membership survives.
                      move(w, editor.members(), {u"a@x.org"}, CEditContactGroupDialog::kRemove);
                      desktop.onModal(test::Caption(u"New Contact"), [&](HWND contact) {
                          setText(contact, CContactEditDlg::kEmail, u"a@x.org");
                          desktop.clickControl(contact, IDOK);
                      });
                      desktop.clickControl(w, CEditContactGroupDialog::kNewContact);
                      desktop.clickControl(w, IDOK);
                  }),
              IDOK);
    EXPECT_TRUE(editor.addedAddresses().empty());
    EXPECT_TRUE(editor.removedAddresses().empty());
    EXPECT_TRUE(family->getContacts().contains(ann));
    // A removal still on its way would reach the record here, before the membership is checked.
    desktop.pumpUntilIdle();
    EXPECT_EQ(memberOf(u"ann").count("/vl/3/list_family"), 1u);
}

class AddressBookTest : public ContactDialogsTest {
  protected:
    // Runs the address book; `script` gets the dialog's window.
    void run(const std::function<void(HWND, CManageContactsDialog&)>& script) {
        CManageContactsDialog book;
        // Matching by caption leaves the editors and message boxes opened by the script to their
        // own handlers.
        desktop.onModal(test::Caption(u"Address Book"), [&](HWND w) {
            script(w, book);
            // Closing is done here, so a script must leave the address book open when it ends.
            desktop.clickControl(w, IDOK);
        });
        EXPECT_EQ(book.DoModal(), IDOK);
    }
    // Selects exactly `rows`.
    static void select(CManageContactsDialog& book, const std::vector<int>& rows) {
        // Selecting rows by code sends the parent no selection notice, as a user's click would, so
        // the buttons are updated by hand afterwards.
        book.list().SetSel(-1, FALSE);
        for (int row : rows)
            book.list().SetSel(row, TRUE);
        book.UpdateButtons();
    }
    static std::vector<std::u16string> rows(CManageContactsDialog& book) {
        return photos_ui_test::rowTexts(book.list());
    }
    // Ann, Bob and Carl, and the lists "Family" (Ann) and "work".
    void storeBook() {
        // Must run before the dialog opens. The rows then are Family 0, work 1, Ann 2, bob 3 and
        // carl 4, lists ahead of contacts, and the tests below rely on these numbers.
        family = addGroup(VlPath(u"/vl/3/list_family"), u"Family");
        addGroup(VlPath(u"/vl/3/list_work"), u"work");
        addContact(u"ann", u"a@x.org", u"Ann", u"Lee", {family});
        addContact(u"bob", u"bob@x.org");
        addContact(u"carl", u"carl@x.org");
    }
    VlContactGroup* family = nullptr;
};

TEST_F(AddressBookTest, AnEmptyBookShowsItsTextsUntilAContactIsAdded) {
    run([&](HWND w, CManageContactsDialog& book) {
        EXPECT_EQ(text(w), u"Address Book");
        for (int id :
             {CManageContactsDialog::kNoContacts, CManageContactsDialog::kNoContactsHint}) {
            HWND label = GetDlgItem(w, id);
            // A failure here leaves only this script; run() still clicks OK, so the dialog doesn't
            // hang.
            ASSERT_TRUE(IsWindowVisible(label)) << id;
            const test::Image shot = desktop.snapshot(label);
            // Smoothed text: its darkest pixels are the text colour itself.
            int darkest = 255;
            // Green serves as the measure of brightness, and the lowest value found is taken as
            // the text's colour.
            for (int y = 0; y < shot.height(); ++y)
                for (int x = 0; x < shot.width(); ++x)
                    darkest = std::min(darkest, static_cast<int>(GetGValue(shot.pixel(x, y))));
            // The margin of 6 allows for smoothing that leaves no pixel in the exact colour; the
            // corner pixel checks the white background.
            EXPECT_NEAR(darkest, 98, 6) << id;
            EXPECT_EQ(shot.pixel(0, 0), RGB(255, 255, 255)) << id;
        }
        desktop.onModal(test::Caption(u"New Contact"), [&](HWND editor) {
            setText(editor, CContactEditDlg::kEmail, u" Foo@Bar.COM ");
            desktop.clickControl(editor, IDOK);
        });
        desktop.clickControl(w, CManageContactsDialog::kNewContact);
        // Both texts must vanish as soon as the first contact is added, without reopening the
        // dialog.
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, CManageContactsDialog::kNoContacts)));
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(w, CManageContactsDialog::kNoContactsHint)));
        EXPECT_EQ(rows(book), std::vector<std::u16string>{u"foo@bar.com"});
        // The new contact's row becomes the selected one.
        EXPECT_EQ(book.list().GetSelectedRows(), std::vector<int>{0});
    });
    VlContact* added = CContactSet::instance().findContactByEmail(u"foo@bar.com");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(decoded(added->getPath())["email_addr"], "0 5 " + hex("foo@bar.com"));
}

TEST_F(AddressBookTest, TheButtonsFollowTheSelection) {
    storeBook();
    struct Case {
        std::vector<int> selected;  // rows: Family, work, Ann, bob, carl
        bool remove, edit, block;
    };
    run([&](HWND w, CManageContactsDialog& book) {
        EXPECT_EQ(book.list().GetSelectedRows(), std::vector<int>{0});
        // Delete needs any selection, Edit exactly one row of either kind, and Block at least one
        // contact and no list. Hence {2, 3} turns off Edit alone, and {1, 4}, a list with a
        // contact, leaves only Delete.
        for (const Case& c : {Case{{}, false, false, false}, Case{{2}, true, true, true},
                              Case{{2, 3}, true, false, true}, Case{{0}, true, true, false},
                              Case{{1, 4}, true, false, false}}) {
            select(book, c.selected);
            EXPECT_EQ(enabled(w, CManageContactsDialog::kDelete), c.remove) << c.selected.size();
            EXPECT_EQ(enabled(w, CManageContactsDialog::kEdit), c.edit) << c.selected.size();
            EXPECT_EQ(enabled(w, CManageContactsDialog::kBlock), c.block) << c.selected.size();
            EXPECT_TRUE(enabled(w, CManageContactsDialog::kNewList));
        }
        select(book, {2});  // a disabled button shows no tooltip
        EXPECT_EQ(tipOf(book.newListButton()), u"New contact distribution list");
        EXPECT_EQ(tipOf(book.blockButton()), u"Block selected contact");
    });
}

TEST_F(AddressBookTest, EditingAContactStoresItsNamesAndSortsItsRowAgain) {
    storeBook();
    run([&](HWND w, CManageContactsDialog& book) {
        // As "Aaron Carl" the contact sorts ahead of Ann Lee, so its row moves from 4 to 2 and the
        // selection has to move with it.
        select(book, {4});  // carl
        desktop.onModal(test::Caption(u"Edit Contact"), [&](HWND editor) {
            setText(editor, CContactEditDlg::kFirstName, u"Aaron");
            setText(editor, CContactEditDlg::kLastName, u"Carl");
            desktop.clickControl(editor, IDOK);
        });
        desktop.clickControl(w, CManageContactsDialog::kEdit);
        EXPECT_EQ(rows(book),
                  (std::vector<std::u16string>{u"Family", u"work", u"Aaron Carl [carl@x.org]",
                                               u"Ann Lee [a@x.org]", u"bob@x.org"}));
        EXPECT_EQ(book.list().GetSelectedRows(), std::vector<int>{2});
    });
    // Only the first name is waited for. The last name is then read without a further wait, so
    // both have to reach the record together.
    ASSERT_TRUE(desktop.pumpUntil(
        [&] { return decoded(VlPath(u"/vl/3/carl"))["first_name"] == "0 5 " + hex("Aaron"); },
        std::chrono::seconds(10)));
    EXPECT_EQ(decoded(VlPath(u"/vl/3/carl"))["last_name"], "0 5 " + hex("Carl"));
}

TEST_F(AddressBookTest, DeleteAsksOnceForTheKindsSelectedAndRemovesTheRecordsOnYes) {
    storeBook();
    struct Case {
        std::vector<int> selected;  // rows: Family, work, Ann, bob, carl
        UINT question;
    };
    // The question depends on the kinds selected: 778 for a list with a contact, 777 for lists
    // only, 766 for contacts only.
    for (const Case& c : {Case{{1, 3}, 778}, Case{{0, 1}, 777}, Case{{3, 4}, 766}}) {
        const size_t before = desktop.messageBoxes().size();
        run([&](HWND w, CManageContactsDialog& book) {
            select(book, c.selected);
            // Answering No must leave the five rows in place, so the same book serves the next
            // case.
            desktop.answerMessageBox(test::AnyWindow(), IDNO);
            desktop.clickControl(w, CManageContactsDialog::kDelete);
            EXPECT_EQ(book.list().GetCount(), 5);
        });
        ASSERT_EQ(desktop.messageBoxes().size(), before + 1);
        EXPECT_EQ(desktop.messageBoxes().back().caption, u"Please Confirm");
        EXPECT_EQ(desktop.messageBoxes().back().text, loadResWString(c.question));
        EXPECT_EQ(desktop.messageBoxes().back().type, UINT(MB_YESNO | MB_ICONQUESTION));
    }
    // After three refusals the records must still be there, not just the rows.
    EXPECT_TRUE(stored(VlPath(u"/vl/3/bob")));
    EXPECT_TRUE(stored(VlPath(u"/vl/3/list_work")));

    run([&](HWND w, CManageContactsDialog& book) {
        // With rows 1 and 3 gone, Ann moves up from row 2 to row 1 and takes over the selection.
        select(book, {1, 3});  // work and bob
        desktop.answerMessageBox(test::AnyWindow(), IDYES);
        desktop.clickControl(w, CManageContactsDialog::kDelete);
        EXPECT_EQ(rows(book),
                  (std::vector<std::u16string>{u"Family", u"Ann Lee [a@x.org]", u"carl@x.org"}));
        // The row that took the first deleted row's place.
        EXPECT_EQ(book.list().GetSelectedRows(), std::vector<int>{1});
    });
    // The rows disappear at once, while the records may follow later, so both are waited for
    // together.
    ASSERT_TRUE(desktop.pumpUntil(
        [&] { return !stored(VlPath(u"/vl/3/bob")) && !stored(VlPath(u"/vl/3/list_work")); },
        std::chrono::seconds(10)));
}

TEST_F(AddressBookTest, BlockAsksOnceAndMovesEveryContactToTheBlockedGroup) {
    storeBook();
    run([&](HWND w, CManageContactsDialog& book) {
        // The three contacts are the last rows. Once they are gone there is no row 2 to take over,
        // so the selection falls back to the last one left, row 1.
        select(book, {2, 3, 4});
        desktop.answerMessageBox(test::AnyWindow(), IDYES);
        desktop.clickControl(w, CManageContactsDialog::kBlock);
        EXPECT_EQ(rows(book), (std::vector<std::u16string>{u"Family", u"work"}));
        EXPECT_EQ(book.list().GetSelectedRows(), std::vector<int>{1});
    });
    // One question covers the three contacts.
    ASSERT_EQ(boxes().size(), 1u);
    EXPECT_EQ(boxes()[0], u"Please Confirm: " + loadResWString(776));
    const std::string blockedPath = wideToOsUtf8(blocked().getText());
    for (const char16_t* leaf : {u"ann", u"bob", u"carl"}) {
        // A contact has to gain the blocked group and lose the accepted one. Both are judged on a
        // single reading of its record, so being in both groups or in neither doesn't pass.
        ASSERT_TRUE(desktop.pumpUntil(
            [&] {
                const auto groups = memberOf(leaf);
                return groups.count(blockedPath) == 1 &&
                       groups.count(wideToOsUtf8(accepted().getText())) == 0;
            },
            std::chrono::seconds(10)))
            << wideToOsUtf8(leaf);
    }
}

}  // namespace
