// A program that runs until a stop signal, for the signal tests of the application frame.
#include <unistd.h>

#include "framework/app/vl_app.h"
#include "framework/log/vl_log.h"

namespace {
class SignalProbeApp : public VlApp {
  public:
    SignalProbeApp() : VlApp(1, 0, 0, 1) {}
    int run() override { return runUntilSignalled(); }
};
}  // namespace

int main(int argc, char** argv) {
    VlApp::blockStopSignals();
    // "Received Signal" is logged at level 6.
    VlLogManager::instance().getLogger(u"framework.app")->setLevel(kLogInfo);
    SignalProbeApp app;
    const int exitCode = app.appMain(argc, argv);
    VlLogManager::instance().shutdown();
    _exit(exitCode);
}
