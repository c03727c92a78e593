/*
 * Answers whether a record describes a file group with a local member ready for a copy. The shared
 * test builds the object, walks its members through VlFileGroupMembers and asks the derived
 * class's memberReady about the local ones; a record that is no group, or whose load throws a
 * VlException, gives false.
 */
#include "datastore/query/vl_file_group_ops.h"

#include "datastore/object/vl_datastore_object.h"
#include "datastore/query/vl_file_group_members.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"

VL_REGISTER_OBJECT(VlCopyDestReady, VlTestOp);
VL_REGISTER_OBJECT(VlCopySourceReady, VlTestOp);

bool VlFileGroupTestOp::test(const VlRecord& record) const {
    bool ready = false;
    try {
        const std::unique_ptr<VlDatastoreObject> object =
            VlDatastoreObject::createFromRecord(&record);
        const auto* group = dynamic_cast<const VlFileGroupMembers*>(object.get());
        if (group == nullptr) {
            return false;
        }
        group->walkMembers([&](const VlFileGroupMemberInfo& member) {
            // Each visit overwrites ready, and returning false on the first hit ends the walk, so
            // a later member cannot reset it.
            ready = member.local && memberReady(member);
            return !ready;
        });
    } catch (const VlException&) {
        return false;  // logged where it was raised; a record that does not load is no group
    }
    return ready;
}

bool VlCopyDestReady::memberReady(const VlFileGroupMemberInfo& member) const {
    return !member.presentOnServer && member.hasSourceFilePath;
}

bool VlCopySourceReady::memberReady(const VlFileGroupMemberInfo& member) const {
    return member.presentOnServer && member.hasPendingCopyDestination;
}
