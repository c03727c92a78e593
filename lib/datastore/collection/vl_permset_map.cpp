/*
 * Loads or saves a map of permission sets as one record field: vl_map_field walks the entries, and
 * the two lambdas convert a single entry each way.
 */
#include "datastore/collection/vl_permset_map.h"

#include "datastore/object/vl_map_field.h"
#include "framework/object/vl_object.h"
#include "framework/record/vl_record.h"

namespace vl_permset_map {

void exchange(const char* key, VlPermsetMap& map, VlRecordExchange& ex) {
    if (ex.isLoading()) {
        // Built once, on the first load; being static, it can be used in the lambda without a
        // capture.
        static const VlObjectType permsetType(u"VlPermissionsSet");
        vl_map_field::readMapField(
            *ex.record, key, map, [](const VlRecordField& field, VlPermissionsSet& set) {
                return vl_map_field::readObjectEntry(field, permsetType, set);
            });
        return;
    }
    vl_map_field::writeMapField(
        *ex.record, key, map,
        [](VlRecordField& field, VlPermissionsSet& set) {
            vl_map_field::writeObjectEntry(field, set);
        },
        /*writeWhenEmpty=*/false);
}

}  // namespace vl_permset_map
