// The records of the crash test, shared by the writer program and the test that checks what it
// left: a counter record and the records numbered by it.
#pragma once

#include <cstdint>
#include <string>

#include "datastore/tests/bdb_test_support.h"

namespace vl_bdb_crash {

inline const std::u16string kCounterPath = u"/vl/5/counter";
constexpr int kTxnRecords = 5;

// The counter holds the last change id handed out in "n"; it carries no "ch" of its own.
inline VlRecord counterRecord(int64_t n) {
    VlRecord record;
    record.setObjectType(VlObjectType(u"VlTestCounter.VlDatastoreObject"));
    record.getOrCreateField("p").setPath(VlPath(kCounterPath));
    record.getOrCreateField("n").setInt64(n);
    return record;
}

// A record saved alone, and the records of the five-record transaction that starts at `first`.
inline std::u16string singlePath(int64_t ch) {
    return u"/vl/5/s/" + osUtf8ToWide(std::to_string(ch));
}
inline std::u16string txnPath(int64_t first, int index) {
    return u"/vl/5/t/" + osUtf8ToWide(std::to_string(first)) + u"/" +
           osUtf8ToWide(std::to_string(index));
}

// The exact record stored under a path with its change id (300 payload bytes).
inline VlRecord crashRecord(const std::u16string& path, int64_t ch) {
    return vl_bdb_test::dsRecord(path, ch, u"VlTestObject.VlDatastoreObject", 300);
}

}  // namespace vl_bdb_crash
