// The album set's photo selection: its invariants and the arrow-key moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "support/recording_views.h"

namespace {

// Album nodes of plain tiles, no store behind them.
class Selection : public ::testing::Test {
  protected:
    // Builds an album of the given number of photos and hands it to the set. The test keeps plain
    // pointers and deletes neither the album nor its photos.
    CAlbum* addAlbum(int photos) {
        auto* node = new CAlbum(&set);
        set.addAlbum(node, nullptr);
        for (int i = 0; i < photos; ++i)
            node->appendPhoto(new CPhoto);
        return node;
    }
    // Indexes of the selection's photos in `album`, in selection order.
    std::vector<int> picks(CAlbum* album) const {
        std::vector<int> out;
        for (const CAlbumSet::Entry& entry : set.getSelection())
            out.push_back(album->indexOfPhoto(entry.photo));
        return out;
    }
    // Entries are appended in the order given, so the first index becomes the first entry, from
    // which the extending moves measure their range.
    void select(CAlbum* album, std::vector<int> indexes) {
        set.clearSelection();
        for (int i : indexes)
            set.appendSelection(album->getPhoto(i), album);
    }
    // Every photo's flag is set exactly when one entry holds it; each node's count equals its
    // entries.
    void expectInvariants(const std::string& step) {
        // The ASSERT macros return from this helper alone, not from the calling test. A caller
        // that must stop on a breach has to ask HasFatalFailure.
        for (CAlbum* node : set.getAlbums()) {
            int entries = 0;
            for (const CAlbumSet::Entry& entry : set.getSelection())
                entries += entry.album == node ? 1 : 0;
            ASSERT_EQ(node->getSelectedCount(), entries) << step;
            for (CPhoto* photo : node->getPhotos()) {
                // Entries are counted, not just searched for, so that a photo held twice is told
                // apart from one held once.
                const auto held = std::count_if(
                    set.getSelection().begin(), set.getSelection().end(),
                    [photo](const CAlbumSet::Entry& entry) { return entry.photo == photo; });
                ASSERT_LE(held, 1) << step;
                ASSERT_EQ(photo->isSelected(), held == 1) << step;
            }
        }
        // containsAlbum comes first so that an entry whose album has left the set is reported
        // before its pointer is followed. The loops above only compare such pointers.
        for (const CAlbumSet::Entry& entry : set.getSelection())
            ASSERT_TRUE(set.containsAlbum(entry.album) && entry.album->containsPhoto(entry.photo))
                << step;
    }

    // The view must be declared before the set, which is built with it and is destroyed before it.
    photos_test::RecordingMainView view;
    CAlbumSet set{view};
};

TEST_F(Selection, ArrowKeysMoveTheSelectionWithinTheCurrentAlbum) {
    CAlbum* album = addAlbum(10);
    struct Case {
        const char* name;
        std::vector<int> before;
        int key, step;
        bool extend;
        bool moved;
        std::vector<int> after;
    };
    // Targets are clamped to the album: 7 + 5 = 12 becomes 9, and 2 - 4 becomes 0. If the clamped
    // target is where the selection already stands, nothing moves. Extending steps from the last
    // entry and refills the range from the first: {3, 5} with left 4 reaches 5 - 4 = 1 and gives
    // 3, 2, 1, so 5 is dropped and 3 stays the anchor.
    const Case cases[] = {
        {"right on the last", {9}, CAlbumSet::kKeyRight, 1, false, false, {9}},
        {"right past the end", {7}, CAlbumSet::kKeyRight, 5, false, true, {9}},
        {"down a row", {2}, CAlbumSet::kKeyDown, 4, false, true, {6}},
        {"left past the start", {2}, CAlbumSet::kKeyLeft, 4, false, true, {0}},
        {"left on the first", {0}, CAlbumSet::kKeyLeft, 1, false, false, {0}},
        {"up on the first row", {0}, CAlbumSet::kKeyUp, 4, false, false, {0}},
        {"shift+right", {3, 5}, CAlbumSet::kKeyRight, 1, true, true, {3, 4, 5, 6}},
        {"shift+left over the anchor", {3, 5}, CAlbumSet::kKeyLeft, 4, true, true, {3, 2, 1}},
        {"shift+right on the last", {3, 9}, CAlbumSet::kKeyRight, 1, true, false, {3, 9}},
        {"another key", {4}, 0x41, 1, false, false, {4}},
    };
    for (const Case& c : cases) {
        select(album, c.before);
        // The count is taken after select, because the view's record grows across cases and the
        // set-up may add notices of its own.
        const int notices = view.count("selectionChanged");
        EXPECT_EQ(set.moveSelection(c.key, c.step, c.extend), c.moved) << c.name;
        EXPECT_EQ(picks(album), c.after) << c.name;
        EXPECT_EQ(view.count("selectionChanged") > notices, c.moved) << c.name;
        expectInvariants(c.name);
    }
    set.clearSelection();
    // With nothing selected there is no photo to start from, so the move reports false.
    EXPECT_FALSE(set.moveSelection(CAlbumSet::kKeyRight, 1, false));
}

TEST_F(Selection, QueriesTogglesAndDeselections) {
    CAlbum* a = addAlbum(4);
    CAlbum* b = addAlbum(3);
    set.selectPhoto(a->getPhoto(2), a, false, true);
    // With true as the third argument, photo 2 stays selected beside photo 1.
    set.selectPhoto(a->getPhoto(1), a, true, false);
    EXPECT_EQ(set.getCurrentAlbum(), a);
    // The first index follows the order of selection, not of the album: photo 2 was picked before
    // photo 1.
    EXPECT_EQ(set.getFirstSelectedIndex(), 2);
    EXPECT_EQ(set.getSelectedPhoto(1), a->getPhoto(1));
    // Positions count from 0, so 2 is one past the end of two entries. Positions outside the range
    // answer null.
    EXPECT_EQ(set.getSelectedPhoto(2), nullptr);
    EXPECT_EQ(set.getSelectedPhotoAlbum(-1), nullptr);
    // Selecting a selected photo again adds nothing.
    set.selectPhoto(a->getPhoto(1), a, true, false);
    EXPECT_EQ(set.getSelectionCount(), 2);

    // A pick in another album makes it current, the selection kept.
    set.togglePhoto(b->getPhoto(0), b);
    EXPECT_EQ(set.getCurrentAlbum(), b);
    EXPECT_EQ(set.getSelectionCount(), 3);
    set.deselectOutsideCurrent();
    EXPECT_EQ(picks(b), (std::vector<int>{0}));
    expectInvariants("outside current");

    // The second toggle of the same photo takes it out, which leaves the selection empty.
    set.togglePhoto(b->getPhoto(0), b);
    EXPECT_FALSE(set.hasSelection());
    set.selectPhoto(a->getPhoto(3), a, false, false);
    set.selectPhoto(a->getPhoto(0), a, true, false);
    // Photo 0 was added last but stands first in the album, and it is the one kept. Here the
    // album's order decides, unlike in getFirstSelectedIndex above.
    set.keepFirstSelectedOfCurrent();
    EXPECT_EQ(picks(a), (std::vector<int>{0}));
    expectInvariants("first of current");
    EXPECT_TRUE(set.allSelectedModifiable());
}

TEST_F(Selection, RandomSequencesKeepTheInvariants) {
    // A fixed seed makes each run of a build take the same steps, so a failure can be found again
    // by its step number.
    std::mt19937 random(61);
    std::vector<CAlbum*> albums = {addAlbum(6), addAlbum(1), addAlbum(9)};
    // Returns 0 to bound - 1. The bound must be above zero, as a remainder by zero is undefined.
    auto pick = [&](int bound) {
        return static_cast<int>(random() % static_cast<unsigned>(bound));
    };
    for (int step = 0; step < 3000; ++step) {
        CAlbum* album = albums[static_cast<size_t>(pick(static_cast<int>(albums.size())))];
        // Replacement albums can have no photos. The photo is then null, and the calls below must
        // cope with that.
        CPhoto* photo =
            album->getPhotoCount() > 0 ? album->getPhoto(pick(album->getPhotoCount())) : nullptr;
        std::string what;
        switch (pick(7)) {
            case 0:
                what = "select";
                set.selectPhoto(photo, album, pick(2) == 0, pick(2) == 0);
                break;
            case 1:
                what = "toggle";
                set.togglePhoto(photo, album);
                break;
            case 2:
                what = "deselect";
                set.deselectPhoto(album, photo);
                break;
            case 3:
            case 4:
                what = "key";
                // Draws key codes 0x25 to 0x28 and steps of 1 to 4, so a step of zero is not
                // tried.
                set.moveSelection(0x25 + pick(4), 1 + pick(4), pick(2) == 0);
                break;
            case 5:
                what = "outside";
                if (pick(2) == 0)
                    set.deselectOutsideCurrent();
                else
                    set.deselectOutside(album);
                break;
            case 6:
                what = "remove album";
                // The pointer leaves the list before the album leaves the set, so no later step
                // can draw it. Adding a replacement keeps the list at three albums and the draw's
                // bound above zero.
                std::erase(albums, album);
                set.removeAlbum(album);
                albums.push_back(addAlbum(pick(8)));
                break;
        }
        expectInvariants(what + " at step " + std::to_string(step));
        // Stops at the first breach, since later steps would only repeat its consequences.
        if (HasFatalFailure())
            return;
    }
}

}  // namespace
