// VlCommentStatus: how far a user has read the comments of one photo or album.
#pragma once

#include <cstdint>

#include "datastore/object/vl_datastore_object.h"
#include "framework/path/vl_path.h"

class VlDatastoreSession;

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
