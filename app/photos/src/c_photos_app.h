// CPhotosApp: the desktop program's application object.
#pragma once

#include "framework/app/vl_app.h"

// Until the program has windows it is a console program: texts go to standard output and
// standard error, and once started it runs until SIGTERM or SIGINT (Ctrl+C).
class CPhotosApp : public VlApp {
  public:
    CPhotosApp();

    // Initialises and starts the managers' lifecycle, then runs until a stop signal; 1 when the
    // lifecycle fails to initialise or start.
    int run() override;
};
