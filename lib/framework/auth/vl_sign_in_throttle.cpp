#include "framework/auth/vl_sign_in_throttle.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <iterator>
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
    in6_addr bytes{};
    const std::string text = wideToOsUtf8(address);
    if (inet_pton(AF_INET6, text.c_str(), &bytes) != 1) {
        return address.substr(0, kMaxKeyLength);
    }
    // A listener on both families names an IPv4 peer by its mapped form (::ffff:a.b.c.d), whose
    // /64 would put every IPv4 peer under one key.
    if (IN6_IS_ADDR_V4MAPPED(&bytes)) {
        std::array<char, INET_ADDRSTRLEN> v4{};
        inet_ntop(AF_INET, bytes.s6_addr + 12, v4.data(), v4.size());
        return osUtf8ToWide(v4.data());
    }
    // One host usually holds a whole /64 network: its addresses count as one.
    std::fill(std::begin(bytes.s6_addr) + 8, std::end(bytes.s6_addr), 0);
    std::array<char, INET6_ADDRSTRLEN> network{};
    inet_ntop(AF_INET6, &bytes, network.data(), network.size());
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

VlSignInThrottle::Clock::duration VlSignInThrottle::delayOf(const Table& table,
                                                            const std::u16string& key,
                                                            Clock::time_point now) const {
    const auto found = table.find(key);
    return found == table.end() ? Clock::duration::zero() : delayOf(found->second, now);
}

VlSignInThrottle::Clock::duration VlSignInThrottle::delayFor(const std::u16string& account,
                                                             const std::u16string& address,
                                                             Clock::time_point now) {
    const std::lock_guard<std::mutex> hold(m_lock);
    return std::max(delayOf(m_accounts, accountKey(account), now),
                    delayOf(m_addresses, addressKey(address), now));
}

void VlSignInThrottle::admit(const std::u16string& account, const std::u16string& address,
                             std::function<void(bool checked)> attempt) {
    const Clock::time_point now = Clock::now();
    const std::u16string accountName = accountKey(account);
    const std::u16string addressName = addressKey(address);
    bool checkNow = false;
    bool waits = false;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        const Clock::duration delay =
            std::max(delayOf(m_accounts, accountName, now), delayOf(m_addresses, addressName, now));
        // Nothing to wait for, and the account's turn is free: checked at once.
        checkNow = delay <= Clock::duration::zero() && turnOf(accountName, now) <= now;
        if (checkNow) {
            startCheck(accountName, now);
        } else {
            Entry& entry = entryOf(m_addresses, addressName, now);
            if (entry.waiting >= m_settings.maxWaitingPerAddress) {
                VL_LOG(throttleLog(), kLogInfo,
                       u"sign-in of " << accountName << u" from " << addressName << u" refused: "
                                      << entry.waiting << u" attempts of the address wait already");
            } else {
                ++entry.waiting;
                waits = true;
                VL_LOG(throttleLog(), kLogDebug2,
                       u"sign-in of "
                           << accountName << u" from " << addressName << u" waits "
                           << std::chrono::duration_cast<std::chrono::milliseconds>(delay).count()
                           << u" ms");
                m_waiting.push_back(
                    Waiting{accountName, addressName, now, now + delay, std::move(attempt)});
                if (!m_timer.joinable()) {
                    m_timer = std::thread([this] { runTimer(); });
                }
            }
        }
    }
    if (waits) {
        m_wake.notify_all();
        return;
    }
    attempt(checkNow);
}

VlSignInThrottle::Clock::time_point VlSignInThrottle::turnOf(const std::u16string& account,
                                                             Clock::time_point now) const {
    const auto found = m_accounts.find(account);
    if (found == m_accounts.end()) {
        return now;
    }
    const Entry& entry = found->second;
    if (entry.checkingSince != Clock::time_point{} &&
        now - entry.checkingSince < m_settings.maxWait) {
        return entry.checkingSince + m_settings.maxWait;  // or sooner, when it ends
    }
    const Clock::duration delay = delayOf(entry, now);
    if (delay <= Clock::duration::zero() || entry.lastCheck == Clock::time_point{}) {
        return now;
    }
    return std::max(now, entry.lastCheck + delay);
}

void VlSignInThrottle::startCheck(const std::u16string& account, Clock::time_point now) {
    Entry& entry = entryOf(m_accounts, account, now);
    entry.checkingSince = now;
    if (delayOf(entry, now) > Clock::duration::zero()) {
        entry.lastCheck = now;
    }
}

void VlSignInThrottle::checkEnded(const std::u16string& account) {
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        const auto found = m_accounts.find(accountKey(account));
        if (found == m_accounts.end()) {
            return;
        }
        found->second.checkingSince = {};
    }
    m_wake.notify_all();
}

void VlSignInThrottle::succeeded(const std::u16string& account) {
    const std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_accounts.find(accountKey(account));
    if (found != m_accounts.end()) {
        // The owner's next sign-ins wait no more; a guesser's next failure is delayed at once
        // rather than free again.
        found->second.failures = std::min(found->second.failures, m_settings.freeFailures);
    }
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

VlSignInThrottle::Outcome VlSignInThrottle::leave(std::list<Waiting>::iterator waiting,
                                                  bool checked) {
    const auto address = m_addresses.find(waiting->address);
    if (address != m_addresses.end() && address->second.waiting > 0) {
        --address->second.waiting;
    }
    Outcome outcome{std::move(waiting->attempt), checked};
    m_waiting.erase(waiting);
    return outcome;
}

VlSignInThrottle::Standing VlSignInThrottle::standingOf(const std::u16string& address,
                                                        Clock::time_point now) const {
    const auto found = m_addresses.find(address);
    if (found == m_addresses.end()) {
        return {0, 0};
    }
    const Entry& entry = found->second;
    return {now - entry.lastFailure >= m_settings.forgetAfter ? 0 : entry.failures, entry.waiting};
}

std::vector<VlSignInThrottle::Outcome> VlSignInThrottle::takeDecided(Clock::time_point now,
                                                                     Clock::time_point& next) {
    std::vector<Outcome> decided;
    // The attempt each account takes at this turn: of those whose delay passed, the one from
    // the address in the best standing, the earliest first among equals.
    std::unordered_map<std::u16string, std::pair<std::list<Waiting>::iterator, Standing>> chosen;
    next = Clock::time_point::max();
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        if (now - it->arrived >= m_settings.maxWait) {
            VL_LOG(
                throttleLog(), kLogInfo,
                u"sign-in of "
                    << it->account << u" from " << it->address << u" refused: no turn within "
                    << std::chrono::duration_cast<std::chrono::seconds>(m_settings.maxWait).count()
                    << u" s");
            decided.push_back(leave(it++, false));
            continue;
        }
        const Clock::time_point turn = std::max(it->due, turnOf(it->account, now));
        if (turn > now) {
            next = std::min({next, turn, it->arrived + m_settings.maxWait});
            ++it;
            continue;
        }
        const Standing standing = standingOf(it->address, now);
        const auto [pick, fresh] = chosen.try_emplace(it->account, it, standing);
        if (!fresh && standing < pick->second.second) {
            pick->second = {it, standing};
        }
        ++it;
    }
    for (const auto& [account, pick] : chosen) {
        startCheck(account, now);
        decided.push_back(leave(pick.first, true));
    }
    if (!chosen.empty()) {
        next = now;  // the others of those accounts wait for the next turn, counted from now
    }
    return decided;
}

void VlSignInThrottle::runTimer() {
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_bStopping) {
        Clock::time_point next;
        std::vector<Outcome> decided = takeDecided(Clock::now(), next);
        if (!decided.empty()) {
            hold.unlock();
            for (Outcome& outcome : decided) {
                runGuarded(throttleLog(), kLogError, [&] { outcome.first(outcome.second); });
            }
            hold.lock();
            continue;
        }
        if (next == Clock::time_point::max()) {
            m_wake.wait(hold);
        } else {
            m_wake.wait_until(hold, next);
        }
    }
}
