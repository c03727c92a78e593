// VlRefusalTally: how often the refusals of one kind (of an address, of a user, of everyone) are
// told in the log, so that a peer refused in a loop writes a line or two a period instead of
// one a connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <unordered_map>

// For each key: its first refusal is told in full; those that follow within the period are only
// counted, and the count is told in one line once the period is over (at the next refusal of
// the key, or at the next sweep). A key that went a whole period without a refusal is forgotten,
// so its next refusal is told in full again. At most kMaxKeys keys are followed at once: the
// refusals of further keys (a peer that takes a new address each time) are counted together
// and told in one line a period as those of "others".
//
// Not thread-safe: the owner calls it under its own lock.
template <class Key>
class VlRefusalTally {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds kPeriod{10};
    static constexpr size_t kMaxKeys = 64;

    // What a refusal asks the caller to log.
    struct Told {
        bool first = false;   // tell this refusal in full
        int64_t counted = 0;  // tell that so many more were refused since the last line (0: no)
    };

    // A refusal of `key` at `now`.
    Told refuse(const Key& key, Clock::time_point now = Clock::now()) {
        Told told;
        if (m_entries.size() >= kMaxKeys && m_entries.find(key) == m_entries.end()) {
            m_others.since = m_others.counted == 0 ? now : m_others.since;
            ++m_others.counted;
            return told;
        }
        auto [entry, added] = m_entries.try_emplace(key, Entry{now, 0});
        if (added) {
            told.first = true;
        } else if (now - entry->second.since < kPeriod) {
            ++entry->second.counted;
        } else if (entry->second.counted == 0) {
            told.first = true;  // a period went by without another refusal
            entry->second.since = now;
        } else {
            told.counted = entry->second.counted;
            entry->second = Entry{now, 1};
        }
        return told;
    }

    // Tells `tell(key, count)` of every key whose period is over with refusals not yet told
    // (its next period begins), and forgets the keys that went a period without a refusal;
    // tells `tellOthers(count)` of the refusals of the keys not followed, a period after the
    // first of them. Walks at most once a second.
    template <class Tell, class TellOthers>
    void sweep(Tell&& tell, TellOthers&& tellOthers, Clock::time_point now = Clock::now()) {
        if (now < m_nextSweep) {
            return;
        }
        m_nextSweep = now + std::chrono::seconds(1);
        for (auto entry = m_entries.begin(); entry != m_entries.end();) {
            if (now - entry->second.since < kPeriod) {
                ++entry;
                continue;
            }
            if (entry->second.counted == 0) {
                entry = m_entries.erase(entry);  // a whole period without a refusal
                continue;
            }
            // Refused all along: the count is told and the key's next period begins.
            tell(entry->first, entry->second.counted);
            entry->second = Entry{now, 0};
            ++entry;
        }
        if (m_others.counted > 0 && now - m_others.since >= kPeriod) {
            tellOthers(m_others.counted);
            m_others.counted = 0;
        }
    }

    // Whether a refusal of `key` now would only be counted: one was told less than a period
    // ago, or the key is not followed.
    bool counting(const Key& key, Clock::time_point now = Clock::now()) const {
        const auto entry = m_entries.find(key);
        if (entry == m_entries.end()) {
            return m_entries.size() >= kMaxKeys;
        }
        return now - entry->second.since < kPeriod;
    }

    size_t size() const { return m_entries.size(); }

  private:
    struct Entry {
        Clock::time_point since;  // when the last line about the key was told
        int64_t counted;          // refusals since then, not yet told
    };
    std::unordered_map<Key, Entry> m_entries;  // at most kMaxKeys
    Entry m_others{};                          // the refusals of keys not followed
    Clock::time_point m_nextSweep{};
};
