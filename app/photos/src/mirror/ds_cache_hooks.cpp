// The mirror's hooks for contacts, shares and comments, and for the photos of an album. They do
// nothing until those parts of the interface model exist; the dispatch already routes to them.
#include "mirror/ds_cache.h"

void DsCache::onAlbumPhotosChanged(VlAlbum&, VlPhoto&, int32_t, const VlRankedRef&) {}
