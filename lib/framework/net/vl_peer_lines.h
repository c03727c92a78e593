// VlPeerLines: the lines a peer's faulty or refused requests make the service write, counted per
// user or address and kind of line, so that a peer sending such requests without pause (one
// connection or thousands) writes a line or two a period instead of one a request.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "framework/base/vl_mutex.h"
#include "framework/log/vl_log.h"
#include "framework/net/vl_refusal_tally.h"

// Each kind of line is followed per key (a user, an address: never a text the peer chose): its
// first line of a period is told in full, those that follow are only counted, and the count is
// told in one line once the period is over ("Counted 250 more channel requests before sign-in
// from 127.0.0.1"), at the next line of any kind. Keys beyond those a kind's tally follows are
// counted together (VlRefusalTally). Thread-safe.
class VlPeerLines {
  public:
    static VlPeerLines& instance();

    // `line` on `logger` at `level` when it is the first of kind `what` for `key` in a period,
    // otherwise only counted. `what` is a literal naming what the kind counts, before its key
    // ("channel requests before sign-in from"; the kinds are told apart by its address); `key`
    // names the user or address that caused the line.
    void tell(VlLogger* logger, const char16_t* what, const std::u16string& key, int level,
              std::u16string_view line) VL_EXCLUDES(m_lock);

  private:
    struct Kind {
        VlLogger* logger = nullptr;
        VlRefusalTally<std::u16string> tally;
    };
    void sweep() VL_REQUIRES(m_lock);

    VlMutex m_lock;
    std::map<const char16_t*, Kind> m_kinds VL_GUARDED_BY(m_lock);
};

// A line a peer's request caused, with the source position as VL_LOG_AT gives it, told as
// VlPeerLines::tell says.
#define VL_PEER_LINE(logger, what, key, level, ...)                                          \
    do {                                                                                     \
        VlLogMsg vlPeerLine_;                                                                \
        vlPeerLine_ << ::stripSourcePath(__FILE__) << ':' << __LINE__ << ' ' << __VA_ARGS__; \
        VlPeerLines::instance().tell((logger), (what), (key), (level), vlPeerLine_.view());  \
    } while (0)
