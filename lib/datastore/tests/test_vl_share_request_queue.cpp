// The share requests' queue: each user's requests in the order saved, users in turns, a path
// queued once, and a taker woken when the queue closes.
#include "datastore/serve/vl_share_request_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

std::vector<std::u16string> takeAll(VlShareRequestQueue& queue, size_t count) {
    std::vector<std::u16string> taken;
    VlPath path;
    while (taken.size() < count && queue.take(path)) {
        taken.push_back(path.getText());
    }
    return taken;
}

TEST(ShareRequestQueueTest, EachUsersRequestsRunInSavedOrderAndUsersTakeTurns) {
    VlShareRequestQueue queue;
    // Delivered in key order: alice's later removal first; bob's one request arrives last.
    queue.push(1, 9, VlPath(u"/vl/1/aa_unshare"));
    queue.push(1, 5, VlPath(u"/vl/1/zz_share"));
    queue.push(1, 7, VlPath(u"/vl/1/mm_update"));
    queue.push(1, 5, VlPath(u"/vl/1/zz_share"));  // delivered again: keeps its place
    queue.push(2, 8, VlPath(u"/vl/2/bob"));
    EXPECT_EQ(takeAll(queue, 4),
              (std::vector<std::u16string>{u"/vl/1/zz_share", u"/vl/2/bob", u"/vl/1/mm_update",
                                           u"/vl/1/aa_unshare"}));
}

TEST(ShareRequestQueueTest, AnotherUsersRequestIsTakenInItsTurnWithoutWaiting) {
    VlShareRequestQueue queue;
    VlPath path;
    queue.push(1, 1, VlPath(u"/vl/1/second"));
    EXPECT_FALSE(queue.takeOther(1, path));  // only the asking user's own
    queue.push(3, 4, VlPath(u"/vl/3/a"));
    queue.push(2, 2, VlPath(u"/vl/2/a"));
    queue.push(2, 3, VlPath(u"/vl/2/b"));
    ASSERT_TRUE(queue.takeOther(1, path));
    EXPECT_EQ(path.getText(), u"/vl/3/a");
    ASSERT_TRUE(queue.takeOther(1, path));
    EXPECT_EQ(path.getText(), u"/vl/2/a");
    // User 1 kept its turn; user 2's next request goes to the end.
    EXPECT_EQ(takeAll(queue, 2), (std::vector<std::u16string>{u"/vl/1/second", u"/vl/2/b"}));
}

TEST(ShareRequestQueueTest, ClosingWakesTheTakerAndResetOpensItAgain) {
    VlShareRequestQueue queue;
    std::thread closer([&] { queue.close(); });
    VlPath path;
    EXPECT_FALSE(queue.take(path));
    closer.join();
    queue.push(1, 1, VlPath(u"/vl/1/gone"));  // closed: dropped
    queue.reset();
    queue.push(1, 2, VlPath(u"/vl/1/kept"));
    EXPECT_EQ(takeAll(queue, 1), (std::vector<std::u16string>{u"/vl/1/kept"}));
}

}  // namespace
