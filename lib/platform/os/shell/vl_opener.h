// The desktop's opener: shows a file or folder with the user's preferred program.
#pragma once

#include <functional>
#include <string>

namespace vl_os {

// Starts "xdg-open" found on PATH with `target` as its one argument (an argument vector, never
// a shell). The child is reaped by a detached thread, so the caller never waits for it. True
// when the program could be started. When it was, `ended` (if any) is called on the reaping
// thread once the opener has ended, with whether it ended with exit status 0.
bool openWithDesktop(const std::string& target, std::function<void(bool opened)> ended = {});

}  // namespace vl_os
