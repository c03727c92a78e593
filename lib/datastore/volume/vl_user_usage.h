// What a serving store keeps of each user's share of it beside her files: the bytes her
// records hold, and how many volume ids her programs were handed.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"

namespace vl_user_usage {

// A record of the server's own bookkeeping at "<root working DsId>/<name>": of `type`, flags 12
// (never synced).
VlPath rootPath(const std::u16string& name);
VlRecord bookkeepingRecord(const VlPath& path, const char16_t* type);

// "<root working DsId>/rec_bytes_<user>": the bytes of records counted to the user, as their
// stored forms measure (VlLocalVolume::chargeRecordBytes: what her saves grew, less what was
// given back). Type "VlRecordBytes" (below VlDatastoreObject), flags 12 (never synced), the
// count in "bytes" (int64). Written in the transaction of each save and removal.
VlPath recordBytesPath(int32_t user);
VlRecord recordBytesRecord(int32_t user, int64_t bytes);
// The count a record of that form holds; 0 for one that holds none.
int64_t bytesOf(const VlRecord& record);

// A stored record's bytes are charged to its creator, except what other users grew it by: each
// of those pays for her growth until the record gives it back (VlLocalVolume::chargeRecordBytes).
// The service's account of them is the record's top-level field "paidBy", flagged local so that
// it never leaves the service: a sub-record of one int64 field per payer, named by her user id
// in decimal. A record without it (every record of a store from before it) is its creator's
// alone.
inline constexpr const char* kPaidByField = "paidBy";
using Payers = std::map<int32_t, int64_t>;
// The account's payers with what each paid (more than 0); empty without an account.
Payers paidBy(const VlRecord& record);
// Writes the account anew: none at all when `payers` is empty.
void putPaidBy(VlRecord& record, const Payers& payers);
// Whether the record's account is exactly the one putPaidBy writes for `payers`: nothing else
// stands under its name (the account's own bytes are charged to no one, so a save must not
// bring any of its own there).
bool holdsPaidBy(const VlRecord& record, const Payers& payers);
// The bytes a stored record is charged: its stored form's size, or, when it carries an account,
// the size of its stored form without the account's field, so that writing the account moves
// no count. A function of the stored bytes alone: a count kept save by save and one made from
// what the store holds agree.
int64_t chargedSize(const VlRecord& record);

// "<root working DsId>/vol_ids_<user>_<period>": a serial counter of the volume ids handed to
// the user's programs in the period numbered `period`.
VlPath volumeIdsPath(int32_t user, uint64_t period);

// "<root working DsId>/usage_counted": written once the store's record bytes and quota usages
// were counted from what it holds (VlLocalVolume::countStoredUsage). Type "VlUsageCounted"
// (below VlDatastoreObject), flags 12, "version" (uint) the way they were counted: a mark of
// another version (or none) has the store counted again.
inline constexpr uint32_t kCountedVersion = 1;
VlPath countedMarkPath();
VlRecord countedMarkRecord();
bool isCurrentMark(const VlRecord& mark);
// Whether `path` is a user's record bytes count (recordBytesPath).
bool isRecordBytesPath(const VlPath& path);

}  // namespace vl_user_usage
