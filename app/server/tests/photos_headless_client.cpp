// photos-headless-client: the desktop's managers without windows, driven through its standard
// input by the end-to-end tests. It loads the client configuration named by --conf (the login,
// the bootstrap server, the local store), starts the managers as the desktop does (a new store
// asks the bootstrap server for its volume id and copies the user's first records), prints
// "ready <volume id>" and then answers one command a line:
//   volume   prints "volume <id>"
//   exit     closes the store and ends with status 0 (so does the end of the input)
// Anything else prints "error unknown command <line>". A store that cannot open ends the process
// at once (as on the desktop); a login that keeps failing never gets past the start.
#include <unistd.h>

#include <iostream>
#include <string>

#include "datastore/app/vl_datastore_creators.h"
#include "datastore/volume/vl_volume.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/app/vl_app.h"
#include "framework/app/vl_init_managers.h"
#include "framework/lifecycle/vl_lifecycle_manager.h"
#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"photos.headless_client");

class CHeadlessClientApp : public VlApp {
  public:
    CHeadlessClientApp() : VlApp(15, 15, 15, 15) {}

    int run() override {
        VlLifecycleManager& lifecycle = VlLifecycleManager::instance();
        if (lifecycle.initialize() != VlLifecycleManager::kOk ||
            lifecycle.start() != VlLifecycleManager::kOk) {
            VL_LOG_AT(s_log, kLogError, u"the managers could not be started");
            return 1;
        }
        VlVolume* store = VlVolumeManager::instance().getVolume(VlPath(u"/"));
        VL_LOG(s_log, kLogInfo, u"client store open with volume id " << store->getVolumeId());
        std::cout << "ready " << store->getVolumeId() << std::endl;
        for (std::string line; std::getline(std::cin, line);) {
            if (line == "exit") {
                break;
            }
            if (line == "volume") {
                std::cout << "volume " << store->getVolumeId() << std::endl;
            } else if (!line.empty()) {
                std::cout << "error unknown command " << line << std::endl;
            }
        }
        // Closed before the process ends, so that the outside tools can read the store.
        VlVolumeManager::instance().stop();
        std::cout << "bye" << std::endl;
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    VlApp::blockStopSignals();
    auto* app = new CHeadlessClientApp();
    provideDatastoreCreators(VlManagerCreators::process());
    initManagers();
    const int exitCode = app->appMain(argc, argv);
    VlLogManager::instance().shutdown();
    std::cout.flush();
    std::cerr.flush();
    _exit(exitCode);
}
