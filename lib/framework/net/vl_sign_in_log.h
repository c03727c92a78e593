// VlSignInLog: the lines a peer's sign-ins make the service write, counted per user or address
// and told once per period, so that a peer signing in, failing or refused in a loop (one
// connection or thousands) writes a few lines a period instead of one an attempt.
#pragma once

#include <array>
#include <string>

#include "framework/base/vl_mutex.h"
#include "framework/net/vl_refusal_tally.h"

// Each kind of line is followed per key (a user's name for what succeeded, the address for the
// rest): its first line of a period is told in full, those that follow are only counted, and the
// count is told in one line once the period is over ("Counted 250 more sign-ins that failed from
// 127.0.0.1"), at the next line of any kind. Keys beyond those a tally follows are counted
// together as "other addresses" (VlRefusalTally). Thread-safe; logger "framework.protochannel".
class VlSignInLog {
  public:
    enum class Kind {
        kSucceeded,  // a sign-in that succeeded (key: the user)
        kFailed,     // a wrong password, a name no account has (key: the address)
        kRefused,    // a sign-in refused unchecked (key: the address)
        kFaulty,     // a request that could not be checked as sent (key: the address)
        kClosed,     // a connection closed after too many failures (key: the address)
    };

    static VlSignInLog& instance();

    // `line` (the first of its kind for `key` in a period) at `level`, or only counted.
    void tell(Kind kind, const std::u16string& key, int level, const std::u16string& line)
        VL_EXCLUDES(m_lock);

  private:
    static constexpr size_t kKinds = 5;
    // "sign-ins that failed from 127.0.0.1", as the count's line names what it counts.
    static std::u16string counted(Kind kind, const std::u16string& key);
    void sweep() VL_REQUIRES(m_lock);

    VlMutex m_lock;
    std::array<VlRefusalTally<std::u16string>, kKinds> m_tallies VL_GUARDED_BY(m_lock);
};
