// Interface photos: their sizes, who may change them and who added them, the bitmaps they ask
// the caches for, and edit mode's one save.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "datastore/file/vl_file_info.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "graphics/cache/vl_bitmap_cache.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "graphics/tests/bitmap_cache_test_support.h"
#include "model/c_contact_set.h"
#include "model/c_photo.h"
#include "model/ds_photo_user_data.h"
#include "photo/image/vl_photo_edits.h"
#include "social_fixture.h"

namespace {

using social_test::PhotoStoreFixture;

// A tile of a stored photo of the given source size, in no album.
struct SizedTile {
    SizedTile(int32_t width, int32_t height) {
        stored.setSourceSize(width, height);
        tile.setStoredPhoto(&stored);
    }
    // Declared before the tile because members are destroyed in reverse order: the tile goes
    // first, while the photo it points to is still alive.
    VlPhoto stored;
    CPhoto tile;
};

// A thumbnail scales the longer side to the given size. A mini tile scales the shorter side
// instead and drops the fraction: 4000 x 3000 at 53 gives 4000 * 53 / 3000 = 70.67, so 70 x 53.
TEST(PhotoSizes, ThumbnailMiniAndTileSizesFollowTheLongerAndShorterSide) {
    struct Case {
        int32_t width, height;
        int32_t thumbW, thumbH;  // at 160
        int32_t miniW, miniH;    // at 53
    };
    const Case cases[] = {
        {4000, 3000, 160, 120, 70, 53},
        {3000, 4000, 120, 160, 53, 70},
        // Enlarged as a thumbnail, never as a mini tile.
        {40, 30, 160, 120, 40, 30},
        // Never sized: nothing to scale.
        {0, 0, 0, 0, 0, 0},
        {4000, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SizedTile t(c.width, c.height);
        // Starting at -1 makes the rows that expect 0 meaningful: a getter that returned without
        // writing its outputs would fail them.
        int32_t w = -1, h = -1;
        t.tile.getThumbnailSize(160, w, h);
        EXPECT_EQ(w, c.thumbW) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.thumbH) << c.width << "x" << c.height;
        t.tile.getMiniSize(53, w, h);
        EXPECT_EQ(w, c.miniW) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.miniH) << c.width << "x" << c.height;
    }

    // The tile rectangle is the thumbnail plus 16 each way, 160 + 16 = 176 by 120 + 16 = 136, with
    // its top left corner at the tile's position.
    SizedTile landscape(4000, 3000);
    landscape.tile.m_tileX = 10;
    landscape.tile.m_tileY = 20;
    const ui::RECT rect = landscape.tile.getTileRect(160, 7);
    EXPECT_EQ(rect.right - rect.left, 176);
    EXPECT_EQ(rect.bottom - rect.top, 136);
    EXPECT_EQ(rect.left, 10);
    EXPECT_EQ(rect.top, 20);
    // Without a size the tile is its frame alone.
    SizedTile empty(0, 0);
    const ui::RECT frame = empty.tile.getTileRect(160, 7);
    EXPECT_EQ(frame.right - frame.left, 16);
    EXPECT_EQ(frame.bottom - frame.top, 16);
}

TEST(PhotoSizes, FittingIntoABoxKeepsTheAspect) {
    struct Case {
        int32_t width, height;
        int32_t fitW, fitH;
        double scale;
    };
    // The tighter side of the 200 x 100 box sets the scale. For 4000 x 3000 that is the height,
    // 100 / 3000 = 1/30, and the width 133.33 is cut to 133. For 3000 x 1000 it is the width, 200
    // / 3000, and the height 66.67 is cut to 66, not rounded up. A photo without a size gives
    // scale 0 instead of a division by zero.
    const Case cases[] = {
        {4000, 3000, 133, 100, 1.0 / 30},
        {3000, 1000, 200, 66, 200.0 / 3000},
        {0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SizedTile t(c.width, c.height);
        double scale = -1;
        const ui::SIZE fit = fitSizeKeepingAspect(200, 100, t.tile, &scale);
        EXPECT_EQ(fit.cx, c.fitW) << c.width << "x" << c.height;
        EXPECT_EQ(fit.cy, c.fitH) << c.width << "x" << c.height;
        EXPECT_DOUBLE_EQ(scale, c.scale) << c.width << "x" << c.height;
    }
}

TEST(PhotoSizes, TheDisplayedSizeFollowsCropAndRotation) {
    SizedTile t(4000, 3000);
    // The crop's corners are inclusive, so 0 to 999 by 0 to 1999 is 1000 wide and 2000 high. The
    // single rotation step then swaps the sides, which gives the 2000 x 1000 expected below.
    t.stored.setEdit(std::make_unique<VlPhotoEditCrop>(0, 0, 999, 1999));
    t.stored.setRotation(1, false);
    int32_t w = 0, h = 0;
    t.tile.getSize(w, h);
    EXPECT_EQ(w, 2000);
    EXPECT_EQ(h, 1000);
}

TEST(PhotoCopies, ACopyIsNotInEditModeAndHasNoComments) {
    SizedTile t(4000, 3000);
    t.tile.setCaption(u"Beach");
    t.tile.setSelected(true);
    // Both edit flags are set on the source first, so the false values read from the copy show
    // that copying resets them and not merely that they were never set.
    t.tile.setEditMode(true);
    t.tile.setEditChanged(true);
    // Caption and selection carry over, and the copy points to the same stored photo instead of
    // getting one of its own.
    const CPhoto copy(t.tile);
    EXPECT_FALSE(copy.isEditMode());
    EXPECT_FALSE(copy.isEditChanged());
    EXPECT_TRUE(copy.getEditStartHash().empty());
    EXPECT_EQ(copy.getCaption(), u"Beach");
    EXPECT_TRUE(copy.isSelected());
    EXPECT_EQ(copy.getStoredPhoto(), &t.stored);
    EXPECT_EQ(copy.getCommentInfo(), nullptr);
}

// A tile that keeps the requests it hands to a cache instead of loading anything.
class RequestSpy : public CPhoto {
  public:
    struct Seen {
        int32_t width, height, kind;
        bool applyEdits, omitStraighten, rendersPhoto, waits;
    };
    std::vector<Seen> seen;

  protected:
    // The request is owned here and dies on return, so its fields are copied out now. The two
    // pointers are kept just as present or absent. Nothing is written through the bitmap pointer,
    // so a caller's variable keeps its value.
    int32_t retrieveFromCache(VlBitmapCache&, std::unique_ptr<VlBitmapRequest> request,
                              VlBitmap** bitmap, const VlPhoto* renderPhoto) override {
        seen.push_back({request->wantedWidth(), request->wantedHeight(), request->m_kind,
                        request->m_applyEdits, request->m_omitStraighten, renderPhoto != nullptr,
                        bitmap != nullptr});
        return 0;
    }
};

TEST(PhotoTiles, TheListKeepsItsOrderFromNoneToManyAndBack) {
    CPhoto a;
    CPhoto b;
    CPhoto c;
    VlPhoto photo;
    DsPhotoUserData* tiles = DsPhotoUserData::fromObject(photo);
    ASSERT_NE(tiles, nullptr);
    // Copies the list afresh on each call, so every check compares the current content and order
    // instead of a view taken earlier.
    const auto listed = [&] {
        return std::vector<CPhoto*>(tiles->getTiles().begin(), tiles->getTiles().end());
    };
    using List = std::vector<CPhoto*>;
    EXPECT_EQ(listed(), List{});
    EXPECT_EQ(tiles->getPhotoAt(0), nullptr);

    tiles->addTile(&a);
    tiles->removeTile(&b);  // not listed: nothing
    EXPECT_EQ(listed(), List{&a});
    // Adding a tile also links it to the photo that owns the list; the test never calls
    // setStoredPhoto itself.
    EXPECT_EQ(a.getStoredPhoto(), &photo);
    tiles->addTile(&b);
    tiles->addTile(&c);
    EXPECT_EQ(listed(), (List{&a, &b, &c}));
    EXPECT_EQ(tiles->getPhotoAt(2), &c);
    // An index one past the last tile gives null, as index 0 did on the empty list.
    EXPECT_EQ(tiles->getPhotoAt(3), nullptr);
    // Taking out the middle tile closes the gap and leaves the others in order. A tile that is
    // added again later goes to the end, as the list of c and then a shows further down.
    tiles->removeTile(&b);
    EXPECT_EQ(listed(), (List{&a, &c}));
    tiles->removeTile(&a);
    EXPECT_EQ(listed(), List{&c});
    EXPECT_EQ(tiles->getTileCount(), 1);
    tiles->addTile(&a);
    EXPECT_EQ(listed(), (List{&c, &a}));
    tiles->removeTile(&c);
    tiles->removeTile(&a);
    EXPECT_EQ(listed(), List{});

    // The list going with its photo unlinks the tiles still listed.
    tiles->addTile(&b);
    // Dropping the user data ends the list, so the tiles pointer is not used after this line.
    // Unlinking goes by the list: b is still in it and loses its photo, while a was removed
    // earlier and keeps its link, since removeTile does not clear it.
    photo.setUserData(nullptr);
    EXPECT_EQ(b.getStoredPhoto(), nullptr);
    EXPECT_EQ(a.getStoredPhoto(), &photo);  // left the list before: untouched
}

TEST(PhotoBitmaps, EditModeAsksForTheUneditedPictureAndRequestsNothing) {
    VlPhoto stored;
    stored.setPath(VlPath(u"/vl/5/p"));
    stored.setSourceSize(4000, 3000);
    // Inclusive corners again: 2000 x 1500 out of 4000 x 3000, exactly half of each side, which
    // keeps the numbers below whole.
    stored.setEdit(std::make_unique<VlPhotoEditCrop>(0, 0, 1999, 1499));
    RequestSpy tile;
    tile.setStoredPhoto(&stored);
    VlBitmapCache& cache = VlBitmapCache::instance(VlBitmapCacheKind::kThumbnail);

    // The tile request: the cropped 2000 x 1500 fitted to 160, kind 1, edits applied, no wait.
    tile.requestTileBitmap(cache, 160, false);
    // The mini size comes from the cropped picture too: 2000 * 53 / 1500 = 70.67, cut to 70, by
    // 53.
    tile.requestTileBitmap(cache, 53, true);
    VlBitmap* out = nullptr;
    tile.getBitmap(cache, &out, 200, 150, 3);
    ASSERT_EQ(tile.seen.size(), 3u);
    EXPECT_EQ(tile.seen[0].width, 160);
    EXPECT_EQ(tile.seen[0].height, 120);
    EXPECT_EQ(tile.seen[0].kind, 1);
    EXPECT_TRUE(tile.seen[0].applyEdits);
    EXPECT_FALSE(tile.seen[0].waits);
    EXPECT_EQ(tile.seen[1].width, 70);
    EXPECT_EQ(tile.seen[1].height, 53);
    EXPECT_TRUE(tile.seen[2].applyEdits);
    EXPECT_FALSE(tile.seen[2].rendersPhoto);
    EXPECT_EQ(tile.seen[2].width, 200);

    // Emptied so that the indexes below count from the first request made in edit mode.
    tile.seen.clear();
    tile.setEditMode(true);
    tile.requestTileBitmap(cache, 160, false);
    EXPECT_TRUE(tile.seen.empty());
    // 200 x 150 of the cropped picture is 400 x 300 of the whole source.
    tile.getBitmap(cache, &out, 200, 150, 3);
    // The same request is repeated with just the changed flag different. The first one keeps
    // straightening and the second omits it, so that choice follows the flag and not edit mode by
    // itself.
    tile.setEditChanged(true);
    tile.getBitmap(cache, &out, 200, 150, 3);
    ASSERT_EQ(tile.seen.size(), 2u);
    EXPECT_EQ(tile.seen[0].width, 400);
    EXPECT_EQ(tile.seen[0].height, 300);
    EXPECT_FALSE(tile.seen[0].applyEdits);
    EXPECT_TRUE(tile.seen[0].rendersPhoto);
    EXPECT_FALSE(tile.seen[0].omitStraighten);
    EXPECT_TRUE(tile.seen[1].omitStraighten);
}

// Photos in the user's albums and in albums of Bob (user 10001) over a real store.
class PhotoModel : public PhotoStoreFixture {
  protected:
    // The base fixture has to be set up first, because start and settle work on what it prepares.
    void SetUp() override {
        PhotoStoreFixture::SetUp();
        start();
        settle();
    }
    // Stores a 4000 x 3000 photo of the user filed in the album.
    void storePhoto(const char16_t* path, const char16_t* album) {
        VlPhoto photo;
        photo.setPath(VlPath(path));
        photo.setSourceSize(4000, 3000);
        VlFileInfo copy;
        copy.setHaveLocalCopy(true);
        photo.addGlobalFile(u"jpg1600x1200", copy);
        // The membership is what files the photo in the album; the edit mode test relies on it
        // when it expects the album to hold one photo.
        photo.addMembership(VlPath(album), VlAlbum::kFiles, 1);
        store(photo);
    }
};

// The number in an album's path names its owner: 5 is the user, 10001 is Bob. In the user's own
// albums each photo can be changed, in Bob's group album just those the user created, and in Bob's
// plain album not even those.
TEST_F(PhotoModel, PermissionsAndAuthorshipFollowTheAlbumAndTheCreator) {
    VlAlbum own, ownGroup, bobs, bobsGroup;
    own.setPath(VlPath(u"/vl/5/a"));
    ownGroup.setPath(VlPath(u"/vl/5/g"));
    bobs.setPath(VlPath(u"/vl/10001/a"));
    bobsGroup.setPath(VlPath(u"/vl/10001/g"));
    for (VlAlbum* group : {&ownGroup, &bobsGroup}) {
        // The group mark is put on a copy of the album's record, and the finished copy is handed
        // back with its ownership.
        auto record = std::make_unique<VlRecord>(group->getRecord());
        record->getOrCreateField("GroupAlbum").setBool(true);
        group->takeRecord(std::move(record));
    }
    struct Case {
        const char* name;
        VlAlbum* album;
        int32_t creator;
        const char16_t* contributor;
        bool myOrGroup, mine, canModify;
        const char16_t* addedBy;
    };
    const Case cases[] = {
        {"own", &own, 5, u"", true, true, true, u"alice@example.com"},
        {"own, by Bob", &own, 10001, u"bob@x.org", true, false, true, u"bob@x.org"},
        {"own group, by Bob", &ownGroup, 10001, u"bob@x.org", true, false, true, u"bob@x.org"},
        {"Bob's group, mine", &bobsGroup, 5, u"alice@example.com", true, true, true,
         u"alice@example.com"},
        {"Bob's group, his", &bobsGroup, 10001, u"", true, false, false, u"bob@x.org"},
        {"Bob's, mine", &bobs, 5, u"", false, true, false, u"bob@x.org"},
        {"Bob's, his", &bobs, 10001, u"", false, false, false, u"bob@x.org"},
    };
    for (const Case& c : cases) {
        CAlbum node(&set);
        // The album node and the photo are declared ahead of the tile that points to them, so they
        // outlive it in each round.
        node.setStoredAlbum(c.album);
        VlPhoto stored;
        stored.setCreator(c.creator);
        stored.setContributor(c.contributor);
        CPhoto tile;
        tile.setAlbum(&node);
        tile.setStoredPhoto(&stored);
        EXPECT_EQ(tile.isInMyOrGroupAlbum(), c.myOrGroup) << c.name;
        EXPECT_EQ(tile.addedByMe(), c.mine) << c.name;
        EXPECT_EQ(tile.canModify(), c.canModify) << c.name;
        EXPECT_EQ(tile.getAddedBy(), c.addedBy) << c.name;
    }
    // Without a stored photo nobody added it.
    CAlbum node(&set);
    node.setStoredAlbum(&own);
    CPhoto bare;
    bare.setAlbum(&node);
    EXPECT_EQ(bare.getAddedBy(), u"");
}

TEST_F(PhotoModel, LeavingEditModeSavesOnceAndOnlyAfterAChange) {
    storeAlbum(u"/vl/5/a", u"A", u"/vl/5/root", 1);
    storePhoto(u"/vl/5/p", u"/vl/5/a");
    settle();
    CAlbum* album = set.findAlbumByPath(VlPath(u"/vl/5/a"));
    ASSERT_NE(album, nullptr);
    ASSERT_EQ(album->getPhotoCount(), 1);
    CPhoto* tile = album->getPhoto(0);
    VlPhoto* stored = tile->getStoredPhoto();
    // Storing the album and the photo has already caused saves; they are cleared so that the
    // counts below cover edit mode alone.
    volume.saves.clear();

    tile->setEditMode(true);
    // The flag is raised but the photo's edits stay as they were. Leaving edit mode resets the
    // flag and saves nothing, so the flag alone does not cause a save.
    tile->setEditChanged(true);
    tile->setEditMode(false);
    EXPECT_FALSE(tile->isEditChanged());
    settle();
    EXPECT_EQ(saves(u"VlPhoto"), 0);

    VlEditBitmapCache::instance().setLimit(64 * 1024 * 1024);
    VlHiResBitmapCache::instance().setLimit(64 * 1024 * 1024);
    // Leaving edit mode with a real change also puts a rendered picture into the high resolution
    // cache. This entry gives it a bitmap to work from, and the limits have to be raised first so
    // that the caches can hold entries.
    ASSERT_TRUE(VlEditBitmapCache::instance().insert(
        stored->getPath(), vl_cache_test::entryOf(vl_cache_test::solidBitmap(400, 300), 3)));
    tile->setEditMode(true);
    // The crop must be set between entering and leaving, because the save depends on the edits
    // differing from those at the start. The changed flag is not raised this time, and one save
    // still follows.
    stored->setEdit(std::make_unique<VlPhotoEditCrop>(0, 0, 1999, 1499));
    tile->setEditMode(false);
    settle();
    const std::u16string hash = stored->computeEditHash();
    ASSERT_FALSE(hash.empty());
    EXPECT_EQ(saves(u"VlPhoto"), 1) << testing::PrintToString(volume.saves);
    // Each UTF-16 unit of the hash is narrowed to a char, which keeps the text intact as long as
    // the hash is plain ASCII.
    EXPECT_EQ(decoded(u"/vl/5/p").at("masterEditHash"),
              social_test::textField(std::string(hash.begin(), hash.end())));
    // The start hash has moved on to the saved edits, so the saved state is the new base for
    // comparison.
    EXPECT_EQ(tile->getEditStartHash(), hash);
    const VlBitmapCacheEntry* rendered = VlHiResBitmapCache::instance().get(stored->getPath());
    ASSERT_NE(rendered, nullptr);
    EXPECT_EQ(rendered->m_editSignature, hash);
    // The caches are shared by the whole process, so they are emptied and their limits set to 0 to
    // keep these bitmaps out of other tests.
    for (VlBitmapCache* each : {&VlEditBitmapCache::instance(), &VlHiResBitmapCache::instance(),
                                &VlImageViewThumbnailBitmapCache::instance()}) {
        each->clear();
        each->setLimit(0);
    }
}

}  // namespace
