// The entry of the small client programs the server's tests start: the desktop's managers and
// an application object, without windows.
#pragma once

#include <unistd.h>

#include <iostream>

#include "datastore/app/vl_datastore_creators.h"
#include "framework/app/vl_app.h"
#include "framework/app/vl_init_managers.h"
#include "framework/log/vl_log.h"

// Runs a new `App` as the process's application object and ends the process with its status.
template <class App>
[[noreturn]] void runClientApp(int argc, char** argv) {
    // Before any thread exists, so that only the application's own thread takes the stop
    // signals.
    VlApp::blockStopSignals();
    // The application object first: it is the first configuration listener.
    auto* app = new App();
    provideDatastoreCreators(VlManagerCreators::process());
    initManagers();
    const int exitCode = app->appMain(argc, argv);
    // Managers are never destroyed while their threads may run: end without destructors.
    VlLogManager::instance().shutdown();
    std::cout.flush();
    std::cerr.flush();
    _exit(exitCode);
}
