// The per-principal permission sets a collection and a permission update carry.
#pragma once

#include <map>
#include <string>

#include "datastore/acl/vl_permissions_set.h"

class VlRecordExchange;

// Principal key ("public", "anon", "default_perms", or a key named by a share request) to the
// set of rights it holds.
using VlPermsetMap = std::map<std::u16string, VlPermissionsSet>;

namespace vl_permset_map {

// The lenient map-valued field `key` (vl_map_field.h): on load an absent field, one that holds
// no sub-record or one with an entry that does not load as a VlPermissionsSet leaves the map
// empty without error; on save the field is created only for a non-empty map, and a key that
// left the map stays as a null tombstone.
void exchange(const char* key, VlPermsetMap& map, VlRecordExchange& ex);

}  // namespace vl_permset_map
