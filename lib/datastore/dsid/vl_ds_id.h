// VlDsId: parsing and validation of DsIds, the names of stored objects.
#pragma once

#include <cstdint>
#include <string>

class VlPath;

// A DsId reads  prefix "/" bucket [ "/" unique ]  where the prefix is VlDsIdManager's (by
// default /vl), the bucket a decimal 32-bit number other than 0 and -1, and the unique part one
// or more of a-z, 0-9 and "_" (so a DsId has at most one component below its bucket).
//
// The parse works on the path's text. It never throws: each rejection is logged at level 5 (or
// the level its caller names) on "datastore.dsid_manager" with the source location and the
// reason. Thread-safe once the
// manager is configured.
class VlDsId {
  public:
    struct Parse {
        bool valid = false;
        int32_t bucket = -1;              // set once the bucket text parsed
        std::u16string unique;            // set only for a valid DsId
        const char16_t* error = nullptr;  // the rejection text; nullptr for a valid DsId
    };

    static Parse parse(const VlPath& dsid);
    // The same, its rejection logged at `rejectionLevel` (a caller that tells the refusal in a
    // line of its own).
    static Parse parse(const VlPath& dsid, int rejectionLevel);

    static bool isValid(const VlPath& dsid);
    // The bucket, -1 when it did not parse (a good bucket with a bad unique part still counts).
    static int32_t getBucketId(const VlPath& dsid);
    // No unique part was found (also true for most invalid DsIds).
    static bool hasNoUniquePart(const VlPath& dsid);
};
