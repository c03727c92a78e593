#include "framework/auth/vl_sign_in_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <tuple>
#include <utility>
#include <vector>

#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/text/vl_text_utils.h"

namespace {

VlLogger* throttleLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"framework.sign_in_throttle");
    return s_log;
}

}  // namespace

VlSignInThrottle& VlSignInThrottle::instance() {
    static VlSignInThrottle* const s_throttle = new VlSignInThrottle(Settings{});
    return *s_throttle;
}

VlSignInThrottle::VlSignInThrottle(const Settings& settings) : m_settings(settings) {}

VlSignInThrottle::~VlSignInThrottle() {
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_bStopping = true;
    }
    m_wake.notify_all();
    if (m_timer.joinable()) {
        m_timer.join();
    }
}

std::u16string VlSignInThrottle::accountKey(const std::u16string& account) {
    std::u16string key = account.substr(0, kMaxKeyLength);
    toLowerInPlace(key);
    return key;
}

std::u16string VlSignInThrottle::addressKey(const std::u16string& address) {
    // One host usually holds a whole /64 network: its addresses count as one.
    std::array<unsigned char, 16> bytes{};
    const std::string text = wideToOsUtf8(address);
    if (inet_pton(AF_INET6, text.c_str(), bytes.data()) != 1) {
        return address.substr(0, kMaxKeyLength);
    }
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    std::array<char, INET6_ADDRSTRLEN> network{};
    inet_ntop(AF_INET6, bytes.data(), network.data(), network.size());
    return osUtf8ToWide(network.data()) + u"/64";
}

VlSignInThrottle::Clock::duration VlSignInThrottle::delayOf(const Entry& entry,
                                                            Clock::time_point now) const {
    const int32_t past = entry.failures - m_settings.freeFailures;
    if (past <= 0 || now - entry.lastFailure >= m_settings.forgetAfter) {
        return Clock::duration::zero();
    }
    Clock::duration delay = m_settings.firstDelay;
    for (int32_t i = 1; i < past && delay < m_settings.maxDelay; ++i) {
        delay *= 2;
    }
    return std::min(delay, m_settings.maxDelay);
}

VlSignInThrottle::Clock::duration VlSignInThrottle::delayFor(const std::u16string& account,
                                                             const std::u16string& address,
                                                             Clock::time_point now) {
    const std::lock_guard<std::mutex> hold(m_lock);
    Clock::duration delay = Clock::duration::zero();
    const auto byAccount = m_accounts.find(accountKey(account));
    if (byAccount != m_accounts.end()) {
        delay = std::max(delay, delayOf(byAccount->second, now));
    }
    const auto byAddress = m_addresses.find(addressKey(address));
    if (byAddress != m_addresses.end()) {
        delay = std::max(delay, delayOf(byAddress->second, now));
    }
    return delay;
}

bool VlSignInThrottle::admit(const std::u16string& account, const std::u16string& address,
                             std::function<void()> check) {
    const Clock::time_point now = Clock::now();
    const Clock::duration delay = delayFor(account, address, now);
    if (delay <= Clock::duration::zero()) {
        check();
        return true;
    }
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        const std::u16string key = addressKey(address);
        Entry& entry = entryOf(m_addresses, key, now);
        if (entry.waiting >= m_settings.maxWaitingPerAddress) {
            VL_LOG(throttleLog(), kLogInfo,
                   u"sign-in of " << accountKey(account) << u" from " << key << u" refused: "
                                  << entry.waiting << u" attempts of the address wait already");
            return false;
        }
        ++entry.waiting;
        VL_LOG(
            throttleLog(), kLogDebug2,
            u"sign-in of " << accountKey(account) << u" from " << key << u" waits "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()
                           << u" ms");
        m_due.emplace(now + delay, std::make_pair(key, std::move(check)));
        if (!m_timer.joinable()) {
            m_timer = std::thread([this] { runTimer(); });
        }
    }
    m_wake.notify_all();
    return true;
}

void VlSignInThrottle::succeeded(const std::u16string& account) {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_accounts.erase(accountKey(account));
}

void VlSignInThrottle::failed(const std::u16string& account, const std::u16string& address,
                              Clock::time_point now) {
    const std::lock_guard<std::mutex> hold(m_lock);
    for (const auto& [table, key] : {std::pair{&m_accounts, accountKey(account)},
                                     std::pair{&m_addresses, addressKey(address)}}) {
        Entry& entry = entryOf(*table, key, now);
        if (now - entry.lastFailure >= m_settings.forgetAfter) {
            entry.failures = 0;
        }
        entry.failures = std::min(entry.failures + 1, m_settings.freeFailures + 64);
        entry.lastFailure = now;
    }
}

size_t VlSignInThrottle::accountEntries() const {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_accounts.size();
}

size_t VlSignInThrottle::addressEntries() const {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_addresses.size();
}

VlSignInThrottle::Entry& VlSignInThrottle::entryOf(Table& table, const std::u16string& key,
                                                   Clock::time_point now) {
    const auto found = table.find(key);
    if (found != table.end()) {
        return found->second;
    }
    if (table.size() >= m_settings.maxEntries) {
        makeRoom(table, now);
    }
    return table[key];
}

void VlSignInThrottle::makeRoom(Table& table, Clock::time_point now) {
    std::erase_if(table, [&](const auto& item) {
        const Entry& entry = item.second;
        return entry.waiting == 0 &&
               (entry.failures == 0 || now - entry.lastFailure >= m_settings.forgetAfter);
    });
    if (table.size() < m_settings.maxEntries) {
        return;
    }
    // The least telling half goes: what an attacker floods the table with (one failure each
    // under fresh names) leaves before the accounts and addresses that failed most.
    using Rank = std::tuple<bool, int32_t, Clock::time_point>;
    std::vector<std::pair<Rank, std::u16string>> ranked;
    ranked.reserve(table.size());
    for (const auto& [key, entry] : table) {
        ranked.emplace_back(Rank{entry.waiting > 0, entry.failures, entry.lastFailure}, key);
    }
    const auto middle = ranked.begin() + static_cast<std::ptrdiff_t>(ranked.size() / 2);
    std::nth_element(ranked.begin(), middle, ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = ranked.begin(); it != middle; ++it) {
        table.erase(it->second);
    }
}

void VlSignInThrottle::runTimer() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_bStopping) {
        if (m_due.empty()) {
            m_wake.wait(hold);
            continue;
        }
        const auto first = m_due.begin();
        if (first->first > Clock::now()) {
            m_wake.wait_until(hold, first->first);
            continue;
        }
        auto [key, check] = std::move(first->second);
        m_due.erase(first);
        const auto entry = m_addresses.find(key);
        if (entry != m_addresses.end() && entry->second.waiting > 0) {
            --entry->second.waiting;
        }
        hold.unlock();
        runGuarded(throttleLog(), kLogError, check);
        hold.lock();
    }
}
