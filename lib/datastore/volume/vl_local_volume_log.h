// The local volume's loggers and the prefix of its lines about a requester (its sources only).
#pragma once

#include <cstdint>

#include "framework/auth/vl_auth_token.h"
#include "framework/log/vl_log.h"

namespace vl_local_volume {

inline VlLogger* volumeLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.local_volume");
    return s_log;
}

inline VlLogger* perfLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"perf.datastore.local_volume");
    return s_log;
}

// Streams "UserId:<id>, " into a log line.
struct Requester {
    int32_t userId;
};

inline Requester requester(const VlAuthToken& token) {
    return {token.getUserId()};
}

inline VlLogMsg& operator<<(VlLogMsg& msg, Requester who) {
    return msg << u"UserId:" << who.userId << u", ";
}

}  // namespace vl_local_volume
