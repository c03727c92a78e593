// VlComment: one comment on a photo or an album.
#pragma once

#include <cstdint>
#include <string>

#include "datastore/object/vl_datastore_object.h"
#include "framework/path/vl_path.h"
#include "framework/value/vl_timestamp.h"

// One comment on a photo or an album, a member of the album's "comments" vector. Registered as
// "VlComment" (parent "VlDatastoreObject"). Record fields after the datastore object's, all
// strict (a missing or mistyped key fails the load with VlRecordException "exchange of <key>
// failed with status <1|2>"):
//   "authorId" uint, "authorName" string, "commentedObjPath" path, "containerPath" path,
//   "comment" string, "creationTime" time.
class VlComment : public VlDatastoreObject {
  public:
    // An empty comment, for loading.
    VlComment();
    // A new comment: the text with every '<' and '>' made a blank (so no markup survives),
    // written now (whole seconds), a member of the container's vector `vectorName` at `rank`
    // (the album's next comment number), and placed at the working DsId of the commented
    // object's bucket, below which the store gives it a unique DsId when it is first saved.
    VlComment(uint32_t authorId, const std::u16string& authorName, const VlPath& containerPath,
              const VlPath& commentedObjPath, const std::u16string& text,
              const std::u16string& vectorName, uint32_t rank);
    ~VlComment() override;

    void exchange(VlRecordExchange& ex) override;

    uint32_t getAuthorId() const { return m_iAuthorId; }
    const std::u16string& getAuthorName() const { return m_strAuthorName; }
    const VlPath& getCommentedObjPath() const { return m_commentedObjPath; }
    const VlPath& getContainerPath() const { return m_containerPath; }
    const std::u16string& getComment() const { return m_strComment; }
    const VlTimestamp& getCommentTime() const { return m_commentTime; }

  private:
    uint32_t m_iAuthorId = 0;
    std::u16string m_strAuthorName;
    VlPath m_commentedObjPath;
    VlPath m_containerPath;
    std::u16string m_strComment;
    VlTimestamp m_commentTime;
};
