// The autostart entry: a Desktop Entry file that the session starts at log-in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vl_os {

// One argument of an Exec line, quoted as the Desktop Entry rules ask: an argument holding a
// reserved character is enclosed in double quotes with ", `, $ and \ escaped by a backslash;
// then the string escapes of the file format are applied ("\\" for a backslash, "%%" for "%",
// "\n" etc. for control characters).
std::string quoteExecArgument(const std::string& argument);

// Writes `file` (mode 0600, replacing any file of that name through a temporary name and a
// rename): "[Desktop Entry]", Type=Application, Name=`name` and Exec built from `command` (the
// program first). False when it cannot be written; nothing half written is left.
bool writeAutostartEntry(const std::filesystem::path& file, const std::string& name,
                         const std::vector<std::string>& command);

}  // namespace vl_os
