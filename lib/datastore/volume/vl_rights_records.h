// Records that carry rights: who may read or write a bucket, who a collection is shared with,
// which requests change that, and whose buckets a program follows.
#pragma once

#include "framework/path/vl_path.h"

class VlRecord;

namespace vl_rights_records {

// True for a record whose type chain names an access list (VlAcl), a share request (the
// VlShareRequestBase family), a share-list element, a received share, an unresolved share, a
// contact (resolved or not) or a contact group, and for any record at an access list's place in
// a bucket (<working DsId>/acl_<name>), whatever its type: a record of another type there would
// stand in for the list the volume reads.
//
// Such records are written only by the owner of their bucket or by the server's own session;
// a membership that lets a peer write into the bucket does not extend to them.
bool carriesRights(const VlRecord& record);

// Whether `path` is an access list's place: directly below a bucket's working DsId, its name
// beginning "acl_".
bool isAclPlace(const VlPath& path);

}  // namespace vl_rights_records
