// VlShareRequestWaits: share requests held back until the albums they name are stored.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/base/vl_mutex.h"
#include "framework/path/vl_path.h"

// A program uploads its new records in the order its store lists them, so a request can reach
// the service before an album of its sender's that it names. Such a request waits here instead
// of being refused for good, and so does every later request of the same user that names one of
// the albums of a waiting one: a user's requests about one album are carried out in the order
// they were saved, whatever order the albums came in.
//
// What one user may hold here is bounded: past `perUser` waiting requests her oldest gives way
// (the caller refuses it), and each request waits until its due time at most. Nothing is read
// from the store here; the caller tells which albums arrived. Finding what may go walks only the
// users whose entries changed since the last look, so what one user holds here costs the others
// nothing.
//
// Threading: every member may be called from any thread (one lock).
class VlShareRequestWaits {
  public:
    using Clock = std::chrono::steady_clock;

    struct Entry {
        VlPath request;
        int32_t user = 0;
        // The request's change id: a user's requests go in this order.
        int64_t changeId = 0;
        // The texts of every collection path the request names.
        std::set<std::u16string> albums;
        // The albums the store does not hold yet (each stored one leaves the set); empty while
        // the request only waits behind an older one of its user.
        std::set<std::u16string> missing;
        Clock::time_point due;
    };

    explicit VlShareRequestWaits(size_t perUser) : m_perUser(perUser) {}

    // Whether a waiting request of `user` saved before `changeId` names one of `albums`.
    bool isBehind(int32_t user, int64_t changeId, const std::vector<VlPath>& albums) const;
    // Files `entry` (replacing a waiting entry of the same request). When its user then holds
    // more than `perUser`, her oldest entry is taken out and answered.
    std::optional<Entry> add(Entry entry);
    // The album at `album` is stored now. True when a request then misses no album any more.
    bool arrived(const std::u16string& album);
    // Takes out, in the order to carry them out, the entries that miss no album and name none
    // that an older entry of their user staying here names.
    std::vector<Entry> takeReady();
    // Takes out the entries whose due time is not after `now`, oldest first.
    std::vector<Entry> takeExpired(Clock::time_point now);
    // The earliest due time; none while nothing waits.
    std::optional<Clock::time_point> nextDue() const;
    size_t size() const;
    void clear();

  private:
    using Key = std::pair<int64_t, std::u16string>;  // change id, request path

    mutable VlMutex m_lock;
    const size_t m_perUser;
    // Per user, in the order the requests were saved.
    std::map<int32_t, std::map<Key, Entry>> m_byUser VL_GUARDED_BY(m_lock);
    // Where each waiting request is filed: its user and key.
    std::map<std::u16string, std::pair<int32_t, Key>> m_byRequest VL_GUARDED_BY(m_lock);
    // The requests that miss each album, and the due times: an album's arrival and the next
    // due time are found without a walk over every waiting request.
    std::multimap<std::u16string, std::u16string> m_byMissing VL_GUARDED_BY(m_lock);
    std::multimap<Clock::time_point, std::u16string> m_byDue VL_GUARDED_BY(m_lock);
    // The users whose entries changed since the last takeReady: only theirs may have become
    // ready, so that a walk costs what changed, not what waits.
    std::set<int32_t> m_changed VL_GUARDED_BY(m_lock);

    void eraseLocked(int32_t user, const Key& filed) VL_REQUIRES(m_lock);
    // Takes `request` out of the index `index` under `key`.
    template <class Index, class IndexKey>
    static void unindex(Index& index, const IndexKey& key, const std::u16string& request);
};
