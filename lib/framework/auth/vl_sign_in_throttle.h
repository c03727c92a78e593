// VlSignInThrottle: failed sign-ins slow the next ones, per account and per address, so that a
// password is not guessed at leisure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

// Each failed sign-in (a wrong password, or an account that does not exist) counts against the
// account it named and against the address it came from. Past a few free failures, every
// attempt of that account or address waits a delay before it is checked: the delay doubles
// with every further failure, up to a bound, and a count is forgotten some time after its last
// failure. An account is checked one attempt at a time, and past its free failures at most once
// per its delay, however many addresses and connections try it at once: when its turn comes, the
// waiting attempt from the address with the fewest failures (then the fewest attempts waiting)
// goes first (the owner's, as a rule, not the guessers'), and an attempt that found no turn within
// maxWait is refused unchecked. It is a delay, never a lock-out: whoever knows the password and
// does not share a guesser's address signs in after about one delay; a success forgets the
// account's failures past its free ones.
//
// Bounded in every dimension a peer can grow: each table keeps at most maxEntries accounts and
// addresses (past it, forgotten entries go first, then those with the fewest failures), and
// an address has at most maxWaitingPerAddress attempts waiting out a delay at once (the next is
// refused unchecked). An account's name counts by its first kMaxKeyLength characters, lower
// case; an IPv6 address by its /64 network.
//
// Thread-safe. Attempts that must wait are started (or refused) on the throttle's own timer
// thread, never on the caller's: the caller (a reactor thread) never waits here.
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
        // Accounts, and addresses, each table keeps at most.
        size_t maxEntries = 10000;
        // Attempts of one address that may wait out their delay at once.
        int32_t maxWaitingPerAddress = 16;
        // An attempt that waited this long without its account's turn is refused unchecked.
        Clock::duration maxWait = std::chrono::seconds(30);
    };

    // Characters of an account's name that count.
    static constexpr size_t kMaxKeyLength = 256;

    // The process-wide throttle with the default settings (created on first use, never
    // destroyed).
    static VlSignInThrottle& instance();

    explicit VlSignInThrottle(const Settings& settings);
    // Stops the timer thread; attempts still waiting are dropped without running.
    ~VlSignInThrottle();
    VlSignInThrottle(const VlSignInThrottle&) = delete;
    VlSignInThrottle& operator=(const VlSignInThrottle&) = delete;

    // How long an attempt for `account` from `address` waits at `now` before it is checked: the
    // longer of the account's and the address's delays (zero for neither).
    Clock::duration delayFor(const std::u16string& account, const std::u16string& address,
                             Clock::time_point now);

    // Starts an attempt. `attempt(true)`: check it now (it must not block: it hands the check
    // to a worker); `attempt(false)`: it is refused unchecked. Called exactly once: at once on
    // the caller's thread when no delay applies (true) or when the address already has
    // maxWaitingPerAddress attempts waiting (false); otherwise on the timer thread, once the
    // delay passed and the account's turn came (true) or maxWait passed without it (false).
    void admit(const std::u16string& account, const std::u16string& address,
               std::function<void(bool checked)> attempt);

    // A checked attempt failed (a wrong password, or an account that does not exist): counts
    // against both the account and the address.
    void failed(const std::u16string& account, const std::u16string& address,
                Clock::time_point now = Clock::now());
    // A checked attempt signed in: the account's failures are forgotten (not the address's,
    // which a success of the guesser's own account must not clear).
    void succeeded(const std::u16string& account);
    // A check that admit started has ended, whatever its result (failed or succeeded is told
    // first when it was one of those): the account's next attempt may be checked. One check of
    // an account runs at a time, so that attempts sent together are not all checked before
    // the first failure counts.
    void checkEnded(const std::u16string& account);

    // Entries held now (tests).
    size_t accountEntries() const;
    size_t addressEntries() const;

    // The keys the tables use.
    static std::u16string accountKey(const std::u16string& account);
    static std::u16string addressKey(const std::u16string& address);

  private:
    struct Entry {
        int32_t failures = 0;
        Clock::time_point lastFailure{};
        int32_t waiting = 0;  // addresses only: attempts waiting out a delay
        // Accounts only: the last check made while the account's delay applied, and since when
        // a check runs (the epoch: none; one that never ends stops counting after maxWait).
        Clock::time_point lastCheck{};
        Clock::time_point checkingSince{};
    };
    using Table = std::unordered_map<std::u16string, Entry>;
    struct Waiting {
        std::u16string account;  // keys
        std::u16string address;
        Clock::time_point arrived;
        Clock::time_point due;  // the delay it waits out
        std::function<void(bool)> attempt;
    };
    // An attempt's outcome, run on the timer thread without the lock.
    using Outcome = std::pair<std::function<void(bool)>, bool>;
    // How an address stands when an account's turn is given, the lesser first: its failures,
    // then its attempts waiting (a person has one; a guesser keeps many).
    using Standing = std::pair<int32_t, int32_t>;

    // The delay the entry puts on an attempt that arrives at `now` (lock held).
    Clock::duration delayOf(const Entry& entry, Clock::time_point now) const;
    Clock::duration delayOf(const Table& table, const std::u16string& key,
                            Clock::time_point now) const;
    // The entry of `key`, made (room made first) when absent (lock held).
    Entry& entryOf(Table& table, const std::u16string& key, Clock::time_point now);
    // Frees room in a full table: forgotten entries first, then half of the rest, fewest
    // failures first; entries with attempts waiting stay while others can go (lock held).
    void makeRoom(Table& table, Clock::time_point now);
    // When the account may be checked again: now, once its running check ended, or one delay
    // after its last check (lock held).
    Clock::time_point turnOf(const std::u16string& account, Clock::time_point now) const;
    Standing standingOf(const std::u16string& address, Clock::time_point now) const;
    // A check of the account starts now (lock held).
    void startCheck(const std::u16string& account, Clock::time_point now);
    // Takes out of the waiting attempts those whose outcome is known at `now` (lock held), and
    // says when to look again.
    std::vector<Outcome> takeDecided(Clock::time_point now, Clock::time_point& next);
    // An attempt leaves the waiting ones (lock held).
    Outcome leave(std::list<Waiting>::iterator waiting, bool checked);
    void runTimer();

    const Settings m_settings;
    mutable std::mutex m_lock;
    Table m_accounts;
    Table m_addresses;
    // Attempts waiting out their delay or their account's turn, in arrival order.
    std::list<Waiting> m_waiting;
    std::condition_variable m_wake;
    bool m_bStopping = false;
    std::thread m_timer;  // started with the first attempt that waits
};
