// photos-server's entry point (and that of its test build, whose application object adds the
// test stand-ins).
#include <unistd.h>

#include <iostream>

#include "c_photo_variant_maker.h"
#include "datastore/app/vl_datastore_creators.h"
#include "datastore/serve/vl_relay_server_limits.h"
#include "datastore/serve/vl_share_service.h"
#include "framework/app/vl_init_managers.h"
#include "framework/lifecycle/vl_lifecycle_manager.h"
#include "framework/log/vl_log.h"
#include "photo/bootstrap/vl_user_albums_bootstrap.h"

#ifdef VL_PHOTOS_SERVER_TEST_BUILD
#include "c_photos_server_test_app.h"
using ServerApp = CPhotosServerTestApp;
#else
#include "c_photos_server_app.h"
using ServerApp = CPhotosServerApp;
#endif

int main(int argc, char** argv) {
    // Before any thread exists, so that only runUntilSignalled's own thread takes the stop
    // signals.
    VlApp::blockStopSignals();
    // Until the configuration names the log, lines wait for it rather than reach the terminal.
    VlLogManager::instance().holdEarlyLines(2000);

    // The application object first: it is the first configuration listener.
    ServerApp* app = new ServerApp();
    // The help and version texts, a refused command line and a start without configuration,
    // alone on their streams: nothing is loaded for them, so no log line follows.
    int exitCode = 0;
    if (!app->checkCommandLine(argc, argv, exitCode) || !app->checkConfigurationGiven(exitCode) ||
        !app->sendLogToFile(exitCode)) {
        std::cout.flush();
        std::cerr.flush();
        _exit(exitCode);
    }
    // The managers of the libraries above the framework, then the start-up itself.
    provideDatastoreCreators(VlManagerCreators::process());
    providePhotoCreators();
    initManagers();
    // The service's own work on the stored photos, after every manager it relies on.
    VlLifecycleManager::instance().add(&CPhotoVariantMaker::instance());
    VlLifecycleManager::instance().add(&VlShareService::instance());
    // Read from the configuration like the managers: created before it loads.
    VlRelayServerLimits::instance();
    exitCode = app->appMain(argc, argv);

    // Managers are never destroyed while their threads may run: end without destructors.
    VlLogManager::instance().shutdown();
    std::cout.flush();
    std::cerr.flush();
    _exit(exitCode);
}
