#include "datastore/volume/vl_rights_records.h"

#include <string_view>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/object/vl_datastore_object.h"
#include "framework/record/vl_record.h"

namespace vl_rights_records {

namespace {

// A name anywhere in the chain counts, so that a subtype (or a chain a peer made up around the
// name) is caught as well.
constexpr std::u16string_view kRightsTypes[] = {
    u"VlAcl",
    u"VlShareRequestBase",
    u"VlShareListElem",
    u"VlReceivedShareInfo",
    u"VlUnresolvedShare",
    u"VlContact",
    u"VlUnresolvedContact",
    u"VlContactGroup",
};

constexpr std::u16string_view kAclPrefix = u"/acl_";

}  // namespace

bool isAclPlace(const VlPath& path) {
    const int64_t bucket = path.getBucketId();
    if (bucket == -1) {
        return false;
    }
    const std::u16string& text = path.getText();
    const std::u16string working =
        VlDsIdManager::instance().getWorkingDsId(static_cast<int32_t>(bucket)).getText();
    const std::u16string_view view(text);
    if (view.size() <= working.size() + kAclPrefix.size() || !view.starts_with(working) ||
        view.substr(working.size(), kAclPrefix.size()) != kAclPrefix) {
        return false;
    }
    // Directly below the working DsId: no further separator in the name.
    return view.find(u'/', working.size() + kAclPrefix.size()) == std::u16string_view::npos;
}

bool carriesRights(const VlRecord& record) {
    const VlObjectType& type = record.getObjectType();
    for (const std::u16string_view name : kRightsTypes) {
        if (type.isA(name)) {
            return true;
        }
    }
    return isAclPlace(VlDatastoreObject::getPath(record));
}

}  // namespace vl_rights_records
