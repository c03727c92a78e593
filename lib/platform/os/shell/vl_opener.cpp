/*
 * Spawns the opener on the caller's thread, then hands its pid and the callback to a detached
 * thread that collects the exit status.
 */
#include "platform/os/shell/vl_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace vl_os {

bool openWithDesktop(const std::string& target, std::function<void(bool opened)> ended) {
    std::string program = "xdg-open";
    std::string argument = target;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    if (::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return false;
    }
    std::thread([child, ended = std::move(ended)] {
        int status = 0;
        pid_t reaped = -1;
        // A signal can interrupt the wait before the child has ended, so only EINTR is retried;
        // after any other failure `reaped` is -1 and the callback gets false.
        while ((reaped = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
        }
        if (ended) {
            ended(reaped == child && WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
    }).detach();
    return true;
}

}  // namespace vl_os
