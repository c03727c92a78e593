// The field-by-field merge of a record over a stored version of itself: local saves keep only
// the fields the program changed, sync uploads and downloads decide by field revisions.
#include "framework/record/vl_record_merge.h"

#include <cstring>
#include <string>

#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_block.h"
#include "framework/value/vl_value.h"

using namespace vl_record;

namespace {

VlLogger* conflictLogger() {
    // The local static is initialized on the first call, which C++ makes thread-safe, so no logger
    // is looked up while globals are still being constructed. Later calls only return the cached
    // pointer.
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"framework.record.conflicts");
    return s_log;
}

// Volume 0 marks a change that no volume has stamped yet. bump() puts the merging volume's id
// there, so an accepted dirty field is clean in TO as long as that id is not 0.
bool isDirty(const VlRevision& rev) {
    return rev.currentVolume == 0;
}

bool has(uint8_t flags, uint8_t bit) {
    return (flags & bit) != 0;
}

// Holds after an accepted clean download, which sets both pairs to the same values, and stops
// holding once a local save bumps the current pair.
bool masterIsCurrent(const VlRevision& rev) {
    return rev.masterVolume == rev.currentVolume && rev.masterNumber == rev.currentNumber;
}

// The reason points at a string literal, so it can be copied into a VlMergeDecision and kept
// without owning anything.
struct Verdict {
    bool accepted;
    const char16_t* reason;
};

// A clean field is refused even when its value differs from TO's, so saving a stale copy cannot
// undo what was stored in the meantime. The manual flags are tested first and therefore win over a
// dirty field.
Verdict decideLocalSave(const VlMergeSide& from, const VlMergeSide* to) {
    if (has(from.flags, kFlagManuallyResolved)) {
        return {false, u"memory is manually resolved"};
    }
    if (to != nullptr && has(to->flags, kFlagManuallyResolved)) {
        return {false, u"server is manually resolved"};
    }
    if (isDirty(from.rev)) {
        return {true, u"dirty"};
    }
    return {false, u"not dirty"};
}

// FROM is the client and TO the server. The order of the tests is the rule: a local client field
// stays out whatever else it carries, and a manually resolved client field wins before the
// server's flags are looked at.
Verdict decideUpload(const VlMergeSide& from, const VlMergeSide* to) {
    if (has(from.flags, kFlagLocal)) {
        return {false, u"client is local"};
    }
    if (has(from.flags, kFlagManuallyResolved)) {
        return {true, u"client is manually resolved"};
    }
    // A dirty field has current volume 0, so it must be settled before the comparisons below,
    // which would take that 0 for a real volume.
    if (isDirty(from.rev)) {
        if (to != nullptr && has(to->flags, kFlagManuallyResolved)) {
            return {false, u"server is manually resolved"};
        }
        return {true, u"dirty"};
    }
    if (to == nullptr) {
        return {true, u"not on server"};
    }
    if (has(to->flags, kFlagManuallyResolved)) {
        return {true, u"server is manually resolved"};
    }
    if (has(to->flags, kFlagLocal)) {
        return {false, u"server is local"};
    }
    const VlRevision& f = from.rev;
    const VlRevision& t = to->rev;
    if (masterIsCurrent(f)) {
        return {false, u"client is unchanged"};
    }
    // Written as master/current: a client field downloaded as 7.3/7.3 and then saved on volume 9
    // is 7.3/9.4. A server still at current 7.3 has not moved since, so the change goes in.
    if (f.masterVolume == t.currentVolume && f.masterNumber == t.currentNumber) {
        return {true, u"client is based on server and made a change"};
    }
    // If the server has meanwhile gone to 5.4, the same client field 7.3/9.4 is refused here, and
    // the change that reached the server first stands.
    if (f.currentVolume != t.currentVolume) {
        return {false, u"client is older than server (different master volume)"};
    }
    // After 9.4 was uploaded, the server's current pair is 9.4 while the client's master is still
    // 7.3. A further save gives 9.5, and 5 > 4 accepts it; sending 9.4 again is refused.
    if (f.currentNumber > t.currentNumber) {
        return {true, u"server is based on client volume and client version is newer"};
    }
    return {false, u"server is based on client volume and client version is not newer"};
}

// The mirror of decideUpload(): FROM is the server and TO the client. Local and manually resolved
// fields on either side are ruled out before revisions are compared.
Verdict decideDownload(const VlMergeSide& from, const VlMergeSide* to) {
    if (has(from.flags, kFlagLocal)) {
        return {false, u"server is local"};
    }
    if (has(from.flags, kFlagManuallyResolved)) {
        return {false, u"server is manually resolved"};
    }
    if (isDirty(from.rev)) {
        if (to != nullptr && has(to->flags, kFlagManuallyResolved)) {
            return {false, u"server is manually resolved"};
        }
        return {true, u"dirty"};
    }
    if (to == nullptr) {
        return {true, u"not on client"};
    }
    if (has(to->flags, kFlagManuallyResolved)) {
        return {false, u"client is manually resolved"};
    }
    if (has(to->flags, kFlagLocal)) {
        return {false, u"client is local"};
    }
    const VlRevision& f = from.rev;
    const VlRevision& t = to->rev;
    // The client already started from this server version. With the server at 7.3 and the client
    // at 7.3/9.4, accepting would wipe out change 9.4 before it could be uploaded.
    if (t.masterVolume == f.currentVolume && t.masterNumber == f.currentNumber) {
        return {false, u"sync re-download"};
    }
    // Another volume's change replaces the client's value even if the client has one of its own:
    // server 5.4 over client 7.3/9.4 is accepted, which agrees with the refusal of that pair in
    // decideUpload().
    if (t.currentVolume != f.currentVolume) {
        return {true, u"sync download of change from different client"};
    }
    // Equality counts as newer on purpose: it is the client's own upload coming back, and
    // accepting it moves the master pair up to 9.4. With the client already at 9.5, server version
    // 9.4 is refused so that it does not roll the client back.
    if (f.currentNumber >= t.currentNumber) {
        return {true, u"sync download of latest client version"};
    }
    return {false, u"sync download of old client version"};
}

// A fresh change stamped by the merging volume.
VlRevision bump(VlRevision rev, bool toHasField, uint32_t volumeId) {
    // `rev` is TO's revision, not FROM's. Its master pair stays, so a later upload can still tell
    // which server version the change was based on: 7.3/7.3 saved on volume 9 becomes 7.3/9.4.
    if (toHasField) {
        ++rev.currentNumber;
    } else {
        // A field new to TO has no server version behind it, so it starts at 0.0/9.1 for volume 9.
        rev.masterVolume = 0;
        rev.masterNumber = 0;
        rev.currentNumber = 1;
    }
    rev.currentVolume = volumeId;
    return rev;
}

std::u16string revisionText(const VlRevision& rev) {
    VlLogMsg msg;
    msg << rev.masterVolume << u'.' << rev.masterNumber << u'.' << rev.currentVolume << u'.'
        << rev.currentNumber;
    return msg.str();
}

}  // namespace

// Works in two steps: the mode's rule gives a verdict, then the new revision is derived from TO's.
// Nothing is changed here; RecordMerger::mergeField() applies the decision.
VlMergeDecision decideMergeField(int mode, uint32_t volumeId, const VlMergeSide& from,
                                 const VlMergeSide* to) {
    // An unlisted mode keeps this verdict and so rejects the field, leaving TO as it is.
    Verdict verdict{false, u"unknown"};
    switch (mode) {
        case VlConflictContext::kLocalSave:
        case VlConflictContext::kServerLocalSave:
            verdict = decideLocalSave(from, to);
            break;
        case VlConflictContext::kSyncUpload:
            verdict = decideUpload(from, to);
            break;
        case VlConflictContext::kSyncDownload:
            verdict = decideDownload(from, to);
            break;
        default:
            break;
    }
    VlMergeDecision decision;
    decision.accepted = verdict.accepted;
    decision.reason = verdict.reason;
    decision.newRevision = to != nullptr ? to->rev : VlRevision();
    if (!decision.accepted) {
        const bool pinned = has(from.flags, kFlagManuallyResolved) ||
                            (to != nullptr && has(to->flags, kFlagManuallyResolved));
        const bool saving = mode == VlConflictContext::kLocalSave ||
                            mode == VlConflictContext::kServerLocalSave ||
                            mode == VlConflictContext::kSyncUpload;
        // Downloads are left out because they are not saves, and clean fields because refusing
        // them loses no edit.
        decision.droppedChange = saving && pinned && isDirty(from.rev);
        return decision;
    }
    VlRevision& rev = decision.newRevision;
    // A dirty field is stamped in a sync too, since its own current volume of 0 must not be copied
    // into TO as a revision.
    const bool fresh = mode == VlConflictContext::kLocalSave ||
                       mode == VlConflictContext::kServerLocalSave || isDirty(from.rev);
    if (fresh) {
        rev = bump(rev, to != nullptr, volumeId);
    } else if (mode == VlConflictContext::kSyncUpload) {
        // Only the current pair is taken over; TO keeps its master pair. The client's next upload
        // is then compared with this current pair.
        rev.currentVolume = from.rev.currentVolume;
        rev.currentNumber = from.rev.currentNumber;
    } else {
        // Both pairs become the server's current one, which makes the field unchanged for
        // masterIsCurrent() until the next local save.
        rev.masterVolume = from.rev.currentVolume;
        rev.masterNumber = from.rev.currentNumber;
        rev.currentVolume = from.rev.currentVolume;
        rev.currentNumber = from.rev.currentNumber;
    }
    return decision;
}

namespace {

// One level of the merge: FROM's fields over TO's, in name order.
class RecordMerger {
  public:
    RecordMerger(const VlConflictContext& context, int depth)
        : m_context(context), m_depth(depth), m_indent(4 * static_cast<size_t>(depth), u' ') {}

    // The changes this level and the levels below dropped (VlMergeDecision::droppedChange).
    uint32_t dropped() const { return m_dropped; }

    // Walks both field lists once, side by side, which works only because both are in strcmp
    // order. FROM {a, c} over TO {b, c}: a is missing and, if accepted, created at 0, t becomes 1,
    // b is skipped, and c matches at index 2.
    void merge(const VlRecord& from, VlRecord& to) {
        // TO's own type is never replaced; FROM's only fills a gap.
        if (to.getObjectType().empty() && !from.getObjectType().empty()) {
            to.setObjectType(from.getObjectType());
        }
        uint32_t t = 0;
        const uint32_t fromCount = from.fieldCount();
        for (uint32_t f = 0; f < fromCount; ++f) {
            const VlRecordField source = from.getFieldAt(f);
            const char* name = source.getName();
            // The count is read again on each pass because mergeField() may have added a field to
            // TO.
            for (; t < to.fieldCount(); ++t) {
                const VlRecordField only = to.getFieldAt(t);
                if (std::strcmp(only.getName(), name) >= 0) {
                    break;
                }
                line(kLogDebug2, only.getName(), u"skipped because not in FROM");
            }
            VlRecordField target;
            if (t < to.fieldCount() && std::strcmp(to.getFieldAt(t).getName(), name) == 0) {
                target = to.getFieldAt(t);
                ++t;
            }
            mergeField(source, target, to, t);
        }
        // Fields that only TO has are logged and left alone: a field missing from FROM does not
        // mean a deletion.
        for (; t < to.fieldCount(); ++t) {
            line(kLogDebug2, to.getFieldAt(t).getName(), u"skipped because not in FROM");
        }
    }

  private:
    // `target` is invalid when TO lacks the field; it is then created at `position`, which
    // moves past it.
    void mergeField(const VlRecordField& source, VlRecordField target, VlRecord& to,
                    uint32_t& position) {
        const std::string name = source.getName();
        VlMergeSide from{source.getFlags(), {}};
        source.getRevision(from.rev);
        VlMergeSide toSide;
        if (target.isValid()) {
            toSide.flags = target.getFlags();
            target.getRevision(toSide.rev);
        }
        const VlMergeDecision decision = decideMergeField(m_context.mode, m_context.volumeId, from,
                                                          target.isValid() ? &toSide : nullptr);
        if (!decision.accepted) {
            line(kLogDebug2, name.c_str(), u"rejected because ", decision.reason);
            m_dropped += decision.droppedChange ? 1 : 0;
        } else {
            line(kLogDebug2, name.c_str(), u"accepted because ", decision.reason);
            // Without this test revisionText() would build its string for every accepted field,
            // because arguments are evaluated before line() checks the level.
            if (logs(kLogDebug3)) {
                line(kLogDebug3, name.c_str(), u"    new info is ",
                     revisionText(decision.newRevision));
            }
            // The field is created only once accepted, so a refused one leaves no empty field in
            // TO. `position` is merge()'s own index; without the step it would point at the new
            // field instead of TO's next one.
            if (!target.isValid()) {
                line(kLogDebug3, name.c_str(), u"    field does not exist, creating");
                target = to.createField(name.c_str(), position);
                ++position;
            }
            storeValue(source, target);
            target.setRevision(decision.newRevision);
        }
        // Runs after a rejection too: a record field may be clean itself while fields inside it
        // are dirty, and those are decided one by one.
        recurse(source, target, name.c_str());
    }

    void storeValue(const VlRecordField& source, VlRecordField& target) {
        const char* name = source.getName();
        // The content is not copied here. recurse() merges FROM's inner fields into the new
        // subrecord, each with its own decision and revision.
        if (source.getType() == kKindRecord) {
            target.makeSubrecord(kNewTocSlots);
            target.setFlags(source.getFlags());
            line(kLogDebug3, name, u"    new value is a subrecord");
            return;
        }
        VlValue value;
        source.getValue(value);
        target.setValue(value, source.getFlags());
        if (logs(kLogDebug3)) {
            std::u16string text;
            valueAsDumped(value).dump(text);
            line(kLogDebug3, name, u"    new value is ", text);
        }
    }

    void recurse(const VlRecordField& source, const VlRecordField& target, const char* name) {
        // The target is still invalid when FROM's field was refused and TO has none, so there is
        // nothing to merge into.
        if (!source.isValid() || !target.isValid()) {
            line(kLogDebug3, name, u"- not recursing into because TO or FROM field is invalid");
            return;
        }
        VlRecord fromSub(VlRecord::kUnbound);
        VlRecord toSub(VlRecord::kUnbound);
        // The kinds can differ when FROM's field was refused, for example a record that lost
        // against a string in TO.
        if (source.getType() != kKindRecord || target.getType() != kKindRecord ||
            !source.openSubrecord(fromSub) || !target.openSubrecord(toSub)) {
            line(kLogDebug3, name,
                 u"- not recursing into because TO or FROM field is not a record ");
            return;
        }
        // A local field keeps its whole subtree out of a sync, even inner fields that carry no
        // local flag. Local saves still go into it.
        const bool syncing = m_context.mode == VlConflictContext::kSyncUpload ||
                             m_context.mode == VlConflictContext::kSyncDownload;
        if (syncing && (has(source.getFlags(), kFlagLocal) || has(target.getFlags(), kFlagLocal))) {
            line(kLogDebug3, name, u"- not recursing into because TO or FROM field is local ");
            return;
        }
        line(kLogDebug3, name, u"recursing");
        RecordMerger inner(m_context, m_depth + 1);
        inner.merge(fromSub, toSub);
        m_dropped += inner.dropped();
    }

    // A higher level is more verbose, so a logger set to debug3 also writes the debug2 lines.
    static bool logs(int level) { return conflictLogger()->getLevel() >= level; }

    // The pieces are joined only when the line is written: a merge runs for every record saved
    // or synced, and at the shipped level its lines cost nothing.
    template <typename... Pieces>
    void line(int level, const char* name, const Pieces&... pieces) const {
        if (!logs(level)) {
            return;
        }
        VlLogMsg text;
        ((text << m_indent << name << u": ") << ... << pieces);
        conflictLogger()->log(level, text.view());
    }

    // Held by reference and shared by the mergers of all levels, so the context must outlive the
    // merge.
    const VlConflictContext& m_context;
    const int m_depth;
    const std::u16string m_indent;
    uint32_t m_dropped = 0;
};

}  // namespace

// Changes TO in place and returns the number of dropped changes over all levels. A refused field
// raises no error, so the caller learns of a lost edit only from this count.
uint32_t VlRecord::resolveConflicts(const VlConflictContext& context, const VlRecord& from,
                                    VlRecord& to) {
    // A separate slot: merging a record into a view of itself must not read bytes it changes.
    const VlRecord incoming(from);
    VlLogger* log = conflictLogger();
    VL_LOG(log, kLogDebug2, u"*** begin conflict resolution ***");
    VL_LOG(log, kLogDebug2, u"  type: " << context.mode);
    VL_LOG(log, kLogDebug2, u"vol-id: " << context.volumeId);
    // Whole records are dumped one level further down: at debug2 a sync of many records would
    // spend more time writing them than merging.
    VL_LOG(log, kLogDebug3, u"  FROM: " << &incoming);
    VL_LOG(log, kLogDebug3, u"    TO: " << static_cast<const VlRecord*>(&to));
    RecordMerger merger(context, 0);
    merger.merge(incoming, to);
    VL_LOG(log, kLogDebug3, u"    TO: " << static_cast<const VlRecord*>(&to));
    VL_LOG(log, kLogDebug2, u"*** end conflict resolution ***");
    return merger.dropped();
}
