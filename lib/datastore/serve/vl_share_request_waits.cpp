/*
 * Keeps requests that wait for missing albums, or behind an older request of the same user that
 * shares an album with them. add files an entry under its user and indexes it by request, missing
 * album and due time; arrived strikes an album off, and takeReady and takeExpired hand entries
 * out. Removal of a single entry goes through eraseLocked, which keeps the indexes in step.
 * m_changed names the users whose entries takeReady has to look at again.
 */
#include "datastore/serve/vl_share_request_waits.h"

#include <algorithm>
#include <utility>

namespace {

bool sharesAny(const std::set<std::u16string>& held, const std::set<std::u16string>& albums) {
    return std::any_of(albums.begin(), albums.end(),
                       [&held](const std::u16string& album) { return held.count(album) != 0; });
}

}  // namespace

template <class Index, class IndexKey>
void VlShareRequestWaits::unindex(Index& index, const IndexKey& key,
                                  const std::u16string& request) {
    // Several requests can share one album or due time, so only the pair naming this request goes.
    auto [first, last] = index.equal_range(key);
    for (auto it = first; it != last; ++it) {
        if (it->second == request) {
            index.erase(it);
            return;
        }
    }
}

bool VlShareRequestWaits::isBehind(int32_t user, int64_t changeId,
                                   const std::vector<VlPath>& albums) const {
    VlMutexLock guard(m_lock);
    const auto found = m_byUser.find(user);
    if (found == m_byUser.end()) {
        return false;
    }
    for (const auto& [key, entry] : found->second) {
        // Entries lie in change id order, so the scan ends at the first that is not older: for
        // change 15, an entry at 10 is compared and one at 20 ends it. An equal change id does not
        // count as ahead.
        if (key.first >= changeId) {
            break;
        }
        for (const VlPath& album : albums) {
            if (entry.albums.count(album.getText()) != 0) {
                return true;
            }
        }
    }
    return false;
}

std::optional<VlShareRequestWaits::Entry> VlShareRequestWaits::add(Entry entry) {
    VlMutexLock guard(m_lock);
    const std::u16string request = entry.request.getText();
    // A request filed again replaces its old entry, whoever's it was; otherwise the old missing
    // and due pairs would point at the new entry.
    if (const auto filed = m_byRequest.find(request); filed != m_byRequest.end()) {
        eraseLocked(filed->second.first, filed->second.second);
    }
    const int32_t user = entry.user;
    const Key key{entry.changeId, request};
    for (const std::u16string& album : entry.missing) {
        m_byMissing.emplace(album, request);
    }
    m_byDue.emplace(entry.due, request);
    m_changed.insert(user);
    // Looked up only after the replacement above, since eraseLocked drops a user's map when its
    // last entry goes.
    auto& waiting = m_byUser[user];
    waiting.emplace(key, std::move(entry));
    m_byRequest[request] = {user, key};
    // With room for 2 and entries at changes 10 and 20, adding 30 returns the entry at 10, while
    // adding 5 returns the newcomer itself.
    if (waiting.size() <= m_perUser) {
        return std::nullopt;
    }
    // The oldest gives way: the newcomer is the one most likely to find its album soon.
    Entry oldest = waiting.begin()->second;
    eraseLocked(user, waiting.begin()->first);
    return oldest;
}

bool VlShareRequestWaits::arrived(const std::u16string& album) {
    VlMutexLock guard(m_lock);
    auto [first, last] = m_byMissing.equal_range(album);
    if (first == last) {
        return false;
    }
    bool complete = false;
    for (auto it = first; it != last; ++it) {
        const auto& [user, key] = m_byRequest.at(it->second);
        std::set<std::u16string>& missing = m_byUser.at(user).at(key).missing;
        missing.erase(album);
        // True tells only that some entry has nothing missing now; takeReady may still hold it
        // behind an older one.
        if (missing.empty()) {
            complete = true;
            m_changed.insert(user);
        }
    }
    m_byMissing.erase(first, last);
    return complete;
}

std::vector<VlShareRequestWaits::Entry> VlShareRequestWaits::takeReady() {
    VlMutexLock guard(m_lock);
    std::vector<Entry> ready;
    std::set<int32_t> changed;
    // Users not marked are skipped, so whatever can free an entry has to mark its user.
    changed.swap(m_changed);
    for (const int32_t user : changed) {
        const auto found = m_byUser.find(user);
        if (found == m_byUser.end()) {
            continue;
        }
        // The albums of this user's entries that stay, older ones first.
        std::set<std::u16string> held;
        for (auto& [key, entry] : found->second) {
            // A held entry holds its own albums in turn. Say 10 has albums A and B and misses B,
            // 20 has A, 30 has C, and neither 20 nor 30 misses any: 10 stays, 20 stays because of
            // A, and 30 goes.
            if (entry.missing.empty() && !sharesAny(held, entry.albums)) {
                ready.push_back(entry);
            } else {
                held.insert(entry.albums.begin(), entry.albums.end());
            }
        }
    }
    // Erased only after the scan, because eraseLocked removes nodes, and perhaps the whole map,
    // that the loops above walk.
    for (const Entry& entry : ready) {
        eraseLocked(entry.user, {entry.changeId, entry.request.getText()});
    }
    return ready;
}

std::vector<VlShareRequestWaits::Entry> VlShareRequestWaits::takeExpired(Clock::time_point now) {
    VlMutexLock guard(m_lock);
    std::vector<Entry> expired;
    while (!m_byDue.empty() && m_byDue.begin()->first <= now) {
        // Copies, not references: eraseLocked destroys the node they come from. Expiry ignores why
        // an entry waits, so one held only by an older entry is taken too, and a due time equal to
        // now counts as passed.
        const auto [user, key] = m_byRequest.at(m_byDue.begin()->second);
        expired.push_back(m_byUser.at(user).at(key));
        eraseLocked(user, key);
    }
    return expired;
}

std::optional<VlShareRequestWaits::Clock::time_point> VlShareRequestWaits::nextDue() const {
    VlMutexLock guard(m_lock);
    if (m_byDue.empty()) {
        return std::nullopt;
    }
    return m_byDue.begin()->first;
}

size_t VlShareRequestWaits::size() const {
    VlMutexLock guard(m_lock);
    return m_byRequest.size();
}

void VlShareRequestWaits::clear() {
    VlMutexLock guard(m_lock);
    m_byUser.clear();
    m_byRequest.clear();
    m_byMissing.clear();
    m_byDue.clear();
    m_changed.clear();
}

void VlShareRequestWaits::eraseLocked(int32_t user, const Key& filed) {
    // A copy: `filed` may lie in one of the nodes erased here.
    const Key key = filed;
    const auto found = m_byUser.find(user);
    if (found == m_byUser.end()) {
        return;
    }
    const auto entry = found->second.find(key);
    if (entry == found->second.end()) {
        return;
    }
    const std::u16string& request = key.second;
    // The entry's own missing set and due time are the keys to its index pairs, so both indexes
    // are cleared before the entry itself is erased.
    for (const std::u16string& album : entry->second.missing) {
        unindex(m_byMissing, album, request);
    }
    unindex(m_byDue, entry->second.due, request);
    m_byRequest.erase(request);
    // Whatever waited behind the entry may go now.
    m_changed.insert(user);
    found->second.erase(entry);
    if (found->second.empty()) {
        m_byUser.erase(found);
    }
}
