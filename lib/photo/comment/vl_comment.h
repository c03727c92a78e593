// The small stored records of the photo model: a comment, a user's read position in the
// comments of one object, and a photo sent to the print cart.
#pragma once

#include <cstdint>
#include <string>

#include "datastore/object/vl_datastore_object.h"
#include "framework/path/vl_path.h"
#include "framework/value/vl_timestamp.h"

class VlDatastoreSession;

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

// How far the session's user has read the comments of one photo or album: the change id of the
// newest comment read. Each user has exactly one per object, stored under statusDsId.
// Registered as "VlCommentStatus" (parent "VlDatastoreObject"). Fields, all strict:
//   "chidLastRead" int64, "commentedObjPath" path, "containerPath" path.
class VlCommentStatus : public VlDatastoreObject {
  public:
    VlCommentStatus();
    // The read position of the session's user for the object, at statusDsId, chidLastRead 0.
    VlCommentStatus(const VlPath& containerPath, const VlPath& commentedObjPath,
                    const VlDatastoreSession& session);
    ~VlCommentStatus() override;

    void exchange(VlRecordExchange& ex) override;

    // <user's working DsId>/comment_status_<object's bucket>_<container leaf>_<object leaf>:
    // the user is the bucket of the session's base path.
    static VlPath statusDsId(const VlPath& containerPath, const VlPath& commentedObjPath,
                             const VlDatastoreSession& session);

    int64_t getChidLastRead() const { return m_iChidLastRead; }
    void setChidLastRead(int64_t chid) { m_iChidLastRead = chid; }
    const VlPath& getCommentedObjPath() const { return m_commentedObjPath; }
    const VlPath& getContainerPath() const { return m_containerPath; }

  private:
    int64_t m_iChidLastRead = 0;
    VlPath m_commentedObjPath;
    VlPath m_containerPath;
};

// One photo in the online print cart; the print-cart code fills and reads it. Registered as
// "VlIcePrintRequest" (parent "VlDatastoreObject"). Fields, all strict:
//   "status" uint, "photo_path" path, "dst_path" path, "width" uint, "height" uint.
class VlIcePrintRequest : public VlDatastoreObject {
  public:
    VlIcePrintRequest();
    ~VlIcePrintRequest() override;

    void exchange(VlRecordExchange& ex) override;

    uint32_t getStatus() const { return m_iStatus; }
    void setStatus(uint32_t status) { m_iStatus = status; }
    const VlPath& getPhotoPath() const { return m_photoPath; }
    void setPhotoPath(const VlPath& path) { m_photoPath = path; }
    const VlPath& getDstPath() const { return m_dstPath; }
    void setDstPath(const VlPath& path) { m_dstPath = path; }
    uint32_t getWidth() const { return m_iWidth; }
    uint32_t getHeight() const { return m_iHeight; }
    void setSize(uint32_t width, uint32_t height) {
        m_iWidth = width;
        m_iHeight = height;
    }

  private:
    uint32_t m_iStatus = 0;
    VlPath m_photoPath;
    VlPath m_dstPath;
    uint32_t m_iWidth = 0;
    uint32_t m_iHeight = 0;
};
