// CPhotoVariantQueue: the photos waiting for their small copy, taken in turns per user, and the
// copies that failed for the moment, held and tried again.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "framework/path/vl_path.h"

// Each user's photos wait in the order they arrived; the users take turns, one photo each, so
// that one user's thousands of uploads hold another's photo back by one copy at most. A path
// already waiting is not queued twice (it keeps its place).
//
// A copy that failed for the moment (no room on the disk, an I/O error) is held, never
// dropped: every kRetryInterval the oldest held photo of each user is tried again, and once a
// copy is written (writing works again) every held photo is, at most once per kRetryInterval.
// So a full disk costs one attempt per user and interval, and a photo whose failure is its own
// comes back at most once per interval however many copies are written. A held photo delivered
// again (its record changed) waits again at once.
//
// Threading: any thread may push, hold and tell of a copy written; one thread takes. close
// wakes it for good. The `now` arguments let tests pass their own time.
class CPhotoVariantQueue {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr Clock::duration kRetryInterval = std::chrono::seconds(10);

    void push(int32_t user, const VlPath& path);
    // Waits for the next photo, held ones included as they come due; false once closed.
    bool take(int32_t& user, VlPath& path);
    // Without waiting: the next photo at `now`, if one is there or due.
    bool takeAt(Clock::time_point now, int32_t& user, VlPath& path);
    // The copy of the photo at `path` (taken for `user`) failed for the moment.
    void hold(int32_t user, const VlPath& path, Clock::time_point now = Clock::now());
    // A copy was written.
    void written(Clock::time_point now = Clock::now());
    // How many photos are held.
    size_t heldCount();
    void close();
    // Empty and open again.
    void reset();

  private:
    struct Held {
        std::list<VlPath> paths;  // oldest first
        Clock::time_point retryAt;
    };

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_bClosed = false;
    std::map<int32_t, std::deque<VlPath>> m_waiting;
    // The users whose turn comes, in order; each user with waiting photos is in it once.
    std::deque<int32_t> m_turns;
    std::set<std::u16string> m_queuedPaths;
    std::map<int32_t, Held> m_held;
    // Each held path: its user and its place in the user's list.
    std::map<std::u16string, std::pair<int32_t, std::list<VlPath>::iterator>> m_heldPaths;
    // When every held photo is to be tried again (a copy was written), and when that last
    // happened.
    std::optional<Clock::time_point> m_releaseAllAt;
    std::optional<Clock::time_point> m_lastReleaseAll;

    // m_lock held for each of these.
    void queue(int32_t user, const VlPath& path);
    void releaseDue(Clock::time_point now);
    void releaseAll(Clock::time_point now);
    bool takeNext(int32_t& user, VlPath& path);
    // When the next held photo comes due; none without held photos.
    std::optional<Clock::time_point> nextDue() const;
};
