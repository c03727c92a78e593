// Stand-in for album creation until the album model provides it: an ordinary album of the
// user's bucket, stored, live in the result set and appended to the parent's "collections".
#include <memory>

#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set.h"
#include "datastore/session/vl_datastore_session.h"
#include "mirror/ds_cache.h"
#include "photo/album/vl_album.h"

VlPath DsCache::createAlbum(const std::u16string& name, bool, bool, const VlPath& parent) {
    VlResultSet* resultSet = this->resultSet();
    if (resultSet == nullptr || parent.empty())
        return VlPath();
    VlPath reserved;
    if (resultSet->getSession().reserveDsId(loginBucket(), reserved) != 0)
        return VlPath();
    auto album = std::make_unique<VlAlbum>();
    const std::u16string leaf = reserved.getLeaf();
    album->setObjDsId(&leaf, reserved);
    album->setName(name, false);
    album->setAlbumType(kOrdinaryAlbumType);
    const VlPath path = album->getPath();
    VlResultSet** handle = resultSet->getOwnerHandle();
    if (VlResultSet::saveObject(handle, *album) != 0)
        return VlPath();
    VlDatastoreObject* live = VlResultSet::addObject(handle, std::move(album));
    if (live == nullptr)
        return VlPath();
    std::unique_ptr<VlRefVector> children =
        VlRefVector::create(parent, VlAlbum::kCollections, handle);
    children->open();
    children->append(live, true);
    return path;
}
