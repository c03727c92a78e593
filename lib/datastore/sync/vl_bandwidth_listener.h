// VlBandwidthListener: the sync manager's bandwidth meter.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/platform_event/vl_platform_event_listener.h"
#include "framework/task/vl_countdown.h"

class VlTaskManager;

// Counts the bytes of every VlNetworkEvent (incoming ones as download, the others as upload) and
// tells each direction's speed: the bytes counted in its last kWindow over the wall time they
// took until now (the window, or the time since the transfer began when that is shorter; bytes
// counted in it that began to move before it, from when they did). Every pause counts (the round
// trip between two files, a link that moves in bursts, an import making its next photo): a speed
// is what moved over the time it took, never the rate of a burst. A direction in which nothing
// moved for kIdleGap reads 0 at once and starts afresh. What is too short and too small to be
// timed (a heartbeat, a few records: under kMinSpan and kMinBytes) reads 0. Figures are in the sync
// status's unit: bytes * 8 / 1024 per second (so 8 per KB/s).
//
// Once a second by the steady clock (the listener's own thread, or wherever tick() is called
// when constructed without one) the figures go to the sink; current() answers them at any
// moment, so that a status line built in the middle of a transfer shows its speed rather than
// the last second's.
//
// Threading: a network event is counted where it is dispatched (handlesOnDispatch), under the
// meter's own lock, which is never held while the sink runs.
class VlBandwidthListener : public VlPlatformEventListener {
  public:
    using Sink = std::function<void(int32_t upload, int32_t download)>;
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    static constexpr std::chrono::milliseconds kIdleGap{4000};
    static constexpr std::chrono::milliseconds kWindow{5000};
    static constexpr std::chrono::milliseconds kMinSpan{50};
    static constexpr uint64_t kMinBytes = 256 * 1024;

    // Registers with the platform event manager. With `runThread`, starts the thread that
    // ticks once a second; throws VlSysException when it cannot be started. `clock` (tests)
    // stands in for the steady clock.
    VlBandwidthListener(VlTaskManager* pool, Sink sink, bool runThread = true,
                        Clock clock = &std::chrono::steady_clock::now);
    // Stops the deliveries, then the thread (joined).
    ~VlBandwidthListener() override;

    // Network events only.
    bool accepts(const VlPlatformEvent& event) override;
    bool handlesOnDispatch() const override { return true; }
    // Adds a network event's bytes to its direction's run.
    void handleEvent(VlPlatformEvent& event) override;

    // The speeds now.
    void current(int32_t& upload, int32_t& download);
    // Reports the speeds now to the sink.
    void tick();

  private:
    // What was counted in one span of kBucket (from `opened`): its bytes, when the first of them
    // began to move and when the last was counted.
    struct Bucket {
        TimePoint opened;
        TimePoint first;
        TimePoint last;
        uint64_t bytes;
    };
    // One direction's counts within kWindow, oldest bucket first, and when the first of the
    // run's bytes began to move (the run ends when nothing moved for kIdleGap).
    struct Run {
        std::deque<Bucket> buckets;
        TimePoint began;
        void add(TimePoint started, TimePoint counted, uint64_t bytes);
        int32_t figure(TimePoint now) const;
    };
    static constexpr std::chrono::milliseconds kBucket{100};

    void run();

    Sink m_sink;
    Clock m_clock;
    std::mutex m_lock;  // the runs
    Run m_upload;
    Run m_download;
    VlCountdown m_stop{1};
    std::thread m_thread;
};
