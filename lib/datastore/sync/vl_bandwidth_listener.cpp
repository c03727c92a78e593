#include "datastore/sync/vl_bandwidth_listener.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>

#include "framework/base/vl_exception.h"
#include "framework/platform_event/vl_user_event.h"

VlBandwidthListener::VlBandwidthListener(VlTaskManager* pool, Sink sink, bool runThread,
                                         Clock clock)
    : VlPlatformEventListener(pool), m_sink(std::move(sink)), m_clock(std::move(clock)) {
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
    if (network == nullptr || network->getBytes() == 0) {
        return;
    }
    const TimePoint counted = m_clock();
    std::lock_guard<std::mutex> guard(m_lock);
    (network->isIncoming() ? m_download : m_upload)
        .add(network->getStarted(), counted, network->getBytes());
}

void VlBandwidthListener::Run::add(TimePoint started, TimePoint counted, uint64_t bytes) {
    // Bytes whose start is not known (or lies after their count) are timed from their count.
    if (started == TimePoint{} || started > counted) {
        started = counted;
    }
    if (!buckets.empty() && started - buckets.back().last >= kIdleGap) {
        buckets.clear();  // nothing moved for a while: what moved before is no longer told
    }
    began = buckets.empty() ? started : std::min(began, started);
    if (buckets.empty() || counted - buckets.back().opened >= kBucket) {
        buckets.push_back({counted, started, counted, 0});
    }
    Bucket& bucket = buckets.back();
    bucket.first = std::min(bucket.first, started);
    bucket.last = std::max(bucket.last, counted);
    bucket.bytes += bytes;
    while (buckets.size() > 1 && buckets.back().last - buckets.front().last > kWindow) {
        buckets.pop_front();
    }
}

int32_t VlBandwidthListener::Run::figure(TimePoint now) const {
    if (buckets.empty() || now - buckets.back().last >= kIdleGap) {
        return 0;
    }
    // The bytes counted in the last kWindow, over the wall time they took: the whole window
    // once the run is older than it (a pause at its start is part of it), else the time since
    // the run began. A pause counts whether it falls between two counts or after the last one.
    uint64_t bytes = 0;
    std::optional<TimePoint> first;
    for (const Bucket& bucket : buckets) {
        if (now - bucket.last >= kWindow) {
            continue;
        }
        bytes += bucket.bytes;
        first = first ? std::min(*first, bucket.first) : bucket.first;
    }
    if (!first) {
        return 0;
    }
    const TimePoint from = std::min(*first, std::max(began, now - kWindow));
    const auto span = std::max(now, buckets.back().last) - from;
    if (span < kMinSpan && bytes < kMinBytes) {
        return 0;
    }
    const double seconds =
        std::chrono::duration<double>(
            std::max<std::chrono::steady_clock::duration>(span, std::chrono::milliseconds(1)))
            .count();
    // Bytes * 8 / 1024 per second; in double, as a loopback transfer runs past 32 bits.
    const double figure = static_cast<double>(bytes) * 8.0 / 1024.0 / seconds;
    return static_cast<int32_t>(
        std::min(figure, static_cast<double>(std::numeric_limits<int32_t>::max())));
}

void VlBandwidthListener::current(int32_t& upload, int32_t& download) {
    const TimePoint now = m_clock();
    std::lock_guard<std::mutex> guard(m_lock);
    upload = m_upload.figure(now);
    download = m_download.figure(now);
}

void VlBandwidthListener::tick() {
    int32_t upload = 0;
    int32_t download = 0;
    current(upload, download);
    if (m_sink) {
        m_sink(upload, download);
    }
}

void VlBandwidthListener::run() {
    for (;;) {
        // By the steady clock: a clock set back must not hold the figures for as long.
        if (m_stop.timedWait(std::chrono::steady_clock::now() + std::chrono::seconds(1))) {
            return;
        }
        try {
            tick();
        } catch (const std::exception&) {
            // A failing report loses one figure; the meter goes on.
        }
    }
}
