// The five bitmap caches: their budget, insertion and eviction, retrieve with the placeholder,
// answers derived from other caches, and the rendering of edits for the edit views.
#include "graphics/cache/vl_bitmap_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <cstdio>

#include "framework/buffer/vl_buf.h"
#include "framework/log/vl_log.h"
#include "framework/tests/test_process_util.h"
#include "framework/tests/test_support.h"
#include "graphics/bitmap/vl_graphics_exception.h"
#include "graphics/edit/vl_photo_renderer.h"
#include "graphics/format/vl_data_locator.h"
#include "graphics/format/vl_data_protocol_manager.h"
#include "graphics/format/vl_image.h"
#include "graphics/format/vl_photo_io.h"
#include "graphics/tests/bitmap_cache_test_support.h"
#include "graphics/tests/bitmap_test_support.h"
#include "graphics/tests/format_test_support.h"
#include "graphics/tests/jpeg_test_support.h"
#include "photo/image/vl_img.h"

namespace {

using vl_cache_test::BitmapCacheTest;
using vl_cache_test::entryOf;
using vl_cache_test::kMiB;
using vl_cache_test::requestFor;
using vl_cache_test::RequestOptions;
using vl_cache_test::solidBitmap;

using Limits = std::array<uint32_t, 5>;

// The order of the five values, thumbnail, image view, hi-res, edit and mini, must match the
// expected rows in the budget test, because the arrays are compared position by position.
Limits limits() {
    return {VlThumbnailBitmapCache::instance().getLimit(),
            VlImageViewThumbnailBitmapCache::instance().getLimit(),
            VlHiResBitmapCache::instance().getLimit(), VlEditBitmapCache::instance().getLimit(),
            VlMiniBitmapCache::instance().getLimit()};
}

// Hands the appender to the logger and returns a raw pointer to it, taken before the move empties
// `capture`. The pointer is good only while the logger keeps the appender. The level stays changed
// after the call, so the caller has to set it back.
vl_test::CaptureAppender* captureLog(const char16_t* name, int level) {
    VlLogger* logger = VlLogManager::instance().getLogger(name);
    auto capture = std::make_unique<vl_test::CaptureAppender>();
    vl_test::CaptureAppender* lines = capture.get();
    logger->addAppender(std::move(capture));
    logger->setLevel(level);
    return lines;
}

TEST_F(BitmapCacheTest, BudgetSharesAreCutFromSaturatedPhysicalMemory) {
    // Starts from caches without a budget, so the zeros below show that a limit comes only from
    // setCacheLimit.
    VlBitmapCache::resetAllForTesting();
    EXPECT_EQ(limits(), (Limits{0, 0, 0, 0, 0}));  // before setCacheLimit

    // The budget is the physical memory times the fraction, at most 100 MiB, and is cut into 45,
    // 5, 45, 4 and 1 percent, each truncated. For 5368709 the mini share is 53687.09, which gives
    // 53687. The 24 GiB rows matter because that size is exactly six times 2^32: cut to 32 bits it
    // would read as 0 and leave no budget at all.
    const struct {
        uint64_t physical;
        double fraction;
        uint32_t budget;
        Limits limits;
    } cases[] = {
        // 100 MiB caps 384 MiB.
        {512 * kMiB, 0.75, 104857600, {47185920, 5242880, 47185920, 4194304, 1048576}},
        // trunc(536870912 x 0.01) = 5368709.
        {512 * kMiB, 0.01, 5368709, {2415919, 268435, 2415919, 214748, 53687}},
        // 24 GiB reads as 0xFFFFFFFF: never wrapped to a small number.
        {24 * 1024 * kMiB, 0.75, 104857600, {47185920, 5242880, 47185920, 4194304, 1048576}},
        {24 * 1024 * kMiB, 0.01, 42949672, {19327352, 2147483, 19327352, 1717986, 429496}},
    };
    // No reset between the cases: each call of setCacheLimit has to replace the budget and the
    // limits of the case before, upwards as well as downwards.
    for (const auto& c : cases) {
        VlBitmapCache::setPhysicalMemoryForTesting(c.physical);
        VlBitmapCache::setCacheLimit(c.fraction, nullptr);
        EXPECT_EQ(VlBitmapCache::budget(), c.budget) << c.physical << " x " << c.fraction;
        EXPECT_EQ(limits(), c.limits) << c.physical << " x " << c.fraction;
    }
}

// The first session that is not null wins. A later call with null does not clear it and a later
// call with another session does not replace it, although both calls still carry a new fraction.
TEST_F(BitmapCacheTest, TheFirstSessionGivenIsKeptForTheLoadersSaves) {
    // Only kept and handed back, never followed: stand-ins of distinct addresses do.
    alignas(16) static char first[16], second[16];
    auto* a = reinterpret_cast<VlDatastoreSession*>(first);
    auto* b = reinterpret_cast<VlDatastoreSession*>(second);
    EXPECT_EQ(VlBitmapCache::getSession(), nullptr);
    VlBitmapCache::setCacheLimit(0.75, a);
    VlBitmapCache::setCacheLimit(0.01, nullptr);
    VlBitmapCache::setCacheLimit(0.75, b);
    EXPECT_EQ(VlBitmapCache::getSession(), a);
}

TEST_F(BitmapCacheTest, LoweringTheLimitEvictsAtOnce) {
    // The stamps fall while the paths rise: /m/a gets 10 and /m/j gets 1. So the entry that stays
    // is the one inserted first, which shows that the stamp and not the order of insertion says
    // what is newest.
    for (int i = 0; i < 10; ++i) {  // 10 x 30000 bytes
        ASSERT_TRUE(minis().insert(VlPath(u"/m/" + std::u16string(1, u'a' + i)),
                                   entryOf(solidBitmap(100, 100), 10 - i)));
    }
    // Two entries would need 60000 bytes, more than 53687, so nine of the ten must go. The
    // eviction happens inside setCacheLimit, with no further insert or retrieve to trigger it.
    VlBitmapCache::setCacheLimit(0.01, nullptr);  // mini limit 53687: the newest stays
    EXPECT_EQ(minis().size(), 1u);
    EXPECT_NE(minis().get(VlPath(u"/m/a")), nullptr);
    EXPECT_EQ(minis().getUsage(), 30000u);
}

// Both caches have the same limit here and get the same entries, so what differs afterwards comes
// from their rule for oversized entries. The thumbnail cache refuses one and leaves its contents
// alone, while the hi-res cache evicts what it can and takes it in, even above its limit.
TEST_F(BitmapCacheTest, AnEntryLargerThanTheLimitIsRefusedExceptByTheHiResCache) {
    VlBitmapCache::setCacheLimit(0.01, nullptr);  // thumbnail and hi-res limits 2415919
    for (VlBitmapCache* cache : {&thumbnails(), &hiRes()}) {
        ASSERT_TRUE(cache->insert(VlPath(u"/a"), entryOf(solidBitmap(100, 100), 1)));
        ASSERT_TRUE(cache->insert(VlPath(u"/b"), entryOf(solidBitmap(100, 100), 2)));
        // Stamp 0 makes /c the first candidate for eviction. Only its pin can save it when the
        // hi-res cache makes room below.
        ASSERT_TRUE(cache->insert(VlPath(u"/c"), entryOf(solidBitmap(100, 100), 0)));
        cache->pin(VlPath(u"/c"));
    }
    const uint32_t usage = thumbnails().getUsage();
    EXPECT_EQ(usage, 3u * 30000u);

    // 1000 x 1000 x 3 = 3000000 bytes.
    EXPECT_FALSE(thumbnails().insert(VlPath(u"/big"), entryOf(solidBitmap(1000, 1000), 9)));
    EXPECT_EQ(thumbnails().size(), 3u);
    EXPECT_EQ(thumbnails().getUsage(), usage);
    EXPECT_EQ(thumbnails().get(VlPath(u"/big")), nullptr);
    // The refused bitmap is not destroyed at once but set aside and counted here, outside the size
    // and the usage of the cache.
    EXPECT_EQ(thumbnails().oversizeCount(), 1u);
    // It lives until the next retrieve on that cache.
    VlBitmap* out = nullptr;
    // The request itself does not matter, since /a is cached at this very size. Any retrieve on
    // this cache lets go of the refused bitmap, so a pointer to it must not be kept across one.
    thumbnails().retrieve(requestFor(u"/a", 100, 100, kRequestBackground), &out, nullptr);
    EXPECT_EQ(thumbnails().oversizeCount(), 0u);

    EXPECT_TRUE(hiRes().insert(VlPath(u"/big"), entryOf(solidBitmap(1000, 1000), 9)));
    EXPECT_EQ(hiRes().get(VlPath(u"/a")), nullptr);
    EXPECT_EQ(hiRes().get(VlPath(u"/b")), nullptr);
    EXPECT_NE(hiRes().get(VlPath(u"/c")), nullptr);  // pinned
    EXPECT_NE(hiRes().get(VlPath(u"/big")), nullptr);
    // That is 3030000 bytes against a limit of 2415919. Usage may exceed the limit in this cache,
    // so code that reads it must not take the limit as an upper bound.
    EXPECT_EQ(hiRes().getUsage(), 3000000u + 30000u);
}

// The entries go in as /b, /c, /a, so neither the order of insertion nor the order of paths alone
// gives the expected result. Stamp 5 goes before 9, and between the two fives /a goes before /b.
TEST_F(BitmapCacheTest, EvictionTakesTheSmallestStampAndOfEqualStampsTheFirstPath) {
    VlBitmapCache& cache = thumbnails();
    ASSERT_TRUE(cache.insert(VlPath(u"/b"), entryOf(solidBitmap(10, 10), 5)));
    ASSERT_TRUE(cache.insert(VlPath(u"/c"), entryOf(solidBitmap(10, 10), 9)));
    ASSERT_TRUE(cache.insert(VlPath(u"/a"), entryOf(solidBitmap(10, 10), 5)));
    const std::vector<std::u16string> order = {u"/a", u"/b", u"/c"};
    for (size_t i = 0; i < order.size(); ++i) {
        ASSERT_TRUE(cache.evictOne());
        EXPECT_EQ(cache.get(VlPath(order[i])), nullptr) << i;
        // Checks the survivors after each step too, so that one call is seen to remove exactly one
        // entry.
        for (size_t j = i + 1; j < order.size(); ++j) {
            EXPECT_NE(cache.get(VlPath(order[j])), nullptr) << i << " " << j;
        }
    }
    // An empty cache answers false instead of failing, which lets a caller loop until nothing more
    // can be evicted.
    EXPECT_FALSE(cache.evictOne());
    EXPECT_EQ(cache.getUsage(), 0u);
}

TEST_F(BitmapCacheTest, APinnedEntrySurvivesEvictionUntilThePaintPassEnds) {
    VlBitmapCache& cache = thumbnails();
    ASSERT_TRUE(cache.insert(VlPath(u"/old"), entryOf(solidBitmap(10, 10), 0)));
    ASSERT_TRUE(cache.insert(VlPath(u"/new"), entryOf(solidBitmap(10, 10), 1)));
    // Pins are counted, not just set: two pins and one unpin leave the entry pinned. With a plain
    // flag the single unpin would free it, and /old, with the smaller stamp, would be evicted
    // first.
    cache.pin(VlPath(u"/old"));
    cache.pin(VlPath(u"/old"));
    cache.unpin(VlPath(u"/old"));  // one pin remains
    ASSERT_TRUE(cache.evictOne());
    EXPECT_EQ(cache.get(VlPath(u"/new")), nullptr);
    // False also means that only pinned entries are left, not just that the cache is empty.
    EXPECT_FALSE(cache.evictOne());
    // Even a limit of 0 does not push out a pinned entry, because a caller may still be drawing
    // its bitmap.
    cache.setLimit(0);
    EXPECT_NE(cache.get(VlPath(u"/old")), nullptr);

    // These two calls bracket a paint pass: the first marks the queued loads as unwanted, the
    // second drops those that no retrieve asked for in between. The pins taken during the pass are
    // released with them, so /old can be evicted afterwards.
    loader().markAllUnwanted();
    loader().cancelUnwanted();
    EXPECT_FALSE(cache.isPinned(u"/old"));
    ASSERT_TRUE(cache.evictOne());
    EXPECT_EQ(cache.size(), 0u);
}

// One zero side is enough to count as a request without size, here 0 x 300. It is not an error:
// the return value and getError() are 0, and the caller still gets a bitmap it can draw.
TEST_F(BitmapCacheTest, ARequestWithoutSizeGetsThePlaceholderAndQueuesNothing) {
    VlBitmap* out = nullptr;
    EXPECT_EQ(hiRes().retrieve(requestFor(u"/p", 0, 300, kRequestVisible), &out, nullptr), 0);
    EXPECT_EQ(out, VlBitmapCache::placeholder());
    EXPECT_EQ(hiRes().getLastBitmap(), out);
    EXPECT_EQ(hiRes().getStatus(), kBitmapNothingQueued);
    EXPECT_EQ(hiRes().getError(), 0);
    EXPECT_TRUE(loader().queuedTasks().empty());
    // A visible request pins the entry it is served from, but here there is no entry to protect.
    EXPECT_FALSE(hiRes().isPinned(u"/p"));

    ASSERT_EQ(out->width(), 1);
    ASSERT_EQ(out->height(), 1);
    EXPECT_EQ(out->format(), kBitmapFormat24Swapped);
    // The placeholder is a single white pixel. A 24-bit format stores no alpha, and getPixel
    // reports 255 for it.
    VlPixel pixel{};
    out->getPixel(0, 0, pixel);
    EXPECT_EQ(pixel, (VlPixel{255, 255, 255, 255}));
}

// The placeholder is shared by the caches and belongs to none of them. If the cache that first
// handed it out owned it, the reset would leave the other caches and their callers with a dangling
// pointer.
TEST_F(BitmapCacheTest, ThePlaceholderOutlivesAResetCache) {
    VlBitmap* first = nullptr;
    thumbnails().retrieve(requestFor(u"/p", 0, 0, kRequestVisible), &first, nullptr);
    VlBitmapCache::resetForTesting(VlBitmapCacheKind::kThumbnail);

    VlBitmap* second = nullptr;
    minis().retrieve(requestFor(u"/p", 64, 0, kRequestVisible), &second, nullptr);
    EXPECT_EQ(second, first);
    VlPixel pixel{};
    second->getPixel(0, 0, pixel);  // still a live bitmap (ASan)
    EXPECT_EQ(pixel, (VlPixel{255, 255, 255, 255}));
}

TEST_F(BitmapCacheTest, AGraphicsExceptionInsideRetrieveIsLoggedAndItsCodeReturned) {
    vl_test::CaptureAppender* lines = captureLog(u"graphics.bitmapcache", kLogError);
    // Gives the hi-res cache something to derive an answer from. Without a source it would have
    // nothing to scale, and the exception would not arise.
    ASSERT_TRUE(thumbnails().insert(VlPath(u"/p"), entryOf(solidBitmap(16, 12), 3)));

    // Copied into the hi-res cache, then scaled to a size no buffer can hold.
    VlBitmap* out = nullptr;
    EXPECT_EQ(
        hiRes().retrieve(requestFor(u"/p", 100000, 100000, kRequestBackground), &out, nullptr),
        kGraphicsRefused);
    // The exception does not leave retrieve. Its code comes back both as the return value and from
    // getError(), and `out` is set to the placeholder, so a caller that ignores the code still
    // holds a bitmap it can draw. At three bytes a pixel the request would need 30000000000 bytes.
    EXPECT_EQ(hiRes().getError(), kGraphicsRefused);
    EXPECT_EQ(out, VlBitmapCache::placeholder());
    EXPECT_TRUE(lines->contains(u"vl_bitmap_cache.cpp:"));
    EXPECT_TRUE(lines->contains(u" Could not retrieve bitmap."));

    // The next retrieve succeeds and clears the error.
    EXPECT_EQ(hiRes().retrieve(requestFor(u"/p", 16, 12, kRequestBackground), &out, nullptr), 0);
    EXPECT_EQ(hiRes().getError(), 0);
    // The logger is shared by the whole process, so the level set by captureLog would otherwise
    // carry over into later tests.
    VlLogManager::instance().getLogger(u"graphics.bitmapcache")->setLevel(kLogUnset);
}

// On a miss the cache copies the entry of another cache, scales it to the request and keeps it as
// its own entry, marked as not loaded. The caller can draw that at once, while a queued load
// fetches the real picture.
TEST_F(BitmapCacheTest, AMissIsAnsweredAtOnceFromAnotherCacheScaledToTheRequest) {
    ASSERT_TRUE(thumbnails().insert(VlPath(u"/p"), entryOf(solidBitmap(160, 120, 90), 3)));
    VlBitmap* out = nullptr;
    ASSERT_EQ(hiRes().retrieve(requestFor(u"/p", 1600, 1200, kRequestBackground), &out, nullptr),
              0);
    ASSERT_NE(out, VlBitmapCache::placeholder());
    EXPECT_EQ(out->width(), 1600);
    EXPECT_EQ(out->height(), 1200);
    VlPixel pixel{};
    out->getPixel(800, 600, pixel);
    // The fill is uniform, so scaling by 10 must leave the colour exactly as it was in the
    // thumbnail.
    EXPECT_EQ(pixel, (VlPixel{90, 91, 92, 255}));

    const VlBitmapCacheEntry* entry = hiRes().get(VlPath(u"/p"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_bitmap.get(), out);
    EXPECT_FALSE(entry->m_loaded);
    // True means that the bitmap belongs to the cache and the caller must not delete it.
    EXPECT_TRUE(hiRes().ownsLastBitmap());
    EXPECT_EQ(hiRes().getStatus(), kBitmapDecoding);
    ASSERT_EQ(loader().queuedTasks().size(), 1u);
    // The entry remembers its task, which is how a later retrieve finds the running load instead
    // of queueing a second one.
    EXPECT_EQ(entry->m_pendingTask, loader().queuedTasks().front());
    EXPECT_EQ(thumbnails().get(VlPath(u"/p"))->m_bitmap->width(), 160);  // the source stays

    // The next pass finds the task still queued: no second load, still decoding.
    loader().markAllUnwanted();
    hiRes().retrieve(requestFor(u"/p", 1600, 1200, kRequestBackground), &out, nullptr);
    loader().cancelUnwanted();
    EXPECT_EQ(hiRes().getStatus(), kBitmapDecoding);
    ASSERT_EQ(loader().queuedTasks().size(), 1u);
    EXPECT_TRUE(loader().queuedTasks().front()->m_wanted);
}

// A held status overrides what getStatus() reports for one path and nothing else: the bitmap that
// is handed out stays the one from the cache. The hold is shared by the caches, and there is one
// at a time.
TEST_F(BitmapCacheTest, AHeldStatusIsReportedForItsPathWithTheBitmapUnchanged) {
    ASSERT_TRUE(hiRes().insert(VlPath(u"/held"), entryOf(solidBitmap(160, 120, 90), 3)));
    VlBitmapCache::setStatusForTesting(VlPath(u"/held"), kBitmapWaitingForFile);
    // A request without size normally reports -1; the held state wins there too.
    VlBitmap* out = nullptr;
    hiRes().retrieve(requestFor(u"/held", 0, 0, kRequestVisible), &out, nullptr);
    EXPECT_EQ(hiRes().getStatus(), kBitmapWaitingForFile);

    hiRes().retrieve(requestFor(u"/held", 160, 120, kRequestVisible), &out, nullptr);
    EXPECT_EQ(hiRes().getStatus(), kBitmapWaitingForFile);
    EXPECT_EQ(out, hiRes().get(VlPath(u"/held"))->m_bitmap.get());
    // Another path answers as usual; a later hold replaces the first, in every cache.
    hiRes().retrieve(requestFor(u"/other", 0, 0, kRequestVisible), &out, nullptr);
    EXPECT_EQ(hiRes().getStatus(), kBitmapNothingQueued);
    VlBitmapCache::setStatusForTesting(VlPath(u"/held"), kBitmapNothingQueued);
    // A request with a size, so that the -1 reported next comes from the hold and not from a
    // missing size.
    thumbnails().retrieve(requestFor(u"/held", 16, 12, kRequestBackground), &out, nullptr);
    EXPECT_EQ(thumbnails().getStatus(), kBitmapNothingQueued);

    VlBitmapCache::resetAllForTesting();
    hiRes().retrieve(requestFor(u"/held", 0, 0, kRequestVisible), &out, nullptr);
    EXPECT_EQ(hiRes().getStatus(), kBitmapNothingQueued);
    VlBitmapCache::setStatusForTesting(VlPath(u"/held"), kBitmapServed);
    hiRes().retrieve(requestFor(u"/held", 0, 0, kRequestVisible), &out, nullptr);
    EXPECT_EQ(hiRes().getStatus(), kBitmapServed);
    // The hold is static state and would outlive this test, so it is cleared before the next one
    // runs.
    VlBitmapCache::resetAllForTesting();
}

// The entry was made before the photo was turned, so neither its rotation nor its signature fits
// any more. Instead of falling back to the placeholder, retrieve turns the 160 x 120 bitmap to 120
// x 160, scales it by 2.5 to 300 x 400 and reports it as stale.
TEST_F(BitmapCacheTest, ARotatedPhotoGetsTheEntryTurnedAndRescaledAndAReload) {
    VlPhoto photo;
    photo.setSourceSize(1600, 1200);
    ASSERT_TRUE(hiRes().insert(VlPath(u"/p"), entryOf(solidBitmap(160, 120), 3)));
    photo.setRotation(1, false);

    VlBitmap* out = nullptr;
    ASSERT_EQ(hiRes().retrieve(requestFor(u"/p", 300, 400, kRequestBackground,
                                          {.photo = &photo, .applyEdits = true}),
                               &out, &photo),
              0);
    EXPECT_EQ(hiRes().getStatus(), kBitmapStale);
    EXPECT_EQ(out->width(), 300);
    EXPECT_EQ(out->height(), 400);
    const VlBitmapCacheEntry* entry = hiRes().get(VlPath(u"/p"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_bitmap.get(), out);
    // The entry takes over the new rotation and signature along with the turned bitmap. Otherwise
    // the next retrieve would turn it once more.
    EXPECT_EQ(entry->m_rotation, 1);
    EXPECT_EQ(entry->m_editSignature, photo.computeEditHash());
    EXPECT_FALSE(entry->m_loaded);
    // Turning and enlarging a small bitmap only bridges the time, so a load is queued as well.
    EXPECT_EQ(loader().queuedTasks().size(), 1u);
}

TEST_F(BitmapCacheTest, AStaleEntryIsReplacedByTheEditCachesMatchingOne) {
    VlPhoto photo;
    photo.setRotation(2, false);
    // The hash depends on the edits, so it is taken after setRotation. Taken earlier, it would not
    // match the signature of the request and the edit cache's entry would not be chosen.
    const std::u16string hash = photo.computeEditHash();
    // Both bitmaps have the same size, so only the fill tells them apart: 10 is the stale picture,
    // 70 the one rendered with the edits.
    ASSERT_TRUE(hiRes().insert(VlPath(u"/p"), entryOf(solidBitmap(200, 150, 10), 3)));
    ASSERT_TRUE(edits().insert(VlPath(u"/p"), entryOf(solidBitmap(200, 150, 70), 4, hash)));

    VlBitmap* out = nullptr;
    hiRes().retrieve(
        requestFor(u"/p", 200, 150, kRequestBackground, {.photo = &photo, .applyEdits = true}),
        &out, &photo);
    const VlBitmapCacheEntry* entry = hiRes().get(VlPath(u"/p"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_editSignature, hash);
    EXPECT_FALSE(entry->m_loaded);
    // Each cache evicts on its own, so they must not share a bitmap: one of them would be left
    // with a pointer the other has freed.
    EXPECT_NE(entry->m_bitmap.get(), edits().get(VlPath(u"/p"))->m_bitmap.get());  // a copy
    VlPixel pixel{};
    out->getPixel(5, 5, pixel);
    EXPECT_EQ(pixel[0], 70);
    EXPECT_EQ(hiRes().getStatus(), kBitmapDecoding);  // signature fits; a load makes it exact
}

// The request does not ask for edits, but the photo is passed to retrieve. In that case the
// unedited entry is found first and the photo's edits are then rendered from it into a new bitmap,
// which is not cached.
TEST_F(BitmapCacheTest, AnUneditedEntryIsRenderedForEditViewsAndTheCallerOwnsTheRendering) {
    VlPhoto photo;
    photo.setSourceSize(400, 300);
    photo.setEdit(std::make_unique<VlPhotoEditDeskew>(60));
    photo.setRotation(1, false);
    // A picture with detail is needed, since a uniform one would hide much of what straightening
    // changes.
    ASSERT_TRUE(hiRes().insert(
        VlPath(u"/p"),
        entryOf(vl_gfx_test::naturalBitmap(kBitmapFormat24Swapped, 400, 300, 5), 3)));
    const VlBitmap* stored = hiRes().get(VlPath(u"/p"))->m_bitmap.get();

    for (const bool omitStraighten : {false, true}) {
        VlBitmap* out = nullptr;
        ASSERT_EQ(hiRes().retrieve(requestFor(u"/p", 400, 300, kRequestBackground,
                                              {.omitStraighten = omitStraighten}),
                                   &out, &photo),
                  0);
        // The rendering belongs to the caller, as ownsLastBitmap() being false says below, so it
        // is freed here in each round.
        std::unique_ptr<VlBitmap> rendered(out);
        ASSERT_NE(out, stored);
        EXPECT_FALSE(hiRes().ownsLastBitmap());
        // getLastBitmap() still names the cached source and not the rendering in `out`. The two
        // differ only in this case, and deleting the wrong one would break the cache.
        EXPECT_EQ(hiRes().getLastBitmap(), stored);
        const auto expected =
            applyPhotoEdits(*stored, photo, omitStraighten ? kPassAllButDeskew : kPassAll);
        EXPECT_EQ(vl_gfx_test::packedRows(*rendered), vl_gfx_test::packedRows(*expected))
            << omitStraighten;
        // The quarter turn makes 300 x 400 of 400 x 300, and it is applied whether or not
        // straightening is left out.
        EXPECT_EQ(rendered->width(), 300);
    }
}

// rerenderEdited looks up the edit cache by the photo's path, applies the current edits and stores
// the result in the hi-res and strip caches. The first call fills both with a plain copy, so the
// second also shows that existing entries are replaced.
TEST_F(BitmapCacheTest, LeavingEditModeRendersIntoTheHiResAndStripCaches) {
    VlPhoto photo;
    photo.setPath(VlPath(u"/p"));
    photo.setSourceSize(160, 120);
    ASSERT_TRUE(edits().insert(VlPath(u"/p"), entryOf(solidBitmap(160, 120, 30), 7)));
    VlBitmapCache::rerenderEdited(photo);  // no edits yet: a copy
    photo.setRotation(1, false);
    VlBitmapCache::rerenderEdited(photo);

    const VlBitmapCacheEntry* large = hiRes().get(VlPath(u"/p"));
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(large->m_bitmap->width(), 120);
    EXPECT_EQ(large->m_bitmap->height(), 160);
    EXPECT_EQ(large->m_rotation, 1);
    EXPECT_EQ(large->m_editSignature, photo.computeEditHash());
    EXPECT_FALSE(large->m_loaded);
    // The stamp comes from the edit entry, so the rendering ranks for eviction by the age of its
    // source.
    EXPECT_EQ(large->m_stamp, 7u);

    const VlBitmapCacheEntry* small = strip().get(VlPath(u"/p"));
    ASSERT_NE(small, nullptr);
    // The strip cache holds thumbnail sizes with a longer side of 400. The turned 120 x 160 is
    // scaled by 2.5 to 300 x 400, so a small source is enlarged too.
    EXPECT_EQ(small->m_bitmap->width(), 300);  // 400 / 160 = 2.5
    EXPECT_EQ(small->m_bitmap->height(), 400);
    EXPECT_EQ(small->m_editSignature, photo.computeEditHash());

    VlBitmapCache::resetForTesting(VlBitmapCacheKind::kEdit);
    VlBitmapCache::rerenderEdited(photo);  // without an edit entry nothing happens
    // The same pointer as before means that the entry was neither replaced nor removed.
    EXPECT_EQ(hiRes().get(VlPath(u"/p")), large);
}

// Thumbnail records in a Berkeley DB thumbnail database, read back with db5.3_dump.
class SmallLoadTest : public BitmapCacheTest {
  protected:
    // The base fixture goes first. The database then lives in this test's own directory and must
    // be open before a record can be stored or a retrieve can look for one.
    void SetUp() override {
        BitmapCacheTest::SetUp();
        database =
            vl_format_test::configureThumbnails("type=\"BerkeleyDb\" path=\"" + dir.path() + "\"");
        ASSERT_NE(database, nullptr);
        ASSERT_EQ(database->open(), 0);
        photo.setPath(VlPath(u"/vl/5/p1"));
        photo.setSourceSize(640, 480);
    }
    // Undoes SetUp in reverse order. The database is closed while its directory still exists, and
    // the switch to the in-memory type keeps later tests away from a path that belongs to this
    // one. The check is needed because dumpListsRecord closes the database and may have failed to
    // open it again.
    void TearDown() override {
        if (database->isOpen()) {
            database->close();
        }
        vl_format_test::configureThumbnails("type=\"MemDb\"");
        BitmapCacheTest::TearDown();
    }

    // The photo's thumbnail record, signed with its edit hash when `signedWithEdits`.
    void storeRecord(bool signedWithEdits) {
        // 64 x 48 is also the size that visible() asks for, so a record can be served without
        // scaling.
        std::unique_ptr<VlBitmap> bitmap =
            vl_gfx_test::naturalBitmap(kBitmapFormat24Swapped, 64, 48, 2);
        VlImage image;
        ASSERT_EQ(
            storeBitmap(photo, bitmap, VlDataLocator(u"db", thumbnailRecordPath(photo.getPath())),
                        image, signedWithEdits, false, true),
            0);
    }
    // Whether db5.3_dump lists the photo's record key.
    bool dumpListsRecord() {
        // The dump is made by another process that reads the file, so the database is closed first
        // to have its contents on disk. It is opened again before returning, because the tests go
        // on using it.
        database->close();
        std::string dump;
        if (FILE* pipe = popen(
                ("cd '" + dir.path() + "' && db5.3_dump -p default_db.bdb 2>&1").c_str(), "r")) {
            char block[4096];
            size_t n;
            while ((n = fread(block, 1, sizeof block, pipe)) > 0) {
                dump.append(block, n);
            }
            pclose(pipe);
        }
        // Proves that the dump ran. Without this check a failed command would look like a record
        // that has been removed, and the tests expecting a removal would pass for the wrong
        // reason.
        EXPECT_NE(dump.find("HEADER=END"), std::string::npos) << dump;
        EXPECT_EQ(database->open(), 0);
        // The dump prints each key on its own line after a space, and the key's closing zero byte
        // as \00. Matching the whole line keeps a longer key from counting as this one.
        return dump.find("\n /vl/5/p1.jpg\\00\n") != std::string::npos;
    }
    std::unique_ptr<VlBitmapRequest> visible(bool applyEdits) {
        // Builds a new request each time, since retrieve takes ownership of the one it is given.
        return requestFor(u"/vl/5/p1", 64, 48, kRequestVisible,
                          {.photo = &photo, .applyEdits = applyEdits});
    }

    vl_test_process::TempDir dir;
    // Not owned: it comes from configureThumbnails and is only opened and closed here.
    VlDatabase* database = nullptr;
    VlPhoto photo;
};

TEST_F(SmallLoadTest, AThumbnailRecordWithTheRequestsSignatureIsLoadedAtOnceAndPinned) {
    // The photo is turned before the record is stored, so the record is signed with the same hash
    // that the request will carry.
    photo.setRotation(1, false);
    storeRecord(true);
    VlBitmap* out = nullptr;
    ASSERT_EQ(thumbnails().retrieve(visible(true), &out, &photo), 0);
    ASSERT_NE(out, VlBitmapCache::placeholder());
    // The record already shows the edited picture, so it is served at 64 x 48 as stored and not
    // turned a second time.
    EXPECT_EQ(out->width(), 64);
    EXPECT_EQ(out->height(), 48);
    const VlBitmapCacheEntry* entry = thumbnails().get(photo.getPath());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->m_bitmap.get(), out);
    // Unlike a bitmap derived from another cache, a record with the right signature counts as the
    // real thing: the entry is marked as loaded and no task is queued.
    EXPECT_TRUE(entry->m_loaded);
    EXPECT_EQ(entry->m_editSignature, photo.computeEditHash());
    EXPECT_EQ(entry->m_rotation, 1);
    EXPECT_TRUE(thumbnails().isPinned(u"/vl/5/p1"));
    EXPECT_EQ(thumbnails().getStatus(), kBitmapServed);
    EXPECT_TRUE(loader().queuedTasks().empty());
    EXPECT_TRUE(dumpListsRecord());
}

TEST_F(SmallLoadTest, ARecordWithAnotherSignatureIsRemovedAndALoadQueued) {
    storeRecord(false);  // unsigned: rendered before the photo was turned
    photo.setRotation(1, false);
    // Shows that the key is there to begin with, so its absence further down can only come from
    // the load.
    ASSERT_TRUE(dumpListsRecord());
    VlBitmap bitmap;
    std::u16string signature = u"unchanged";
    // 3 reports that no usable picture was found. The signature stays untouched, so a caller must
    // look at the result before using it.
    EXPECT_EQ(loadSmallSynchronously(*visible(true), bitmap, signature), 3);
    EXPECT_EQ(signature, u"unchanged");
    EXPECT_FALSE(dumpListsRecord());

    // The direct call has removed the first record. A second one is stored so that retrieve meets
    // the same mismatch itself, and then has to fall back to the placeholder and queue a load.
    storeRecord(false);
    VlBitmap* out = nullptr;
    ASSERT_EQ(thumbnails().retrieve(visible(true), &out, &photo), 0);
    EXPECT_EQ(out, VlBitmapCache::placeholder());
    EXPECT_EQ(thumbnails().getStatus(), kBitmapNothingYet);
    EXPECT_EQ(thumbnails().get(photo.getPath()), nullptr);
    EXPECT_EQ(loader().queuedTasks().size(), 1u);
    EXPECT_FALSE(dumpListsRecord());

    // Without a record at all: the same answer, nothing thrown.
    EXPECT_NE(loadSmallSynchronously(*visible(false), bitmap, signature), 0);
}

// A record damaged on the disk since it was stored, by an inverted byte of its scan that the
// JPEG decoder gets through without a word (djpeg decodes it silently into another picture), is
// found: no garbled picture is served but the placeholder, the record goes (db5.3_dump), a load
// is queued to make it again from the photo, and the log names the record.
TEST_F(SmallLoadTest, ARecordDamagedOnTheDiskIsFoundAndMadeAgain) {
    storeRecord(true);
    const VlDataLocator locator(u"db", thumbnailRecordPath(photo.getPath()));
    VlBufChunk chunk;
    {
        auto reader = VlDataProtocolManager::instance().openReader(locator);
        ASSERT_TRUE(reader && reader->open() && reader->readAll(chunk));
    }
    // Copies the bytes into a string, which the search below can cut and change freely.
    const std::string record(reinterpret_cast<const char*>(chunk.begin()), chunk.used());
    // The first four bytes of the record, lowest byte first, give the offset at which the JPEG
    // stream begins. Bytes 2C 01 00 00, for example, are read from the last to the first and give
    // 0x12C, or 300.
    size_t block = 0;
    for (int i = 3; i >= 0; --i) {
        block = block << 8 | static_cast<uint8_t>(record[static_cast<size_t>(i)]);
    }
    const std::string stream = record.substr(block);
    const std::string jpeg = dir.file("stream.jpg");
    vl_jpeg_test::writeBytes(jpeg, stream);
    // The picture of the undamaged stream, against which each changed one is compared.
    const vl_jpeg_test::DjpegResult intact = vl_jpeg_test::djpegBmp(jpeg, "");
    ASSERT_EQ(intact.status, 0) << intact.errors;
    const size_t scan = stream.find("\xFF\xDA");
    ASSERT_NE(scan, std::string::npos);
    std::string damaged;
    // FF DA starts the scan header and its length field follows at scan + 2. The length is below
    // 256, so its low byte at scan + 3 is enough. It counts itself, so with a length of 12 the
    // coded data begins at scan + 14 and the search at scan + 16. The bound leaves out the last
    // two bytes, the end marker.
    for (size_t at = scan + 4 + static_cast<uint8_t>(stream[scan + 3]); at + 2 < stream.size();
         ++at) {
        // Starts from the intact stream each time, so that exactly one byte differs.
        std::string changed = stream;
        changed[at] = static_cast<char>(changed[at] ^ 0xFF);
        vl_jpeg_test::writeBytes(jpeg, changed);
        const vl_jpeg_test::DjpegResult decoded = vl_jpeg_test::djpegBmp(jpeg, "");
        // Wanted is the hardest damage to notice: djpeg succeeds, prints no warning and returns a
        // picture of the right size, but with other pixels. Damage that the decoder reports would
        // not show that the record itself is checked.
        if (decoded.status == 0 && decoded.errors.empty() &&
            decoded.pixels.size() == intact.pixels.size() && decoded.pixels != intact.pixels) {
            // The part before the stream is put back unchanged, so the record still looks well
            // formed and carries the right signature.
            damaged = record.substr(0, block) + changed;
            break;
        }
    }
    ASSERT_FALSE(damaged.empty()) << "no byte of the scan garbles the picture silently";
    {
        auto writer = VlDataProtocolManager::instance().openWriter(locator);
        VlBufChunk bytes;
        bytes.copyFrom(damaged.data(), damaged.size());
        ASSERT_TRUE(writer && writer->open() && writer->write(bytes) && writer->close());
    }

    VlLogger* log = VlLogManager::instance().getLogger(u"graphics.bitmapcache");
    auto capture = std::make_unique<vl_test::CaptureAppender>();
    vl_test::CaptureAppender* lines = capture.get();
    log->addAppender(std::move(capture));
    log->setLevel(kLogWarning);
    VlBitmap* out = nullptr;
    const int32_t retrieved = thumbnails().retrieve(visible(true), &out, &photo);
    // The lines are copied out first, because removeAppenders deletes the appender that holds
    // them. The assertions wait until the logger is restored, since a failing ASSERT returns at
    // once and would leave it changed.
    const std::vector<std::u16string> logged = lines->lines();
    log->removeAppenders();  // deletes the capture
    log->setLevel(kLogUnset);
    ASSERT_EQ(retrieved, 0);
    EXPECT_EQ(out, VlBitmapCache::placeholder());
    EXPECT_EQ(thumbnails().get(photo.getPath()), nullptr);
    EXPECT_EQ(loader().queuedTasks().size(), 1u);
    EXPECT_FALSE(dumpListsRecord());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find(u"/vl/5/p1.jpg is damaged"), std::u16string::npos);
}

TEST_F(SmallLoadTest, AFileRequestReadsTheThumbnailInTheFilesExifData) {
    const std::string path = dir.file("fixture.jpg");
    ASSERT_EQ(vl_gfx_test::run(std::string(VL_PYTHON) + " " + VL_SOURCE_DIR +
                               "/tests/oracles/exif_fixtures.py jpeg '" + path + "' MM"),
              0);
    // Widens byte by byte, which is right only for a plain ASCII path.
    const std::u16string text(path.begin(), path.end());
    VlBitmap bitmap;
    std::u16string signature;
    // The request is larger than the embedded thumbnail, yet the thumbnail is returned at its own
    // size. Scaling it is not the job of this function.
    EXPECT_EQ(loadSmallSynchronously(*requestFor(text, 400, 300, kRequestVisible, {.isFile = true}),
                                     bitmap, signature),
              0);
    EXPECT_EQ(bitmap.width(), 160);  // the EXIF thumbnail, not the 640 x 480 picture
    // The thumbnail inside a file knows nothing of edits, so its signature is empty.
    EXPECT_EQ(signature, u"");

    VlBitmap none;
    EXPECT_EQ(loadSmallSynchronously(
                  *requestFor(text + u".missing", 400, 300, kRequestVisible, {.isFile = true}),
                  none, signature),
              3);
}

// The longer side becomes 1600 or 400, whether that shrinks or enlarges the picture. The other
// side is scaled by the same factor, has 0.05 added and is truncated: 3 x 1.6 gives 4.8, then
// 4.85, then 4.
TEST(BitmapSizes, FitToLargeAndThumbnailSizes) {
    const struct {
        int32_t width, height;
        int32_t largeWidth, largeHeight;
        int32_t thumbWidth, thumbHeight;
    } cases[] = {
        {4000, 3000, 1600, 1200, 400, 300}, {3000, 4000, 1200, 1600, 300, 400},
        {1000, 3, 1600, 4, 400, 1},  // 1.2 + 0.05 truncates to 1
        {7000, 1, 1600, 1, 400, 1},  // never below 1
        {120, 160, 1200, 1600, 300, 400},
    };
    for (const auto& c : cases) {
        int32_t w = c.width, h = c.height;
        fitToLargeSize(w, h);
        EXPECT_EQ(w, c.largeWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.largeHeight) << c.width << "x" << c.height;
        // The functions write their result into their arguments, so the original size is put back
        // before the second call.
        w = c.width;
        h = c.height;
        fitToThumbnailSize(w, h);
        EXPECT_EQ(w, c.thumbWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h, c.thumbHeight) << c.width << "x" << c.height;
    }
}

}  // namespace
