#include "headless/headless_host.h"

#include <dirent.h>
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

#include "datastore/sync/vl_sync_manager.h"
#include "framework/app/vl_app.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_mfc_event_task_manager.h"
#include "framework/task/vl_task_group.h"
#include "framework/text/vl_text_encoding.h"
#include "graphics/format/vl_data_locator.h"
#include "import/import_tasks.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/image/vl_img.h"
#include "platform/storage_trouble.h"
#include "platform/win32_helpers.h"
#include "status/vl_photos_status_manager.h"

namespace {

// The answer to a new album under an album the user may not change: another user's.
const std::string kNotYoursToChange = "you cannot change that album";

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
    VlApp::onStopSignal([this] { m_frame.runOnUiThread([this] { quit(); }); });
}

void HeadlessHost::handleInput() {
    std::string line;
    bool ended = false;
    while (m_console.tryTakeLine(line, ended))
        runCommand(line);
    if (ended) {
        quit();
    }
}

void HeadlessHost::supplyLogin(const HeadlessCommandLine& line) {
    const std::u16string userName = osUtf8ToWide(line.word(1));
    const std::u16string password = osUtf8ToWide(line.rest(2));
    // The account dialog confirms on the UI thread.
    m_frame.runOnUiThread([this, userName, password] {
        if (!m_frame.supplyCredentials(userName, password)) {
            m_console.writeLine("login kept until the program asks for it");
        }
    });
}

void HeadlessHost::waitReady(const HeadlessCommandLine& line) {
    double seconds = 0;
    if (!parseWaitSeconds(line.word(1), seconds)) {
        refuse(line);
        return;
    }
    m_frame.whenReady(seconds,
                      [this](bool ready) { m_console.writeLine(ready ? "ready" : "not ready"); });
}

void HeadlessHost::attachMirror(DsCache& mirror) {
    m_mirror = &mirror;
    m_mainDialog.registerAlbumSet(mirror);
    m_mainDialog.setNoticeWriter(
        [this](const std::u16string& text) { m_console.writeLine(u"notice " + text); });
    if (CAlbumSet* set = m_mainDialog.albumSet())
        set->setPrompt(&m_prompt);
    DsCache::ImportInterface importUi = mirror.importInterface();
    importUi.mainFrame = &m_frame;
    importUi.prompt = &m_prompt;
    importUi.originalsNotBackedUp =
        [this](const std::vector<DsCache::UnavailableOriginal>& originals) {
            tellOriginalsNotBackedUp(originals);
        };
    importUi.fileDone = [this](const VlPath& source, const std::u16string& reason) {
        m_importReport.fileDone(source.getText(), reason);
        // A device import has no command of its own here: its files start a report too.
        m_frame.runOnUiThread([this] { reportImportWhenIdle(); });
    };
    mirror.setImportInterface(std::move(importUi));
}

void HeadlessHost::printTree(const HeadlessCommandLine&) {
    for (const std::string& line : m_mainDialog.describeTree()) {
        m_console.writeLine(line);
    }
    m_console.writeLine("end of tree");
}

void HeadlessHost::makeAlbum(const HeadlessCommandLine& line) {
    std::string parentText = line.word(1);
    if (!resolveAlbum(parentText))
        return;
    const std::u16string name = osUtf8ToWide(line.rest(2));
    // As the album dialogs refuse it: a name of blanks would show as no name at all.
    if (!hasText(name)) {
        m_console.writeLine("album not created: the name is blank");
        return;
    }
    VlPath parent;
    if (parentText != "-") {
        parent = VlPath(osUtf8ToWide(parentText));
    } else if (m_mainDialog.albumSet()->getRootAlbum() != nullptr) {
        parent = m_mainDialog.albumSet()->getRootAlbum()->getPath();
    }
    // As the album dialogs offer only them: the user's own albums (the root among them).
    if (m_mirror != nullptr && !parent.getText().empty() &&
        m_mainDialog.albumSet()->findAlbumByPath(parent) != nullptr && !m_mirror->isMine(parent)) {
        m_console.writeLine("album not created: " + kNotYoursToChange);
        return;
    }
    VlPath created;
    if (m_mirror != nullptr && !parent.getText().empty()) {
        created = m_mirror->createAlbum(name, false, false, parent);
    }
    // A failed save says why when the disk took no writes.
    m_console.writeLine(created.getText().empty() ? "album not created" + storage_trouble::suffix()
                                                  : "created " + wideToOsUtf8(created.getText()));
}

void HeadlessHost::serviceCommand(const HeadlessCommandLine& line) {
    const std::string& command = line.word(0);
    if (command == "devices") {
        m_services.listDevices();
    } else if (command == "deviceimport") {
        m_services.importDevice(line.word(1), line.rest(2), m_mirror);
    } else if (command == "update") {
        m_services.startUpdate();
    } else if (command == "cartproducts") {
        m_services.fetchCartProducts(m_mirror);
    } else if (command == "cartadd") {
        std::vector<std::string> words = line.wordsFrom(1);
        if (!resolveAlbum(words[2]))
            return;
        m_services.addToCart(words, m_mirror);
    } else if (command == "cartcheckout") {
        m_services.checkOut(m_mirror);
    }
}

void HeadlessHost::cancelImport(const HeadlessCommandLine&) {
    if (m_mirror == nullptr) {
        m_console.writeLine("store not ready");
        return;
    }
    m_mirror->cancelImport();
    m_console.writeLine("import cancelled");
}

void HeadlessHost::printNotStored(const HeadlessCommandLine&) {
    // "not stored <n>" and, when n is not 0, the reasons: "(2 disk full, 1 could not be read)".
    int32_t count = 0;
    std::string reasons;
    for (const auto& [reason, times] : VlPhotosStatusManager::instance().getNotStored()) {
        count += times;
        reasons +=
            (reasons.empty() ? " (" : ", ") + std::to_string(times) + " " + wideToOsUtf8(reason);
    }
    m_console.writeLine("not stored " + std::to_string(count) +
                        (reasons.empty() ? "" : reasons + ")"));
}

void HeadlessHost::waitIdle(const HeadlessCommandLine& line) {
    double seconds = 0;
    if (!parseWaitSeconds(line.word(1), seconds)) {
        refuse(line);
        return;
    }
    waitFor(seconds, isImportIdle, [this](bool idle) {
        // The import's report comes before the answer that it has ended.
        if (idle)
            m_importReport.print();
        m_console.writeLine(idle ? "idle" : "not idle");
    });
}

void HeadlessHost::waitUploads(const HeadlessCommandLine& line) {
    double seconds = 0;
    if (!parseWaitSeconds(line.word(1), seconds)) {
        refuse(line);
        return;
    }
    // Before the store is ready its counts read 0, whatever waits for its upload: the wait
    // for the uploads begins once it is ready, within the same seconds.
    const auto asked = std::chrono::steady_clock::now();
    m_frame.whenReady(seconds, [this, seconds, asked](bool ready) {
        if (!ready) {
            m_console.writeLine("store not ready");
            return;
        }
        const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - asked;
        const double left = std::max(0.0, seconds - spent.count());
        m_frame.runOnUiThread([this, left] { waitForUploads(left); });
    });
}

void HeadlessHost::waitForUploads(double seconds) {
    waitFor(seconds, areUploadsDone, [this](bool done) {
        if (done)
            m_importReport.print();
        const int32_t held = VlPhotosStatusManager::instance().getOriginalsNotBackedUp();
        // Nothing moves any more, but not everything is backed up.
        if (done && held != 0)
            m_console.writeLine("uploads incomplete: " + std::to_string(held) +
                                (held == 1 ? " original" : " originals") + " not backed up");
        else
            m_console.writeLine(done ? "uploads done" : "uploads pending");
    });
}

bool HeadlessHost::areUploadsDone(DsCache& mirror) {
    const VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    // While the sync compares the store with the service, what the service holds is not known.
    return isImportIdle(mirror) && status.getPendingWebOptimized() == 0 &&
           status.getPendingOriginals() == 0 && VlSyncManager::instance().isSettled();
}

void HeadlessHost::reportImportWhenIdle() {
    if (!m_importReport.pending() || m_reportWaiting.exchange(true))
        return;
    waitFor(kReportWaitSeconds, isImportIdle, [this](bool idle) {
        if (idle)
            m_importReport.print();
        m_reportWaiting = false;
        // Files counted since the look that found the work ended get a report of their own.
        m_frame.runOnUiThread([this] { reportImportWhenIdle(); });
    });
}

bool HeadlessHost::isImportIdle(DsCache& mirror) {
    const VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    return mirror.pendingStoreTasks() == 0 && mirror.runningWalks() == 0 &&
           status.getImports() == 0 && status.getScans() == 0;
}

namespace {

// A file or folder argument made absolute; false when it cannot be.
bool absolutePath(const std::string& text, std::string& path) {
    std::error_code error;
    path = std::filesystem::absolute(text, error).string();
    if (error)
        return false;
    // A trailing "/" would name the folder's album "".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return true;
}

}  // namespace

bool HeadlessHost::commandAlbum(const std::string& text, VlPath& album, std::string& refusal,
                                bool makesAlbums) const {
    album.clear();
    refusal = " no album " + text;
    if (text == "-")
        return true;
    album = VlPath(osUtf8ToWide(text));
    if (!m_mirror->isAlbumAlive(album))
        return false;
    if (m_mirror->isMine(album))
        return true;
    // Another user's album takes photos only where its node says the user may add them (a
    // group album open to its members), as a drop in the window; albums are never made in it.
    const CAlbum* node = m_mainDialog.albumSet()->findAlbumByPath(album);
    if (node != nullptr && node->canAddPhotos() && !makesAlbums)
        return true;
    refusal = ": " + kNotYoursToChange;
    return false;
}

void HeadlessHost::beginImportUnlessRunning() {
    if (m_mirror->pendingStoreTasks() == 0)
        m_mirror->beginImport(true, true);
}

void HeadlessHost::importFolder(const HeadlessCommandLine& line) {
    const bool walkAll = line.word(1) == "-r";
    if (walkAll && line.size() < 4) {
        refuse(line);
        return;
    }
    std::string albumText = line.word(walkAll ? 2 : 1);
    std::string folder;
    if (!absolutePath(line.rest(walkAll ? 3 : 2), folder)) {
        refuse(line);
        return;
    }
    if (m_mirror == nullptr) {
        m_console.writeLine("store not ready");
        return;
    }
    if (!resolveAlbum(albumText))
        return;
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        m_console.writeLine("import refused no folder " + folder);
        return;
    }
    VlPath album;
    std::string refusal;
    if (!commandAlbum(albumText, album, refusal, walkAll)) {
        m_console.writeLine("import refused" + refusal);
        return;
    }
    // A folder that cannot be read is told as skipped, before any album is made for it.
    if (DIR* listing = ::opendir(folder.c_str())) {
        ::closedir(listing);
    } else {
        skipUnreadable(folder);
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
        m_console.writeLine("import refused no album " + albumText + storage_trouble::suffix());
        return;
    }
    m_mirror->startFolderImport(VlPath(osUtf8ToWide(folder)), walkAll, walkAll, album);
    m_console.writeLine("importing " + wideToOsUtf8(album.getText()));
    m_importReport.expect();
    reportImportWhenIdle();
}

void HeadlessHost::dropFile(const HeadlessCommandLine& line) {
    dropPicture(line, 2, VlPath());
}

void HeadlessHost::dropFileBefore(const HeadlessCommandLine& line) {
    if (m_mirror == nullptr) {
        m_console.writeLine("store not ready");
        return;
    }
    CAlbum* album = commandNode(line, 1);
    if (album == nullptr)
        return;
    const std::string& index = line.word(2);
    char* end = nullptr;
    const long at = std::strtol(index.c_str(), &end, 10);
    CPhoto* photo = end != index.c_str() && *end == '\0' && at >= 0 && at < album->getPhotoCount()
                        ? album->getPhoto(static_cast<int>(at))
                        : nullptr;
    VlPhoto* stored = photo != nullptr ? photo->getStoredPhoto() : nullptr;
    if (stored == nullptr) {
        m_console.writeLine("no photo " + index);
        return;
    }
    dropPicture(line, 3, stored->getPath());
}

void HeadlessHost::dropPicture(const HeadlessCommandLine& line, size_t fileWord,
                               const VlPath& insertBefore) {
    std::string albumText = line.word(1);
    std::string file;
    if (!absolutePath(line.rest(fileWord), file)) {
        refuse(line);
        return;
    }
    if (m_mirror == nullptr) {
        m_console.writeLine("store not ready");
        return;
    }
    if (!resolveAlbum(albumText))
        return;
    struct stat info {};
    const std::u16string wideFile = osUtf8ToWide(file);
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        !IsImportableImageFile(VlDataLocator(u"file", wideFile))) {
        m_console.writeLine("import refused not importable " + file);
        return;
    }
    VlPath album;
    std::string refusal;
    if (!commandAlbum(albumText, album, refusal, false)) {
        m_console.writeLine("import refused" + refusal);
        return;
    }
    // The album a drop without one gets is made when the file is queued: a file that cannot be
    // read is told as skipped first, and no album is made for it.
    if (!HeadlessImportReport::readable(file)) {
        skipUnreadable(file);
        return;
    }
    beginImportUnlessRunning();
    m_mirror->queueStoreNewPhoto(VlPath(wideFile), album, insertBefore);
    m_console.writeLine("dropped " + file);
    m_importReport.expect();
    reportImportWhenIdle();
}

void HeadlessHost::skipUnreadable(const std::string& path) {
    // A look that found nothing to store: its count of what was not stored starts afresh, as
    // an import's does, and the status line tells it once the look has ended.
    VlPhotosStatusManager& status = VlPhotosStatusManager::instance();
    status.incrementScans();
    m_mirror->notStored(VlPath(osUtf8ToWide(path)), u"could not be read");
    status.decrementScans();
    m_importReport.expect();
    reportImportWhenIdle();
}

void HeadlessHost::waitFor(double seconds, std::function<bool(DsCache&)> condition,
                           std::function<void(bool holds)> done) {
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
    std::thread([deadline, look, done = std::move(done)] {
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
        done(holds);
    }).detach();
}

void HeadlessHost::quitCommand(const HeadlessCommandLine&) {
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
    return parseModifierKeys(std::getenv("VL_PHOTOS_KEYS"));
}
