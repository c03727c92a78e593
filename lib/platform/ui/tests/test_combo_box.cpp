// Combo boxes: the drop list as a pop-up below the control, choosing with the mouse and the
// keys, closing without a choice; ComboBoxEx images and indents, and its notifications passing
// through it before they reach the parent.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/controls/c_combo_box.h"
#include "platform/ui/testing/desktop.h"

using namespace ui;

namespace {

constexpr COLORREF kRed = RGB(255, 0, 0);

std::vector<UINT> codes(const test::Spy& spy) {
    std::vector<UINT> out;
    for (const auto& r : spy.records()) {
        // The notification code is in the high word of wParam. Keeping the order of arrival lets
        // the tests compare whole sequences.
        out.push_back(HIWORD(r.wParam));
    }
    return out;
}

class ComboTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{100, 100, 500, 500}));
        // The spy listens before a combo exists, so the tests clear it just before the step whose
        // notifications they compare.
        commands = d.spy(parent.m_hWnd, {WM_COMMAND});
    }
    // The desktop is declared first and so outlives the parent. A combo is local to its test and
    // is gone before either.
    test::Desktop d;
    CWnd parent;
    std::shared_ptr<test::Spy> commands;
};

TEST_F(ComboTest, TheDropListOpensBelowAndAChoiceNotifiesThenCloses) {
    CComboBox combo;
    // The rectangle is 190 high, which is room for the list as well; the check on field shows that
    // the closed control takes much less.
    ASSERT_TRUE(combo.Create(CBS_DROPDOWNLIST | WS_VSCROLL | WS_VISIBLE, RECT{10, 10, 160, 200},
                             &parent, 400));
    for (const char16_t* text : {u"Small", u"Medium", u"Large"}) {
        combo.AddString(text);
    }
    combo.SetCurSel(0);
    CRect field;
    combo.GetWindowRect(&field);
    EXPECT_EQ(field.Height(), combo.GetItemHeight(0) + 8);  // the list's height is not the field's
    // WS_VSCROLL is the list's: the field has no scroll bar of its own beside it.
    CRect client;
    combo.GetClientRect(&client);
    EXPECT_EQ(client.Width(), field.Width());
    EXPECT_EQ(client.Height(), field.Height());

    d.click(d.centerOf(combo.m_hWnd));
    ASSERT_TRUE(combo.GetDroppedState());
    // FindWindow looks at top-level windows, so finding the list here already shows that it is not
    // inside the parent.
    const HWND list = FindWindow(u"ComboLBox", nullptr);
    ASSERT_NE(list, nullptr);
    CRect drop;
    GetWindowRect(list, &drop);
    EXPECT_EQ(drop.top, field.bottom);
    EXPECT_EQ(drop.left, field.left);
    EXPECT_EQ(drop.Width(), field.Width());
    EXPECT_EQ(GetWindowLongPtr(list, GWL_STYLE) & WS_CHILD, 0);
    // The list does not take the focus, so the keys sent later still go to the combo.
    EXPECT_EQ(GetFocus(), combo.m_hWnd);

    commands->clear();
    const int h = combo.GetItemHeight(0);
    // Skips the 1-pixel border and two whole rows, then goes half a row down. With rows of 16 that
    // is 41 pixels below the top, inside the third row, which is item 2.
    d.click(POINT{drop.left + 20, drop.top + 1 + 2 * h + h / 2});
    EXPECT_EQ(combo.GetCurSel(), 2);
    EXPECT_FALSE(combo.GetDroppedState());
    EXPECT_FALSE(IsWindow(list));
    EXPECT_EQ(codes(*commands), (std::vector<UINT>{CBN_SELCHANGE, CBN_SELENDOK, CBN_CLOSEUP}));

    commands->clear();
    // With the list closed the key changes the selection directly, so there is a change but no end
    // of selection and no close.
    d.key(VK_UP);
    EXPECT_EQ(combo.GetCurSel(), 1);
    EXPECT_EQ(codes(*commands), (std::vector<UINT>{CBN_SELCHANGE}));

    // A press elsewhere closes the list without a choice; so does Escape.
    d.click(d.centerOf(combo.m_hWnd));
    ASSERT_TRUE(combo.GetDroppedState());
    commands->clear();
    // Inside the parent, but outside both the field and its list.
    d.click(POINT{450, 450});
    EXPECT_FALSE(combo.GetDroppedState());
    EXPECT_EQ(codes(*commands), (std::vector<UINT>{CBN_SELENDCANCEL, CBN_CLOSEUP}));
    d.key(VK_F4);
    ASSERT_TRUE(combo.GetDroppedState());
    // Moves on from item 1 while the list is open, so that finding item 1 selected after Escape
    // shows the move was undone.
    d.key(VK_DOWN);
    d.key(VK_ESCAPE);
    EXPECT_FALSE(combo.GetDroppedState());
    EXPECT_EQ(combo.GetCurSel(), 1);
}

// Red 16 × 16 squares.
HIMAGELIST redImages() {
    std::vector<std::uint8_t> bytes(16 * 16 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        // Offset 2 is red, as the bytes are stored blue first; the others stay 0.
        bytes[i + 2] = 255;
    }
    HBITMAP bitmap = CreateBitmap(16, 16, 1, 24, bytes.data());
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLOR24, 1, 0);
    ImageList_Add(list, bitmap, nullptr);
    // The list works from its own copy of the picture, so the bitmap can go. The caller owns the
    // returned list.
    DeleteObject(bitmap);
    return list;
}

int firstRedColumn(const test::Image& image, int top, int bottom) {
    // Goes column by column, so the first match is the leftmost one at any height in the range.
    // bottom is not included, and -1 means that no pixel is exactly red.
    for (int x = 0; x < image.width(); ++x) {
        for (int y = top; y < bottom; ++y) {
            if (image.pixel(x, y) == kRed) {
                return x;
            }
        }
    }
    return -1;
}

TEST_F(ComboTest, AnIndentedItemDrawsItsImageFurtherRight) {
    CImageList images;
    images.Attach(redImages());
    CComboBoxEx combo;
    ASSERT_TRUE(combo.Create(CBS_DROPDOWNLIST | WS_VISIBLE, RECT{10, 10, 210, 200}, &parent, 401));
    combo.SetImageList(&images);
    std::u16string names[] = {u"Albums", u"Holidays"};
    for (int i = 0; i < 2; ++i) {
        COMBOBOXEXITEM item;
        // Just the fields named in the mask are taken from the item, so a field filled in below
        // needs its flag here.
        item.mask = CBEIF_TEXT | CBEIF_IMAGE | CBEIF_SELECTEDIMAGE | CBEIF_INDENT | CBEIF_LPARAM;
        // pszText points to writable characters, hence the array of strings rather than literals.
        item.pszText = names[i].data();
        item.iImage = 0;
        item.iSelectedImage = 0;
        // Indents of 0 and 2 levels, which is why the columns compared at the end differ by two
        // indent widths.
        item.iIndent = i * 2;
        item.lParam = 70 + i;
        EXPECT_EQ(combo.InsertItem(&item), i);
    }
    EXPECT_EQ(combo.GetItemData(1), 71u);
    EXPECT_EQ(combo.GetLBText(1), u"Holidays");
    combo.ShowDropDown(TRUE);
    d.pumpUntilIdle();
    const HWND list = FindWindow(u"ComboLBox", nullptr);
    ASSERT_NE(list, nullptr);
    const test::Image image = d.snapshot(list);
    const int h = combo.GetItemHeight(0);
    // Row n begins 1 + n * h below the top, the 1 being the list's border.
    const int first = firstRedColumn(image, 1, 1 + h);
    const int second = firstRedColumn(image, 1 + h, 1 + 2 * h);
    // Without this check a picture missing from the first row would enter the subtraction as -1.
    ASSERT_GE(first, 0);
    EXPECT_EQ(second - first, 2 * kComboExIndentWidth);
    // The list is closed before the images it draws are deleted.
    combo.ShowDropDown(FALSE);
    images.DeleteImageList();
}

// CCallbackComboBoxEx's way: a command entry for its own id.
class CallbackComboEx : public CComboBoxEx {
  public:
    static const MessageMap* GetThisMessageMap() {
        // The entry has the control's own id, 402, as the combo looks at its own notification
        // before the parent does. The base map comes first so that its other entries still work.
        static const MessageMap map{
            CComboBoxEx::GetThisMessageMap(),
            {ui::OnControl(CBN_SELCHANGE, 402, &CallbackComboEx::OnSelChange)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

    // Borrowed from the parent, and must be set before the first change of selection because
    // OnSelChange uses it unchecked.
    std::vector<std::string>* log = nullptr;

  protected:
    // Records the selection as it is while the notification is handled, so the log shows that it
    // has already changed by then.
    void OnSelChange() { log->push_back("combo " + std::to_string(GetCurSel())); }
};

class LoggingParent : public CWnd {
  public:
    std::vector<std::string> log;

  protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override {
        if (HIWORD(wParam) == CBN_SELCHANGE) {
            log.push_back("parent " + std::to_string(LOWORD(wParam)) +
                          (lParam == reinterpret_cast<LPARAM>(child) ? " from the ComboBoxEx"
                                                                     : " from elsewhere"));
        }
        // Called after logging, so that normal command handling still takes place.
        return CWnd::OnCommand(wParam, lParam);
    }

  public:
    HWND child = nullptr;
};

TEST(ComboBoxEx, ItsOwnCommandEntrySeesTheSelectionBeforeTheParent) {
    test::Desktop d;
    LoggingParent parent;
    ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{100, 100, 500, 500}));
    CallbackComboEx combo;
    combo.log = &parent.log;
    ASSERT_TRUE(combo.Create(CBS_DROPDOWNLIST | WS_VISIBLE, RECT{10, 10, 210, 200}, &parent, 402));
    // The handle exists after Create, so until this line a notification would be logged as coming
    // from elsewhere.
    parent.child = combo.m_hWnd;
    for (const char16_t* text : {u"One", u"Two"}) {
        combo.AddString(text);
    }
    combo.SetCurSel(0);
    d.click(d.centerOf(combo.m_hWnd));
    d.key(VK_DOWN);
    d.key(VK_RETURN);
    EXPECT_EQ(combo.GetCurSel(), 1);
    // Both hear of the change once, the combo first, and its own handler does not stop the
    // notification from reaching the parent.
    EXPECT_EQ(parent.log, (std::vector<std::string>{"combo 1", "parent 402 from the ComboBoxEx"}));
}

}  // namespace
