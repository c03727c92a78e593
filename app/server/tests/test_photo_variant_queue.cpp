/*
 * Checks how the queue shares its turns among users and when it brings back photos that were put
 * on hold. Photos enter by push, or by hold with a time, and a draining helper takes out whatever
 * is due at a given moment. Since the tests pass in that moment, the ten-second interval is
 * checked by adding seconds to a start time, without sleeping. Only the last test uses threads,
 * for the blocking take and the close that ends it.
 */
#include "c_photo_variant_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/text/vl_text_encoding.h"

namespace {

using Clock = CPhotoVariantQueue::Clock;
using std::chrono::seconds;

// The order of the ids matters: of held photos due together, Alice's is expected before Carol's
// although Carol's were held first.
constexpr int32_t kAlice = 10000;
constexpr int32_t kCarol = 10001;
constexpr int32_t kDave = 10002;

VlPath photo(int32_t user, int n) {
    return VlPath(osUtf8ToWide("/vl/" + std::to_string(user) + "/p" + std::to_string(n)));
}

// Every photo the queue hands out at `now`, as (user, path), in order.
std::vector<std::pair<int32_t, std::u16string>> drain(CPhotoVariantQueue& queue,
                                                      Clock::time_point now) {
    std::vector<std::pair<int32_t, std::u16string>> taken;
    int32_t user = 0;
    VlPath path;
    // Taking changes the queue, so a second drain at the same moment starts from what this one
    // left. The loop ends only because bringing back a held photo puts that user's next one later
    // than `now`.
    while (queue.takeAt(now, user, path)) {
        taken.emplace_back(user, path.getText());
    }
    return taken;
}

std::pair<int32_t, std::u16string> of(int32_t user, int n) {
    return {user, photo(user, n).getText()};
}

TEST(PhotoVariantQueueTest, UsersTakeTurnsWhateverOrderTheirPhotosCameIn) {
    CPhotoVariantQueue queue;
    const Clock::time_point now = Clock::now();
    for (int n = 1; n <= 4; ++n) {
        queue.push(kCarol, photo(kCarol, n));
    }
    queue.push(kAlice, photo(kAlice, 1));
    queue.push(kDave, photo(kDave, 1));
    queue.push(kAlice, photo(kAlice, 2));
    // Delivered again while waiting: keeps its place, taken once.
    queue.push(kCarol, photo(kCarol, 1));
    // Round one takes one photo of each user, in the order the users first came: Carol, Alice,
    // Dave. Dave then has none left, so round two is Carol and Alice, and Carol's last two follow
    // each other.
    EXPECT_EQ(drain(queue, now),
              (std::vector{of(kCarol, 1), of(kAlice, 1), of(kDave, 1), of(kCarol, 2), of(kAlice, 2),
                           of(kCarol, 3), of(kCarol, 4)}));
}

TEST(PhotoVariantQueueTest, HeldPhotosComeBackOnePerUserEachInterval) {
    CPhotoVariantQueue queue;
    const Clock::time_point t0 = Clock::now();
    for (int n = 1; n <= 3; ++n) {
        queue.hold(kCarol, photo(kCarol, n), t0);
    }
    queue.hold(kAlice, photo(kAlice, 1), t0);
    EXPECT_EQ(queue.heldCount(), 4u);
    EXPECT_TRUE(drain(queue, t0 + seconds(9)).empty());
    // The oldest of each user tells whether writing works again.
    EXPECT_EQ(drain(queue, t0 + seconds(10)), (std::vector{of(kAlice, 1), of(kCarol, 1)}));
    // carol's failed again; her next attempt waits a whole interval, still one at a time.
    queue.hold(kCarol, photo(kCarol, 1), t0 + seconds(11));
    EXPECT_TRUE(drain(queue, t0 + seconds(20)).empty());
    // Photo 1 was held again behind 2 and 3, so 2 is next; 3 and 1 stay held.
    EXPECT_EQ(drain(queue, t0 + seconds(21)), (std::vector{of(kCarol, 2)}));
    EXPECT_EQ(queue.heldCount(), 2u);
}

TEST(PhotoVariantQueueTest, AWrittenCopyBringsBackEveryHeldPhotoAtMostOncePerInterval) {
    CPhotoVariantQueue queue;
    const Clock::time_point t0 = Clock::now();
    queue.hold(kCarol, photo(kCarol, 1), t0);
    queue.hold(kCarol, photo(kCarol, 2), t0);
    queue.hold(kAlice, photo(kAlice, 1), t0);
    queue.written(t0 + seconds(1));
    EXPECT_EQ(drain(queue, t0 + seconds(1)),
              (std::vector{of(kAlice, 1), of(kCarol, 1), of(kCarol, 2)}));
    // Photos that fail whenever they are tried come back with the next interval, not with
    // every copy written meanwhile.
    queue.hold(kCarol, photo(kCarol, 1), t0 + seconds(2));
    queue.hold(kCarol, photo(kCarol, 2), t0 + seconds(2));
    queue.written(t0 + seconds(3));
    EXPECT_TRUE(drain(queue, t0 + seconds(10)).empty());
    // The written copy at 1 s brought everything back, so the next such return is due at 1 + 10 =
    // 11 s. The holds made at 2 s would by themselves give one photo, at 12 s.
    EXPECT_EQ(drain(queue, t0 + seconds(11)), (std::vector{of(kCarol, 1), of(kCarol, 2)}));
    // Nothing held: a written copy changes nothing.
    queue.written(t0 + seconds(30));
    EXPECT_TRUE(drain(queue, t0 + seconds(30)).empty());
}

TEST(PhotoVariantQueueTest, AHeldPhotoDeliveredAgainWaitsAtOnce) {
    CPhotoVariantQueue queue;
    const Clock::time_point t0 = Clock::now();
    queue.hold(kCarol, photo(kCarol, 1), t0);
    queue.hold(kCarol, photo(kCarol, 2), t0);
    queue.push(kCarol, photo(kCarol, 2));
    // Held while it waits: it is tried once, as it waits.
    queue.hold(kCarol, photo(kCarol, 2), t0);
    EXPECT_EQ(drain(queue, t0), (std::vector{of(kCarol, 2)}));
    // Photo 2 left no held entry behind, so only photo 1 comes back at 10 s.
    EXPECT_EQ(queue.heldCount(), 1u);
    EXPECT_EQ(drain(queue, t0 + seconds(10)), (std::vector{of(kCarol, 1)}));
}

TEST(PhotoVariantQueueTest, TakeWaitsForAPhotoOrTheClose) {
    CPhotoVariantQueue queue;
    int32_t user = 0;
    VlPath path;
    // The push may come before or after take starts to wait; both orders must hand out the photo.
    std::thread pusher([&queue] { queue.push(kAlice, photo(kAlice, 1)); });
    ASSERT_TRUE(queue.take(user, path));
    pusher.join();
    EXPECT_EQ(path.getText(), photo(kAlice, 1).getText());
    // The queue is empty here, so only the close can end the wait.
    std::thread closer([&queue] { queue.close(); });
    EXPECT_FALSE(queue.take(user, path));
    closer.join();
    queue.push(kAlice, photo(kAlice, 2));
    // Once closed, the queue hands out nothing, even a photo just pushed, until reset opens it
    // again.
    EXPECT_FALSE(queue.takeAt(Clock::now(), user, path));
    queue.reset();
    queue.push(kAlice, photo(kAlice, 2));
    EXPECT_TRUE(queue.takeAt(Clock::now(), user, path));
}

}  // namespace
