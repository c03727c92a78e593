// The message queue and loop: posts from many threads, payload ownership, dead windows, sends
// from other threads, thread messages.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/ui/core/message_loop.h"
#include "platform/ui/core/ui_thread.h"
#include "platform/ui/testing/desktop.h"
#include "window_test_support.h"

using namespace std::chrono_literals;
using namespace ui;
using ui_test::MakeWindow;
using ui_test::WindowSpec;

namespace {

// The tests post this message together with a payload, and their handlers react to it alone, so
// other window traffic never disturbs the counts.
constexpr UINT kCounted = 0x8044;

// Counts its destructions, so every payload can be shown to be freed exactly once.
struct CountedPayload : MsgPayload {
    CountedPayload(int thread, int index, std::atomic<int>* freed)
        : thread(thread), index(index), freed(freed) {}
    // The counter is atomic because payloads are made on several threads and read about on the UI
    // thread while those threads still run.
    ~CountedPayload() override { ++*freed; }
    int thread;
    int index;
    std::atomic<int>* freed;
};

}  // namespace

TEST(MessageLoop, PostsFromFourThreadsArriveInOrderOnTheUiThreadAndEveryPayloadIsFreedOnce) {
    test::Desktop d;
    constexpr int kThreads = 4;
    constexpr int kPosts = 10'000;
    constexpr int kToDead = 1'000;
    std::atomic<int> freed{0};
    // next[t] is the index expected next from poster t. Order is checked per thread only: thread 2
    // may be at index 1 while thread 0 is at 500, and both are in order.
    std::vector<int> next(kThreads, 0);
    int received = 0;
    bool inOrder = true;
    bool onUiThread = true;
    WindowSpec ws;
    ws.handler = [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message != kCounted) {
            return std::nullopt;
        }
        std::unique_ptr<CountedPayload> payload = TakeMessagePayload<CountedPayload>();
        // The null test comes first because the index is read through the payload. A mismatch does
        // not advance next, and inOrder is never set back to true.
        if (!payload || payload->index != next[payload->thread]) {
            inOrder = false;
        } else {
            ++next[payload->thread];
        }
        onUiThread = onUiThread && IsUiThread();
        ++received;
        return 0;
    };
    const HWND target = MakeWindow(ws);
    int deliveredToDead = 0;
    WindowSpec doomedSpec;
    doomedSpec.handler = [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        deliveredToDead += message == kCounted ? 1 : 0;
        return std::nullopt;
    };
    const HWND doomed = MakeWindow(doomedSpec);

    // Queued while the window lived, dropped because it died before dispatch.
    std::thread early([&] {
        // The early posts are joined before the window is destroyed, and nothing is pumped in
        // between, so all 100 are posted to a living window but cannot have been dispatched.
        for (int i = 0; i < 100; ++i) {
            PostMessage(doomed, kCounted, 0, 0, std::make_unique<CountedPayload>(0, i, &freed));
        }
    });
    early.join();
    DestroyWindow(doomed);

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads run.
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                PostMessage(target, kCounted, 0, 0, std::make_unique<CountedPayload>(t, i, &freed));
                // For i from 0 to 9,999 this holds 1,000 times, which is kToDead for each thread.
                // The index -1 never matches an expected one, so such a payload reaching the
                // target would clear inOrder.
                if (i % 10 == 0) {
                    PostMessage(doomed, kCounted, 0, 0,
                                std::make_unique<CountedPayload>(t, -1, &freed));
                }
            }
        });
    }
    // 4 * 10,000 to the target, 100 early ones and 4 * 1,000 to the dead window make 44,100
    // payloads.
    const int total = kThreads * kPosts + 100 + kThreads * kToDead;
    // Pumping starts before the join, so messages are dispatched while the posters are still
    // adding more.
    EXPECT_TRUE(d.pumpUntil([&] { return received == kThreads * kPosts && freed == total; }, 30s))
        << received << " received, " << freed << " freed";
    for (std::thread& poster : posters) {
        poster.join();
    }
    // One more pump brings out a late or repeated delivery, which the exact counts below would
    // show.
    d.pumpUntilIdle();
    EXPECT_EQ(received, kThreads * kPosts);
    EXPECT_TRUE(inOrder);
    EXPECT_TRUE(onUiThread);
    EXPECT_EQ(deliveredToDead, 0);
    EXPECT_EQ(freed.load(), total);
}

TEST(MessageLoop, APayloadNobodyTakesIsFreedAfterDispatchAndAnotherTypeIsNotHandedOut) {
    test::Desktop d;
    std::atomic<int> freed{0};
    // -1 stands for a handler that never ran, which a plain 0 could not be told from.
    int freedDuringHandler = -1;
    bool wrongTypeRefused = false;
    bool nestedHasNone = false;
    WindowSpec ws;
    ws.handler = [&](HWND hwnd, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == kCounted) {
            // Asking for the wrong type yields null and must leave the payload where it is, which
            // the count of 0 taken below confirms.
            wrongTypeRefused = TakeMessagePayload<ValuePayload<int>>() == nullptr;
            // The send runs this same handler again, nested in the outer call, while the outer
            // payload is still untaken.
            SendMessage(hwnd, WM_USER, 0, 0);
            freedDuringHandler = freed;
        } else if (message == WM_USER) {
            nestedHasNone = TakeMessagePayload<CountedPayload>() == nullptr;
        }
        return std::nullopt;
    };
    const HWND w = MakeWindow(ws);
    PostMessage(w, kCounted, 0, 0, std::make_unique<CountedPayload>(0, 0, &freed));
    d.pumpUntilIdle();
    EXPECT_TRUE(wrongTypeRefused);
    EXPECT_TRUE(nestedHasNone) << "a message sent from a handler has no payload of its own";
    EXPECT_EQ(freedDuringHandler, 0);
    EXPECT_EQ(freed.load(), 1);
}

TEST(MessageLoop, SendFromThreadTimesOutWhileTheUiThreadIsBusyAndIsStillHandledOnce) {
    test::Desktop d;
    int handled = 0;
    WindowSpec ws;
    ws.handler = [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        if (message == WM_USER + 1) {
            ++handled;
            return 42;
        }
        return std::nullopt;
    };
    const HWND w = MakeWindow(ws);

    // Starting with a value means that an empty answer can only come from the send that timed out.
    std::optional<LRESULT> answer = 7;
    std::chrono::steady_clock::duration waited{};
    int handledAtReturn = -1;
    std::thread worker([&] {
        const auto start = std::chrono::steady_clock::now();
        answer = SendMessageFromThread(w, WM_USER + 1, 0, 0, 200ms);
        waited = std::chrono::steady_clock::now() - start;
    });
    // The UI thread is busy: it pumps nothing for 500 ms and until the worker gave up.
    std::this_thread::sleep_for(500ms);
    // The join makes answer and waited, which are not atomic, readable here.
    worker.join();
    handledAtReturn = handled;
    EXPECT_FALSE(answer.has_value());
    EXPECT_GE(waited, 200ms);
    EXPECT_EQ(handledAtReturn, 0);

    // The send that timed out is still waiting and is handled now. The second pump shows that it
    // is not handled again.
    d.pumpUntilIdle();
    d.pumpUntilIdle();
    EXPECT_EQ(handled, 1);

    // With the UI thread pumping, the answer comes back.
    std::atomic<bool> done{false};
    std::thread second([&] {
        answer = SendMessageFromThread(w, WM_USER + 1, 0, 0, 20s);
        done = true;
    });
    EXPECT_TRUE(d.pumpUntil([&] { return done.load(); }, 20s));
    second.join();
    EXPECT_EQ(answer, std::optional<LRESULT>(42));
    // One handling belongs to the send that timed out, the other to the one answered with 42.
    EXPECT_EQ(handled, 2);
}

TEST(MessageLoop, ThreadMessagesReachTheLoopWithTheirPayloadAndOnlyForTheUiThread) {
    test::Desktop d;
    std::atomic<int> freed{0};
    EXPECT_FALSE(PostThreadMessage(UiThreadId() + 1, 0x82A1, 0, 0));
    std::thread poster([&] {
        PostThreadMessage(UiThreadId(), 0x82A1, 5, 6,
                          std::make_unique<CountedPayload>(1, 2, &freed));
    });
    poster.join();
    MSG msg{};
    // The message is taken from the queue by hand and not dispatched, so its payload is fetched
    // outside a handler.
    ASSERT_TRUE(PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.hwnd, nullptr);
    EXPECT_EQ(msg.message, 0x82A1u);
    EXPECT_EQ(msg.wParam, 5u);
    std::unique_ptr<CountedPayload> payload = TakeMessagePayload<CountedPayload>();
    ASSERT_NE(payload, nullptr);
    EXPECT_EQ(payload->index, 2);
    // The payload is freed here so that the count can be checked before the pointer goes out of
    // scope.
    payload.reset();
    EXPECT_EQ(freed.load(), 1);
}
