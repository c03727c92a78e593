// The configuration listener "VlLogManager": applies the document's `log_manager` element to
// the process-wide VlLogManager.
#pragma once

#include "framework/config/vl_config_listener.h"

// Registered with the configuration manager at static initialisation (so before the managers
// the program creates) or, at the latest, by the first call of instance().
//
// `log_manager` sets the root logger; each child `logger` (attribute `name`, required) sets the
// logger of that category. A logger element reads `level` (a level name, required in effect:
// the default "undefined" names no level), `time_format` ("undefined", "none", "full",
// "millis"), the tri-states `fixed_format`, `include_level`, `include_thread_id` and
// `include_name` ("true", "false", "undefined") and its child `appender` elements (attribute
// `type`: "stderr", "stdout", "win32debug" or "file" with `file_name`). A document without
// `log_manager` changes nothing; otherwise every logger is reset first and "LOGGING STARTS" is
// logged at level 1 on the root once the root is configured. Either way the lines the log
// manager kept from before the configuration are then released (VlLogManager::holdEarlyLines).
// Errors are VlConfigElementException for the element at fault; an unopenable log file throws
// VlFileOpenException. Loggers configured before an error keep their settings.
class VlLogManagerConfigurator : public VlConfigListener {
  public:
    static VlLogManagerConfigurator& instance();

    void Configure(const VlConfigElement& root) override;

  private:
    VlLogManagerConfigurator();
};
