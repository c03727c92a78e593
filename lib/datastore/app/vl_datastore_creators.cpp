/*
 * Registers, under each manager's name, a small function that reaches the manager through its
 * instance() call. Registering touches no manager: a lambda's body runs only when its creator is
 * called. What a creator returns is the manager's lifecycle listener, or null for a manager that
 * is only to be brought into being.
 */
#include "datastore/app/vl_datastore_creators.h"

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/file/vl_file_manager.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/login/vl_config_login_handler.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/serve/vl_config_user_loader.h"
#include "datastore/serve/vl_datastore_auth_handler.h"
#include "datastore/serve/vl_user_bootstrap_manager.h"
#include "datastore/sync/vl_sync_manager.h"
#include "datastore/thumbnail/vl_thumbnail_manager.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/app/vl_init_managers.h"

void provideDatastoreCreators(VlManagerCreators& creators) {
    // Only created: a configuration listener without a lifecycle part.
    creators.provide(u"VlLoginManager", []() -> VlLifecycleListener* {
        // The call is made for its effect and its result is dropped; null stands for having no
        // listener. The return type is spelled out because the lambda would otherwise be deduced
        // to return std::nullptr_t instead of a listener pointer.
        VlLoginManager::instance();
        return nullptr;
    });
    // The pointer is the address of the object instance() refers to, so whoever receives it must
    // not delete it. This short form suits a manager that is itself a listener; one that is not
    // needs the longer form with the null result.
    creators.provide(u"VlConfigLoginHandler", [] { return &VlConfigLoginHandler::instance(); });
    creators.provide(u"VlVolumeManager", [] { return &VlVolumeManager::instance(); });
    creators.provide(u"VlFileCacheManager", [] { return &VlFileCacheManager::instance(); });
    creators.provide(u"VlFileManager", [] { return &VlFileManager::instance(); });
    creators.provide(u"VlSyncManager", [] { return &VlSyncManager::instance(); });
    creators.provide(u"VlDatastoreAllocator", [] { return &VlDatastoreAllocator::instance(); });
    // Only created: the handler's start registers the bootstraps with it.
    creators.provide(u"VlUserBootstrapManager", []() -> VlLifecycleListener* {
        VlUserBootstrapManager::instance();
        return nullptr;
    });
    creators.provide(u"VlDatastoreAuthHandler", [] { return &VlDatastoreAuthHandler::instance(); });
    creators.provide(u"VlConfigUserLoader", [] { return &VlConfigUserLoader::instance(); });
    creators.provide(u"VlQuotaManager", [] { return &VlQuotaManager::instance(); });
    creators.provide(u"VlThumbnailManager", [] { return &VlThumbnailManager::instance(); });
    // Only created: a configuration listener without a lifecycle part.
    creators.provide(u"VlDsIdManager", []() -> VlLifecycleListener* {
        VlDsIdManager::instance();
        return nullptr;
    });
}
