#include "platform/os/wallpaper/vl_wallpaper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <vector>

extern char** environ;

namespace vl_os {

namespace {

constexpr const char* kSettingsProgram = "gsettings";
constexpr const char* kBackgroundSchema = "org.gnome.desktop.background";
// A settings run that has not ended by then is stuck (a dead session bus, say); the caller
// should hear of a failure rather than wait for ever.
constexpr auto kRunLimit = std::chrono::seconds(10);
constexpr int kPollSliceMs = 20;

struct RunResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    std::string output;
};

// Runs the settings program with `args`; its standard output is collected, its standard input
// and error go to /dev/null.
RunResult runSettings(const std::vector<std::string>& args) {
    RunResult result;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return result;
    std::vector<std::string> words;
    words.push_back(kSettingsProgram);
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned =
        ::posix_spawnp(&child, kSettingsProgram, &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        return result;
    }
    result.started = true;

    // The run ends when the program exits, not when its output closes: a helper it starts (a
    // session bus, say) may keep the pipe open long after.
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + kRunLimit;
    char buffer[4096];
    int status = 0;
    bool exited = false;
    bool statusKnown = false;
    bool outputOpen = true;
    while (!exited) {
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedOut = true;
            ::kill(child, SIGKILL);
            break;
        }
        if (outputOpen) {
            pollfd waitFor{pipeFds[0], POLLIN, 0};
            if (::poll(&waitFor, 1, kPollSliceMs) > 0) {
                const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
                if (got > 0)
                    result.output.append(buffer, static_cast<size_t>(got));
                else if (got == 0)
                    outputOpen = false;
            }
        } else {
            ::poll(nullptr, 0, kPollSliceMs);
        }
        const pid_t done = ::waitpid(child, &status, WNOHANG);
        statusKnown = done == child;
        // Reaped elsewhere (ECHILD): ended, with an outcome nobody can vouch for.
        exited = statusKnown || (done < 0 && errno != EINTR);
    }
    // What the program wrote just before it exited.
    for (ssize_t got; outputOpen && (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        result.output.append(buffer, static_cast<size_t>(got));
    ::close(pipeFds[0]);
    if (!exited) {
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (!result.timedOut && statusKnown && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    return result;
}

bool fail(std::string* error, const std::string& reason) {
    if (error != nullptr)
        *error = reason;
    return false;
}

bool setKey(const std::string& key, const std::string& value, std::string* error) {
    const RunResult run = runSettings({"set", kBackgroundSchema, key, value});
    if (!run.started)
        return fail(error, std::string(kSettingsProgram) + " could not be started");
    if (run.timedOut)
        return fail(error, "setting " + key + " did not finish");
    if (run.exitCode != 0)
        return fail(error, "setting " + key + " failed");
    return true;
}

}  // namespace

std::string fileUri(const std::string& absolutePath) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const unsigned char c : absolutePath) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~' ||
                           c == '/';
        if (plain) {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 0xF];
        }
    }
    return uri;
}

bool setDesktopWallpaper(const std::string& imagePath, std::string* error) {
    if (imagePath.empty())
        return fail(error, "no picture file given");
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(imagePath, ec);
    if (ec)
        return fail(error, "cannot resolve " + imagePath);

    const RunResult keys = runSettings({"list-keys", kBackgroundSchema});
    if (!keys.started)
        return fail(error, std::string(kSettingsProgram) + " is not available");
    if (keys.timedOut || keys.exitCode != 0)
        return fail(error, std::string("the desktop has no ") + kBackgroundSchema + " settings");
    bool hasUri = false, hasDarkUri = false, hasOptions = false;
    std::istringstream lines(keys.output);
    for (std::string line; std::getline(lines, line);) {
        hasUri |= line == "picture-uri";
        hasDarkUri |= line == "picture-uri-dark";
        hasOptions |= line == "picture-options";
    }
    if (!hasUri || !hasOptions)
        return fail(error, std::string("the desktop's ") + kBackgroundSchema +
                               " settings lack the picture keys");

    // A percent-encoded URI holds no quote or space, so the settings program takes it as a
    // plain string value without further quoting.
    const std::string uri = fileUri(absolute.lexically_normal().string());
    if (!setKey("picture-uri", uri, error))
        return false;
    if (hasDarkUri && !setKey("picture-uri-dark", uri, error))
        return false;
    return setKey("picture-options", "centered", error);
}

}  // namespace vl_os
