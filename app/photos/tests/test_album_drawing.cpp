// The album node's drawing: the header bar from the node's state, title, owner and status, with
// its share badge; the strip row's tiles, visible range and bitmap requests.
#include <gtest/gtest.h>

#include "datastore/contact/vl_contact.h"
#include "draw/album_header.h"
#include "model_drawing_fixture.h"
#include "platform/res_lookup.h"
#include "platform/ui/gdi/bitmap.h"

using namespace ui;
using namespace model_draw_test;
using ui_test::Canvas;
using vl_gfx_test::randomBitmap;

namespace {

class AlbumDrawing : public ModelDrawing {
  protected:
    // The header the node should draw, drawn by the header primitive with a badge loaded as the
    // node loads its own.
    std::vector<std::uint8_t> expectedHeader(const AlbumHeader& header) {
        Canvas canvas(kWidth, 40);
        CVirtualButton badge, notify;
        badge.m_rect = CRect(0, 0, 48, 16);
        badge.SetBitmaps(342, 344, 343, 0);
        drawAlbumHeader(dcOf(canvas), header, badge, notify);
        return canvas.bytes();
    }
    AlbumHeader header(AlbumHeaderState state, const CAlbum& album) {
        AlbumHeader h;
        h.top = 8;
        h.state = state;
        h.displayName = album.getDisplayName();
        h.statusText = album.getStatusText();
        h.boldFont = &view.bold;
        h.regularFont = &view.regular;
        return h;
    }
    static constexpr int kWidth = 400;
};

// The node's facts choose the header's state (its fill checked against the colour table), and
// the title, status text and badge are those of the node.
TEST_F(AlbumDrawing, HeaderShowsTheNodesStateTitleAndStatus) {
    node.m_y = 5;  // with the y offset 3 the bar's top is 8
    struct Case {
        bool selected, current, focused, photos;
        AlbumHeaderState state;
        COLORREF fill;
    };
    using S = AlbumHeaderState;
    for (const Case& c :
         {Case{true, false, false, true, S::kSelectedPhotos, RGB(98, 150, 189)},
          Case{false, true, true, true, S::kCurrentFocused, RGB(113, 169, 214)},
          Case{false, true, false, false, S::kCurrentUnfocused, RGB(173, 192, 212)},
          Case{false, false, true, true, S::kNotCurrentPhotos, RGB(233, 233, 233)},
          Case{false, false, false, false, S::kNotCurrentEmpty, RGB(255, 255, 255)}}) {
        node.clearPhotos();
        if (c.photos)
            addPhoto(4000, 3000);
        node.updateStatusText(false, false);
        node.setSelectedCount(c.selected ? 1 : 0);
        Canvas canvas(kWidth, 40);
        node.drawHeader(dcOf(canvas), 3, c.current, c.focused);
        EXPECT_EQ(canvas.at(kWidth - 2, 8 + 11), c.fill);
        EXPECT_EQ(canvas.bytes(), expectedHeader(header(c.state, node)));
        EXPECT_TRUE(node.m_notifyHidden);
    }

    addPhoto(4000, 3000);
    node.updateStatusText(false, false);

    // The badge shows bitmap 344 at (15, top + 4); hidden, the title moves to x 19.
    CBitmap normal;
    ASSERT_TRUE(loadResBitmap(344, normal));
    const gdi::BitmapPixels badge = gdi::GetBitmapPixels(normal);
    Canvas canvas(kWidth, 40);
    node.drawHeader(dcOf(canvas), 3, false, false);
    EXPECT_EQ(node.m_shareBadge.m_rect, CRect(15, 12, 63, 28));
    int same = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 48; ++x) {
            const std::uint8_t* q = badge.data + (std::size_t(y) * badge.width + x) * 4;
            same += q[3] == 0xFF && canvas.at(15 + x, 12 + y) == RGB(q[2], q[1], q[0]);
        }
    EXPECT_GT(same, 48 * 16 / 2);

    node.setBadgeHidden(true);
    Canvas hidden(kWidth, 40);
    node.drawHeader(dcOf(hidden), 3, false, false);
    AlbumHeader expected = header(S::kNotCurrentPhotos, node);
    expected.badgeHidden = true;
    EXPECT_EQ(hidden.bytes(), expectedHeader(expected));
}

// A node with an owner contact titles itself "Name: " and its name.
TEST_F(AlbumDrawing, OwnerContactPrefixesTheTitle) {
    VlContact contact;
    contact.setFirstName(u"Bob");
    contact.setLastName(u"Stone");
    CAlbum contactNode(&set);
    contactNode.setContact(&contact);
    contactNode.m_y = 5;
    Canvas canvas(kWidth, 40);
    contactNode.drawHeader(dcOf(canvas), 3, false, false);
    AlbumHeader expected = header(AlbumHeaderState::kNotCurrentEmpty, contactNode);
    expected.ownerName = u"Bob Stone";
    EXPECT_EQ(expected.displayName, u"Bob Stone");
    EXPECT_EQ(canvas.bytes(), expectedHeader(expected));
}

// Twenty photos from x -295, 73 apart, against a 400-pixel clip box: photos 4 to 9 are drawn
// at their places with requests for their pictures; 0 to 3 and 10 to 15 (within one clip width)
// get background requests at the strip size; the walk stops before 16.
TEST_F(AlbumDrawing, StripDrawsTheVisibleTilesAndAsksAheadOneClipWidth) {
    std::unique_ptr<VlBitmap> picture = randomBitmap(kBitmapFormat24, 70, 53, 41);
    for (int i = 0; i < 20; ++i)
        addPhoto(4000, 3000)->answer = picture.get();
    node.m_x = 0;
    Canvas canvas(kWidth, 90);
    node.drawStrip(dcOf(canvas), 7, -300, true);

    EXPECT_EQ(node.m_firstVisible, 4);
    EXPECT_EQ(node.m_lastVisible, 9);
    VlBitmapCache* strip = &VlImageViewThumbnailBitmapCache::instance();
    for (int i = 0; i < 20; ++i) {
        const std::vector<Request> asked = requestsOf(photos[i].get());
        const bool drawn = i >= 4 && i <= 9;
        const bool ahead = i <= 3 || (i >= 10 && i <= 15);
        ASSERT_EQ(asked.size(), drawn || ahead ? 1u : 0u) << i;
        if (asked.empty())
            continue;
        EXPECT_EQ(asked[0].cache, strip) << i;
        EXPECT_EQ(asked[0].width, 70) << i;
        EXPECT_EQ(asked[0].height, 53) << i;
        EXPECT_EQ(asked[0].kind, drawn ? kRequestVisible : kRequestBackground) << i;
        EXPECT_EQ(asked[0].wantsBitmap, drawn) << i;
        if (drawn) {
            EXPECT_EQ(photos[i]->m_tileX, -295 + 73 * i);
            EXPECT_EQ(photos[i]->m_tileY, 17);
        }
    }
    EXPECT_TRUE(showsBitmap(canvas, -295 + 73 * 5 + 5, 22, 53, 53, *picture, 8, 0));

    // A node without photos draws nothing and asks for nothing.
    CAlbum empty(&set);
    requests.clear();
    Canvas blank(kWidth, 90);
    blank.fill(RGB(1, 2, 3));
    const std::vector<std::uint8_t> before = blank.bytes();
    empty.drawStrip(dcOf(blank), 7, 0, true);
    EXPECT_EQ(blank.bytes(), before);
    EXPECT_TRUE(requests.empty());
}

}  // namespace
