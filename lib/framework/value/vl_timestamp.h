#pragma once

#include <compare>
#include <cstdint>

// A point in time: signed seconds since 1970-01-01 00:00 UTC and microseconds,
// ordered by seconds, then microseconds.
struct VlTimestamp {
    int64_t seconds = 0;
    uint32_t microseconds = 0;

    // The system clock's seconds and microseconds.
    static VlTimestamp now();

    friend bool operator==(const VlTimestamp&, const VlTimestamp&) = default;
    friend auto operator<=>(const VlTimestamp&, const VlTimestamp&) = default;
};
