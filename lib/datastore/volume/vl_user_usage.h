// What a serving store keeps of each user's share of it beside her files: the bytes her
// records hold, and how many volume ids her programs were handed.
#pragma once

#include <cstdint>

#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"

namespace vl_user_usage {

// "<root working DsId>/rec_bytes_<user>": the bytes the records the user created hold in the
// store, as their stored forms measure. Type "VlRecordBytes" (below VlDatastoreObject), flags
// 12 (never synced), the count in "bytes" (int64). Written in the transaction of each save.
VlPath recordBytesPath(int32_t user);
VlRecord recordBytesRecord(int32_t user, int64_t bytes);
// The count a record of that form holds; 0 for one that holds none.
int64_t bytesOf(const VlRecord& record);

// "<root working DsId>/vol_ids_<user>": a serial counter of the volume ids handed to the user's
// programs.
VlPath volumeIdsPath(int32_t user);

}  // namespace vl_user_usage
