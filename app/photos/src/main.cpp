// The desktop program's entry point.
#include <unistd.h>

#include <iostream>

#include "c_photos_app.h"
#include "datastore/app/vl_datastore_creators.h"
#include "framework/app/vl_init_managers.h"
#include "framework/log/vl_log.h"
#include "platform/res_lookup.h"

int main(int argc, char** argv) {
    // Before any thread exists, so that only runUntilSignalled's own thread takes the stop
    // signals.
    VlApp::blockStopSignals();

    // The branding texts name the profile and the data folder, which start-up reads first; a
    // missing folder leaves those texts empty.
    loadBrandingModule(defaultBrandingFolder());

    // The application object first: it is the first configuration listener.
    CPhotosApp* app = new CPhotosApp();
    provideDatastoreCreators(VlManagerCreators::process());
    initManagers();
    const int exitCode = app->appMain(argc, argv);

    // Managers are never destroyed while their threads may run: end without destructors.
    VlLogManager::instance().shutdown();
    std::cout.flush();
    std::cerr.flush();
    _exit(exitCode);
}
