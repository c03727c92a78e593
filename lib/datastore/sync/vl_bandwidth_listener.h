// VlBandwidthListener: the sync manager's bandwidth meter.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "framework/platform_event/vl_platform_event_listener.h"
#include "framework/task/vl_countdown.h"

class VlTaskManager;

// Counts the bytes of every VlNetworkEvent (incoming ones as download, the others as upload)
// and, once a second, turns them into a sample in KB/s (bytes * 8 / 1024) and reports the mean
// of the last five samples of each direction to its sink.
//
// Threading: a network event is counted where it is dispatched, with one atomic add
// (handlesOnDispatch): a task per read and write queued behind the sync work of `pool` made the
// figure lag the bytes the connection really moved, and cost a thread handoff for each. The
// tick runs on the listener's own thread, or wherever tick() is called when constructed without
// one (tests).
class VlBandwidthListener : public VlPlatformEventListener {
  public:
    using Sink = std::function<void(int32_t upload, int32_t download)>;
    static constexpr size_t kSamples = 5;

    // Registers with the platform event manager. With `runThread`, starts the thread that
    // ticks once a second; throws VlSysException when it cannot be started.
    VlBandwidthListener(VlTaskManager* pool, Sink sink, bool runThread = true);
    // Stops the deliveries, then the thread (joined).
    ~VlBandwidthListener() override;

    // Network events only.
    bool accepts(const VlPlatformEvent& event) override;
    bool handlesOnDispatch() const override { return true; }
    // Adds a network event's bytes to its direction's accumulator.
    void handleEvent(VlPlatformEvent& event) override;

    // Takes one sample of each direction and reports the means.
    void tick();

  private:
    void run();

    Sink m_sink;

    std::mutex m_lock;  // the sample lists; the accumulators are atomic
    std::atomic<uint32_t> m_iUploadBytes{0};
    std::atomic<uint32_t> m_iDownloadBytes{0};
    std::deque<uint32_t> m_uploadSamples;    // newest first
    std::deque<uint32_t> m_downloadSamples;  // newest first
    VlCountdown m_stop{1};
    std::thread m_thread;
};
