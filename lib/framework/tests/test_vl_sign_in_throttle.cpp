// VlSignInThrottle: the delay failed sign-ins put on the next ones, per account and per address,
// its bounds, the attempts it starts later on its own thread, and the lanes of known devices.
#include "framework/auth/vl_sign_in_throttle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/text/vl_text_encoding.h"

namespace {

using Clock = VlSignInThrottle::Clock;
using Verdict = VlSignInThrottle::Verdict;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

std::u16string numbered(const char16_t* prefix, int i) {
    return prefix + osUtf8ToWide(std::to_string(i));
}

// `count` failures of `account` from `address`, each at `at`.
void failTimes(VlSignInThrottle& throttle, const std::u16string& account,
               const std::u16string& address, int count, Clock::time_point at) {
    for (int i = 0; i < count; ++i) {
        throttle.failed(account, address, {}, at);
    }
}

TEST(SignInThrottle, TheDelayGrowsWithFailuresUpToItsBound) {
    struct Case {
        int failures;
        Clock::duration delay;
    };
    // Three free failures, then 250 ms doubling up to 8 s.
    const Case cases[] = {
        {0, {}},           {3, {}},         {4, milliseconds(250)}, {5, milliseconds(500)},
        {6, seconds(1)},   {8, seconds(4)}, {9, seconds(8)},        {10, seconds(8)},
        {3000, seconds(8)}};
    const Clock::time_point t0 = Clock::now();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failures);
        VlSignInThrottle throttle(VlSignInThrottle::Settings{});
        failTimes(throttle, u"alice@example.com", u"10.0.0.1", c.failures, t0);
        EXPECT_EQ(throttle.delayFor(u"alice@example.com", u"10.0.0.1", t0), c.delay);
        // Every attempt waits it, however long after the last failure, until the count is
        // forgotten.
        EXPECT_EQ(throttle.delayFor(u"alice@example.com", u"10.0.0.1", t0 + minutes(14)), c.delay);
        EXPECT_EQ(throttle.delayFor(u"alice@example.com", u"10.0.0.1", t0 + minutes(15)),
                  Clock::duration::zero());
    }
}

TEST(SignInThrottle, FailuresCountPerAccountAcrossAddressesAndPerAddressAcrossAccounts) {
    VlSignInThrottle throttle(VlSignInThrottle::Settings{});
    const Clock::time_point t0 = Clock::now();
    // One guess at alice from each of ten addresses; ten guesses at ten names from one address.
    for (int i = 0; i < 10; ++i) {
        throttle.failed(u"alice@example.com", numbered(u"10.0.1.", i), {}, t0);
        throttle.failed(numbered(u"user", i), u"10.0.2.1", {}, t0);
    }
    struct Case {
        const char16_t* account;
        const char16_t* address;
        bool slowed;
    };
    const Case cases[] = {
        {u"alice@example.com", u"10.0.9.9", true},  // her account, from anywhere
        {u"ALICE@example.COM", u"10.0.9.9", true},  // however spelled
        {u"carol@example.com", u"10.0.2.1", true},  // anyone, from the guessing address
        {u"carol@example.com", u"10.0.9.9", false},
        {u"carol@example.com", u"10.0.1.1", false},  // one failure: free
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(wideToOsUtf8(std::u16string(c.account) + u" " + c.address));
        EXPECT_EQ(throttle.delayFor(c.account, c.address, t0) > Clock::duration::zero(), c.slowed);
    }
}

TEST(SignInThrottle, ASuccessForgetsTheAccountsFailuresAndTimeForgetsAll) {
    VlSignInThrottle::Settings settings;
    settings.forgetAfter = seconds(60);
    VlSignInThrottle throttle(settings);
    const Clock::time_point t0 = Clock::now();
    failTimes(throttle, u"alice@example.com", u"10.0.0.1", 6, t0);
    failTimes(throttle, u"carol@example.com", u"10.0.0.2", 6, t0);
    // alice's own sign-in, from the address that failed: her account starts afresh, the
    // address does not.
    throttle.succeeded(u"alice@example.com");
    EXPECT_EQ(throttle.delayFor(u"alice@example.com", u"10.0.9.9", t0), Clock::duration::zero());
    EXPECT_GT(throttle.delayFor(u"dave@example.com", u"10.0.0.1", t0), Clock::duration::zero());
    // A failure long after the last one starts the count again.
    const Clock::time_point later = t0 + seconds(61);
    EXPECT_EQ(throttle.delayFor(u"carol@example.com", u"10.0.0.2", later), Clock::duration::zero());
    throttle.failed(u"carol@example.com", u"10.0.0.2", {}, later);
    EXPECT_EQ(throttle.delayFor(u"carol@example.com", u"10.0.0.2", later), Clock::duration::zero());
}

TEST(SignInThrottle, AnIpv6HostCountsByItsNetwork) {
    EXPECT_EQ(VlSignInThrottle::addressKey(u"2001:db8:1:2:aaaa::1"), u"2001:db8:1:2::/64");
    EXPECT_EQ(VlSignInThrottle::addressKey(u"2001:db8:1:2:bbbb::7"), u"2001:db8:1:2::/64");
    EXPECT_EQ(VlSignInThrottle::addressKey(u"127.0.0.2"), u"127.0.0.2");
    // Peers of an IPv4 address reaching a listener of both families count as that address.
    EXPECT_EQ(VlSignInThrottle::addressKey(u"::ffff:127.0.0.2"), u"127.0.0.2");
    EXPECT_EQ(VlSignInThrottle::addressKey(u"::ffff:10.1.2.3"), u"10.1.2.3");
    EXPECT_EQ(VlSignInThrottle::accountKey(u"Alice@Example.com"), u"alice@example.com");
    EXPECT_EQ(VlSignInThrottle::accountKey(std::u16string(100000, u'a')).size(),
              VlSignInThrottle::kMaxKeyLength);
}

TEST(SignInThrottle, AFloodOfNamesAndAddressesStaysBoundedAndKeepsTheAttackedAccount) {
    VlSignInThrottle::Settings settings;
    settings.maxEntries = 1000;
    VlSignInThrottle throttle(settings);
    const Clock::time_point t0 = Clock::now();
    failTimes(throttle, u"alice@example.com", u"10.0.0.1", 20, t0);
    for (int i = 0; i < 200000; ++i) {
        throttle.failed(numbered(u"nobody", i), numbered(u"10.1.", i), {}, t0);
    }
    EXPECT_LE(throttle.accountEntries(), settings.maxEntries);
    EXPECT_LE(throttle.addressEntries(), settings.maxEntries);
    EXPECT_EQ(throttle.delayFor(u"alice@example.com", u"10.0.9.9", t0), settings.maxDelay);
}

TEST(SignInThrottle, AnAttemptThatWaitsStartsLaterOnTheThrottlesThreadAndAnAddressWaitsBounded) {
    VlSignInThrottle::Settings settings;
    settings.freeFailures = 0;
    settings.firstDelay = milliseconds(300);
    settings.maxWaitingPerAddress = 3;
    VlSignInThrottle throttle(settings);

    // No failure yet: checked at once, here.
    std::thread::id ranOn;
    bool checked = false;
    throttle.admit(u"alice@example.com", u"10.0.0.1", {}, [&](Verdict verdict) {
        checked = verdict == Verdict::kChecked;
        ranOn = std::this_thread::get_id();
    });
    EXPECT_TRUE(checked);
    EXPECT_EQ(ranOn, std::this_thread::get_id());

    throttle.failed(u"carol@example.com", u"10.0.0.1");
    const Clock::time_point failed = Clock::now();
    std::atomic<int> started{0};
    std::atomic<bool> elsewhere{true};
    std::vector<Clock::time_point> when(3);
    for (int i = 0; i < 3; ++i) {
        throttle.admit(numbered(u"user", i), u"10.0.0.1", {}, [&, i](Verdict verdict) {
            EXPECT_EQ(verdict, Verdict::kChecked);
            when[i] = Clock::now();
            elsewhere = elsewhere && std::this_thread::get_id() != ranOn;
            ++started;
        });
    }
    // The address has three waiting: the next is refused at once, unchecked; another address
    // is not.
    Verdict refused = Verdict::kChecked;
    throttle.admit(u"dave@example.com", u"10.0.0.1", {},
                   [&](Verdict verdict) { refused = verdict; });
    EXPECT_EQ(refused, Verdict::kAddressFull);
    throttle.admit(u"dave@example.com", u"10.0.0.2", {},
                   [&](Verdict verdict) { started += verdict == Verdict::kChecked; });
    const Clock::time_point deadline = Clock::now() + seconds(30);
    while (started.load() < 4 && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    ASSERT_EQ(started.load(), 4);
    EXPECT_TRUE(elsewhere.load());
    for (const Clock::time_point t : when) {
        EXPECT_GE(t - failed, milliseconds(300));
    }
    // Once they started, the address may have attempts waiting again.
    throttle.admit(u"erin@example.com", u"10.0.0.1", {},
                   [&](Verdict verdict) { started += verdict == Verdict::kChecked; });
    while (started.load() < 5 && Clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(10));
    }
    EXPECT_EQ(started.load(), 5);
}

// One account tried from many addresses at once is checked once per its delay; when its turn
// comes, the attempt from the address with the fewest failures goes first, and attempts that
// find no turn within maxWait are refused unchecked.
TEST(SignInThrottle, AnAccountIsCheckedOncePerDelayWhateverTheAddressesAndItsOwnerFirst) {
    VlSignInThrottle::Settings settings;
    settings.freeFailures = 0;
    settings.firstDelay = milliseconds(200);
    settings.maxDelay = milliseconds(200);
    settings.maxWait = seconds(2);
    VlSignInThrottle throttle(settings);
    const std::u16string alice = u"alice@example.com";
    for (int i = 0; i < 10; ++i) {
        throttle.failed(alice, numbered(u"10.0.3.", i));
    }
    std::mutex lock;
    std::vector<std::pair<std::u16string, Clock::time_point>> checks;
    std::atomic<int> refusals{0};
    const auto attempt = [&](const std::u16string& address) {
        return [&, address](Verdict verdict) {
            if (verdict != Verdict::kChecked) {
                ++refusals;
                return;
            }
            {
                const std::lock_guard<std::mutex> hold(lock);
                checks.emplace_back(address, Clock::now());
            }
            throttle.checkEnded(alice);
        };
    };
    // Ten guessing addresses with three attempts each, then the owner from a clean address.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 10; ++i) {
            const std::u16string address = numbered(u"10.0.3.", i);
            throttle.admit(alice, address, {}, attempt(address));
        }
    }
    std::this_thread::sleep_for(milliseconds(50));
    const Clock::time_point ownerArrived = Clock::now();
    throttle.admit(alice, u"10.0.9.9", {}, attempt(u"10.0.9.9"));
    const Clock::time_point deadline = Clock::now() + seconds(20);
    while (Clock::now() < deadline) {
        {
            const std::lock_guard<std::mutex> hold(lock);
            if (checks.size() + refusals.load() == 31) {
                break;
            }
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    const std::lock_guard<std::mutex> hold(lock);
    ASSERT_EQ(checks.size() + refusals.load(), 31u);
    // The owner's attempt went first at the first turn after its own delay, before the thirty
    // guesses that came earlier.
    const auto owner = std::find_if(checks.begin(), checks.end(),
                                    [](const auto& check) { return check.first == u"10.0.9.9"; });
    ASSERT_NE(owner, checks.end());
    EXPECT_LT(owner->second - ownerArrived, milliseconds(400) + milliseconds(300));
    EXPECT_LE(owner - checks.begin(), 2);
    for (size_t i = 1; i < checks.size(); ++i) {
        EXPECT_GE(checks[i].second - checks[i - 1].second, milliseconds(190)) << i;
    }
    // About one check per delay within the 2 s an attempt may wait; the rest refused.
    EXPECT_LE(checks.size(), 12u);
    EXPECT_GE(refusals.load(), 19);
}

// Waits up to `seconds` for `done`.
template <class Done>
bool waitFor(Done done, int seconds = 20) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    return true;
}

// A device's lane: checked at once whatever the account's and the address's failures and
// whoever else is being checked; its own wrong passwords slow it (and count for the account),
// its waits are bounded, and a success frees it again.
TEST(SignInThrottle, ALaneIsCheckedAtOnceWhateverStrangersDidAndIsBoundedByItsOwnFailures) {
    VlSignInThrottle::Settings settings;
    settings.freeFailures = 0;
    settings.firstDelay = milliseconds(300);
    settings.maxDelay = milliseconds(300);
    settings.maxWaitingPerAddress = 1;
    settings.maxWaitingPerLane = 2;
    VlSignInThrottle throttle(settings);
    const std::u16string alice = u"alice@example.com";
    const std::u16string lane = u"lane-of-her-laptop";
    // A stranger's check of alice runs and never ends; another waits, filling its address.
    throttle.admit(alice, u"10.0.0.5", {}, [](Verdict) {});
    std::atomic<int> strangers{0};
    EXPECT_NE(throttle.admit(alice, u"10.0.0.6", {}, [&](Verdict) { ++strangers; }), 0u);
    failTimes(throttle, alice, u"10.0.0.6", 30, Clock::now());

    std::thread::id ranOn;
    Verdict first = Verdict::kNoTurn;
    EXPECT_EQ(throttle.admit(alice, u"10.0.0.6", lane,
                             [&](Verdict verdict) {
                                 first = verdict;
                                 ranOn = std::this_thread::get_id();
                             }),
              0u);
    EXPECT_EQ(first, Verdict::kChecked);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    // A wrong password in the lane: the lane's next attempts wait its delay, one check at a
    // time; past two waiting the next is refused at once.
    throttle.failed(alice, u"10.0.0.6", lane);
    throttle.checkEnded(alice, lane);
    const Clock::time_point failed = Clock::now();
    std::mutex lock;
    std::vector<Clock::time_point> checked;
    const auto inLane = [&](Verdict verdict) {
        ASSERT_EQ(verdict, Verdict::kChecked);
        const std::lock_guard<std::mutex> hold(lock);
        checked.push_back(Clock::now());
        throttle.checkEnded(alice, lane);
    };
    EXPECT_NE(throttle.admit(alice, u"10.0.0.7", lane, inLane), 0u);
    EXPECT_NE(throttle.admit(alice, u"10.0.0.8", lane, inLane), 0u);
    Verdict third = Verdict::kChecked;
    throttle.admit(alice, u"10.0.0.9", lane, [&](Verdict verdict) { third = verdict; });
    EXPECT_EQ(third, Verdict::kLaneFull);
    ASSERT_TRUE(waitFor([&] {
        const std::lock_guard<std::mutex> hold(lock);
        return checked.size() == 2;
    }));
    EXPECT_GE(checked[0] - failed, milliseconds(300));
    EXPECT_GE(checked[1] - checked[0], milliseconds(290));
    // Its failure counted for the account too; a success frees the lane, not the strangers.
    throttle.succeeded(alice, u"10.0.0.6", lane);
    Verdict after = Verdict::kNoTurn;
    EXPECT_EQ(throttle.admit(alice, u"10.0.0.6", lane, [&](Verdict verdict) { after = verdict; }),
              0u);
    EXPECT_EQ(after, Verdict::kChecked);
    EXPECT_GT(throttle.delayFor(u"carol@example.com", u"10.0.0.6", Clock::now()),
              Clock::duration::zero());
    EXPECT_EQ(strangers.load(), 0);
}

// An attempt whose connection went leaves the wait at once: what it held goes, it never runs,
// and its address may have another waiting in its place.
TEST(SignInThrottle, AWithdrawnAttemptLeavesTheWaitAndHoldsNothing) {
    VlSignInThrottle::Settings settings;
    settings.freeFailures = 0;
    settings.firstDelay = seconds(20);
    settings.maxDelay = seconds(20);
    settings.maxWaitingPerAddress = 2;
    VlSignInThrottle throttle(settings);
    throttle.failed(u"alice@example.com", u"10.0.0.1");
    const auto held = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    const auto attempt = [&ran, held](Verdict) { ++ran; };
    const VlSignInThrottle::Ticket first =
        throttle.admit(u"alice@example.com", u"10.0.0.1", {}, attempt);
    EXPECT_NE(throttle.admit(u"alice@example.com", u"10.0.0.1", {}, attempt), 0u);
    Verdict full = Verdict::kChecked;
    throttle.admit(u"alice@example.com", u"10.0.0.1", {}, [&](Verdict verdict) { full = verdict; });
    EXPECT_EQ(full, Verdict::kAddressFull);
    const long holders = held.use_count();  // ours, the lambda's, and each waiting attempt's

    EXPECT_TRUE(throttle.withdraw(first));
    EXPECT_EQ(held.use_count(), holders - 1);
    EXPECT_FALSE(throttle.withdraw(first));
    EXPECT_EQ(throttle.waitingAttempts(), 1u);
    EXPECT_NE(throttle.admit(u"alice@example.com", u"10.0.0.1", {}, attempt), 0u);
    EXPECT_EQ(ran.load(), 0);
}

// Attempts waiting are bounded in all, not only per address, and a flood of fresh addresses
// that makes the table give room never forgets how many an address has waiting.
TEST(SignInThrottle, WaitingAttemptsAreBoundedInAllAndSurviveAFloodOfAddresses) {
    VlSignInThrottle::Settings settings;
    settings.freeFailures = 0;
    settings.firstDelay = seconds(20);
    settings.maxDelay = seconds(20);
    settings.maxEntries = 100;
    settings.maxWaiting = 20;
    VlSignInThrottle throttle(settings);
    throttle.failed(u"alice@example.com", u"10.9.9.9");
    const auto admitFrom = [&](const std::u16string& address) {
        Verdict verdict = Verdict::kChecked;
        const VlSignInThrottle::Ticket ticket =
            throttle.admit(u"alice@example.com", address, {}, [&](Verdict v) { verdict = v; });
        return ticket != 0 ? Verdict::kChecked : verdict;  // kChecked: it waits
    };
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(admitFrom(u"10.0.0.1"), Verdict::kChecked) << i;
    }
    EXPECT_EQ(admitFrom(u"10.0.0.1"), Verdict::kAddressFull);
    for (int i = 0; i < 10000; ++i) {
        throttle.failed(numbered(u"nobody", i), numbered(u"10.1.", i));
    }
    EXPECT_LE(throttle.addressEntries(), settings.maxEntries + 1);
    EXPECT_EQ(admitFrom(u"10.0.0.1"), Verdict::kAddressFull);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(admitFrom(numbered(u"10.2.0.", i)), Verdict::kChecked) << i;
    }
    EXPECT_EQ(admitFrom(u"10.2.0.9"), Verdict::kAllFull);
    EXPECT_EQ(throttle.waitingAttempts(), 20u);
}

// Strangers who filled the places of all addresses keep out fresh addresses only: alice's sign-in
// from an address she signed in from before still waits for its turn.
TEST(SignInThrottle, AFullWaitKeepsOutNoAddressTheAccountSignedInFrom) {
    VlSignInThrottle::Settings settings;
    settings.freeFailures = 0;
    settings.firstDelay = seconds(20);
    settings.maxDelay = seconds(20);
    settings.maxWaiting = 4;
    VlSignInThrottle throttle(settings);
    throttle.succeeded(u"alice@example.com", u"10.5.5.5", {});
    throttle.failed(u"alice@example.com", u"10.9.9.9");
    const auto admitFrom = [&](const std::u16string& address) {
        Verdict verdict = Verdict::kChecked;
        const VlSignInThrottle::Ticket ticket =
            throttle.admit(u"alice@example.com", address, {}, [&](Verdict v) { verdict = v; });
        return ticket != 0 ? Verdict::kChecked : verdict;  // kChecked: it waits
    };
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(admitFrom(numbered(u"10.2.0.", i)), Verdict::kChecked) << i;
    }
    EXPECT_EQ(admitFrom(u"10.2.0.9"), Verdict::kAllFull);
    EXPECT_EQ(admitFrom(u"10.5.5.5"), Verdict::kChecked);
}

// 12,000 wrong sign-ins under made-up names fill the table: the address alice signed in from
// stays known to her account (it still goes ahead when every waiting place is taken), the names
// without accounts give way instead.
TEST(SignInThrottle, AFloodOfMadeUpNamesKeepsTheAddressesAnAccountSignedInFrom) {
    VlSignInThrottle::Settings settings;
    settings.freeFailures = 0;
    settings.firstDelay = seconds(20);
    settings.maxDelay = seconds(20);
    settings.maxWaiting = 4;
    settings.maxEntries = 1000;
    VlSignInThrottle throttle(settings);
    const std::u16string alice = u"alice@example.com";
    throttle.succeeded(alice, u"10.5.5.5", {});
    throttle.failed(alice, u"10.9.9.9");
    for (int i = 0; i < 12000; ++i) {
        throttle.failed(numbered(u"nobody", i), numbered(u"10.1.", i));
    }
    EXPECT_LE(throttle.accountEntries(), settings.maxEntries);
    for (int i = 0; i < 4; ++i) {
        Verdict verdict = Verdict::kChecked;
        ASSERT_NE(
            throttle.admit(alice, numbered(u"10.2.0.", i), {}, [&](Verdict v) { verdict = v; }), 0u)
            << i;
    }
    Verdict fresh = Verdict::kChecked;
    EXPECT_EQ(throttle.admit(alice, u"10.2.0.9", {}, [&](Verdict v) { fresh = v; }), 0u);
    EXPECT_EQ(fresh, Verdict::kAllFull);
    Verdict known = Verdict::kAllFull;
    EXPECT_NE(throttle.admit(alice, u"10.5.5.5", {}, [&](Verdict v) { known = v; }), 0u)
        << "her own address was refused unchecked";
}

// Guesses from fresh addresses queue for alice's turns; her sign-in from the address she
// signed in from before waits out her account's delay and takes the next turn before them.
TEST(SignInThrottle, AnAddressTheAccountSignedInFromGoesAheadOfFreshOnes) {
    VlSignInThrottle::Settings settings;
    settings.freeFailures = 0;
    settings.firstDelay = milliseconds(300);
    settings.maxDelay = milliseconds(300);
    settings.maxWait = seconds(5);
    VlSignInThrottle throttle(settings);
    const std::u16string alice = u"alice@example.com";
    throttle.succeeded(alice, u"10.0.5.5");
    throttle.failed(alice, u"10.0.7.1");
    std::mutex lock;
    std::vector<std::u16string> order;
    Clock::time_point ownerChecked{};
    const auto attempt = [&](const std::u16string& address) {
        return [&, address](Verdict verdict) {
            if (verdict == Verdict::kChecked) {
                const std::lock_guard<std::mutex> hold(lock);
                order.push_back(address);
                if (address == u"10.0.5.5") {
                    ownerChecked = Clock::now();
                }
            }
            throttle.checkEnded(alice);
        };
    };
    for (int i = 0; i < 10; ++i) {
        throttle.admit(alice, numbered(u"10.0.6.", i), {}, attempt(numbered(u"10.0.6.", i)));
    }
    std::this_thread::sleep_for(milliseconds(50));
    const Clock::time_point arrived = Clock::now();
    throttle.admit(alice, u"10.0.5.5", {}, attempt(u"10.0.5.5"));
    ASSERT_TRUE(waitFor([&] {
        const std::lock_guard<std::mutex> hold(lock);
        return ownerChecked != Clock::time_point{};
    }));
    const std::lock_guard<std::mutex> hold(lock);
    EXPECT_LE(std::find(order.begin(), order.end(), u"10.0.5.5") - order.begin(), 1);
    EXPECT_GE(ownerChecked - arrived, milliseconds(290));
    EXPECT_LT(ownerChecked - arrived, milliseconds(600) + milliseconds(200));
}

}  // namespace
