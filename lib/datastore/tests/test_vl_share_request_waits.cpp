// The requests held back until their albums are stored: when each may go, in which order, and
// what gives way past the bounds.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "datastore/serve/vl_share_request_waits.h"

namespace {

using Clock = VlShareRequestWaits::Clock;
using Entry = VlShareRequestWaits::Entry;

const Clock::time_point kNow = Clock::now();

Entry entry(const std::u16string& leaf, int32_t user, int64_t changeId,
            std::set<std::u16string> albums, std::set<std::u16string> missing,
            Clock::duration wait = std::chrono::hours(1)) {
    Entry made;
    made.request = VlPath(u"/vl/10000/" + leaf);
    made.user = user;
    made.changeId = changeId;
    made.albums = std::move(albums);
    made.missing = std::move(missing);
    made.due = kNow + wait;
    return made;
}

std::vector<std::u16string> leaves(const std::vector<Entry>& entries) {
    std::vector<std::u16string> out;
    for (const Entry& e : entries) {
        out.push_back(e.request.getLeaf());
    }
    return out;
}

TEST(ShareRequestWaitsTest, ARequestGoesOnceAllItsAlbumsCameAndAfterTheOlderOnesOfItsUser) {
    VlShareRequestWaits waits(8);
    // r1 misses a and b; r2 (later) names b, which r1 names too; r3 of another user names b.
    EXPECT_FALSE(waits.add(entry(u"r1", 1, 10, {u"a", u"b"}, {u"a", u"b"})));
    EXPECT_TRUE(waits.isBehind(1, 11, {VlPath(u"b")}));
    EXPECT_FALSE(waits.isBehind(1, 9, {VlPath(u"b")}));
    EXPECT_FALSE(waits.isBehind(2, 11, {VlPath(u"b")}));
    EXPECT_FALSE(waits.add(entry(u"r2", 1, 11, {u"b"}, {})));
    EXPECT_FALSE(waits.add(entry(u"r3", 2, 5, {u"c"}, {u"c"})));
    EXPECT_TRUE(waits.takeReady().empty());

    EXPECT_FALSE(waits.arrived(u"a"));  // r1 still misses b
    EXPECT_TRUE(waits.takeReady().empty());
    EXPECT_FALSE(waits.arrived(u"zz"));
    EXPECT_TRUE(waits.arrived(u"b"));
    EXPECT_EQ(leaves(waits.takeReady()), (std::vector<std::u16string>{u"r1", u"r2"}));
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_TRUE(waits.arrived(u"c"));
    EXPECT_EQ(leaves(waits.takeReady()), (std::vector<std::u16string>{u"r3"}));
    EXPECT_EQ(waits.size(), 0u);
    EXPECT_FALSE(waits.nextDue());
}

TEST(ShareRequestWaitsTest, PastItsBoundsTheOldestGivesWayAndWhatWaitedBehindItGoes) {
    VlShareRequestWaits waits(2);
    EXPECT_FALSE(waits.add(entry(u"old", 1, 1, {u"a"}, {u"a"}, std::chrono::seconds(1))));
    EXPECT_FALSE(waits.add(entry(u"behind", 1, 2, {u"a"}, {})));
    EXPECT_FALSE(waits.add(entry(u"other", 2, 1, {u"x"}, {u"x"}, std::chrono::seconds(2))));
    // The same request filed again takes its own place, not another.
    EXPECT_FALSE(waits.add(entry(u"behind", 1, 2, {u"a"}, {})));
    const auto gaveWay = waits.add(entry(u"new", 1, 3, {u"n"}, {u"n"}));
    ASSERT_TRUE(gaveWay);
    EXPECT_EQ(gaveWay->request.getLeaf(), u"old");
    EXPECT_EQ(leaves(waits.takeReady()), (std::vector<std::u16string>{u"behind"}));
    EXPECT_FALSE(waits.arrived(u"a"));  // nobody misses it any more

    // Past its time a request leaves; what waited behind it goes.
    EXPECT_FALSE(waits.add(entry(u"after", 2, 2, {u"x"}, {})));
    EXPECT_TRUE(waits.takeReady().empty());
    EXPECT_EQ(waits.nextDue(), kNow + std::chrono::seconds(2));
    EXPECT_TRUE(waits.takeExpired(kNow + std::chrono::seconds(1)).empty());
    EXPECT_EQ(leaves(waits.takeExpired(kNow + std::chrono::seconds(2))),
              (std::vector<std::u16string>{u"other"}));
    EXPECT_EQ(leaves(waits.takeReady()), (std::vector<std::u16string>{u"after"}));
    EXPECT_EQ(waits.size(), 1u);
    EXPECT_FALSE(waits.arrived(u"x"));
}

}  // namespace
