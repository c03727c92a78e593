// VlSignInThrottle: failed sign-ins slow the next ones, per account and per address, so that a
// password is not guessed at leisure; a device the service knows signs in in a lane of its own,
// never behind strangers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/base/vl_mutex.h"

// Each failed sign-in (a wrong password, or an account that does not exist) counts against the
// account it named and against the address it came from. Past a few free failures, every
// attempt of that account or address waits a delay before it is checked: the delay doubles
// with every further failure, up to a bound, and a count is forgotten some time after its last
// failure. An account is checked one attempt at a time, and past its free failures at most once
// per its delay, however many addresses and connections try it at once: when its turn comes, the
// waiting attempt from an address the account signed in from before goes first, then the one
// from the address with the fewest failures, then the fewest attempts waiting (the owner's, as a
// rule, not the guessers'); an attempt that found no turn within maxWait is refused unchecked.
// So the owner at home, whose address signed in before, is checked at the first turn after her
// delay, within about two delays, whatever strangers elsewhere send.
//
// Lanes. An attempt that carries a device's secret the service gave for this account (the caller
// judges it and names its lane) is paced by the failures of that secret alone: it waits for no
// account's or address's delay and for no stranger's check, so the owner's program is checked at
// once whatever strangers send. A wrong password in a lane counts against the lane (one check at a
// time, once per its delay, as an account), the account and the address: a stolen device guesses
// no faster than anyone.
//
// It is a delay, never a lock-out: whoever knows the password signs in at once from a device in
// its lane, and after about one or two delays from an address that signed in before; a new
// device elsewhere while the account is under attack waits at most maxWait. A success without a
// lane forgets the account's failures past its free ones; one in a lane, the lane's only.
//
// Bounded in every dimension a peer can grow: each table keeps at most maxEntries keys (past it,
// forgotten entries go first, then those with the fewest failures, an account that remembers
// addresses it signed in from after all others; an entry with attempts waiting
// or a check running never goes, so those are bounded by the waits below); an address has at most
// maxWaitingPerAddress attempts waiting out a delay at once, all addresses together maxWaiting,
// and a lane maxWaitingPerLane (the next is refused unchecked). An attempt whose connection went
// leaves the wait (withdraw) and holds nothing meanwhile: the caller's attempt keeps no reference
// to its connection. An account's name counts by its first kMaxKeyLength characters, lower case;
// an IPv6 address by its /64 network.
//
// Thread-safe. Attempts that must wait are started (or refused) on the throttle's own timer
// thread, never on the caller's: the caller (a reactor thread) never waits here. The throttle
// writes no line of its own above debug level: the caller tells its verdicts, counted per
// address.
class VlSignInThrottle {
  public:
    using Clock = std::chrono::steady_clock;

    struct Settings {
        // Failures in a row that cost nothing (a mistyped password or two).
        int32_t freeFailures = 3;
        // The delay after the first failure past them; each further one doubles it, up to
        // maxDelay.
        Clock::duration firstDelay = std::chrono::milliseconds(250);
        Clock::duration maxDelay = std::chrono::seconds(8);
        // A count is forgotten this long after its last failure.
        Clock::duration forgetAfter = std::chrono::minutes(15);
        // Accounts, addresses, and lanes, each table keeps at most (besides the entries with
        // attempts waiting or a check running).
        size_t maxEntries = 10000;
        // Attempts without a lane that may wait out their delay at once: of one address, and of
        // all addresses together.
        int32_t maxWaitingPerAddress = 16;
        int32_t maxWaiting = 1024;
        // Attempts of one lane that may wait at once: a program signs in on a few connections.
        int32_t maxWaitingPerLane = 4;
        // Addresses an account remembers it signed in from, the latest kept.
        size_t knownAddresses = 8;
        // An attempt that waited this long without its turn is refused unchecked.
        Clock::duration maxWait = std::chrono::seconds(30);
    };

    // What becomes of an attempt.
    enum class Verdict {
        kChecked,      // check it now
        kAddressFull,  // refused unchecked: its address has maxWaitingPerAddress waiting
        kAllFull,      // refused unchecked: maxWaiting attempts wait already
        kLaneFull,     // refused unchecked: its lane has maxWaitingPerLane waiting
        kNoTurn,       // refused unchecked: no turn within maxWait
    };
    using Attempt = std::function<void(Verdict verdict)>;
    // A waiting attempt's number (0: none, the attempt was decided at once).
    using Ticket = uint64_t;

    // Characters of an account's name that count.
    static constexpr size_t kMaxKeyLength = 256;

    // The process-wide throttle (created on first use with the default settings, never
    // destroyed).
    static VlSignInThrottle& instance();

    explicit VlSignInThrottle(const Settings& settings);
    // Stops the timer thread; attempts still waiting are dropped without running.
    ~VlSignInThrottle();
    VlSignInThrottle(const VlSignInThrottle&) = delete;
    VlSignInThrottle& operator=(const VlSignInThrottle&) = delete;

    // Replaces the settings (the service's configuration); attempts waiting keep the delay they
    // were given.
    void configure(const Settings& settings) VL_EXCLUDES(m_lock);
    Settings settings() const VL_EXCLUDES(m_lock);

    // How long an attempt for `account` from `address` without a lane waits at `now` before it
    // is checked: the longer of the account's and the address's delays (zero for neither).
    Clock::duration delayFor(const std::u16string& account, const std::u16string& address,
                             Clock::time_point now) VL_EXCLUDES(m_lock);

    // Starts an attempt of `account` from `address`, in `lane` (a device's secret the caller
    // found valid for the account; empty for none). `attempt(kChecked)`: check it now (it must
    // not block: it hands the check to a worker); any other verdict: it is refused unchecked.
    // Called exactly once, unless withdrawn first: at once on the caller's thread when no delay
    // applies (kChecked) or the attempt finds no room to wait (a refusal), with 0 returned;
    // otherwise on the timer thread, once the delay passed and the turn came (kChecked) or
    // maxWait passed without it (kNoTurn), with the attempt's ticket returned.
    Ticket admit(const std::u16string& account, const std::u16string& address,
                 const std::u16string& lane, Attempt attempt) VL_EXCLUDES(m_lock);
    // The attempt of `ticket` is no longer wanted (its connection went): when it still waits,
    // it leaves the wait, its attempt is destroyed without running and true is answered; false
    // when it was decided already (its attempt ran, or runs now).
    bool withdraw(Ticket ticket) VL_EXCLUDES(m_lock);

    // A checked attempt failed (a wrong password, or an account that does not exist): counts
    // against the account, the address and the lane (when one).
    void failed(const std::u16string& account, const std::u16string& address,
                const std::u16string& lane = {}, Clock::time_point now = Clock::now())
        VL_EXCLUDES(m_lock);
    // A checked attempt signed in: the account remembers the address, and the failures of the
    // lane are forgotten; without a lane, the account's failures past its free ones (not the
    // address's, which a success of the guesser's own account must not clear).
    void succeeded(const std::u16string& account, const std::u16string& address = {},
                   const std::u16string& lane = {}) VL_EXCLUDES(m_lock);
    // A check that admit started has ended, whatever its result (failed or succeeded is told
    // first when it was one of those): the account's (or the lane's) next attempt may be
    // checked. One check of an account (of a lane) runs at a time, so that attempts sent
    // together are not all checked before the first failure counts.
    void checkEnded(const std::u16string& account, const std::u16string& lane = {})
        VL_EXCLUDES(m_lock);

    // Entries and attempts held now (tests).
    size_t accountEntries() const VL_EXCLUDES(m_lock);
    size_t addressEntries() const VL_EXCLUDES(m_lock);
    size_t laneEntries() const VL_EXCLUDES(m_lock);
    size_t waitingAttempts() const VL_EXCLUDES(m_lock);
    // Tests: the default settings, no entry and no attempt waiting (those waiting are dropped
    // without running), as the process-wide throttle starts.
    void resetForTesting() VL_EXCLUDES(m_lock);

    // The keys the tables use.
    static std::u16string accountKey(const std::u16string& account);
    static std::u16string addressKey(const std::u16string& address);
    // Words for a refusal's log line ("its address has 16 attempts waiting", ...).
    static const char16_t* verdictText(Verdict verdict);

  private:
    // Failures counted against a key, which put a delay on its next attempts.
    struct Failures {
        int32_t count = 0;
        Clock::time_point last{};
    };
    // When a key paced one check at a time was last checked while slowed, and since when a
    // check runs (the epoch: none; one that never ends stops counting after maxWait).
    struct Turns {
        Clock::time_point lastCheck{};
        Clock::time_point checkingSince{};
    };
    struct AddressEntry {
        Failures failures;
        int32_t waiting = 0;  // attempts without a lane waiting out a delay
    };
    // An account, or a lane: checked one attempt at a time, and once per its delay.
    struct PacedEntry {
        Failures failures;
        Turns turns;
        int32_t waiting = 0;  // attempts waiting for their delay or turn
    };
    struct AccountEntry : PacedEntry {
        // Addresses (keys) it signed in from, the latest last.
        std::vector<std::u16string> signedInFrom;
    };
    using LaneEntry = PacedEntry;
    template <class Entry>
    using Table = std::unordered_map<std::u16string, Entry>;

    struct Waiting {
        Ticket ticket;
        std::u16string account;  // keys
        std::u16string address;
        std::u16string lane;  // empty: none
        Clock::time_point arrived;
        Clock::time_point due;  // the delay it waits out
        Attempt attempt;
    };
    // An attempt's outcome, run on the timer thread without the lock.
    using Outcome = std::pair<Attempt, Verdict>;
    // How an address stands when an account's turn is given, the lesser first: unknown to the
    // account, its failures, then its attempts waiting (a person has one; a guesser keeps many).
    using Standing = std::tuple<bool, int32_t, int32_t>;

    // The delay failures put on an attempt that arrives at `now`.
    Clock::duration delayOf(const Failures& failures, Clock::time_point now) const
        VL_REQUIRES(m_lock);
    template <class Entry>
    Clock::duration delayOf(const Table<Entry>& table, const std::u16string& key,
                            Clock::time_point now) const VL_REQUIRES(m_lock);
    // One more failure at `now` (a count long forgotten starts again).
    void count(Failures& failures, Clock::time_point now) const VL_REQUIRES(m_lock);
    // The entry of `key`, made (room made first) when absent.
    template <class Entry>
    Entry& entryOf(Table<Entry>& table, const std::u16string& key, Clock::time_point now)
        VL_REQUIRES(m_lock);
    // Frees room in a full table: forgotten entries first, then half of the rest, fewest
    // failures first, accounts with addresses they signed in from last (those are never
    // forgotten only for their age); an entry with attempts waiting or a check running never
    // goes.
    template <class Entry>
    void makeRoom(Table<Entry>& table, Clock::time_point now) VL_REQUIRES(m_lock);
    bool busy(const AddressEntry& entry, Clock::time_point now) const VL_REQUIRES(m_lock);
    // Whether an entry holds addresses its account signed in from (only an account's does).
    static bool knowsAddresses(const PacedEntry&) { return false; }
    static bool knowsAddresses(const AddressEntry&) { return false; }
    static bool knowsAddresses(const AccountEntry& entry) { return !entry.signedInFrom.empty(); }
    bool busy(const PacedEntry& entry, Clock::time_point now) const VL_REQUIRES(m_lock);
    // When the account or lane may be checked again: now, once its running check ended, or one
    // delay after its last check.
    Clock::time_point turnOf(const PacedEntry& entry, Clock::time_point now) const
        VL_REQUIRES(m_lock);
    // The account or lane an attempt is paced by (null when it went: never while it waits).
    PacedEntry* pacerOf(const Waiting& waiting) VL_REQUIRES(m_lock);
    Standing standingOf(const Waiting& waiting, Clock::time_point now) const VL_REQUIRES(m_lock);
    bool signedInFrom(const std::u16string& account, const std::u16string& address) const
        VL_REQUIRES(m_lock);
    // A check of the account or lane starts now.
    void startCheck(PacedEntry& entry, Clock::time_point now) VL_REQUIRES(m_lock);
    // Decides at once, or files the attempt as waiting (answering its ticket).
    Ticket admitLane(const std::u16string& account, const std::u16string& address,
                     const std::u16string& lane, Attempt& attempt, Verdict& verdict,
                     Clock::time_point now) VL_REQUIRES(m_lock);
    Ticket admitStranger(const std::u16string& account, const std::u16string& address,
                         Attempt& attempt, Verdict& verdict, Clock::time_point now)
        VL_REQUIRES(m_lock);
    Ticket wait(const std::u16string& account, const std::u16string& address,
                const std::u16string& lane, Clock::time_point now, Clock::duration delay,
                Attempt& attempt) VL_REQUIRES(m_lock);
    // Takes out of the waiting attempts those whose outcome is known at `now`, and says when to
    // look again.
    std::vector<Outcome> takeDecided(Clock::time_point now, Clock::time_point& next)
        VL_REQUIRES(m_lock);
    // An attempt leaves the waiting ones.
    Outcome leave(std::list<Waiting>::iterator waiting, Verdict verdict) VL_REQUIRES(m_lock);
    void runTimer() VL_EXCLUDES(m_lock);

    mutable VlMutex m_lock;
    Settings m_settings VL_GUARDED_BY(m_lock);
    Table<AccountEntry> m_accounts VL_GUARDED_BY(m_lock);
    Table<AddressEntry> m_addresses VL_GUARDED_BY(m_lock);
    Table<LaneEntry> m_lanes VL_GUARDED_BY(m_lock);
    // Attempts waiting out their delay or their turn, in arrival order, and by ticket.
    std::list<Waiting> m_waiting VL_GUARDED_BY(m_lock);
    std::unordered_map<Ticket, std::list<Waiting>::iterator> m_byTicket VL_GUARDED_BY(m_lock);
    int32_t m_strangersWaiting VL_GUARDED_BY(m_lock) = 0;  // those without a lane
    Ticket m_lastTicket VL_GUARDED_BY(m_lock) = 0;
    VlCondition m_wake;
    bool m_bStopping VL_GUARDED_BY(m_lock) = false;
    std::thread m_timer VL_GUARDED_BY(m_lock);  // started with the first attempt that waits
};
