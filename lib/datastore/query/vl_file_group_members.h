// VlFileGroupMembers: how the file-group test operators see the member files of a stored
// object, without depending on the volume layer that defines file groups.
#pragma once

#include <functional>
#include <string>

// What the operators need to know of one member file.
struct VlFileGroupMemberInfo {
    std::u16string key;
    // The member came from the group's local map (not from its global map).
    bool local = false;
    // PresentOnServer: the file's data is on the server.
    bool presentOnServer = false;
    // The member has a SourceFilePath: its data is still to be copied from a local file.
    bool hasSourceFilePath = false;
    // One of its CopyDestinations entries still holds false: a copy remains to be made.
    bool hasPendingCopyDestination = false;
};

// Implemented, beside VlDatastoreObject, by the file group of the volume layer (a registered
// datastore object class); the operators build the object from a record and look for this
// interface. The walk order is the group's own; the operators decide on the local members
// only, whatever the order.
class VlFileGroupMembers {
  public:
    virtual ~VlFileGroupMembers() = default;

    // Calls `visit` once per member until it returns false or the members end. The object is
    // not changed; `visit` must not change it either.
    virtual void walkMembers(
        const std::function<bool(const VlFileGroupMemberInfo&)>& visit) const = 0;
};
