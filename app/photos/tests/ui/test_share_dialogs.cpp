// The contact choosers of sharing and unsharing, the share requests and the drop confirmation,
// on the headless desktop over the store mirror.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datastore/collection/vl_share_requests.h"
#include "platform/ui/core/window.h"
#include "share_test_fixture.h"
#include "ui/share/c_select_contacts_dialog.h"
#include "ui/share/c_share_requests_dlg.h"
#include "ui/share/c_share_wizard_sheet.h"

using namespace ui;
using photos_test::textField;

namespace {

constexpr int kChooserTree = 1244;
constexpr int kEmptyMessage = 1267;
constexpr int kExplanation = 1251;

class ShareDialogsTest : public share_test::ShareFixture {
  protected:
    // A contact in each of `groups` (paths), in that order.
    void storeMember(const char16_t* path, const char16_t* address,
                     const std::vector<std::u16string>& groups, const char16_t* first = u"",
                     const char16_t* source = u"") {
        VlContact contact;
        contact.setPath(VlPath(path));
        contact.setEmailAddr(address);
        contact.setFirstName(first);
        contact.setSource(source);
        // The rank restarts at 10 for each contact and rises with each group, so the order of
        // `groups` decides the member's place in a list. A contact stored in accepted and then
        // family has rank 11 in family, behind one stored in family alone with rank 10.
        uint32_t rank = 10;
        for (const std::u16string& group : groups) {
            contact.addMembership(VlPath(group), VlContactGroup::kContacts, rank++);
        }
        // This does not settle, so a test can store several contacts and then call `settle` once
        // before it opens a dialog.
        store(contact);
    }
    // Settles at once, so the list is in place before contacts are stored into it by its path.
    VlContactGroup* makeList(const char16_t* name) {
        VlContactGroup* list = cache->createContactGroup(name);
        settle();
        return list;
    }
    // Stores a request to add `recipient` to `album`, as a share that is still waiting to go out.
    // `leaf` is the path of the request itself, not of the album. The caller has to settle
    // afterwards.
    void pendingShare(const char16_t* album, const char16_t* leaf, const char16_t* recipient) {
        VlShareListAddRequest request;
        request.setPath(VlPath(leaf));
        request.setRecipName(recipient);
        request.setDefaultPermsetKey();
        request.addCollectionPath(VlPath(album));
        store(request);
    }
    template <class Dialog>
    INT_PTR runDialog(Dialog& dialog, const std::function<void(HWND)>& script) {
        // The script is registered first because `DoModal` does not return until the dialog
        // closes. It therefore has to end the dialog itself, and its choice of button comes back
        // as the return value.
        desktop.onModal(test::AnyWindow(), script);
        return dialog.DoModal();
    }
};

TEST_F(ShareDialogsTest, TheChooserListsListsFirstThenPeopleAndChecksWhatWasTyped) {
    makeList(u"Work");
    makeList(u"family");
    storeMember(u"/vl/5/pen", u"pen@x.org", {social_test::kPending});
    settle();
    // The typed entries cover a list name, a known contact, two unknown addresses and a pending
    // contact. The first four come up checked, the unknown addresses as rows of their own, while
    // the pending contact gets no row.
    std::vector<std::u16string> recipients{u"Zed@q.org", u"a@x.org", u"family", u"ben@q.org",
                                           u"pen@x.org"};
    // The vector is both input and output: it supplies the initial checks and holds the chosen
    // addresses after OK.
    CSelectContactsToShareDialog chooser(recipients);
    EXPECT_EQ(runDialog(chooser,
                        [&](HWND w) {
                            desktop.pumpUntilIdle();
                            EXPECT_EQ(chooser.m_title, u"Select Contacts");
                            // Case is ignored in both sorted groups: family comes before Work and
                            // ben before Zed, where plain character order would put the capitals
                            // first.
                            EXPECT_EQ(render(chooser.tree()),
                                      u"[x] family\n"
                                      u"Work\n"
                                      u"[x] Ann Lee [a@x.org]\n"
                                      u"[x] ben@q.org\n"
                                      u"[x] Zed@q.org\n");
                            // A click on a label toggles its check; a double click expands
                            // nothing and leaves the state of the click.
                            HTREEITEM zed = findText(chooser.tree(), u"Zed@q.org");
                            RECT label{};
                            chooser.tree().GetItemRect(zed, &label, TRUE);
                            // A point 3 pixels into the text, so the click lands on the label and
                            // not on the check box.
                            POINT at{label.left + 3, (label.top + label.bottom) / 2};
                            ClientToScreen(chooser.tree().m_hWnd, &at);
                            desktop.click(at);
                            desktop.pumpUntilIdle();
                            EXPECT_FALSE(chooser.tree().GetCheck(zed));
                            desktop.clickControl(w, IDOK);
                        }),
              IDOK);
    // The pending contact's address is gone; the unchecked typed one too.
    EXPECT_EQ(recipients, (std::vector<std::u16string>{u"a@x.org", u"ben@q.org"}));
}

TEST_F(ShareDialogsTest, TheAddressBookOfTheWizardWritesEachChosenAddressOnce) {
    VlContactGroup* family = makeList(u"family");
    // The list's path is not known until the list exists, and membership is stored by path.
    const std::u16string familyPath = family->getPath().getText();
    // Ann is stored again under her existing path, now with a first name alone, which is why her
    // row below reads Ann and not Ann Lee. She belongs to the list as well as to the accepted
    // contacts, so she can be chosen in two ways.
    storeMember(u"/vl/5/ann", u"a@x.org", {social_test::kAccepted, familyPath}, u"Ann");
    storeMember(u"/vl/5/bo", u"bo@x.org", {familyPath});
    settle();
    std::u16string listed;
    // This script is registered before the sheet's, but it runs inside it: the chooser opens when
    // the sheet's script clicks its address book button. The captions decide which script gets
    // which dialog.
    desktop.onModal(test::Caption(u"Select Contacts"), [&](HWND w) {
        desktop.pumpUntilIdle();
        // The chooser is created by the wizard, so the test can reach it through its window handle
        // alone. The pointer is good only while that dialog is open, hence the copy of the rows
        // into `listed`.
        auto* chooser = static_cast<CSelectContactsToShareDialog*>(CWnd::FromHandle(w));
        // The wizard expanded the list before: its members come typed and checked.
        CTreeCtrl& tree = chooser->tree();
        listed = render(tree);
        // Bo is unchecked as a person but comes back through the list, while Ann is chosen both
        // ways. The result must still name each of them once.
        tree.SetCheck(findText(tree, u"family"), TRUE);
        tree.SetCheck(findText(tree, u"bo@x.org"), FALSE);
        desktop.clickControl(w, IDOK);
    });
    // The wizard is opened on the album Summer, whose name appears in the caption the script below
    // waits for.
    CShareWizardSheet sheet(node(u"/vl/5/summer"), this);
    sheet.SetWizardMode();
    std::u16string to;
    desktop.onModal(test::Caption(u"Share Album: Summer"), [&](HWND w) {
        desktop.pumpUntilIdle();
        // A list name and an address typed together, with no more than a space between them.
        sheet.contactsPage().GetDlgItem(1239)->SetWindowText(u"family a@x.org");
        desktop.clickControl(sheet.contactsPage().m_hWnd, 1143);
        desktop.pumpUntilIdle();
        // Read before Cancel, because the field goes away with the sheet. Cancelling also ends the
        // wizard without sharing the album.
        to = textOf(sheet.contactsPage().m_hWnd, 1239);
        desktop.clickControl(w, IDCANCEL);
    });
    sheet.DoModal();
    // The list itself is unchecked here: the wizard had already put its members in place of its
    // name.
    EXPECT_EQ(listed, u"family\n[x] Ann [a@x.org]\n[x] bo@x.org\n");
    // The list's members in member order, then Ann, already there.
    EXPECT_EQ(to, u"bo@x.org, a@x.org, ");
}

TEST_F(ShareDialogsTest, WithNoContactsTheChooserExplainsInGrey) {
    // Takes away the fixture's accepted contact, leaving nobody to list. The recipients must be
    // empty as well, since a typed address would get a row of its own.
    ASSERT_TRUE(cache->setContactAccepted(*contact(u"/vl/5/ann"), false));
    settle();
    std::vector<std::u16string> recipients;
    CSelectContactsToShareDialog chooser(recipients);
    runDialog(chooser, [&](HWND w) {
        desktop.pumpUntilIdle();
        EXPECT_EQ(chooser.tree().GetCount(), 0u);
        EXPECT_EQ(chooser.messageStatic().GetWindowText(),
                  u"You have no contacts.\n\nEverytime you share an album with a new person, "
                  u"his/her email will automatically be saved in the address book.");
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(w, kEmptyMessage)));
        EXPECT_EQ(chooser.messageStatic().m_textColour, RGB(98, 98, 98));
        desktop.clickControl(w, IDCANCEL);
    });
}

TEST_F(ShareDialogsTest, UnsharingAPrivateAlbumOffersNobody) {
    // This album has no shares. The dialog still opens and names the album, but shows a message in
    // place of the contacts.
    CSelectContactsToUnshareDialog dialog(node(u"/vl/5/trip"));
    runDialog(dialog, [&](HWND w) {
        desktop.pumpUntilIdle();
        EXPECT_EQ(dialog.m_title, u"Remove from Trip");
        EXPECT_EQ(dialog.messageStatic().GetWindowText(),
                  u"You cannot unshare this album with any contacts.");
        // With nobody to remove OK is disabled, so the script has to leave through Cancel.
        EXPECT_FALSE(enabled(w, IDOK));
        desktop.clickControl(w, IDCANCEL);
    });
}

TEST_F(ShareDialogsTest, UnsharingRemovesEachCheckedPersonInOneRequest) {
    // Adds a second person to those the fixture already shares the album with, so the test can see
    // that two checked rows give two records.
    shareWith(u"/vl/5/summer", u"/vl/5/s2", u"zo@x.org");
    settle();
    CSelectContactsToUnshareDialog dialog(node(u"/vl/5/summer"));
    EXPECT_EQ(runDialog(dialog,
                        [&](HWND w) {
                            desktop.pumpUntilIdle();
                            EXPECT_EQ(dialog.m_title, u"Remove from Summer");
                            EXPECT_EQ(textOf(w, IDOK), u"Remove Selected");
                            EXPECT_EQ(textOf(w, kExplanation),
                                      u"Contacts you remove will not be able to view this album.");
                            EXPECT_TRUE(IsWindowVisible(GetDlgItem(w, kExplanation)));
                            EXPECT_EQ(render(dialog.tree()), u"Ann Lee [a@x.org]\nzo@x.org\n");
                            // The rows are flat, so walking the root's siblings reaches every one
                            // of them.
                            for (HTREEITEM item = dialog.tree().GetRootItem(); item != nullptr;
                                 item = dialog.tree().GetNextSiblingItem(item)) {
                                dialog.tree().SetCheck(item, TRUE);
                            }
                            desktop.clickControl(w, IDOK);
                        }),
              IDOK);
    // The removals reach the album's pending list only after settling, so the list must not be
    // read before this.
    settle();
    std::vector<std::string> recipients;
    VlRefVector& pending = stored(u"/vl/5/summer")->getPendingUnshares();
    for (auto it = pending.begin(); it != pending.end(); ++it) {
        const auto record = decoded(it.getPath().getText());
        // Each record must name this album as its first collection path, whichever person it
        // removes.
        EXPECT_EQ(record.at("col_paths/0000000000"), "0 7 2f766c2f352f73756d6d657200");
        recipients.push_back(record.at("recip_name"));
    }
    // The order of the pending records is not part of the test. Comparing whole sorted vectors
    // still fixes their number, so a record written twice for one person would fail.
    std::sort(recipients.begin(), recipients.end());
    EXPECT_EQ(recipients, (std::vector<std::string>{textField("a@x.org"), textField("zo@x.org")}));
}

TEST_F(ShareDialogsTest, ForAnotherUsersAlbumOnlyPendingAdditionsAndTheUsersSharesAreListed) {
    shareWith(u"/vl/10001/hike", u"/vl/10001/s1", u"kim@x.org", u"a@x.org");
    shareWith(u"/vl/10001/hike", u"/vl/10001/s2", u"lou@x.org");
    pendingShare(u"/vl/10001/hike", u"/vl/5/r1", u"max@x.org");
    settle();
    CSelectContactsToUnshareDialog dialog(node(u"/vl/10001/hike"));
    runDialog(dialog, [&](HWND w) {
        desktop.pumpUntilIdle();
        const std::u16string listed = render(dialog.tree());
        // Searching for single addresses keeps the test independent of other rows and of how a row
        // is laid out.
        EXPECT_EQ(listed.find(u"kim@x.org"), std::u16string::npos);
        EXPECT_NE(listed.find(u"lou@x.org"), std::u16string::npos);
        EXPECT_NE(listed.find(u"max@x.org"), std::u16string::npos);
        desktop.clickControl(w, IDCANCEL);
    });
}

class ShareRequestsTest : public ShareDialogsTest {
  protected:
    // Stores the first `count` of three pending contacts, so `count` may be 0 to 3. Eve's source
    // names Bob, and Bob is stored as an accepted contact so that the dialog can show his name in
    // place of his address. Calling it again with a larger count stores Eve under the same path
    // and does not add a second row.
    void storeRequests(int count) {
        const char16_t* paths[] = {u"/vl/5/eve", u"/vl/5/fay", u"/vl/5/gus"};
        const char16_t* addresses[] = {u"eve@x.org", u"fay@x.org", u"gus@x.org"};
        const char16_t* names[] = {u"Eve", u"Fay", u"Gus"};
        for (int i = 0; i < count; ++i) {
            storeMember(paths[i], addresses[i], {social_test::kPending}, names[i],
                        i == 0 ? u"reshare:bob@x.org" : u"");
        }
        storeMember(u"/vl/5/bob", u"bob@x.org", {social_test::kAccepted}, u"Bob");
        settle();
    }
    // Gives the first column from top to bottom, which shows which requests are still undecided
    // and in what order.
    std::vector<std::u16string> rows(CShareRequestsDlg& dialog) {
        std::vector<std::u16string> out;
        for (int row = 0; row < dialog.list().GetItemCount(); ++row) {
            out.push_back(dialog.list().GetItemText(row, 0));
        }
        return out;
    }
    // Gives the members' paths in the vector's own order, so two results compare equal only if the
    // order is unchanged too. The pointer must not be null.
    std::vector<std::u16string> members(VlRefVector* vector) {
        std::vector<std::u16string> out;
        for (auto it = vector->begin(); it != vector->end(); ++it) {
            out.push_back(it.getPath().getText());
        }
        return out;
    }
};

TEST_F(ShareRequestsTest, TheCaptionCountsTheRequestsAndAReshareNamesItsSender) {
    struct Case {
        int count;
        std::u16string caption;
        std::u16string text;
    };
    // The counts have to rise, because the rounds share one store and nothing takes a request out
    // again. Zero has to come first, before the first request is stored, and it takes the plural
    // in the caption like 3.
    const Case cases[] = {
        {0, u"0 New Share Requests", u"You have no new share requests at this time."},
        {1, u"1 New Share Request",
         u"The following people have shared an album with you.  If you accept a request, the "
         u"person will be added as a contact and you can see their photos."},
        {3, u"3 New Share Requests",
         u"The following people have shared an album with you.  If you accept a request, the "
         u"person will be added as a contact and you can see their photos."},
    };
    int stored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        // For the first case 0 > 0 is false, so the dialog opens on a store without the requests
        // or Bob.
        if (c.count > stored) {
            storeRequests(c.count);
            stored = c.count;
        }
        CShareRequestsDlg dialog;
        runDialog(dialog, [&](HWND w) {
            desktop.pumpUntilIdle();
            EXPECT_EQ(dialog.m_title, c.caption);
            EXPECT_EQ(textOf(w, 1098), c.text);
            EXPECT_EQ(dialog.list().GetItemCount(), c.count);
            if (c.count > 0) {
                EXPECT_EQ(dialog.list().GetItemText(0, 0), u"Eve (sent by Bob)");
                // The first row is selected from the start, so the buttons have a request to act
                // on without a click in the list. Searching from -1 begins at the top row.
                EXPECT_EQ(dialog.list().GetNextItem(-1, LVNI_SELECTED), 0);
            }
            // Cancel keeps the requests pending for the next round.
            desktop.clickControl(w, IDCANCEL);
        });
    }
}

TEST_F(ShareRequestsTest, CancelDropsTheDecisionsAndClosingAppliesThem) {
    storeRequests(3);
    // The state before the dialog, to show that Cancel leaves even the order of the pending
    // members alone.
    const auto pendingBefore = members(contacts().getPendingMembers());
    {
        CShareRequestsDlg dialog;
        runDialog(dialog, [&](HWND w) {
            desktop.pumpUntilIdle();
            // Blocks the selected first row. Eve leaves the list at once, but the decision is held
            // in the dialog and is lost on Cancel.
            desktop.clickControl(w, 1131);
            desktop.pumpUntilIdle();
            EXPECT_EQ(rows(dialog), (std::vector<std::u16string>{u"Fay", u"Gus"}));
            desktop.clickControl(w, IDCANCEL);
        });
    }
    settle();
    EXPECT_EQ(members(contacts().getPendingMembers()), pendingBefore);
    EXPECT_TRUE(members(contacts().getBlockedMembers()).empty());
    {
        // Block on the last row (after accepting the others) closes the dialog and applies both.
        CShareRequestsDlg dialog;
        runDialog(dialog, [&](HWND w) {
            desktop.pumpUntilIdle();
            for (int i = 0; i < 2; ++i) {
                // After each accept the selection has to move on by itself, as the script selects
                // nothing: the two clicks take Eve and then Fay.
                desktop.clickControl(w, 1130);
                desktop.pumpUntilIdle();
            }
            EXPECT_EQ(rows(dialog), (std::vector<std::u16string>{u"Gus"}));
            // No OK or Cancel follows: deciding on the last row closes the dialog, and that
            // applies the two accepts and this block together.
            desktop.clickControl(w, 1131);
        });
    }
    settle();
    EXPECT_TRUE(members(contacts().getPendingMembers()).empty());
    EXPECT_EQ(members(contacts().getBlockedMembers()), (std::vector<std::u16string>{u"/vl/5/gus"}));
    const auto accepted = members(contacts().getAcceptedMembers());
    for (const char16_t* path : {u"/vl/5/eve", u"/vl/5/fay"}) {
        // Looks for the paths one by one because the accepted members include others, Bob among
        // them.
        EXPECT_NE(std::find(accepted.begin(), accepted.end(), path), accepted.end());
    }
}

TEST_F(ShareRequestsTest, AcceptAllAcceptsEveryone) {
    storeRequests(3);
    CShareRequestsDlg dialog;
    runDialog(dialog, [&](HWND w) {
        desktop.pumpUntilIdle();
        // One click has to accept all three and also close the dialog, as the script does nothing
        // more.
        desktop.clickControl(w, 1132);
    });
    settle();
    EXPECT_TRUE(members(contacts().getPendingMembers()).empty());
    const auto accepted = members(contacts().getAcceptedMembers());
    for (const char16_t* path : {u"/vl/5/eve", u"/vl/5/fay", u"/vl/5/gus"}) {
        EXPECT_NE(std::find(accepted.begin(), accepted.end(), path), accepted.end());
    }
}

TEST_F(ShareDialogsTest, TheDropConfirmationReturnsItsCheckBox) {
    // Both start values are needed: one click turns 0 into 1 and 1 into 0, so a dialog that
    // ignored the value it was given, or did not write the box back on OK, would fail at least one
    // round.
    for (int initial : {0, 1}) {
        CShareDragDropDialog dialog;
        dialog.m_sendNotification = initial;
        EXPECT_EQ(runDialog(dialog,
                            [&](HWND w) {
                                desktop.pumpUntilIdle();
                                EXPECT_EQ(dialog.m_title, u"Please Confirm");
                                desktop.clickControl(w, 32970);
                                desktop.clickControl(w, IDOK);
                            }),
                  IDOK);
        EXPECT_EQ(dialog.m_sendNotification, 1 - initial);
    }
}

}  // namespace
