// The share wizard on the headless desktop over the store mirror: its pages and buttons, the
// albums page's tree, the recipients' validation, the summary and what Finish saves.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "ink_test_support.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/scroll_bar.h"
#include "platform/ui/core/window.h"
#include "platform/ui/dialog/c_property_sheet.h"
#include "share_test_fixture.h"
#include "ui/share/c_share_wizard_sheet.h"

using namespace ui;
using photos_test::textField;

namespace {

// Drives the share wizard modally on a simulated desktop and checks what the user would see and
// what gets stored. Each test hands runWizard an album, or null to begin on the albums page,
// together with a script that runs while DoModal is blocking. The script has to close the sheet
// itself, by Cancel or Finish, or DoModal does not return. Checks inside the script look at live
// pages and windows. Checks after it use `shared` and, once settle() has run, the album's pending
// requests and the contacts.
constexpr int kWizardTree = 1136;
constexpr int kTitle = 1140;
constexpr int kTo = 1239;
constexpr int kMessage = 1240;
constexpr int kRestricted = 1222;
constexpr int kSummary = 1237;
// The same number as kRestricted: the two check boxes sit on different pages, so a lookup by id is
// right only with the window of the intended page.
constexpr int kCopy = 1222;

// Adds the wizard's run loop, input helpers and store readers to the share fixture. One object may
// run the wizard several times, as the table-driven tests do, so anything kept here describes the
// latest run only.
class ShareWizardTest : public share_test::ShareFixture {
  protected:
    // Runs the wizard on `album` as the main view does; `script` gets the sheet's window.
    void runWizard(CAlbum* album, const std::function<void(CShareWizardSheet&, HWND)>& script) {
        CShareWizardSheet sheet(album, this);
        sheet.SetWizardMode();
        // The script is registered before DoModal because DoModal does not come back until the
        // sheet has closed; registering it afterwards would leave nobody to drive the sheet.
        desktop.onModal(test::AnyWindow(), [&](HWND w) { script(sheet, w); });
        sheet.DoModal();
        // Read while the sheet object still exists; after this function returns only the copy in
        // `shared` is left.
        shared = sheet.wasShared();
    }
    // Replaces the control's whole text without focus or key strokes. A test about keyboard
    // handling has to click and type instead.
    void setText(CPropertyPage& page, int id, const std::u16string& text) {
        page.GetDlgItem(id)->SetWindowText(text);
    }
    // Pumps after the click so that a page change or the closing of the sheet is finished before
    // the caller's next check.
    void press(HWND sheet, int id) {
        desktop.clickControl(sheet, id);
        desktop.pumpUntilIdle();
    }
    // A screen point on the item's check box, or on its label.
    POINT pointOn(CTreeCtrl& tree, HTREEITEM item, bool checkBox) {
        RECT label{};
        tree.GetItemRect(item, &label, TRUE);
        // Starts on the label: 4 pixels in from its left edge, at half its height. For the check
        // box only x is searched again; y stays the same.
        POINT at{label.left + 4, (label.top + label.bottom) / 2};
        if (checkBox) {
            UINT flags = 0;
            // Walks right from the tree's left edge until the hit test reports the state icon, so
            // the result does not depend on how deep the item is indented. If no pixel matches, x
            // ends at the label's left edge.
            for (at.x = 0; at.x < label.left; ++at.x) {
                tree.HitTest(CPoint(at.x, at.y), &flags);
                if (flags == TVHT_ONITEMSTATEICON) {
                    break;
                }
            }
        }
        // The item's rectangle is in the tree's client coordinates, while desktop.click works with
        // screen points.
        ClientToScreen(tree.m_hWnd, &at);
        return at;
    }
    // The decoded records of the album's pending share requests.
    std::vector<std::map<std::string, std::string>> pendingShares(const char16_t* album) {
        std::vector<std::map<std::string, std::string>> out;
        // The list is fetched from the stored album on every call, so call settle() first when a
        // wizard run has just finished.
        VlRefVector& pending = stored(album)->getPendingShares();
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            out.push_back(decoded(it.getPath().getText()));
        }
        return out;
    }
    // Uses at(), so a record without this key throws and fails the test instead of comparing as an
    // empty string.
    static std::string recipientOf(const std::map<std::string, std::string>& record) {
        return record.at("recip_name");
    }

    // Outcome of the latest runWizard, overwritten by each run.
    bool shared = false;
};

// With no album the wizard has three pages and opens on the albums page with Next disabled. With
// an album that page is dropped, two pages remain and Next is enabled at once. Back is disabled in
// all three cases because the sheet is on its first page.
TEST_F(ShareWizardTest, CaptionPagesAndButtonsFollowTheAlbum) {
    struct Case {
        const char16_t* album;
        std::u16string caption;
        int pages;
        bool back;
        bool next;
    };
    const Case cases[] = {
        {nullptr, u"Share Album", 3, false, false},
        {u"/vl/5/open", u"Send a Note", 2, false, true},
        {u"/vl/5/summer", u"Share Album: Summer", 2, false, true},
    };
    for (const Case& c : cases) {
        // Narrows each UTF-16 unit to a char, which is fine for these plain ASCII captions.
        SCOPED_TRACE(std::string(c.caption.begin(), c.caption.end()));
        runWizard(c.album != nullptr ? node(c.album) : nullptr,
                  [&](CShareWizardSheet& sheet, HWND w) {
                      desktop.pumpUntilIdle();
                      EXPECT_EQ(CWnd::FromHandle(w)->GetWindowText(), c.caption);
                      EXPECT_EQ(sheet.GetPageCount(), c.pages);
                      // Compares two conditions, so it fails both when the albums page is missing
                      // from a three-page sheet and when it opens in a two-page one.
                      EXPECT_EQ(sheet.GetActivePage() == &sheet.albumsPage(), c.pages == 3);
                      EXPECT_EQ(enabled(w, ID_WIZBACK), c.back);
                      EXPECT_EQ(enabled(w, ID_WIZNEXT), c.next);
                      // A null handle means that the button does not exist in the sheet, which is
                      // stricter than being hidden or disabled.
                      EXPECT_EQ(GetDlgItem(w, IDHELP), nullptr);
                      EXPECT_EQ(GetDlgItem(w, ID_APPLY_NOW), nullptr);
                      press(w, IDCANCEL);
                  });
        EXPECT_FALSE(shared);
    }
}

TEST_F(ShareWizardTest, ReturnInTheToEditPressesNoButton) {
    runWizard(node(u"/vl/5/summer"), [&](CShareWizardSheet& sheet, HWND w) {
        desktop.pumpUntilIdle();
        // The click puts the focus in the edit, so the typed text and Return go through the
        // sheet's real keyboard handling.
        desktop.click(desktop.centerOf(sheet.contactsPage().m_hWnd, kTo));
        // An entry that fails validation is chosen on purpose: had Return acted as Next, there
        // would be a message box, and the checks below would see it.
        desktop.type(u"foo");
        desktop.key(VK_RETURN);
        desktop.pumpUntilIdle();
        EXPECT_TRUE(desktop.messageBoxes().empty());
        EXPECT_EQ(sheet.GetActivePage(), &sheet.contactsPage());
        press(w, IDCANCEL);
    });
}

TEST_F(ShareWizardTest, TheAlbumsPageListsTheUsersAlbumsAndChecksSubtrees) {
    runWizard(nullptr, [&](CShareWizardSheet& sheet, HWND w) {
        desktop.pumpUntilIdle();
        CCheckBoxTreeCtrl& tree = sheet.albumsPage().tree();
        EXPECT_EQ(render(tree),
                  u"Albums\n"
                  u"  Open House\n"
                  u"  Summer\n"
                  u"  Trip\n"
                  u"    Day 1\n"
                  u"Groups you own\n"
                  u"  Team\n");
        HTREEITEM trip = findText(tree, u"Trip");
        ASSERT_NE(trip, nullptr);
        HTREEITEM day = tree.GetChildItem(trip);
        // Collapsed first, so that the expanded state seen after the first click must come from
        // checking the item.
        tree.Expand(trip, TVE_COLLAPSE);
        desktop.pumpUntilIdle();
        // Clicking the box and clicking the label have to behave alike: the first click checks
        // Trip and its child Day 1, the next one clears both. Next follows, enabled only while
        // something is checked.
        for (bool checkBox : {true, false}) {
            SCOPED_TRACE(checkBox ? "check box" : "label");
            desktop.click(pointOn(tree, trip, checkBox));
            desktop.pumpUntilIdle();
            EXPECT_TRUE(tree.GetCheck(trip));
            EXPECT_TRUE(tree.GetCheck(day));
            EXPECT_NE(tree.GetItemState(trip, TVIS_EXPANDED) & TVIS_EXPANDED, 0u);
            EXPECT_TRUE(enabled(w, ID_WIZNEXT));
            // Lets a second pass so that the following click counts as a new single click and not
            // as the second half of a double click.
            desktop.advance(std::chrono::seconds(1));
            desktop.click(pointOn(tree, trip, checkBox));
            desktop.pumpUntilIdle();
            EXPECT_FALSE(tree.GetCheck(trip));
            EXPECT_FALSE(tree.GetCheck(day));
            EXPECT_FALSE(enabled(w, ID_WIZNEXT));
            desktop.advance(std::chrono::seconds(1));
        }
        // The double click's first click checks and expands; its second toggles nothing.
        tree.Expand(trip, TVE_COLLAPSE);
        desktop.doubleClick(pointOn(tree, trip, false));
        desktop.pumpUntilIdle();
        EXPECT_NE(tree.GetItemState(trip, TVIS_EXPANDED) & TVIS_EXPANDED, 0u);
        EXPECT_TRUE(tree.GetCheck(trip));
        desktop.advance(std::chrono::seconds(1));
        // Clicking changes check marks only; no item is left selected after all the clicks above.
        EXPECT_EQ(tree.GetSelectedItem(), nullptr);

        // Clears parent and child one by one, leaving Summer as the only checked album when Next
        // is pressed.
        tree.SetCheck(trip, FALSE);
        tree.SetCheck(day, FALSE);
        desktop.click(pointOn(tree, findText(tree, u"Summer"), true));
        desktop.pumpUntilIdle();
        press(w, ID_WIZNEXT);
        EXPECT_EQ(sheet.GetActivePage(), &sheet.contactsPage());
        // Leaving the albums page is what gives the sheet its album; it was started with null.
        EXPECT_EQ(sheet.album(), node(u"/vl/5/summer"));
        press(w, IDCANCEL);
    });
}

TEST_F(ShareWizardTest, FromAContactsAlbumOnlyTheirAlbumsAreListedAndTheLockedOneIsGrey) {
    // The wizard still gets no album, but the active one belongs to a contact. The albums page
    // then lists that contact's albums and starts with the active one checked, which is why Next
    // is enabled without a click.
    active = node(u"/vl/10001/hike");
    ASSERT_NE(active, nullptr);
    runWizard(nullptr, [&](CShareWizardSheet& sheet, HWND w) {
        desktop.pumpUntilIdle();
        CCheckBoxTreeCtrl& tree = sheet.albumsPage().tree();
        EXPECT_EQ(textOf(sheet.albumsPage().m_hWnd, kTitle), u"Ann's Albums");
        EXPECT_EQ(render(tree), u"Diary\n[x] Hike\n");
        EXPECT_TRUE(enabled(w, ID_WIZNEXT));
        HTREEITEM diary = findText(tree, u"Diary");
        desktop.click(pointOn(tree, diary, true));
        desktop.pumpUntilIdle();
        // The click lands on the check box and is ignored, because the album is locked.
        EXPECT_FALSE(tree.GetCheck(diary));
        // The locked album's text is drawn in (150, 150, 150): nothing darker in its label.
        RECT label{};
        tree.GetItemRect(diary, &label, TRUE);
        desktop.pumpUntilIdle();
        const auto image = desktop.snapshot(tree.m_hWnd);
        // Starts at white and keeps the smallest red value; red alone is enough to judge a grey.
        // If no text were drawn the result would stay above 150, so the exact comparison also
        // proves that the label is there.
        int darkest = 255;
        // Leaves out the outermost pixel on each side, so the label's edge does not count as text.
        for (int y = label.top + 1; y < label.bottom - 1; ++y) {
            for (int x = label.left + 1; x < label.right - 1; ++x) {
                darkest = std::min(darkest, static_cast<int>(GetRValue(image.pixel(x, y))));
            }
        }
        EXPECT_EQ(darkest, 150);
        press(w, IDCANCEL);
    });
}

TEST_F(ShareWizardTest, RecipientsAreSplitCheckedAndExpanded) {
    VlContactGroup* family = cache->createContactGroup(u"family");
    ASSERT_NE(family, nullptr);
    // The group has to be in the store before contacts are filed under its path, and the contacts
    // before the wizard looks the group up by name.
    settle();
    storeContact(u"/vl/5/bo", u"bo@x.org", family->getPath().getText().c_str(), 1);
    storeContact(u"/vl/5/cy", u"cy@x.org", family->getPath().getText().c_str(), 2);
    settle();
    struct Case {
        const char16_t* album;
        std::u16string to;
        std::vector<std::u16string> recipients;  // when it passes
        std::u16string box;                      // "caption: text" when it fails
    };
    // Empty pieces between separators are dropped, so the first row gives two recipients. Exact
    // duplicates collapse, but spellings that differ in case are both kept. The owner check does
    // ignore case: the owner alone is refused, while the owner next to someone else is silently
    // left out. A group name expands to its members in place, so `cy` followed by `family` gives
    // cy and then only bo.
    const Case cases[] = {
        {u"/vl/5/summer", u"a@x.com,, b@y.com  ;", {u"a@x.com", u"b@y.com"}, u""},
        {u"/vl/5/summer", u"a@x.com a@x.com", {u"a@x.com"}, u""},
        {u"/vl/5/summer", u"A@x.com a@x.com", {u"A@x.com", u"a@x.com"}, u""},
        {u"/vl/5/summer",
         u"foo",
         {},
         u"Invalid Entries: Please correct these invalid email addresses:\nfoo"},
        {u"/vl/5/summer",
         u"foo;bar@",
         {},
         u"Invalid Entries: Please correct these invalid email addresses:\nfoo\nbar@"},
        {u"/vl/10001/hike",
         u"A@x.org",
         {},
         u"Invalid Entries: You cannot share an album with its owner."},
        {u"/vl/10001/hike", u"a@x.org, b@y.com", {u"b@y.com"}, u""},
        {u"/vl/5/summer", u"family", {u"bo@x.org", u"cy@x.org"}, u""},
        {u"/vl/5/summer", u"cy@x.org family", {u"cy@x.org", u"bo@x.org"}, u""},
        {u"/vl/5/summer",
         u"  ",
         {},
         u"No Contacts Entered: You must enter at least one email address to send photos to."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.to.begin(), c.to.end()));
        // The desktop's list of boxes grows over all the cases, so each case measures against the
        // count before its own run.
        const size_t boxes = desktop.messageBoxes().size();
        runWizard(node(c.album), [&](CShareWizardSheet& sheet, HWND w) {
            desktop.pumpUntilIdle();
            setText(sheet.contactsPage(), kTo, c.to);
            if (!c.box.empty()) {
                // The answer is queued before Next is pressed, because the box is modal and would
                // otherwise block inside press(). Passing cases queue nothing.
                desktop.answerMessageBox(test::AnyWindow(), IDOK);
            }
            press(w, ID_WIZNEXT);
            if (c.box.empty()) {
                EXPECT_EQ(sheet.GetActivePage(), &sheet.confirmationPage());
                EXPECT_EQ(sheet.contactsPage().recipients(), c.recipients);
            } else {
                EXPECT_EQ(sheet.GetActivePage(), &sheet.contactsPage());
                // A refused entry stays exactly as typed, so the user can correct it.
                EXPECT_EQ(textOf(sheet.contactsPage().m_hWnd, kTo), c.to);
            }
            press(w, IDCANCEL);
        });
        if (c.box.empty()) {
            EXPECT_EQ(desktop.messageBoxes().size(), boxes);
        } else {
            // Stops the test if no box was added; otherwise back() would read an older case's box,
            // or an empty list.
            ASSERT_EQ(desktop.messageBoxes().size(), boxes + 1);
            const auto& box = desktop.messageBoxes().back();
            EXPECT_EQ(box.caption + u": " + box.text, c.box);
        }
    }
}

TEST_F(ShareWizardTest, BackWithAnInvalidAddressStaysOnTheContactsPage) {
    // Started without an album, since Back is possible from the contacts page only when the albums
    // page comes before it.
    runWizard(nullptr, [&](CShareWizardSheet& sheet, HWND w) {
        desktop.pumpUntilIdle();
        CCheckBoxTreeCtrl& tree = sheet.albumsPage().tree();
        desktop.click(pointOn(tree, findText(tree, u"Summer"), true));
        desktop.pumpUntilIdle();
        press(w, ID_WIZNEXT);
        ASSERT_EQ(sheet.GetActivePage(), &sheet.contactsPage());
        EXPECT_TRUE(enabled(w, ID_WIZBACK));
        setText(sheet.contactsPage(), kTo, u"foo");
        desktop.answerMessageBox(test::AnyWindow(), IDOK);
        // Back runs the same address check as Next, so the queued answer is needed here too and
        // the page does not change.
        press(w, ID_WIZBACK);
        EXPECT_EQ(sheet.GetActivePage(), &sheet.contactsPage());
        setText(sheet.contactsPage(), kTo, u"b@y.com");
        press(w, ID_WIZBACK);
        EXPECT_EQ(sheet.GetActivePage(), &sheet.albumsPage());
        press(w, IDCANCEL);
    });
}

TEST_F(ShareWizardTest, TheContactsPageStartsWithTheMessageAndTheRestrictedState) {
    // Summer is made restricted in the store before any wizard opens; the page takes the initial
    // state of its check box from the album.
    stored(u"/vl/5/summer")->setRestricted(true, session);
    settle();
    struct Case {
        const char16_t* album;
        const char16_t* message;
        bool checked;
        bool enabledBox;
    };
    // The message depends on the kind of album: the group album invites people to contribute. The
    // box mirrors the album's restricted state, and for the contact's album it is disabled, so the
    // user cannot change it there.
    const Case cases[] = {
        {u"/vl/5/summer", u"I thought you would enjoy these photos!", true, true},
        {u"/vl/5/trip", u"I thought you would enjoy these photos!", false, true},
        {u"/vl/5/team",
         u"Check out this group album! If you have some photos that you want to contribute, be "
         u"sure to add them.",
         false, true},
        {u"/vl/10001/hike", u"I thought you would enjoy these photos!", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.album, c.album + std::char_traits<char16_t>::length(c.album)));
        runWizard(node(c.album), [&](CShareWizardSheet& sheet, HWND w) {
            desktop.pumpUntilIdle();
            HWND page = sheet.contactsPage().m_hWnd;
            EXPECT_EQ(textOf(page, kMessage), c.message);
            EXPECT_EQ(textOf(page, 1241), u"Separate email addresses with commas or semicolons.");
            EXPECT_EQ(textOf(page, 1242), u"Message:");
            EXPECT_EQ(sheet.contactsPage().restrictedBox().GetCheck() == BST_CHECKED, c.checked);
            EXPECT_EQ(enabled(page, kRestricted), c.enabledBox);
            // Coming back from the summary keeps the box as the user left it.
            if (c.enabledBox) {
                desktop.clickControl(page, kRestricted);
                // Next checks the recipients first, so without a valid entry the trip to the
                // summary and back would not happen.
                setText(sheet.contactsPage(), kTo, u"b@y.com");
                press(w, ID_WIZNEXT);
                press(w, ID_WIZBACK);
                // The click flipped the box once, so the opposite of the initial state is
                // expected; reading the album again on return would undo the user's choice.
                EXPECT_EQ(sheet.contactsPage().restrictedBox().GetCheck() == BST_CHECKED,
                          !c.checked);
            }
            press(w, IDCANCEL);
        });
    }
}

TEST_F(ShareWizardTest, FinishSavesOneRequestPerRecipientAndAddsNewContacts) {
    // Drops the saves made while the fixture was set up, so the zero expected before Finish counts
    // the wizard's own work only.
    volume.saves.clear();
    runWizard(node(u"/vl/5/summer"), [&](CShareWizardSheet& sheet, HWND w) {
        desktop.pumpUntilIdle();
        setText(sheet.contactsPage(), kTo, u"a@x.org, b@y.com");
        setText(sheet.contactsPage(), kMessage, u"Hi");
        press(w, ID_WIZNEXT);
        ASSERT_EQ(sheet.GetActivePage(), &sheet.confirmationPage());
        EXPECT_TRUE(enabled(w, ID_WIZBACK));
        EXPECT_TRUE(enabled(w, ID_WIZFINISH));
        HWND page = sheet.confirmationPage().m_hWnd;
        EXPECT_EQ(textOf(page, 1177), u"Sharing Summary");
        // The first recipient is a known contact and appears by name; the second has no name to
        // show, so the address itself is listed.
        EXPECT_EQ(textOf(page, kSummary),
                  u"The following albums will be shared:\r\nSummer\r\n\r\n"
                  u"We will send an email with a link to your album(s) to the following "
                  u"contacts:\r\nAnn Lee, b@y.com\r\n\r\n" +
                      loadResWString(260));
        // Nothing is saved before Finish.
        EXPECT_EQ(volume.saves.size(), 0u);
        press(w, ID_WIZFINISH);
    });
    // Lets the saves started by Finish complete before the stored album and the contacts are read.
    settle();
    EXPECT_TRUE(shared);
    const auto requests = pendingShares(u"/vl/5/summer");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(recipientOf(requests[0]), textField("a@x.org"));
    EXPECT_EQ(recipientOf(requests[1]), textField("b@y.com"));
    // The requests differ in their recipient; permissions, message and album path are the same in
    // both.
    for (const auto& request : requests) {
        EXPECT_EQ(request.at("permset_key"), textField("default_perms"));
        EXPECT_EQ(request.at("send_email"), "0 3 1");
        EXPECT_EQ(request.at("email_msg"), textField("Hi"));
        EXPECT_EQ(request.at("col_paths/0000000000"), "0 7 2f766c2f352f73756d6d657200");
        EXPECT_EQ(request.count("vm//vl/5/summer$PendingShares"), 1u);
    }
    // Finish also turned the unknown recipient into an accepted contact. The cancel test below
    // checks that this does not happen without Finish.
    VlContact* added = contacts().findContactByEmail(u"b@y.com");
    ASSERT_NE(added, nullptr);
    EXPECT_TRUE(contacts().isAccepted(*added));
}

TEST_F(ShareWizardTest, SendMeACopyAddsTheUserOnce) {
    // In the first case the user is not among the recipients and gets added; in the second the
    // user is typed in already and must not appear twice. The cases use different albums, so
    // requests left by the first are not counted in the second.
    const std::pair<const char16_t*, std::u16string> cases[] = {
        {u"/vl/5/trip", u"b@y.com"}, {u"/vl/5/day1", u"b@y.com alice@example.com"}};
    for (const auto& [album, to] : cases) {
        SCOPED_TRACE(std::string(to.begin(), to.end()));
        runWizard(node(album), [&](CShareWizardSheet& sheet, HWND w) {
            desktop.pumpUntilIdle();
            setText(sheet.contactsPage(), kTo, to);
            press(w, ID_WIZNEXT);
            desktop.clickControl(sheet.confirmationPage().m_hWnd, kCopy);
            press(w, ID_WIZFINISH);
        });
        settle();
        std::vector<std::string> recipients;
        for (const auto& request : pendingShares(album)) {
            recipients.push_back(recipientOf(request));
        }
        // The order of the requests is not under test here, so both sides are compared sorted.
        std::sort(recipients.begin(), recipients.end());
        EXPECT_EQ(recipients,
                  (std::vector<std::string>{textField("alice@example.com"), textField("b@y.com")}));
    }
}

TEST_F(ShareWizardTest, CancelAfterTypingSavesNothing) {
    volume.saves.clear();
    runWizard(node(u"/vl/5/summer"), [&](CShareWizardSheet& sheet, HWND w) {
        desktop.pumpUntilIdle();
        setText(sheet.contactsPage(), kTo, u"new@y.com");
        // Goes as far as the summary, so a request or contact created on leaving the contacts page
        // would be caught.
        press(w, ID_WIZNEXT);
        press(w, IDCANCEL);
    });
    settle();
    EXPECT_FALSE(shared);
    EXPECT_TRUE(volume.saves.empty());
    EXPECT_EQ(contacts().findContactByEmail(u"new@y.com"), nullptr);
    EXPECT_TRUE(pendingShares(u"/vl/5/summer").empty());
}

}  // namespace

namespace {

TEST_F(ShareWizardTest, TheAddressBookButtonIsDrawnOverTheSkinWithoutWhite) {
    runWizard(node(u"/vl/5/summer"), [&](CShareWizardSheet& sheet, HWND w) {
        desktop.pumpUntilIdle();
        const auto image = desktop.snapshot(GetDlgItem(sheet.contactsPage().m_hWnd, 1143));
        int white = 0;
        int skin = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                white += image.pixel(x, y) == RGB(255, 255, 255) ? 1 : 0;
                skin += image.pixel(x, y) == RGB(234, 239, 242) ? 1 : 0;
            }
        }
        // No white may remain, and the skin's own colour has to show. The second check keeps an
        // empty picture, or one of something else, from passing the first.
        EXPECT_EQ(white, 0);
        EXPECT_GT(skin, 0);
        press(w, IDCANCEL);
    });
}

TEST_F(ShareWizardTest, TheSummarysScrollBarShowsOnlyWhenItIsAvailable) {
    std::u16string many;
    // Builds 40 different addresses, since duplicates would be merged. The first letter is i % 26
    // and the second i / 26: i = 0 gives "aa", i = 27 gives "bb" and i = 39 gives "nb".
    for (int i = 0; i < 40; ++i) {
        many += u"person" + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)) +
                std::u16string(1, static_cast<char16_t>(u'a' + i / 26)) + u"@example.org ";
    }
    for (const std::u16string& to : {std::u16string(u"b@y.com"), many}) {
        runWizard(node(u"/vl/5/summer"), [&](CShareWizardSheet& sheet, HWND w) {
            desktop.pumpUntilIdle();
            setText(sheet.contactsPage(), kTo, to);
            press(w, ID_WIZNEXT);
            HWND summary = GetDlgItem(sheet.confirmationPage().m_hWnd, kSummary);
            SCROLLBARINFO info{};
            // GetScrollBarInfo fails unless the structure's size is filled in beforehand.
            info.cbSize = sizeof(info);
            ASSERT_TRUE(GetScrollBarInfo(summary, OBJID_VSCROLL, &info));
            // Element 0 of rgstate describes the scroll bar as a whole; the later elements
            // describe its arrows, shafts and thumb.
            const bool available = (info.rgstate[0] & STATE_SYSTEM_UNAVAILABLE) == 0;
            const bool visible = (info.rgstate[0] & STATE_SYSTEM_INVISIBLE) == 0;
            // One recipient fits without a bar, forty do not. The next check rules out a bar that
            // is visible but greyed.
            EXPECT_EQ(visible, to == many);
            EXPECT_TRUE(!visible || available);
            // The summary wraps inside the edit, left of the scroll bar when it shows: no ink
            // reaches the client area's right edge.
            desktop.pumpUntilIdle();
            const test::Image shot = desktop.snapshot(summary);
            RECT window{};
            RECT client{};
            GetWindowRect(summary, &window);
            GetClientRect(summary, &client);
            POINT origin{0, 0};
            ClientToScreen(summary, &origin);
            // The snapshot covers the whole window, border included, so client coordinates are
            // shifted by the distance between the window's corner and the client origin.
            const int left = origin.x - window.left;
            const int top = origin.y - window.top;
            const RECT area{left, top, left + client.right, top + client.bottom};
            // Below 0 when nothing is drawn.
            const int last = photos_ui_test::inkColumns(shot, area).last - left;
            EXPECT_GT(last, 0) << "nothing drawn";
            // Keeps at least the last two client columns blank: in a client area 200 wide, ink may
            // reach column 197 but not 198 or 199.
            EXPECT_LE(last, client.right - 3);
            press(w, IDCANCEL);
        });
    }
}

}  // namespace
