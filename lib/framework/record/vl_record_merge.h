// The per-field decision of the record conflict merge (VlRecord::resolveConflicts), exposed so
// the rules can be checked on their own.
#pragma once

#include <cstdint>

#include "framework/record/vl_record_field.h"

// What the decision reads of one side's field.
struct VlMergeSide {
    uint8_t flags = 0;
    VlRevision rev;
};

struct VlMergeDecision {
    bool accepted = false;
    const char16_t* reason = u"unknown";
    // The revision the merged field gets (TO's own when rejected).
    VlRevision newRevision;
    // A change of FROM's (a dirty field) that a manual resolution (flag 4 on either side) keeps
    // out in a local save or a sync upload: whoever saved it must hear that it was not saved.
    bool droppedChange = false;
};

// Decides whether FROM's field wins over TO's (`to` null when TO has no such field) in `mode`
// (VlConflictContext), and the new revision of an accepted field, which the merging volume
// `volumeId` stamps when it is a fresh change.
VlMergeDecision decideMergeField(int mode, uint32_t volumeId, const VlMergeSide& from,
                                 const VlMergeSide* to);
