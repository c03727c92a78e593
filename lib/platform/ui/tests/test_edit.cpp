// The edit control: password cells, control characters, the clipboard, the limit, digits only,
// wrapping and centring, the order of notifications, line breaks, and its vertical scroll bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/controls/c_edit.h"
#include "platform/ui/testing/desktop.h"

using namespace ui;

namespace {

// What CEditEx does with Ctrl+A: selects everything and inserts nothing.
class SelectAllEdit : public CEdit {
  public:
    // The map is built on first use and linked to CEdit's, so messages other than WM_CHAR are
    // handled as in a plain edit.
    static const MessageMap* GetThisMessageMap() {
        static const MessageMap map{CEdit::GetThisMessageMap(),
                                    {ui::OnMessage(WM_CHAR, &SelectAllEdit::OnChar)}};
        return &map;
    }
    const MessageMap* GetMessageMap() const override { return GetThisMessageMap(); }

  protected:
    LRESULT OnChar(WPARAM wParam, LPARAM) {
        // Ctrl+A arrives as the control character 1. Returning without calling Default keeps it
        // from the edit's own handling; other characters go on to Default and are typed as usual.
        if (wParam == 1) {
            SetSel(0, -1);
            return 0;
        }
        return Default();
    }
};

// Adds the three channels and compares with 480, an average of 160 per channel. Mid grey, 3 · 128
// = 384, counts as ink, while light grey, 3 · 200 = 600, does not, so faint smoothing at a glyph's
// edge is ignored.
bool dark(COLORREF p) {
    return GetRValue(p) + GetGValue(p) + GetBValue(p) < 3 * 160;
}

// Columns [left, right) holding ink between rows [top, bottom), as runs.
std::vector<std::pair<int, int>> inkRuns(const test::Image& image, int top, int bottom) {
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    // Goes one column past the image on purpose. That column has no ink, so a run that reaches the
    // right edge is still closed and recorded; the x < width test below keeps its pixels from
    // being read.
    for (int x = 0; x <= image.width(); ++x) {
        bool ink = false;
        for (int y = top; x < image.width() && y < bottom && !ink; ++y) {
            ink = dark(image.pixel(x, y));
        }
        if (ink && start < 0) {
            start = x;
        } else if (!ink && start >= 0) {
            runs.emplace_back(start, x);
            start = -1;
        }
    }
    return runs;
}

// Passes two DWORDs to be filled because the message's return value has only 16 bits for each end.
// A bare caret comes back as two equal numbers.
std::pair<int, int> selection(HWND edit) {
    DWORD start = 0;
    DWORD end = 0;
    SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    return {static_cast<int>(start), static_cast<int>(end)};
}

class EditTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{100, 100, 600, 500})); }
    // A visible edit at `rect` in the parent; focused by a click when `focus`.
    void make(CEdit& edit, DWORD style, const RECT& rect, bool focus = true) {
        ASSERT_TRUE(edit.Create(style | WS_VISIBLE, rect, &parent, 100));
        if (focus) {
            d.click(d.centerOf(edit.m_hWnd));
            ASSERT_EQ(GetFocus(), edit.m_hWnd);
        }
    }
    // The high word of WM_COMMAND's wParam is the notification code. The low word, the control id,
    // is dropped, and edits from make() share the id 100, so a spy on the parent mixes the codes
    // of two edits.
    std::vector<UINT> notifications(const test::Spy& spy) const {
        std::vector<UINT> codes;
        for (const auto& r : spy.records()) {
            codes.push_back(HIWORD(r.wParam));
        }
        return codes;
    }

    // Declared before the parent, so it is constructed first and destroyed last, and the parent
    // window has a desktop for as long as it lives.
    test::Desktop d;
    CWnd parent;
};

TEST_F(EditTest, APasswordKeepsItsTextAndShowsIdenticalCells) {
    CEdit edit;
    make(edit, ES_PASSWORD | ES_AUTOHSCROLL, RECT{10, 10, 210, 30});
    d.type(u"secret");
    EXPECT_EQ(WindowText(edit.m_hWnd), u"secret");
    SetFocus(parent.m_hWnd);  // no caret
    d.pumpUntilIdle();
    const test::Image image = d.snapshot(edit.m_hWnd);
    const auto runs = inkRuns(image, 0, image.height());
    // One run per character typed. This relies on a blank column between neighbouring cells, since
    // glyphs that touch would merge into one run.
    ASSERT_EQ(runs.size(), 6u);
    const auto [left1, right1] = runs.front();
    const auto [left6, right6] = runs.back();
    ASSERT_EQ(right1 - left1, right6 - left6);
    // The first and last cells stand for "s" and "t". Being equal pixel by pixel over the full
    // height, they give no hint of the letter behind them.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < right1 - left1; ++x) {
            ASSERT_EQ(image.pixel(left1 + x, y), image.pixel(left6 + x, y)) << x << "," << y;
        }
    }
    // The password does not leave through the clipboard.
    SendMessage(edit.m_hWnd, EM_SETSEL, 0, -1);
    SendMessage(edit.m_hWnd, WM_COPY, 0, 0);
    EXPECT_FALSE(GetClipboardText().has_value());
}

TEST_F(EditTest, CtrlAInsertsNothingAndSelectsAllOnlyWhereASubclassSaysSo) {
    CEdit plain;
    make(plain, ES_AUTOHSCROLL, RECT{10, 10, 210, 30});
    d.type(u"secret");
    d.key('A', {test::Mod::Ctrl});
    EXPECT_EQ(WindowText(plain.m_hWnd), u"secret");
    // The caret stays behind the sixth character with nothing selected.
    EXPECT_EQ(selection(plain.m_hWnd), std::make_pair(6, 6));

    SelectAllEdit ex;
    make(ex, ES_AUTOHSCROLL, RECT{10, 40, 210, 60});
    d.type(u"secret");
    d.key('A', {test::Mod::Ctrl});
    EXPECT_EQ(WindowText(ex.m_hWnd), u"secret");
    EXPECT_EQ(selection(ex.m_hWnd), std::make_pair(0, 6));
}

TEST_F(EditTest, CopyAndPasteGoThroughTheClipboard) {
    CEdit edit;
    make(edit, ES_AUTOHSCROLL, RECT{10, 10, 210, 30});
    d.type(u"secret");
    SendMessage(edit.m_hWnd, EM_SETSEL, 0, -1);
    SendMessage(edit.m_hWnd, WM_COPY, 0, 0);
    EXPECT_EQ(GetClipboardText(), std::optional<std::u16string>(u"secret"));
    // GetClipboardData needs the clipboard to be open, and it has to be closed again before the
    // WM_PASTE below can open it for itself.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), std::optional<std::u16string>(u"secret"));
    EXPECT_FALSE(OpenClipboard(nullptr));  // already open
    EXPECT_TRUE(CloseClipboard());

    // Collapses the selection to a caret after "sec". The paste then inserts instead of replacing,
    // and the caret ends at 3 + 6 = 9.
    SendMessage(edit.m_hWnd, EM_SETSEL, 3, 3);
    SendMessage(edit.m_hWnd, WM_PASTE, 0, 0);
    EXPECT_EQ(WindowText(edit.m_hWnd), u"secsecretret");
    EXPECT_EQ(selection(edit.m_hWnd), std::make_pair(9, 9));

    // Keys: Shift+Home selects back to the start, Ctrl+X cuts, Ctrl+V puts it back at the end.
    d.key(VK_HOME, {test::Mod::Shift});
    EXPECT_EQ(selection(edit.m_hWnd), std::make_pair(0, 9));
    d.key('X', {test::Mod::Ctrl});
    EXPECT_EQ(WindowText(edit.m_hWnd), u"ret");
    d.key(VK_END);
    d.key('V', {test::Mod::Ctrl});
    EXPECT_EQ(WindowText(edit.m_hWnd), u"retsecsecret");
}

TEST_F(EditTest, TheLimitStopsTypingAndNumbersOnlyRefusesLetters) {
    CEdit edit;
    make(edit, ES_AUTOHSCROLL, RECT{10, 10, 210, 30});
    edit.LimitText(1024);
    // The spy starts after the edit has been created and focused, so those notifications are not
    // in its records.
    auto spy = d.spy(parent.m_hWnd, {WM_COMMAND});
    d.type(std::u16string(1030, u'x'));
    EXPECT_EQ(edit.GetWindowTextLength(), 1024);
    // Copied before the second edit is made, because that one reports to the same parent.
    const auto codes = notifications(*spy);
    // 1030 characters against a limit of 1024 leave six refusals. Each sends EN_MAXTEXT and no
    // EN_CHANGE, so the two counts add up to the number of keys.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), EN_MAXTEXT), 6);
    EXPECT_EQ(std::count(codes.begin(), codes.end(), EN_CHANGE), 1024);

    CEdit digits;
    make(digits, ES_NUMBER, RECT{10, 40, 210, 60});
    // The refused letters do not end the input: the 3 after them still goes in.
    d.type(u"12ab3");
    EXPECT_EQ(WindowText(digits.m_hWnd), u"123");
}

TEST_F(EditTest, WrappedLinesAreCountedAndCentred) {
    CEdit edit;
    make(edit, ES_MULTILINE | ES_CENTER, RECT{10, 10, 130, 110});
    d.type(u"one two");
    EXPECT_EQ(edit.GetLineCount(), 1);
    d.type(u" three four five six");
    EXPECT_EQ(edit.GetLineCount(), 2);
    // With the focus gone there is no caret, whose dark column would count as ink and shift the
    // measured margins.
    SetFocus(parent.m_hWnd);
    d.pumpUntilIdle();

    const test::Image image = d.snapshot(edit.m_hWnd);
    TEXTMETRICW metrics{};
    {
        CClientDC dc(&edit);
        // The edit was never given a font, so its rows are measured with the default GUI font.
        // Line n is taken to cover the rows from n · lineHeight, counted from the top of the
        // client area.
        dc.SelectObject(CFont::FromHandle(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))));
        dc.GetTextMetrics(&metrics);
    }
    const int lineHeight = metrics.tmHeight;
    for (int line = 0; line < 2; ++line) {
        const auto runs = inkRuns(image, line * lineHeight, (line + 1) * lineHeight);
        ASSERT_FALSE(runs.empty()) << line;
        const int left = runs.front().first;
        const int right = runs.back().second;
        // Compares the blank space left of the first run with that right of the last one.
        EXPECT_NEAR(left, image.width() - right, 2) << "line " << line;  // centre within 1 px
    }
}

TEST_F(EditTest, EachChangeSendsUpdateThenChangeAndLineBreaksGoIn) {
    CEdit edit;
    make(edit, ES_MULTILINE | ES_AUTOVSCROLL, RECT{10, 10, 210, 110});
    auto spy = d.spy(parent.m_hWnd, {WM_COMMAND});
    d.type(u"a");
    EXPECT_EQ(notifications(*spy), (std::vector<UINT>{EN_UPDATE, EN_CHANGE}));
    spy->clear();
    d.key(VK_BACK);
    EXPECT_EQ(notifications(*spy), (std::vector<UINT>{EN_UPDATE, EN_CHANGE}));
    spy->clear();
    // Text set by the program sends the same pair of notifications as typing.
    edit.SetWindowText(u"first");
    EXPECT_EQ(notifications(*spy), (std::vector<UINT>{EN_UPDATE, EN_CHANGE}));

    edit.SetSel(5, 5);
    d.key(VK_RETURN, {test::Mod::Ctrl});
    d.type(u"second");
    d.key(VK_RETURN);
    d.type(u"third");
    EXPECT_EQ(WindowText(edit.m_hWnd), u"first\r\nsecond\r\nthird");
    EXPECT_EQ(edit.GetLineCount(), 3);
    // "first" and its break take 7 characters, "second" and its break 8, so the third line begins
    // at 15.
    EXPECT_EQ(edit.LineIndex(2), 15);

    // Up moves to the line above; a single-line edit takes no line break.
    d.key(VK_UP);
    // An index of -1 asks for the line the caret is on.
    EXPECT_EQ(edit.LineFromChar(-1), 1);
    CEdit single;
    make(single, ES_AUTOHSCROLL, RECT{10, 120, 210, 140});
    d.type(u"x");
    d.key(VK_RETURN, {test::Mod::Ctrl});
    d.key(VK_RETURN);
    EXPECT_EQ(WindowText(single.m_hWnd), u"x");
}

TEST_F(EditTest, TheMouseSelectsByDragAndByWord) {
    CEdit edit;
    make(edit, ES_AUTOHSCROLL, RECT{10, 10, 310, 30});
    edit.SetWindowText(u"alpha beta gamma");
    // Turns a character index into a screen point at that character's left edge, 10 pixels down,
    // inside the 20 pixel high edit. Dragging from at(6) to at(10) therefore covers characters 6
    // to 9, the word "beta".
    const auto at = [&](int index) {
        const CPoint p = edit.PosFromChar(static_cast<UINT>(index));
        return mfc_test::ScreenPoint(edit, POINT{p.x, 10});
    };
    d.drag(at(6), at(10));
    EXPECT_EQ(selection(edit.m_hWnd), std::make_pair(6, 10));
    d.doubleClick(at(13));
    EXPECT_EQ(selection(edit.m_hWnd), std::make_pair(11, 16));
    // The double click left the anchor at 11 and the moving end at 16. One word to the left brings
    // the moving end to 11 as well, which empties the selection.
    d.key(VK_LEFT, {test::Mod::Ctrl, test::Mod::Shift});
    EXPECT_EQ(selection(edit.m_hWnd), std::make_pair(11, 11));
}

TEST_F(EditTest, AScrollingEditShowsItsBarOnlyAsAvailableWhenLinesOverflow) {
    CEdit edit;
    make(edit, ES_MULTILINE | ES_READONLY | WS_VSCROLL, RECT{10, 10, 210, 90}, false);
    std::u16string text;
    for (int i = 1; i <= 30; ++i) {
        text += u"line " + std::u16string(1, static_cast<char16_t>(u'A' + (i % 26))) + u"\r\n";
    }
    // Removes the last line break, which would otherwise count as an empty 31st line.
    text.resize(text.size() - 2);
    edit.SetWindowText(text.c_str());
    SCROLLBARINFO info;
    ASSERT_TRUE(GetScrollBarInfo(edit.m_hWnd, OBJID_VSCROLL, &info));
    EXPECT_EQ(info.rgstate[0], 0u);
    EXPECT_EQ(edit.GetLineCount(), 30);

    // The down arrow scrolls one line; the wheel three a notch.
    auto spy = d.spy(edit.m_hWnd, {WM_VSCROLL});
    // The middle of the lower arrow button: half a button's length up from the bar's bottom edge,
    // in screen coordinates.
    const POINT down{(info.rcScrollBar.left + info.rcScrollBar.right) / 2,
                     info.rcScrollBar.bottom - info.dxyLineButton / 2};
    d.click(down);
    ASSERT_GE(spy->records().size(), 1u);
    EXPECT_EQ(LOWORD(spy->records()[0].wParam), SB_LINEDOWN);
    EXPECT_EQ(edit.GetFirstVisibleLine(), 1);
    EXPECT_EQ(GetScrollPos(edit.m_hWnd, SB_VERT), 1);
    edit.SetFocus();
    d.wheel(d.centerOf(edit.m_hWnd), -WHEEL_DELTA);
    // One line from the arrow and three from the notch, whose negative delta scrolls down.
    EXPECT_EQ(edit.GetFirstVisibleLine(), 4);
    // Read-only: typing changes nothing.
    d.type(u"z");
    EXPECT_EQ(WindowText(edit.m_hWnd), text);

    edit.SetWindowText(u"one\r\ntwo");
    ASSERT_TRUE(GetScrollBarInfo(edit.m_hWnd, OBJID_VSCROLL, &info));
    // Two lines fit, so the bar is greyed but keeps its place. ShowScrollBar below is what
    // actually removes it, which the state then reports differently.
    EXPECT_EQ(info.rgstate[0], STATE_SYSTEM_UNAVAILABLE);
    EXPECT_EQ(edit.GetFirstVisibleLine(), 0);
    ShowScrollBar(edit.m_hWnd, SB_VERT, FALSE);
    ASSERT_TRUE(GetScrollBarInfo(edit.m_hWnd, OBJID_VSCROLL, &info));
    EXPECT_EQ(info.rgstate[0], STATE_SYSTEM_INVISIBLE);
}

TEST(ScrollBar, ThePositionStaysInRangeAndTheThumbDragsIt) {
    test::Desktop d;
    CWnd wnd;
    ASSERT_TRUE(
        mfc_test::MakePopup(wnd, RECT{100, 100, 300, 300}, WS_POPUP | WS_VISIBLE | WS_VSCROLL));
    CRect client;
    wnd.GetClientRect(&client);
    // The window has no border, so the bar alone makes the client area narrower than 200.
    EXPECT_EQ(client.Width(), 200 - GetSystemMetrics(SM_CXVSCROLL));
    SCROLLINFO si;
    si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    si.nMin = 0;
    si.nMax = 99;
    si.nPage = 10;
    si.nPos = 200;
    // SetScrollInfo returns the position it actually set: 200 is cut to 99 − 10 + 1 = 90, where
    // the last page ends exactly at the maximum.
    EXPECT_EQ(SetScrollInfo(wnd.m_hWnd, SB_VERT, &si, TRUE), 90);  // max − page + 1
    si.nPos = -5;
    EXPECT_EQ(SetScrollInfo(wnd.m_hWnd, SB_VERT, &si, TRUE), 0);

    auto spy = d.spy(wnd.m_hWnd, {WM_VSCROLL});
    SCROLLBARINFO info;
    ASSERT_TRUE(GetScrollBarInfo(wnd.m_hWnd, OBJID_VSCROLL, &info));
    const int x = (info.rcScrollBar.left + info.rcScrollBar.right) / 2;
    // The thumb's two ends are measured from the top of the bar, so the bar's own top has to be
    // added to get a screen position.
    const int thumb = info.rcScrollBar.top + (info.xyThumbTop + info.xyThumbBottom) / 2;
    // Ends 50 pixels below the bar, so the drag asks for more than the range allows and the
    // reported position must stop at 90.
    d.drag(POINT{x, thumb}, POINT{x, info.rcScrollBar.bottom + 50});
    ASSERT_GE(spy->records().size(), 3u);
    const auto& records = spy->records();
    EXPECT_EQ(LOWORD(records[0].wParam), SB_THUMBTRACK);
    // Letting go sends the final position and then SB_ENDSCROLL, so the two are found by counting
    // from the end; the number of SB_THUMBTRACK messages before them is left open.
    EXPECT_EQ(LOWORD(records[records.size() - 2].wParam), SB_THUMBPOSITION);
    EXPECT_EQ(HIWORD(records[records.size() - 2].wParam), 90u);
    EXPECT_EQ(LOWORD(records.back().wParam), SB_ENDSCROLL);

    // Nothing to scroll hides the bar (without SIF_DISABLENOSCROLL).
    si.fMask = SIF_RANGE | SIF_PAGE;
    // Positions 0 to 5 are six units and a page shows ten, so nothing is left to scroll. The style
    // bit goes, and the client area gets the bar's width back.
    si.nMax = 5;
    si.nPage = 10;
    SetScrollInfo(wnd.m_hWnd, SB_VERT, &si, TRUE);
    EXPECT_EQ(wnd.GetStyle() & WS_VSCROLL, 0u);
    wnd.GetClientRect(&client);
    EXPECT_EQ(client.Width(), 200);
}

}  // namespace
