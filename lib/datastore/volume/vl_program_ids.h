// Which user's program each volume id was handed to, and what a record's name in a bucket says
// about whose program writes there.
#pragma once

#include <cstdint>

#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"

namespace vl_program_ids {

// The record in which the server keeps the user whose program got `volumeId`:
// "<root working DsId>/vol_owner_<volume id>", written when the id is handed out, before the
// program hears it.
VlPath ownerPath(uint32_t volumeId);
// That record: type "VlVolumeOwner" (below VlDatastoreObject), flags 12 (never synced), the
// user's id in "owner".
VlRecord ownerRecord(uint32_t volumeId, int32_t user);
// The user an owner record names; -1 for a record that names none.
int32_t ownerOf(const VlRecord& record);

// Where a server store records that it derived the owners of the volume ids an earlier server
// handed out without keeping them, and up to which id ("vid" of the record):
// "<root working DsId>/vol_owners_derived".
VlPath derivedMarkPath();
VlRecord derivedMarkRecord(uint32_t upTo);

// What the unique part of a DsId says about who writes there.
struct Place {
    enum Kind {
        // No unique part: the store gives the record an id of its own.
        kStoreFills,
        // "<digits>_<rest>": an id or a fixed name of the program with that volume id (the
        // bucket's fixed names "0_root_album" and "00_global_photos_prefs" read as volume id 0,
        // which no program gets).
        kProgram,
        // Any other name (the fixed names of the owner's own records, "quota", "acl_...",
        // "..._chid", among them): the bucket owner's alone.
        kFree,
    };
    Kind kind = kFree;
    // kProgram: the volume id; 0 when the digits are no 32-bit number (nobody's program).
    uint32_t volumeId = 0;
};
// The place of `path`; kFree for a path that is no DsId.
Place placeOf(const VlPath& path);

}  // namespace vl_program_ids
