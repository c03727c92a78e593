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
// Of what each payer paid, the bytes that lie in what the record's tombstone keeps (its
// memberships, say), which stay paid for by her once the record is removed; the rest of what
// she paid goes back to her then. Of the same form, beside "paidBy"; never more for a payer than
// "paidBy" says she paid. What a tombstone holds beyond these shares is its creator's as far as
// she paid for the record, and the payers' past that (a record without the field, every record
// from before it, keeps nothing of theirs otherwise).
inline constexpr const char* kPaidKeptField = "paidKept";
using Payers = std::map<int32_t, int64_t>;
// An account's payers (the field `field`, kPaidByField or kPaidKeptField) with what each paid
// (more than 0); empty without an account.
Payers paidBy(const VlRecord& record, const char* field = kPaidByField);
// Writes the account anew: none at all when `payers` is empty.
void putPaidBy(VlRecord& record, const Payers& payers, const char* field = kPaidByField);
// Whether the record's account is exactly the one putPaidBy writes for `payers`: nothing else
// stands under its name (the account's own bytes are charged to no one, so a save must not
// bring any of its own there).
bool holdsPaidBy(const VlRecord& record, const Payers& payers, const char* field = kPaidByField);
// The bytes a stored record is charged: its stored form's size, or, when it carries accounts,
// the size of its stored form without the accounts' fields, so that writing an account moves
// no count. A function of the stored bytes alone: a count kept save by save and one made from
// what the store holds agree.
int64_t chargedSize(const VlRecord& record);

// "<root working DsId>/vol_ids_<user>_<period>": a serial counter of the volume ids handed to
// the user's programs in the period numbered `period`.
VlPath volumeIdsPath(int32_t user, uint64_t period);

// "<root working DsId>/usage_counted": written once the store's record bytes and quota usages
// were counted from what it holds (VlLocalVolume::countStoredUsage). Type "VlUsageCounted"
// (below VlDatastoreObject), flags 12, "version" (uint) the way they were counted: a mark of
// another version (or none) has the store counted again (version 2: tombstones keep only the
// parts of their memberships that decide who reads them).
inline constexpr uint32_t kCountedVersion = 2;
VlPath countedMarkPath();
VlRecord countedMarkRecord();
bool isCurrentMark(const VlRecord& mark);
// Whether `path` is a user's record bytes count (recordBytesPath).
bool isRecordBytesPath(const VlPath& path);

}  // namespace vl_user_usage
