// photos-first-start-client: the first start of a client store, alone. It loads the
// configuration named by --conf (a local client store, the bootstrap server, a configured
// login), starts the managers as the desktop does, and so opens the store: a new store asks the
// bootstrap server for its volume id and copies the user's first records. It then logs
// "client store open with volume id <id>", closes the store and ends with status 0. A store that
// cannot open ends the process at once (as on the desktop).
#include "client_main.h"
#include "datastore/volume/vl_volume.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/app/vl_app.h"
#include "framework/lifecycle/vl_lifecycle_manager.h"
#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"photos.first_start_client");

class CFirstStartClientApp : public VlApp {
  public:
    CFirstStartClientApp() : VlApp(15, 15, 15, 15) {}

    int run() override {
        VlLifecycleManager& lifecycle = VlLifecycleManager::instance();
        if (lifecycle.initialize() != VlLifecycleManager::kOk ||
            lifecycle.start() != VlLifecycleManager::kOk) {
            VL_LOG_AT(s_log, kLogError, u"the managers could not be started");
            return 1;
        }
        VlVolume* store = VlVolumeManager::instance().getVolume(VlPath(u"/"));
        VL_LOG(s_log, kLogInfo, u"client store open with volume id " << store->getVolumeId());
        // Closed before the process ends, so that the outside tools can read the store.
        VlVolumeManager::instance().stop();
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    runClientApp<CFirstStartClientApp>(argc, argv);
}
