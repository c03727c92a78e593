/*
 * Stores a user's read position for one photo or album under a DsId that is derived rather than
 * allotted, so the same user, container and object lead back to the same record. The constructor
 * with paths gets that DsId from statusDsId, and exchange carries the fields between object and
 * record in either direction.
 */
#include "photo/comment/vl_comment_status.h"

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlCommentStatus, VlDatastoreObject);

namespace {

int32_t statusBucketOf(const VlPath& path) {
    return static_cast<int32_t>(path.getBucketId());
}

}  // namespace

VlCommentStatus::VlCommentStatus() = default;

VlCommentStatus::VlCommentStatus(const VlPath& containerPath, const VlPath& commentedObjPath,
                                 const VlDatastoreSession& session)
    : m_commentedObjPath(commentedObjPath), m_containerPath(containerPath) {
    const VlPath dsid = statusDsId(containerPath, commentedObjPath, session);
    // The name repeats the last part of the DsId, so both have to come from the same path.
    const std::u16string name = dsid.getLeaf();
    setObjDsId(&name, dsid);
}

VlCommentStatus::~VlCommentStatus() = default;

void VlCommentStatus::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    X::exchange("chidLastRead", m_iChidLastRead, ex);
    X::exchange("commentedObjPath", m_commentedObjPath, ex);
    X::exchange("containerPath", m_containerPath, ex);
}

VlPath VlCommentStatus::statusDsId(const VlPath& containerPath, const VlPath& commentedObjPath,
                                   const VlDatastoreSession& session) {
    // The user's bucket goes before the object's. Of the container just the leaf is passed, so its
    // bucket has no part in the DsId.
    return VlDsIdManager::instance().getCommentStatusDsId(
        statusBucketOf(session.getPath()), statusBucketOf(commentedObjPath),
        containerPath.getLeaf(), commentedObjPath.getLeaf());
}
