#include "datastore/sync/vl_bandwidth_listener.h"

#include <chrono>
#include <numeric>
#include <system_error>

#include "framework/base/vl_exception.h"
#include "framework/platform_event/vl_user_event.h"

namespace {

// Bytes of one second as KB/s. Computed in 64 bits: the 32-bit form wraps above 512 MB per
// second, which a loopback transfer reaches.
uint32_t sampleOf(uint32_t bytes) {
    return static_cast<uint32_t>((static_cast<uint64_t>(bytes) << 3) >> 10);
}

int32_t meanOf(const std::deque<uint32_t>& samples) {
    if (samples.empty()) {
        return 0;
    }
    const uint64_t sum = std::accumulate(samples.begin(), samples.end(), uint64_t{0});
    return static_cast<int32_t>(sum / samples.size());
}

}  // namespace

VlBandwidthListener::VlBandwidthListener(VlTaskManager* pool, Sink sink, bool runThread)
    : VlPlatformEventListener(pool), m_sink(std::move(sink)) {
    if (runThread) {
        try {
            m_thread = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            stopDeliveries();
            throw VlSysException(e.code().value());
        }
    }
}

VlBandwidthListener::~VlBandwidthListener() {
    stopDeliveries();
    m_stop.decrement();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

bool VlBandwidthListener::accepts(const VlPlatformEvent& event) {
    return dynamic_cast<const VlNetworkEvent*>(&event) != nullptr;
}

void VlBandwidthListener::handleEvent(VlPlatformEvent& event) {
    const auto* network = dynamic_cast<const VlNetworkEvent*>(&event);
    if (network == nullptr) {
        return;
    }
    std::atomic<uint32_t>& accumulator = network->isIncoming() ? m_iDownloadBytes : m_iUploadBytes;
    // Unsigned 32 bits wrap as the meter's accumulators always have.
    accumulator.fetch_add(network->getBytes(), std::memory_order_relaxed);
}

void VlBandwidthListener::tick() {
    int32_t upload = 0;
    int32_t download = 0;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_uploadSamples.size() >= kSamples) {
            m_uploadSamples.pop_back();
            m_downloadSamples.pop_back();
        }
        m_uploadSamples.push_front(sampleOf(m_iUploadBytes.exchange(0)));
        m_downloadSamples.push_front(sampleOf(m_iDownloadBytes.exchange(0)));
        upload = meanOf(m_uploadSamples);
        download = meanOf(m_downloadSamples);
    }
    if (m_sink) {
        m_sink(upload, download);
    }
}

void VlBandwidthListener::run() {
    for (;;) {
        if (m_stop.timedWait(std::chrono::system_clock::now() + std::chrono::seconds(1))) {
            return;
        }
        try {
            tick();
        } catch (const std::exception&) {
            // A failing report loses one figure; the meter goes on.
        }
    }
}
