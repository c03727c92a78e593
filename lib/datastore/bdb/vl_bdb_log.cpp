/*
 * Supplies the loggers of the Berkeley DB store and the stream operators that give its log lines a
 * common beginning and ending.
 */
#include "datastore/bdb/vl_bdb_log.h"

#include <db_cxx.h>

#include "framework/log/vl_log.h"

namespace {

VlLogger* logger(const char16_t* name) {
    return VlLogManager::instance().getLogger(name);
}

}  // namespace

VlLogger* bdbLog() {
    // The function-local static looks the logger up on the first call only, and C++ makes that
    // initialization thread-safe.
    static VlLogger* const s_log = logger(u"datastore.bdb.database");
    return s_log;
}

VlLogger* bdbPerfLog() {
    static VlLogger* const s_log = logger(u"perf.datastore.bdb.database");
    return s_log;
}

VlLogger* bdbIteratorLog() {
    static VlLogger* const s_log = logger(u"datastore.bdb.database.record_iterator");
    return s_log;
}

VlLogger* bdbIndexLog() {
    static VlLogger* const s_log = logger(u"datastore.bdb.database.index");
    return s_log;
}

VlLogMsg& operator<<(VlLogMsg& msg, VlBdbPrinted printed) {
    if (printed.object == nullptr) {
        return msg << printed.className << "(this=NULL)";
    }
    return msg << '*' << printed.className << " (this=" << printed.object << ')';
}

VlLogMsg& operator<<(VlLogMsg& msg, VlBdbErrorSuffix suffix) {
    // db_strerror covers system codes such as EINVAL as well as Berkeley DB's own.
    const char* text = db_strerror(suffix.code);
    return msg << " bdb error: " << suffix.code << ' ' << (text != nullptr ? text : "");
}
