// The desktop shell's services on the headless desktop: the clipboard, file drops from other
// programs, the notification icon with its balloon, and the taskbar answers.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mfc_test_support.h"
#include "platform/ui/backend/x11/uri_list.h"
#include "platform/ui/base/registered.h"
#include "platform/ui/base/text.h"
#include "platform/ui/controls/c_edit.h"
#include "platform/ui/gdi/font.h"
#include "platform/ui/gdi/text_out.h"
#include "platform/ui/shell/c_ole_drop_target.h"
#include "platform/ui/shell/notify_icon.h"
#include "platform/ui/shell/shell_api.h"
#include "platform/ui/testing/desktop.h"
#include "ui_test_support.h"

using namespace ui;

namespace {

// ---- Clipboard ---------------------------------------------------------------------------------

class ClipboardTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(mfc_test::MakePopup(parent, RECT{100, 100, 600, 500})); }
    // Declared before the window, so it is built first and destroyed last, and the window's
    // destructor still finds a live desktop.
    test::Desktop d;
    CWnd parent;
};

// Writes with an owning window and reads back with none, so the text must survive the close and
// not depend on who opens the clipboard next.
TEST_F(ClipboardTest, TextRoundTripsWholeAndEmptyingLeavesNoFormat) {
    // A surrogate pair (U+1F600), a zero-width joiner sequence and a line break stay as given.
    const std::u16string kText = u"abc \u00e9\u20ac\U0001F600 \U0001F469\u200D\U0001F4BB\r\nend";
    ASSERT_TRUE(OpenClipboard(parent.m_hWnd));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_TRUE(SetClipboardData(CF_UNICODETEXT, kText));
    // The refusal must leave the text stored just before untouched; the reads after the close rely
    // on that.
    EXPECT_FALSE(SetClipboardData(CF_TEXT, u"ansi"));  // text is CF_UNICODETEXT only
    EXPECT_TRUE(CloseClipboard());

    // Format queries work with the clipboard closed, whereas GetClipboardData is called between an
    // open and a close.
    EXPECT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_TEXT));
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_EQ(GetClipboardData(CF_UNICODETEXT), std::optional<std::u16string>(kText));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_FALSE(GetClipboardData(CF_UNICODETEXT).has_value());
    EXPECT_TRUE(CloseClipboard());
    // Asked again after the close, since closing must keep the emptied state and not bring the
    // earlier text back.
    EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
    EXPECT_FALSE(GetClipboardText().has_value());
}

// The two edits share only the clipboard, so the pasted text proves both halves: the copy out of
// one and the insertion into the other.
TEST_F(ClipboardTest, CopyInOneEditPastesIntoAnother) {
    CEdit from;
    CEdit to;
    ASSERT_TRUE(from.Create(WS_VISIBLE | ES_AUTOHSCROLL, RECT{10, 10, 300, 30}, &parent, 100));
    ASSERT_TRUE(to.Create(WS_VISIBLE | ES_AUTOHSCROLL, RECT{10, 40, 300, 60}, &parent, 101));
    SetWindowText(from.m_hWnd, u"photo \U0001F4F7 album");
    SetWindowText(to.m_hWnd, u"[]");
    // Selection offsets count UTF-16 units: "photo " takes units 0 to 5, so 6 to 8 covers the
    // whole surrogate pair.
    SendMessage(from.m_hWnd, EM_SETSEL, 6, 8);  // the two units of U+1F4F7
    SendMessage(from.m_hWnd, WM_COPY, 0, 0);
    // Equal start and end select nothing, so the paste inserts between the brackets instead of
    // replacing one of them.
    SendMessage(to.m_hWnd, EM_SETSEL, 1, 1);
    SendMessage(to.m_hWnd, WM_PASTE, 0, 0);
    EXPECT_EQ(WindowText(to.m_hWnd), u"[\U0001F4F7]");
    EXPECT_EQ(WindowText(from.m_hWnd), u"photo \U0001F4F7 album");  // copy leaves it
}

// ---- Drops -------------------------------------------------------------------------------------

// A target that records every call and answers `answer` to enter and over.
class RecordingTarget : public COleDropTarget {
  public:
    // DROPEFFECT_COPY has the value 1, which is the number the expected "drop 1" strings show.
    DWORD answer = DROPEFFECT_COPY;
    std::vector<std::string> calls;
    std::vector<std::u16string> enteredFiles;
    std::vector<std::u16string> droppedFiles;

    // The files are read here as well as in OnDrop, so a test can check that the list is already
    // complete before the button is released.
    DWORD OnDragEnter(CWnd* wnd, COleDataObject* data, DWORD keys, CPoint pt) override {
        getDroppedFiles(data, enteredFiles);
        calls.push_back("enter " + where(wnd, keys, pt));
        return answer;
    }
    DWORD OnDragOver(CWnd* wnd, COleDataObject*, DWORD keys, CPoint pt) override {
        calls.push_back("over " + where(wnd, keys, pt));
        return answer;
    }
    void OnDragLeave(CWnd*) override { calls.push_back("leave"); }
    BOOL OnDrop(CWnd* wnd, COleDataObject* data, DWORD effect, CPoint pt) override {
        getDroppedFiles(data, droppedFiles);
        // A drop is told its effect but not the key state, so 0 is passed on and the expected
        // strings end in "keys=0" even for a drag with Ctrl held.
        calls.push_back("drop " + std::to_string(effect) + " " + where(wnd, 0, pt));
        return TRUE;
    }

  private:
    // Names the window by its control id, which lets one string show both which window was
    // reported (7 for the pane, 8 for the inner child) and in whose coordinates the point is.
    static std::string where(CWnd* wnd, DWORD keys, CPoint pt) {
        return std::to_string(GetDlgCtrlID(wnd->m_hWnd)) + " keys=" + std::to_string(keys) +
               " at " + std::to_string(pt.x) + "," + std::to_string(pt.y);
    }
};

class DropTest : public ::testing::Test {
  protected:
    // The nesting sets all the numbers below: the popup starts at 100,100 on the screen, the pane
    // at 110,110 and the inner child at 130,140. A change to any offset here changes the expected
    // points in the tests.
    void SetUp() override {
        ASSERT_TRUE(mfc_test::MakePopup(top, RECT{100, 100, 600, 500}));
        // For a child window the menu argument carries the control id, hence the cast of 7.
        ASSERT_TRUE(pane.CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE, 10, 10, 300, 200,
                                  top.m_hWnd, reinterpret_cast<HMENU>(7)));
        ASSERT_TRUE(inner.CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE, 20, 30, 100, 50,
                                   pane.m_hWnd, reinterpret_cast<HMENU>(8)));
    }
    test::Desktop d;
    CWnd top;
    CWnd pane;
    CWnd inner;  // a child of the pane without a target of its own
};

TEST_F(DropTest, ADropGivesEnterOverAndDropWithThePathsInOrder) {
    ui_test::TempDir dir;
    // A directory that exists goes in beside bare file names; the list must arrive unchanged
    // whatever kind each entry is.
    const std::u16string folder = FromOsUtf8(dir.path().string());
    RecordingTarget target;
    ASSERT_TRUE(target.Register(&pane));
    // The refused second call must not disturb the first registration, which the drop below still
    // uses.
    EXPECT_FALSE(target.Register(&pane));  // once

    const std::vector<std::u16string> files{folder, u"a.jpg", u"b.txt"};
    // The sums are popup origin, pane offset and pane client point, so the last terms, 200 and
    // 150, are what the target has to report.
    d.dropFiles(POINT{100 + 10 + 200, 100 + 10 + 150}, files, {test::Mod::Ctrl});
    // Left button (1) and Ctrl (8) together give 9; the later drops without a modifier give 1.
    const std::string keys = std::to_string(MK_LBUTTON | MK_CONTROL);
    EXPECT_EQ(target.calls, (std::vector<std::string>{"enter 7 keys=" + keys + " at 200,150",
                                                      "over 7 keys=" + keys + " at 200,150",
                                                      "drop 1 7 keys=0 at 200,150"}));
    EXPECT_EQ(target.enteredFiles, files);
    EXPECT_EQ(target.droppedFiles, files);

    // Over the inner child (no target) the pane takes it, at its own client point.
    target.calls.clear();
    // In the pane's client coordinates this is 20 + 5 and 30 + 6, so 25,36; the inner child's own
    // coordinates would have given 5,6.
    d.dropFiles(POINT{100 + 10 + 20 + 5, 100 + 10 + 30 + 6}, {u"/x/c.png"});
    EXPECT_EQ(target.calls,
              (std::vector<std::string>{"enter 7 keys=1 at 25,36", "over 7 keys=1 at 25,36",
                                        "drop 1 7 keys=0 at 25,36"}));

    // Outside the pane nothing takes it; after Revoke neither does the pane.
    target.calls.clear();
    // Inside the popup, which reaches to 600,500, but beyond the pane, which ends at 410,310.
    d.dropFiles(POINT{550, 450}, {u"/x/c.png"});
    target.Revoke();
    // This point does lie in the pane, so only the Revoke can explain that no call arrives.
    d.dropFiles(POINT{300, 300}, {u"/x/c.png"});
    EXPECT_TRUE(target.calls.empty());
}

// Covers both ways a drag leaves a target: the target refuses the drop, or the pointer goes on to
// a window with another target.
TEST_F(DropTest, ATargetAnsweringNoEffectGetsLeaveAndNoDrop) {
    RecordingTarget target;
    target.answer = DROPEFFECT_NONE;
    ASSERT_TRUE(target.Register(&pane));
    // The screen point less the pane's origin of 110,110 gives the expected 40,40.
    d.dropFiles(POINT{150, 150}, {u"/x/notes.txt"});
    EXPECT_EQ(target.calls, (std::vector<std::string>{"enter 7 keys=1 at 40,40",
                                                      "over 7 keys=1 at 40,40", "leave"}));
    EXPECT_TRUE(target.droppedFiles.empty());

    // Moving from one registered window to another leaves the first.
    RecordingTarget innerTarget;
    // From here the inner child has a target of its own, which takes precedence over the pane's
    // for points inside it.
    ASSERT_TRUE(innerTarget.Register(&inner));
    // DragAt only hovers and releases nothing. This point is in the pane but outside the inner
    // child, which spans 130 to 230 across and 140 to 190 down.
    core::DragAt({u"/x/a.jpg"}, POINT{250, 250}, MK_LBUTTON);
    // The pane's target still answers no effect, so a returned copy effect also proves that the
    // inner target was the one asked. The point is 10,5 from the inner child's origin at 130,140.
    EXPECT_EQ(core::DragAt({u"/x/a.jpg"}, POINT{140, 145}, MK_LBUTTON), DROPEFFECT_COPY);
    EXPECT_EQ(target.calls.back(), "leave");
    EXPECT_EQ(innerTarget.calls.front(), "enter 8 keys=1 at 10,5");
    // Ending the drag without a drop must reach the target hovered last, here the inner one.
    core::DragLeft();
    EXPECT_EQ(innerTarget.calls.back(), "leave");
}

// A view receives drops through its own virtuals when its target is not subclassed.
class DropView : public CView {
  public:
    std::vector<std::u16string> files;
    void OnDraw(CDC*) override {}
    DWORD OnDragEnter(COleDataObject* data, DWORD, CPoint) override {
        // The effect follows the data: a drag that carries no files is refused at the start.
        return getDroppedFiles(data, files) ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    }
    DWORD OnDragOver(COleDataObject*, DWORD, CPoint) override { return DROPEFFECT_COPY; }
    BOOL OnDrop(COleDataObject* data, DWORD, CPoint) override {
        // OnDragEnter has already filled the list, so it is emptied here to make sure that what
        // the test compares came from the drop itself.
        files.clear();
        return getDroppedFiles(data, files);
    }
    // The view is a local variable of the test. An MFC view deletes itself at this point, which
    // must not happen to an object on the stack, so the override does nothing.
    void PostNcDestroy() override {}
};

TEST_F(DropTest, AViewTakesDropsThroughItsVirtualsAndLongPathsStayWhole) {
    DropView view;
    ASSERT_TRUE(view.CreateEx(0, nullptr, u"", WS_CHILD | WS_VISIBLE, 320, 10, 150, 150, top.m_hWnd,
                              reinterpret_cast<HMENU>(9)));
    COleDropTarget target;
    ASSERT_TRUE(target.Register(&view));
    // The path is 5 + 400 + 10 = 415 units long, more than the 260 of MAX_PATH, so a buffer of
    // that size on the way would cut it.
    const std::u16string longPath = u"/tmp/" + std::u16string(400, u'x') + u"/photo.jpg";
    d.dropFiles(POINT{100 + 320 + 50, 100 + 10 + 50}, {longPath, u"/tmp/b.jpg"});
    EXPECT_EQ(view.files, (std::vector<std::u16string>{longPath, u"/tmp/b.jpg"}));

    std::vector<std::u16string> none;
    // A null object and one without data both give a plain false, so a handler can pass on what it
    // received without checking it first.
    EXPECT_FALSE(getDroppedFiles(nullptr, none));
    COleDataObject empty;
    EXPECT_FALSE(getDroppedFiles(&empty, none));
    EXPECT_FALSE(empty.IsDataAvailable(CF_HDROP));
}

// What an X11 drop's text/uri-list gives: local paths, decoded and whole; nothing else.
TEST(UriList, OnlyLocalFileUrisBecomePathsDecodedIntoUtf8) {
    // Accepted forms (empty host, localhost, no host part, upper-case scheme) are mixed with
    // rejected ones. A rejected entry is skipped alone and the entries after it still count, as
    // the last one shows; it also has no line end.
    const std::string list =
        "# a comment\r\n"
        "file:///tmp/x/a%20b.jpg\r\n"
        "file://localhost/tmp/%C3%A9t%C3%A9\r\n"
        "FILE:///upper/case\n"  // a bare LF ends a line too
        "file:/short/form\r\n"
        "file://otherhost/tmp/remote\r\n"  // another machine's file
        "file://localhostx/tmp/no\r\n"
        "http://h/x\r\n"
        "file:///bad/%zz\r\n"  // a broken escape would name another file
        "file:///cut/%4\r\n"
        "file:///nul/%00x\r\n"
        "\r\n"
        "file:///last/without/end";
    // %C3%A9 is one character in two UTF-8 bytes, so the escapes must be joined as bytes before
    // the conversion to UTF-16. The order of the list is kept.
    EXPECT_EQ(x11::FilePathsOfUriList(list),
              (std::vector<std::u16string>{u"/tmp/x/a b.jpg", u"/tmp/\u00e9t\u00e9", u"/upper/case",
                                           u"/short/form", u"/last/without/end"}));
    EXPECT_TRUE(x11::FilePathsOfUriList("").empty());
}

// ---- Notification icon -------------------------------------------------------------------------

constexpr UINT kTrayMessage = 0x847D;
// Comes back as the wParam of each callback message, where callbacks() checks it.
constexpr UINT kIconId = 119;

class TrayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(mfc_test::MakePopup(owner, RECT{100, 100, 600, 500}));
        // Owns no icon; it is there to show that the host's announcement reaches top-level windows
        // that have nothing in the tray.
        ASSERT_TRUE(mfc_test::MakePopup(other, RECT{700, 100, 900, 300}));
    }
    // The window and the id together name the icon in later calls. The tests keep the returned
    // record and change uFlags before a modify, because the flags say which fields that call
    // takes.
    NOTIFYICONDATAW record() const {
        NOTIFYICONDATAW nid;
        nid.hWnd = owner.m_hWnd;
        nid.uID = kIconId;
        nid.uFlags = NIF_MESSAGE | NIF_TIP;
        nid.uCallbackMessage = kTrayMessage;
        return nid;
    }
    // Reduces the recorded callbacks to their lParam, which carries the mouse message. The id
    // check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a value.
    std::vector<LPARAM> callbacks(const test::Spy& spy) const {
        std::vector<LPARAM> mouse;
        for (const auto& r : spy.records()) {
            EXPECT_EQ(r.wParam, kIconId);
            mouse.push_back(r.lParam);
        }
        return mouse;
    }
    test::Desktop d;
    CWnd owner;
    CWnd other;
};

TEST_F(TrayTest, TheIconDocksKeepsALongTooltipAndReportsClicksToItsOwner) {
    NOTIFYICONDATAW nid = record();
    // The longest tooltip that fits: 127 characters and the terminator.
    const std::u16string tip127(127, u'w');
    std::copy(tip127.begin(), tip127.end(), nid.szTip);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
    // The docked icon is itself a window, found through its owner and id; the handle stays valid
    // across modifies and is checked again after the delete.
    const HWND icon = NotifyIconWindow(owner.m_hWnd, kIconId);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(d.trayIcons(), std::vector<HWND>{icon});
    EXPECT_TRUE(IsWindowVisible(icon));
    EXPECT_EQ(WindowText(icon), tip127);

    // A field filled to the end without its terminator keeps 127 characters.
    nid.uFlags = NIF_TIP;
    std::fill(std::begin(nid.szTip), std::end(nid.szTip), u'x');
    // Only the tip is flagged. The clicks below still arrive as kTrayMessage, so a modify must
    // leave the fields it does not flag alone.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));
    EXPECT_EQ(WindowText(icon), std::u16string(127, u'x'));

    // The spy records just this one message, so other traffic to the owner cannot upset the exact
    // lists compared below.
    auto spy = d.spy(owner.m_hWnd, {kTrayMessage});
    d.clickTrayIcon(icon);
    EXPECT_EQ(callbacks(*spy), (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP}));
    spy->clear();
    d.doubleClickTrayIcon(icon);
    // The second press arrives as WM_LBUTTONDBLCLK in place of another button-down, so an owner
    // sees a complete single click before the double click.
    EXPECT_EQ(callbacks(*spy),
              (std::vector<LPARAM>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));
    spy->clear();
    d.rightClickTrayIcon(icon);
    EXPECT_EQ(callbacks(*spy), (std::vector<LPARAM>{WM_RBUTTONDOWN, WM_RBUTTONUP}));

    // Hidden it stays docked but out of sight; shown again it is back.
    nid.uFlags = NIF_STATE;
    nid.dwState = NIS_HIDDEN;
    // The mask says which bits of dwState count. It stays set for the second modify, where dwState
    // 0 therefore means "clear the hidden bit".
    nid.dwStateMask = NIS_HIDDEN;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));
    EXPECT_FALSE(IsWindowVisible(icon));
    EXPECT_EQ(d.trayIcons(), std::vector<HWND>{icon});
    nid.dwState = 0;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));
    EXPECT_TRUE(IsWindowVisible(icon));

    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &nid));
    EXPECT_FALSE(IsWindow(icon));
    EXPECT_TRUE(d.trayIcons().empty());
    // A deleted icon is unknown again: a modify must not bring it back, and a second delete
    // reports failure.
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, &nid));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, &nid));
}

TEST_F(TrayTest, WithoutAHostTheAddFailsAndANewHostIsAnnouncedToEveryTopLevelWindow) {
    // The number of a registered message is handed out at run time, so it is fetched here and
    // cannot be a constant like kTrayMessage.
    const UINT taskbarCreated = RegisterWindowMessage(u"TaskbarCreated");
    NOTIFYICONDATAW nid = record();
    d.setTrayHost(false);
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, &nid));
    // The failed add must leave no half-made icon behind.
    EXPECT_EQ(NotifyIconWindow(owner.m_hWnd, kIconId), nullptr);

    // Both spies have to be in place before the host returns, because the announcement goes out at
    // that moment.
    auto ownerSpy = d.spy(owner.m_hWnd, {taskbarCreated});
    auto otherSpy = d.spy(other.m_hWnd, {taskbarCreated});
    d.setTrayHost(true);
    EXPECT_EQ(ownerSpy->count(taskbarCreated), 1);
    EXPECT_EQ(otherSpy->count(taskbarCreated), 1);
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));

    // A restart forgets the icons; adding again docks a fresh one.
    d.restartTrayHost();
    // The spies are not cleared in between, so the count is cumulative: one for the host's arrival
    // and one for its restart.
    EXPECT_EQ(ownerSpy->count(taskbarCreated), 2);
    EXPECT_EQ(otherSpy->count(taskbarCreated), 2);
    EXPECT_TRUE(d.trayIcons().empty());
    // The same record is added a second time, which can succeed because the restart dropped the
    // first icon with this id.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
    const HWND icon = NotifyIconWindow(owner.m_hWnd, kIconId);
    EXPECT_EQ(d.trayIcons(), std::vector<HWND>{icon});
}

// The ink of `text` drawn in `font` on `background` in a window of its own (window surfaces
// and memory bitmaps may render a font differently), as a box of pixels.
test::Image inkOf(test::Desktop& d, const std::u16string& text, const LOGFONTW& font,
                  COLORREF background) {
    CWnd sheet;
    EXPECT_TRUE(mfc_test::MakePopup(sheet, RECT{0, 0, 200, 40}));
    // Lets the new window's own painting finish first, so that it cannot wipe out what is drawn
    // directly below.
    d.pumpUntilIdle();
    HDC dc = GetDC(sheet.m_hWnd);
    RECT all{0, 0, 200, 40};
    HBRUSH fill = CreateSolidBrush(background);
    FillRect(dc, &all, fill);
    DeleteObject(fill);
    HFONT f = CreateFontIndirect(&font);
    const HGDIOBJ old = SelectObject(dc, f);
    // With a transparent background only the glyphs change pixels, which the search for ink below
    // depends on.
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, GetSysColor(COLOR_INFOTEXT));
    RECT r{4, 4, 200, 40};
    DrawText(dc, text.c_str(), -1, &r, DT_NOPREFIX);
    // The font must be out of the device context before it is deleted.
    SelectObject(dc, old);
    DeleteObject(f);
    ReleaseDC(sheet.m_hWnd, dc);
    const test::Image shot = d.snapshot(sheet.m_hWnd);
    sheet.DestroyWindow();
    // Starts inside out so that the first ink pixel sets all four sides: ink at 5,9 alone gives
    // 5,9,6,10. Right and bottom are exclusive, hence the + 1 when they grow.
    RECT box{200, 40, 0, 0};
    for (int y = 0; y < 40; ++y) {
        for (int x = 0; x < 200; ++x) {
            if (shot.pixel(x, y) != background) {
                box = RECT{std::min<LONG>(box.left, x), std::min<LONG>(box.top, y),
                           std::max<LONG>(box.right, x + 1), std::max<LONG>(box.bottom, y + 1)};
            }
        }
    }
    std::vector<std::uint8_t> pixels;
    for (int y = box.top; y < box.bottom; ++y) {
        for (int x = box.left; x < box.right; ++x) {
            const COLORREF c = shot.pixel(x, y);
            // Pixels go in as blue, green, red and a full fourth byte, the byte order of 32-bit
            // bitmaps.
            pixels.insert(pixels.end(), {GetBValue(c), GetGValue(c), GetRValue(c), 0xFF});
        }
    }
    return test::Image(box.right - box.left, box.bottom - box.top, pixels);
}

// Dark means a channel average below 128: 200,100,50 adds up to 350 and is dark, 128,128,128 adds
// up to 384 and is not.
bool dark(COLORREF c) {
    return GetRValue(c) + GetGValue(c) + GetBValue(c) < 3 * 128;
}

// Whether the dark pixels of `needle` appear somewhere in `image` (antialiasing may differ a
// little between two renderings of the same text).
bool contains(const test::Image& image, const test::Image& needle) {
    // The bounds keep the needle wholly inside the image; a needle larger than the image gives no
    // position to try, so the result is false.
    for (int y = 0; y + needle.height() <= image.height(); ++y) {
        for (int x = 0; x + needle.width() <= image.width(); ++x) {
            bool same = true;
            for (int v = 0; v < needle.height() && same; ++v) {
                for (int u = 0; u < needle.width() && same; ++u) {
                    // Light pixels have to agree as well as dark ones, otherwise a solid dark area
                    // would match any text.
                    same = dark(image.pixel(x + u, y + v)) == dark(needle.pixel(u, v));
                }
            }
            if (same) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(TrayTest, ABalloonShowsTitleAndTextAtTheWorkAreaCornerUntilTimeOutOrClick) {
    NOTIFYICONDATAW nid = record();
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &nid));
    nid.uFlags = NIF_INFO;
    std::u16string title = u"T";
    std::u16string body = u"hello";
    std::copy(title.begin(), title.end(), nid.szInfoTitle);
    std::copy(body.begin(), body.end(), nid.szInfo);
    nid.uTimeout = 10'000;
    nid.dwInfoFlags = NIIF_INFO;
    // Flagged with NIF_INFO alone, this modify opens the balloon and needs no new tip or callback
    // message.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));
    d.pumpUntilIdle();
    HWND balloon = NotifyIconBalloon(owner.m_hWnd, kIconId);
    ASSERT_NE(balloon, nullptr);
    RECT r{};
    GetWindowRect(balloon, &r);
    // The corner is that of the work area the desktop starts with, as this test sets none.
    EXPECT_EQ(r.right, 1280);
    EXPECT_EQ(r.bottom, 760);
    // The balloon must not take the activation away from the window the user is working in.
    EXPECT_NE(GetActiveWindow(), balloon);

    const test::Image shot = d.snapshot(balloon);
    LOGFONTW bold = StockGuiLogFont();
    bold.lfWeight = FW_BOLD;
    EXPECT_TRUE(contains(shot, inkOf(d, u"T", bold, GetSysColor(COLOR_INFOBK))));
    EXPECT_TRUE(contains(shot, inkOf(d, u"hello", StockGuiLogFont(), GetSysColor(COLOR_INFOBK))));
    // The counter-check: "help" begins like "hello", so a search that was too lenient would find
    // it too.
    EXPECT_FALSE(contains(shot, inkOf(d, u"help", StockGuiLogFont(), GetSysColor(COLOR_INFOBK))));

    // 9,900 ms and then 100 ms reach the 10,000 ms timeout exactly, which pins the moment from
    // both sides.
    d.advance(std::chrono::milliseconds(9'900));
    EXPECT_TRUE(IsWindow(balloon));
    d.advance(std::chrono::milliseconds(100));
    EXPECT_FALSE(IsWindow(balloon));
    EXPECT_EQ(NotifyIconBalloon(owner.m_hWnd, kIconId), nullptr);

    // The unchanged record opens a new balloon, so a timeout ends that balloon only and the icon
    // can show another.
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, &nid));
    balloon = NotifyIconBalloon(owner.m_hWnd, kIconId);
    ASSERT_NE(balloon, nullptr);
    d.click(d.centerOf(balloon));
    EXPECT_FALSE(IsWindow(balloon));
}

// ---- Work area and the taskbar answers ---------------------------------------------------------

TEST_F(TrayTest, TheWorkAreaIsBroadcastAndTheTaskbarQueriesFallBackToIt) {
    auto spy = d.spy(owner.m_hWnd, {WM_SETTINGCHANGE});
    d.setWorkArea(RECT{0, 0, 1280, 760});
    ASSERT_EQ(spy->count(WM_SETTINGCHANGE), 1);
    // Indexing the first record is valid because the ASSERT above has already required exactly
    // one.
    EXPECT_EQ(spy->records()[0].wParam, SPI_SETWORKAREA);
    RECT work{};
    ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(CRect(work), CRect(0, 0, 1280, 760));
    // The origin is off zero this time, so an answer made up of the size alone would show.
    d.setWorkArea(RECT{0, 30, 1200, 800});
    ASSERT_TRUE(SystemParametersInfo(SPI_GETWORKAREA, 0, &work, 0));
    EXPECT_EQ(CRect(work), CRect(0, 30, 1200, 800));

    // There is no taskbar window to find and the position query answers 0, which leaves the work
    // area as the one source for a program placing itself near the tray.
    EXPECT_EQ(FindWindow(u"Shell_TrayWnd", nullptr), nullptr);
    APPBARDATA bar;
    EXPECT_EQ(SHAppBarMessage(ABM_GETTASKBARPOS, &bar), 0u);
    ANIMATIONINFO animation{};
    animation.cbSize = sizeof animation;
    // Set to 1 beforehand so that the 0 expected below can only come from the call.
    animation.iMinAnimate = 1;
    ASSERT_TRUE(SystemParametersInfo(SPI_GETANIMATION, sizeof animation, &animation, 0));
    EXPECT_EQ(animation.iMinAnimate, 0);
    // The low byte of GetVersion is the major version.
    EXPECT_GE(GetVersion() & 0xFF, 5u);

    const test::Image before = d.snapshotScreen();
    const RECT from{100, 100, 600, 500};
    const RECT to{1130, 730, 1280, 760};
    // The call reports success yet draws nothing: the whole screen is compared before and after,
    // with a pump in between so that late painting would be caught.
    EXPECT_TRUE(DrawAnimatedRects(owner.m_hWnd, IDANI_CAPTION, &from, &to));
    d.pumpUntilIdle();
    EXPECT_EQ(d.snapshotScreen().pixels(), before.pixels());
}

}  // namespace
