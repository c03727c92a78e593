// HeadlessHost: the host without a display (VL_PHOTOS_HOST=headless). It creates no window of
// the interface layer, so it never opens a display. Its loop is a VlHeadlessTaskLoop over the
// UI-thread task manager; its frame and prompts write to the output stream and read the input
// stream (see HeadlessFrame, HeadlessPrompt).
//
// Commands, one per input line. The command table (HeadlessHost::commands) is the one list of
// them: the input is parsed from it and "help" prints it, one "command <name> <arguments> |
// <what it does>" line each, then "end of help". Words are separated by blanks; a word in double
// quotes may hold blanks (\" and \\ inside quotes stand for a quote and a backslash), and an
// argument that takes the rest of the line takes it as typed. A line whose word count the
// command's arguments do not admit is answered "unknown command <line>" and "usage <name>
// <arguments>"; an unknown word "unknown command <line> ("help" lists the commands)". Where an
// album is asked for, its path, or the display name of the one album in the tree that has it,
// names it; a name several albums have is answered "album name <name> is not unique: ...".
//
// "quit"; "login <user name> <password>" (UTF-8; the password is
// the rest of the line), which gives the credentials to the login handler of the last credential
// request, as the account dialog does, or, when there was none, answers "login kept until the
// program asks for it" and gives them to the next credential request (HeadlessFrame);
// "waitready <seconds>", answered "ready" once the store mirror is ready (0x8017 dispatched) or
// "not ready" when the seconds (at most 3600) pass first, the host going on meanwhile. The
// end of the input, SIGTERM and SIGINT quit as well; quitting runs the quit handler on the UI
// thread once. "tree" prints the album tree, one line per item with the album's tile count, each
// album's tiles one line each ("tile <photo path>") below it (HeadlessMainDialog::describeTree),
// then "end of tree". "mkalbum <parent path|-> <name>" creates an ordinary album (the name is the
// rest of the line; "-" is the root album) and prints "created <path>", or "album not created"
// (": the name is blank" after it for a name of blanks, which the album dialogs refuse too; ": you
// cannot change that album" for a parent that is another user's album).
// Contacts and comments (see headless_social_commands.cpp): "addcontact <address>",
// "acceptcontact <address>", "blockcontact <address>", "deletecontact <address>", "contacts"
// (the members of the three share groups, "<group> <address> | <display name> | user <id>",
// the id "unknown" until the service has matched the contact to one of its users, then "end of
// contacts"), "comment <album path> <photo path> <text>" (a text of blanks is answered "comment
// not posted: the text is blank"), "comments <album path>" (then "end of comments"), "markread
// <album path> <photo path>" and "photos <album path>" (one line per tile of the album node in
// order, "photo <path> | comments <count>[ unread]", then "end of photos"). The frame prints the
// status line
// ("status <text>") each time its text changes. When another user's album shared with the user
// arrives, "notice <sharer's address> shared <album name> with you" is printed, once per received
// album (HeadlessMainDialog), where the window pops up its notice.
//
// Importing (the album path "-" stands for no album; every command answers "store not ready"
// before the store mirror exists, and folders and files are taken as absolute paths):
// "import <album path|-> <folder>" stores the folder's importable files, not its sub-folders, in
// the album, or in a new album under the root named after the folder, and answers
// "importing <album path>"; "import -r <album path|-> <folder>" walks the sub-folders too, one
// album per folder, the folder's own album made under the album (or the root), and answers
// "importing <album path>". Once no import work is left, the imports since the last report
// are reported (HeadlessImportReport): "skipped <file>: <why>" for each file not stored, then
// "import ended: <n> stored, <m> skipped", before the answer of a "waitidle" or "waituploads"
// that sees the end. "drop <album path|-> <file>" stores one file in the album (with "-",
// in the album of the import under way, made from the file's folder name for the first such
// file) and answers "dropped <file>". Another user's album takes a drop or an import without
// -r only when the user may add photos to it (a group album open to its members), else the
// answer is "import refused: you cannot change that album". Each answers "import refused
// <reason>" when the album is not alive or the folder or file cannot be imported; a folder or
// file that cannot be read gets
// no answer of its own and no album: the report skips it ("unreadable"). An import begins (and
// may ask about originals) unless one is under way. "cancel" drops the queued and stops the running
// import work and answers "import cancelled". "waitidle <seconds>" answers "idle" once no store
// task or folder walk is queued or running and the import and scan counts are 0, else "not idle"
// when the seconds pass first; "waituploads <seconds>" answers "uploads done" once the store is
// ready, it is idle, no upload is pending and the sync, connected, has compared the store with
// the service (VlSyncManager::isSettled: offline nothing is known to be on the service), else
// "uploads pending" ("store not ready" when the store is not ready within the seconds). The waits
// run on a thread of their own; the host goes on meanwhile. "notstored" answers "not stored <n>"
// with the photos of the last import (or of an import cut short before this start) that were not
// stored, followed, when n is not 0, by their reasons: "not stored 3 (2 disk full, 1 could not be
// read)".
//
// Originals (headless_originals.cpp): a photo whose original the sync did not upload because
// its file went or changed since the import is told once, "original not backed up <photo path>
// <missing|changed> <file>". While any is (until it is found, or its file is put back as it was
// imported), "waituploads" answers "uploads incomplete: <n> original[s] not backed up" instead
// of "uploads done". "findoriginals <folder>" looks for them in
// the folder (DsCache::findMovedOriginals) and answers "original found <photo path> <file>" for
// each one found, "original not saved <photo path> <file>: <why>" for each one found whose link
// the store refused for the moment (saved again later), then, when not all were found, why (the
// window's words: a place it could not read, or the folder to select instead), then "found
// originals <found> of <looked for>" ("no folder <folder>" for a folder that is not one).
//
// "quit" asks DsCache::confirmQuit first while work is pending: the question takes the next
// input line as its answer, and a no is answered "not quitting" and keeps the program running.
// The end of the input and the stop signals quit without asking: nobody is left to answer.
//
// Devices, update and print cart (HeadlessServices), played as the folder tree, the import pane,
// the account dialog and the main frame do:
// - "devices" prints "device <name>" for each device listWiaDevices finds (cameras the camera
//   library detects, the cameras named in VL_PHOTOS_CAMERAS, media under the media roots), in
//   name order, then "end of devices". VL_PHOTOS_CAMERAS names cameras by model and port, one
//   "<model>@<port>" a line (such as "Directory Browse@disk:/some/folder").
// - "deviceimport <folder> <device name>" (the name is the rest of the line) transfers every
//   picture of the device into <folder> (made absolute, a "/" added): it starts an import, makes
//   an album named after the device under the root album and prints "device import started
//   <album path>"; each picture is copied to its destination path and queued for storing in
//   that album; at the end "device import ended <result> <pictures copied>". A device that is
//   not listed answers "device not found <name>", one that cannot be opened "device import
//   failed: the device could not be opened".
// - "update" runs the updater with the program's settings on a pool of its own; its posts
//   are printed as any; a successful start of the installer ends the program (fast exit).
// - "cartproducts" fetches the product list (0x80A4) and prints "product <code> <description>"
//   for each product, or "cart Could not load the product information.". "cartadd <product
//   code> <quantity> <album path> <photo path>..." adds the photos of one of the user's albums
//   with the add-to-cart dialog's rules (refusals print "cart refused: <text>"); after 0x80A0
//   with 1 it prints "cart " and the confirmation text. "cartcheckout" opens the signed cart
//   page in the browser.
//
// The modifier keys "held at start" are those named in VL_PHOTOS_KEYS ("ctrl", "shift" and
// "alt", separated by commas or blanks); the screen is 1280x800 at 32 bits per pixel.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "framework/path/vl_path.h"
#include "framework/task/vl_headless_task_loop.h"
#include "headless/headless_command_line.h"
#include "headless/headless_console.h"
#include "headless/headless_frame.h"
#include "headless/headless_import_report.h"
#include "headless/headless_main_dialog.h"
#include "headless/headless_prompt.h"
#include "headless/headless_services.h"
#include "mirror/ds_cache.h"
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
    bool startsAtLogIn() const override { return false; }
    void keepInputForRestart() override { m_console.keepInput(); }
    std::string takeInputForRestart() override { return m_console.takeKeptInput(); }

    HeadlessFrame& frame() { return m_frame; }
    HeadlessConsole& console() { return m_console; }
    HeadlessMainDialog& mainDialog() { return m_mainDialog; }
    // Registers the main dialog's album set with a new mirror and connects the import's
    // questions to this host's frame and prompts; before the mirror's queries start.
    void attachMirror(DsCache& mirror);

    // One command of the input: its name, its arguments as the help shows them (the text also
    // sets how many words the command takes, see HeadlessUsage), a line on what it does, and
    // its handler, called on the UI thread with a line whose word count the usage admits.
    struct Command {
        const char* name;
        const char* usage;
        const char* summary;
        void (HeadlessHost::*run)(const HeadlessCommandLine& line);
    };
    // Every command the input takes, in the order the help lists them; the parser knows no other.
    static const std::vector<Command>& commands();

  private:
    void handleInput();
    // Runs one input line through the command table.
    void runCommand(const std::string& text);
    // Answers a line the command cannot take: "unknown command <line>", then the usage.
    void refuse(const HeadlessCommandLine& line);
    void printHelp(const HeadlessCommandLine& line);
    // The album a command names, as a path: a path ("/..."), a name the command itself knows
    // ("-", "root", ...) or an album's display name when exactly one album in the tree has it.
    // False, with the answer printed, when several albums share the name.
    bool resolveAlbum(std::string& text);
    // The album tree's node of an album path; null while no album tree is loaded or none has it.
    CAlbum* shownAlbum(const std::string& albumPath);
    void quitCommand(const HeadlessCommandLine& line);
    void quit();
    void supplyLogin(const HeadlessCommandLine& line);
    void waitReady(const HeadlessCommandLine& line);
    void printTree(const HeadlessCommandLine& line);
    void makeAlbum(const HeadlessCommandLine& line);
    // The device, update and cart commands (HeadlessServices).
    void serviceCommand(const HeadlessCommandLine& line);

    // Contacts and comments (headless_social_commands.cpp).
    void addContact(const HeadlessCommandLine& line);
    // "acceptcontact", "blockcontact" and "deletecontact".
    void changeContact(const HeadlessCommandLine& line);
    void printContacts(const HeadlessCommandLine& line);
    void postComment(const HeadlessCommandLine& line);
    void printComments(const HeadlessCommandLine& line);
    void markRead(const HeadlessCommandLine& line);
    // "share <album path> <address> [<message>]" (an invitation is asked for with a message)
    // and "unshare <album path> <address>": saves the request through the application session
    // and answers "<share|unshare> requested <album path> <address>". A share of another user's
    // album that the user holds and may not reshare is answered "share refused <album path>:
    // you cannot share that album", and an unshare of another user's album she holds "unshare
    // refused <album path>: you cannot change that album"; both save nothing. A share's new
    // recipient becomes a contact, as in the share wizard (DsCache::addShareRecipient; an
    // address that cannot be one is answered "share refused <album path>: <address> cannot be a
    // contact"). A request the service refuses later is told by a message (DsCache).
    void shareAlbum(const HeadlessCommandLine& line);
    // "notify <album path>": the album header's "Send new photo notification". Answered
    // "notice refused <album path>: no new photos to announce" when the header does not offer
    // it; otherwise the header's question is asked, and a yes saves the request and answers
    // "notice requested <album path>" (a no, or a request that could not be saved, "notice not
    // sent"). The service's answer is told later by a message (DsCache::sendNewPhotoNotice).
    void sendNewPhotoNotice(const HeadlessCommandLine& line);
    void printPhotos(const HeadlessCommandLine& line);
    // "drawalbum <album path> <size> <file>": the album's header bar and its large tiles at
    // `size` (16 to 1024) with margin 7, in rows of equal cells below the bar on an 800-pixel
    // wide white surface, saved as a PNG file (the file name is the rest of the line). Answers
    // "drew <album path> <photo count>", "no album <album path>" or "not drawn <album path>".
    void drawAlbum(const HeadlessCommandLine& line);

    // The import commands. UI thread.
    void importFolder(const HeadlessCommandLine& line);
    void dropFile(const HeadlessCommandLine& line);
    // "dropbefore <album> <index> <file...>": as a file dropped on the album's photo at that
    // place, the picture goes in before it.
    void dropFileBefore(const HeadlessCommandLine& line);
    // The drop of the file named from word `fileWord` on into the album of word 1, before
    // `insertBefore` (empty: at the end).
    void dropPicture(const HeadlessCommandLine& line, size_t fileWord, const VlPath& insertBefore);
    // A folder or file an import cannot read: counted as not stored and told in the report as
    // skipped, nothing made for it.
    void skipUnreadable(const std::string& path);
    void cancelImport(const HeadlessCommandLine& line);
    void printNotStored(const HeadlessCommandLine& line);
    void findOriginals(const HeadlessCommandLine& line);
    // The lines of originals newly found not backed up. UI thread.
    void tellOriginalsNotBackedUp(const std::vector<DsCache::UnavailableOriginal>& originals);
    void waitIdle(const HeadlessCommandLine& line);
    void waitUploads(const HeadlessCommandLine& line);
    // The wait for the uploads once the store is ready. UI thread.
    void waitForUploads(double seconds);
    // The album named by a command's "<album path|->" (empty for "-"): one of the user's alive
    // albums, or another user's that the user may add photos to unless the command makes
    // albums in it (`makesAlbums`). False otherwise, with the refusal's words after "import
    // refused" in `refusal` (" no album <text>", or ": you cannot change that album").
    bool commandAlbum(const std::string& text, VlPath& album, std::string& refusal,
                      bool makesAlbums) const;
    // Starts an import unless store tasks or walks are still under way (they belong to one).
    void beginImportUnlessRunning();
    // Once no import work is left, prints the import's report (HeadlessImportReport), unless
    // a wait for that is already under way.
    void reportImportWhenIdle();
    // Calls `done` on a thread of its own with whether `condition` held on the UI thread, after
    // the mirror's earlier results for that thread have run, before `seconds` passed.
    void waitFor(double seconds, std::function<bool(DsCache&)> condition,
                 std::function<void(bool holds)> done);
    // No store task, walk, import or scan is counted.
    static bool isImportIdle(DsCache& mirror);
    static bool areUploadsDone(DsCache& mirror);
    static constexpr std::chrono::milliseconds kWaitPollInterval{100};
    // How long one wait for the end of an import lasts before it looks again.
    static constexpr double kReportWaitSeconds = 3600;
    // The selection, the clipboard and album moves: "select <album> <index>...", "cut",
    // "copy", "paste <album>", "movealbum <album> <target>" (albums by path, or "root",
    // "groups", "own-groups", "received-groups"). "movealbum" answers "moved" once the store
    // holds the move, "album not moved" (declined, or nowhere the album can go), "album not moved:
    // <why>" when the store refused it ("No space left on device") or "album not moved: you
    // cannot change that album" (another user's album, or into one). "paste" answers "pasted"
    // once the store holds every pasted photo's new place, "not pasted" (nothing to paste, or an
    // album that takes nothing) or "not pasted: <why>" when the store refused it.
    // The node word `word` of a clipboard command names ("root", "groups", "own-groups",
    // "received-groups" or an album); null, with the answer written, when there is none.
    CAlbum* commandNode(const HeadlessCommandLine& line, size_t word);
    void selectPhotos(const HeadlessCommandLine& line);
    void copyOrCut(const HeadlessCommandLine& line);
    void paste(const HeadlessCommandLine& line);
    void moveAlbum(const HeadlessCommandLine& line);

    HeadlessConsole m_console;
    HeadlessFrame m_frame;
    HeadlessPrompt m_prompt;
    HeadlessMainDialog m_mainDialog;
    HeadlessServices m_services{m_console, m_frame};
    HeadlessImportReport m_importReport{m_console};
    std::atomic<bool> m_reportWaiting{false};
    DsCache* m_mirror = nullptr;  // UI thread
    VlHeadlessTaskLoop m_loop;
    std::function<void()> m_quitHandler;
    std::atomic<int> m_exitCode{0};
    std::atomic<bool> m_quitRequested{false};
    bool m_created = false;
};
