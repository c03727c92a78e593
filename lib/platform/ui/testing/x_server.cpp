/*
 * Runs a private virtual X display and starts test programs on it as child processes. The
 * constructor launches Xvfb and reads the display number it chose from a pipe; start() then passes
 * that display to each program through its environment. A started pid stays in m_started until
 * waitExit() or stop() has reaped it, and run() combines these calls with scratch files to collect
 * the output. The destructor ends the programs first and the server last, since they depend on it.
 */
#include "platform/ui/testing/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace ui::test {
namespace {

using Clock = std::chrono::steady_clock;

// A file that cannot be opened reads as an empty string, so callers may poll a path before it
// exists.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The environment of a started process: ours with DISPLAY, fonts and strict mode set.
std::vector<std::string> childEnvironment(const std::string& display, bool unsetDisplay) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Inherited values are dropped so that the ones added below are not duplicates. XAUTHORITY
        // gets no replacement.
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("FONTCONFIG_FILE=", 0) == 0 ||
            entry.rfind("VL_UI_STRICT=", 0) == 0 || entry.rfind("XAUTHORITY=", 0) == 0) {
            continue;
        }
        env.push_back(entry);
    }
    if (!unsetDisplay) {
        env.push_back("DISPLAY=" + display);
    }
    env.push_back(std::string("FONTCONFIG_FILE=") + VL_UI_FONTS_CONF);
    env.push_back("VL_UI_STRICT=1");
    return env;
}

// Returns the child's pid, or -1 when it could not be started. The program is looked up on PATH.
pid_t spawn(const std::string& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const std::string& outFile,
            const std::string& errFile, int keepFd = -1) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer into the strings of `all`, so it must not change until the spawn call is
    // done; envCopy below follows the same rule.
    for (std::string& a : all) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (std::string& e : envCopy) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    (void)keepFd;  // inherited: it has no close-on-exec flag
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself, with 0 for success.
    return rc == 0 ? pid : -1;
}

// mkstemp creates the file and fills in the X's, so the name is reserved after the descriptor is
// closed. The caller unlinks it.
std::string scratchFile(const char* kind) {
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "/tmp/vl_x11_%s_XXXXXX", kind);
    const int fd = ::mkstemp(pattern);
    if (fd >= 0) {
        ::close(fd);
    }
    return pattern;
}

}  // namespace

XServer::XServer() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    // The write end goes to the server without close-on-exec.
    const int writeEnd = ::fcntl(fds[1], F_DUPFD, 10);
    ::close(fds[1]);
    const std::string log = scratchFile("xvfb");
    m_server = spawn("Xvfb",
                     {"-displayfd", std::to_string(writeEnd), "-noreset", "-nolisten", "tcp",
                      "-screen", "0", "1280x800x24"},
                     childEnvironment("", true), "/dev/null", log, writeEnd);
    ::close(writeEnd);
    std::string number;
    const auto end = Clock::now() + std::chrono::seconds(20);
    // The number may arrive in pieces, so reading goes on until the newline. Polling in 200 ms
    // slices lets the 20-second limit take effect while the server is silent.
    while (m_server > 0 && Clock::now() < end && number.find('\n') == std::string::npos) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) > 0) {
            char buffer[32];
            const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
            // Our copy of the write end is closed by now, so a read of 0 means that the server has
            // closed its own, as when it exits early.
            if (got <= 0) {
                break;
            }
            number.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(fds[0]);
    ::unlink(log.c_str());
    const std::size_t eol = number.find('\n');
    // "99\n" gives ":99". Without a complete line m_display is not set here.
    if (eol != std::string::npos && eol > 0) {
        m_display = ":" + number.substr(0, eol);
    }
}

XServer::~XServer() {
    // A copy, because stop() erases from m_started, which would invalidate the iterators. The
    // newest program is stopped first.
    const std::vector<pid_t> started = m_started;
    for (auto it = started.rbegin(); it != started.rend(); ++it) {
        stop(*it);
    }
    stopServer();
}

void XServer::stopServer() {
    if (m_server > 0) {
        ::kill(m_server, SIGTERM);
        int status = 0;
        ::waitpid(m_server, &status, 0);
        // Makes a further call do nothing, so a reaped pid is not signalled.
        m_server = -1;
    }
}

pid_t XServer::start(const std::string& program, const std::vector<std::string>& args,
                     const std::string& outFile, const std::string& errFile, bool unsetDisplay) {
    const pid_t pid =
        spawn(program, args, childEnvironment(m_display, unsetDisplay), outFile, errFile);
    if (pid > 0) {
        // Only listed pids can be ended by stop() or the destructor.
        m_started.push_back(pid);
    }
    return pid;
}

ProcessResult XServer::run(const std::string& program, const std::vector<std::string>& args,
                           bool unsetDisplay) {
    ProcessResult result;
    // With files instead of pipes, a program that writes a lot cannot block on a full pipe while
    // we wait for it.
    const std::string out = scratchFile("out");
    const std::string err = scratchFile("err");
    const pid_t pid = start(program, args, out, err, unsetDisplay);
    if (pid > 0) {
        result.exitCode = waitExit(pid, 30);
        // An exit code is 0 to 255 and a signal gives 128 or more, so -1 can only mean that the
        // wait failed or timed out. The program is stopped before its output is read.
        if (result.exitCode == -1) {
            stop(pid);
        }
    }
    result.out = readAll(out);
    result.err = readAll(err);
    ::unlink(out.c_str());
    ::unlink(err.c_str());
    return result;
}

// Polls every 10 ms and checks at least once, even with 0 seconds. A program ended by SIGTERM (15)
// gives 128 + 15 = 143.
int XServer::waitExit(pid_t pid, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            // Once reaped, the pid may be given to another process, so it must leave the list
            // before stop() could signal it.
            m_started.erase(std::remove(m_started.begin(), m_started.end(), pid), m_started.end());
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (done < 0 || Clock::now() >= end) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void XServer::stop(pid_t pid) {
    // A pid missing from the list was already reaped or was not started here.
    if (std::find(m_started.begin(), m_started.end(), pid) == m_started.end()) {
        return;
    }
    ::kill(pid, SIGTERM);
    // SIGTERM gets 5 seconds. SIGKILL cannot be caught, so the wait after it needs no limit.
    if (waitExit(pid, 5) == -1) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        m_started.erase(std::remove(m_started.begin(), m_started.end(), pid), m_started.end());
    }
}

bool XServer::startWindowManager() {
    const std::string log = scratchFile("openbox");
    if (start("openbox", {"--sm-disable"}, "/dev/null", log) <= 0) {
        return false;
    }
    const auto end = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < end) {
        // The check window comes early in the window manager's start, before it takes windows;
        // the work area once it has set up the screen; and at the very end it gives the focus to
        // its check window. A window mapped before that end may never be taken.
        const ProcessResult r =
            run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK", "_NET_WORKAREA"});
        const std::size_t check = r.out.find("window id # ");
        // 12 is the length of "window id # ". xprop prints the id in hexadecimal and xdotool in
        // decimal, so both are parsed before comparing: 0x20000b equals 2097163.
        if (check != std::string::npos &&
            r.out.find("_NET_WORKAREA(CARDINAL) = ") != std::string::npos &&
            std::strtoul(r.out.c_str() + check + 12, nullptr, 16) ==
                std::strtoul(run("xdotool", {"getwindowfocus"}).out.c_str(), nullptr, 10)) {
            ::unlink(log.c_str());
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ::unlink(log.c_str());
    return false;
}

bool XServer::captureWindow(unsigned long xid, const std::string& pngPath) {
    char id[32];
    std::snprintf(id, sizeof id, "0x%lx", xid);
    // The exit code is also non-zero when run() gives up after its 30 seconds.
    return run("import", {"-window", id, pngPath}).exitCode == 0;
}

bool WaitForText(const std::string& path, const std::string& text, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
        // The whole file is read again each time, so text that was written in two parts is still
        // found.
        if (readAll(path).find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

int CountLines(const std::string& path, const std::string& text) {
    std::istringstream lines(readAll(path));
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        // Counts lines, not occurrences: "ab ab\nab" holds "ab" on 2 lines. A last line without a
        // newline counts too.
        count += line.find(text) != std::string::npos ? 1 : 0;
    }
    return count;
}

}  // namespace ui::test
