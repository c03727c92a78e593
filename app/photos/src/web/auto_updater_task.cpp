/*
 * Runs a program update as three steps in a fixed order: fetch the installer into a fresh private
 * folder, check its detached signature and signer name, then start it and end the program. execute
 * drives the steps and stops at the first that returns false, posting its index to the owner. The
 * steps share m_installerPath, which download sets and the other two read, so their order can't
 * change. m_bCancelled is atomic because other threads may set it while a step runs; it is read
 * before every block written and after each successful step.
 */
#include "web/auto_updater_task.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "datastore/db/vl_database.h"
#include "datastore/login/vl_login_manager.h"
#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "platform/os/http/vl_http_get.h"
#include "platform/os/shell/vl_xdg_folders.h"
#include "platform/os/trust/vl_signature_check.h"
#include "platform/res_lookup.h"
#include "web/web_links.h"

// POSIX leaves the declaration of environ to the program; launch hands it to the child.
extern char** environ;

namespace {

VlLogger* s_autoUpdaterLog = VlLogManager::instance().getLogger(u"photos.autoupdater");

// Both names come from the string resources, and the code that loads them has a fallback for an
// empty result.
constexpr ui::UINT kStrInstallerName = 2054;
constexpr ui::UINT kStrUserDataFolderName = 2031;
constexpr double kBytesPerMegabyte = 1048576.0;
constexpr int kProgressEvery = 20;

void logLine(std::u16string_view text) {
    VL_LOG(s_autoUpdaterLog, kLogDebug2, text);
}

// Divides in double and narrows afterwards, so a large byte count isn't rounded to float first.
// 3145728 bytes give 3.0.
float megabytes(std::uint64_t bytes) {
    return static_cast<float>(static_cast<double>(bytes) / kBytesPerMegabyte);
}

// write may take fewer bytes than asked, so the rest is offered again until nothing is left. An
// interrupted call is repeated; a result of 0 counts as failure, as retrying it could loop
// forever.
bool writeAll(int fd, const char* data, std::size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// Keeps the signature's bytes, up to a cap.
class SignatureReceiver : public vl_os::HttpReceiver {
  public:
    bool onResponse(long status, std::optional<std::uint64_t>) override {
        return vl_os::isSuccessStatus(status);
    }
    bool onData(std::string_view bytes) override {
        // Tested before appending, so m_bytes can't exceed the cap. A piece that would cross it is
        // refused whole: with 1048000 bytes held, another 1000 is too much for 1048576.
        if (m_bytes.size() + bytes.size() > AutoUpdaterTask::kMaxSignatureBytes) {
            return false;
        }
        m_bytes.append(bytes);
        return true;
    }
    std::string m_bytes;
};

}  // namespace

// Step 1's copy: the answer cut into blocks of kBlockSize bytes written to the file, with the
// progress posts.
class AutoUpdaterTask::Download : public vl_os::HttpReceiver {
  public:
    // The descriptor is borrowed: download opens it through makeInstallerFile and closes it after
    // the copy.
    Download(AutoUpdaterTask& task, int fd) : m_task(task), m_fd(fd) {}

    bool onResponse(long status, std::optional<std::uint64_t> contentLength) override {
        if (!vl_os::isSuccessStatus(status)) {
            m_badStatus = true;
            return false;
        }
        // The length is required, since both the progress total and the final completeness check
        // depend on it. An answer without one counts as a failed copy.
        if (!contentLength) {
            m_copyFailed = true;
            return false;
        }
        m_length = *contentLength;
        m_total = megabytes(m_length);
        // Posted once status and length are accepted, so the owner hears of a start before any
        // progress.
        m_task.post(web_msg::WM_USER_UPDATE_STARTED, 0, nullptr);
        return true;
    }

    bool onData(std::string_view bytes) override {
        while (!bytes.empty()) {
            // Pieces arrive in any size and are regrouped. If 5000 bytes come first, 4098 are
            // written as block 1 and 902 wait in m_block. A full block is written and cleared at
            // once, so there is room at the top of the loop and take is at least 1.
            const std::size_t take = std::min(kBlockSize - m_block.size(), bytes.size());
            m_block.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (m_block.size() == kBlockSize && !writeBlock()) {
                return false;
            }
        }
        return true;
    }

    bool cancelled() override { return m_task.m_bCancelled.load(); }

    // The answer ended: the last short block, then the final progress.
    bool finish() {
        // m_block is empty here when the length is an exact multiple of the block size, and then
        // nothing more is written. The progress post is unconditional, so the owner also gets the
        // final figure when the last block fell between two posts.
        if (!m_block.empty() && !writeBlock()) {
            return false;
        }
        postProgress();
        return true;
    }

    bool badStatus() const { return m_badStatus; }
    bool copyFailed() const { return m_copyFailed; }
    bool cancelledDuringCopy() const { return m_stoppedByCancel; }
    std::uint64_t written() const { return m_written; }
    std::uint64_t length() const { return m_length; }

  private:
    bool writeBlock() {
        // Checked before the write, so no block is written once the flag is seen. It has its own
        // member and doesn't set m_copyFailed, which keeps a cancel apart from a disk error.
        if (m_task.m_bCancelled.load()) {
            m_stoppedByCancel = true;
            return false;
        }
        if (!writeAll(m_fd, m_block.data(), m_block.size())) {
            m_copyFailed = true;
            return false;
        }
        // Counted after the whole block is on file, so written() can be compared with the
        // announced length.
        m_written += m_block.size();
        m_block.clear();
        // The remainder 1 makes the very first block report, then every twentieth after it,
        // instead of waiting for block 20.
        if (++m_blocks % kProgressEvery == 1) {
            logLine(u"Autoupdater, step 1: Copying...");
            postProgress();
        }
        return true;
    }

    void postProgress() {
        // The payload is a fresh copy of the numbers, so the owner can read it while the copy goes
        // on.
        m_task.post(web_msg::WM_USER_UPDATE_PROGRESS, 0,
                    ui::MakePayload(UpdateProgress{megabytes(m_written), m_total}));
    }

    AutoUpdaterTask& m_task;
    const int m_fd;
    std::string m_block;
    std::uint64_t m_blocks = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_length = 0;
    float m_total = 0;
    bool m_badStatus = false;
    bool m_copyFailed = false;
    bool m_stoppedByCancel = false;
};

AutoUpdaterSettings AutoUpdaterSettings::programDefaults() {
    AutoUpdaterSettings settings;
    settings.updatePath = VlLoginManager::instance().getUpdatePath();
    std::u16string folder = loadResString(kStrUserDataFolderName);
    if (folder.empty()) {
        folder = u"photos";
    }
    const std::filesystem::path cache = vl_os::cacheHome();
    // Without a cache folder downloadParent stays empty, and makeInstallerFile then fails step 1
    // before anything is fetched.
    if (!cache.empty()) {
        settings.downloadParent = cache / wideToOsUtf8(folder);
    }
    settings.trustAnchors = defaultBrandingFolder().parent_path() / "update-anchors.pem";
    settings.exitProgram = [] { VlDatabase::closeAllAndExit(); };
    return settings;
}

AutoUpdaterTask::AutoUpdaterTask(WebPost owner, VlTaskManager* manager,
                                 AutoUpdaterSettings settings)
    : VlTask(manager, 0), m_owner(std::move(owner)), m_settings(std::move(settings)) {}

AutoUpdaterTask::~AutoUpdaterTask() = default;

void AutoUpdaterTask::cancel() {
    // The flag goes first: VlTask::cancel waits for a running task, and the download needs to see
    // the flag to end early.
    m_bCancelled.store(true);
    VlTask::cancel();
}

void AutoUpdaterTask::requestCancel() {
    m_bCancelled.store(true);
}

std::filesystem::path AutoUpdaterTask::installerPath() const {
    return m_installerPath;
}

void AutoUpdaterTask::post(ui::UINT message, ui::WPARAM wParam,
                           std::unique_ptr<ui::MsgPayload> payload) {
    // Without an owner the message is dropped, and the unique_ptr frees the payload.
    if (m_owner) {
        m_owner(message, wParam, 0, std::move(payload));
    }
}

void AutoUpdaterTask::execute() {
    struct Step {
        bool (AutoUpdaterTask::*run)();
        const char16_t* name;
    };
    static constexpr Step kSteps[] = {
        {&AutoUpdaterTask::download, u"step 1: download process"},
        {&AutoUpdaterTask::verify, u"step 2: verification process"},
        {&AutoUpdaterTask::launch, u"step 3: installer launch process"},
    };
    // The index serves twice: counted from 0 it is the wParam of the failure message, and from 1
    // it is the number in the log.
    for (std::size_t i = 0; i < std::size(kSteps); ++i) {
        const std::u16string step = u"Autoupdater, step " + std::u16string(1, u'1' + i);
        logLine(u"Autoupdater, " + std::u16string(kSteps[i].name));
        if (!(this->*kSteps[i].run)()) {
            post(web_msg::WM_USER_UPDATE_FAILED, i, nullptr);
            logLine(step + u": FAILED");
            return;
        }
        // Catches a cancel that came while a step was succeeding: the next step doesn't start and
        // no failure is posted. After the third step it also skips exitProgram, so the program
        // stays open although the installer was started.
        if (m_bCancelled.load()) {
            return;
        }
        logLine(step + u": SUCCEEDED");
    }
    logLine(u"Autoupdater: All steps succeeded. Exiting...");
    if (m_settings.exitProgram) {
        m_settings.exitProgram();
    }
}

// The installer goes into a new folder of our own, so nobody else can plant or swap it
// between the check and the start.
bool AutoUpdaterTask::makeInstallerFile(int& fd) {
    if (m_settings.downloadParent.empty() || !vl_os::makeFolders(m_settings.downloadParent)) {
        return false;
    }
    // mkdtemp replaces the six X characters in place, so it needs a writable string, which
    // afterwards holds the real folder name. The folder is created with mode 0700.
    std::string pattern = (m_settings.downloadParent / "update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return false;
    }
    std::u16string name = loadResString(kStrInstallerName);
    // A slash would make the name point into another folder, so such a name is replaced just like
    // an empty one.
    if (name.empty() || name.find(u'/') != std::u16string::npos) {
        name = u"setup";
    }
    m_installerPath = std::filesystem::path(pattern) / wideToOsUtf8(name);
    // O_EXCL makes the open fail if the file exists, and O_CLOEXEC keeps the descriptor out of
    // started programs. The owner's execute bit in 0700 is needed because launch runs this very
    // file.
    fd =
        ::open(m_installerPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0700);
    return fd >= 0;
}

bool AutoUpdaterTask::download() {
    logLine(u"Autoupdater, step 1: opening local file to copy installer to...");
    int fd = -1;
    if (!makeInstallerFile(fd)) {
        return false;
    }
    logLine(u"Autoupdater, step 1: opening installer via http connection...");
    Download copy(*this, fd);
    const vl_os::HttpResult result = vl_os::httpGet(toRequestUrl(m_settings.updatePath), copy);
    bool ok = false;
    // The order of these tests matters. A refused status is asked for first because it is the most
    // specific cause. finish writes the last short block, so it runs only for a completed transfer
    // with no earlier copy error, and before written() is compared with length().
    if (copy.badStatus()) {
        logLine(u"Autoupdater, step 1: error occurred when opening installer file on the web.");
    } else if (result.outcome == vl_os::HttpOutcome::kNoAnswer) {
        logLine(u"Autoupdater, step 1: file handler to installer on the web was not initialized.");
    } else if (!result.responseSeen) {
        logLine(
            u"Autoupdater, step 1: Could not get file handler to internet file: a "
            u"CInternetException occurred.");
    } else if (copy.copyFailed() || result.outcome == vl_os::HttpOutcome::kTransportError ||
               (result.outcome == vl_os::HttpOutcome::kCompleted && !copy.finish())) {
        logLine(u"Autoupdater, step 1: Copying failed.");
    } else if (copy.written() != copy.length()) {
        // Reached also when a cancel cut the copy short, as fewer bytes than announced were
        // written.
        logLine(u"Autoupdater, step 1: The file was not completely copied.");
    } else {
        logLine(u"Autoupdater, step 1: Copying complete.");
        ok = true;
    }
    // Closing can report a write error that was held back, so a failure here spoils the step. The
    // file must also be closed before launch, because Linux refuses to execute a file that is open
    // for writing.
    if (::close(fd) != 0) {
        ok = false;
    }
    return ok;
}

bool AutoUpdaterTask::verify() {
    // Turns an exception derived from std::exception into an ordinary failed step, so execute can
    // report it to the owner.
    try {
        return verifySignature();
    } catch (const std::exception&) {
        logLine(u"Autoupdater, step 2: Verification failed.  Exception thrown");
        return false;
    }
}

bool AutoUpdaterTask::verifySignature() {
    logLine(u"Autoupdater, step 2: Verify signature");
    SignatureReceiver signature;
    const vl_os::HttpResult fetched =
        vl_os::httpGet(toRequestUrl(m_settings.updatePath + u".p7s"), signature);
    // Bytes may have been collected before a transfer broke off or hit the cap. They are dropped,
    // so that no fragment reaches the check as if it were the signature.
    if (fetched.outcome != vl_os::HttpOutcome::kCompleted ||
        !vl_os::isSuccessStatus(fetched.status)) {
        signature.m_bytes.clear();
    }
    // Indexed by the numeric value of the verdict, so the texts must keep the order of
    // TrustVerdict, and a new verdict needs a text here.
    static constexpr const char16_t* kVerdictText[] = {u"Succeeded", u"Subject form unknown",
                                                       u"Subject not trusted", u"Some other error"};
    const vl_os::TrustVerdict verdict =
        vl_os::verifyDetachedSignature(m_installerPath, signature.m_bytes, m_settings.trustAnchors);
    logLine(u"Autoupdater, step 2: signing verification: " +
            std::u16string(kVerdictText[static_cast<int>(verdict)]));
    if (verdict != vl_os::TrustVerdict::kSucceeded) {
        return false;
    }
    // A good verdict ties the file to the trust anchors but not to one particular signer, so the
    // name is checked as well. It is read from the same bytes that were just verified.
    const vl_os::SignerName signer = vl_os::readSignerName(signature.m_bytes);
    // There is no default branch: a new status has to be added here with its own return, or it
    // would go on to the name comparison.
    switch (signer.status) {
        case vl_os::SignerNameStatus::kOk:
            break;
        case vl_os::SignerNameStatus::kUnreadable:
            logLine(u"Autoupdater, step 2: signing verification: CryptQueryObject failed");
            return false;
        case vl_os::SignerNameStatus::kNoSignerInfo:
            logLine(u"Autoupdater, step 2: signing verification: CryptMsgGetParam failed");
            return false;
        case vl_os::SignerNameStatus::kNoSignerCert:
            logLine(u"Autoupdater, step 2: signing verification: CertFindCertificateInStore");
            return false;
        case vl_os::SignerNameStatus::kNoCommonName:
            logLine(
                u"Autoupdater, step 2: signing verification: CertGetNameString failed with "
                u"code CRYPT_E_NOT_FOUND");
            return false;
    }
    logLine(u"The signing name is " + osUtf8ToWide(signer.name));
    // An exact comparison of the raw bytes: case, spaces and punctuation count. The wide
    // conversion above serves the log only.
    if (signer.name != m_settings.signerName) {
        return false;
    }
    logLine(u"Autoupdater, step 2: verification did not throw any exceptions.");
    return true;
}

bool AutoUpdaterTask::launch() {
    logLine(u"Autoupdater, step 3: initializing fields for createProcess...");
    // argv takes non-const pointers, so the path is copied into a local string that lives until
    // posix_spawn has returned. The path is the only argument.
    std::string program = m_installerPath.string();
    char* argv[] = {program.data(), nullptr};
    logLine(u"Autoupdater, step 3: calling CreateProcess...");
    pid_t child = 0;
    // posix_spawn returns the error number itself and 0 on success, so errno isn't consulted. The
    // two null arguments leave file actions and attributes at their defaults.
    const bool started =
        ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ) == 0;
    logLine(std::u16string(u"Autoupdater, step 3: Create process returned ") +
            (started ? u"1" : u"0"));
    if (started) {
        // Reaped in the background for the case the program goes on running (tests).
        std::thread([child] {
            // The process id is captured by value, since launch returns while this detached thread
            // may still be waiting.
            int status = 0;
            // An interrupted wait is repeated; any other error ends the thread.
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return started;
}
