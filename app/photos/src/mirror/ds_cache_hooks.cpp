// The mirror's hooks for contacts, shares and comments, and for the photos of an album. They do
// nothing until those parts of the interface model exist; the dispatch already routes to them.
#include "mirror/ds_cache.h"

void DsCache::onForeignAlbumAdded(VlAlbum&) {}
void DsCache::onForeignAlbumRemoved(VlAlbum&) {}
void DsCache::onContactGroupAdded(VlDatastoreObject&) {}
void DsCache::onContactGroupRemoved(VlDatastoreObject&) {}
void DsCache::onContactUpdated(VlDatastoreObject&) {}
void DsCache::onContactRemoved(VlDatastoreObject&) {}
void DsCache::onCommentStatusChanged(VlDatastoreObject&) {}
void DsCache::onReceivedShareInfoUpdated(VlDatastoreObject&) {}
void DsCache::onShareAddRequestUpdated(VlDatastoreObject&) {}
void DsCache::onReceivedShareInfoChanged(VlAlbum&, VlDatastoreObject&, int32_t) {}
void DsCache::onAlbumCommentsChanged(VlAlbum&, VlDatastoreObject&, int32_t) {}
void DsCache::onPendingShareRequestChanged(VlAlbum&, VlDatastoreObject&, int32_t) {}
void DsCache::onContactGroupMembersChanged(VlDatastoreObject&, VlDatastoreObject&, int32_t) {}

// The comments of an album's photo reach its new tile once the comments model exists.
void DsCache::loadPhotoComments(VlAlbum&, CPhoto&) {}
