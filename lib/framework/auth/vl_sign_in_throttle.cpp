/*
 * Decides when a sign-in may be checked, slowing down accounts, addresses and device lanes that
 * keep failing. admit either calls the attempt at once, with a go-ahead or a refusal, or queues it
 * under a ticket for the timer thread to decide later. The caller reports the result through
 * failed or succeeded, and checkEnded frees the turn for the next attempt. The tables, the queue
 * and the counters share m_lock, while attempts are called and destroyed outside it because they
 * may call back in.
 */
#include "framework/auth/vl_sign_in_throttle.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <iterator>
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

int64_t millisecondsOf(VlSignInThrottle::Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
}

}  // namespace

VlSignInThrottle& VlSignInThrottle::instance() {
    static VlSignInThrottle* const s_throttle = new VlSignInThrottle(Settings{});
    return *s_throttle;
}

VlSignInThrottle::VlSignInThrottle(const Settings& settings) : m_settings(settings) {}

VlSignInThrottle::~VlSignInThrottle() {
    std::thread timer;
    {
        // The thread handle is taken out under the lock but joined after it is released: runTimer
        // needs the lock to see m_bStopping, so joining while holding it would deadlock. Attempts
        // still queued are destroyed without being called.
        VlMutexLock hold(m_lock);
        m_bStopping = true;
        timer = std::move(m_timer);
    }
    m_wake.notifyAll();
    if (timer.joinable()) {
        timer.join();
    }
}

// An attempt already waiting keeps the due time computed at its admission; the longest wait and
// the later turns follow the new values.
void VlSignInThrottle::configure(const Settings& settings) {
    VlMutexLock hold(m_lock);
    m_settings = settings;
}

VlSignInThrottle::Settings VlSignInThrottle::settings() const {
    VlMutexLock hold(m_lock);
    return m_settings;
}

std::u16string VlSignInThrottle::accountKey(const std::u16string& account) {
    // Cut before it is lowered, so names that agree in their first kMaxKeyLength characters share
    // one entry and a very long name cannot grow the tables.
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
    // With the last eight bytes cleared, 2001:db8:1:2:3:4:5:6 gives the key 2001:db8:1:2::/64.
    std::array<char, INET6_ADDRSTRLEN> network{};
    inet_ntop(AF_INET6, &bytes, network.data(), network.size());
    return osUtf8ToWide(network.data()) + u"/64";
}

const char16_t* VlSignInThrottle::verdictText(Verdict verdict) {
    switch (verdict) {
        case Verdict::kChecked:
            return u"checked";
        case Verdict::kAddressFull:
            return u"the attempts its address may have waiting wait already";
        case Verdict::kAllFull:
            return u"the attempts all addresses may have waiting wait already";
        case Verdict::kLaneFull:
            return u"the attempts its device may have waiting wait already";
        case Verdict::kNoTurn:
            return u"no turn of its account came while it could wait";
    }
    return u"";
}

// ---- Failures and delays -----------------------------------------------------------------------

VlSignInThrottle::Clock::duration VlSignInThrottle::delayOf(const Failures& failures,
                                                            Clock::time_point now) const {
    // The first freeFailures failures cost nothing, then the delay doubles up to maxDelay. With 3
    // free failures, a first delay of 1 s and a maximum of 60 s, the 4th failure gives 1 s, the
    // 5th 2 s, the 6th 4 s and the 10th 60 s, cut from 64 s. The loop stops once the maximum is
    // reached, so a high count cannot keep doubling the value.
    const int32_t past = failures.count - m_settings.freeFailures;
    if (past <= 0 || now - failures.last >= m_settings.forgetAfter) {
        return Clock::duration::zero();
    }
    Clock::duration delay = m_settings.firstDelay;
    for (int32_t i = 1; i < past && delay < m_settings.maxDelay; ++i) {
        delay *= 2;
    }
    return std::min(delay, m_settings.maxDelay);
}

template <class Entry>
VlSignInThrottle::Clock::duration VlSignInThrottle::delayOf(const Table<Entry>& table,
                                                            const std::u16string& key,
                                                            Clock::time_point now) const {
    // Looks up without adding: a key with no entry has no delay, and asking about it takes no
    // place in the table.
    const auto found = table.find(key);
    return found == table.end() ? Clock::duration::zero() : delayOf(found->second.failures, now);
}

// A failure after a quiet spell of forgetAfter starts again at 1. The ceiling keeps the counter
// from overflowing under endless failures.
void VlSignInThrottle::count(Failures& failures, Clock::time_point now) const {
    if (now - failures.last >= m_settings.forgetAfter) {
        failures.count = 0;
    }
    failures.count = std::min(failures.count + 1, m_settings.freeFailures + 64);
    failures.last = now;
}

VlSignInThrottle::Clock::duration VlSignInThrottle::delayFor(const std::u16string& account,
                                                             const std::u16string& address,
                                                             Clock::time_point now) {
    VlMutexLock hold(m_lock);
    // The larger of the two delays applies, not their sum. Lanes are not considered here.
    return std::max(delayOf(m_accounts, accountKey(account), now),
                    delayOf(m_addresses, addressKey(address), now));
}

// A failure inside a lane also counts against the account and the address, so it slows strangers
// on that account too.
void VlSignInThrottle::failed(const std::u16string& account, const std::u16string& address,
                              const std::u16string& lane, Clock::time_point now) {
    VlMutexLock hold(m_lock);
    count(entryOf(m_accounts, accountKey(account), now).failures, now);
    count(entryOf(m_addresses, addressKey(address), now).failures, now);
    if (!lane.empty()) {
        count(entryOf(m_lanes, lane, now).failures, now);
    }
}

void VlSignInThrottle::succeeded(const std::u16string& account, const std::u16string& address,
                                 const std::u16string& lane) {
    VlMutexLock hold(m_lock);
    const Clock::time_point now = Clock::now();
    // The account gets an entry even if it never failed, since its known addresses are kept there.
    // The failures of the address itself are not cleared by a success.
    AccountEntry& entry = entryOf(m_accounts, accountKey(account), now);
    if (lane.empty()) {
        // The owner's next sign-ins wait no more; a guesser's next failure is delayed at once
        // rather than free again. A device in its lane proves nothing of the strangers: their
        // delay stands, however often the owner's programs sign in.
        entry.failures.count = std::min(entry.failures.count, m_settings.freeFailures);
    }
    if (!address.empty()) {
        std::vector<std::u16string>& known = entry.signedInFrom;
        const std::u16string key = addressKey(address);
        // Removing the key before appending it keeps the list free of duplicates and ordered from
        // oldest to latest use. With room for two, [A, B] becomes [B, A] after a sign-in from A,
        // then [A, C] after one from C.
        std::erase(known, key);
        known.push_back(key);
        if (known.size() > m_settings.knownAddresses) {
            known.erase(known.begin(),
                        known.begin() +
                            static_cast<std::ptrdiff_t>(known.size() - m_settings.knownAddresses));
        }
    }
    if (!lane.empty()) {
        const auto found = m_lanes.find(lane);
        if (found != m_lanes.end()) {
            found->second.failures = {};
        }
    }
}

// ---- Tables ------------------------------------------------------------------------------------

template <class Entry>
Entry& VlSignInThrottle::entryOf(Table<Entry>& table, const std::u16string& key,
                                 Clock::time_point now) {
    // Adding an entry may first evict others, so a reference obtained earlier from the same table
    // must not be used after a call with a new key. Room is made before the insertion, so the new
    // entry is not among the candidates. The table can still pass maxEntries when its entries are
    // busy.
    const auto found = table.find(key);
    if (found != table.end()) {
        return found->second;
    }
    if (table.size() >= m_settings.maxEntries) {
        makeRoom(table, now);
    }
    return table[key];
}

bool VlSignInThrottle::busy(const AddressEntry& entry, Clock::time_point) const {
    return entry.waiting > 0;
}

// A zero checkingSince means no check is running. A check that was never reported as ended stops
// protecting its entry after maxWait, the same limit at which turnOf gives its turn away.
bool VlSignInThrottle::busy(const PacedEntry& entry, Clock::time_point now) const {
    return entry.waiting > 0 || (entry.turns.checkingSince != Clock::time_point{} &&
                                 now - entry.turns.checkingSince < m_settings.maxWait);
}

template <class Entry>
void VlSignInThrottle::makeRoom(Table<Entry>& table, Clock::time_point now) {
    // Invariant: an entry with attempts waiting stays, or its count (and the bound on what
    // its address may have waiting) would start again from nothing while they wait.
    for (auto it = table.begin(); it != table.end();) {
        const Entry& entry = it->second;
        const bool forgotten =
            entry.failures.count == 0 || now - entry.failures.last >= m_settings.forgetAfter;
        it = forgotten && !busy(entry, now) && !knowsAddresses(entry) ? table.erase(it)
                                                                      : std::next(it);
    }
    if (table.size() < m_settings.maxEntries) {
        return;
    }
    // The least telling half of the others goes: what an attacker floods the table with (one
    // failure each under fresh names) leaves before the accounts and addresses that failed
    // most, and before any account's addresses it signed in from (only a right password
    // makes those, so a flood of names without accounts cannot push them out). The busy ones
    // are bounded by the attempts that may wait.
    using Rank = std::tuple<bool, int32_t, Clock::time_point>;
    // Keys are copied because the erasing comes later, after the walk over the table. Ranks
    // compare known addresses first, then the failure count, then the time of the last failure, so
    // low counts and old failures sort to the front.
    std::vector<std::pair<Rank, std::u16string>> ranked;
    ranked.reserve(table.size());
    for (const auto& [key, entry] : table) {
        if (!busy(entry, now)) {
            ranked.emplace_back(
                Rank{knowsAddresses(entry), entry.failures.count, entry.failures.last}, key);
        }
    }
    // Rounding up guarantees progress: five candidates lose three and a single one is removed.
    // nth_element only splits the list around the middle, which is enough here and cheaper than a
    // full sort.
    const auto middle = ranked.begin() + static_cast<std::ptrdiff_t>((ranked.size() + 1) / 2);
    std::nth_element(ranked.begin(), middle, ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto it = ranked.begin(); it != middle; ++it) {
        table.erase(it->second);
    }
}

size_t VlSignInThrottle::accountEntries() const {
    VlMutexLock hold(m_lock);
    return m_accounts.size();
}

size_t VlSignInThrottle::addressEntries() const {
    VlMutexLock hold(m_lock);
    return m_addresses.size();
}

size_t VlSignInThrottle::laneEntries() const {
    VlMutexLock hold(m_lock);
    return m_lanes.size();
}

size_t VlSignInThrottle::waitingAttempts() const {
    VlMutexLock hold(m_lock);
    return m_waiting.size();
}

void VlSignInThrottle::resetForTesting() {
    // Collects the queued attempts so that they are destroyed after the lock is released, without
    // being called. The ticket counter is left running, so a ticket from before the reset does not
    // match a later attempt.
    std::list<Waiting> dropped;
    {
        VlMutexLock hold(m_lock);
        m_settings = Settings{};
        m_accounts.clear();
        m_addresses.clear();
        m_lanes.clear();
        dropped.swap(m_waiting);
        m_byTicket.clear();
        m_strangersWaiting = 0;
    }
    // The timer thread finds nothing waiting; the attempts go without the lock.
    m_wake.notifyAll();
}

// ---- Turns -------------------------------------------------------------------------------------

VlSignInThrottle::Clock::time_point VlSignInThrottle::turnOf(const PacedEntry& entry,
                                                             Clock::time_point now) const {
    // Gives the earliest time the next check may start. A running check holds the turn until
    // checkEnded or until maxWait has passed; otherwise delayed checks are spaced by the current
    // delay. With a delay of 4 s and the last check at 10 s, asking at 12 s gives 14 s, and asking
    // at 20 s gives 20 s.
    const Turns& turns = entry.turns;
    if (turns.checkingSince != Clock::time_point{} &&
        now - turns.checkingSince < m_settings.maxWait) {
        return turns.checkingSince + m_settings.maxWait;  // or sooner, when it ends
    }
    const Clock::duration delay = delayOf(entry.failures, now);
    if (delay <= Clock::duration::zero() || turns.lastCheck == Clock::time_point{}) {
        return now;
    }
    return std::max(now, turns.lastCheck + delay);
}

// Takes the turn. lastCheck is noted only while a delay applies, so checks made in the free phase
// do not push back the first delayed one; that one is held by its own due time instead.
void VlSignInThrottle::startCheck(PacedEntry& entry, Clock::time_point now) {
    entry.turns.checkingSince = now;
    if (delayOf(entry.failures, now) > Clock::duration::zero()) {
        entry.turns.lastCheck = now;
    }
}

// Must follow each attempt called with kChecked, or its account or lane stays blocked until
// maxWait runs out. Reporting a failure before this call lets the next turn be computed with the
// new delay. A lane's check frees only the lane, as it never took the account's turn.
void VlSignInThrottle::checkEnded(const std::u16string& account, const std::u16string& lane) {
    {
        VlMutexLock hold(m_lock);
        if (lane.empty()) {
            const auto found = m_accounts.find(accountKey(account));
            if (found != m_accounts.end()) {
                found->second.turns.checkingSince = {};
            }
        } else {
            const auto found = m_lanes.find(lane);
            if (found != m_lanes.end()) {
                found->second.turns.checkingSince = {};
            }
        }
    }
    // The timer may be asleep until the running check would have expired; the turn is free now, so
    // it has to look again.
    m_wake.notifyAll();
}

// Expects the forms made by accountKey and addressKey, as raw spellings would not match, and
// expects m_lock to be held.
bool VlSignInThrottle::signedInFrom(const std::u16string& account,
                                    const std::u16string& address) const {
    const auto found = m_accounts.find(account);
    if (found == m_accounts.end()) {
        return false;
    }
    const std::vector<std::u16string>& known = found->second.signedInFrom;
    return std::find(known.begin(), known.end(), address) != known.end();
}

// ---- Admission ---------------------------------------------------------------------------------

VlSignInThrottle::Ticket VlSignInThrottle::admit(const std::u16string& account,
                                                 const std::u16string& address,
                                                 const std::u16string& lane, Attempt attempt) {
    // Returns 0 when the attempt was already called inside this call, with the verdict telling
    // whether to check or refuse. A nonzero ticket means it waits, though the timer thread may run
    // it even before the ticket reaches the caller.
    const Clock::time_point now = Clock::now();
    const std::u16string accountName = accountKey(account);
    const std::u16string addressName = addressKey(address);
    Verdict verdict = Verdict::kChecked;
    Ticket ticket = 0;
    {
        VlMutexLock hold(m_lock);
        ticket = lane.empty() ? admitStranger(accountName, addressName, attempt, verdict, now)
                              : admitLane(accountName, addressName, lane, attempt, verdict, now);
        // The thread starts with the first attempt that has to wait; a process whose sign-ins all
        // pass at once never has one.
        if (ticket != 0 && !m_timer.joinable()) {
            m_timer = std::thread([this] { runTimer(); });
        }
    }
    if (ticket != 0) {
        m_wake.notifyAll();
        return ticket;
    }
    // Called on the caller's thread and without the lock, so it may itself report failed,
    // succeeded or checkEnded.
    attempt(verdict);
    return 0;
}

VlSignInThrottle::Ticket VlSignInThrottle::admitLane(const std::u16string& account,
                                                     const std::u16string& address,
                                                     const std::u16string& lane, Attempt& attempt,
                                                     Verdict& verdict, Clock::time_point now) {
    // Only the lane's own failures and turn are looked at, so strangers failing on the account or
    // crowding its address do not hold the device up. In return a lane has its own small limit of
    // waiting attempts.
    LaneEntry& entry = entryOf(m_lanes, lane, now);
    const Clock::duration delay = delayOf(entry.failures, now);
    if (delay <= Clock::duration::zero() && turnOf(entry, now) <= now) {
        startCheck(entry, now);
        verdict = Verdict::kChecked;
        return 0;
    }
    if (entry.waiting >= m_settings.maxWaitingPerLane) {
        verdict = Verdict::kLaneFull;
        return 0;
    }
    return wait(account, address, lane, now, delay, attempt);
}

VlSignInThrottle::Ticket VlSignInThrottle::admitStranger(const std::u16string& account,
                                                         const std::u16string& address,
                                                         Attempt& attempt, Verdict& verdict,
                                                         Clock::time_point now) {
    const Clock::duration accountDelay = delayOf(m_accounts, account, now);
    const Clock::duration addressDelay = delayOf(m_addresses, address, now);
    const auto found = m_accounts.find(account);
    // An account without an entry has no check running and nothing to pace it. The turn matters
    // even with no delay: a second sign-in arriving during a check waits for that check to end.
    const bool free = found == m_accounts.end() || turnOf(found->second, now) <= now;
    // Nothing to wait for, and the account's turn is free: checked at once.
    if (accountDelay <= Clock::duration::zero() && addressDelay <= Clock::duration::zero() &&
        free) {
        startCheck(entryOf(m_accounts, account, now), now);
        verdict = Verdict::kChecked;
        return 0;
    }
    // The address limit comes first and applies to known addresses as well. The lookup creates the
    // entry if needed, so that there is a counter to raise when the attempt is queued.
    if (entryOf(m_addresses, address, now).waiting >= m_settings.maxWaitingPerAddress) {
        verdict = Verdict::kAddressFull;
        return 0;
    }
    // Strangers may fill the places of all addresses, never keep out an address the account
    // signed in from (still bounded by its own places above).
    if (m_strangersWaiting >= m_settings.maxWaiting && !signedInFrom(account, address)) {
        verdict = Verdict::kAllFull;
        return 0;
    }
    // The delay may be zero here, when only the account's turn is taken; the attempt is then due
    // at once and runs when the turn comes.
    return wait(account, address, {}, now, std::max(accountDelay, addressDelay), attempt);
}

VlSignInThrottle::Ticket VlSignInThrottle::wait(const std::u16string& account,
                                                const std::u16string& address,
                                                const std::u16string& lane, Clock::time_point now,
                                                Clock::duration delay, Attempt& attempt) {
    // These counters mark the entries as busy, which keeps makeRoom from evicting them while the
    // attempt is queued. leave lowers exactly the same ones, so the two must change together.
    if (lane.empty()) {
        ++entryOf(m_addresses, address, now).waiting;
        ++entryOf(m_accounts, account, now).waiting;
        ++m_strangersWaiting;
    } else {
        ++entryOf(m_lanes, lane, now).waiting;
    }
    VL_LOG(throttleLog(), kLogDebug2,
           u"sign-in of " << account << u" from " << address << (lane.empty() ? u"" : u" (lane)")
                          << u" waits " << millisecondsOf(delay) << u" ms");
    const Ticket ticket = ++m_lastTicket;
    // Appending keeps the queue in order of admission, which takeDecided relies on to prefer the
    // earliest among equals. The ticket index holds list iterators, which stay valid while other
    // attempts come and go.
    m_waiting.push_back(
        Waiting{ticket, account, address, lane, now, now + delay, std::move(attempt)});
    m_byTicket.emplace(ticket, std::prev(m_waiting.end()));
    return ticket;
}

// False means the ticket no longer waits: its attempt was already taken by the timer, withdrawn
// earlier or dropped by a reset. After true, the attempt will not be called.
bool VlSignInThrottle::withdraw(Ticket ticket) {
    Attempt dropped;  // destroyed without the lock: it may hold what its owner releases
    {
        VlMutexLock hold(m_lock);
        const auto found = m_byTicket.find(ticket);
        if (found == m_byTicket.end()) {
            return false;
        }
        VL_LOG(throttleLog(), kLogDebug2,
               u"sign-in of " << found->second->account << u" from " << found->second->address
                              << u" withdrawn: its connection went");
        dropped = leave(found->second, Verdict::kNoTurn).first;
    }
    m_wake.notifyAll();
    return true;
}

VlSignInThrottle::Outcome VlSignInThrottle::leave(std::list<Waiting>::iterator waiting,
                                                  Verdict verdict) {
    const auto lower = [](auto& table, const std::u16string& key) {
        const auto found = table.find(key);
        if (found != table.end() && found->second.waiting > 0) {
            --found->second.waiting;
        }
    };
    if (waiting->lane.empty()) {
        lower(m_addresses, waiting->address);
        lower(m_accounts, waiting->account);
        --m_strangersWaiting;
    } else {
        lower(m_lanes, waiting->lane);
    }
    // The attempt is moved out and the ticket erased before the list node goes, since both are
    // read from that node. The iterator passed in is invalid afterwards.
    Outcome outcome{std::move(waiting->attempt), verdict};
    m_byTicket.erase(waiting->ticket);
    m_waiting.erase(waiting);
    return outcome;
}

// ---- The timer thread --------------------------------------------------------------------------

VlSignInThrottle::PacedEntry* VlSignInThrottle::pacerOf(const Waiting& waiting) {
    // A stranger is paced by the account and a device by its lane, so both kinds can have a check
    // running for one account at the same time.
    if (waiting.lane.empty()) {
        const auto found = m_accounts.find(waiting.account);
        return found == m_accounts.end() ? nullptr : &found->second;
    }
    const auto found = m_lanes.find(waiting.lane);
    return found == m_lanes.end() ? nullptr : &found->second;
}

VlSignInThrottle::Standing VlSignInThrottle::standingOf(const Waiting& waiting,
                                                        Clock::time_point now) const {
    // The figures are whether the account never signed in from this address, the failures of the
    // address not yet forgotten, and how many attempts it has waiting. takeDecided gives the turn
    // to the lesser standing.
    const bool unknown = !signedInFrom(waiting.account, waiting.address);
    const auto found = m_addresses.find(waiting.address);
    if (found == m_addresses.end()) {
        return {unknown, 0, 0};
    }
    const AddressEntry& entry = found->second;
    const int32_t failures =
        now - entry.failures.last >= m_settings.forgetAfter ? 0 : entry.failures.count;
    return {unknown, failures, entry.waiting};
}

std::vector<VlSignInThrottle::Outcome> VlSignInThrottle::takeDecided(Clock::time_point now,
                                                                     Clock::time_point& next) {
    std::vector<Outcome> decided;
    // The attempt each account takes at this turn: of those whose delay passed, the one from
    // the address in the best standing, the earliest first among equals; each lane's earliest.
    using Pick = std::pair<std::list<Waiting>::iterator, Standing>;
    std::unordered_map<PacedEntry*, Pick> chosen;
    next = Clock::time_point::max();
    // One pass sorts the queue: attempts out of time are refused, those not yet ready set the next
    // wake-up, and ready ones compete for their account's or lane's turn. Nothing is added to or
    // erased from the tables meanwhile, so the entry pointers used as keys stay good.
    for (auto it = m_waiting.begin(); it != m_waiting.end();) {
        PacedEntry* pacer = pacerOf(*it);
        if (now - it->arrived >= m_settings.maxWait || pacer == nullptr) {
            VL_LOG(throttleLog(), kLogDebug1,
                   u"sign-in of " << it->account << u" from " << it->address
                                  << u" refused: no turn within "
                                  << millisecondsOf(m_settings.maxWait) << u" ms");
            // The increment moves the loop on before leave erases the node it stood on.
            decided.push_back(leave(it++, Verdict::kNoTurn));
            continue;
        }
        // Both conditions must hold: an attempt due at 12 s whose account has its turn at 14 s is
        // ready at 14 s. If it arrived at 5 s with a maxWait of 8 s, the wake-up is set to 13 s
        // and it is refused then.
        const Clock::time_point turn = std::max(it->due, turnOf(*pacer, now));
        if (turn > now) {
            next = std::min({next, turn, it->arrived + m_settings.maxWait});
            ++it;
            continue;
        }
        const Standing standing = it->lane.empty() ? standingOf(*it, now) : Standing{};
        const auto [pick, fresh] = chosen.try_emplace(pacer, it, standing);
        // The strict comparison leaves the earlier arrival in place when standings are equal.
        if (!fresh && standing < pick->second.second) {
            pick->second = {it, standing};
        }
        ++it;
    }
    // Turns are taken only after the whole queue was seen. Starting a check during the pass would
    // make the entry's turn look occupied and shut out later attempts in better standing.
    for (const auto& [pacer, pick] : chosen) {
        startCheck(*pacer, now);
        decided.push_back(leave(pick.first, Verdict::kChecked));
    }
    if (!chosen.empty()) {
        next = now;  // the others of those accounts wait for the next turn, counted from now
    }
    return decided;
}

void VlSignInThrottle::runTimer() {
    VlMutexLock hold(m_lock);
    while (!m_bStopping) {
        Clock::time_point next;
        std::vector<Outcome> decided = takeDecided(Clock::now(), next);
        if (!decided.empty()) {
            // Attempts may call back into methods that take this lock, and one that is slow to
            // answer must not block new admissions.
            hold.unlock();
            for (Outcome& outcome : decided) {
                runGuarded(throttleLog(), kLogError, [&] { outcome.first(outcome.second); });
            }
            decided.clear();  // what the attempts held goes without the lock
            hold.lock();
            // The queue may have changed while the lock was released, and a notification sent then
            // found nobody waiting, so it is scanned again before sleeping. This also gives
            // m_bStopping another look.
            continue;
        }
        // No attempt has a time to wait for, so only a notification ends this sleep. Waking
        // without cause is harmless, as the loop decides everything afresh from the queue.
        if (next == Clock::time_point::max()) {
            m_wake.wait(hold);
        } else {
            m_wake.waitUntil(hold, next);
        }
    }
}
