/*
 * Builds new comments and maps them to their stored record. The constructor prepares text, time,
 * membership and a working DsId in memory, and saving is left to the caller.
 */
#include "photo/comment/vl_comment.h"

#include "datastore/dsid/vl_ds_id_manager.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlComment, VlDatastoreObject);

namespace {

int32_t bucketOf(const VlPath& path) {
    return static_cast<int32_t>(path.getBucketId());
}

}  // namespace

VlComment::VlComment() = default;

VlComment::VlComment(uint32_t authorId, const std::u16string& authorName,
                     const VlPath& containerPath, const VlPath& commentedObjPath,
                     const std::u16string& text, const std::u16string& vectorName, uint32_t rank)
    : m_iAuthorId(authorId),
      m_strAuthorName(authorName),
      m_commentedObjPath(commentedObjPath),
      m_containerPath(containerPath),
      m_strComment(text) {
    // Each character is replaced in place, so the length stays the same: "a<b>c" becomes "a b c".
    for (char16_t& c : m_strComment) {
        if (c == u'<' || c == u'>') {
            c = u' ';
        }
    }
    m_commentTime.seconds = VlTimestamp::now().seconds;
    addMembership(containerPath, vectorName, rank);
    // The bucket comes from the commented object, while the membership above belongs to the
    // container.
    setObjDsId(nullptr, VlDsIdManager::instance().getCommentDsId(bucketOf(commentedObjPath)));
}

VlComment::~VlComment() = default;

void VlComment::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    X::exchange("authorId", m_iAuthorId, ex);
    X::exchangeString("authorName", m_strAuthorName, ex);
    X::exchange("commentedObjPath", m_commentedObjPath, ex);
    X::exchange("containerPath", m_containerPath, ex);
    X::exchangeString("comment", m_strComment, ex);
    // Stored under "creationTime" although the member is m_commentTime; changing a key would make
    // existing records fail to load.
    X::exchange("creationTime", m_commentTime, ex);
}
