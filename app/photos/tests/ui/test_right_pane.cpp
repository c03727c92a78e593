// The right-hand pane in the main window: the toggles and the right window's modes, the pane
// base (background, title strip, close button and its tooltip, wheel), the comments pane
// (markup, posting, deleting, states, the read position, the store's notifications while it
// shows and not while hidden), a contact's album and the notice of a new share, the name list of
// the share notices and the view's preferences. The store is user 3's of the light main-window
// fixture; records are placed in it as a sync download would and announced to the store mirror.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "datastore/collection/vl_received_share_info.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/contact/vl_contact.h"
#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "framework/text/vl_text_encoding.h"
#include "main_frame_test_support.h"
#include "main_window_fixture.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_comment_info.h"
#include "model/c_contact_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/comment/vl_comment.h"
#include "photo/comment/vl_comment_status.h"
#include "photo/image/vl_img.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/mfc/c_tool_tip_ctrl.h"
#include "platform/ui/shell/c_ole_data_object.h"
#include "right_pane_test_support.h"
#include "status/vl_photos_status_manager.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_view_wnd.h"
#include "ui/panes/c_comments_mode.h"
#include "ui/panes/c_comments_view.h"
#include "ui/panes/c_right_wnd_view.h"
#include "ui/tray/c_taskbar_notifier.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

// The number after /vl/ in the paths here is the id of the user who owns the record: /vl/3/...
// goes with kMe, and the contact's records further down start with /vl/10001/, which goes with
// kAnn.
constexpr const char16_t* kAlbum = u"/vl/3/trip";
constexpr const char16_t* kPhoto1 = u"/vl/3/p1";
constexpr const char16_t* kPhoto2 = u"/vl/3/p2";
constexpr uint32_t kMe = 3;
constexpr uint32_t kAnn = 10001;

// Tests build on a window that has finished its startup and is ready. They place records in the
// store through the helpers, drive the window through the test desktop, and then read the panes'
// state back.
class RightPaneTest : public photos_ui_test::RightPaneFixture {
  protected:
    // setenv alone need not reach the C library's time conversion, so tzset follows it, and both
    // run before any pane formats a date. Startup has to be finished before the window is made
    // ready.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);  // comment dates are local time
        ::tzset();
        finishStartup();
        becomeReady();
    }
    // The switch is static and outlives a test, so it is cleared here. Left on, it would make the
    // creation of the comments pane fail in a later test of the same process.
    void TearDown() override { CCommentsView::setFailPostButtonForTesting(false); }

    CAlbumSet& albums() { return contentView().albumSet(); }
    // Dereferenced unchecked, as are the toggles below, so these accessors may be called only once
    // the content view has its right window and buttons.
    CRightWnd& right() { return *contentView().rightWnd(); }
    CButtonST& toggle(UINT id) { return *contentView().button(id); }
    // Counts the checked buttons among the three mode toggles. 1 means a single mode is pressed, 0
    // that none is; a 2 would show that switching modes left the earlier toggle down.
    int pressedToggles() {
        int pressed = 0;
        for (UINT id : {CVelmorantDlg::kCommentsToggleId, CVelmorantDlg::kEditToggleId,
                        CVelmorantDlg::kPropertiesToggleId}) {
            pressed += toggle(id).GetCheck() == BST_CHECKED ? 1 : 0;
        }
        return pressed;
    }
    // Looks the view up through the registered mode on each call, so a mode replaced with
    // RegisterMode is followed. Returns null when the mode is of another type, or when it has no
    // view because creating the view failed.
    CCommentsView* commentsView() {
        auto* mode = dynamic_cast<CCommentsMode*>(right().GetMode(CRightWnd::kComments));
        return mode != nullptr ? mode->GetCommentsView() : nullptr;
    }

    // The rank decides the photo's place in the album: ranks 1 and 2 in placeTrip become tile(0)
    // and tile(1). Placing a photo into a second album takes only that album's path.
    void placePhoto(const char16_t* path, const char16_t* album, uint32_t rank) {
        auto photo = std::make_unique<VlPhoto>();
        photo->setPath(VlPath(path));
        photo->addMembership(VlPath(album), VlAlbum::kFiles, rank);
        place(std::move(photo));
    }
    // A comment record as the service stores it, with its change id.
    void placeComment(const char16_t* path, uint32_t author, const std::u16string& name,
                      const char16_t* photo, const std::u16string& text, uint32_t rank,
                      int64_t changeId, int64_t when, const char16_t* album = kAlbum) {
        // The comment is built with an empty text just to get a record with the right fields and
        // album membership. The text, change id and time are then written into a copy of that
        // record.
        VlComment made(author, name, VlPath(album), VlPath(photo), u"", VlAlbum::kComments, rank);
        made.setPath(VlPath(path));
        auto record = std::make_unique<VlRecord>(made.getRecord());
        // Synced text keeps what its writer typed, markup characters included.
        record->getOrCreateField("comment").setString(text);
        record->getOrCreateField("ch").setInt64(changeId);
        VlTimestamp time;
        time.seconds = when;
        record->getOrCreateField("creationTime").setTime(time);
        // Turning the record back into an object takes it through the store's own loading, so the
        // placed comment carries the fields as written above and not as the constructor would have
        // set them.
        std::unique_ptr<VlDatastoreObject> loaded =
            VlDatastoreObject::createFromRecord(std::move(record));
        // A fatal assertion in a void helper returns from the helper alone and the calling test
        // runs on, so callers assert again on what they need, as showTwoComments does with the
        // comment count.
        ASSERT_NE(loaded, nullptr);
        place(std::move(loaded));
    }
    CAlbum* trip() { return albums().findAlbumByPath(VlPath(kAlbum)); }
    // Returns null while Trip is not in the album tree. The tile is looked up afresh each time, so
    // no test holds on to a pointer across a change of the album.
    CPhoto* tile(int index) {
        CAlbum* album = trip();
        return album != nullptr ? album->getPhoto(index) : nullptr;
    }
    // The user's album with two photos, the first showing.
    void placeTrip() {
        // The album and its two photos go in first, then the album is selected in the tree.
        // Pumping until idle lets the selection take effect before the current album is checked.
        placeAlbum(kAlbum, u"Trip");
        placePhoto(kPhoto1, kAlbum, 1);
        placePhoto(kPhoto2, kAlbum, 2);
        ASSERT_NE(trip(), nullptr);
        ASSERT_EQ(trip()->getPhotoCount(), 2);
        ASSERT_NE(albums().tree(), nullptr);
        albums().tree()->SelectAlbumItem(trip());
        desktop.pumpUntilIdle();
        ASSERT_EQ(albums().getCurrentAlbum(), trip());
    }
    // The false replaces the present selection. Passing true there adds to it, which is how a test
    // below gets two photos selected at once.
    void selectOnly(int index) {
        albums().selectPhoto(tile(index), trip(), false, true);
        desktop.pumpUntilIdle();
    }
    // Clicks the toggle as a user would, so the effect depends on the state: a hidden pane opens
    // in comments mode, and a second call hides it again. Tests use that second call to close the
    // pane.
    void openComments() {
        desktop.click(desktop.centerOf(contentView().m_hWnd, CVelmorantDlg::kCommentsToggleId));
        desktop.pumpUntilIdle();
    }
    // A new name of Trip, as the live query announces a changed record.
    void renameTrip(const char16_t* name) {
        // Three steps stand in sequence: the live object gets the new name, the result set saves
        // it, and the mirror is told. The last one is done by hand because no live query runs in
        // the fixture to do it. If Trip is not in the result set the cast gives null and the
        // assertion stops the helper.
        auto* live = dynamic_cast<VlAlbum*>(store().resultSet->getObject(VlPath(kAlbum)));
        ASSERT_NE(live, nullptr);
        live->setDisplayName(name);
        VlResultSet::saveObject(&store().resultSet, *live);
        storeMirror().handleUpdate(live, false);
        desktop.pumpUntilIdle();
    }
};

// The text of the tooltip window shown now, or "" when none shows.
std::u16string shownTipText() {
    // Walks the top-level windows from the top of the z-order down and takes the first visible one
    // of the tooltip class. Tooltip windows may exist while hidden, hence the visibility check.
    // Text longer than 255 characters would be cut by the buffer.
    for (HWND hwnd = GetTopWindow(nullptr); hwnd != nullptr; hwnd = GetWindow(hwnd, GW_HWNDNEXT)) {
        WCHAR name[64] = {};
        GetClassName(hwnd, name, 64);
        if (std::u16string(name) == TOOLTIPS_CLASS && IsWindowVisible(hwnd)) {
            WCHAR text[256] = {};
            GetWindowText(hwnd, text, 256);
            return text;
        }
    }
    return u"";
}

// ---- Toggles and modes -------------------------------------------------------------------------

TEST_F(RightPaneTest, TheCommentsToggleOpensAndClosesThePaneInCommentsMode) {
    ASSERT_TRUE(contentView().IsRightPaneHidden());
    openComments();
    EXPECT_FALSE(contentView().IsRightPaneHidden());
    EXPECT_EQ(CRightWnd::currentMode(), CRightWnd::kComments);
    EXPECT_EQ(toggle(CVelmorantDlg::kCommentsToggleId).GetCheck(), BST_CHECKED);
    EXPECT_EQ(pressedToggles(), 1);
    // The splitter's column 0 is the content to the left of the pane. It must give up exactly the
    // pane's fixed width, so a client area 1000 wide would leave it 1000 - kRightPaneWidth.
    int width = 0;
    int minimum = 0;
    contentView().contentSplitter().GetColumnInfo(0, width, minimum);
    CRect client;
    contentView().GetClientRect(&client);
    EXPECT_EQ(width, client.Width() - CVelmorantDlg::kRightPaneWidth);
    ASSERT_NE(commentsView(), nullptr);
    EXPECT_TRUE(commentsView()->IsWindowVisible());
    EXPECT_EQ(right().GetActiveView(), commentsView());

    // The second click closes the pane. The current mode becomes -1, meaning no mode, while the
    // view itself stays alive and merely hidden, which is why it can still be asked for its
    // visibility.
    openComments();
    EXPECT_TRUE(contentView().IsRightPaneHidden());
    EXPECT_EQ(CRightWnd::currentMode(), -1);
    EXPECT_EQ(pressedToggles(), 0);
    EXPECT_FALSE(commentsView()->IsWindowVisible());
}

// A comments mode that counts how often it is activated and deactivated.
class CountingCommentsMode : public CCommentsMode {
  public:
    using CCommentsMode::CCommentsMode;
    void Activate() override {
        // Counting and then calling the base keeps the mode working as usual, so the pane really
        // opens while the test watches it.
        ++activations;
        CCommentsMode::Activate();
    }
    void Deactivate() override {
        ++deactivations;
        CCommentsMode::Deactivate();
    }
    int activations = 0;
    int deactivations = 0;
};

TEST_F(RightPaneTest, SettingTheShownModeWithoutToggleNeitherHidesNorReactivatesIt) {
    auto counting = std::make_unique<CountingCommentsMode>(&right());
    // RegisterMode takes ownership, so the raw pointer is fetched before the move. It stays valid
    // as long as the right window keeps this mode registered.
    CountingCommentsMode* mode = counting.get();
    right().RegisterMode(std::move(counting));
    openComments();
    ASSERT_EQ(mode->activations, 1);

    // Clearing the toggles first makes the later check meaningful: with none pressed, a call that
    // touched the buttons would show up as a count of 1. The false asks for the mode without
    // toggling, where true on the shown mode would hide the pane.
    contentView().ClearModeButtons();
    contentView().SetRightPaneMode(CRightWnd::kComments, false);
    EXPECT_EQ(mode->activations, 1);
    EXPECT_EQ(mode->deactivations, 0);
    EXPECT_EQ(pressedToggles(), 0);  // the toggles are left as they were
    EXPECT_FALSE(contentView().IsRightPaneHidden());

    // A mode that has not joined the right window leaves everything as it is.
    constexpr int kNoSuchMode = 3;
    contentView().SetRightPaneMode(kNoSuchMode, true);
    EXPECT_EQ(CRightWnd::currentMode(), CRightWnd::kComments);
    EXPECT_EQ(toggle(CVelmorantDlg::kPropertiesToggleId).GetCheck(), BST_UNCHECKED);
}

TEST_F(RightPaneTest, ThePanesCloseButtonHidesThePaneAndAHiddenPaneTakesNoWheel) {
    openComments();
    CCommentsView* view = commentsView();
    ASSERT_NE(view, nullptr);
    // The button carries no text of its own, so the words the user sees come from the tooltip
    // alone.
    EXPECT_EQ(view->closeButton().GetWindowText(), u"");
    desktop.moveTo(desktop.centerOf(view->closeButton().m_hWnd));
    // The cursor rests on the button for 600 ms, by which time the tooltip must be up. Without
    // this wait no tooltip could be expected yet.
    desktop.advance(std::chrono::milliseconds(600));
    EXPECT_EQ(shownTipText(), u"Close panel");
    // The rectangle is taken while the pane is still shown, because the wheel check at the end
    // needs the place where the pane used to be.
    CRect where;
    view->GetWindowRect(&where);
    desktop.click(desktop.centerOf(view->m_hWnd, CRightWndView::kCloseCommand));
    desktop.pumpUntilIdle();
    EXPECT_TRUE(contentView().IsRightPaneHidden());
    EXPECT_EQ(CRightWnd::currentMode(), -1);
    EXPECT_EQ(pressedToggles(), 0);
    // A wheel turn of one notch, -120, at the former centre of the pane must be reported as not
    // taken, so that it can go to whatever is there now.
    EXPECT_FALSE(
        contentView().RoutePaneMouseWheel(0, -120, where.CenterPoint().x, where.CenterPoint().y));
}

// ---- The pane base -----------------------------------------------------------------------------

TEST_F(RightPaneTest, AnEmptyPaneIsTheBackgroundTheTitleStripAndTheCloseButton) {
    openComments();
    CCommentsView& view = *commentsView();
    // The positions below hold for a pane without a vertical bar. With a bar the close button
    // moves to kCloseLeftWithBar, so the test stops here if one shows.
    ASSERT_FALSE(view.verticalBar().visible);
    CRect close;
    view.closeButton().GetWindowRect(&close);
    // GetWindowRect answers in screen coordinates, so they are converted before being compared
    // with positions inside the pane. The expected button is 12 by 12 pixels.
    view.ScreenToClient(&close);
    EXPECT_EQ(close, CRect(190, 4, 202, 16));
    EXPECT_EQ(view.GetHeaderRect(), CRect(4, 9, 184, 59));

    vl_test_process::TempDir dir;
    const std::string shot = dir.file("pane.png");
    const std::string expected = dir.file("expected.png");
    desktop.snapshot(view.m_hWnd).savePng(shot);
    // The script gets the snapshot, the button's left edge of 190 and the name of the picture to
    // write. If it fails there is nothing to compare with, hence the fatal check of its exit code.
    const auto drawn = vl_test_process::run(
        VL_PYTHON,
        {std::string(VL_SOURCE_DIR) + "/tests/oracles/right_pane_base.py", shot, "190", expected});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    // With the AE metric, compare prints the number of differing pixels to its error stream, so
    // "0" there means the pictures agree. The fuzz of 1% lets tiny colour differences pass, and
    // null: throws the difference picture away.
    const auto compared = vl_test_process::run(
        "/usr/bin/compare", {"-metric", "AE", "-fuzz", "1%", shot, expected, "null:"});
    EXPECT_EQ(compared.err, "0") << shot;
}

// ---- The comments pane -------------------------------------------------------------------------

constexpr int64_t kMyTime = 1700000000;
// Fixed times make the printed dates comparable. This one lies 2,000,000 seconds after the user's,
// a little over 23 days, so the two comments cannot share a date.
constexpr int64_t kAnnTime = 1702000000;
// Name and text hold the characters that mean something in markup: &, <, > and quotes. The text
// even copies the form of a delete link, so a pane that failed to escape it would show a second
// link for comment 0.
const std::u16string kForgedAuthor = u"a&b<c>";
const std::u16string kForgedText = u"<b>x</b><a msg=\"0\">X</a>";

class CommentsPaneTest : public RightPaneTest {
  protected:
    // Trip's first photo with the user's comment and the contact's unread one, the pane open
    // on it.
    void showTwoComments() {
        // Both comments are in the store before the photo is selected and the pane opened. The
        // ranks 1 and 2 give the indexes used later: 0 is the user's comment with change id 100, 1
        // is the contact's with change id 205.
        placeTrip();
        placeComment(u"/vl/3/c1", kMe, u"Me & \"I\"", kPhoto1, u"first one", 1, 100, kMyTime);
        placeComment(u"/vl/3/c2", kAnn, kForgedAuthor, kPhoto1, kForgedText, 2, 205, kAnnTime);
        ASSERT_NE(tile(0)->getCommentInfo(), nullptr);
        ASSERT_EQ(tile(0)->getCommentInfo()->getComments().size(), 2u);
        selectOnly(0);
        openComments();
        ASSERT_NE(commentsView(), nullptr);
    }

    // The oracle's markup for the comments, as JSON lines (author, text, time, deletable).
    std::u16string oracleMarkup(const std::string& commentsJson) {
        // Callers pass the comment objects already escaped as JSON and joined by commas; this
        // function adds the surrounding list. The markup is whatever the script prints, and any
        // message on its error stream fails the test.
        vl_test_process::TempDir dir;
        const std::string file = dir.file("case.json");
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the script opens the file.
        std::ofstream(file) << "{\"comments\": [" << commentsJson << "]}";
        const auto result = vl_test_process::run(
            VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/comments_markup.py", file});
        EXPECT_EQ(result.err, "");
        return osUtf8ToWide(result.out);
    }
    // Whether the stored read position of the comments at `status` reaches `changeId` (it is
    // saved asynchronously).
    bool readPositionBecomes(const VlPath& status, int64_t changeId) {
        // Polls for up to ten seconds and reads the record anew from the store session each time,
        // so it sees the saved state and not an object in memory. The match is exact: a position
        // beyond changeId counts as not reached. A missing record simply means another round.
        return desktop.pumpUntil(
            [&] {
                std::unique_ptr<VlDatastoreObject> object;
                auto* read = store().session.getObject(status, object) == 0
                                 ? dynamic_cast<VlCommentStatus*>(object.get())
                                 : nullptr;
                return read != nullptr && read->getChidLastRead() == changeId;
            },
            std::chrono::seconds(10));
    }
    std::vector<std::u16string> commentTexts(int index) {
        std::vector<std::u16string> texts;
        if (CCommentInfo* info = tile(index)->getCommentInfo()) {
            for (const auto& entry : info->getComments()) {
                texts.push_back(entry->comment != nullptr ? entry->comment->getComment() : u"?");
            }
        }
        return texts;
    }
};

TEST_F(CommentsPaneTest, TheMarkupIsTheOraclesWithStoreTextsEscapedAndTheEntryBelowIt) {
    showTwoComments();
    CCommentsView& view = *commentsView();
    EXPECT_EQ(view.GetState(), CCommentsView::kShowingPhoto);
    EXPECT_EQ(view.GetPhoto(), tile(0));
    EXPECT_EQ(view.GetTitle(),
              u"After you share an album, you can exchange real-time comments "
              u"with your friends.");
    // Both comments are deletable, even the contact's, because the album belongs to the user. In
    // the contact's own album, tested further down, that is true of the user's comments only.
    const std::string expected =
        R"({"author": "Me & \"I\"", "text": "first one", "time": 1700000000, "deletable": true},)"
        R"({"author": "a&b<c>", "text": "<b>x</b><a msg=\"0\">X</a>", "time": 1702000000,)"
        R"( "deletable": true})";
    EXPECT_EQ(view.html().GetWindowText(), oracleMarkup(expected));
    // The forged markup is text: no link other than the two delete links exists.
    const std::u16string markup = view.html().GetWindowText();
    // Compares where a complete delete link for comment 0 begins with where the first link of any
    // kind begins. Equal positions mean no forged link stands ahead of it.
    EXPECT_EQ(markup.find(u"<a msg=\"0\">X</a></b>]"), markup.find(u"<a msg="));
    EXPECT_EQ(markup.find(u"<b>x</b>"), std::u16string::npos);

    EXPECT_GT(view.GetHtmlHeight(), 0);
    CRect entry;
    view.entry().GetWindowRect(&entry);
    view.ScreenToClient(&entry);
    // The entry sits under the text: the bottom of the header, 10 pixels, the height of the text,
    // then 28 more. With a header ending at 59 and a text 100 high it would start at 59 + 10 + 100
    // + 28 = 197.
    EXPECT_EQ(entry.top, view.GetHeaderRect().bottom + 10 + view.GetHtmlHeight() + 28);
    EXPECT_EQ(entry.Height(), 60);
}

TEST_F(CommentsPaneTest, EnterPostsCtrlEnterBreaksTheLineAndBlanksPostNothing) {
    showTwoComments();
    CCommentsView& view = *commentsView();
    // Typed keys go to the window with the focus, so the entry takes it first. After the post the
    // focus must still be there, so that the user can go on typing.
    view.entry().SetFocus();
    desktop.type(u"hello");
    desktop.key(VK_RETURN);
    desktop.pumpUntilIdle();
    EXPECT_EQ(view.entry().GetWindowText(), u"");
    EXPECT_EQ(GetFocus(), view.entry().m_hWnd);
    // The fixture has no live query to announce the stored comment back; PostComment says
    // whether it stored one.
    view.entry().SetWindowText(u"  again\r\n");
    EXPECT_TRUE(view.PostComment());
    EXPECT_EQ(view.entry().GetWindowText(), u"");
    // The pane is scrolled to its end so the newest comment and the entry are in view.
    EXPECT_EQ(view.GetScrollY(), std::max(0, view.GetContentHeight() - view.GetClientHeight()));

    desktop.type(u"a");
    // Ctrl+Enter puts a line break into the entry, stored as \r\n in the way of Windows edit
    // controls, and posts nothing.
    desktop.key(VK_RETURN, {ui::test::Mod::Ctrl});
    desktop.type(u"b");
    EXPECT_EQ(view.entry().GetWindowText(), u"a\r\nb");
    // Blank text is tried twice: spaces through the Enter key, then spaces with line breaks and a
    // tab through PostComment, whose false says nothing was stored. Either way the entry ends up
    // empty.
    view.entry().SetWindowText(u"   ");
    desktop.key(VK_RETURN);
    desktop.pumpUntilIdle();
    EXPECT_EQ(view.entry().GetWindowText(), u"");
    view.entry().SetWindowText(u" \r\n\t ");
    EXPECT_FALSE(view.PostComment());
    EXPECT_EQ(view.entry().GetWindowText(), u"");
}

TEST_F(CommentsPaneTest, TabMovesFromTheEntryToThePostButton) {
    showTwoComments();
    CCommentsView& view = *commentsView();
    // Tab moves on from the focused control, so the entry must hold the focus first.
    view.entry().SetFocus();
    desktop.key(VK_TAB);
    EXPECT_EQ(GetFocus(), view.postButton().m_hWnd);
}

TEST_F(CommentsPaneTest, TwoSelectedPhotosAskForOneAndAClosedAlbumSaysCommentsAreDisabled) {
    showTwoComments();
    CCommentsView& view = *commentsView();
    // The true adds the second photo to the selection instead of replacing it. With two selected
    // there is no single photo to comment on, so the entry and the button go away and the text is
    // cleared.
    albums().selectPhoto(tile(1), trip(), true, true);
    desktop.pumpUntilIdle();
    EXPECT_EQ(view.GetState(), CCommentsView::kNoSinglePhoto);
    EXPECT_EQ(view.GetTitle(), u"Select a photo to view comments.");
    EXPECT_FALSE(view.entry().IsWindowVisible());
    EXPECT_FALSE(view.postButton().IsWindowVisible());
    EXPECT_EQ(view.html().GetWindowText(), u"");
    // A height of -1 says there is no laid-out text at all, as opposed to a text of height 0.
    EXPECT_EQ(view.GetHtmlHeight(), -1);

    auto closed = std::make_unique<VlAlbum>();
    closed->setPath(VlPath(u"/vl/3/closed"));
    closed->setDisplayName(u"Closed");
    closed->setAlbumType(6);
    closed->addMembership(VlPath(u"/vl/3/root"), VlAlbum::kCollections, 2);
    // Setting the comments permission to 0 in the album's default set is what closes it. The album
    // is the user's own, so the pane goes by the permission and not by who owns the album.
    closed->getPermissionSet(VlCollectionObject::kDefaultPermsKey).setPermission(u"comments", 0);
    place(std::move(closed));
    placePhoto(u"/vl/3/p3", u"/vl/3/closed", 1);
    CAlbum* node = albums().findAlbumByPath(VlPath(u"/vl/3/closed"));
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->getPhotoCount(), 1);
    albums().tree()->SelectAlbumItem(node);
    desktop.pumpUntilIdle();
    // Selecting the album alone is not enough: the pane reports on a photo, so the album's single
    // photo is selected too.
    albums().selectPhoto(node->getPhoto(0), node, false, true);
    desktop.pumpUntilIdle();
    EXPECT_EQ(view.GetState(), CCommentsView::kCommentsDisabled);
    EXPECT_EQ(view.GetTitle(), u"Comments are disabled for photos in this album.");
}

TEST_F(CommentsPaneTest, DeletingAsksAndYesRemovesTheRecordWhileNoIsIgnored) {
    showTwoComments();
    CCommentsView& view = *commentsView();
    // The answer has to be set up before the message is sent, because the box is modal and would
    // otherwise wait inside SendMessage.
    desktop.answerMessageBox(ui::test::TextHas(u"delete this comment"), IDNO);
    // The last argument is the index of the comment in the shown list. Here 1 is the contact's
    // comment, stored at /vl/3/c2.
    view.SendMessage(CCommentsView::kDeleteCommentMessage, 0xFFFF, 1);
    desktop.pumpUntilIdle();
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_EQ(desktop.messageBoxes()[0].text, u"Are you sure you want to delete this comment?");
    EXPECT_EQ(desktop.messageBoxes()[0].caption, u"Delete Comment");
    EXPECT_EQ(desktop.messageBoxes()[0].type, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_NE(store().resultSet->getObject(VlPath(u"/vl/3/c2")), nullptr);

    // Indexes outside the list ask nothing.
    view.SendMessage(CCommentsView::kDeleteCommentMessage, 0xFFFF, 2);
    view.SendMessage(CCommentsView::kDeleteCommentMessage, 0xFFFF, -1);
    EXPECT_EQ(desktop.messageBoxes().size(), 1u);

    desktop.answerMessageBox(ui::test::TextHas(u"delete this comment"), IDYES);
    view.SendMessage(CCommentsView::kDeleteCommentMessage, 0xFFFF, 1);
    desktop.pumpUntilIdle();
    EXPECT_EQ(desktop.messageBoxes().size(), 2u);
    std::unique_ptr<VlDatastoreObject> gone;
    // getObject returns 0 when it finds the record, so a non-zero result means it is gone from the
    // store itself. The other comment must still be found, which shows that the index picked the
    // right one.
    EXPECT_NE(store().session.getObject(VlPath(u"/vl/3/c2"), gone), 0);
    std::unique_ptr<VlDatastoreObject> kept;
    EXPECT_EQ(store().session.getObject(VlPath(u"/vl/3/c1"), kept), 0);
}

TEST_F(CommentsPaneTest, ShowingAnUnreadCommentStoresItsChangeIdAsTheReadPosition) {
    showTwoComments();
    const VlPath status =
        VlCommentStatus::statusDsId(VlPath(kAlbum), VlPath(kPhoto1), store().session);
    // The contact's comment has change id 205 and the user's has 100, so the read position ends at
    // the higher of the two.
    ASSERT_TRUE(readPositionBecomes(status, 205));
    // Also reads the field as it is stored, past the object's own accessor, to pin down the name
    // and form in which the position is saved.
    const auto fields = main_frame_test::storedFields(store().session, status);
    EXPECT_EQ(main_frame_test::payloadOf(fields, "chidLastRead"), "205");
}

// A comments pane that counts the notifications it is given.
class SpyCommentsView : public CCommentsView {
  public:
    // Each override counts the call and passes it on, so the pane behaves as usual. The function
    // is virtual, so refreshes the base class makes from its own handlers are counted as well.
    void RefreshPane(bool force) override {
        ++refreshes;
        CCommentsView::RefreshPane(force);
    }
    void OnPhotoChanged(CPhoto* photo) override {
        ++others;
        CCommentsView::OnPhotoChanged(photo);
    }
    void OnAlbumUpdated(CAlbum* album) override {
        ++albumUpdates;
        CCommentsView::OnAlbumUpdated(album);
    }
    void OnContactChanged(VlContact* contact) override {
        ++others;
        CCommentsView::OnContactChanged(contact);
    }
    void OnAlbumMemberAdded(VlAlbum* album, VlShareListElem* element) override {
        ++others;
        CCommentsView::OnAlbumMemberAdded(album, element);
    }
    bool OnPhotoAdded(CAlbum* album, CPhoto* photo) override {
        ++others;
        return CCommentsView::OnPhotoAdded(album, photo);
    }
    // The sum is what the hidden-pane check looks at, so a notification newly overridden in this
    // class has to be counted in one of the three fields to be noticed there.
    int calls() const { return refreshes + albumUpdates + others; }

    int refreshes = 0;
    int albumUpdates = 0;
    int others = 0;
};

class SpyCommentsMode : public CCommentsMode {
  public:
    using CCommentsMode::CCommentsMode;

  protected:
    // Gives the mode a spy in place of the ordinary view. The base can reach this override only
    // after construction, since a virtual call made in a base constructor would run the base's own
    // version.
    CCommentsView* MakeCommentsView() override { return new SpyCommentsView(); }
};

TEST_F(CommentsPaneTest, TheShownPaneFollowsTheStoreAndAHiddenOneHearsNothing) {
    right().RegisterMode(std::make_unique<SpyCommentsMode>(&right()));
    placeTrip();
    selectOnly(0);
    openComments();
    auto* view = dynamic_cast<SpyCommentsView*>(commentsView());
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetPhoto(), tile(0));

    // The pane is already open when this comment arrives, and nothing is reselected. The text can
    // get into the markup only through the store's notification.
    placeComment(u"/vl/3/c5", kAnn, u"Ann", kPhoto1, u"nice light", 1, 500, kAnnTime);
    EXPECT_NE(view->html().GetWindowText().find(u"nice light"), std::u16string::npos);
    const VlPath status =
        VlCommentStatus::statusDsId(VlPath(kAlbum), VlPath(kPhoto1), store().session);
    EXPECT_TRUE(readPositionBecomes(status, 500));

    // The count so far is the baseline, since opening the pane and the new comment have caused
    // refreshes already. Only the growth after the rename is of interest.
    const int refreshes = view->refreshes;
    renameTrip(u"Trip to the sea");
    EXPECT_GE(view->albumUpdates, 1);
    EXPECT_GT(view->refreshes, refreshes);

    openComments();  // hides the pane
    ASSERT_TRUE(contentView().IsRightPaneHidden());
    // Zeroed after the pane has been hidden, so calls made while hiding do not count against it.
    // The steps that follow would each concern a shown pane: a comment, a rename, another
    // selection and a new photo.
    view->refreshes = view->albumUpdates = view->others = 0;
    placeComment(u"/vl/3/c6", kAnn, u"Ann", kPhoto1, u"and the sky", 2, 501, kAnnTime);
    renameTrip(u"Trip");
    selectOnly(1);
    placePhoto(u"/vl/3/p3", kAlbum, 3);
    ASSERT_EQ(trip()->getPhotoCount(), 3);
    EXPECT_EQ(view->calls(), 0);
    // Nothing was shown, so nothing was read.
    desktop.pumpUntilIdle();
    std::unique_ptr<VlDatastoreObject> read;
    // The record exists from the earlier reading at 500. The comment with change id 501 came while
    // the pane was hidden, so the position must still be 500.
    ASSERT_EQ(store().session.getObject(status, read), 0);
    EXPECT_EQ(dynamic_cast<VlCommentStatus&>(*read).getChidLastRead(), 500);
}

TEST_F(CommentsPaneTest, AWheelNotchScrollsThePaneFortyPixelsAndOverTheGridReachesTheGrid) {
    placeTrip();
    // Twelve comments of several lines make the content taller than the pane, so the bar appears.
    // Their ranks run from 1 to 12 and their change ids from 10 to 21.
    for (uint32_t i = 0; i < 12; ++i) {
        const std::u16string path = u"/vl/3/m" + osUtf8ToWide(std::to_string(i));
        placeComment(path.c_str(), kMe, u"Me", kPhoto1,
                     u"a comment long enough to take a few lines of the pane", i + 1, 10 + i,
                     kMyTime);
    }
    selectOnly(0);
    openComments();
    CCommentsView& view = *commentsView();
    ASSERT_TRUE(view.verticalBar().visible);
    CRect close;
    view.closeButton().GetWindowRect(&close);
    view.ScreenToClient(&close);
    EXPECT_EQ(close.left, CRightWndView::kCloseLeftWithBar);
    // With the bar showing, the close button moves left and the title ends 3 pixels before it, so
    // neither lies under the bar.
    EXPECT_EQ(view.GetHeaderRect().right, CRightWndView::kCloseLeftWithBar - 3);
    // Starts from the top, so that the one notch below gives exactly 40 whatever position the pane
    // opened at.
    view.ScrollTo(0, 0);
    view.postButton().SetFocus();  // the wheel goes to the focus, and the button's parent
    CRect pane;
    view.GetWindowRect(&pane);
    desktop.wheel(POINT{pane.left + 50, pane.top + 100}, -120);
    desktop.pumpUntilIdle();
    EXPECT_EQ(view.GetScrollY(), 40);

    CPhotosView* grid = CViewWnd::currentView();
    ASSERT_NE(grid, nullptr);
    CRect gridRect;
    grid->GetWindowRect(&gridRect);
    // Watches the grid's window for wheel messages. The focus is put back into the pane first, so
    // the test shows that the position of the cursor decides who scrolls, not the focus.
    auto spy = desktop.spy(grid->m_hWnd, {WM_MOUSEWHEEL});
    view.postButton().SetFocus();
    desktop.wheel(POINT{gridRect.left + 50, gridRect.top + 50}, -120);
    desktop.pumpUntilIdle();
    EXPECT_EQ(view.GetScrollY(), 40);
    EXPECT_EQ(spy->count(WM_MOUSEWHEEL), 1);
}

// Drops on the pane go to the import: files that are no pictures alone are refused; a folder,
// even an empty one, is taken and walked with its sub-folders into the shown album; a picture is
// stored into the shown album.
TEST_F(CommentsPaneTest, DropsOnThePaneImportFoldersAndPicturesIntoTheShownAlbum) {
    placeTrip();
    selectOnly(0);
    openComments();
    CCommentsView& view = *commentsView();
    CRect pane;
    view.GetWindowRect(&pane);
    // The drop helper takes screen coordinates, while the drag handlers below take a point inside
    // the pane. Both name the same spot, 50 right and 150 down.
    const POINT over{pane.left + 50, pane.top + 150};
    vl_test_process::TempDir dir;
    std::filesystem::create_directories(dir.file("Empty"));
    std::filesystem::create_directories(dir.file("Nested/Deep"));
    { std::ofstream(dir.file("b.txt")) << "not a picture"; }
    // The pictures are made by ImageMagick, so the import has real JPEG files to read. One lies
    // two folders deep to show that the walk goes all the way down.
    for (const char* picture : {"a.jpg", "Nested/Deep/c.jpg"}) {
        ASSERT_EQ(std::system(("convert -size 64x48 xc:red " + dir.file(picture)).c_str()), 0);
    }
    const std::u16string text = osUtf8ToWide(dir.file("b.txt"));
    const std::u16string empty = osUtf8ToWide(dir.file("Empty"));
    const std::u16string nested = osUtf8ToWide(dir.file("Nested"));
    const std::u16string picture = osUtf8ToWide(dir.file("a.jpg"));

    struct Case {
        std::vector<std::u16string> files;
        DWORD effect;
    };
    // A text file alone is refused, while one picture among the files is enough for the whole drop
    // to be accepted. A folder is accepted even when empty, so nothing is looked up inside it at
    // this point.
    const Case cases[] = {{{text}, DROPEFFECT_NONE},
                          {{empty}, DROPEFFECT_COPY},
                          {{picture}, DROPEFFECT_COPY},
                          {{text, picture}, DROPEFFECT_COPY}};
    for (const Case& c : cases) {
        COleDataObject data(c.files);
        EXPECT_EQ(view.OnDragEnter(&data, 0, CPoint(50, 150)), c.effect) << c.files.size();
        EXPECT_EQ(view.OnDragOver(&data, 0, CPoint(50, 150)), c.effect) << c.files.size();
        // Ends the drag before the next case begins, so each set of files is judged anew.
        view.OnDragLeave();
    }

    // Whether every import started has ended: a store or walk still queued or running counts.
    auto drained = [&] {
        // Both counts must be zero in the same look. Checking one alone could report the end while
        // work is still waiting in the other. The wait gives up after 30 seconds and returns
        // false.
        return desktop.pumpUntil(
            [&] {
                return VlPhotosStatusManager::instance().getImports() == 0 &&
                       storeMirror().pendingStoreTasks() == 0;
            },
            std::chrono::seconds(30));
    };
    // A drop of the text file alone must leave the album as it was: two photos and no sub-album.
    // The checks wait for the work to end, or they would pass before anything could go wrong.
    desktop.dropFiles(over, {text});
    ASSERT_TRUE(drained());
    desktop.pumpUntilIdle();
    EXPECT_EQ(trip()->getPhotoCount(), 2);
    EXPECT_EQ(trip()->getChildCount(), 0);

    desktop.dropFiles(over, {empty});
    ASSERT_TRUE(drained());
    desktop.pumpUntilIdle();
    EXPECT_EQ(trip()->getPhotoCount(), 2);
    // The empty folder was accepted by the drag, yet no sub-album comes of it.
    EXPECT_EQ(trip()->getChildCount(), 0);

    // The picture with the text file beside it: the picture is stored into Trip.
    desktop.dropFiles(over, {text, picture});
    ASSERT_TRUE(drained());
    desktop.pumpUntilIdle();
    ASSERT_EQ(trip()->getPhotoCount(), 3);
    const VlPhoto* stored = nullptr;
    // The new photo's path is not known to the test, so the photo is found by the file it was
    // imported from. Tiles without a stored photo are passed over.
    for (int i = 0; i < trip()->getPhotoCount(); ++i) {
        const VlPhoto* photo = tile(i)->getStoredPhoto();
        if (photo != nullptr && photo->getImportPath() == VlPath(picture)) {
            stored = photo;
        }
    }
    ASSERT_NE(stored, nullptr);
    std::unique_ptr<VlDatastoreObject> record;
    // Found in the store session, the photo has been saved and is not just a tile in the window.
    EXPECT_EQ(store().session.getObject(stored->getPath(), record), 0);

    // The folder is walked with its sub-folders: an album for it under Trip, one for the
    // sub-folder under that, holding the sub-folder's picture.
    desktop.dropFiles(over, {nested});
    ASSERT_TRUE(drained());
    desktop.pumpUntilIdle();
    ASSERT_EQ(trip()->getChildCount(), 1);
    auto* made = dynamic_cast<CAlbum*>(trip()->getChild(0));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->getName(), u"Nested");
    ASSERT_EQ(made->getChildCount(), 1);
    auto* deep = dynamic_cast<CAlbum*>(made->getChild(0));
    ASSERT_NE(deep, nullptr);
    EXPECT_EQ(deep->getName(), u"Deep");
    EXPECT_EQ(deep->getPhotoCount(), 1);
    // Trip still has its three photos: the nested picture belongs to Deep and is not counted in
    // the album above it.
    EXPECT_EQ(trip()->getPhotoCount(), 3);
}

// ---- The contact's album and the notice of a new share ---------------------------------------

constexpr const char16_t* kMyAddress = u"me@x.org";
constexpr const char16_t* kAnnAddress = u"ann@x.org";
constexpr const char16_t* kHike = u"/vl/10001/hike";
constexpr const char16_t* kHikePhoto = u"/vl/10001/h1";

// User 3 (me@x.org) with the accepted contact Ann (user 10001); Ann's album Hike arrives as a
// sync download brings it.
class ContactPaneTest : public CommentsPaneTest {
  protected:
    // Replaces the base version instead of calling it, because the login name and the contacts
    // must be in place between finishing the startup and becoming ready. The contact set is shared
    // by the whole process, so it is emptied first.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        CContactSet::resetForTests();
        finishStartup();
        storeMirror().setLoginUserName(kMyAddress);
        placeContactGroups();
        placeContact(u"/vl/3/ann", kAnnAddress, kAnn, u"Ann", u"Lee");
        becomeReady([](VlPhotosDesktopGlobalPreferences& global) {
            global.setPref(DsCache::kPrefShowAllContacts, true);
        });
    }
    // Empties the shared contact set again, so that the contact does not turn up in tests that run
    // afterwards.
    void TearDown() override {
        CommentsPaneTest::TearDown();
        CContactSet::resetForTests();
    }

    // Ann's album with the user's received-share record and one photo.
    CAlbum* placeHike() {
        // Returns null if the album did not get into the tree, which callers assert on. The photo
        // becomes index 0 of the album.
        placeReceivedAlbum(kHike, u"Hike");
        placePhoto(kHikePhoto, kHike, 1);
        return albums().findAlbumByPath(VlPath(kHike));
    }
    // An element of Hike's share list: Ann shared it with `recipient`.
    void placeShare(const char16_t* path, const char16_t* recipient, uint32_t rank) {
        // The sharer is the contact in every element, so the tests vary only the recipient, the
        // path and the rank. Each call needs its own path to count as a further element.
        auto element = std::make_unique<VlShareListElem>();
        element->setPath(VlPath(path));
        element->setRecipEmail(recipient);
        element->setSharerEmail(kAnnAddress);
        element->addMembership(VlPath(kHike), VlCollectionObject::kShareList, rank);
        place(std::move(element));
    }
    // Whether the stored received-share record at `record` comes to be marked as told (its
    // save lands from the result set's worker).
    bool markedTold(const VlPath& record) {
        // Waits for the object to say it is marked, then checks that the stored field holds 1 as
        // well. The stored fields are read after the wait because the save finishes later than the
        // call that causes it. A timeout gives false.
        const bool marked = desktop.pumpUntil(
            [&] {
                std::unique_ptr<VlDatastoreObject> object;
                auto* share = store().session.getObject(record, object) == 0
                                  ? dynamic_cast<VlReceivedShareInfo*>(object.get())
                                  : nullptr;
                return share != nullptr && share->isNotified();
            },
            std::chrono::seconds(10));
        const auto fields = main_frame_test::storedFields(store().session, record);
        return marked && main_frame_test::payloadOf(fields, "notified") == "1";
    }
};

TEST_F(ContactPaneTest, InTheContactsAlbumOnlyTheUsersCommentsCanBeDeleted) {
    CAlbum* hike = placeHike();
    ASSERT_NE(hike, nullptr);
    ASSERT_FALSE(hike->isMine());
    ASSERT_EQ(hike->getPhotoCount(), 1);
    placeComment(u"/vl/10001/c1", kMe, u"Me", kHikePhoto, u"mine", 1, 100, kMyTime, kHike);
    placeComment(u"/vl/10001/c2", kAnn, u"Ann", kHikePhoto, u"hers", 2, 101, kAnnTime, kHike);
    albums().tree()->SelectAlbumItem(hike);
    desktop.pumpUntilIdle();
    albums().selectPhoto(hike->getPhoto(0), hike, false, true);
    desktop.pumpUntilIdle();
    openComments();
    CCommentsView& view = *commentsView();
    ASSERT_EQ(view.GetState(), CCommentsView::kShowingPhoto);
    // The album is not the user's, so the contact's comment gets no delete link, while the user's
    // own still does.
    const std::string expected =
        R"({"author": "Me", "text": "mine", "time": 1700000000, "deletable": true},)"
        R"({"author": "Ann", "text": "hers", "time": 1702000000, "deletable": false})";
    EXPECT_EQ(view.html().GetWindowText(), oracleMarkup(expected));

    // A delete message naming Ann's comment is ignored; the user's own asks.
    view.SendMessage(CCommentsView::kDeleteCommentMessage, 0xFFFF, 1);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(desktop.messageBoxes().empty());
    desktop.answerMessageBox(ui::test::TextHas(u"delete this comment"), IDNO);
    view.SendMessage(CCommentsView::kDeleteCommentMessage, 0xFFFF, 0);
    desktop.pumpUntilIdle();
    EXPECT_EQ(desktop.messageBoxes().size(), 1u);
}

TEST_F(ContactPaneTest, AnAlbumSharedByTheContactWhileInTheTrayIsAnnouncedOnceAndMarked) {
    CTaskbarNotifier* notice = frame().notifier(1);
    ASSERT_NE(notice, nullptr);
    // With notifications turned off no notice would appear and the hidden checks would prove
    // nothing, so the setting is asserted first.
    ASSERT_TRUE(frame().showNotifications());
    frame().ShowWindow(SW_HIDE);
    desktop.pumpUntilIdle();
    CAlbum* hike = placeHike();
    ASSERT_NE(hike, nullptr);
    ASSERT_NE(hike->getReceivedShare(), nullptr);
    ASSERT_FALSE(hike->getReceivedShare()->isNotified());
    const VlPath record = hike->getReceivedShare()->getPath();
    // Somebody else's share of the album is no news for the user.
    placeShare(u"/vl/10001/s0", u"bob@x.org", 1);
    EXPECT_EQ(notice->GetState(), CTaskbarNotifier::kHidden);

    // The recipient is now the logged-in user, which is what sets this element apart from the one
    // before. The notice names the contact who shared.
    placeShare(u"/vl/10001/s1", kMyAddress, 2);
    EXPECT_NE(notice->GetState(), CTaskbarNotifier::kHidden);
    EXPECT_EQ(notice->GetText(), u"Ann has sent you photos.  Click here to view them now!");
    ASSERT_TRUE(markedTold(record));

    // The notice is hidden by hand so that a second one could be seen. As the received-share
    // record is marked already, a further element for the same user brings up nothing.
    notice->Hide();
    placeShare(u"/vl/10001/s2", kMyAddress, 3);
    EXPECT_EQ(notice->GetState(), CTaskbarNotifier::kHidden);
}

TEST_F(ContactPaneTest, AnAlbumWhoseShareCameFirstIsAnnouncedOnceWhenItArrives) {
    CTaskbarNotifier* notice = frame().notifier(1);
    ASSERT_NE(notice, nullptr);
    // The download brings Hike's share-list element and the user's record of it before Hike.
    placeShare(u"/vl/10001/s1", kMyAddress, 1);
    // The album is not in the store yet, so an object holding just its path is enough to tie the
    // share record to it.
    VlAlbum stub;
    stub.setPath(VlPath(kHike));
    auto share = std::make_unique<VlReceivedShareInfo>();
    share->addToCollection(stub, 3);
    // The path is copied before the share is moved into the store, since the pointer is empty
    // after the move.
    const VlPath record = share->getPath();
    place(std::move(share));
    EXPECT_EQ(notice->GetState(), CTaskbarNotifier::kHidden);

    auto album = std::make_unique<VlAlbum>();
    album->setPath(VlPath(kHike));
    album->setDisplayName(u"Hike");
    album->setAlbumType(6);
    // The album is the last of the three records to arrive, and its arrival alone must set off the
    // notice. Before it both other records were there and the notice stayed hidden.
    place(std::move(album));
    CAlbum* hike = albums().findAlbumByPath(VlPath(kHike));
    ASSERT_NE(hike, nullptr);
    EXPECT_NE(notice->GetState(), CTaskbarNotifier::kHidden);
    EXPECT_EQ(notice->GetText(), u"Ann has sent you photos.  Click here to view them now!");
    EXPECT_EQ(contentView().albumToReselect(), hike);
    ASSERT_TRUE(markedTold(record));

    // Its record's echo and a further element tell nothing more.
    notice->Hide();
    placeShare(u"/vl/10001/s2", kMyAddress, 2);
    EXPECT_EQ(notice->GetState(), CTaskbarNotifier::kHidden);
}

// ---- Failing creation --------------------------------------------------------------------------

class FailingPaneTest : public photos_ui_test::MainWindowFixture {
  protected:
    FailingPaneTest() : MainWindowFixture(false) {
        // The switch must be on while the window, and with it the pane, is being made, so this
        // constructor creates the window itself. It is switched off right after, so that the
        // failure stays limited to this one window.
        CCommentsView::setFailPostButtonForTesting(true);
        createMainWindow();
        CCommentsView::setFailPostButtonForTesting(false);
    }
};

TEST_F(FailingPaneTest, APaneWhoseControlCannotBeMadeIsNotMadeAndItsModeShowsNoView) {
    finishStartup();
    becomeReady();
    CRightWnd& right = *contentView().rightWnd();
    auto* mode = dynamic_cast<CCommentsMode*>(right.GetMode(CRightWnd::kComments));
    // The mode is registered although its view could not be made, so code that asks a mode for its
    // view must be ready for null.
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->GetCommentsView(), nullptr);
    EXPECT_EQ(right.GetDlgItem(CCommentsView::kViewId), nullptr);
    desktop.click(desktop.centerOf(contentView().m_hWnd, CVelmorantDlg::kCommentsToggleId));
    desktop.pumpUntilIdle();
    // The click still makes comments the current mode, but no view is active and the mode does not
    // count as showing. The current mode by itself therefore does not prove that a pane is
    // visible.
    EXPECT_EQ(CRightWnd::currentMode(), CRightWnd::kComments);
    EXPECT_EQ(right.GetActiveView(), nullptr);
    EXPECT_FALSE(right.IsModeShowing(CRightWnd::kComments));
    // These two calls would normally end in the view. With none there they have to return without
    // touching it, and the second is also given no comment.
    contentView().NotifyRightPaneSelection();
    contentView().OnCommentUpdated(nullptr);
}

// ---- Preferences -------------------------------------------------------------------------------

TEST_F(RightPaneTest, ApplyTakesTheSliderAndThePanesStateAndSaveWritesThemBack) {
    VlPhotosDesktopPreferences& prefs = desktopPreferences();
    // The preferences say that the pane is hidden while the window has it open. Applying them must
    // therefore close it, besides moving the slider.
    prefs.thumbnailSlider = 250;
    prefs.showPropertiesPane = false;
    openComments();
    VlPhotosDesktopGlobalPreferences global;
    contentView().ApplyPreferences(prefs, global);
    desktop.pumpUntilIdle();
    // The position has to reach both the slider and the grid; a slider moved without resizing the
    // thumbnails would fail the second check.
    EXPECT_EQ(contentView().zoomSlider().GetPos(), 250);
    EXPECT_EQ(CViewWnd::currentView()->GetThumbnailSize(), 250);
    EXPECT_TRUE(contentView().IsRightPaneHidden());
    EXPECT_EQ(CRightWnd::currentMode(), -1);

    placeTrip();
    // The pane is opened once more so that saving has something to change: showPropertiesPane was
    // set to false above and must come back true, in comments mode too.
    openComments();
    VlLogger* log = VlLogManager::instance().getLogger(u"photos.velmorantdlg");
    auto appender = std::make_unique<vl_test::CaptureAppender>();
    // The logger takes ownership of the appender, so a raw pointer is kept for reading what it
    // captured.
    vl_test::CaptureAppender* capture = appender.get();
    log->addAppender(std::move(appender));
    log->setLevel(8);
    contentView().SavePreferences();
    // The result is put in a variable before the appenders are removed, since that deletes the
    // capture. The check on it comes after the clean-up, and the logger goes back to its unset
    // level for other tests.
    const bool logged =
        capture->contains(u"SavePreferences Path of currently selected album is /vl/3/trip");
    log->removeAppenders();  // deletes the capture
    log->setLevel(kLogUnset);
    EXPECT_TRUE(logged);
    EXPECT_EQ(prefs.thumbnailSlider, 250);
    EXPECT_EQ(prefs.getAlbumTreeSelection(), VlPath(kAlbum));
    EXPECT_TRUE(prefs.showPropertiesPane);
}

// ---- Banners -----------------------------------------------------------------------------------

bool shown(CWnd* wnd) {
    // Looks at the window's own visible style and not at IsWindowVisible, which would also be
    // false when a parent is hidden. A null window counts as not shown.
    return wnd != nullptr && (wnd->GetStyle() & WS_VISIBLE) != 0;
}

TEST_F(RightPaneTest, TheNewCommentBannerYieldsToShareRequestsAndLeadsToTheUnreadPhoto) {
    placeTrip();
    // The unread comment is on the second photo, so arriving at tile(1) later shows that the
    // search found the comment and did not just take the first photo.
    placeComment(u"/vl/3/c9", kAnn, u"Ann", kPhoto2, u"look", 1, 300, kAnnTime);
    CWnd* requests = contentView().button(CVelmorantDlg::kShareRequestsId);
    CWnd* next = contentView().button(CVelmorantDlg::kNextNewCommentId);

    // Both banners are put into a known state by hand: the requests showing and the new comments
    // hidden. The update must then leave the second hidden even though there is an unread comment.
    next->ShowWindow(SW_HIDE);
    requests->ShowWindow(SW_SHOW);
    contentView().UpdateNewCommentButton(false);
    EXPECT_FALSE(shown(next));
    // Taking the requests banner away must bring up the waiting one in the same call, as nothing
    // else updates it here.
    contentView().UpdatePendingShares();  // nobody waits: the requests banner goes
    EXPECT_FALSE(shown(requests));
    EXPECT_TRUE(shown(next));

    // Selects the photo with the unread comment and opens the pane in comments mode. No box may
    // appear, since that is kept for the case with nothing new.
    contentView().GoToNextNewComment(false);
    desktop.pumpUntilIdle();
    EXPECT_TRUE(desktop.messageBoxes().empty());
    EXPECT_EQ(albums().getSelectionCount(), 1);
    EXPECT_EQ(albums().getSelectedPhoto(0), tile(1));
    EXPECT_FALSE(contentView().IsRightPaneHidden());
    EXPECT_EQ(CRightWnd::currentMode(), CRightWnd::kComments);
    ASSERT_NE(commentsView(), nullptr);
    EXPECT_EQ(commentsView()->GetPhoto(), tile(1));
}

TEST_F(RightPaneTest, WithoutNewCommentsGoingToOneSaysSoUnlessQuiet) {
    desktop.answerMessageBox(ui::test::TextHas(u"no new comments"), IDOK);
    contentView().GoToNextNewComment(false);
    desktop.pumpUntilIdle();
    ASSERT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_EQ(desktop.messageBoxes()[0].text, u"You have no new comments.");
    EXPECT_EQ(desktop.messageBoxes()[0].caption, u"Photos");
    EXPECT_EQ(desktop.messageBoxes()[0].type, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));
    EXPECT_FALSE(shown(contentView().button(CVelmorantDlg::kNextNewCommentId)));
    // The true asks for quiet: still nothing new is found, but the count of boxes stays at 1 and
    // the pane stays hidden.
    contentView().GoToNextNewComment(true);
    desktop.pumpUntilIdle();
    EXPECT_EQ(desktop.messageBoxes().size(), 1u);
    EXPECT_TRUE(contentView().IsRightPaneHidden());
}

// An unread comment arriving shows the new-comments notice only while the user is away from
// the window: in the tray, or another program active.
TEST_F(RightPaneTest, AnUnreadCommentArrivingWhileAwayShowsTheNewCommentsNotice) {
    placeTrip();
    CTaskbarNotifier* notice = frame().notifier(2);
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(frame().showNotifications());
    struct Case {
        const char* where;
        int show;
        bool active;
        bool noticed;
    };
    // Being shown is not enough to suppress the notice: in the third case the window is visible
    // but not active, and the notice must appear as it does from the tray.
    const Case cases[] = {{"shown and active", SW_SHOW, true, false},
                          {"in the tray", SW_HIDE, false, true},
                          {"shown, another window active", SW_SHOW, false, true}};
    int64_t changeId = 400;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        // The case before may have left the notice up, so it is hidden and checked again before
        // the next comment arrives.
        notice->Hide();
        frame().ShowWindow(c.show);
        if (c.active) {
            frame().SetActiveWindow();
        } else {
            SetActiveWindow(nullptr);
        }
        desktop.pumpUntilIdle();
        ASSERT_EQ(notice->GetState(), CTaskbarNotifier::kHidden);
        // Each case gets a comment of its own, /vl/3/n400 to /vl/3/n402, with a rising change id.
        // The comments pane is not opened in this test, so nothing marks them as read in between.
        const std::u16string path = u"/vl/3/n" + osUtf8ToWide(std::to_string(changeId));
        placeComment(path.c_str(), kAnn, u"Ann", kPhoto2, u"look", 1, changeId, kAnnTime);
        ++changeId;
        EXPECT_EQ(notice->GetState() != CTaskbarNotifier::kHidden, c.noticed);
        if (c.noticed) {
            EXPECT_EQ(notice->GetText(), u"You have new comments!");
        }
    }
}

TEST_F(RightPaneTest, CtrlTabFlipsTheContentTabAndTheBackButtonFollows) {
    CWnd* back = contentView().button(CVelmorantDlg::kBackToThumbnailsId);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(contentView().tabStrip().m_nSelected, 0);
    // HandleGlobalKey returns true when it has used the key. The first Ctrl+Tab goes from tab 0 to
    // tab 1 and shows the back button, the second returns to the thumbnails and hides it.
    EXPECT_TRUE(frame().HandleGlobalKey(VK_TAB, true));
    desktop.pumpUntilIdle();
    EXPECT_EQ(contentView().tabStrip().m_nSelected, 1);
    EXPECT_NE(back->GetStyle() & WS_VISIBLE, 0u);
    EXPECT_TRUE(frame().HandleGlobalKey(VK_TAB, true));
    desktop.pumpUntilIdle();
    EXPECT_EQ(contentView().tabStrip().m_nSelected, 0);
    EXPECT_EQ(back->GetStyle() & WS_VISIBLE, 0u);
    EXPECT_EQ(CViewWnd::currentViewMode(), CViewWnd::kThumbnails);
    // A key without a global meaning is reported as not handled, so the caller can pass it on.
    EXPECT_FALSE(frame().HandleGlobalKey('B', true));
}

// ---- Names of the share notices ----------------------------------------------------------------

TEST(FormatNameListTest, NamesFitInFortyCharactersAndTheRestAreCounted) {
    const std::u16string n15a(15, u'a');
    const std::u16string n15b(15, u'b');
    const std::u16string n20a(20, u'c');
    // Two names of 20 make exactly 40, which still fits. The single name of 41 below is the
    // shortest that does not.
    const std::u16string n20b(20, u'd');
    const std::u16string n41(41, u'e');
    struct Case {
        std::vector<std::u16string> names;
        std::u16string expected;
    };
    // The expected texts agree with a limit on the lengths of the names alone, separators left
    // out. In the second case 15 + 15 + 4 + 4 = 38, so all are named. In the third 15 + 15 = 30
    // fits, but another 16 makes 46, so the last two become "2 others". If the first name is
    // already too long nobody is named: the last case gives "2 users", although Bob alone would
    // fit.
    const Case cases[] = {
        {{u"Ann"}, u"Ann has "},
        {{n15a, n15b, u"Carl", u"Dora"}, n15a + u", " + n15b + u", Carl and Dora have "},
        {{n15a, n15b, n15a + u"x", n15b + u"y"}, n15a + u", " + n15b + u" and 2 others have "},
        {{n20a, n20b}, n20a + u" and " + n20b + u" have "},
        {{u"Ann", u"Bob", u"Cy"}, u"Ann, Bob and Cy have "},
        {{n41}, u"1 user has "},
        {{n41, u"Bob"}, u"2 users have "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CVelmorantDlg::FormatNameList(c.names), c.expected) << wideToOsUtf8(c.expected);
    }
}

}  // namespace
