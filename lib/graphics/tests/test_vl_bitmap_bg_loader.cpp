// The loader's paint-pass bookkeeping on the UI thread (sharing, superseding and cancelling
// load tasks, the hold flag) and the store tasks that bring finished bitmaps back.
#include "graphics/loader/vl_bitmap_bg_loader.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/log/vl_log.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/task/vl_task_waker.h"
#include "framework/tests/test_support.h"
#include "graphics/tests/bitmap_cache_test_support.h"
#include "photo/image/vl_img.h"

namespace {

using vl_cache_test::BitmapCacheTest;
using vl_cache_test::entryOf;
using vl_cache_test::requestFor;
using vl_cache_test::RequestOptions;
using vl_cache_test::solidBitmap;

using LoaderTest = BitmapCacheTest;

// Spells the index in base 26, lowest digit first, which keeps paths distinct below 26 * 26 * 26 =
// 17576; scrolling uses indices up to 10018. For 700 the digits are 24, 0 and 1, giving
// "/vl/5/pYab".
std::u16string photoPath(int i) {
    return u"/vl/5/p" + std::u16string(1, static_cast<char16_t>(u'A' + i % 26)) +
           std::u16string(1, static_cast<char16_t>(u'a' + i / 26 % 26)) +
           std::u16string(1, static_cast<char16_t>(u'a' + i / 676 % 26));
}

// A new load task of the hi-res cache, as queueLoad makes it.
std::unique_ptr<VlBitmapLoadTask> taskFor(const std::u16string& path, int32_t width, int32_t kind) {
    return std::make_unique<VlBitmapLoadTask>(&VlHiResBitmapCache::instance(),
                                              requestFor(path, width, width * 3 / 4, kind), 0);
}

// Queues one task, then a second for the same path, and checks which of them serves the request.
// Width matters only between tasks of one kind: 3 at 200 after 1 at 800 would supersede by its
// kind alone.
TEST_F(LoaderTest, EnqueueSharesSupersedesOrKeepsTheQueuedTaskOfAPath) {
    enum Outcome { kShared, kQueuedCancelled, kBothQueued };
    const struct {
        int32_t queuedKind, queuedWidth, newKind, newWidth;
        Outcome outcome;
    } cases[] = {
        {1, 800, 1, 800, kShared},
        {3, 200, 3, 200, kShared},
        {0, 800, 0, 800, kShared},
        {1, 800, 1, 400, kQueuedCancelled},  // another width of the same kind
        {3, 200, 3, 100, kQueuedCancelled},
        {1, 800, 3, 800, kQueuedCancelled},  // a higher kind supersedes a lower one
        {2, 800, 4, 200, kQueuedCancelled},
        {0, 800, 3, 800, kBothQueued},  // kind 0 is never superseded
        {0, 800, 0, 400, kBothQueued},
        {3, 200, 1, 200, kBothQueued},  // a queued higher kind is left alone
        {4, 800, 2, 400, kBothQueued},
    };
    for (const auto& c : cases) {
        // Each case starts with an empty loader whose pools do not run, so queued tasks stay where
        // enqueue put them. The instance is fetched after the reset.
        VlBitmapBGLoader::resetForTesting(false);
        VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
        auto first = taskFor(u"/p", c.queuedWidth, c.queuedKind);
        VlBitmapLoadTask* queued = first.get();
        ASSERT_EQ(loader.enqueue(first.release()), queued);
        // This task must survive whatever happens to "/p"; it accounts for one entry in each of
        // the queue sizes expected below.
        loader.enqueue(taskFor(u"/other", c.newWidth, c.newKind).release());  // another path
        // Clears the flag of the queued task (unless its kind is 0), so that a shared task found
        // wanted again must have got that from the new one.
        loader.markAllUnwanted();

        auto second = taskFor(u"/p", c.newWidth, c.newKind);
        // The loader takes the new task over only if it returns that same pointer. `second`
        // therefore keeps ownership during the call and releases it in the two outcomes where the
        // new task was queued.
        VlBitmapLoadTask* served = loader.enqueue(second.get());
        const std::string label = std::to_string(c.queuedKind) + "/" +
                                  std::to_string(c.queuedWidth) + " then " +
                                  std::to_string(c.newKind) + "/" + std::to_string(c.newWidth);
        switch (c.outcome) {
            case kShared:
                EXPECT_EQ(served, queued) << label;
                EXPECT_TRUE(queued->m_wanted) << label;  // took the new task's flag
                EXPECT_EQ(loader.queuedTasks().size(), 2u) << label;
                break;  // `second` is deleted here, as the caller does
            case kQueuedCancelled:
                EXPECT_EQ(served, second.release()) << label;
                EXPECT_TRUE(queued->isCancelled()) << label;
                // A superseded task moves from the queue to the cancelled list, which leaves the
                // other path's task and the new one queued.
                EXPECT_EQ(loader.cancelledTasks(), std::list<VlBitmapLoadTask*>{queued}) << label;
                EXPECT_EQ(loader.queuedTasks().back(), served) << label;
                EXPECT_EQ(loader.queuedTasks().size(), 2u) << label;
                break;
            case kBothQueued:
                EXPECT_EQ(served, second.release()) << label;
                EXPECT_FALSE(queued->isCancelled()) << label;
                EXPECT_TRUE(loader.cancelledTasks().empty()) << label;
                EXPECT_EQ(loader.queuedTasks().size(), 3u) << label;
                break;
        }
    }
}

TEST_F(LoaderTest, TwoPaintPassesShareOneTaskAndAnUnrequestedTaskIsCancelledAndDeleted) {
    VlBitmap* out = nullptr;
    hiRes().retrieve(requestFor(u"/p", 800, 600, kRequestBackground), &out, nullptr);
    ASSERT_EQ(loader().queuedTasks().size(), 1u);
    VlBitmapLoadTask* task = loader().queuedTasks().front();
    EXPECT_EQ(task->getLoadState(), kLoadQueued);
    EXPECT_NE(task->m_request->m_path.getText(), u"");
    // The pass that requested the task ends here; being wanted, the task stays.
    loader().cancelUnwanted();

    // A paint pass marks the tasks unwanted, requests what it shows, which marks those wanted
    // again, and then cancels the rest. The order matters: cancelling before the requests would
    // drop tasks that are still needed.
    loader().markAllUnwanted();
    EXPECT_FALSE(task->m_wanted);
    hiRes().retrieve(requestFor(u"/p", 800, 600, kRequestBackground), &out, nullptr);
    EXPECT_TRUE(task->m_wanted);
    loader().cancelUnwanted();
    EXPECT_EQ(loader().queuedTasks(), std::list<VlBitmapLoadTask*>{task});

    // A pass that no longer shows the photo: the task never ran, so it is finished and gone.
    loader().markAllUnwanted();
    // `task` is deleted by this call and must not be used afterwards.
    loader().cancelUnwanted();
    EXPECT_TRUE(loader().queuedTasks().empty());
    EXPECT_TRUE(loader().cancelledTasks().empty());
}

TEST_F(LoaderTest, KindZeroStaysWantedThroughMarkAllUnwanted) {
    VlBitmap* out = nullptr;
    hiRes().retrieve(requestFor(u"/p", 1600, 1200, kRequestPrepareOnly), &out, nullptr);
    // None of these passes requests the photo again, which would get a task of another kind
    // cancelled.
    for (int pass = 0; pass < 3; ++pass) {
        loader().markAllUnwanted();
        loader().cancelUnwanted();
    }
    ASSERT_EQ(loader().queuedTasks().size(), 1u);
    EXPECT_TRUE(loader().queuedTasks().front()->m_wanted);
    EXPECT_EQ(loader().queuedTasks().front()->getLoadState(), kLoadQueued);
}

TEST_F(LoaderTest, WhileHeldNewTasksWaitUntilStartQueued) {
    VlPhoto photo;
    photo.setRotation(1, false);
    loader().setHold(true);
    VlBitmap* out = nullptr;
    hiRes().retrieve(
        requestFor(u"/p", 800, 600, kRequestBackground, {.photo = &photo, .applyEdits = true}),
        &out, &photo);
    ASSERT_EQ(loader().queuedTasks().size(), 1u);
    VlBitmapLoadTask* task = loader().queuedTasks().front();
    EXPECT_EQ(task->getLoadState(), kLoadNew);
    // Until it is started the task points at the caller's photo, which therefore has to outlive
    // the hold.
    EXPECT_EQ(task->m_request->m_photo, &photo);  // not snapshot yet
    EXPECT_EQ(task->getGroup(), nullptr);

    loader().setHold(false);
    // Starting is what copies the photo and assigns the group. From then on the request points to
    // its own copy, so the task no longer depends on the caller's object.
    loader().startQueued();
    EXPECT_EQ(task->getLoadState(), kLoadQueued);
    ASSERT_NE(task->m_request->m_photoCopy, nullptr);
    EXPECT_EQ(task->m_request->m_photo, task->m_request->m_photoCopy.get());
    EXPECT_EQ(task->m_request->m_photo->getRotation(), 1);
    EXPECT_NE(task->getGroup(), nullptr);
}

TEST_F(LoaderTest, UnreadablePathsAndBackgroundRequestsForPinnedPathsQueueNothing) {
    unreadableBitmapPaths().add(u"/bad");
    hiRes().pin(VlPath(u"/pinned"));
    const struct {
        const char16_t* path;
        int32_t kind;
    } cases[] = {{u"/bad", kRequestVisible},
                 {u"/bad", kRequestBackground},
                 {u"/pinned", kRequestBackground},
                 {u"/pinned", kRequestNearby}};
    // An unreadable path is refused even for a visible request, a pinned one only for the
    // background and nearby kinds. In each case the caller still gets the placeholder to draw.
    for (const auto& c : cases) {
        VlBitmap* out = nullptr;
        EXPECT_EQ(hiRes().retrieve(requestFor(c.path, 800, 600, c.kind), &out, nullptr), 0);
        EXPECT_EQ(hiRes().getStatus(), kBitmapNothingQueued);
        EXPECT_EQ(out, VlBitmapCache::placeholder());
        EXPECT_TRUE(loader().queuedTasks().empty());
    }
    // A visible request for a pinned path is still queued.
    VlBitmap* out = nullptr;
    hiRes().retrieve(requestFor(u"/pinned", 800, 600, kRequestVisible), &out, nullptr);
    EXPECT_EQ(loader().queuedTasks().size(), 1u);
    EXPECT_EQ(hiRes().getStatus(), kBitmapNothingYet);
}

// Scrolls a window of 20 photos one photo a pass, as a view's paint passes do.
void scroll(VlBitmapCache& cache, int passes, size_t& mostLive) {
    VlBitmapBGLoader& loader = VlBitmapBGLoader::instance();
    for (int pass = 0; pass < passes; ++pass) {
        loader.markAllUnwanted();
        for (int i = pass; i < pass + 20; ++i) {
            VlBitmap* out = nullptr;
            // The kind depends on the photo's index and not on its place in the window, so a photo
            // asks for the same kind in each pass and shares its queued task.
            cache.retrieve(requestFor(photoPath(i), 800, 600,
                                      i % 3 == 0 ? kRequestNearby : kRequestBackground),
                           &out, nullptr);
        }
        loader.cancelUnwanted();
        mostLive = std::max(mostLive, loader.queuedTasks().size() + loader.cancelledTasks().size());
    }
}

TEST_F(LoaderTest, ScrollingKeepsTheNumberOfLiveTasksBounded) {
    size_t mostLive = 0;
    scroll(hiRes(), 10000, mostLive);
    // Without pools a cancelled task is deleted at once, so only the 20 photos of the window can
    // have one.
    EXPECT_LE(mostLive, 20u);

    // With running pools the tasks finish on their threads meanwhile.
    VlBitmapBGLoader::resetForTesting(true);
    mostLive = 0;
    scroll(hiRes(), 2000, mostLive);
    // A task cancelled while a thread works on it lives on until that thread is done, hence the
    // room above 20.
    EXPECT_LE(mostLive, 60u);
}

class RecordingCallback : public VlBitmapTaskCallback {
  public:
    // A plain counter is enough, because the store tasks run in the thread that calls handleEvent.
    void bitmapReady() override { ++calls; }
    int calls = 0;
};

class StoreTaskTest : public BitmapCacheTest {
  protected:
    void SetUp() override {
        BitmapCacheTest::SetUp();
        // The manager holds a pointer to the waker, so TearDown detaches it before the fixture
        // that owns it goes away.
        VlMFCEventTaskManager::instance().init(&m_waker);
    }
    void TearDown() override {
        VlMFCEventTaskManager::instance().detach(&m_waker);
        BitmapCacheTest::TearDown();
    }

    VlEventFdWaker m_waker;
};

TEST_F(StoreTaskTest, AStoreTaskInsertsOnTheUiThreadAndCallsTheViewBack) {
    VlLogger* logger = VlLogManager::instance().getLogger(u"graphics.bitmapbgloader");
    auto capture = std::make_unique<vl_test::CaptureAppender>();
    vl_test::CaptureAppender* lines = capture.get();
    logger->addAppender(std::move(capture));
    logger->setLevel(kLogDebug2);

    RecordingCallback view;
    // The entry goes straight to a store task, as if a load had just finished, so no file is read.
    loader().postStore(std::make_unique<VlBitmapStoreTask>(
        &hiRes(), requestFor(u"/vl/5/p1", 800, 600, kRequestBackground, {.callback = &view}),
        entryOf(solidBitmap(800, 600), 3)));
    EXPECT_EQ(view.calls, 0);  // only the UI thread's drain runs it
    // Runs the posted task in this thread, which stands for the UI thread: the cache gets the
    // entry and the view its call.
    EXPECT_EQ(VlMFCEventTaskManager::instance().handleEvent(), 0);
    EXPECT_EQ(view.calls, 1);
    ASSERT_NE(hiRes().get(VlPath(u"/vl/5/p1")), nullptr);
    EXPECT_EQ(hiRes().get(VlPath(u"/vl/5/p1"))->m_bitmap->width(), 800);
    EXPECT_TRUE(lines->contains(u"Stored and drawing /vl/5/p1"));

    // Too large for the thumbnail cache: kept aside, not inserted, the view not called.
    VlBitmapCache::setCacheLimit(0.01, nullptr);  // thumbnail limit 2415919
    loader().postStore(std::make_unique<VlBitmapStoreTask>(
        &thumbnails(), requestFor(u"/vl/5/p2", 1000, 1000, kRequestBackground, {.callback = &view}),
        entryOf(solidBitmap(1000, 1000), 4)));
    EXPECT_EQ(VlMFCEventTaskManager::instance().handleEvent(), 0);
    // Still the one call from the first store.
    EXPECT_EQ(view.calls, 1);
    EXPECT_EQ(thumbnails().get(VlPath(u"/vl/5/p2")), nullptr);
    EXPECT_EQ(thumbnails().oversizeCount(), 1u);
    EXPECT_FALSE(lines->contains(u"Stored and drawing /vl/5/p2"));
    loader().cancelUnwanted();  // the end of the paint pass frees it
    EXPECT_EQ(thumbnails().oversizeCount(), 0u);
    logger->setLevel(kLogUnset);
}

}  // namespace
