// An X server of a test's own, for tests of programs on a real display (the X11 backend's and
// the programs' own): Xvfb on a display number it picks itself, processes started on it, an
// optional window manager, and window screenshots.
//
//   ui::test::XServer x;                       // Xvfb -displayfd, 1280x800x24, no TCP
//   ASSERT_TRUE(x.ok());
//   pid_t demo = x.start(program, {"dialog"}, dir.file("out"), dir.file("err"));
//   auto r = x.run("xprop", {"-id", xid, "WM_TRANSIENT_FOR"});
//   x.captureWindow(xid, dir.file("x11.png"));
//
// Started processes get DISPLAY, the pinned FONTCONFIG_FILE of the layer's tests and
// VL_UI_STRICT=1. The server keeps root properties when a client goes (-noreset). Every process
// started through the object (and the server) is stopped by its pid when it is destroyed.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace ui::test {

struct ProcessResult {
    int exitCode = -1;  // 128 + signal when ended by a signal
    std::string out;
    std::string err;
};

class XServer {
  public:
    XServer();
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Whether the server runs and named its display.
    bool ok() const { return m_server > 0 && !m_display.empty(); }
    // ":N"
    const std::string& display() const { return m_display; }

    // Starts `program` (a path, or a name looked up in PATH) on the display, its output going to
    // the given files; -1 when it cannot start. `unsetDisplay` starts it without DISPLAY.
    pid_t start(const std::string& program, const std::vector<std::string>& args,
                const std::string& outFile, const std::string& errFile, bool unsetDisplay = false);
    // Runs `program` on the display to its end.
    ProcessResult run(const std::string& program, const std::vector<std::string>& args,
                      bool unsetDisplay = false);
    // Waits up to `seconds` for a process started with start to end; its exit code, or -1 when
    // it is still running (then it is left running).
    int waitExit(pid_t pid, int seconds = 10);
    // Stops a started process (SIGTERM, then SIGKILL) and reaps it.
    void stop(pid_t pid);

    // Ends the server while its clients run (their connection is lost).
    void stopServer();

    // Starts openbox and waits until it has finished starting (it then takes new windows).
    bool startWindowManager();

    // Writes the X window's pixels as PNG (ImageMagick's import -window).
    bool captureWindow(unsigned long xid, const std::string& pngPath);

  private:
    pid_t m_server = -1;
    std::string m_display;
    std::vector<pid_t> m_started;
};

// Polls `path` until it holds `text` (at most `seconds`).
bool WaitForText(const std::string& path, const std::string& text, int seconds = 10);
// Counts the lines of `path` that hold `text`.
int CountLines(const std::string& path, const std::string& text);

}  // namespace ui::test
