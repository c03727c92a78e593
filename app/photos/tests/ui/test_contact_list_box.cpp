// The owner-drawn list boxes of the address book: rows, order and drawing, selection with
// disabled and pending rows, the flicker-free wheel, and moving rows between two boxes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "contacts_fixture.h"
#include "platform/ui/base/messages.h"
#include "platform/ui/base/metrics.h"
#include "platform/ui/dialog/c_dialog.h"
#include "ui/contacts/c_contact_list_box.h"

using namespace ui;
using photos_ui_test::item;
using photos_ui_test::rowCentre;
using photos_ui_test::rowTexts;
using test::Mod;

namespace {

// Widening char by char is enough here, because std::to_string yields plain ASCII digits.
std::u16string number(int n) {
    const std::string text = std::to_string(n);
    return std::u16string(text.begin(), text.end());
}

// Within a few steps of `colour` in every channel.
bool near(COLORREF pixel, COLORREF colour) {
    // The tolerance is 40 per channel and inclusive: against 255, a value of 215 still counts as
    // close and 214 does not.
    auto close = [](int a, int b) { return std::abs(a - b) <= 40; };
    return close(GetRValue(pixel), GetRValue(colour)) &&
           close(GetGValue(pixel), GetGValue(colour)) && close(GetBValue(pixel), GetBValue(colour));
}

constexpr int kLeft = 1183;
constexpr int kRight = 1184;
// LBS_EXTENDEDSEL gives the Shift and Ctrl clicks their meaning, and LBS_NOTIFY makes the control
// send the LBN_SELCHANGE that the click test counts.
constexpr DWORD kListStyle = WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_OWNERDRAWVARIABLE |
                             LBS_HASSTRINGS | LBS_EXTENDEDSEL | LBS_NOINTEGRALHEIGHT | LBS_NOTIFY;

// Two list boxes side by side in one dialog. The group and contact pointers stay null until
// storeAddressBook runs, and the lists stay empty until a test calls FillFromContactSet itself.
class ContactListBoxTest : public photos_ui_test::ContactsUiFixture {
  protected:
    // Lists "work" and "Family"; contacts bob, Ann Lee and carl (Ann and a pending Dave in
    // "Family").
    void storeAddressBook() {
        addShareGroups();
        // The groups are stored before the contacts because Ann's and Dave's memberships read
        // `family`. "work" goes in before "Family" and bob before Ann, so the sorted rows the
        // tests expect differ from the order of insertion.
        work = addGroup(VlPath(u"/vl/3/list_work"), u"work");
        family = addGroup(VlPath(u"/vl/3/list_family"), u"Family");
        bob = addContact(u"bob", u"bob@x.org");
        ann = addContact(u"ann", u"a@x.org", u"Ann", u"Lee", {family});
        carl = addContact(u"carl", u"carl@x.org");
        // Dave is built by hand, since he needs a membership in the pending shares next to the one
        // in "Family". The tests expect no row for him.
        auto dave = std::make_unique<VlContact>();
        dave->setPath(VlPath(u"/vl/3/dave"));
        dave->setEmailAddr(u"dave@x.org");
        dave->addMembership(VlContactGroup::pendingSharesDsId(3), VlContactGroup::kContacts, 90);
        dave->addMembership(family->getPath(), VlContactGroup::kContacts, 91);
        // This must come before addObject: the move there leaves `dave` null, and dereferencing it
        // afterwards would be undefined.
        VlResultSet::saveObject(&mirror().resultSet, *dave);
        VlResultSet::addObject(&mirror().resultSet, std::move(dave));
    }
    // A failed ASSERT in here returns from this helper alone; the calling test carries on.
    void openDialog() {
        dialogTemplate = photos_ui_test::dialogTemplate(
            {item(u"ListBox", kLeft, u"", 5, 5, 130, 150, kListStyle),
             item(u"ListBox", kRight, u"", 145, 5, 130, 150, kListStyle)},
            290, 170);
        ASSERT_TRUE(dialog.CreateIndirect(&dialogTemplate));
        // Subclassing needs the controls that CreateIndirect made. It comes before ShowWindow so
        // that the first painting already goes through CContactListBox.
        ASSERT_TRUE(left.SubclassDlgItem(kLeft, &dialog));
        ASSERT_TRUE(right.SubclassDlgItem(kRight, &dialog));
        dialog.ShowWindow(SW_SHOW);
        desktop.pumpUntilIdle();
    }

    res::DialogTemplate dialogTemplate;
    CDialog dialog;
    CContactListBox left;
    CContactListBox right;
    VlContactGroup* work = nullptr;
    VlContactGroup* family = nullptr;
    VlContact* bob = nullptr;
    VlContact* ann = nullptr;
    VlContact* carl = nullptr;
};

TEST_F(ContactListBoxTest, ListsComeFirstBoldAndEachPartIsSortedWithoutRegardToCase) {
    storeAddressBook();
    openDialog();
    left.FillFromContactSet();

    // "Ann Lee" would sort before "Family" in a single sequence, so this order shows that lists
    // and contacts are sorted as two separate parts. Ann has a name and gets her address in
    // brackets; bob and carl show the address alone.
    EXPECT_EQ(rowTexts(left), (std::vector<std::u16string>{u"Family", u"work", u"Ann Lee [a@x.org]",
                                                           u"bob@x.org", u"carl@x.org"}));
    for (int i = 0; i < left.GetCount(); ++i) {
        const bool isList = i < 2;
        EXPECT_EQ(left.GetRow(i)->bold, isList) << i;
        EXPECT_EQ(left.GetRow(i)->icon, isList ? 473u : 468u) << i;
        EXPECT_EQ(left.GetItemHeight(i), 20) << i;
    }
    EXPECT_EQ(left.GetGroup(0), family);
    EXPECT_EQ(left.GetContact(2), ann);
    // Asking for the wrong kind of row gives null, and so does an index past the end, such as 7
    // with five rows.
    EXPECT_EQ(left.GetContact(0), nullptr);
    EXPECT_EQ(left.GetGroup(7), nullptr);

    // A known address is refused; a list named like another goes before it.
    EXPECT_EQ(left.AddContact(*bob), -1);
    VlContactGroup* otherWork = addGroup(VlPath(u"/vl/3/list_work2"), u"WORK");
    EXPECT_EQ(left.AddGroup(*otherWork), 1);
    EXPECT_EQ(left.GetGroup(1), otherWork);
    // "WORK" went in at 1, which pushes "work" from 1 to 2 and carl from 4 to 5.
    EXPECT_EQ(left.FindGroup(*work), 2);
    EXPECT_EQ(left.FindContact(u"carl@x.org"), 5);
    // Row 5 is carl, a contact, so the group deletion refuses it and the contact deletion takes
    // it.
    EXPECT_FALSE(left.DeleteGroupRow(5));
    EXPECT_TRUE(left.DeleteContactRow(5));
    EXPECT_EQ(left.FindContact(u"carl@x.org"), -1);
}

TEST_F(ContactListBoxTest, RowsDrawTheirTextAfterTheIconAndSelectedRowsInTheHighlight) {
    storeAddressBook();
    openDialog();
    left.FillFromContactSet();
    left.SetSel(2, TRUE);
    desktop.pumpUntilIdle();

    const test::Image shot = desktop.snapshot(left.m_hWnd);
    RECT selectedRow{}, plainRow{};
    left.GetItemRect(2, &selectedRow);
    left.GetItemRect(3, &plainRow);
    const int border = 1;  // the snapshot includes the list's border
    // GetItemRect answers in client coordinates, so the border is added to both: client point
    // (150, 41) is read at (151, 42) of the picture.
    auto at = [&](int x, int y) { return shot.pixel(x + border, y + border); };

    EXPECT_EQ(at(150, selectedRow.top + 1), GetSysColor(COLOR_HIGHLIGHT));
    // This block is the icon's place. A white pixel here would mean that the icon was drawn with
    // an opaque background over the highlight.
    for (int y = selectedRow.top + 2; y < selectedRow.top + 18; ++y)
        for (int x = 4; x < 14; ++x)
            EXPECT_NE(at(x, y), RGB(255, 255, 255)) << x << "," << y;
    // The text is smoothed: its strokes come near the highlight text colour, not onto it.
    int highlightText = 0;
    for (int y = selectedRow.top; y < selectedRow.bottom; ++y)
        for (int x = 18; x < 120; ++x)
            highlightText += near(at(x, y), GetSysColor(COLOR_HIGHLIGHTTEXT)) ? 1 : 0;
    EXPECT_GT(highlightText, 10);

    // The plain row's text: nothing left of x 18 or above 3 pixels below the row's top but
    // the icon.
    int leftmost = 1000, topmost = 1000;
    // The scan starts at x 15, to the right of the icon. Both minimums start at 1000, so a row
    // without text fails the upper bound of 20 below instead of passing unnoticed.
    for (int y = plainRow.top; y < plainRow.bottom; ++y)
        for (int x = 15; x < shot.width() - 2 * border; ++x)
            if (at(x, y) != GetSysColor(COLOR_WINDOW)) {
                leftmost = std::min(leftmost, x);
                topmost = std::min(topmost, y - plainRow.top);
            }
    EXPECT_GE(leftmost, 18);
    EXPECT_LE(leftmost, 20);
    EXPECT_GE(topmost, 3);
}

TEST_F(ContactListBoxTest, ClicksSelectAsAnExtendedListAndEachTellsTheParentOnce) {
    storeAddressBook();
    // The addresses x0 to x2 sort after carl and become rows 5 to 7, which makes 2 lists and 6
    // contacts, 8 rows.
    for (int i = 0; i < 3; ++i)
        addContact(u"extra" + std::u16string(1, u'0' + i),
                   u"x" + std::u16string(1, u'0' + i) + u"@x.org");
    openDialog();
    left.FillFromContactSet();
    ASSERT_EQ(left.GetCount(), 8);
    left.GetRow(5)->disabled = true;
    auto spy = desktop.spy(dialog.m_hWnd, {WM_COMMAND});
    // Counts the selection notices of the left list since the last call and then clears the
    // record, so each check below covers one click.
    auto selChanges = [&] {
        int n = 0;
        for (const auto& r : spy->records())
            n += (HIWORD(r.wParam) == LBN_SELCHANGE && LOWORD(r.wParam) == kLeft) ? 1 : 0;
        spy->clear();
        return n;
    };

    desktop.click(rowCentre(left, 2));
    EXPECT_EQ(left.GetSelectedRows(), std::vector<int>{2});
    EXPECT_EQ(selChanges(), 1);
    // The plain click on row 2 set the anchor, so Shift extends the selection from there to row 4.
    desktop.click(rowCentre(left, 4), {Mod::Shift});
    EXPECT_EQ(left.GetSelectedRows(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(selChanges(), 1);
    desktop.click(rowCentre(left, 6), {Mod::Ctrl});
    EXPECT_EQ(left.GetSelectedRows(), (std::vector<int>{2, 3, 4, 6}));
    EXPECT_EQ(selChanges(), 1);

    // The disabled row is deselected by the list's own handler as the click selects it.
    desktop.click(rowCentre(left, 5), {Mod::Ctrl});
    EXPECT_EQ(left.GetSelectedRows(), (std::vector<int>{2, 3, 4, 6}));
    // Still one notice: taking the selection back from the disabled row must not send a second
    // one.
    EXPECT_EQ(selChanges(), 1);
    // A click without Ctrl drops the other selected rows first, and the handler then takes back
    // row 5, so nothing stays selected.
    desktop.click(rowCentre(left, 5));
    EXPECT_TRUE(left.GetSelectedRows().empty());

    desktop.pumpUntilIdle();
    const test::Image shot = desktop.snapshot(left.m_hWnd);
    RECT row{};
    left.GetItemRect(5, &row);
    int shadow = 0;
    for (int y = row.top; y < row.bottom; ++y)
        for (int x = 18; x < 120; ++x)
            shadow += near(shot.pixel(x + 1, y + 1), GetSysColor(COLOR_BTNSHADOW)) ? 1 : 0;
    EXPECT_GT(shadow, 10);
}

TEST_F(ContactListBoxTest, AWheelNotchScrollsWithDrawingOffAndPaintsOnlyAfterwards) {
    addShareGroups();
    // Starting the addresses at 100 keeps them three digits long, so text order and number order
    // agree from c100 to c129.
    for (int i = 0; i < 30; ++i)
        addContact(u"c" + number(i), u"c" + number(100 + i) + u"@x.org");
    openDialog();
    left.FillFromContactSet();
    ASSERT_EQ(left.GetCount(), 30);
    left.SetFocus();  // the wheel goes to the focus
    desktop.pumpUntilIdle();
    // The spy starts after the queue has run dry, so paints left over from filling and focusing
    // are not recorded.
    auto spy = desktop.spy(left.m_hWnd, {WM_SETREDRAW, WM_PAINT});

    desktop.wheel(desktop.centerOf(left.m_hWnd), -120);
    desktop.pumpUntilIdle();

    EXPECT_GT(left.GetTopIndex(), 0);
    const auto& records = spy->records();
    // Guards the indexing below. More records may follow, but the first three must be drawing off,
    // drawing on, then a paint.
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0].message, static_cast<UINT>(WM_SETREDRAW));
    EXPECT_EQ(records[0].wParam, 0u);
    EXPECT_EQ(records[1].message, static_cast<UINT>(WM_SETREDRAW));
    EXPECT_EQ(records[1].wParam, 1u);
    EXPECT_EQ(records[2].message, static_cast<UINT>(WM_PAINT));
}

TEST_F(ContactListBoxTest, AContactMovedToTheMembersAndBackLeavesNoPendingChange) {
    storeAddressBook();
    openDialog();
    left.FillFromContactSet();
    std::vector<std::u16string> added, removed;

    left.SetSel(3, TRUE);  // bob
    // The first vector takes the addresses that this direction moves; the second holds those moved
    // the other way, which a move can cancel.
    left.MoveSelectedTo(right, added, removed);
    EXPECT_EQ(added, std::vector<std::u16string>{u"bob@x.org"});
    EXPECT_EQ(rowTexts(right), std::vector<std::u16string>{u"bob@x.org"});
    EXPECT_EQ(left.FindContact(u"bob@x.org"), -1);
    // With bob gone, carl slides up to row 3 and becomes the selection.
    EXPECT_EQ(left.GetSelectedRows(), std::vector<int>{3});
    EXPECT_EQ(right.GetSelCount(), 0);

    right.SetSel(0, TRUE);
    // The vectors swap places for the way back. Since bob is still in `added`, his return deletes
    // that entry instead of adding one to `removed`.
    right.MoveSelectedTo(left, removed, added);
    EXPECT_TRUE(added.empty());
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(right.GetCount(), 0);
    EXPECT_EQ(left.FindContact(u"bob@x.org"), 3);
}

TEST_F(ContactListBoxTest, AMovedListBringsItsAcceptedMembersAndLeavesWithThem) {
    storeAddressBook();
    openDialog();
    left.FillFromContactSet();
    std::vector<std::u16string> added, removed;

    left.SetSel(0, TRUE);  // "Family": Ann (accepted) and Dave (pending)
    left.MoveSelectedTo(right, added, removed);

    // The list itself gets no row on the right; it is remembered in expandedGroups. Ann also
    // leaves the left box, although only the list's row was selected.
    EXPECT_EQ(rowTexts(right), std::vector<std::u16string>{u"Ann Lee [a@x.org]"});
    EXPECT_EQ(added, std::vector<std::u16string>{u"a@x.org"});
    EXPECT_EQ(rowTexts(left), (std::vector<std::u16string>{u"work", u"bob@x.org", u"carl@x.org"}));
    EXPECT_EQ(right.expandedGroups(), std::vector<VlContactGroup*>{family});
    EXPECT_EQ(left.GetSelectedRows(), std::vector<int>{0});
}

TEST_F(ContactListBoxTest, AfterAMoveTheRowAfterTheMovedOnesIsSelectedOrTheLast) {
    storeAddressBook();
    openDialog();
    struct Case {
        std::vector<int> selected;
        int expected;
    };
    // After {2, 3} carl slides up to row 2. After {3, 4} nothing follows, so the last of the three
    // remaining rows, 2, is taken. {1, 4} removes "work" and carl and also ends on the last row,
    // which shows that the place is reckoned from the last moved row, not the first.
    for (const Case& c : {Case{{2, 3}, 2}, Case{{3, 4}, 2}, Case{{1, 4}, 2}}) {
        // Both boxes are emptied so that each case starts from the same five rows and an empty
        // right box.
        left.Clear();
        right.Clear();
        left.FillFromContactSet();
        for (int index : c.selected)
            left.SetSel(index, TRUE);
        std::vector<std::u16string> added, removed;
        left.MoveSelectedTo(right, added, removed);
        EXPECT_EQ(left.GetSelectedRows(), std::vector<int>{c.expected}) << c.selected.front();
    }
}

}  // namespace
