// The help text of the framework's application shell, as the programs built on it show it.
#pragma once

#include <string>

namespace vl_test_app {

// "Usage: <command> [OPTION]...", a blank line, "Options:" and the lines of the shell's own
// options that every program keeps (--conf, --no-validation, --props, --help, --version).
inline std::string helpOfCommonOptions(const std::string& command) {
    return "Usage: " + command +
           " [OPTION]...\n"
           "\n"
           "Options:\n"
           "  --conf            Path to configuration file.\n"
           "  --no-validation   Don't validate the config file.\n"
           "  --props           Path to properties file used to replace variables in "
           "configuration file.\n"
           "  --help            Display this help and exit.\n"
           "  --version         Output version information and exit.\n";
}

// The lines of the shell's two options that only the desktop program keeps, after those above.
inline const std::string kLaunchReasonAndViewLines =
    "  --launch-reason   Reason for launch. Valid values: reboot, user\n"
    "  --view            Which view to start with.\n";

}  // namespace vl_test_app
