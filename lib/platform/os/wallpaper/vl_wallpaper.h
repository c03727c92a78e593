// The desktop wallpaper: makes a picture file the background of a desktop whose settings we know.
#pragma once

#include <string>

namespace vl_os {

// The file:// URI of an absolute path: every byte outside the unreserved set and "/" is
// percent-encoded with upper-case hexadecimal, so the URI is plain ASCII.
std::string fileUri(const std::string& absolutePath);

// Makes `imagePath` (made absolute against the working folder when relative) the desktop
// background, centred. Uses "gsettings" found on PATH, started with an argument vector (never a
// shell): when it offers the schema "org.gnome.desktop.background", sets "picture-uri" (and
// "picture-uri-dark" where the schema has that key) to the file's URI and "picture-options" to
// "centered". Blocks until the program has run (each run is ended after 10 seconds), so call it
// off the UI thread. False, with a reason in `*error` when given, when the program is missing,
// the schema or its keys are missing or a run fails; settings written before a failing run
// stay.
bool setDesktopWallpaper(const std::string& imagePath, std::string* error = nullptr);

}  // namespace vl_os
