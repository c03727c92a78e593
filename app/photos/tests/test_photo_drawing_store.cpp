// The comment icon of a tile the store mirror made, with the comments and the preferences the
// store holds: another user's comment shows the new-comments icon until the icons are turned off.
#include <gtest/gtest.h>

#include <memory>

#include "graphics/cache/vl_bitmap_request.h"
#include "model/c_photo.h"
#include "model/ds_photo_user_data.h"
#include "photo/comment/vl_comment.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/tests/ui_test_support.h"
#include "social_fixture.h"

namespace {

using namespace social_test;
using namespace ui;

class CommentIconInStore : public ContactsFixture {
  protected:
    void storeForeignComment() {
        VlComment comment(10001, u"Bob", VlPath(u"/vl/5/a1"), VlPath(u"/vl/5/p1"), u"Nice",
                          VlAlbum::kComments, stored(u"/vl/5/a1")->nextCommentNumber());
        VlRecord record(comment.getRecord());
        record.getOrCreateField("ch").setInt64(7, vl_record::kKeepFlags);
        ASSERT_EQ(session.saveRecord(record, 0), 0);
        settle();
    }
};

TEST_F(CommentIconInStore, ForeignCommentShowsTheNewCommentsIconWhileIconsAreOn) {
    CBitmap comments, newComments;
    std::vector<std::uint8_t> bytes(8 * 8 * 4, 0x40);
    comments.CreateBitmap(8, 8, 1, 24, bytes.data());
    newComments.CreateBitmap(8, 8, 1, 24, bytes.data());
    view.commentIcons = {&comments, &newComments};
    storeBasics();
    storeAlbum(u"/vl/5/a1", u"A1", u"/vl/5/root", 1);
    storeLocalPhoto(u"/vl/5/p1", u"/vl/5/a1");
    start();
    CPhoto* tile = findPhotoInAlbum(*cache->getPhotoByPath(VlPath(u"/vl/5/p1")),
                                    set.findAlbumByPath(VlPath(u"/vl/5/a1")));
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(tile->commentIcon(), nullptr);  // no comment yet

    storeForeignComment();
    EXPECT_EQ(tile->commentIcon(), &newComments);
    tile->m_tileX = 0;
    tile->m_tileY = 0;
    ui_test::Canvas canvas(60, 60);
    // The photo has no size yet: the tile is its 16 x 16 frame with the icon at (-6, -4).
    tile->drawTileDefault(CDC::FromHandle(canvas.dc), 160, 7, false, kRequestVisible, 0);
    EXPECT_EQ(tile->m_commentIconRect, CRect(-6, -4, 2, 4));

    ASSERT_NE(cache->globalPreferences(), nullptr);
    cache->globalPreferences()->setPref(8, false);
    EXPECT_EQ(tile->commentIcon(), nullptr);
    tile->drawTileDefault(CDC::FromHandle(canvas.dc), 160, 7, false, kRequestVisible, 0);
    EXPECT_TRUE(tile->m_commentIconRect.IsRectEmpty());
    CDC::DeleteTempMap();
}

}  // namespace
