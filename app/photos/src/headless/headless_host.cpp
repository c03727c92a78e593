#include "headless/headless_host.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/task/vl_task_group.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/format/vl_data_locator.h"
#include "import/import_tasks.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "status/vl_photos_status_manager.h"

namespace {

// A wait's "<seconds>" argument; false for anything else. A wait of more than an hour is a
// typing error, not a deadline.
bool parseWaitSeconds(const std::string& text, double& seconds) {
    char* end = nullptr;
    seconds = std::strtod(text.c_str(), &end);
    return end != text.c_str() && *end == '\0' && seconds >= 0 && seconds <= 3600;
}

}  // namespace

HeadlessHost::HeadlessHost(VlMFCEventTaskManager& uiManager, std::istream& in, std::ostream& out)
    : m_console(in, out), m_frame(m_console, uiManager), m_prompt(m_console), m_loop(uiManager) {}

void HeadlessHost::setQuitHandler(std::function<void()> handler) {
    m_quitHandler = std::move(handler);
}

void HeadlessHost::startInput(bool takeSignals) {
    m_console.start([this] { m_frame.runOnUiThread([this] { handleInput(); }); });
    if (!takeSignals) {
        return;
    }
    std::thread([this] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGINT);
        int number = 0;
        if (sigwait(&set, &number) == 0) {
            m_frame.runOnUiThread([this] { quit(); });
        }
    }).detach();
}

bool HeadlessHost::argumentsOf(const std::string& line, const std::string& command,
                               std::string& arguments) {
    if (line.rfind(command + " ", 0) != 0)
        return false;
    arguments = line.substr(command.size() + 1);
    return true;
}

void HeadlessHost::handleInput() {
    std::string line;
    std::string arguments;
    bool ended = false;
    while (m_console.tryTakeLine(line, ended)) {
        if (line == "quit") {
            askToQuit();
        } else if (handleImportCommand(line)) {
            // Taken by the import commands.
        } else if (argumentsOf(line, "login", arguments)) {
            supplyLogin(arguments);
        } else if (argumentsOf(line, "waitready", arguments)) {
            waitReady(arguments);
        } else if (line == "tree") {
            printTree();
        } else if (argumentsOf(line, "mkalbum", arguments)) {
            makeAlbum(arguments);
        } else if (handleSocialCommand(line)) {
            // Contacts and comments answer for themselves.
        } else if (handleServiceCommand(line)) {
            // devices, update and print cart
        } else if (handleDrawCommand(line)) {
            // So does the drawing of an album.
        } else if (handleClipboardCommand(line)) {
            // So do the selection, the clipboard and album moves.
        } else if (!line.empty()) {
            m_console.writeLine("unknown command " + line);
        }
    }
    if (ended) {
        quit();
    }
}

void HeadlessHost::supplyLogin(const std::string& arguments) {
    const std::size_t blank = arguments.find(' ');
    if (blank == std::string::npos || blank == 0) {
        m_console.writeLine("unknown command login " + arguments);
        return;
    }
    const std::u16string userName = osUtf8ToWide(arguments.substr(0, blank));
    const std::u16string password = osUtf8ToWide(arguments.substr(blank + 1));
    // The account dialog confirms on the UI thread.
    m_frame.runOnUiThread([this, userName, password] {
        if (!m_frame.supplyCredentials(userName, password)) {
            m_console.writeLine("login not requested");
        }
    });
}

void HeadlessHost::waitReady(const std::string& argument) {
    double seconds = 0;
    if (!parseWaitSeconds(argument, seconds)) {
        m_console.writeLine("unknown command waitready " + argument);
        return;
    }
    m_frame.whenReady(seconds,
                      [this](bool ready) { m_console.writeLine(ready ? "ready" : "not ready"); });
}

void HeadlessHost::attachMirror(DsCache& mirror) {
    m_mirror = &mirror;
    m_mainDialog.registerAlbumSet(mirror);
    if (CAlbumSet* set = m_mainDialog.albumSet())
        set->setPrompt(&m_prompt);
    DsCache::ImportInterface import = mirror.importInterface();
    import.mainFrame = &m_frame;
    import.prompt = &m_prompt;
    mirror.setImportInterface(std::move(import));
}

void HeadlessHost::printTree() {
    for (const std::string& line : m_mainDialog.describeTree()) {
        m_console.writeLine(line);
    }
    m_console.writeLine("end of tree");
}

void HeadlessHost::makeAlbum(const std::string& arguments) {
    const std::size_t blank = arguments.find(' ');
    if (blank == std::string::npos || blank == 0 || blank + 1 == arguments.size()) {
        m_console.writeLine("unknown command mkalbum " + arguments);
        return;
    }
    VlPath parent;
    const std::string parentText = arguments.substr(0, blank);
    if (parentText != "-") {
        parent = VlPath(osUtf8ToWide(parentText));
    } else if (m_mainDialog.albumSet()->getRootAlbum() != nullptr) {
        parent = m_mainDialog.albumSet()->getRootAlbum()->getPath();
    }
    VlPath created;
    if (m_mirror != nullptr && !parent.getText().empty()) {
        created =
            m_mirror->createAlbum(osUtf8ToWide(arguments.substr(blank + 1)), false, false, parent);
    }
    m_console.writeLine(created.getText().empty() ? "album not created"
                                                  : "created " + wideToOsUtf8(created.getText()));
}

bool HeadlessHost::handleServiceCommand(const std::string& line) {
    std::string arguments;
    if (line == "devices") {
        m_services.listDevices();
    } else if (argumentsOf(line, "deviceimport", arguments)) {
        m_services.importDevice(arguments, m_mirror);
    } else if (line == "update") {
        m_services.startUpdate();
    } else if (line == "cartproducts") {
        m_services.fetchCartProducts(m_mirror);
    } else if (argumentsOf(line, "cartadd", arguments)) {
        m_services.addToCart(arguments, m_mirror);
    } else if (line == "cartcheckout") {
        m_services.checkOut(m_mirror);
    } else {
        return false;
    }
    return true;
}

bool HeadlessHost::handleImportCommand(const std::string& line) {
    std::string argument;
    if (argumentsOf(line, "import", argument)) {
        importFolder(argument);
    } else if (argumentsOf(line, "drop", argument)) {
        dropFile(argument);
    } else if (line == "cancel") {
        if (m_mirror == nullptr) {
            m_console.writeLine("store not ready");
            return true;
        }
        m_mirror->cancelImport();
        m_console.writeLine("import cancelled");
    } else if (argumentsOf(line, "waitidle", argument)) {
        waitFor("waitidle", argument, isImportIdle, "idle", "not idle");
    } else if (line == "notstored") {
        // "not stored <n>" and, when n is not 0, the reasons: "(2 disk full, 1 could not be read)".
        int32_t count = 0;
        std::string reasons;
        for (const auto& [reason, times] : VlPhotosStatusManager::instance().getNotStored()) {
            count += times;
            reasons += (reasons.empty() ? " (" : ", ") + std::to_string(times) + " " +
                       wideToOsUtf8(reason);
        }
        m_console.writeLine("not stored " + std::to_string(count) +
                            (reasons.empty() ? "" : reasons + ")"));
    } else if (argumentsOf(line, "waituploads", argument)) {
        waitFor(
            "waituploads", argument,
            [](DsCache& mirror) {
                const VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
                return isImportIdle(mirror) && status.getPendingWebOptimized() == 0 &&
                       status.getPendingOriginals() == 0;
            },
            "uploads done", "uploads pending");
    } else {
        return false;
    }
    return true;
}

bool HeadlessHost::isImportIdle(DsCache& mirror) {
    const VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    return mirror.pendingStoreTasks() == 0 && mirror.runningWalks() == 0 &&
           status.getImports() == 0 && status.getScans() == 0;
}

namespace {

// "<album path|-> <path>": the album text and the rest of the line made absolute; false when
// either is missing.
bool splitAlbumAndPath(const std::string& arguments, std::string& album, std::string& path) {
    const std::size_t blank = arguments.find(' ');
    if (blank == std::string::npos || blank == 0 || blank + 1 == arguments.size())
        return false;
    album = arguments.substr(0, blank);
    std::error_code error;
    path = std::filesystem::absolute(arguments.substr(blank + 1), error).string();
    if (error)
        return false;
    // A trailing "/" would name the folder's album "".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return true;
}

}  // namespace

bool HeadlessHost::commandAlbum(const std::string& text, VlPath& album) const {
    album.clear();
    if (text == "-")
        return true;
    album = VlPath(osUtf8ToWide(text));
    return m_mirror->isMine(album) && m_mirror->isAlbumAlive(album);
}

void HeadlessHost::beginImportUnlessRunning() {
    if (m_mirror->pendingStoreTasks() == 0)
        m_mirror->beginImport(true, true);
}

void HeadlessHost::importFolder(const std::string& arguments) {
    std::string rest = arguments;
    const bool walkAll = rest.rfind("-r ", 0) == 0;
    if (walkAll)
        rest = rest.substr(3);
    std::string albumText;
    std::string folder;
    if (!splitAlbumAndPath(rest, albumText, folder)) {
        m_console.writeLine("unknown command import " + arguments);
        return;
    }
    if (m_mirror == nullptr) {
        m_console.writeLine("store not ready");
        return;
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        m_console.writeLine("import refused no folder " + folder);
        return;
    }
    VlPath album;
    if (!commandAlbum(albumText, album)) {
        m_console.writeLine("import refused no album " + albumText);
        return;
    }
    beginImportUnlessRunning();
    if (walkAll) {
        // The walk makes the folder's own album under the target.
        if (album.empty() && m_mainDialog.albumSet()->getRootAlbum() != nullptr)
            album = m_mainDialog.albumSet()->getRootAlbum()->getPath();
    } else if (album.empty()) {
        album = m_mirror->createImportAlbum(importFolderName(osUtf8ToWide(folder)), VlPath());
    }
    if (album.empty()) {
        m_console.writeLine("import refused no album " + albumText);
        return;
    }
    m_mirror->startFolderImport(VlPath(osUtf8ToWide(folder)), walkAll, walkAll, album);
    m_console.writeLine("importing " + wideToOsUtf8(album.getText()));
}

void HeadlessHost::dropFile(const std::string& arguments) {
    std::string albumText;
    std::string file;
    if (!splitAlbumAndPath(arguments, albumText, file)) {
        m_console.writeLine("unknown command drop " + arguments);
        return;
    }
    if (m_mirror == nullptr) {
        m_console.writeLine("store not ready");
        return;
    }
    struct stat info {};
    const std::u16string wideFile = osUtf8ToWide(file);
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !IsImportableImageFile(VlDataLocator(u"file", wideFile))) {
        m_console.writeLine("import refused not importable " + file);
        return;
    }
    VlPath album;
    if (!commandAlbum(albumText, album)) {
        m_console.writeLine("import refused no album " + albumText);
        return;
    }
    beginImportUnlessRunning();
    m_mirror->queueStoreNewPhoto(VlPath(wideFile), album, VlPath());
    m_console.writeLine("dropped " + file);
}

void HeadlessHost::waitFor(const std::string& command, const std::string& argument,
                           std::function<bool(DsCache&)> condition, std::string met,
                           std::string missed) {
    double seconds = 0;
    if (!parseWaitSeconds(argument, seconds)) {
        m_console.writeLine("unknown command " + command + " " + argument);
        return;
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(seconds));
    // One look at the condition on the UI thread; its answer may never come (a dropped task).
    struct Probe {
        std::mutex lock;
        std::condition_variable changed;
        bool answered = false;
        bool holds = false;
    };
    auto look = [this, condition](const std::shared_ptr<Probe>& probe) {
        const auto answer = [probe](bool holds) {
            {
                std::lock_guard<std::mutex> guard(probe->lock);
                probe->answered = true;
                probe->holds = holds;
            }
            probe->changed.notify_all();
        };
        m_frame.runOnUiThread([this, condition, answer] {
            DsCache* mirror = m_mirror;
            VlTaskGroup* results = mirror == nullptr ? nullptr : mirror->uiGroup();
            if (results == nullptr) {
                answer(false);
                return;
            }
            // Behind the counts the mirror's workers posted to the UI thread before.
            results->addTask(new VlInvokeFunctionTask(
                results, [mirror, condition, answer] { answer(condition(*mirror)); }));
        });
    };
    std::thread([this, deadline, look, met = std::move(met), missed = std::move(missed)] {
        bool holds = false;
        while (!holds) {
            auto probe = std::make_shared<Probe>();
            look(probe);
            {
                std::unique_lock<std::mutex> hold(probe->lock);
                probe->changed.wait_until(hold, deadline, [&] { return probe->answered; });
                holds = probe->answered && probe->holds;
            }
            if (holds || std::chrono::steady_clock::now() >= deadline)
                break;
            std::this_thread::sleep_until(
                std::min(deadline, std::chrono::steady_clock::now() + kWaitPollInterval));
        }
        m_console.writeLine(holds ? met : missed);
    }).detach();
}

void HeadlessHost::askToQuit() {
    // The question reads the next input line; a no leaves everything running.
    if (m_mirror != nullptr && !m_quitRequested && !m_mirror->confirmQuit()) {
        m_console.writeLine("not quitting");
        return;
    }
    quit();
}

void HeadlessHost::quit() {
    if (m_quitRequested.exchange(true)) {
        return;
    }
    m_frame.setQuitting();
    if (m_quitHandler) {
        m_quitHandler();
    } else {
        endLoop(0);
    }
}

bool HeadlessHost::createMainWindow() {
    m_created = true;
    return true;
}

int HeadlessHost::runLoop() {
    m_loop.run();
    return m_exitCode.load();
}

void HeadlessHost::endLoop(int exitCode) {
    m_exitCode = exitCode;
    m_loop.quit();
}

UiHost::ModifierKeys HeadlessHost::modifierKeysAtStart() {
    return parseKeys(std::getenv("VL_PHOTOS_KEYS"));
}

UiHost::ModifierKeys HeadlessHost::parseKeys(const char* text) {
    ModifierKeys keys;
    if (text == nullptr) {
        return keys;
    }
    std::string word;
    const std::string all = std::string(text) + ",";
    for (char c : all) {
        if (c == ',' || c == ' ') {
            if (word == "ctrl") {
                keys.ctrl = true;
            } else if (word == "shift") {
                keys.shift = true;
            } else if (word == "alt") {
                keys.alt = true;
            }
            word.clear();
        } else {
            word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return keys;
}
