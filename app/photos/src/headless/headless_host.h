// HeadlessHost: the host without a display (VL_PHOTOS_HOST=headless). It creates no window of
// the interface layer, so it never opens a display. Its loop is a VlHeadlessTaskLoop over the
// UI-thread task manager; its frame and prompts write to the output stream and read the input
// stream (see HeadlessFrame, HeadlessPrompt).
//
// Commands, one per input line: "quit"; "login <user name> <password>" (UTF-8; the password is
// the rest of the line), which gives the credentials to the login handler of the last credential
// request, as the account dialog does, or answers "login not requested" when there was none;
// "waitready <seconds>", answered "ready" once the store mirror is ready (0x8017 dispatched) or
// "not ready" when the seconds (at most 3600) pass first, the host going on meanwhile. The
// end of the input, SIGTERM and SIGINT quit as well; quitting runs the quit handler on the UI
// thread once. "tree" prints the album tree, one line per item (HeadlessMainDialog::describeTree),
// then "end of tree". "mkalbum <parent path|-> <name>" creates an ordinary album (the name is the
// rest of the line; "-" is the root album) and prints "created <path>", or "album not created".
// Contacts and comments (see headless_social_commands.cpp): "addcontact <address>",
// "acceptcontact <address>", "blockcontact <address>", "deletecontact <address>", "contacts"
// (the members of the three share groups, then "end of contacts"), "comment <album path>
// <photo path> <text>", "comments <album path>" (then "end of comments") and "markread <album
// path> <photo path>".
// Other lines are answered with "unknown command <line>".
//
// The modifier keys "held at start" are those named in VL_PHOTOS_KEYS ("ctrl", "shift" and
// "alt", separated by commas or blanks); the screen is 1280x800 at 32 bits per pixel.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "framework/task/vl_headless_task_loop.h"
#include "headless/headless_console.h"
#include "headless/headless_frame.h"
#include "headless/headless_main_dialog.h"
#include "headless/headless_prompt.h"
#include "ports/ui_host.h"

class DsCache;
class VlMFCEventTaskManager;

class HeadlessHost : public UiHost {
  public:
    HeadlessHost(VlMFCEventTaskManager& uiManager, std::istream& in, std::ostream& out);
    // Stops the input's calls into the frame before the frame goes.
    ~HeadlessHost() override { m_console.stop(); }

    // Run on the UI thread for "quit", the end of the input or a stop signal (once).
    void setQuitHandler(std::function<void()> handler);
    // Starts reading the input; with `takeSignals`, also takes SIGTERM and SIGINT on a thread
    // of its own (they must be blocked in every thread, see VlApp::blockStopSignals).
    void startInput(bool takeSignals);

    bool createMainWindow() override;
    MainFrameSink* mainFrame() override { return m_created ? &m_frame : nullptr; }
    UserPrompt& prompt() override { return m_prompt; }
    int runLoop() override;
    void endLoop(int exitCode) override;
    void runOnUiThread(std::function<void()> work) override {
        m_frame.runOnUiThread(std::move(work));
    }
    ui::SIZE screenSize() override { return {1280, 800}; }
    int colorDepth() override { return 32; }
    ModifierKeys modifierKeysAtStart() override;

    HeadlessFrame& frame() { return m_frame; }
    HeadlessConsole& console() { return m_console; }
    HeadlessMainDialog& mainDialog() { return m_mainDialog; }
    // Registers the main dialog's album set with a new mirror and connects the import's
    // questions to this host's frame and prompts; before the mirror's queries start.
    void attachMirror(DsCache& mirror);

    // The keys named in a VL_PHOTOS_KEYS text.
    static ModifierKeys parseKeys(const char* text);

  private:
    void handleInput();
    void quit();
    void supplyLogin(const std::string& arguments);
    void waitReady(const std::string& argument);
    void printTree();
    void makeAlbum(const std::string& arguments);

    // Contacts and comments; true when the line was one of their commands.
    bool handleSocialCommand(const std::string& line);
    void addContact(const std::string& address);
    void changeContact(const std::string& verb, const std::string& address);
    void printContacts();
    void postComment(const std::string& arguments);
    void printComments(const std::string& albumPath);
    void markRead(const std::string& arguments);

    // The selection, the clipboard and album moves: "select <album> <index>...", "cut",
    // "copy", "paste <album>", "movealbum <album> <target>" (albums by path, or "root",
    // "groups", "own-groups", "received-groups"); true when the line was one of them.
    bool handleClipboardCommand(const std::string& line);

    HeadlessConsole m_console;
    HeadlessFrame m_frame;
    HeadlessPrompt m_prompt;
    HeadlessMainDialog m_mainDialog;
    DsCache* m_mirror = nullptr;  // UI thread
    VlHeadlessTaskLoop m_loop;
    std::function<void()> m_quitHandler;
    std::atomic<int> m_exitCode{0};
    std::atomic<bool> m_quitRequested{false};
    bool m_created = false;
};
