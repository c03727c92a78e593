// PegasusTaskThreadInitializer: runs on each new worker of the mirror's pool and of the
// background loader's pools. The imaging library needs no per-thread set-up; only the line that
// the worker is ready for imaging work is logged.
#pragma once

#include "framework/task/vl_task_thread_initializer.h"

class PegasusTaskThreadInitializer : public VlTaskThreadInitializer {
  public:
    // Logs "Initializing task thread with Pegasus image libraries" on "graphics" at level 8.
    void initializeThread() override;
};
