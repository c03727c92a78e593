// VlSignInThrottle: failed sign-ins slow the next ones, per account and per address, so that a
// password is not guessed at leisure.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

// Each failed sign-in (a wrong password, or an account that does not exist) counts against the
// account it named and against the address it came from. Past a few free failures, every
// attempt of that account or address waits a delay before it is checked: the delay doubles
// with every further failure, up to a bound, and a count is forgotten some time after its last
// failure. It is a delay, never a lock-out: whoever knows the password still signs in, after
// the bound at most; a success forgets the account's count.
//
// Bounded in every dimension a peer can grow: each table keeps at most maxEntries accounts and
// addresses (past it, forgotten entries go first, then those with the fewest failures), and
// an address has at most maxWaitingPerAddress attempts waiting out a delay at once (the next is
// refused unchecked). An account's name counts by its first kMaxKeyLength characters, lower
// case; an IPv6 address by its /64 network.
//
// Thread-safe. Attempts that must wait are started on the throttle's own timer thread, never on
// the caller's: the caller (a reactor thread) never waits here.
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

    // Starts an attempt: `check` runs at once on the caller's thread when no delay applies,
    // otherwise on the timer thread once it has passed (it must not block: it hands the check
    // to a worker). False, and `check` never runs, when the address already has
    // maxWaitingPerAddress attempts waiting.
    bool admit(const std::u16string& account, const std::u16string& address,
               std::function<void()> check);

    // A checked attempt failed (a wrong password, or an account that does not exist): counts
    // against both the account and the address.
    void failed(const std::u16string& account, const std::u16string& address,
                Clock::time_point now = Clock::now());
    // A checked attempt signed in: the account's failures are forgotten (not the address's,
    // which a success of the guesser's own account must not clear).
    void succeeded(const std::u16string& account);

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
    };
    using Table = std::unordered_map<std::u16string, Entry>;

    // The delay the entry puts on an attempt that arrives at `now` (lock held).
    Clock::duration delayOf(const Entry& entry, Clock::time_point now) const;
    // The entry of `key`, made (room made first) when absent (lock held).
    Entry& entryOf(Table& table, const std::u16string& key, Clock::time_point now);
    // Frees room in a full table: forgotten entries first, then half of the rest, fewest
    // failures first; entries with attempts waiting stay while others can go (lock held).
    void makeRoom(Table& table, Clock::time_point now);
    void runTimer();

    const Settings m_settings;
    mutable std::mutex m_lock;
    Table m_accounts;
    Table m_addresses;
    // Attempts waiting out their delay, by the time they are due, with their address's key.
    std::multimap<Clock::time_point, std::pair<std::u16string, std::function<void()>>> m_due;
    std::condition_variable m_wake;
    bool m_bStopping = false;
    std::thread m_timer;  // started with the first attempt that waits
};
