// The local volume's loggers, the prefix of its lines about a requester, and the reads of a
// requester and a record that its access decisions share (its sources only).
#pragma once

#include <cstdint>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/auth/vl_auth_token.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"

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

inline bool isSuperuser(const VlAuthToken& token) {
    return (token.getRoles() & kSuperuserRole) != 0;
}

// The record's memberships; none when "vm" is absent or malformed.
inline VlDatastoreObject::MembershipMap membershipsOf(const VlRecord& record) {
    VlDatastoreObject::MembershipMap map;
    VlDatastoreObject::readMembershipMap(record, map);
    return map;
}

}  // namespace vl_local_volume
