// The store's turn holds: a user's turn is held after long store work of hers only while
// another user waits for the store, for as long as her work cost (at most kMaxHold), and what it
// cost is her store call's own processor time, never its waits. On a clock the test moves.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "datastore/serve/vl_store_turn_holds.h"

using namespace std::chrono_literals;

namespace {

using Clock = VlStoreTurnHolds::Clock;

constexpr int64_t kAlice = 1;
constexpr int64_t kCarol = 2;

class StoreTurnHoldsTest : public ::testing::Test {
  protected:
    // Moves the clock and gives back what is due.
    void pass(Clock::duration time) {
        m_now += time;
        m_holds.settle();
    }
    size_t held() { return m_holds.heldCount(); }

    Clock::time_point m_now{};
    VlStoreTurnHolds m_holds{[this] { return m_now; }, false};
};

// A user alone on the store (her own step may still be under way) gets every turn back at once,
// however long her work took: twenty large saves in a row wait for nothing.
TEST_F(StoreTurnHoldsTest, AUserAloneIsNeverHeld) {
    for (int save = 0; save < 20; ++save) {
        const VlStoreTurnHolds::Visit own(m_holds, kCarol);
        m_holds.giveBackAfter(VlFlowTicket::granted(), kCarol, 3s);
        EXPECT_EQ(held(), 0u) << "save " << save;
    }
    // Another user who left the store long ago waits for nothing either.
    { const VlStoreTurnHolds::Visit alice(m_holds, kAlice); }
    pass(VlStoreTurnHolds::kBetween);
    m_holds.giveBackAfter(VlFlowTicket::granted(), kCarol, 3s);
    EXPECT_EQ(held(), 0u);
}

// While another user is at the store, a turn is held for what the work cost, capped; cheap work
// is never held.
TEST_F(StoreTurnHoldsTest, ATurnIsHeldAsLongAsItsWorkCostWhileAnotherWaits) {
    const VlStoreTurnHolds::Visit alice(m_holds, kAlice);
    m_holds.giveBackAfter(VlFlowTicket::granted(), kCarol, VlStoreTurnHolds::kFree - 1ms);
    EXPECT_EQ(held(), 0u);

    m_holds.giveBackAfter(VlFlowTicket::granted(), kCarol, 2s);
    pass(2s - 1ms);
    EXPECT_EQ(held(), 1u);
    pass(1ms);
    EXPECT_EQ(held(), 0u);

    m_holds.giveBackAfter(VlFlowTicket::granted(), kCarol, 1h);
    pass(VlStoreTurnHolds::kMaxHold - 1ms);
    EXPECT_EQ(held(), 1u);
    pass(1ms);
    EXPECT_EQ(held(), 0u);
}

// Once the others left the store and none came back within kBetween (the pause between one
// request of theirs and the next), the turn goes back before its time.
TEST_F(StoreTurnHoldsTest, ATurnGoesBackOnceNoOtherComesBack) {
    std::optional<VlStoreTurnHolds::Visit> alice;
    alice.emplace(m_holds, kAlice);
    m_holds.giveBackAfter(VlFlowTicket::granted(), kCarol, 5s);
    pass(1s);
    alice.reset();
    pass(VlStoreTurnHolds::kBetween - 1ms);
    EXPECT_EQ(held(), 1u);
    // alice's next request: the turn stays held while it runs.
    alice.emplace(m_holds, kAlice);
    pass(1s);
    EXPECT_EQ(held(), 1u);
    alice.reset();
    pass(VlStoreTurnHolds::kBetween);
    EXPECT_EQ(held(), 0u);

    // A user who left just before the work was answered still counts as waiting.
    { const VlStoreTurnHolds::Visit again(m_holds, kAlice); }
    pass(10ms);
    m_holds.giveBackAfter(VlFlowTicket::granted(), kCarol, 5s);
    EXPECT_EQ(held(), 1u);
    pass(VlStoreTurnHolds::kBetween - 10ms);
    EXPECT_EQ(held(), 0u);
}

// Burns `cpu` of this thread's processor time.
void work(Clock::duration cpu) {
    const Clock::duration start = VlStoreTurn::threadTime();
    volatile uint64_t sink = 0;
    while (VlStoreTurn::threadTime() - start < cpu) {
        sink = sink + 1;
    }
}

// A request's cost is what its store call did on its thread: a call that waited (here, slept)
// costs nothing, whatever the wait's length, and its user is not held for it; one that worked
// is. The turn goes to the holds only once both the call ended and its answer was sent;
// dropped, it goes back at once.
TEST_F(StoreTurnHoldsTest, ATurnPaysForItsCallsOwnWorkOnceAnswered) {
    const VlStoreTurnHolds::Visit carol(m_holds, kCarol);
    {
        auto turn = std::make_shared<VlStoreTurn>(VlFlowTicket::granted(), kAlice, m_holds);
        {
            const VlStoreTurn::Meter meter(*turn);
            std::this_thread::sleep_for(300ms);
        }
        turn->answered();
        EXPECT_EQ(held(), 0u);
    }

    auto turn = std::make_shared<VlStoreTurn>(VlFlowTicket::granted(), kAlice, m_holds);
    turn->answered();
    {
        const VlStoreTurn::Meter meter(*turn);
        work(VlStoreTurnHolds::kFree * 2);
    }
    EXPECT_EQ(held(), 1u);
    pass(VlStoreTurnHolds::kMaxHold);
    EXPECT_EQ(held(), 0u);

    turn = std::make_shared<VlStoreTurn>(VlFlowTicket::granted(), kAlice, m_holds);
    {
        const VlStoreTurn::Meter meter(*turn);
        work(VlStoreTurnHolds::kFree * 2);
    }
    EXPECT_EQ(held(), 0u);  // not answered yet
    turn->answered();
    EXPECT_EQ(held(), 1u);
    pass(VlStoreTurnHolds::kMaxHold);

    turn = std::make_shared<VlStoreTurn>(VlFlowTicket::granted(), kAlice, m_holds);
    {
        const VlStoreTurn::Meter meter(*turn);
        work(VlStoreTurnHolds::kFree * 2);
    }
    turn->dropped();
    turn->answered();
    EXPECT_EQ(held(), 0u);
}

}  // namespace
