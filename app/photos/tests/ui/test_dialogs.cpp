// The small dialogs on the headless desktop over the fixture's store mirror: the delete
// confirmations and the "Don't show this again" rule, the album dialogs and their album
// chooser, and the print cart's dialogs.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dialogs_test_support.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/dialog/c_dialog.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "ui/dialogs/c_album_dialogs.h"
#include "ui/dialogs/c_cart_dialogs.h"
#include "ui/dialogs/c_confirm_dialogs.h"
#include "ui/dialogs/dialog_support.h"

using namespace ui;
using photos_ui_test::comboExItems;
using photos_ui_test::itemText;
using photos_ui_test::textOf;

namespace {

// Runs the small dialogs modally: a script receives the dialog's window, checks captions, texts
// and control states, and presses the button that ends the loop. The test then checks the returned
// id and the members the dialog filled in. Scripts given to onModal and message box answers are
// queued before the call or click that opens the window, because that call returns once the window
// is closed. The confirmations share one table of cases, while the album tests first build a small
// tree through the store's cache and wait for it on the event pump.
constexpr int kQuestion = 1110;

using DialogsTest = photos_ui_test::DialogsFixture;

// ---- Confirmations ----

struct ConfirmCase {
    const char* name;
    // A factory rather than a dialog, because each case is run twice, once for Yes and once for
    // No, and each run needs a fresh object.
    std::function<std::unique_ptr<CConfirmDialog>()> make;
    const char16_t* caption;
    const char16_t* question;
    int checkId;  // 0: none
    // Read only when checkId is not 0, so a case without a box can leave it null.
    const char16_t* checkText;
};

// The two photo cases ask the same question and differ in the box: 32968 switches the question off
// for the future, 32967 widens the deletion to the other albums. A new confirmation needs one more
// row here and no change to the test below.
const ConfirmCase kConfirmations[] = {
    {"photo", [] { return std::make_unique<CRemovePhotoDlg>(); }, u"Delete Photos",
     u"Delete the selected photo(s) from this album? (The originals will not be deleted from "
     u"your PC.)",
     32968, u"Don't show this again"},
    {"photo with copies", [] { return std::make_unique<CRemovePhotoWCopiesDialog>(); },
     u"Delete Photos",
     u"Delete the selected photo(s) from this album? (The originals will not be deleted from "
     u"your PC.)",
     32967, u"Also remove from all other albums."},
    {"album", [] { return std::make_unique<CRemoveAlbumDialog>(); }, u"Delete Album",
     u"Are you sure you want to delete this album?", 32966, u"Don't show this again"},
    {"group album", [] { return std::make_unique<CRemoveGroupAlbumDialog>(); }, u"Delete Album",
     u"Are you sure you want to delete this group album? (Group members will no longer have "
     u"access to any of the photos in this group album.)",
     32966, u"Don't show this again"},
    {"album with sub-albums", [] { return std::make_unique<CRemoveAlbumWSubalbumsDialog>(); },
     u"Delete Album", u"Are you sure you want to delete this album and all of its sub-albums?",
     32966, u"Don't show this again"},
    {"contact", [] { return std::make_unique<CRemoveContactDialog>(); }, u"Please Confirm",
     u"Are you sure you want to delete this contact?\n(This contact will not be able to view "
     u"your photos after deletion.)",
     0, nullptr},
};

// Six cases with two buttons each make twelve modal runs. The script checks the texts before it
// presses the button, since the window's controls are gone once the loop has ended.
TEST_F(DialogsTest, EachConfirmationAsksItsQuestionAndAnswersYesOrNo) {
    for (const ConfirmCase& c : kConfirmations) {
        SCOPED_TRACE(c.name);
        for (const int button : {IDOK, IDCANCEL}) {
            auto dialog = c.make();
            // A known start for the box: one click then takes it from 0 to 1, so the check after
            // the run can tell that the click was read back.
            dialog->m_check = 0;
            const INT_PTR result = run(*dialog, [&](HWND w) {
                EXPECT_EQ(caption(w), c.caption);
                EXPECT_EQ(itemText(w, kQuestion), c.question);
                // The contact question has no box. Without this test the script would look up
                // control 0 and compare its text with a null pointer.
                if (c.checkId != 0) {
                    EXPECT_EQ(itemText(w, c.checkId), c.checkText);
                    desktop.clickControl(w, c.checkId);
                }
                EXPECT_EQ(itemText(w, IDOK), u"Yes");
                EXPECT_EQ(itemText(w, IDCANCEL), u"No");
                desktop.clickControl(w, button);
            });
            EXPECT_EQ(result, button);
            // The box's state is read back after Yes and after No alike.
            EXPECT_EQ(dialog->m_check, c.checkId != 0 ? 1 : 0);
        }
    }
}

// The steps build on each other through the one stored preference: No must leave it on, Yes turns
// it off, and the loop after that relies on it being off. They cannot be reordered.
TEST_F(DialogsTest, DontShowAgainCountsOnlyOnYesAndThenSkipsPhotoAndAlbumConfirmations) {
    DsCache* cache = mirror().cache.get();
    const VlPath prefsPath = DsCache::desktopPreferencesDsId(3, 2);
    // The returned script runs later, inside the modal loop, when this call's parameter no longer
    // exists. That is why the inner lambda takes button by value and not by reference.
    auto checkAndPress = [&](int button) {
        return [this, button](HWND w) {
            desktop.clickControl(w, 32968);
            desktop.clickControl(w, button);
        };
    };

    // Checked with No: the preference stays on and nothing is stored.
    CRemovePhotoDlg no;
    // Queued first, because runUnlessDismissed opens the dialog itself and blocks until the script
    // has closed it.
    desktop.onModal(test::AnyWindow(), checkAndPress(IDCANCEL));
    // The fourth argument decides whether the box counts after a Cancel. With true, as here, a
    // checked box closed with No changes nothing; the post-share test passes false, and there the
    // same answer stores the preference.
    EXPECT_EQ(runUnlessDismissed(no, no.m_check, &VlPhotosDesktopPreferences::showRemovePhotoDialog,
                                 true, cache),
              IDCANCEL);
    EXPECT_TRUE(cache->getDesktopPreferences()->showRemovePhotoDialog);
    // Looks for the field's presence and not its value, so writing the unchanged preference back
    // would fail here as well.
    EXPECT_FALSE(
        photos_ui_test::storedFields(mirror(), prefsPath).count("PREF_SHOW_REMOVE_PHOTO_DLG"));

    // Checked with Yes: turned off and stored at once.
    CRemovePhotoDlg yes;
    desktop.onModal(test::AnyWindow(), checkAndPress(IDOK));
    EXPECT_EQ(runUnlessDismissed(yes, yes.m_check,
                                 &VlPhotosDesktopPreferences::showRemovePhotoDialog, true, cache),
              IDOK);
    // Read from the stored record and not from the cache's object, so a change made in memory
    // alone would not pass.
    EXPECT_EQ(photos_ui_test::storedFields(mirror(), prefsPath)["PREF_SHOW_REMOVE_PHOTO_DLG"],
              "0 3 0");

    // From now on neither photo nor album confirmations are shown (a modal loop without a
    // script would fail the test); the copies dialog is not governed by the preference.
    CRemovePhotoDlg photo;
    CRemoveAlbumDialog album;
    // These dialogs are built but get no script. Each is expected to be skipped before its window
    // opens.
    CRemoveGroupAlbumDialog group;
    CRemoveAlbumWSubalbumsDialog subalbums;
    // Goes through the common base, which holds m_check, so one loop covers the four classes
    // although the preference is named after the photo dialog alone.
    for (CConfirmDialog* d :
         std::initializer_list<CConfirmDialog*>{&photo, &album, &group, &subalbums}) {
        // An empty result means that no dialog ran. It differs from IDCANCEL, which a caller would
        // get from a dialog that was shown and answered with No.
        EXPECT_FALSE(runUnlessDismissed(*d, d->m_check,
                                        &VlPhotosDesktopPreferences::showRemovePhotoDialog, true,
                                        cache)
                         .has_value());
    }
    CRemovePhotoWCopiesDialog copies;
    EXPECT_EQ(run(copies, [&](HWND w) { desktop.clickControl(w, IDOK); }), IDOK);
}

// ---- Album dialogs ----

class AlbumDialogsTest : public DialogsTest {
  protected:
    // The user's albums: "Family" with "Trip" under it, "Work", and a group album.
    void makeAlbums() {
        DsCache& cache = *mirror().cache;
        const VlPath root(u"/vl/3/root");
        // The tree is filled by events, so the root is missing until the pump has run. The albums
        // below are created under the root's path.
        ASSERT_TRUE(desktop.pumpUntil([&] { return albums().getRootAlbum() != nullptr; },
                                      std::chrono::seconds(10)));
        const VlPath family = cache.createAlbum(u"Family", false, false, root);
        cache.createAlbum(u"Work", false, false, root);
        cache.createAlbum(u"Shared", false, true, root);
        // Trip is created under Family, so Family has to be in the tree first.
        ASSERT_TRUE(desktop.pumpUntil([&] { return node(u"Family") != nullptr; },
                                      std::chrono::seconds(10)));
        cache.createAlbum(u"Trip", false, false, family);
        // Waits for Trip and Work but not for the group album Shared. A test that needs Shared in
        // the tree has to wait for it itself.
        ASSERT_TRUE(
            desktop.pumpUntil([&] { return node(u"Trip") != nullptr && node(u"Work") != nullptr; },
                              std::chrono::seconds(10)));
    }
    CAlbumSet& albums() { return mirror().albumSet; }
    // Searches depth first and returns the first album with that name, so with duplicates a parent
    // comes before its children and an earlier branch before a later one. A null start means the
    // root. While there is no root yet the answer is null, which lets makeAlbums use this as a
    // wait condition from the beginning.
    CAlbum* node(const std::u16string& name, CAlbum* under = nullptr) {
        if (under == nullptr) {
            under = albums().getRootAlbum();
        }
        if (under == nullptr) {
            return nullptr;
        }
        for (CAlbumCommon* child : under->getChildren()) {
            // The cast is unchecked: the children of this tree are taken to be CAlbum objects.
            auto* album = static_cast<CAlbum*>(child);
            if (album->getName() == name) {
                return album;
            }
            // Here album is not null, so the recursion stays inside this branch and does not start
            // again at the root.
            if (CAlbum* found = node(name, album)) {
                return found;
            }
        }
        return nullptr;
    }
    // Built anew for each dialog so that it picks up the current root, which makeAlbums must have
    // waited for. With no active album the list starts on its first entry, as the tests with a
    // selection of 0 show.
    AlbumChoice choice(CAlbum* active = nullptr) {
        return AlbumChoice{&albums(), albums().getRootAlbum(), nullptr, active};
    }
    // The position in the dialog's list, or -1 (CB_ERR) when nothing is selected.
    static int selection(HWND w) {
        return static_cast<int>(SendMessage(GetDlgItem(w, 1031), CB_GETCURSEL, 0, 0));
    }
};

TEST_F(AlbumDialogsTest, NewAlbumProposesASelectedNameThatTypingReplaces) {
    makeAlbums();
    CNewAlbumDialog dialog(choice(), false, false);
    const INT_PTR result = run(dialog, [&](HWND w) {
        EXPECT_EQ(caption(w), u"New Album");
        HWND edit = GetDlgItem(w, 1030);
        EXPECT_EQ(textOf(edit), u"New Album");
        EXPECT_EQ(GetFocus(), edit);
        DWORD start = 0;
        DWORD end = 0;
        // EM_GETSEL writes both ends of the selection through the two pointers. Start 0 and end 9
        // cover the nine characters of "New Album".
        SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                    reinterpret_cast<LPARAM>(&end));
        EXPECT_EQ(start, 0u);
        EXPECT_EQ(end, 9u);
        EXPECT_EQ(selection(w), 0);
        // Typed without clearing the edit first. Because the proposed name is fully selected the
        // result is "Trip"; otherwise the typed text would be added to the proposal. An album
        // called Trip already exists under Family, and the dialog accepts the name all the same.
        desktop.type(u"Trip");
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(w, IDOK)));
        desktop.key(VK_RETURN);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.m_name, u"Trip");
    // The dialog hands back an index and not an album. The album set still resolves it after the
    // dialog has closed.
    EXPECT_EQ(albums().findAlbumByItemIndex(dialog.m_parentIndex), albums().getRootAlbum());
}

TEST_F(AlbumDialogsTest, ABlankNameDisablesOkAndOkOnItProposesUntitledAlbum) {
    makeAlbums();
    CNewAlbumDialog dialog(choice(), false, false);
    const INT_PTR result = run(dialog, [&](HWND w) {
        HWND edit = GetDlgItem(w, 1030);
        HWND ok = GetDlgItem(w, IDOK);
        // One Delete empties the edit because the dialog opens with the focus there and the whole
        // name selected.
        desktop.key(VK_DELETE);
        EXPECT_EQ(textOf(edit), u"");
        EXPECT_FALSE(IsWindowEnabled(ok));
        // Three spaces count as blank: OK looks at more than the length of the text.
        desktop.type(u"   ");
        EXPECT_FALSE(IsWindowEnabled(ok));
        // OK reached anyway (an accelerator, a script): the name is filled in, the dialog stays.
        SendMessage(w, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(IsWindow(w));
        EXPECT_EQ(textOf(edit), u"Untitled Album");
        DWORD start = 0;
        DWORD end = 0;
        SendMessage(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                    reinterpret_cast<LPARAM>(&end));
        // "Untitled Album" has 14 characters, so a difference of 14 means that the whole proposal
        // is selected and the next typing would replace it.
        EXPECT_EQ(end - start, 14u);
        EXPECT_TRUE(IsWindowEnabled(ok));
        // The second OK finds a name that is not blank and ends the dialog; the first one only
        // filled it in.
        desktop.clickControl(w, IDOK);
    });
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(dialog.m_name, u"Untitled Album");
}

TEST_F(AlbumDialogsTest, ThePlacementChoiceListsTheRootThenAlbumsByDepthWithTheActiveOneChosen) {
    makeAlbums();
    CAlbum* root = albums().getRootAlbum();
    CAlbum* trip = node(u"Trip");
    CNewAlbumDialog dialog(choice(trip), true, false);
    run(dialog, [&](HWND w) {
        const auto items = comboExItems(GetDlgItem(w, 1031));
        // Root, Family, Trip and Work. The group album Shared does not appear as a place for a new
        // album.
        ASSERT_EQ(items.size(), 4u);
        EXPECT_EQ(items[0].text, root->getDisplayName());
        EXPECT_EQ(items[0].indent, 0);
        EXPECT_EQ(items[0].image, getAlbumIconIndex(root));
        // Names and indents are compared as one list, so the order counts too: Trip has to follow
        // its parent Family at once, one level deeper, before Work returns to level 1.
        std::vector<std::pair<std::u16string, int>> rest;
        for (std::size_t i = 1; i < items.size(); ++i) {
            rest.emplace_back(items[i].text, items[i].indent);
        }
        EXPECT_EQ(rest, (std::vector<std::pair<std::u16string, int>>{
                            {u"Family", 1}, {u"Trip", 2}, {u"Work", 1}}));
        EXPECT_EQ(items[2].image, getAlbumIconIndex(trip));
        // The active album Trip is preselected: root is 0, Family 1 and Trip 2.
        EXPECT_EQ(selection(w), 2);
        desktop.clickControl(w, IDCANCEL);
    });
    EXPECT_EQ(albums().findAlbumByItemIndex(2), trip);
}

TEST_F(AlbumDialogsTest, GroupAlbumMoveCopyAndRenameHaveTheirCaptionsAndChoices) {
    makeAlbums();
    CNewAlbumDialog group(choice(), true, true);
    run(group, [&](HWND w) {
        EXPECT_EQ(caption(w), u"New Group Album");
        // A group album offers no choice of parent, so the combo must be absent and not just
        // disabled.
        EXPECT_EQ(GetDlgItem(w, 1031), nullptr);
        EXPECT_EQ(itemText(w, 1030), u"New Album");
        desktop.clickControl(w, IDCANCEL);
    });

    for (const bool move : {true, false}) {
        CMoveCopyPhotosDialog dialog(choice(), move);
        const INT_PTR result = run(dialog, [&](HWND w) {
            EXPECT_EQ(caption(w), move ? u"Move to Album" : u"Copy to Album");
            EXPECT_EQ(itemText(w, 1072), move ? u"Move photos to:" : u"Copy photos to:");
            const auto items = comboExItems(GetDlgItem(w, 1031));
            // The root is left out here, since photos are moved or copied into an album. Family
            // therefore comes first, with indent 0 instead of the 1 it has in the New Album list.
            ASSERT_EQ(items.size(), 3u);
            EXPECT_EQ(items[0].text, u"Family");
            EXPECT_EQ(items[0].indent, 0);
            EXPECT_EQ(selection(w), 0);
            desktop.clickControl(w, IDOK);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(albums().findAlbumByItemIndex(dialog.m_targetIndex), node(u"Family"));
    }

    for (const bool isGroup : {false, true}) {
        CRenameAlbumDlg rename(isGroup);
        // The member works both ways: it supplies the text shown at the start and holds the new
        // name after OK.
        rename.m_name = u"Family";
        const INT_PTR result = run(rename, [&](HWND w) {
            EXPECT_EQ(caption(w), isGroup ? u"Rename Group Album" : u"Rename Album");
            EXPECT_EQ(itemText(w, 1101), u"Family");
            // A single Delete has to disable OK, so this dialog too must open with the old name
            // fully selected.
            desktop.key(VK_DELETE);
            EXPECT_FALSE(IsWindowEnabled(GetDlgItem(w, IDOK)));
            desktop.type(u"Kin");
            desktop.clickControl(w, IDOK);
        });
        EXPECT_EQ(result, IDOK);
        EXPECT_EQ(rename.m_name, u"Kin");
    }
}

// ---- Print cart ----

TEST_F(DialogsTest, AddToCartOffersTheProductsAndChecksTheQuantity) {
    // The values sit on the edges of the range: 0 and 10001 are refused, 10000 is the largest
    // taken, and an empty edit counts as 1.
    struct Case {
        const char16_t* typed;  // nullptr: the edit emptied
        bool taken;
        const char16_t* quantityText;
    };
    const Case cases[] = {{u"0", false, nullptr},
                          {u"10001", false, nullptr},
                          {u"10000", true, u"10000"},
                          {nullptr, true, u"1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quantityText != nullptr ? "taken" : "refused");
        CAddToCartDialog dialog;
        // One product per line, as code, label and price separated by commas. The combo shows the
        // second part, "4x6", and GetProductCode returns the first, "A".
        ASSERT_TRUE(dialog.ParseProductInfo(u"A,4x6,0.29\nB,5x7,0.99\n"));
        // The desktop's record of message boxes grows over the loop's cases, so each case compares
        // with the count it started from.
        const std::size_t boxesBefore = desktop.messageBoxes().size();
        const INT_PTR result = run(dialog, [&](HWND w) {
            EXPECT_EQ(caption(w), u"Order Prints: Add to Cart");
            EXPECT_EQ(itemText(w, 1281), u"Add selected photos to cart:");
            EXPECT_EQ(itemText(w, 1257), u"Size:");
            EXPECT_EQ(itemText(w, 1264), u"Quantity:");
            EXPECT_EQ(dialog.m_combo.GetCount(), 2);
            EXPECT_EQ(dialog.m_combo.GetLBText(0), u"4x6");
            // The second product is the one chosen at the start. The script leaves it alone, which
            // is why the code is B below.
            EXPECT_EQ(dialog.m_combo.GetCurSel(), 1);
            EXPECT_EQ(itemText(w, 1256), u"1");
            SetWindowText(GetDlgItem(w, 1256), c.typed != nullptr ? c.typed : u"");
            if (!c.taken) {
                // The refusal's message box opens inside the click on OK, so its answer has to be
                // waiting already.
                desktop.answerMessageBox(test::AnyWindow(), IDOK);
            }
            desktop.clickControl(w, IDOK);
            if (!c.taken) {
                EXPECT_TRUE(IsWindow(w));
                // A refused quantity leaves the dialog open, and the script has to cancel to end
                // the loop. The IDCANCEL checked below comes from this click.
                desktop.clickControl(w, IDCANCEL);
            }
        });
        if (c.taken) {
            EXPECT_EQ(result, IDOK);
            EXPECT_EQ(dialog.GetProductCode(), u"B");
            EXPECT_EQ(dialog.GetQuantityText(), c.quantityText);
        } else {
            EXPECT_EQ(result, IDCANCEL);
            ASSERT_EQ(desktop.messageBoxes().size(), boxesBefore + 1);
            EXPECT_EQ(desktop.messageBoxes().back().text,
                      u"Please enter a quantity that is greater than 0 and less than 10,001.");
            EXPECT_EQ(desktop.messageBoxes().back().caption, u"Error");
        }
    }
}

TEST_F(DialogsTest, TheCartConfirmationCountsTheItemsAndChecksOutWithZero) {
    const std::pair<int, const char16_t*> cases[] = {
        {1, u"One item has been added successfully to your online cart."},
        {3, u"3 items have been added successfully to your online cart."}};
    // Count 1 has wording of its own, with "One" and a singular; other counts, 3 here, are put in
    // as digits.
    for (const auto& [count, label] : cases) {
        CAddToCartConfirmDialog dialog(count);
        const INT_PTR result = run(dialog, [&](HWND w) {
            EXPECT_EQ(caption(w), u"Order Prints: Add to Cart");
            EXPECT_EQ(itemText(w, 1265), label);
            EXPECT_EQ(itemText(w, 1266), u"Checkout Now!");
            desktop.clickControl(w, 1266);
        });
        // Checkout ends the dialog with 0, which a caller can tell from both IDOK and IDCANCEL.
        EXPECT_EQ(result, 0);
    }
}

}  // namespace
