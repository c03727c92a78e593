/*
 * Loads, saves and sets up a recipient's record of a received share. The granted rights go through
 * exchangePermset, which tolerates a missing or unreadable set where the time and the first three
 * flags do not. addToCollection derives the object's id from the collection's path, joins the
 * collection's vector and resets the state to a fresh, unread share.
 */
#include "datastore/collection/vl_received_share_info.h"

#include "datastore/collection/vl_collection_object.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/object/vl_map_field.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"

using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlReceivedShareInfo, VlDatastoreObject);

namespace {

constexpr const char* kPermsetKey = "permset";

}  // namespace

VlReceivedShareInfo::VlReceivedShareInfo() = default;

VlReceivedShareInfo::~VlReceivedShareInfo() = default;

void VlReceivedShareInfo::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    X::exchangeTime("recv_time", m_recvTime, ex);
    X::exchangeBool("unread", m_bUnread, ex);
    X::exchangeBool("notified", m_bNotified, ex);
    X::exchangeBool("hidden", m_bHidden, ex);
    X::exchangeOptionalBool("modified", m_bModified, false, vl_record::kKeepFlags, ex);
    exchangePermset(ex);
}

void VlReceivedShareInfo::exchangePermset(VlRecordExchange& ex) {
    if (ex.isLoading()) {
        static const VlObjectType permsetType(u"VlPermissionsSet");
        const VlRecordField field = ex.record->getField(kPermsetKey);
        if (!field.isValid() || !vl_map_field::readObjectEntry(field, permsetType, m_permset)) {
            m_permset = VlPermissionsSet();  // a failed load may have left part of a set
        }
        return;
    }
    VlRecordField field = ex.record->getField(kPermsetKey);
    if (!field.isValid()) {
        // An empty set creates no field, but a field that exists is still overwritten below;
        // otherwise rights since taken away would come back on the next load.
        if (m_permset.equals(VlPermissionsSet())) {
            return;
        }
        field = ex.record->getOrCreateField(kPermsetKey);
    }
    vl_map_field::writeObjectEntry(field, m_permset);
}

void VlReceivedShareInfo::addToCollection(const VlCollectionObject& collection, int32_t bucket) {
    const std::u16string leaf = collection.getPath().getLeaf();
    // The id follows from the bucket and the collection's leaf alone, so a second info for the
    // same pair gets the same id.
    const VlPath dsid = VlDsIdManager::instance().getRecvShareInfoDsId(bucket, leaf);
    const std::u16string infoLeaf = dsid.getLeaf();
    setObjDsId(&infoLeaf, dsid);
    addMembership(collection.getPath(), VlCollectionObject::kShareRecvInfo, 0);
    // Drops the part below a second: a share received at 12.7 s is stamped 12 s.
    m_recvTime = VlTimestamp{VlTimestamp::now().seconds, 0};
    m_bUnread = true;
    m_bNotified = false;
    m_bHidden = false;
    m_bModified = false;
}
