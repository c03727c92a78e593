// The document's commands: which items an opening menu enables and how it retitles them, where
// each command goes and what it refuses before the store is ready, and the content view's delete,
// cover, rotate, move and log commands over a real store.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "album_menus_fixture.h"
#include "datastore/collection/vl_received_share_info.h"
#include "dialogs_test_support.h"
#include "framework/tests/test_process_util.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/window.h"
#include "platform/ui/menu/c_menu.h"
#include "platform/user_data_folder.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "ui/content/c_right_wnd.h"
#include "ui/content/c_view_wnd.h"
#include "ui/frame/c_photos_doc.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace {

using photos_ui_test::textOf;

// Drives the document's commands end to end and reads the outcome back. A test files albums and
// photos in a store, selects them, gives a pane the focus, then opens the menus or sends a
// command. Selection and focus come before the command because they decide what it acts on, and
// the answer to a dialog or message box is set up before the command that raises it. Store changes
// may land later than the command returns, so tests wait on the stored fields before checking
// them. The helpers read either the menu state after an update or the raw stored record.
class CommandsTest : public photos_ui_test::AlbumMenusFixture {
  protected:
    // The photo view has the focus, as after a click in the grid.
    void photoViewActive() { frame().SetActivePane(contentView().viewWnd()->thumbnailView()); }

    // Opens every popup of menu bar 208 as the frame does and answers the enabled state of
    // each command; the texts the update asks to swap are applied to `texts`.
    std::map<UINT, bool> openMenus(std::vector<std::u16string>* texts = nullptr) {
        CMenu bar;
        EXPECT_TRUE(bar.LoadMenu(208));
        // The callback stands in for the frame's menu: it swaps an entry of `texts` and answers
        // whether the text was there. A caller that passes the same vector again carries the
        // menu's wording forward, so "&Show Comment Badges" turned into "&Hide Comment Badges" is
        // found under its new text by the next call. Without a vector each swap is refused.
        const CPhotosDoc::ReplaceItemText replace = [texts](const std::u16string& from,
                                                            const std::u16string& to) {
            if (texts == nullptr) {
                return false;
            }
            auto it = std::find(texts->begin(), texts->end(), from);
            if (it == texts->end()) {
                return false;
            }
            *it = to;
            return true;
        };
        std::map<UINT, bool> enabled;
        // A bar item that opens no popup gives a null submenu and is skipped.
        for (UINT i = 0; i < bar.GetMenuItemCount(); ++i) {
            CMenu* popup = bar.GetSubMenu(static_cast<int>(i));
            if (popup == nullptr) {
                continue;
            }
            // The update has to run before the states are read; until then the popup shows what
            // the resource was loaded with.
            CPhotosDoc::UpdateMenuPopup(frame(), *popup, replace);
            for (UINT j = 0; j < popup->GetMenuItemCount(); ++j) {
                const UINT id = popup->GetMenuItemID(static_cast<int>(j));
                // GetMenuItemID answers 0 for a separator and -1 for an item that opens a submenu,
                // so neither gets into the map. Commands inside a nested submenu are not visited.
                if (id != 0 && id != static_cast<UINT>(-1)) {
                    // The map holds one state for each id, so a command found in two popups keeps
                    // the state of the later one.
                    enabled[id] = (popup->GetMenuState(id, MF_BYCOMMAND) & MF_GRAYED) == 0;
                }
            }
        }
        return enabled;
    }

    // Read from the store itself: this fixture's result set does not hear of removals.
    bool inStore(const std::u16string& path) { return !stored(VlPath(path)).empty(); }
    // Whether the stored photo names `album` among the albums that file it (a membership
    // taken away stays, marked removed).
    bool filedIn(const std::u16string& path, const VlPath& album) {
        // The field name is built from the album's path, leading slash included: an album at
        // /vl/3/x is looked for under "vm//vl/3/x$files", and a removed membership also has
        // "vm//vl/3/x$files/rm". Copying the UTF-16 units one by one into a narrow string holds
        // only for ASCII paths.
        const std::u16string& text = album.getText();
        const std::string key = "vm/" + std::string(text.begin(), text.end()) + "$files";
        const auto fields = stored(VlPath(path));
        return fields.count(key) != 0 && fields.count(key + "/rm") == 0;
    }
    // An own album under the root, once its node exists.
    CAlbum* ownAlbum(const std::u16string& name) {
        // makeAlbum may answer null when the node is not there yet; the node is then waited for by
        // its name. Album names within one test therefore have to differ, or the lookup could find
        // the wrong one.
        CAlbum* made = makeAlbum(name);
        if (made == nullptr) {
            waitFor([&] { return node(name) != nullptr; });
            made = node(name);
        }
        // EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that
        // returns a value. The caller can still get null.
        EXPECT_NE(made, nullptr) << "no album node";
        return made;
    }
};

// ---- Enable rules
// ---------------------------------------------------------------------------------

TEST_F(CommandsTest, OpeningAMenuEnablesItemsByTheSelectionAndTheAlbum) {
    CAlbum* trip = ownAlbum(u"Trip");
    ASSERT_NE(trip, nullptr);
    CPhoto* a = storePhoto(u"/vl/3/p1", trip);
    CPhoto* b = storePhoto(u"/vl/3/p2", trip);
    ASSERT_TRUE(a != nullptr && b != nullptr);

    struct Case {
        const char* name;
        std::vector<CPhoto*> selected;
        std::map<UINT, bool> expected;
    };
    // Each case names only the commands it is about; others in the menu are not compared. Delete
    // stays enabled with no photo selected because it then applies to the album itself, while
    // commands that need a photo are grey. With two photos, the desktop picture and the album
    // cover go grey again, since each takes a single photo.
    const std::vector<Case> cases = {
        {"nothing selected",
         {},
         {{CPhotosDoc::kAddToCart, false},
          {CPhotosDoc::kDelete, true},
          {CPhotosDoc::kSetAsDesktop, false},
          {CPhotosDoc::kSetAlbumCover, false},
          {CPhotosDoc::kMoveToAlbum, false},
          {CPhotosDoc::kExportPhotos, false},
          {CPhotosDoc::kExportAlbum, true},
          {CPhotosDoc::kSortByDate, true}}},
        {"one own photo",
         {a},
         {{CPhotosDoc::kAddToCart, true},
          {CPhotosDoc::kSetAsDesktop, true},
          {CPhotosDoc::kSetAlbumCover, true},
          {CPhotosDoc::kMoveToAlbum, true},
          {CPhotosDoc::kCopy, true},
          {CPhotosDoc::kRotateRight, true},
          {CPhotosDoc::kExportPhotos, true}}},
        {"two own photos",
         {a, b},
         {{CPhotosDoc::kSetAsDesktop, false},
          {CPhotosDoc::kSetAlbumCover, false},
          {CPhotosDoc::kDelete, true},
          {CPhotosDoc::kCopyToAlbum, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(trip, c.selected);
        photoViewActive();
        const std::map<UINT, bool> enabled = openMenus();
        for (const auto& [id, on] : c.expected) {
            // Guards the at() below, which would throw for a command missing from the menu. Being
            // fatal, it ends the whole test and not just this case.
            ASSERT_TRUE(enabled.count(id)) << id;
            EXPECT_EQ(enabled.at(id), on) << id;
        }
    }
}

// The number after /vl/ in a photo's path tells whose it is in these tests: 3 is the user, 10001
// somebody else. This photo is therefore another user's although it is selected in an album the
// user can see.
TEST_F(CommandsTest, AnotherUsersPhotoGreysDeleteAndTheOwnerOnlyCommands) {
    CAlbum* hike = node(u"Hike");
    ASSERT_NE(hike, nullptr);
    CPhoto* theirs = storePhoto(u"/vl/10001/h1", hike);
    ASSERT_NE(theirs, nullptr);
    select(hike, {theirs});
    photoViewActive();
    const std::map<UINT, bool> enabled = openMenus();
    EXPECT_FALSE(enabled.at(CPhotosDoc::kDelete));
    EXPECT_FALSE(enabled.at(CPhotosDoc::kMoveToAlbum));
    EXPECT_FALSE(enabled.at(CPhotosDoc::kSetAlbumCover));
    EXPECT_FALSE(enabled.at(CPhotosDoc::kRename));
    EXPECT_FALSE(enabled.at(CPhotosDoc::kCut));
    // Copying another user's photo into an album of the user's own stays possible.
    EXPECT_TRUE(enabled.at(CPhotosDoc::kCopy));
    EXPECT_TRUE(enabled.at(CPhotosDoc::kCopyToAlbum));
}

// The menu is loaded afresh, so an update that does nothing leaves its items enabled. Selecting no
// photo gives the check its force: outside import mode Add to Cart, for one, would be grey here.
TEST_F(CommandsTest, InImportModeOpeningAMenuChangesNothing) {
    CAlbum* trip = ownAlbum(u"Trip");
    select(trip, {});
    frame().EnterImportMode();
    desktop.pumpUntilIdle();
    const std::map<UINT, bool> enabled = openMenus();
    for (const auto& [id, on] : enabled) {
        EXPECT_TRUE(on) << id;
    }
}

// An own photo stays selected throughout, and by itself it would enable Copy. Copy being grey at
// first therefore shows that the focused edit decides, not the photo selection.
TEST_F(CommandsTest, WithTheFocusInAnEditCopyFollowsTheTextSelectionAndPasteTheClipboard) {
    CAlbum* trip = ownAlbum(u"Trip");
    CPhoto* a = storePhoto(u"/vl/3/p1", trip);
    select(trip, {a});
    photoViewActive();
    const HWND edit = CreateWindowEx(0, u"Edit", u"caption text", WS_CHILD | WS_VISIBLE, 0, 0, 100,
                                     20, frameHwnd(), nullptr, nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    SetFocus(edit);
    // Paste is expected to be grey, so text left on the clipboard by anything earlier has to go
    // first.
    ui::core::ResetClipboard();

    // Equal start and end mean a bare caret with nothing selected.
    SendMessage(edit, EM_SETSEL, 0, 0);
    std::map<UINT, bool> enabled = openMenus();
    EXPECT_FALSE(enabled.at(CPhotosDoc::kCopy));
    EXPECT_FALSE(enabled.at(CPhotosDoc::kCut));
    EXPECT_FALSE(enabled.at(CPhotosDoc::kPaste));

    // The end position is exclusive: 0 to 7 covers the seven letters of "caption" and leaves the
    // space out.
    SendMessage(edit, EM_SETSEL, 0, 7);
    enabled = openMenus();
    EXPECT_TRUE(enabled.at(CPhotosDoc::kCopy));
    EXPECT_TRUE(enabled.at(CPhotosDoc::kCut));

    // Copy and paste act on the edit's text and the clipboard.
    command(CPhotosDoc::kCopy);
    EXPECT_EQ(GetClipboardText().value_or(u""), u"caption");
    enabled = openMenus();
    EXPECT_TRUE(enabled.at(CPhotosDoc::kPaste));
    // Copying left the selection in place, so Cut takes the same seven letters and " text"
    // remains.
    command(CPhotosDoc::kCut);
    EXPECT_EQ(textOf(edit), u" text");
    // " text" is five characters long, so position 5 is its end and the paste appends there.
    SendMessage(edit, EM_SETSEL, 5, 5);
    command(CPhotosDoc::kPaste);
    EXPECT_EQ(textOf(edit), u" textcaption");
    DestroyWindow(edit);
}

TEST_F(CommandsTest, ToggledTextsFollowThePreferences) {
    CAlbum* trip = ownAlbum(u"Trip");
    select(trip, {});
    std::vector<std::u16string> texts = {u"&Show Comment Badges", u"Show All Contacts",
                                         u"Show Album Properties"};
    // The starting value is read, not assumed, and the expected texts follow from it.
    const bool badges =
        storeMirror().globalPreferences()->getPref(CPhotosDoc::kPrefShowCommentIcons);
    command(CPhotosDoc::kShowCommentBadges);
    EXPECT_EQ(storeMirror().globalPreferences()->getPref(CPhotosDoc::kPrefShowCommentIcons),
              !badges);
    openMenus(&texts);
    // The text offers the opposite of the present state. If badges were shown at the start, the
    // command has just hidden them and the item reads Show; the second command below turns both
    // round again.
    EXPECT_EQ(texts[0], badges ? u"&Show Comment Badges" : u"&Hide Comment Badges");
    command(CPhotosDoc::kShowCommentBadges);
    openMenus(&texts);
    EXPECT_EQ(texts[0], badges ? u"&Hide Comment Badges" : u"&Show Comment Badges");

    // The fixture shows all contacts.
    EXPECT_EQ(texts[1], u"Hide Contacts without Albums");
    command(CPhotosDoc::kShowAllContacts);
    EXPECT_FALSE(storeMirror().globalPreferences()->getPref(CPhotosDoc::kPrefShowAllContacts));
    openMenus(&texts);
    EXPECT_EQ(texts[1], u"Show All Contacts");
    EXPECT_EQ(texts[2], u"Show Album Properties");

    // The properties commands choose the pane's tab; the text follows the tab shown.
    command(CPhotosDoc::kAlbumProperties);
    openMenus(&texts);
    EXPECT_EQ(texts[2], u"Hide Album Properties");
    command(CPhotosDoc::kImageProperties);
    openMenus(&texts);
    EXPECT_EQ(texts[2], u"Show Album Properties");
    command(CPhotosDoc::kAlbumProperties);
    openMenus(&texts);
    EXPECT_EQ(texts[2], u"Hide Album Properties");
}

// ---- Routing
// ----------------------------------------------------------------------------------------

class CommandsBeforeReadyTest : public photos_ui_test::MainWindowFixture {};

// The five store commands come first and must open nothing. The tips dialog at the end raises the
// same counter to 1, which shows that the handler does see dialogs and that the 0 before it means
// something.
TEST_F(CommandsBeforeReadyTest, StoreCommandsWaitForTheStoreWhileViewCommandsWork) {
    finishStartup();
    int dialogs = 0;
    // Cancelling at once keeps a dialog that does open from holding up the test in its modal loop.
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        ++dialogs;
        SendMessage(w, WM_COMMAND, IDCANCEL, 0);
    });
    for (const UINT id : {CPhotosDoc::kNewAlbum, CPhotosDoc::kOptions, CPhotosDoc::kAbout,
                          CPhotosDoc::kMoveToAlbum, CPhotosDoc::kExportPhotos}) {
        frame().SendMessage(WM_COMMAND, id, 0);
        // Pumping after each command lets a dialog opened by a posted message appear before the
        // count is checked.
        desktop.pumpUntilIdle();
    }
    EXPECT_EQ(dialogs, 0);
    frame().SendMessage(WM_COMMAND, CPhotosDoc::kImages, 0);
    desktop.pumpUntilIdle();
    EXPECT_EQ(CViewWnd::currentViewMode(), CViewWnd::kImage);
    // The tips dialog needs nothing from the store.
    frame().SendMessage(WM_COMMAND, CPhotosDoc::kShowTips, 0);
    desktop.pumpUntilIdle();
    EXPECT_EQ(dialogs, 1);
}

TEST_F(CommandsTest, AcceleratorsReachTheirOperations) {
    CAlbum* trip = ownAlbum(u"Trip");
    CPhoto* a = storePhoto(u"/vl/3/p1", trip);
    ASSERT_NE(storePhoto(u"/vl/3/p2", trip), nullptr);  // Ctrl+A has two to select
    select(trip, {a});
    photoViewActive();
    // Keyboard input goes to the window with the focus, so the frame gets it before the keys are
    // pressed.
    SetFocus(frameHwnd());
    struct Case {
        const char* name;
        UINT key;
        std::function<bool()> done;
    };
    const test::Mods ctrl{test::Mod::Ctrl};
    // The order matters, as each case starts from what the one before left. Ctrl+4 first shows the
    // comments pane and then hides it; Ctrl+A raises the selection from one photo to two, and
    // Ctrl+D has those two to clear.
    const std::vector<Case> cases = {
        {"Ctrl+3 images", '3', [] { return CViewWnd::currentViewMode() == CViewWnd::kImage; }},
        {"Ctrl+2 thumbnails", '2',
         [] { return CViewWnd::currentViewMode() == CViewWnd::kThumbnails; }},
        {"Ctrl+4 comments", '4',
         [this] {
             return !contentView().IsRightPaneHidden() &&
                    CRightWnd::currentMode() == CRightWnd::kComments;
         }},
        {"Ctrl+4 again hides the pane", '4', [this] { return contentView().IsRightPaneHidden(); }},
        {"Ctrl+A selects all", 'A', [this] { return albums().getSelectionCount() == 2; }},
        {"Ctrl+D clears", 'D', [this] { return albums().getSelectionCount() == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        desktop.key(c.key, ctrl);
        desktop.pumpUntilIdle();
        EXPECT_TRUE(c.done());
    }
}

// A true answer means the document took the command, even though nothing visible comes of it.
TEST_F(CommandsTest, EmptyCommandsAreConsumed) {
    ui::CDocument* doc = frame().GetActiveDocument();
    ASSERT_NE(doc, nullptr);
    for (const UINT id : {32774u, 32797u, 32801u, 32802u, 32803u, 32804u, 32806u, 32812u}) {
        EXPECT_TRUE(doc->OnCmdMsg(id, 0, nullptr, nullptr)) << id;
    }
}

TEST_F(CommandsTest, ZoomTo100SetsSliderAndView) {
    // Moves the slider away from 100 first; otherwise the final check would hold even if the
    // shortcut did nothing.
    contentView().ZoomStep(-1);
    ASSERT_NE(contentView().zoomSlider().GetPos(), 100);
    SetFocus(frameHwnd());
    desktop.key(VK_BACK, test::Mods{test::Mod::Ctrl});
    desktop.pumpUntilIdle();
    EXPECT_EQ(contentView().zoomSlider().GetPos(), 100);
}

// The zoom shortcuts the View menu shows zoom when pressed as shown: "Ctrl++" is Ctrl with the
// plus sign, which a keyboard gives as Shift and the = key.
TEST_F(CommandsTest, TheZoomShortcutsTheMenuShowsZoom) {
    CMenu bar;
    ASSERT_TRUE(bar.LoadMenu(208));
    const struct {
        UINT id;
        const char16_t* shown;
        UINT key;
        test::Mods mods;
        bool in;
    } cases[] = {
        {CPhotosDoc::kZoomIn, u"Ctrl++", VK_OEM_PLUS, {test::Mod::Ctrl, test::Mod::Shift}, true},
        {CPhotosDoc::kZoomOut, u"Ctrl+-", VK_OEM_MINUS, {test::Mod::Ctrl}, false},
    };
    SetFocus(frameHwnd());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::u16string text;
        bar.GetMenuString(c.id, text, MF_BYCOMMAND);
        // A menu text keeps its shortcut after a tab. Without a tab, find gives npos, adding 1
        // wraps to 0, and the whole text is compared, so an item with no shortcut fails here.
        EXPECT_EQ(text.substr(text.find(u'\t') + 1), c.shown);
        // Read anew for each case: zooming out is measured from where zooming in left the slider.
        // Only the direction counts, not the size of the step.
        const int before = contentView().zoomSlider().GetPos();
        desktop.key(c.key, c.mods);
        desktop.pumpUntilIdle();
        const int after = contentView().zoomSlider().GetPos();
        EXPECT_TRUE(c.in ? after > before : after < before) << before << " to " << after;
    }
}

// ---- Delete, cover, rotate, move, log
// ---------------------------------------------------------------

TEST_F(CommandsTest, DeletingPhotosWithCopiesAsksAboutTheCopiesEvenWhenTheDialogIsOff) {
    // Both passes work on the same store, so each has its own album names and photo paths; reused
    // ones would find what the first pass left behind.
    for (const bool allCopies : {true, false}) {
        SCOPED_TRACE(allCopies ? "all copies" : "this album only");
        CAlbum* trip = ownAlbum(allCopies ? u"TripA" : u"TripB");
        CAlbum* other = ownAlbum(allCopies ? u"OtherA" : u"OtherB");
        const std::u16string single = allCopies ? u"/vl/3/sa" : u"/vl/3/sb";
        const std::u16string shared = allCopies ? u"/vl/3/ca" : u"/vl/3/cb";
        CPhoto* only = storePhoto(single, trip);
        // The second membership is added while the photo is being made, so it is filed in both
        // albums from the start and counts as having a copy elsewhere.
        CPhoto* copied = storePhoto(shared, trip, [&](VlPhoto& photo) {
            photo.addMembership(other->getPath(), VlAlbum::kFiles, 1);
        });
        ASSERT_TRUE(only != nullptr && copied != nullptr);
        desktopPreferences().showRemovePhotoDialog = false;
        const VlPath tripPath = trip->getPath();
        select(trip, {only, copied});
        photoViewActive();

        bool asked = false;
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            // Finding this check box is what tells the question about copies from any other
            // dialog.
            asked = GetDlgItem(w, 32967) != nullptr;
            // Set explicitly in both passes, so the result doesn't depend on how the box starts
            // out.
            SendMessage(GetDlgItem(w, 32967), BM_SETCHECK, allCopies ? BST_CHECKED : 0, 0);
            desktop.clickControl(w, IDOK);
        });
        command(CPhotosDoc::kDelete);
        EXPECT_TRUE(asked);
        // The photo with no copies leaves the store either way. The shared one goes too when all
        // copies are chosen; otherwise its record stays and only its membership in this album is
        // marked removed. The checks after the wait say which part failed if it runs out.
        waitFor([&] {
            return !inStore(single) && (allCopies ? !inStore(shared) : !filedIn(shared, tripPath));
        });
        EXPECT_FALSE(inStore(single));
        EXPECT_EQ(inStore(shared), !allCopies);
        if (!allCopies) {
            EXPECT_FALSE(filedIn(shared, tripPath));
            // Two albums filed the photo before; with this one taken away, the other remains.
            EXPECT_EQ(albumsFiling(shared), 1);
        }
    }
}

TEST_F(CommandsTest, RefusalsAndQuestionsOfDelete) {
    // Another user's photo.
    CAlbum* hike = node(u"Hike");
    CPhoto* theirs = storePhoto(u"/vl/10001/h1", hike);
    select(hike, {theirs});
    photoViewActive();
    desktop.answerMessageBox(test::TextHas(u"You cannot delete other people's photos."), IDOK);
    command(CPhotosDoc::kDelete);
    ASSERT_FALSE(desktop.messageBoxes().empty());
    EXPECT_EQ(desktop.messageBoxes().back().caption, u"Sorry!");
    EXPECT_TRUE(inStore(u"/vl/10001/h1"));
    // The Delete key the views pass on is the same command.
    const size_t boxes = desktop.messageBoxes().size();
    // The box count taken before the key press must grow by exactly one, since the earlier message
    // has the same text and couldn't be told apart.
    desktop.answerMessageBox(test::TextHas(u"You cannot delete other people's photos."), IDOK);
    EXPECT_TRUE(frame().HandleGlobalKey(VK_DELETE, false));
    desktop.pumpUntilIdle();
    EXPECT_EQ(desktop.messageBoxes().size(), boxes + 1);

    // A read-only album of the user's own.
    CAlbum* locked = ownAlbum(u"Locked");
    locked->getStoredAlbum()->setReadOnly(true);
    // With no photo selected, Delete is aimed at the album.
    select(locked, {});
    desktop.answerMessageBox(test::TextHas(u"You cannot delete this album."), IDOK);
    command(CPhotosDoc::kDelete);
    EXPECT_EQ(desktop.messageBoxes().back().text, u"You cannot delete this album.");
    EXPECT_NE(albums().findAlbumByPath(locked->getPath()), nullptr);

    // The user's album root is never deleted: no question, no removal.
    const size_t shown = desktop.messageBoxes().size();
    select(albums().getRootAlbum(), {});
    command(CPhotosDoc::kDelete);
    EXPECT_EQ(desktop.messageBoxes().size(), shown);
    EXPECT_NE(albums().getRootAlbum(), nullptr);

    // An album with a sub-album asks the sub-album question; No keeps it.
    CAlbum* parent = ownAlbum(u"Parent");
    // The pump gives the new sub-album time to reach the tree before its parent is selected.
    storeMirror().createAlbum(u"Child", false, false, parent->getPath());
    desktop.pumpUntilIdle();
    select(parent, {});
    std::u16string question;
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        question = textOf(GetDlgItem(w, 1110));
        desktop.clickControl(w, IDCANCEL);
    });
    command(CPhotosDoc::kDelete);
    EXPECT_EQ(question, u"Are you sure you want to delete this album and all of its sub-albums?");
    EXPECT_TRUE(albums().containsAlbum(parent));
}

TEST_F(CommandsTest, RemovingAReceivedAlbumMarksItAndRestoreClearsTheMark) {
    CAlbum* hike = node(u"Hike");
    ASSERT_NE(hike, nullptr);
    // Ann filed a received-share record of her own in Hike: the user's is still hers to mark.
    auto planted = std::make_unique<VlReceivedShareInfo>();
    // The album now has two received-share records, the user's and Ann's, so marking the wrong one
    // would show.
    planted->addToCollection(*hike->getStoredAlbum(), 10001);
    add(std::move(planted));
    // A record without the field gives an empty value, so the wait below goes on instead of
    // failing on a missing key.
    const auto hidden = [&](const char16_t* record) { return stored(VlPath(record))["hidden"]; };
    select(hike, {});
    desktop.answerMessageBox(test::TextHas(u"Are you sure you want to remove this album?"), IDYES);
    command(CPhotosDoc::kDelete);
    // Waiting for the user's record to change comes first; only then does Ann's unchanged one
    // prove anything. The two stored values differ in their last number, 1 for the removed record
    // and 0 for the other.
    EXPECT_TRUE(waitFor([&] { return hidden(u"/vl/3/recv_info_hike") == "0 3 1"; }));
    EXPECT_EQ(hidden(u"/vl/10001/recv_info_hike"), "0 3 0");
    VlReceivedShareInfo* record = hike->getStoredAlbum()->getReceivedShareInfo(3);
    ASSERT_NE(record, nullptr);
    EXPECT_TRUE(record->isHidden());
    EXPECT_EQ(desktop.messageBoxes().back().caption, u"Delete Album");

    // Restore Removed Albums on the contact's row brings it back.
    CAlbum* ann = node(u"Ann Lee");
    ASSERT_NE(ann, nullptr);
    select(ann, {});
    command(CPhotosDoc::kRestoreRemovedAlbums);
    EXPECT_FALSE(record->isHidden());
}

TEST_F(CommandsTest, SetAsWebAlbumCoverNeedsExactlyOnePhoto) {
    CAlbum* trip = ownAlbum(u"Trip");
    CPhoto* a = storePhoto(u"/vl/3/p1", trip);
    CPhoto* b = storePhoto(u"/vl/3/p2", trip);
    // With two photos the command must warn and leave the cover as it was, which is why the old
    // path is kept for comparison.
    select(trip, {a, b});
    desktop.answerMessageBox(
        test::TextHas(u"Only one image can be selected as the online album cover."), IDOK);
    const VlPath cover = trip->getStoredAlbum()->getCoverPhotoPath();
    command(CPhotosDoc::kSetAlbumCover);
    EXPECT_EQ(desktop.messageBoxes().back().caption, u"Warning");
    EXPECT_EQ(trip->getStoredAlbum()->getCoverPhotoPath(), cover);

    select(trip, {b});
    command(CPhotosDoc::kSetAlbumCover);
    EXPECT_EQ(trip->getStoredAlbum()->getCoverPhotoPath(), VlPath(u"/vl/3/p2"));
    // The checks above read the album object; this one makes sure the cover reached the stored
    // record too.
    const auto fields = photos_ui_test::storedFields(store(), trip->getPath());
    EXPECT_TRUE(fields.count("CoverPhotoPath"));
}

TEST_F(CommandsTest, NewAlbumFromSelectionFilesOwnPhotosAndCopiesOthers) {
    CAlbum* trip = ownAlbum(u"Trip");
    CPhoto* mine = storePhoto(u"/vl/3/p1", trip);
    CAlbum* hike = node(u"Hike");
    CPhoto* theirs = storePhoto(u"/vl/10001/h1", hike);
    ASSERT_TRUE(mine != nullptr && theirs != nullptr);
    select(trip, {mine});
    // Adds the other user's photo to the selection instead of replacing it, so the selection spans
    // two albums; the count of 2 below confirms it.
    albums().selectPhoto(theirs, hike, true, false);
    photoViewActive();
    ASSERT_EQ(albums().getSelectionCount(), 2);
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        SetWindowText(GetDlgItem(w, 1030), u"Fresh");
        desktop.clickControl(w, IDOK);
    });
    command(CPhotosDoc::kNewAlbumFromSelection);
    waitFor([&] { return node(u"Fresh") != nullptr; });
    CAlbum* fresh = node(u"Fresh");
    ASSERT_NE(fresh, nullptr);
    const VlPath freshPath = fresh->getPath();
    // The album's node can exist before the photo is filed in it, so the membership gets a wait of
    // its own.
    waitFor([&] { return filedIn(u"/vl/3/p1", freshPath); });
    EXPECT_TRUE(filedIn(u"/vl/3/p1", freshPath));
    EXPECT_TRUE(filedIn(u"/vl/3/p1", trip->getPath()));
    // Another user's photo is copied, never filed: its own record stays as it was.
    EXPECT_FALSE(filedIn(u"/vl/10001/h1", freshPath));
}

TEST_F(CommandsTest, RotateRightTurnsTheSelectedOwnPhotos) {
    CAlbum* trip = ownAlbum(u"Trip");
    CPhoto* a = storePhoto(u"/vl/3/p1", trip);
    select(trip, {a});
    // The rotation is compared with its earlier value, as a step count: a photo at 0 must be at 1
    // afterwards.
    const int before = a->getStoredPhoto()->getRotation();
    command(CPhotosDoc::kRotateRight);
    EXPECT_EQ(a->getStoredPhoto()->getRotation(), before + 1);
}

TEST_F(CommandsTest, MoveToAlbumMovesTheSelectionIntoTheChosenAlbum) {
    CAlbum* trip = ownAlbum(u"Trip");
    CAlbum* target = ownAlbum(u"Target");
    CPhoto* a = storePhoto(u"/vl/3/p1", trip);
    // Paths, not nodes: the move may rebuild the album nodes.
    const VlPath from = trip->getPath();
    const VlPath to = target->getPath();
    select(trip, {a});
    photoViewActive();
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        // The combo's rows are the album set's item indexes.
        const HWND combo = GetDlgItem(w, 1031);
        const LRESULT count = SendMessage(combo, CB_GETCOUNT, 0, 0);
        // Comparing nodes is still sound here, because the dialog is answered before the move
        // takes place.
        for (int i = 0; i < static_cast<int>(count); ++i) {
            if (albums().findAlbumByItemIndex(i) == target) {
                SendMessage(combo, CB_SETCURSEL, i, 0);
            }
        }
        desktop.clickControl(w, IDOK);
    });
    command(CPhotosDoc::kMoveToAlbum);
    // A move is two changes, the new membership and the old one marked removed, and the wait needs
    // both.
    waitFor([&] { return filedIn(u"/vl/3/p1", to) && !filedIn(u"/vl/3/p1", from); });
    EXPECT_TRUE(filedIn(u"/vl/3/p1", to));
    EXPECT_FALSE(filedIn(u"/vl/3/p1", from));
}

TEST_F(CommandsTest, ShareCommandsOpenTheWizard) {
    CAlbum* trip = ownAlbum(u"Trip");
    select(trip, {});
    for (const UINT id : {CPhotosDoc::kShareAlbum, CPhotosDoc::kShareAlbumsButton}) {
        SCOPED_TRACE(id);
        bool opened = false;
        desktop.onModal(test::AnyWindow(), [&](HWND w) {
            opened = true;
            SendMessage(w, WM_COMMAND, IDCANCEL, 0);
        });
        command(id);
        EXPECT_TRUE(opened);
    }
}

TEST_F(CommandsTest, ShowLogOpensTheLogsFolder) {
    photos_ui_test::StubPrograms stubs;
    stubs.add("xdg-open");
    command(CPhotosDoc::kShowLog);
    // The opener runs as a separate process, so its call is waited for. The fatal checks here and
    // below protect the indexing into `runs`.
    ASSERT_TRUE(desktop.pumpUntil([&] { return !stubs.runs("xdg-open").empty(); },
                                  std::chrono::seconds(30)));
    const auto runs = stubs.runs("xdg-open");
    ASSERT_EQ(runs.size(), 1u);
    ASSERT_EQ(runs[0].size(), 1u);
    const std::u16string folder = GetUserDataFolder().getText();
    EXPECT_EQ(runs[0][0], std::string(folder.begin(), folder.end()));
}

// An opener that is missing or ends in failure: the person is told where the log is kept.
TEST_F(CommandsTest, ShowLogThatCannotOpenTheFolderSaysWhereTheLogIs) {
    const std::u16string log = GetUserDataFolder().getText() + u"/photos.log";
    const std::u16string told = u"The log could not be opened. It is kept in:\n" + log;
    {
        // The inner block ends the stubs' life before the second half, which needs a PATH with no
        // opener.
        photos_ui_test::StubPrograms stubs;
        // This opener is found and started but ends with a non-zero status, so the failure is
        // known only once it has exited; hence the wait below.
        stubs.add("xdg-open", "exit 4\n");
        desktop.answerMessageBox(test::TextHas(u"could not be opened"), IDOK);
        command(CPhotosDoc::kShowLog);
        ASSERT_TRUE(desktop.pumpUntil([&] { return !desktop.messageBoxes().empty(); },
                                      std::chrono::seconds(30)));
        EXPECT_EQ(stubs.runs("xdg-open").size(), 1u);
    }
    // No opener on PATH at all: told at once.
    const char* saved = std::getenv("PATH");
    // Copied into a string because setenv may invalidate the pointer getenv returned.
    const std::string path = saved != nullptr ? saved : "";
    vl_test_process::TempDir empty;
    ::setenv("PATH", empty.path().c_str(), 1);
    desktop.answerMessageBox(test::TextHas(u"could not be opened"), IDOK);
    command(CPhotosDoc::kShowLog);
    ::setenv("PATH", path.c_str(), 1);
    // PATH is put back before this fatal check, since leaving the test early would otherwise pass
    // the empty directory on to later tests. The two boxes are one from each failure, and both
    // must carry the same text.
    ASSERT_EQ(desktop.messageBoxes().size(), 2u);
    for (const auto& box : desktop.messageBoxes()) {
        EXPECT_EQ(box.text, told);
    }
}

}  // namespace
