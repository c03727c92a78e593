// The properties pane in the main window: the host with its "Album"/"Image" tabs choosing the
// album pane, the contact pane, the sentence of a tree root or the empty photo pane; the
// notifications it passes on; and the album pane (photo count, header, renaming, visibility,
// the sharing list and its markers, the cover). The store is user 3's of the light main-window
// fixture; records are placed in it as a sync download would and announced to the store mirror.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "datastore/acl/vl_acl.h"
#include "datastore/collection/vl_received_share_info.h"
#include "datastore/collection/vl_share_list_elem.h"
#include "datastore/collection/vl_share_requests.h"
#include "framework/log/vl_log_level.h"
#include "framework/log/vl_log_manager.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "main_frame_test_support.h"
#include "main_window_fixture.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_contact_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "platform/res_lookup.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/core/paint.h"
#include "platform/ui/dialog/message_box.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "right_pane_test_support.h"
#include "ui/content/c_right_wnd.h"
#include "ui/panes/c_album_properties_view.h"
#include "ui/panes/c_contact_properties_view.h"
#include "ui/panes/c_properties_mode.h"
#include "ui/panes/c_properties_view.h"
#include "ui/tree/c_album_tree.h"

using namespace ui;

namespace {

// The log lines expected by the visibility and comments tests spell this path out as /vl/3/trip,
// so a new value here has to be carried into those strings as well.
constexpr const char16_t* kHostAlbum = u"/vl/3/trip";
constexpr const char16_t* kHostPhoto1 = u"/vl/3/p1";
constexpr const char16_t* kHostPhoto2 = u"/vl/3/p2";
constexpr const char16_t* kHostMyAddress = u"me@example.com";
constexpr const char16_t* kHostAnnAddress = u"ann@example.com";
// The paths of the albums Ann shares with the user, such as /vl/10001/other, carry this same
// number as their user part, so the two have to change together.
constexpr uint32_t kHostAnn = 10001;

// A test places records in the store, chooses an album in the tree, opens the pane with a click
// and then reads the controls. The helpers look at an album from two sides: live() gives the
// stored object and node() the tree's album built over it. Anything that goes through host() or
// albumPane() needs the pane to exist, which openProperties() asserts.
class PropsHostTest : public photos_ui_test::RightPaneFixture {
  protected:
    void SetUp() override {
        // The contact set is one shared instance, so contacts left by an earlier test are cleared
        // before this one places its own. TearDown clears it again for the test that follows.
        CContactSet::resetForTests();
        finishStartup();
        // The same address is the sharer in placeShare() and one recipient in the sharing list
        // test, where the entry counts as the user's own because it equals the login name set
        // here.
        storeMirror().setLoginUserName(kHostMyAddress);
        placeContactGroups();
        placeContact(u"/vl/3/ann", kHostAnnAddress, kHostAnn, u"Ann", u"Lee");
        becomeReady([](VlPhotosDesktopGlobalPreferences& global) {
            global.setPref(DsCache::kPrefShowAllContacts, true);
            // No first-album hint over these tests.
            global.setPref(DsCache::kPrefCreatedFirstAlbum, true);
        });
    }
    void TearDown() override {
        TearDownLog();
        // The failing control is a static setting that outlives the fixture. Without the reset to
        // -1, the album panes of later tests in the same process would fail as well.
        CAlbumPropertiesView::setFailControlForTesting(-1);
        CContactSet::resetForTests();
    }

    CAlbumSet& albums() { return contentView().albumSet(); }
    CRightWnd& right() { return *contentView().rightWnd(); }
    // Gives null both when the properties mode is absent, since a dynamic_cast of null is null,
    // and when the mode holds no view. The failing control test relies on that null, so callers
    // that go on to use the result must know that the pane was made.
    CPropertiesView* host() {
        auto* mode = dynamic_cast<CPropertiesMode*>(right().GetMode(CRightWnd::kProperties));
        return mode != nullptr ? mode->GetPropertiesView() : nullptr;
    }
    // Dereferences host() without a check, so it is for use after openProperties() has asserted
    // that the host is there.
    CAlbumPropertiesView& albumPane() { return *host()->albumPane(); }

    // The optional setUp runs on the finished album before it is placed, so its changes are
    // already in the object that the store receives.
    VlAlbum* placeAlbum(const char16_t* path, const char16_t* name,
                        const std::function<void(VlAlbum&)>& setUp = {}) {
        auto album = std::make_unique<VlAlbum>();
        album->setPath(VlPath(path));
        album->setDisplayName(name);
        album->setAlbumType(6);
        album->addMembership(VlPath(u"/vl/3/root"), VlAlbum::kCollections, 1);
        if (setUp) {
            setUp(*album);
        }
        // The raw pointer is taken before the move, because the unique_ptr is empty once place()
        // has the album.
        VlAlbum* made = album.get();
        place(std::move(album));
        return made;
    }
    // The rank gives the photo its position in the album: kHostPhoto1 with rank 1 is getPhoto(0)
    // and kHostPhoto2 with rank 2 is getPhoto(1). Tests that use an index depend on this.
    void placePhoto(const char16_t* path, const char16_t* album, uint32_t rank) {
        auto photo = std::make_unique<VlPhoto>();
        photo->setPath(VlPath(path));
        photo->setSourceSize(640, 480);
        photo->addMembership(VlPath(album), VlAlbum::kFiles, rank);
        place(std::move(photo));
    }
    // An entry of the album's share list.
    void placeShare(const char16_t* path, const char16_t* album, const std::u16string& recipient,
                    uint32_t rank) {
        auto element = std::make_unique<VlShareListElem>();
        element->setPath(VlPath(path));
        element->setRecipEmail(recipient);
        // The sharer is the logged-in user, so these entries stand for shares the user has given,
        // not received.
        element->setSharerEmail(kHostMyAddress);
        element->addMembership(VlPath(album), VlCollectionObject::kShareList, rank);
        place(std::move(element));
    }
    // A new name of the album, as the live query announces a changed record.
    void renameTrip(const char16_t* name) {
        VlAlbum* album = live(kHostAlbum);
        ASSERT_NE(album, nullptr);
        album->setDisplayName(name);
        // The new name is saved in the result set before the mirror is told, so that whoever reads
        // the album because of the notice finds the new name there.
        VlResultSet::saveObject(&store().resultSet, *album);
        storeMirror().handleUpdate(album, false);
        desktop.pumpUntilIdle();
    }
    // An album of the user's (or, with `received`, one of Ann's shared with the user), made a
    // group album when asked, whose members may add photos when `open`.
    CAlbum* placeKindOfAlbum(const char16_t* path, bool group, bool open, bool received) {
        // This local album only serves to build a record. The object that enters the store is
        // created from a copy of that record further down, after the group flag has been written
        // into it.
        VlAlbum made;
        made.setPath(VlPath(path));
        made.setDisplayName(u"Kind");
        made.setAlbumType(6);
        if (!received) {
            made.addMembership(VlPath(u"/vl/3/root"), VlAlbum::kCollections, 1);
        }
        // Members may add photos when the default permissions on "files" include writing. A closed
        // album is left without this entry, which is what separates the sentences 2110 and 2111 in
        // the header test.
        if (open) {
            made.getPermsetMap()[VlCollectionObject::kDefaultPermsKey].setPermission(
                u"files", VlAcl::kRead | VlAcl::kWrite);
        }
        auto record = std::make_unique<VlRecord>(made.getRecord());
        record->getOrCreateField("GroupAlbum").setBool(group);
        std::unique_ptr<VlDatastoreObject> loaded =
            VlDatastoreObject::createFromRecord(std::move(record));
        // A fatal gtest assertion needs a function returning void, and this one returns the album,
        // so the check is an EXPECT and the code below tests the pointer again.
        EXPECT_NE(loaded, nullptr);
        auto* album = dynamic_cast<VlAlbum*>(loaded.get());
        place(std::move(loaded));
        // A received album was given no membership in the user's root. A share info record linked
        // to it is placed instead, after the album that it refers to.
        if (received && album != nullptr) {
            auto share = std::make_unique<VlReceivedShareInfo>();
            share->addToCollection(*album, 3);
            place(std::move(share));
        }
        return node(path);
    }
    CAlbum* node(const char16_t* path) { return albums().findAlbumByPath(VlPath(path)); }
    // The cast gives null for a path that holds another kind of object as well as for one that
    // holds nothing, so callers assert on the result before using it.
    VlAlbum* live(const char16_t* path) {
        return dynamic_cast<VlAlbum*>(store().resultSet->getObject(VlPath(path)));
    }
    // Selects through the tree control, so the pane learns of the album by way of the selection
    // and not by a direct call. The pump lets messages posted by the selection run before the
    // caller looks at the pane.
    void choose(CAlbum* album) {
        ASSERT_NE(album, nullptr);
        ASSERT_NE(albums().tree(), nullptr);
        albums().tree()->SelectAlbumItem(album);
        desktop.pumpUntilIdle();
    }
    // The album goes in before the photos that name it as their collection, and it is chosen last,
    // so the selection finds both photos in place.
    void placeTrip() {
        placeAlbum(kHostAlbum, u"Trip");
        placePhoto(kHostPhoto1, kHostAlbum, 1);
        placePhoto(kHostPhoto2, kHostAlbum, 2);
        ASSERT_NE(node(kHostAlbum), nullptr);
        choose(node(kHostAlbum));
    }
    // Clicks the button in the content view as a user would. It is a toggle, so a test calls this
    // at most once. IsWindowVisible also takes the parents into account, so the check fails if the
    // right window stays hidden.
    void openProperties() {
        desktop.click(desktop.centerOf(contentView().m_hWnd, CVelmorantDlg::kPropertiesToggleId));
        desktop.pumpUntilIdle();
        ASSERT_NE(host(), nullptr);
        ASSERT_TRUE(host()->IsWindowVisible());
    }
    // Looks at the window's own style bit and, unlike IsWindowVisible, not at its parents. It
    // therefore tells whether the pane wants a control shown. A control that was never created
    // counts as hidden.
    bool visible(CWnd& wnd) { return wnd.m_hWnd != nullptr && (wnd.GetStyle() & WS_VISIBLE) != 0; }
    // Walks the kinds from 0 up to kNoPane, which serves as the end mark. Comparing the result
    // with a list of one kind thus also proves that the other panes are hidden.
    std::vector<int> shownPanes() {
        std::vector<int> kinds;
        for (int kind = 0; kind < CPropertiesView::kNoPane; ++kind) {
            if (visible(*host()->GetPaneByKind(kind))) {
                kinds.push_back(kind);
            }
        }
        return kinds;
    }
    // Whether the store's record, decoded, names the album `name` (ASCII) within 5 s: the name
    // is saved off the UI thread.
    bool storedNameBecomes(const char16_t* path, const std::string& name) {
        // The stored payload is compared as lower-case hex, two digits for each byte, high half
        // first. "Trip" has the bytes 54 72 69 70 and becomes "54726970". The unsigned char keeps
        // the shift and the index from going negative.
        std::string hex;
        for (unsigned char c : name) {
            static const char* digits = "0123456789abcdef";
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        // Reads the stored "dn" field afresh at each call, so the same test serves as the
        // condition to wait for and, after the wait ends by success or timeout, as the result.
        auto matches = [&] {
            return main_frame_test::payloadOf(
                       main_frame_test::storedFields(store().session, VlPath(path)), "dn") == hex;
        };
        desktop.pumpUntil(matches, std::chrono::seconds(5));
        return matches();
    }
    // Records what the stored album's setters trace while the test runs.
    void captureAlbumLog() {
        VlLogger* log = VlLogManager::instance().getLogger(u"photo.vlalbum");
        auto appender = std::make_unique<vl_test::CaptureAppender>();
        // The logger takes ownership of the appender in the next step, so a plain pointer is kept
        // for reading the captured lines.
        m_albumLog = appender.get();
        log->addAppender(std::move(appender));
        log->setLevel(8);
    }
    bool albumLogHas(const std::u16string& line) {
        return m_albumLog != nullptr && m_albumLog->contains(line);
    }
    // Does nothing when no capture was started. Otherwise the appender and the level are taken off
    // the logger, which is shared beyond this test, and the pointer is cleared because its owner
    // has let the appender go.
    void TearDownLog() {
        if (m_albumLog != nullptr) {
            VlLogger* log = VlLogManager::instance().getLogger(u"photo.vlalbum");
            log->removeAppenders();
            log->setLevel(kLogUnset);
            m_albumLog = nullptr;
        }
    }
    // Not owned here. It is set from captureAlbumLog() until TearDownLog(), and null means that
    // nothing is being captured.
    vl_test::CaptureAppender* m_albumLog = nullptr;
};

// ---- The host ----------------------------------------------------------------------------------

TEST_F(PropsHostTest, AnAlbumShowsTheAlbumPaneAndEachRootItsSentenceEveryTimeItIsChosen) {
    placeTrip();
    openProperties();
    EXPECT_EQ(shownPanes(), std::vector<int>{CPropertiesView::kAlbumPane});
    EXPECT_EQ(albumPane().GetAlbum(), node(kHostAlbum));
    EXPECT_EQ(host()->tabs().GetTabText(0), u"Album");
    EXPECT_EQ(host()->tabs().GetTabText(1), u"Image");

    struct Case {
        CAlbum* root;
        UINT sentence;
    };
    const std::vector<Case> cases = {
        {albums().getRootAlbum(), 2102},          {albums().getContactsRoot(), 2103},
        {albums().getGroupRoot(), 2104},          {albums().getOwnGroupsRoot(), 2105},
        {albums().getReceivedGroupsRoot(), 2106},
    };
    int chosen = 0;
    // Twice round: the same pane answers each root with its own sentence again.
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            // A root may be missing from the album set. It is skipped here, and the count after
            // the loops makes sure that the test has not skipped them all.
            if (c.root == nullptr) {
                continue;
            }
            choose(c.root);
            ++chosen;
            SCOPED_TRACE(c.sentence);
            EXPECT_EQ(shownPanes(), std::vector<int>{CPropertiesView::kNonDsAlbumPane});
            EXPECT_EQ(host()->nonDsAlbumPane()->GetTitle(), loadResWString(c.sentence));
        }
    }
    // The count covers both rounds: five roots give 10 and a single one gives 2, so 4 means that
    // at least two different roots were tried.
    EXPECT_GE(chosen, 4);
    choose(node(kHostAlbum));
    EXPECT_EQ(shownPanes(), std::vector<int>{CPropertiesView::kAlbumPane});
}

TEST_F(PropsHostTest, TheImageTabShowsTheEmptyPaneUntilAPhotoIsSelected) {
    placeTrip();
    openProperties();
    host()->SetActiveTab(1);
    desktop.pumpUntilIdle();
    EXPECT_EQ(shownPanes(), std::vector<int>{CPropertiesView::kNoImagePane});
    EXPECT_EQ(host()->noImagePane()->GetTitle(), u"Select a photo to view its properties.");

    albums().selectPhoto(node(kHostAlbum)->getPhoto(0), node(kHostAlbum), false, true);
    desktop.pumpUntilIdle();
    EXPECT_EQ(shownPanes(), std::vector<int>{CPropertiesView::kImagePane});

    // The photo has not been deselected, so the album pane comes back because of the tab alone.
    host()->SetActiveTab(0);
    desktop.pumpUntilIdle();
    EXPECT_EQ(shownPanes(), std::vector<int>{CPropertiesView::kAlbumPane});
}

TEST_F(PropsHostTest, AContactRowMakesTheFirstTabContactAndAnAlbumMakesItAlbumAgain) {
    placeTrip();
    openProperties();
    CAlbum* contactNode = nullptr;
    for (CAlbumCommon* child : albums().getContactsRoot()->getChildren()) {
        // The contacts root can hold children that are not contacts, such as the groups placed in
        // SetUp. The kind is checked first because the static_cast below checks nothing itself.
        if (child->getKind() == CAlbumCommon::kKindContact) {
            contactNode = static_cast<CAlbum*>(child);
        }
    }
    ASSERT_NE(contactNode, nullptr);
    choose(contactNode);
    EXPECT_EQ(shownPanes(), std::vector<int>{CPropertiesView::kContactPane});
    EXPECT_EQ(host()->tabs().GetTabText(0), u"Contact");
    ASSERT_NE(host()->contactPane()->GetContact(), nullptr);
    EXPECT_EQ(host()->contactPane()->GetContact()->getEmailAddr(), kHostAnnAddress);

    choose(node(kHostAlbum));
    EXPECT_EQ(shownPanes(), std::vector<int>{CPropertiesView::kAlbumPane});
    EXPECT_EQ(host()->tabs().GetTabText(0), u"Album");
}

TEST_F(PropsHostTest, AWheelOverTheTabsIsNotHandledAndOverTheSubPaneIsPassedOn) {
    placeTrip();
    openProperties();
    CRect tabs;
    host()->tabs().GetWindowRect(&tabs);
    // GetWindowRect gives screen coordinates, and the point is handed over as such. The -120 is
    // one notch of the wheel towards the user, and the return value tells whether the host dealt
    // with it.
    EXPECT_FALSE(host()->HandlePaneMouseWheel(0, -120, tabs.CenterPoint()));
    CRect pane;
    albumPane().GetWindowRect(&pane);
    EXPECT_TRUE(host()->HandlePaneMouseWheel(0, -120, pane.CenterPoint()));
}

TEST_F(PropsHostTest, TheLineUnderTheTabsIsGreyAtRow23) {
    placeTrip();
    openProperties();
    const auto shot = desktop.snapshot(host()->m_hWnd);
    CRect tabs;
    host()->tabs().GetWindowRect(&tabs);
    // The rectangle is turned from screen to host coordinates, so that its right edge can be used
    // as a column of the host's snapshot.
    host()->ScreenToClient(&tabs);
    // Right of the tab strip nothing covers the host's own paint.
    for (int x : {static_cast<int>(tabs.right) + 2, shot.width() - 2}) {
        SCOPED_TRACE(x);
        EXPECT_EQ(shot.pixel(x, 23), RGB(190, 190, 190));
        EXPECT_EQ(shot.pixel(x, 22), RGB(255, 255, 255));
    }
    EXPECT_EQ(shot.pixel(2, 23), RGB(190, 190, 190));
}

TEST_F(PropsHostTest, AChangeToTheCoverPhotoRepaintsTheAlbumPaneAndToAnotherPhotoDoesNot) {
    placeTrip();
    // Set before the pane opens, so the pane knows its cover from the start. It is the second
    // photo, index 1, which is why only that case below expects a repaint.
    live(kHostAlbum)->setCoverPhotoPath(VlPath(kHostPhoto2));
    openProperties();
    CAlbum* trip = node(kHostAlbum);
    struct Case {
        int photo;
        bool repainted;
    };
    for (const Case& c : {Case{0, false}, Case{1, true}}) {
        SCOPED_TRACE(c.photo);
        // Painting what is pending empties the update region, so a region found after the notice
        // can only come from the notice. Nothing is pumped in between, because a pump could paint
        // the pane and wipe out the evidence.
        albumPane().UpdateWindow();
        ASSERT_FALSE(GetUpdateRect(albumPane().m_hWnd, nullptr, FALSE));
        contentView().NotifyPanePhotoChanged(trip->getPhoto(c.photo));
        EXPECT_EQ(GetUpdateRect(albumPane().m_hWnd, nullptr, FALSE) != FALSE, c.repainted);
    }
}

TEST_F(PropsHostTest, TheAlbumPaneFollowsItsAlbumsChangesAndIgnoresOtherAlbums) {
    placeTrip();
    placeAlbum(u"/vl/3/other", u"Other");
    openProperties();
    ASSERT_EQ(albumPane().photoCount().GetWindowText(), u"2 photos");
    // The light fixture's mirror throttles its photo notices; they are played as it sends them.
    placePhoto(u"/vl/3/p4", u"/vl/3/other", 1);
    CAlbum* other = node(u"/vl/3/other");
    // A notice about an album other than the one shown must not make the pane switch to it.
    contentView().NotifyPanePhotoAdded(other, other->getPhoto(0));
    EXPECT_EQ(albumPane().GetAlbum(), node(kHostAlbum));
    placePhoto(u"/vl/3/p3", kHostAlbum, 3);
    // The store already holds three photos, yet the pane still says two: it counts again when it
    // is notified, not when the record is placed.
    EXPECT_EQ(albumPane().photoCount().GetWindowText(), u"2 photos");
    contentView().NotifyPanePhotoAdded(node(kHostAlbum), node(kHostAlbum)->getPhoto(2));
    EXPECT_EQ(albumPane().photoCount().GetWindowText(), u"3 photos");
    // The name field has neither focus nor typed text here, so it takes the new name. The test
    // with half-typed text covers the opposite case.
    renameTrip(u"Voyage");
    EXPECT_EQ(albumPane().nameEdit().GetWindowText(), u"Voyage");
}

TEST_F(PropsHostTest, AfterADeleteThePaneCountsThePhotosTheHeaderCounts) {
    placeTrip();
    openProperties();
    CAlbum* trip = node(kHostAlbum);
    ASSERT_EQ(albumPane().photoCount().GetWindowText(), u"2 photos");
    ASSERT_EQ(trip->getStatusText(), u"2 Photos | Private");
    // The photo leaves the store as the mirror hears it once a delete is stored: its tile
    // goes, then the object with its user data.
    VlDatastoreObject* removed = store().resultSet->getObject(VlPath(kHostPhoto1));
    ASSERT_NE(removed, nullptr);
    storeMirror().handleRemove(removed, false);
    removed->setUserData(nullptr);
    desktop.pumpUntilIdle();
    // Header and pane word the count differently, "1 Photo" against "1 photo", so they are
    // compared with separate strings. Going from two to one also checks the singular in both.
    EXPECT_EQ(trip->getStatusText(), u"1 Photo | Private");
    EXPECT_EQ(albumPane().photoCount().GetWindowText(), u"1 photo");
}

// A restart: the pane shows the album before the store has been read whole, while the mirror
// tells the views of the photos it reads only now and then. Once the first results are in, the
// pane counts the photos the header counts.
TEST_F(PropsHostTest, OnceTheStoreIsReadThePaneCountsThePhotosTheHeaderCounts) {
    placeTrip();
    openProperties();
    ASSERT_EQ(albumPane().photoCount().GetWindowText(), u"2 photos");
    static const char16_t* const kMore[] = {u"/vl/3/p3",  u"/vl/3/p4", u"/vl/3/p5", u"/vl/3/p6",
                                            u"/vl/3/p7",  u"/vl/3/p8", u"/vl/3/p9", u"/vl/3/p10",
                                            u"/vl/3/p11", u"/vl/3/p12"};
    // The album has ranks 1 and 2 from placeTrip(), so the ten extra photos take 3 to 12 and the
    // total is 12.
    uint32_t rank = 3;
    for (const char16_t* path : kMore) {
        placePhoto(path, kHostAlbum, rank++);
    }
    ASSERT_EQ(node(kHostAlbum)->getStatusText(), u"12 Photos | Private");
    // The query is marked open before the first results are reported, in the order of a real
    // start. The report is what should make the pane count again, since no photo notice is sent by
    // hand here.
    storeMirror().setQueryOpen();
    storeMirror().onInitialResults();
    desktop.pumpUntilIdle();
    EXPECT_EQ(albumPane().photoCount().GetWindowText(), u"12 photos");
}

class FailingPropsTest : public PropsHostTest {};

TEST_F(FailingPropsTest, AnAlbumPaneControlThatCannotBeMadeFailsTheHostAndTheModeShowsNothing) {
    // The host is made with the right window; remake the window with a failing pane.
    CAlbumPropertiesView::setFailControlForTesting(3);
    // Registering the mode again replaces the one made at startup. The failing control has to be
    // set before this, since the panes are created along with the new mode.
    right().RegisterMode(std::make_unique<CPropertiesMode>(&right()));
    EXPECT_EQ(host(), nullptr);
    placeTrip();
    // The mode is set directly because openProperties() asserts that a host exists, and here there
    // is none. The right window must cope with a mode that has no view to show.
    contentView().SetRightPaneMode(CRightWnd::kProperties, true);
    desktop.pumpUntilIdle();
    EXPECT_EQ(right().GetActiveView(), nullptr);
}

// ---- The album pane ----------------------------------------------------------------------------

TEST_F(PropsHostTest, TheHeaderFollowsWhoseAlbumItIsAndWhetherMembersMayAdd) {
    struct Case {
        const char16_t* path;
        bool group;
        bool open;
        bool received;
        UINT sentence;
        bool ownerShown;
    };
    // The user part of each path agrees with the received flag: 3 for the user's own albums and
    // 10001 for Ann's. Whether members may add changes the sentence between the two received
    // groups, 2110 when open and 2111 when closed.
    const std::vector<Case> cases = {
        {u"/vl/3/own", false, false, false, 2107, false},
        {u"/vl/3/owngroup", true, true, false, 2109, false},
        {u"/vl/10001/opengroup", true, true, true, 2110, true},
        {u"/vl/10001/closedgroup", true, false, true, 2111, true},
        {u"/vl/10001/other", false, false, true, 2108, true},
    };
    for (const Case& c : cases) {
        placeKindOfAlbum(c.path, c.group, c.open, c.received);
    }
    openProperties();
    for (const Case& c : cases) {
        // Copies the path one char16_t at a time into chars, which keeps the text intact because
        // these paths are plain ASCII.
        SCOPED_TRACE(std::string(c.path, c.path + std::char_traits<char16_t>::length(c.path)));
        CAlbum* album = node(c.path);
        ASSERT_NE(album, nullptr);
        // Checks that the placed records really produce the kind of album the case describes, so
        // that a wrong setup is not mistaken for a wrong header.
        ASSERT_EQ(album->isMine(), !c.received);
        ASSERT_EQ(album->isGroupAlbum(), c.group);
        choose(album);
        ASSERT_EQ(albumPane().GetAlbum(), album);
        EXPECT_EQ(albumPane().GetTitle(), loadResWString(c.sentence));
        EXPECT_EQ(visible(albumPane().ownerHeading()), c.ownerShown);
        EXPECT_EQ(visible(albumPane().nameEdit()), !c.received);
        EXPECT_EQ(visible(albumPane().privateRadio()), !c.received);
        // Markers are for the user's own albums only.
        if (c.received) {
            EXPECT_TRUE(albumPane().starredLines().empty());
        }
    }
}

TEST_F(PropsHostTest, ThePhotoCountSaysPhotoForOneAndPhotosOtherwise) {
    placeAlbum(kHostAlbum, u"Trip");
    placePhoto(kHostPhoto1, kHostAlbum, 1);
    placeAlbum(u"/vl/3/empty", u"Empty");
    choose(node(kHostAlbum));
    openProperties();
    EXPECT_EQ(albumPane().photoCount().GetWindowText(), u"1 photo");
    // Zero takes the plural too, so the singular belongs to exactly one photo.
    choose(node(u"/vl/3/empty"));
    EXPECT_EQ(albumPane().photoCount().GetWindowText(), u"0 photos");
}

TEST_F(PropsHostTest, EnterAndTabbingAwayStoreTheNameAndBlanksBeepAndAreUndone) {
    placeTrip();
    openProperties();
    CEdit& edit = albumPane().nameEdit();
    ASSERT_TRUE(visible(edit));
    EXPECT_EQ(edit.GetWindowText(), u"Trip");

    desktop.advance(std::chrono::seconds(1));  // not a double click
    desktop.click(desktop.centerOf(edit.m_hWnd));
    // Selects the whole text, so the typing replaces the old name and does not add to it.
    edit.SetSel(0, -1);
    desktop.type(u"Tour");
    desktop.key(VK_RETURN);
    EXPECT_TRUE(storedNameBecomes(kHostAlbum, "Tour"));

    desktop.advance(std::chrono::seconds(1));  // not a double click
    desktop.click(desktop.centerOf(edit.m_hWnd));
    edit.SetSel(0, -1);
    desktop.type(u"Road");
    // Tab moves the focus away, and losing the focus stores the name just as Enter does.
    desktop.key(VK_TAB);
    EXPECT_TRUE(storedNameBecomes(kHostAlbum, "Road"));

    // The beeps so far are counted first, so the check below demands exactly one more for the
    // blank name. The field then shows the album's name again, and the store keeps "Road".
    const size_t beeps = desktop.beeps().size();
    desktop.advance(std::chrono::seconds(1));  // not a double click
    desktop.click(desktop.centerOf(edit.m_hWnd));
    edit.SetSel(0, -1);
    desktop.type(u"   ");
    desktop.key(VK_RETURN);
    EXPECT_EQ(desktop.beeps().size(), beeps + 1);
    EXPECT_EQ(edit.GetWindowText(), node(kHostAlbum)->getDisplayName());
    EXPECT_TRUE(storedNameBecomes(kHostAlbum, "Road"));
}

TEST_F(PropsHostTest, RenamingAnAlbumMadeReadOnlyMeanwhileIsRefusedAndUndone) {
    placeTrip();
    openProperties();
    CEdit& edit = albumPane().nameEdit();
    desktop.click(desktop.centerOf(edit.m_hWnd));
    edit.SetSel(0, -1);
    desktop.type(u"Mine");
    // The album turns read-only after the typing and before the field is left, so the refusal has
    // to come at the moment of storing and not from a field locked beforehand.
    live(kHostAlbum)->setReadOnly(true);
    // The answer is arranged before the key is sent, because the message box is modal and opens
    // while the key is still being handled.
    desktop.answerMessageBox(test::TextHas(u"You cannot rename that album."), IDOK);
    desktop.key(VK_TAB);
    ASSERT_FALSE(desktop.messageBoxes().empty());
    EXPECT_EQ(desktop.messageBoxes().back().caption, u"Sorry!");
    EXPECT_EQ(edit.GetWindowText(), u"Trip");
    EXPECT_TRUE(storedNameBecomes(kHostAlbum, "Trip"));
}

TEST_F(PropsHostTest, TextTypedWhileAStoreNotificationArrivesStays) {
    placeTrip();
    openProperties();
    CEdit& edit = albumPane().nameEdit();
    desktop.click(desktop.centerOf(edit.m_hWnd));
    edit.SetSel(0, -1);
    desktop.type(u"Half");
    // The stored name changes while the field holds unsaved typing. The pane must leave the field
    // alone, and leaving the field afterwards stores "Half" over "Voyage".
    renameTrip(u"Voyage");
    EXPECT_EQ(edit.GetWindowText(), u"Half");
    desktop.key(VK_TAB);
    EXPECT_TRUE(storedNameBecomes(kHostAlbum, "Half"));
}

// ---- Visibility and sharing --------------------------------------------------------------------

TEST_F(PropsHostTest, APrivateAlbumShowsOnlyMeCheckedAndNoSharingListAndEveryoneMakesItPublic) {
    placeTrip();
    openProperties();
    CAlbumPropertiesView& pane = albumPane();
    EXPECT_EQ(pane.privateRadio().GetWindowText(), u"Only Me (Private)");
    EXPECT_EQ(pane.privateRadio().GetCheck(), BST_CHECKED);
    EXPECT_EQ(pane.publicRadio().GetCheck(), BST_UNCHECKED);
    EXPECT_FALSE(visible(pane.shareList()));
    EXPECT_FALSE(visible(pane.editSharesButton()));
    EXPECT_TRUE(visible(pane.allowCommentsCheck()));

    // Capturing starts right before the click, so the opening of the pane cannot have put the
    // expected line into the log.
    captureAlbumLog();
    desktop.click(desktop.centerOf(pane.publicRadio().m_hWnd));
    desktop.pumpUntilIdle();
    // The request the service applies: anybody may read the album's files.
    EXPECT_TRUE(albumLogHas(u"setPublic from 0 to 1 for /vl/3/trip"));
}

TEST_F(PropsHostTest, SelectedContactsOnAnUnsharedAlbumStartsTheWizardAndCancelPutsThePrivateBack) {
    placeTrip();
    openProperties();
    CAlbumPropertiesView& pane = albumPane();
    bool wizard = false;
    // The handler is registered before the click, since the wizard runs its own modal loop inside
    // it. The cancel is posted and not sent, so that loop picks it up once it is running.
    desktop.onModal(test::AnyWindow(), [&](HWND w) {
        wizard = true;
        PostMessage(w, WM_COMMAND, IDCANCEL, 0);
    });
    desktop.click(desktop.centerOf(pane.selectedRadio().m_hWnd));
    desktop.pumpUntilIdle();
    EXPECT_TRUE(wizard);
    EXPECT_EQ(pane.privateRadio().GetCheck(), BST_CHECKED);
    EXPECT_EQ(pane.selectedRadio().GetCheck(), BST_UNCHECKED);
    EXPECT_FALSE(live(kHostAlbum)->isShared());
}

TEST_F(PropsHostTest, AllowCommentsStoresThePermission) {
    placeTrip();
    openProperties();
    CButton& check = albumPane().allowCommentsCheck();
    // The starting state is read from the button and checked against the album. The expected log
    // line follows from it, so the test holds whichever way comments are set by default.
    const bool before = check.GetCheck() == BST_CHECKED;
    ASSERT_EQ(before, node(kHostAlbum)->commentsAllowed());
    captureAlbumLog();
    desktop.click(desktop.centerOf(check.m_hWnd));
    desktop.pumpUntilIdle();
    EXPECT_TRUE(albumLogHas(before ? u"setAllowComments from 1 to 0 for /vl/3/trip"
                                   : u"setAllowComments from 0 to 1 for /vl/3/trip"));
}

TEST_F(PropsHostTest, TheSharingListIsSortedWithoutCaseWithPendingEntriesAndMarkersBesideAccepted) {
    placeContact(u"/vl/3/bob", u"bob@example.com", 10002, u"bob", u"Ray");
    placeContact(u"/vl/3/cy", u"cy@example.com", 10003, u"Cy", u"Ode");
    placeAlbum(kHostAlbum, u"Trip");
    // The ranks put Cy first, then bob, then Ann, which is not the order of the names. The
    // expected text can therefore only come from sorting by name.
    placeShare(u"/vl/3/s1", kHostAlbum, u"cy@example.com", 1);
    placeShare(u"/vl/3/s2", kHostAlbum, u"bob@example.com", 2);
    placeShare(u"/vl/3/s3", kHostAlbum, kHostAnnAddress, 3);
    placeShare(u"/vl/3/s4", kHostAlbum, kHostMyAddress, 4);
    // A share the service has not made yet.
    auto request = std::make_unique<VlShareListAddRequest>();
    request->setPath(VlPath(u"/vl/3/r1"));
    request->setRecipName(u"dee@x.org");
    request->addMembership(VlPath(kHostAlbum), VlCollectionObject::kPendingShares, 1);
    place(std::move(request));
    ASSERT_TRUE(live(kHostAlbum)->isShared());
    choose(node(kHostAlbum));
    openProperties();
    CAlbumPropertiesView& pane = albumPane();
    ASSERT_TRUE(visible(pane.shareList()));
    auto name = [](const char16_t* address) {
        return CContactSet::instance().getNameForEmail(address);
    };
    ASSERT_EQ(name(u"bob@example.com"), u"bob Ray");
    // Without regard to case ("bob" between "Ann" and "Cy"); the user's own entry and the
    // pending one have no marker.
    const std::u16string expected = name(kHostAnnAddress) + u"\n" + u"bob Ray\n" +
                                    name(u"cy@example.com") + u"\n" + u"dee@x.org (Pending)\n" +
                                    name(kHostMyAddress) + u"\n";
    EXPECT_EQ(pane.shareList().GetWindowText(), expected);
    const std::vector<int> starred = {0, 1, 2};
    EXPECT_EQ(pane.starredLines(), starred);
    EXPECT_TRUE(visible(pane.editSharesButton()));

    // The marker picture beside each accepted entry other than the user's own.
    CRect list;
    pane.shareList().GetWindowRect(&list);
    // The list's place is needed in the pane's coordinates, because the snapshot below is of the
    // pane and the markers are drawn on it, to the left of the list.
    pane.ScreenToClient(&list);
    const int line = pane.ShareListLineHeight();
    pane.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    const auto shot = desktop.snapshot(pane.m_hWnd);
    for (int k = 0; k < 5; ++k) {
        SCOPED_TRACE(k);
        const bool marked = std::find(starred.begin(), starred.end(), k) != starred.end();
        // The star's centre is green; without a marker the background shows.
        const COLORREF centre = shot.pixel(list.left - CAlbumPropertiesView::kMarkerSize + 9,
                                           k * line + list.top - 2 + 9);
        EXPECT_EQ(centre == RGB(234, 239, 242), !marked);
    }
}

TEST_F(PropsHostTest, FitShareNameAgreesWithTheBisectionOracle) {
    placeTrip();
    openProperties();
    CAlbumPropertiesView& pane = albumPane();
    CClientDC dc(&pane);
    CFont* old = dc.SelectObject(&contentView().regularFont());
    // Measures with whatever font the device context holds at the time of the call, so it may be
    // used only until the old font is selected back further down.
    auto width = [&](const std::u16string& text) {
        return static_cast<int>(dc.GetTextExtent(text).cx);
    };
    struct Case {
        std::u16string name;
        bool pending;
    };
    const std::vector<Case> cases = {
        {u"Ann Lee", false},
        {u"Ann Lee", true},
        {u"Bartholomew Fitzwilliam-Montgomery III", false},
        {u"Bartholomew Fitzwilliam-Montgomery III", true},
        {u"WWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", false},
        {u"WWWWW", false},
        {u"a.very.long.address@subdomain.example.com", true},
        {u"iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii", false},
    };
    std::string json = "{\"pending\": " + std::to_string(width(u" (Pending)")) +
                       ", \"ellipsis\": " + std::to_string(width(u"...")) + ", \"cases\": [";
    std::string expectedOut;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::string name;
        for (char16_t ch : c.name) {
            name += static_cast<char>(ch);
        }
        json += std::string(i == 0 ? "" : ", ") + "{\"name\": \"" + name +
                "\", \"pending\": " + (c.pending ? "true" : "false") + ", \"prefix\": [";
        // The oracle has no fonts, so it is given the width of each beginning of the name, from
        // the empty one to the whole. "WWWWW" yields six numbers, the first for no characters at
        // all.
        for (size_t k = 0; k <= c.name.size(); ++k) {
            json += (k == 0 ? "" : ", ") + std::to_string(width(c.name.substr(0, k)));
        }
        json += "]}";
    }
    json += "]}";
    std::string got;
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::u16string fitted =
            CAlbumPropertiesView::FitShareName(cases[i].name, cases[i].pending, width);
        // The static form with the measure from this test and the pane's own form must agree,
        // which also ties the pane to the regular font selected above.
        EXPECT_EQ(fitted, pane.FitShareName(cases[i].name, cases[i].pending));
        for (char16_t ch : fitted) {
            got += static_cast<char>(ch);
        }
        // A line break goes between names but not after the last, because the whole text is
        // compared with the oracle's output character for character.
        got += i + 1 < cases.size() ? "\n" : "";
    }
    // The device context gets its former font back before it is destroyed, as GDI expects.
    dc.SelectObject(old);
    vl_test_process::TempDir dir;
    const std::string file = dir.file("fit.json");
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before the oracle opens it.
    std::ofstream(file) << json;
    const auto oracle = vl_test_process::run(
        VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/properties_host.py", "fit", file});
    ASSERT_EQ(oracle.exitCode, 0) << oracle.err;
    EXPECT_EQ(got, oracle.out);
    // Long names keep at least four characters and end in "...".
    EXPECT_NE(got.find("WWWW..."), std::string::npos);
}

// ---- Cover pixels ------------------------------------------------------------------------------

constexpr uint8_t kHostRed = 200;
// The three colour parts appear again as the text "200,60,30" given to expectCoverLike(), and both
// have to change together.
constexpr uint8_t kHostGreen = 60;
constexpr uint8_t kHostBlue = 30;

// The pane's snapshot against the oracle's drawing, outside the texts and controls: at most
// 0.5 % of the pixels may differ.
void expectCoverLike(photos_ui_test::MainWindowFixture&, ui::test::Desktop& desktop,
                     CAlbumPropertiesView& pane, const std::string& fill) {
    pane.RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    vl_test_process::TempDir dir;
    const std::string shot = dir.file("pane.png");
    const std::string expected = dir.file("expected.png");
    const auto image = desktop.snapshot(pane.m_hWnd);
    image.savePng(shot);
    // The cover moves down with the header, so the crop starts at h + 90: a header of 30 pixels
    // puts it at row 120. The geometry reads width x height + left + top.
    const int h = pane.GetHeaderRect().bottom;
    // Only the cover area: the frame and the photo (the texts and controls are elsewhere).
    const std::string crop = "141x131+10+" + std::to_string(h + 90);
    const std::string frame = std::string(VL_SOURCE_DIR) + "/app/photos/res/props_cover_frame.png";
    // A fill with a comma is a flat colour and goes to the oracle as it is. Any other is taken as
    // the name of a picture in the resource folder.
    const std::string fillArg = fill.find(',') != std::string::npos
                                    ? fill
                                    : std::string(VL_SOURCE_DIR) + "/app/photos/res/" + fill;
    const auto drawn = vl_test_process::run(
        VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/properties_host.py", "cover",
                    expected, std::to_string(image.width()), std::to_string(image.height()),
                    std::to_string(h), frame, fillArg});
    ASSERT_EQ(drawn.exitCode, 0) << drawn.err;
    const std::string a = dir.file("a.png");
    const std::string b = dir.file("b.png");
    // Cropping keeps the old offset in the image, and +repage drops it, so both cut-outs start at
    // the origin and line up in the comparison.
    vl_test_process::run("/usr/bin/convert", {shot, "-crop", crop, "+repage", a});
    vl_test_process::run("/usr/bin/convert", {expected, "-crop", crop, "+repage", b});
    const auto compared =
        vl_test_process::run("/usr/bin/compare", {"-metric", "AE", "-fuzz", "2%", a, b, "null:"});
    // ImageMagick's compare writes the number of differing pixels to the error stream, which is
    // why it is read from there. Its exit code is nonzero for any difference, so it is not
    // asserted.
    const long differing = std::atol(compared.err.c_str());
    // The area has 141 * 131 = 18471 pixels, and the integer division by 200 allows 92 of them to
    // differ.
    EXPECT_LE(differing, 141 * 131 / 200) << compared.err;
}

TEST_F(PropsHostTest, TheCoverIsTheFramedPhotoOrThePlaceholderForAnEmptyAlbum) {
    placeTrip();
    // Both photos get the same flat colour, so the result does not depend on which one the pane
    // takes as the cover. They are served before the pane opens and asks for its thumbnail.
    photos_ui_test::serveFlatThumbnails(VlPath(kHostPhoto1), kHostRed, kHostGreen, kHostBlue);
    photos_ui_test::serveFlatThumbnails(VlPath(kHostPhoto2), kHostRed, kHostGreen, kHostBlue);
    openProperties();
    desktop.pumpUntilIdle();
    expectCoverLike(*this, desktop, albumPane(), "200,60,30");

    placeAlbum(u"/vl/3/empty", u"Empty");
    choose(node(u"/vl/3/empty"));
    // The album has no photo to show, so the expected drawing takes the placeholder picture, whose
    // name has no comma and so is looked up as a file.
    expectCoverLike(*this, desktop, albumPane(), "props_no_cover.png");
    // And the pane around it is its background.
    const auto shot = desktop.snapshot(albumPane().m_hWnd);
    EXPECT_EQ(shot.pixel(shot.width() - 3, shot.height() - 3), RGB(234, 239, 242));
}

}  // namespace
