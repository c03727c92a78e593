#include "headless/headless_host.h"

#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <cstdlib>
#include <string>
#include <thread>

#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/text/vl_text_encoding.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"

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

void HeadlessHost::handleInput() {
    std::string line;
    bool ended = false;
    while (m_console.tryTakeLine(line, ended)) {
        if (line == "quit") {
            quit();
        } else if (line.rfind("login ", 0) == 0) {
            supplyLogin(line.substr(6));
        } else if (line.rfind("waitready ", 0) == 0) {
            waitReady(line.substr(10));
        } else if (line == "tree") {
            printTree();
        } else if (line.rfind("mkalbum ", 0) == 0) {
            makeAlbum(line.substr(8));
        } else if (handleSocialCommand(line)) {
            // Contacts and comments answer for themselves.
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
    char* end = nullptr;
    const double seconds = std::strtod(argument.c_str(), &end);
    // A wait of more than an hour is a typing error, not a deadline.
    if (end == argument.c_str() || *end != '\0' || !(seconds >= 0 && seconds <= 3600)) {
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
