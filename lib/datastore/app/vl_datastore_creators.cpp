#include "datastore/app/vl_datastore_creators.h"

#include "datastore/dsid/vl_ds_id_manager.h"
#include "framework/app/vl_init_managers.h"

void provideDatastoreCreators(VlManagerCreators& creators) {
    // Only created: a configuration listener without a lifecycle part.
    creators.provide(u"VlDsIdManager", []() -> VlLifecycleListener* {
        VlDsIdManager::instance();
        return nullptr;
    });
}
