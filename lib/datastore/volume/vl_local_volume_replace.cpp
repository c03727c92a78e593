// A client store's taking back of a change the server refused: the stored record becomes the
// server's version, whatever the local merge rules would keep of the refused change.
#include "datastore/object/vl_datastore_object.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_local_volume_log.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_format.h"
#include "framework/value/vl_value.h"

using vl_local_volume::requester;
using vl_local_volume::volumeLog;

namespace {

bool isLocal(const VlRecordField& field) {
    return (field.getFlags() & vl_record::kFlagLocal) != 0;
}

// Copies every local field of `from` into `to`, at the same place: a local field whole (with its
// flags and revision), a synchronised sub-record by its local fields where `to` has that
// sub-record too. What only this computer knows (where a member's file lies, that it has a local
// copy, when the record was made) stays; everything the server keeps is the server's.
void keepLocalFields(const VlRecord& from, VlRecord& to) {
    for (uint32_t i = 0; i < from.fieldCount(); ++i) {
        const VlRecordField source = from.getFieldAt(i);
        if (isLocal(source)) {
            VlRecordField target = to.getOrCreateField(source.getName());
            if (source.getType() == vl_record::kKindRecord) {
                VlRecord whole;
                if (source.getSubrecord(whole)) {
                    target.setSubrecord(whole, source.getFlags());
                }
            } else {
                VlValue value;
                if (source.getValue(value)) {
                    target.setValue(value, source.getFlags());
                }
            }
            VlRevision revision;
            source.getRevision(revision);
            target.setRevision(revision);
            continue;
        }
        if (source.getType() != vl_record::kKindRecord) {
            continue;
        }
        const VlRecordField target = to.getField(source.getName());
        VlRecord fromSub(VlRecord::kUnbound);
        VlRecord toSub(VlRecord::kUnbound);
        if (target.isValid() && target.getType() == vl_record::kKindRecord &&
            source.openSubrecord(fromSub) && target.openSubrecord(toSub)) {
            keepLocalFields(fromSub, toSub);
        }
    }
}

}  // namespace

int32_t VlLocalVolume::replaceWithServerVersion(const VlAuthToken& token, VlRecord& incoming,
                                                VlRecord& stored, const VlPath& path,
                                                Transaction& txn) {
    VL_LOG(volumeLog(), kLogDebug2,
           requester(token) << u"taking back the server's version of " << path.getText());
    // The server's version merged into nothing takes every one of its synchronised fields, in
    // step; fields the refused change added (a membership, say) are not there to stay.
    VlRecord fresh;
    VlRecord::resolveConflicts(VlConflictContext{VlConflictContext::kSyncDownload, m_iVolumeId},
                               incoming, fresh);
    keepLocalFields(stored, fresh);
    const bool inSync = fresh.isInSync();
    VlDatastoreObject::setFs(fresh, inSync);
    VlDatastoreObject::setFs(incoming, inSync);
    stored.copyFrom(fresh);
    if (writeRecord(path, stored, txn.get()) != 0) {
        VL_LOG_AT(volumeLog(), kLogError,
                  requester(token) << u"replaceWithServerVersion: save failed.");
        return kFailure;
    }
    return kSuccess;
}
