// The file-group operators: a file group with a local member that is ready to be copied in
// (VlCopyDestReady) or out (VlCopySourceReady).
#pragma once

#include <memory>

#include "datastore/query/vl_test_op.h"

struct VlFileGroupMemberInfo;

// Both build the datastore object of the record (VlDatastoreObject::createFromRecord) and walk
// its members through VlFileGroupMembers. A record whose object is not a datastore object, does
// not implement the interface, or does not load, fails. Only local members count. The built
// object is deleted before the test returns.
//
// Record form: the type only (no keys of their own).
class VlFileGroupTestOp : public VlTestOp {
  public:
    bool test(const VlRecord& record) const override;

  protected:
    // The decision for one local member.
    virtual bool memberReady(const VlFileGroupMemberInfo& member) const = 0;
};

// A local member that is not PresentOnServer and has a SourceFilePath.
class VlCopyDestReady : public VlFileGroupTestOp {
  public:
    std::unique_ptr<VlTestOp> clone() const override { return std::make_unique<VlCopyDestReady>(); }

  protected:
    bool memberReady(const VlFileGroupMemberInfo& member) const override;
};

// A local member that is PresentOnServer and has a CopyDestinations entry still false.
class VlCopySourceReady : public VlFileGroupTestOp {
  public:
    std::unique_ptr<VlTestOp> clone() const override {
        return std::make_unique<VlCopySourceReady>();
    }

  protected:
    bool memberReady(const VlFileGroupMemberInfo& member) const override;
};
