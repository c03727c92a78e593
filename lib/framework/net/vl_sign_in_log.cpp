/*
 * Turns repeated sign-in outcomes into a few log lines by counting repeats per kind and key. Each
 * call to tell first sweeps all the tallies, writing the counts they hand back, then files its own
 * key in the tally of its kind and writes the line only when that tally calls it the first. One
 * lock is held over both steps and the logging, so a count and the line that follows it stay
 * together.
 */
#include "framework/net/vl_sign_in_log.h"

#include "framework/log/vl_log.h"
#include "framework/net/vl_net_log.h"

using vl_net_log::protoChannelLog;

namespace {

constexpr const char16_t* kOthers = u"other users and addresses";

void tellCount(int64_t count, const std::u16string& what) {
    if (count > 0) {
        VL_LOG(protoChannelLog(), kLogInfo, u"Counted " << count << u" more " << what);
    }
}

}  // namespace

VlSignInLog& VlSignInLog::instance() {
    static VlSignInLog* const s_log = new VlSignInLog();
    return *s_log;
}

std::u16string VlSignInLog::counted(Kind kind, const std::u16string& key) {
    switch (kind) {
        case Kind::kSucceeded:
            return u"sign-ins that succeeded of " + key;
        case Kind::kFailed:
            return u"sign-ins that failed from " + key;
        case Kind::kRefused:
            return u"sign-ins refused unchecked from " + key;
        case Kind::kFaulty:
            return u"sign-in requests that could not be checked from " + key;
        case Kind::kClosed:
            return u"connections closed after too many failed sign-ins from " + key;
    }
    return key;
}

void VlSignInLog::tell(Kind kind, const std::u16string& key, int level,
                       const std::u16string& line) {
    VlMutexLock hold(m_lock);
    sweep();
    const auto told = m_tallies[static_cast<size_t>(kind)].refuse(key);
    tellCount(told.counted, counted(kind, key));
    if (told.first) {
        VL_LOG(protoChannelLog(), level, line);
    }
}

void VlSignInLog::sweep() {
    // A new Kind needs kKinds raised with it, since the enumerator's value is the index into
    // m_tallies.
    for (size_t i = 0; i < kKinds; ++i) {
        const Kind kind = static_cast<Kind>(i);
        m_tallies[i].sweep([kind](const std::u16string& key,
                                  int64_t count) { tellCount(count, counted(kind, key)); },
                           [kind](int64_t count) { tellCount(count, counted(kind, kOthers)); });
    }
}
