#include "datastore/app/vl_datastore_creators.h"

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/file/vl_file_manager.h"
#include "datastore/thumbnail/vl_thumbnail_manager.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/app/vl_init_managers.h"

void provideDatastoreCreators(VlManagerCreators& creators) {
    creators.provide(u"VlVolumeManager", [] { return &VlVolumeManager::instance(); });
    creators.provide(u"VlFileManager", [] { return &VlFileManager::instance(); });
    creators.provide(u"VlDatastoreAllocator", [] { return &VlDatastoreAllocator::instance(); });
    creators.provide(u"VlThumbnailManager", [] { return &VlThumbnailManager::instance(); });
    // Only created: a configuration listener without a lifecycle part.
    creators.provide(u"VlDsIdManager", []() -> VlLifecycleListener* {
        VlDsIdManager::instance();
        return nullptr;
    });
}
