// The album tree view in the main window: its rows and layout once the store is ready, how cut
// and unread albums are drawn, the selection it passes on, Delete and F2, album drags and shares,
// photos dropped from the panes, the albums and renames started from it, and the wheel.
// The store is user 3's of the light main-window fixture, filled through the store mirror.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "content_view_albums_fixture.h"
#include "datastore/collection/vl_received_share_info.h"
#include "datastore/contact/vl_contact.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/query/vl_query.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/tests/volume_test_support.h"
#include "dialogs_test_support.h"
#include "framework/tests/test_process_util.h"
#include "framework/text/vl_text_encoding.h"
#include "main_window_fixture.h"
#include "mirror_fixture.h"
#include "model/c_album.h"
#include "model/c_contact_set.h"
#include "model/c_photo.h"
#include "photo/image/vl_img.h"
#include "platform/ui/base/keys.h"
#include "platform/ui/controls/common_controls.h"
#include "platform/ui/core/input.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/mfc/c_window_dc.h"
#include "startup/registered_messages.h"
#include "ui/tree/c_album_tree.h"
#include "ui/tree/c_tree_ctrl_ex.h"

using namespace ui;

namespace {

struct Row {
    int depth;
    std::u16string text;
    int height;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
    return out << row.depth << ":" << wideToOsUtf8(row.text) << ":" << row.height;
}

class AlbumTreeTest : public photos_ui_test::MainWindowFixture {
  protected:
    void SetUp() override {
        finishStartup();
        rankRootAsTheServiceDoes();
        becomeReady();
    }

    // The service's user bootstrap ranks the user's album root 1, ahead of "Group Albums" (2)
    // and "Contacts" (3); the fixture's root is unranked.
    void rankRootAsTheServiceDoes() {
        CAlbum* root = albums().getRootAlbum();
        ASSERT_NE(root, nullptr);
        root->getStoredAlbum()->setSortRank(1);
        tree().SortChildrenCB(TVI_ROOT);
    }

    CAlbumTree& view() { return *CAlbumTree::instance(); }
    CTreeCtrlEx& tree() { return view().albumTree(); }
    CAlbumSet& albums() { return contentView().albumSet(); }

    // An album made as the new-album command makes one, under `parent` (none: the root).
    CAlbum* makeAlbum(const std::u16string& name, CAlbum* parent = nullptr, bool group = false) {
        CAlbum* under = parent != nullptr ? parent : albums().getRootAlbum();
        const VlPath path = storeMirror().createAlbum(name, false, group, under->getPath());
        desktop.pumpUntilIdle();
        return albums().findAlbumByPath(path);
    }

    HTREEITEM itemOf(const CAlbum* album) {
        return reinterpret_cast<HTREEITEM>(album->getTreeItem());
    }

    // The visible rows from the first visible one: depth, text, item rectangle height.
    std::vector<Row> visibleRows() {
        std::vector<Row> rows;
        for (HTREEITEM item = tree().GetFirstVisibleItem(); item != nullptr;
             item = tree().GetNextVisibleItem(item)) {
            int depth = 0;
            for (HTREEITEM up = tree().GetParentItem(item); up != nullptr;
                 up = tree().GetParentItem(up)) {
                ++depth;
            }
            CRect rect;
            tree().GetItemRect(item, &rect, FALSE);
            rows.push_back({depth, tree().GetItemText(item), rect.Height()});
        }
        return rows;
    }

    // The screen point at the middle of the album's row, text side.
    CPoint rowPoint(const CAlbum* album) {
        CRect rect;
        tree().GetItemRect(itemOf(album), &rect, FALSE);
        CPoint point(rect.left + 90, rect.bottom - 10);
        tree().ClientToScreen(&point);
        return point;
    }

    int clientHeight() {
        CRect client;
        view().GetClientRect(&client);
        return client.Height();
    }

    // A photo filed in the album, its record marked as replicated on this machine.
    void storePhoto(const char16_t* path, const CAlbum* album) {
        auto photo = std::make_unique<VlPhoto>();
        photo->setPath(VlPath(path));
        photo->addMembership(album->getPath(), VlAlbum::kFiles, 1);
        auto record = std::make_unique<VlRecord>(photo->getRecord());
        record->getOrCreateField("local_replica").setBool(true);
        photo->takeRecord(std::move(record));
        VlResultSet::saveObject(&store().resultSet, *photo);
        VlResultSet::addObject(&store().resultSet, std::move(photo));
        desktop.pumpUntilIdle();
    }
    // The stored photos of the album's "files", in order.
    std::vector<std::u16string> files(const CAlbum* album) {
        auto vector = VlRefVector::create(album->getPath(), VlAlbum::kFiles, &store().resultSet);
        vector->open();
        std::vector<std::u16string> paths;
        for (auto it = vector->begin(); !it.isEnd(); ++it) {
            paths.push_back(it.getPath().getText());
        }
        return paths;
    }
};

// The tree's window as the oracle's raw picture: width, height, then B, G, R, X a pixel.
void writeRaw(const std::string& path, const ui::test::Image& image) {
    std::ofstream out(path, std::ios::binary);
    const uint32_t size[2] = {static_cast<uint32_t>(image.width()),
                              static_cast<uint32_t>(image.height())};
    out.write(reinterpret_cast<const char*>(size), sizeof size);
    out.write(reinterpret_cast<const char*>(image.pixels().data()),
              static_cast<std::streamsize>(image.pixels().size()));
}

TEST_F(AlbumTreeTest, AfterReadinessTheRowsAreTheRootsWithTheirHeightsAndTheViewFitsThem) {
    const std::u16string rootName = albums().getRootAlbum()->getDisplayName();
    EXPECT_EQ(visibleRows(), (std::vector<Row>{{0, rootName, 20},
                                               {0, u"Group Albums", 33},
                                               {1, u"Groups you own", 20},
                                               {1, u"Groups you belong to", 20},
                                               {0, u"Contacts", 33}}));
    EXPECT_EQ(tree().GetFirstVisibleItem(), itemOf(albums().getRootAlbum()));
    // Few rows: the content is the client, and no bar shows.
    EXPECT_EQ(view().GetContentHeight(), clientHeight());
    EXPECT_FALSE(view().verticalBar().visible);

    // Three deep and a group album.
    CAlbum* trip = makeAlbum(u"Trip");
    CAlbum* day = makeAlbum(u"Day", trip);
    makeAlbum(u"Morning", day);
    makeAlbum(u"Team", nullptr, true);
    EXPECT_EQ(visibleRows(), (std::vector<Row>{{0, rootName, 20},
                                               {1, u"Trip", 20},
                                               {2, u"Day", 20},
                                               {3, u"Morning", 20},
                                               {0, u"Group Albums", 33},
                                               {1, u"Groups you own", 20},
                                               {2, u"Team", 20},
                                               {1, u"Groups you belong to", 20},
                                               {0, u"Contacts", 33}}));
    // 20 x (1 + the 8 rows after the root) + 26.
    EXPECT_EQ(view().AlbumContentHeight(), 20 * 9 + 26);
}

TEST_F(AlbumTreeTest, ManyRowsOverflowTheViewAndCollapsingByTheGlyphShrinksTheContent) {
    CAlbum* trip = makeAlbum(u"Trip");
    for (int i = 0; i < 30; ++i) {
        makeAlbum(u"Day " + std::u16string(1, static_cast<char16_t>(u'A' + i)), trip);
    }
    const int rowsAfterRoot = 1 + 30 + 3 + 1;
    EXPECT_EQ(view().GetContentHeight(), 20 * (1 + rowsAfterRoot) + 26);
    EXPECT_GT(view().GetContentHeight(), clientHeight());
    EXPECT_TRUE(view().verticalBar().visible);

    // The glyph of "Trip" (depth 1) sits at x = 15.
    auto spy = desktop.spy(view().m_hWnd, {VLM_TREE_SIZE});
    CRect rect;
    tree().GetItemRect(itemOf(trip), &rect, FALSE);
    CPoint glyph(15 + 8, rect.bottom - 10);
    tree().ClientToScreen(&glyph);
    desktop.click(glyph);
    EXPECT_GT(spy->count(VLM_TREE_SIZE), 0);
    EXPECT_EQ(tree().GetItemState(itemOf(trip), TVIS_EXPANDED) & TVIS_EXPANDED, 0u);
    EXPECT_EQ(view().GetContentHeight(),
              std::max(20 * (1 + rowsAfterRoot - 30) + 26, clientHeight()));
    EXPECT_FALSE(view().verticalBar().visible);
}

TEST_F(AlbumTreeTest, ReadinessSelectsTheRememberedAlbumOrElseTheRoot) {
    CAlbum* trip = makeAlbum(u"Trip");
    CAlbum* zoo = makeAlbum(u"Zoo");
    struct Case {
        std::u16string remembered;
        CAlbum* selected;
    };
    const Case cases[] = {
        {trip->getPath().getText(), trip},
        {u"/vl/3/removed", albums().getRootAlbum()},
        {zoo->getPath().getText(), zoo},
    };
    for (const Case& c : cases) {
        desktopPreferences().setAlbumTreeSelection(VlPath(c.remembered));
        frame().post(photos_msg::kStoreReady, 0, 0);
        desktop.pumpUntilIdle();
        EXPECT_EQ(tree().GetSelectedItem(), itemOf(c.selected)) << wideToOsUtf8(c.remembered);
        EXPECT_EQ(albums().getCurrentAlbum(), c.selected);
        EXPECT_TRUE(contentView().tabStrip().IsWindowEnabled());
    }
}

TEST_F(AlbumTreeTest, AClickMakesTheRowsAlbumCurrentAndAClickBelowTheRowsSelectsAgain) {
    CAlbum* trip = makeAlbum(u"Trip");
    makeAlbum(u"Zoo");
    desktop.click(rowPoint(trip));
    EXPECT_EQ(albums().getCurrentAlbum(), trip);
    EXPECT_EQ(albums().getTreeAlbum(), trip);
    EXPECT_EQ(GetFocus(), tree().m_hWnd);
    EXPECT_EQ(contentView().GetActiveAlbum(), trip);

    // Below the rows the selected row is selected again: its notification makes it current
    // once more.
    albums().setCurrentAlbum(albums().getRootAlbum(), false);
    CRect client;
    tree().GetClientRect(&client);
    CPoint below(60, client.bottom - 5);
    tree().ClientToScreen(&below);
    desktop.click(below);
    EXPECT_EQ(tree().GetSelectedItem(), itemOf(trip));
    EXPECT_EQ(albums().getCurrentAlbum(), trip);
}

TEST_F(AlbumTreeTest, DeleteInTheTreeReachesTheContentViewsDeleteCommand) {
    CAlbum* trip = makeAlbum(u"Trip");
    desktop.click(rowPoint(trip));
    auto spy = desktop.spy(contentView().m_hWnd, {WM_COMMAND});
    // The command asks before it deletes the album; No keeps it.
    desktop.onModal(ui::test::Caption(u"Delete Album"),
                    [&](HWND w) { desktop.clickControl(w, IDCANCEL); });
    desktop.key(VK_DELETE);
    EXPECT_TRUE(albums().containsAlbum(trip));
    bool deleteCommand = false;
    for (const auto& message : spy->records()) {
        deleteCommand = deleteCommand || LOWORD(message.wParam) == CVelmorantDlg::kDeleteId;
    }
    EXPECT_TRUE(deleteCommand);
}

TEST_F(AlbumTreeTest, WheelOverTheTreeScrollsTheViewTenPixelsANotchWhereverTheFocusIs) {
    CAlbum* trip = makeAlbum(u"Trip");
    for (int i = 0; i < 30; ++i) {
        makeAlbum(u"Day " + std::u16string(1, static_cast<char16_t>(u'A' + i)), trip);
    }
    desktop.click(rowPoint(trip));
    desktop.wheel(rowPoint(trip), -240);
    EXPECT_EQ(view().GetScrollY(), 20);

    // With the focus in the content view the main view routes the wheel by the pointer.
    contentView().SetFocus();
    CPoint over(40, 40);
    view().ClientToScreen(&over);
    contentView().RouteMouseWheel(0, -120, over.x, over.y);
    EXPECT_EQ(view().GetScrollY(), 30);
    // The tree follows the view: its top is the negated scroll position.
    CRect treeRect;
    tree().GetWindowRect(&treeRect);
    view().ScreenToClient(&treeRect);
    EXPECT_EQ(treeRect.top, -30);
}

// The rows as the outside oracle draws them: for each visible row its place, depth, glyph,
// image, the x shift of received and group albums, its fill and its text's width in its font.
std::string rowsJson(CTreeCtrlEx& tree, CAlbumSet& albums, CFont& emphasis, COLORREF current) {
    CRect client;
    tree.GetClientRect(&client);
    CClientDC dc(&tree);
    std::ostringstream out;
    out << "{\"width\": " << client.Width() << ", \"height\": " << client.Height()
        << ", \"rows\": [";
    std::vector<std::pair<int, int>> buttons;
    int index = 0;
    for (HTREEITEM item = tree.GetFirstVisibleItem(); item != nullptr;
         item = tree.GetNextVisibleItem(item), ++index) {
        auto* album = reinterpret_cast<CAlbum*>(tree.GetItemData(item));
        CRect rect;
        tree.GetItemRect(item, &rect, FALSE);
        int depth = 0;
        for (HTREEITEM up = tree.GetParentItem(item); up != nullptr; up = tree.GetParentItem(up)) {
            ++depth;
        }
        int image = -1;
        int selected = -1;
        tree.GetItemImage(item, image, selected);
        int shift = 0;
        if (album->isOrdinaryAlbum()) {
            shift = album->isGroupAlbum() ? -14 : (album->isMine() ? 0 : 9);
        }
        const CTreeCtrlEx::ItemStyle& style = depth == 0 ? tree.rootStyle() : tree.otherStyle();
        CFont* font = style.font != nullptr ? style.font : tree.GetFont();
        if (album->isUnread() || album->getKind() == CAlbumCommon::kKindOwnGroups ||
            album->getKind() == CAlbumCommon::kKindReceivedGroups) {
            font = &emphasis;
        }
        CFont* old = dc.SelectObject(font);
        const int width = dc.GetTextExtent(tree.GetItemText(item)).cx;
        dc.SelectObject(old);
        const COLORREF fill = album == albums.getCurrentAlbum() ? current : RGB(255, 255, 255);
        out << (index ? ", " : "") << "{\"top\": " << rect.top << ", \"height\": " << rect.Height()
            << ", \"depth\": " << depth
            << ", \"children\": " << (tree.ItemHasChildren(item) ? "true" : "false")
            << ", \"expanded\": "
            << ((tree.GetItemState(item, TVIS_EXPANDED) & TVIS_EXPANDED) ? "true" : "false")
            << ", \"image\": " << image << ", \"shift\": " << shift << ", \"fill\": ["
            << int(GetRValue(fill)) << ", " << int(GetGValue(fill)) << ", " << int(GetBValue(fill))
            << "], \"text\": " << width << "}";
        if (album == albums.getRootAlbum()) {
            buttons.emplace_back(index, 430);
        } else if (album == albums.getGroupRoot()) {
            buttons.emplace_back(index, 430);
        } else if (album == albums.getContactsRoot()) {
            buttons.emplace_back(index, 629);
        }
    }
    out << "], \"buttons\": [";
    for (size_t i = 0; i < buttons.size(); ++i) {
        out << (i ? ", " : "") << "[" << buttons[i].first << ", " << buttons[i].second << "]";
    }
    out << "]}";
    return out.str();
}

std::string runRowsOracle(ui::test::Desktop& desktop, CTreeCtrlEx& tree, const std::string& json) {
    vl_test_process::TempDir dir;
    const std::string shot = dir.file("tree.png");
    const std::string rows = dir.file("rows.json");
    desktop.snapshot(tree.m_hWnd).savePng(shot);
    std::ofstream(rows) << json;
    const auto result = vl_test_process::run(
        VL_PYTHON, {std::string(VL_SOURCE_DIR) + "/tests/oracles/album_tree_oracle.py", "rows",
                    shot, std::string(VL_SOURCE_DIR) + "/app/photos/res", rows});
    std::string out = result.out + result.err;
    while (!out.empty() && out.back() == '\n') {
        out.pop_back();
    }
    return out;
}

TEST_F(AlbumTreeTest, RowsMatchTheOracleOutsideTheTextsWithTheCurrentRowByThePane) {
    CAlbum* trip = makeAlbum(u"Trip");
    CAlbum* day = makeAlbum(u"Day", trip);
    makeAlbum(u"Morning", day);
    makeAlbum(u"Team", nullptr, true);
    desktop.click(rowPoint(day));
    desktop.pumpUntilIdle();
    // The tree is the last active pane: the current row is blue.
    EXPECT_EQ(runRowsOracle(desktop, tree(),
                            rowsJson(tree(), albums(), view().emphasisFont(), RGB(113, 169, 214))),
              "ok");
    // Another pane takes the focus: the row turns grey.
    frame().SetActivePane(&contentView());
    tree().Invalidate(FALSE);
    desktop.pumpUntilIdle();
    EXPECT_EQ(runRowsOracle(desktop, tree(),
                            rowsJson(tree(), albums(), view().emphasisFont(), RGB(227, 233, 236))),
              "ok");
}

TEST_F(AlbumTreeTest, ACutAlbumsRowIsTheUnwashedRowWashedWithWhite) {
    CAlbum* trip = makeAlbum(u"Trip");
    makeAlbum(u"Zoo");
    // The current row: blue fill and text, so the wash shows everywhere on it.
    desktop.click(rowPoint(trip));
    albums().clearSelection();
    desktop.pumpUntilIdle();
    vl_test_process::TempDir dir;
    writeRaw(dir.file("before.raw"), desktop.snapshot(tree().m_hWnd));

    // Cut with no photos selected: the album itself is on the clipboard.
    albums().copySelectionToClipboard();
    albums().setCut(true);
    ASSERT_EQ(albums().getClipboardAlbum(), trip);
    tree().Invalidate(FALSE);
    desktop.pumpUntilIdle();
    writeRaw(dir.file("after.raw"), desktop.snapshot(tree().m_hWnd));

    CRect row;
    tree().GetItemRect(itemOf(trip), &row, FALSE);
    std::ostringstream arguments;
    arguments << "alpha-const " << dir.file("before.raw") << " " << dir.file("after.raw") << " "
              << row.left << " " << row.top << " " << row.Width() << " " << row.Height()
              << " 255 255 255 150";
    EXPECT_EQ(photos_ui_test::imageOracle(arguments.str()), "ok");
}

TEST_F(AlbumTreeTest, AlbumsDraggedInTheWindowMoveConvertOrAreRefused) {
    CAlbum* trip = makeAlbum(u"Trip");
    CAlbum* day = makeAlbum(u"Day", trip);
    CAlbum* zoo = makeAlbum(u"Zoo");

    // Onto its own descendant: refused, nothing changes.
    desktop.drag(rowPoint(trip), rowPoint(day));
    desktop.pumpUntilIdle();
    EXPECT_EQ(trip->getParent(), albums().getRootAlbum());

    // Onto another album: moved there once the store has it.
    desktop.drag(rowPoint(zoo), rowPoint(trip));
    storeMirror().handleUpdate(zoo->getStoredAlbum(), false);
    desktop.pumpUntilIdle();
    EXPECT_EQ(zoo->getParent(), trip);
    EXPECT_EQ(tree().GetParentItem(itemOf(zoo)), itemOf(trip));

    // Onto "Groups you own": asked first; yes converts it.
    host.userPrompt.answers.push_back(true);
    desktop.drag(rowPoint(day), rowPoint(albums().getOwnGroupsRoot()));
    desktop.pumpUntilIdle();
    ASSERT_FALSE(host.userPrompt.calls.empty());
    EXPECT_EQ(host.userPrompt.calls.back().caption, u"Convert to Group Album");
    EXPECT_TRUE(day->getStoredAlbum()->isGroupAlbum());
}

TEST_F(AlbumTreeTest, CollapsingTheParentOfTheSelectedRowSelectsTheParent) {
    CAlbum* trip = makeAlbum(u"Trip");
    CAlbum* day = makeAlbum(u"Day", trip);
    desktop.click(rowPoint(day));
    ASSERT_EQ(albums().getCurrentAlbum(), day);
    CRect rect;
    tree().GetItemRect(itemOf(trip), &rect, FALSE);
    CPoint glyph(15 + 8, rect.bottom - 10);
    tree().ClientToScreen(&glyph);
    desktop.click(glyph);
    EXPECT_EQ(tree().GetSelectedItem(), itemOf(trip));
    EXPECT_EQ(albums().getCurrentAlbum(), trip);
    EXPECT_EQ(albums().getTreeAlbum(), trip);
}

// User 3 with the accepted contact Ann (user 10001), whose unread album "Hike" was received and
// may be reshared.
class AlbumTreeContactsTest : public AlbumTreeTest {
  protected:
    void SetUp() override {
        CContactSet::resetForTests();
        finishStartup();
        rankRootAsTheServiceDoes();
        photos_ui_test::storeAnnAndHike(
            [this](std::unique_ptr<VlDatastoreObject> object) { add(std::move(object)); },
            {[](VlAlbum& hike) { hike.setReshare(true); },
             [](VlReceivedShareInfo& share) { share.setUnread(true); }});
        becomeReady([](VlPhotosDesktopGlobalPreferences& global) {
            global.setPref(DsCache::kPrefShowAllContacts, true);
        });
    }
    void TearDown() override { CContactSet::resetForTests(); }

    // The paths of the user's stored share requests, by a one-shot query of the store.
    std::vector<std::u16string> shareRequests() {
        VlQuery once(&store().session);
        once.setPath(VlPath(u"/vl/3"));
        once.setTests(VlObjectType(u"VlShareListAddRequest"), nullptr, VlQuery::TestSpec::kNoLimit,
                      0);
        vl_volume_test::RecordingListener listener(store().session);
        EXPECT_EQ(once.executeQuery(&listener, VlQuery::kNotifyLive), 0);
        desktop.pumpUntilIdle();
        std::vector<std::u16string> paths;
        for (const std::u16string& event : listener.events()) {
            if (event.rfind(u"update ", 0) == 0) {
                paths.push_back(event.substr(7));
            }
        }
        return paths;
    }

    void add(std::unique_ptr<VlDatastoreObject> object) {
        VlResultSet::saveObject(&store().resultSet, *object);
        VlResultSet::addObject(&store().resultSet, std::move(object));
        desktop.pumpUntilIdle();
    }
    CAlbum* node(const std::u16string& name) {
        for (CAlbum* album : albums().getAlbums()) {
            if (album->getDisplayName() == name) {
                return album;
            }
        }
        return nullptr;
    }
};

TEST_F(AlbumTreeContactsTest, SelectingAReceivedUnreadAlbumMarksItReadBeforeItIsShown) {
    CAlbum* hike = node(u"Hike");
    ASSERT_NE(hike, nullptr);
    ASSERT_NE(hike->getTreeItem(), 0u);
    ASSERT_TRUE(hike->isUnread());
    desktop.click(rowPoint(hike));
    EXPECT_FALSE(hike->getReceivedShare()->isUnread());
    EXPECT_EQ(albums().getCurrentAlbum(), hike);
}

// From the first to the last column of the row that is not white: glyph and image, then the
// text.
int inkWidth(const ui::test::Image& shot, const CRect& row) {
    int first = -1;
    int last = -1;
    for (int x = row.left; x < row.right; ++x) {
        for (int y = row.top; y < row.bottom; ++y) {
            if (shot.pixel(x, y) != RGB(255, 255, 255)) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

TEST_F(AlbumTreeContactsTest, AnUnreadAlbumsTextIsBold) {
    CAlbum* hike = node(u"Hike");
    ASSERT_NE(hike, nullptr);
    ASSERT_TRUE(hike->isUnread());
    ASSERT_NE(albums().getCurrentAlbum(), hike);
    CRect row;
    tree().GetItemRect(itemOf(hike), &row, FALSE);
    const int unread = inkWidth(desktop.snapshot(tree().m_hWnd), row);
    hike->setUnread(false);
    tree().Invalidate(FALSE);
    desktop.pumpUntilIdle();
    const int read = inkWidth(desktop.snapshot(tree().m_hWnd), row);
    EXPECT_GT(read, 0);
    EXPECT_GT(unread, read);
}

TEST_F(AlbumTreeContactsTest, AReshareableAlbumDroppedOnAnotherContactIsSharedWithThem) {
    add(photos_ui_test::acceptedContact(u"/vl/3/cy", u"c@x.org", 10002, u"Cy", u"Ode", 2));
    CAlbum* hike = node(u"Hike");
    CAlbum* ann = node(u"Ann Lee");
    CAlbum* cyRow = node(u"Cy Ode");
    ASSERT_NE(hike, nullptr);
    ASSERT_NE(ann, nullptr);
    ASSERT_NE(cyRow, nullptr);
    ASSERT_NE(cyRow->getTreeItem(), 0u);
    // Onto its owner: refused, no dialog.
    desktop.drag(rowPoint(hike), rowPoint(ann));
    desktop.pumpUntilIdle();
    EXPECT_TRUE(shareRequests().empty());
    EXPECT_EQ(hike->getParent(), ann);

    // Onto the other contact: the drop confirmation, then a pending share to Cy's address.
    bool confirmed = false;
    desktop.onModal(ui::test::AnyWindow(), [&](HWND w) {
        desktop.pumpUntilIdle();
        confirmed =
            photos_ui_test::textOf(w) == u"Please Confirm" && GetDlgItem(w, 32970) != nullptr;
        desktop.clickControl(w, IDOK);
    });
    // Past the double-click time: the next press starts a drag again.
    desktop.advance(std::chrono::seconds(2));
    desktop.drag(rowPoint(hike), rowPoint(cyRow));
    desktop.pumpUntilIdle();
    EXPECT_TRUE(confirmed);
    std::vector<std::string> recipients;
    for (const std::u16string& path : shareRequests()) {
        const auto record = photos_ui_test::storedFields(store(), VlPath(path));
        // The album's path, as the record reader prints a stored path.
        EXPECT_EQ(record.count("col_paths/0000000000") ? record.at("col_paths/0000000000") : "",
                  "0 7 2f766c2f31303030312f68696b6500");
        recipients.push_back(record.count("recip_name") ? record.at("recip_name") : "");
    }
    EXPECT_EQ(recipients, std::vector<std::string>{photos_test::textField("c@x.org")});
    EXPECT_EQ(hike->getParent(), ann);
}

TEST_F(AlbumTreeContactsTest, ADoubleClickOnAContactRowEditsTheContact) {
    CAlbum* ann = node(u"Ann Lee");
    ASSERT_NE(ann, nullptr);
    desktop.onModal(ui::test::AnyWindow(), [&](HWND w) {
        EXPECT_EQ(photos_ui_test::textOf(GetDlgItem(w, 1078)), u"Ann");
        SetWindowText(GetDlgItem(w, 1078), u"Anna");
        desktop.clickControl(w, IDOK);
    });
    desktop.doubleClick(rowPoint(ann));
    desktop.pumpUntilIdle();
    auto* stored = dynamic_cast<VlContact*>(store().resultSet->getObject(VlPath(u"/vl/3/ann")));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->getFirstName(), u"Anna");
}

class AlbumTreeKeysTest : public photos_ui_test::MainWindowFixture {};

TEST_F(AlbumTreeKeysTest, F2IsPassedOnBeforeTheStoreIsReadyAndConsumedAfter) {
    finishStartup();
    ASSERT_NE(CVelmorantDlg::instance()->albumSet().getRootAlbum(), nullptr);
    EXPECT_FALSE(frame().HandleGlobalKey(VK_F2, false));
    becomeReady();
    // The album shown is the user's own: F2 renames it (the dialog is cancelled here).
    bool asked = false;
    desktop.onModal(ui::test::Caption(u"Rename Album"), [&](HWND w) {
        asked = true;
        desktop.clickControl(w, IDCANCEL);
    });
    EXPECT_TRUE(frame().HandleGlobalKey(VK_F2, false));
    EXPECT_TRUE(asked);
}

TEST_F(AlbumTreeTest, NewAlbumFromTheTreeCreatesItUnderTheRootAndRenameRenamesAndResorts) {
    desktop.onModal(ui::test::Caption(u"New Album"), [&](HWND w) {
        desktop.type(u"Trip");
        desktop.clickControl(w, IDOK);
    });
    contentView().NewAlbum(false, false, false);
    desktop.pumpUntilIdle();
    CAlbum* trip = nullptr;
    for (CAlbum* album : albums().getAlbums()) {
        if (album->getDisplayName() == u"Trip") {
            trip = album;
        }
    }
    ASSERT_NE(trip, nullptr);
    EXPECT_EQ(trip->getParent(), albums().getRootAlbum());
    ASSERT_NE(trip->getTreeItem(), 0u);
    EXPECT_EQ(tree().GetItemText(itemOf(trip)), u"Trip");
    makeAlbum(u"Yak");

    // Renamed past "Yak": the row's text follows and the siblings are sorted again.
    desktop.click(rowPoint(trip));
    desktop.onModal(ui::test::Caption(u"Rename Album"), [&](HWND w) {
        EXPECT_EQ(photos_ui_test::textOf(GetDlgItem(w, 1101)), u"Trip");
        desktop.key(VK_DELETE);
        desktop.type(u"Zoo");
        desktop.clickControl(w, IDOK);
    });
    contentView().RenameActiveAlbum();
    // The store's live query announces the change.
    storeMirror().handleUpdate(trip->getStoredAlbum(), false);
    desktop.pumpUntilIdle();
    EXPECT_EQ(trip->getStoredAlbum()->getDisplayName(), u"Zoo");
    EXPECT_EQ(tree().GetItemText(itemOf(trip)), u"Zoo");
    HTREEITEM first = tree().GetChildItem(itemOf(albums().getRootAlbum()));
    EXPECT_EQ(tree().GetItemText(first), u"Yak");
    EXPECT_EQ(tree().GetNextSiblingItem(first), itemOf(trip));
}

TEST_F(AlbumTreeTest, NewGroupAlbumGoesUnderGroupsYouOwn) {
    desktop.onModal(ui::test::Caption(u"New Group Album"), [&](HWND w) {
        desktop.key(VK_DELETE);
        desktop.type(u"Team");
        desktop.clickControl(w, IDOK);
    });
    // The group album's next-steps dialog, once.
    desktop.onModal(ui::test::AnyWindow(), [&](HWND) { desktop.key(VK_ESCAPE); });
    contentView().NewAlbum(false, false, true);
    desktop.pumpUntilIdle();
    CAlbum* own = albums().getOwnGroupsRoot();
    ASSERT_EQ(own->getChildCount(), 1);
    EXPECT_EQ(static_cast<CAlbum*>(own->getChild(0))->getDisplayName(), u"Team");
    EXPECT_NE(static_cast<CAlbum*>(own->getChild(0))->getTreeItem(), 0u);
}

TEST_F(AlbumTreeTest, PhotosDraggedFromThePanesOntoRowsAreCopiedOrWithShiftMoved) {
    CAlbum* trip = makeAlbum(u"Trip");
    CAlbum* day = makeAlbum(u"Day", trip);
    CAlbum* zoo = makeAlbum(u"Zoo");
    storePhoto(u"/vl/3/p1", trip);
    storePhoto(u"/vl/3/p2", trip);
    const std::vector<std::u16string> both = {u"/vl/3/p1", u"/vl/3/p2"};
    ASSERT_EQ(files(trip), both);
    auto selectBoth = [&] {
        albums().clearSelection();
        for (CPhoto* photo : trip->getPhotos()) {
            albums().appendSelection(photo, trip);
        }
    };

    // The cursor over a row tells what a release would do.
    struct Over {
        CPoint point;
        UINT keys;
        HCURSOR cursor;
    };
    CRect client;
    tree().GetClientRect(&client);
    CPoint below(60, client.bottom - 5);
    tree().ClientToScreen(&below);
    const Over overs[] = {
        {rowPoint(zoo), 0, tree().copyCursor()},
        {rowPoint(zoo), MK_SHIFT, tree().arrowCursor()},
        // "Contacts" takes no photos; nor does the space below the rows.
        {rowPoint(albums().getContactsRoot()), 0, tree().noDropCursor()},
        {below, 0, tree().noDropCursor()},
    };
    ASSERT_NE(tree().copyCursor(), nullptr);
    for (const Over& over : overs) {
        EXPECT_EQ(contentView().OnDragOverPanes(over.keys, over.point), 1);
        EXPECT_EQ(ui::GetCursor(), over.cursor) << over.point.y << " " << over.keys;
    }
    // Released where nothing is taken: no photo moves.
    selectBoth();
    contentView().OnDropOnPanes(0);
    desktop.pumpUntilIdle();
    EXPECT_EQ(files(trip), both);

    // Copied: both albums file them.
    selectBoth();
    contentView().OnDragOverPanes(0, rowPoint(zoo));
    contentView().OnDropOnPanes(0);
    desktop.pumpUntilIdle();
    EXPECT_EQ(files(zoo), both);
    EXPECT_EQ(files(trip), both);

    // Moved with Shift: only the target files them.
    selectBoth();
    contentView().OnDragOverPanes(MK_SHIFT, rowPoint(day));
    contentView().OnDropOnPanes(MK_SHIFT);
    desktop.pumpUntilIdle();
    EXPECT_EQ(files(day), both);
    EXPECT_EQ(files(trip), std::vector<std::u16string>{});
}

}  // namespace
