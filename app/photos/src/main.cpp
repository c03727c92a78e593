// The desktop program's entry point: chooses the host, then runs start-up, the UI thread's
// loop and the end.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "datastore/app/vl_datastore_creators.h"
#include "framework/app/vl_init_managers.h"
#include "framework/log/vl_log.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "graphics/loader/vl_bitmap_bg_loader.h"
#include "headless/headless_host.h"
#include "mirror/pegasus_task_thread_initializer.h"
#include "mirror/store_mirror_start.h"
#include "platform/res_lookup.h"
#include "startup/c_photos_app.h"
#include "ui/frame/windowed_host.h"

namespace {
constexpr std::size_t kEarlyLinesKept = 2000;

// The host without a display, speaking on the standard streams.
UiHost* makeHeadlessHost(CPhotosApp* app) {
    auto* host = new HeadlessHost(VlMFCEventTaskManager::instance(), std::cin, std::cout);
    // The frame's finish of start-up: the session bound to the user, then the store mirror.
    host->frame().setFinishStartupHandler([app, host] {
        if (!app->finishStartup()) {
            return false;
        }
        startStoreMirror(host->frame(), *app->getSession(), VlMFCEventTaskManager::instance(),
                         [host](DsCache& mirror) { host->attachMirror(mirror); });
        return true;
    });
    host->setQuitHandler([app, host] {
        // Returns only before the lifecycle is initialised: then the ordinary close follows.
        app->fastExit();
        host->endLoop(0);
    });
    host->startInput(true);
    return host;
}

}  // namespace

int main(int argc, char** argv) {
    // Before any thread exists, so that only the host's own thread takes the stop signals.
    VlApp::blockStopSignals();
    // Start-up logs before the configuration names the log file; its lines wait for it.
    VlLogManager::instance().holdEarlyLines(kEarlyLinesKept);

    // The branding texts name the profile and the data folder, which start-up reads first; a
    // missing folder leaves those texts empty.
    loadBrandingModule(defaultBrandingFolder());

    // The application object first: it is the first configuration listener.
    CPhotosApp* app = new CPhotosApp();
    provideDatastoreCreators(VlManagerCreators::process());
    // The background loader's workers are prepared for imaging work like the mirror's.
    VlBitmapBGLoader::setThreadInitializerFactory(
        [] { return std::make_unique<PegasusTaskThreadInitializer>(); });

    // The windowed host unless VL_PHOTOS_HOST=headless names the host without a display. The
    // windowed one opens the display once start-up has taken the command line and the
    // single-instance rule, so the help and version texts and a hand-over need none.
    const char* hostName = std::getenv("VL_PHOTOS_HOST");
    UiHost* host = nullptr;
    if (hostName != nullptr && std::strcmp(hostName, "headless") == 0) {
        host = makeHeadlessHost(app);
    } else {
        auto* windowed = new WindowedHost(VlMFCEventTaskManager::instance());
        windowed->setCommandLine(argc, argv);
        windowed->connect(*app);
        windowed->takeStopSignals();
        host = windowed;
    }
    app->setHost(host);

    int exitCode = 0;
    if (app->InitInstance(argc, argv, exitCode)) {
        exitCode = app->Run();
    }
    app->ExitInstance(exitCode);
}
