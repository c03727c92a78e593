#include "startup/c_photos_app.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <db_cxx.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include "datastore/bdb/vl_bdb_database.h"
#include "datastore/bdb/vl_bdb_env.h"
#include "datastore/bdb/vl_bdb_exception.h"
#include "datastore/db/vl_database.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/login/vl_config_login_handler.h"
#include "datastore/login/vl_datastore_login_info.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/relay/vl_volume_bootstrap_channel.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/sync/vl_sync_manager.h"
#include "datastore/thumbnail/vl_thumbnail_manager.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_volume_constants.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/app/vl_init_managers.h"
#include "framework/auth/vl_auth_token.h"
#include "framework/base/vl_exception.h"
#include "framework/config/vl_config_manager.h"
#include "framework/lifecycle/vl_lifecycle_manager.h"
#include "framework/log/vl_log.h"
#include "framework/message/vl_protocol_manager.h"
#include "framework/net/vl_connection_manager.h"
#include "framework/path/vl_path.h"
#include "framework/text/vl_text_encoding.h"
#include "login/vl_win_login_handler.h"
#include "platform/os/device/vl_sane_device_provider.h"
#include "platform/os/instance/vl_profile_lock.h"
#include "platform/os/instance/vl_single_instance.h"
#include "platform/profile_settings.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/storage_trouble.h"
#include "platform/user_data_folder.h"
#include "platform/win32_helpers.h"
#include "ports/main_frame_sink.h"
#include "ports/ui_host.h"
#include "ports/user_prompt.h"
#include "prefs/vl_photos_desktop_preferences.h"
#include "resample/resample.h"
#include "startup/startup_texts.h"
#include "status/vl_photos_status_manager.h"

namespace {

VlLogger* s_appLog = VlLogManager::instance().getLogger(u"photos.PhotosCpp");
VlLogger* s_perfApp = VlLogManager::instance().getLogger(u"perf.framework.app");
VlLogger* s_appPerf = VlLogManager::instance().getLogger(u"perf.photos.PhotosCpp");

constexpr ui::UINT kAgentName = 2096;

std::filesystem::path osPath(const VlPath& path) {
    return std::filesystem::path(wideToOsUtf8(path.getText()));
}

// The folder of the local store when the store is open but its saved-login record, the first
// record a start reads, is there and cannot be read: the store is damaged as surely as one that
// cannot be opened. Empty when the record reads, is absent, or no local store is open.
std::string storeWithUnreadableLogin() {
    const VlPath loginPath = VlDsIdManager::instance().getLoginInfoDsId();
    VlVolume* volume = nullptr;
    try {
        volume = VlVolumeManager::instance().getVolume(loginPath);
    } catch (const VlException&) {
        return {};
    }
    auto* local = dynamic_cast<VlLocalVolume*>(volume);
    if (local == nullptr || !local->isOpen() || local->getDatabase() == nullptr) {
        return {};
    }
    int32_t status = 0;
    std::unique_ptr<VlDatastoreObject> object;
    try {
        VlAuthToken token;
        token.setUserId(0);
        token.setRoles(kSuperuserRole);
        VlDatastoreSession session(volume, nullptr);
        session.open(token);
        status = session.getObject(loginPath, object);
        session.close();
    } catch (const VlException&) {
        status = -1;
    }
    const bool readable =
        status == 1 || (status == 0 && dynamic_cast<VlDatastoreLoginInfo*>(object.get()));
    return readable ? std::string() : local->getDatabase()->location();
}

// The folder of the local store, "" while none is open.
std::string localStoreFolder() {
    VlVolume* volume = nullptr;
    try {
        volume =
            VlVolumeManager::instance().getVolume(VlDsIdManager::instance().getLoginInfoDsId());
    } catch (const VlException&) {
        return {};
    }
    auto* local = dynamic_cast<VlLocalVolume*>(volume);
    return local != nullptr && local->getDatabase() != nullptr ? local->getDatabase()->location()
                                                               : std::string();
}

// Whether the program can write in `folder`; `why` says why not (it is missing and cannot be
// made, or it is read-only or not the user's to write in).
bool isWritableFolder(const std::filesystem::path& folder, std::u16string& why) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        std::filesystem::create_directories(folder, error);
        if (error || !std::filesystem::is_directory(folder)) {
            why = osUtf8ToWide(error ? error.message() : std::strerror(ENOTDIR));
            return false;
        }
    }
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        why = osUtf8ToWide(std::strerror(errno));
        return false;
    }
    return true;
}

// Whether the disk of `folder` takes writes, for a store that could not be opened for
// `reason`: ENOSPC when it is full (or the failure says so), EROFS or EACCES (with `why`) when
// it cannot be written; 0 when neither explains the failure.
int diskCondition(const std::string& folder, const std::u16string& reason, std::u16string& why) {
    for (const int full : {ENOSPC, EDQUOT}) {
        if (reason.find(osUtf8ToWide(std::strerror(full))) != std::u16string::npos) {
            return ENOSPC;
        }
    }
    // The folder itself, or the nearest one above it that is there.
    std::filesystem::path there =
        folder.empty() ? osPath(GetUserDataFolder()) : std::filesystem::path(folder);
    std::error_code error;
    while (!there.empty() && !std::filesystem::exists(there, error) && there.has_parent_path() &&
           there.parent_path() != there) {
        there = there.parent_path();
    }
    if (::access(there.c_str(), W_OK) != 0 && (errno == EROFS || errno == EACCES)) {
        why = osUtf8ToWide(std::strerror(errno));
        return errno;
    }
    struct statvfs disk {};
    if (::statvfs(there.c_str(), &disk) == 0) {
        if ((disk.f_flag & ST_RDONLY) != 0) {
            why = osUtf8ToWide(std::strerror(EROFS));
            return EROFS;
        }
        // Opening a store writes its regions and log first: below this nothing opens.
        constexpr uint64_t kLeastRoom = 1 << 20;
        if (static_cast<uint64_t>(disk.f_bavail) * disk.f_frsize < kLeastRoom) {
            return ENOSPC;
        }
    }
    return 0;
}

}  // namespace

CPhotosApp::CPhotosApp() : m_loginCountdown(std::make_shared<VlCountdown>(1)) {}

CPhotosApp::~CPhotosApp() = default;

uint32_t CPhotosApp::userTag(const std::u16string& userName) {
    return superFastHash(userName.data(), userName.size());
}

bool CPhotosApp::takeInstance(bool& handedOver, std::string& undelivered) {
    handedOver = false;
    undelivered.clear();
    m_ownTag = userTag(getWindowsUserName());
    auto instance =
        std::make_unique<vl_os::VlSingleInstance>(vl_os::instanceFolder(getInstanceMutexName()));
    if (!instance->acquire()) {
        if (!instance->isHeldElsewhere()) {
            VL_LOG_AT(s_appLog, kLogError,
                      u"single instance unavailable: " << osUtf8ToWide(instance->lastError()));
            return false;
        }
        // Another copy runs: hand it the request and end once it has answered. A request it
        // has not answered in time stays queued and is handled once it gets to it, but the
        // person learns that it does not answer (busy, or hung); one that never reached it
        // (its socket could not be made or reached) is told as such.
        const uint32_t message =
            m_commandLine.isImport() ? photos_msg::kActivateImport : photos_msg::kActivateInstance;
        uint32_t answer = 0;
        const bool answered =
            vl_os::VlSingleInstance::sendRequest(instance->folder(), message, m_ownTag, answer,
                                                 1000, kRunningCopyAnswerMillis, &undelivered);
        handedOver = true;
        m_bRunningCopySilent = !answered && undelivered.empty();
        return false;
    }
    UiHost* host = m_pHost;
    const uint32_t ownTag = m_ownTag;
    const bool listening = instance->listen(
        [host, ownTag](uint32_t message, uint32_t tag, vl_os::VlSingleInstance::Reply reply) {
            host->runOnUiThread([host, message, tag, ownTag, reply] {
                MainFrameSink* frame = host->mainFrame();
                const bool ours = tag == 0 || tag == ownTag;
                const bool known = message == photos_msg::kActivateInstance ||
                                   message == photos_msg::kActivateImport;
                // Answered before the request is carried out: what it shows (the window, an
                // offer or a question in front of it) may hold this thread in a modal loop,
                // and the later start waits only to learn that this copy took the request.
                reply(frame != nullptr && ours && known ? photos_msg::kActivateInstance : 0);
                if (frame != nullptr && ours) {
                    frame->raiseForLaterCopy();
                }
                if (frame != nullptr) {
                    frame->handleInstanceRequest(message, tag, ownTag);
                }
            });
        });
    if (!listening) {
        VL_LOG_AT(s_appLog, kLogError,
                  u"later copies cannot reach this one: " << osUtf8ToWide(instance->lastError()));
    }
    m_instance = std::move(instance);
    return true;
}

bool CPhotosApp::InitInstance(int argc, char** argv, int& exitCode) {
    VL_LOG(s_perfApp, kLogDebug1, u"CPhotosApp::InitInstance");
    exitCode = 1;
    UserPrompt& prompt = m_pHost->prompt();

    // The command line first: help, version and a refused command line end here, before
    // anything is written into the user's folders.
    if (!checkCommandLine(argc, argv, exitCode)) {
        return false;
    }
    m_commandLine.parse(argc, argv);
    m_arguments.assign(argv, argv + argc);
    // A start made after the local store panicked (storePanicked); later starts are not.
    m_bRecoveryStart = std::getenv(kRecoveryStartVariable) != nullptr;
    ::unsetenv(kRecoveryStartVariable);

    bool handedOver = false;
    std::string undelivered;
    takeInstance(handedOver, undelivered);
    std::u16string notShown;
    if (handedOver && !undelivered.empty()) {
        notShown = filledText(startup_text::kRunningCopyUnreachable, {osUtf8ToWide(undelivered)});
    } else if (handedOver && m_bRunningCopySilent) {
        notShown = filledText(startup_text::kRunningCopySilent,
                              {osUtf8ToWide(std::to_string(kRunningCopyAnswerMillis / 1000))});
    }
    if (!notShown.empty()) {
        // A start from a menu has no terminal to read this on: it shows in a box as well.
        if (m_pHost->openDisplay()) {
            tellAndEnd(notShown, true);
        }
        VL_LOG_AT(s_appLog, kLogError, notShown);
        std::cerr << "photos: " << wideToOsUtf8(notShown) << std::endl;
        return false;
    }
    if (handedOver) {
        showInfo(u"Photos is already running; it has been asked to show its window.");
        exitCode = 0;
        return false;
    }
    // A start that cannot show its windows ends here, before it writes anything.
    if (!m_pHost->openDisplay()) {
        return false;
    }

    resampleInit();
    m_bLifecycleInitialised = false;
    VlLocalVolume::setClientOpenFailureHandler(
        [this](const std::string& folder, const std::u16string& reason) {
            storeUnusable(folder, reason);
        });

    // A record of the local store that no longer reads as one is damage: told as damage found
    // at a start is, never a silent gap in the albums (a store whose files carry no page
    // checksums shows it only here). Another store's (a cache) is only noted.
    VlBdbDatabase::setUnreadableRecordsHandler(
        [this](const std::string& location) { recordsUnreadable(location); });

    // A store that fails while it is used: a damaged one is told as one that cannot be
    // opened, a full or read-only disk in words, never a silent wait.
    VlBdbDatabase::setStorageFailureHandler(
        [this](const std::string& location, int code) { storeFailed(location, code); });

    // A thumbnail store set aside for damage while the program runs is told as at a start.
    VlThumbnailManager::instance().setSetAsideHandler([](const std::u16string& line) {
        std::cerr << "photos: " << wideToOsUtf8(line) << std::endl;
    });

    VL_LOG(s_appLog, kLogInfo, u"Start initManagers");
    initManagers();
    VL_LOG(s_appLog, kLogInfo, u"Stop initManagers");

    applyProxySettings();

    // The configuration's log file lies in the data folder, so the folder is made before the
    // configuration loads; a start whose properties or configuration then fail takes back what
    // it made, and writes the person's profile only once they loaded (the autostart entry only
    // after a sign-in).
    const VlPath dataFolder = GetUserDataFolder();
    const std::vector<std::filesystem::path> madeFolders = makeFoldersNoted(osPath(dataFolder));
    // Nothing of the program runs without writing there (its log, its store): a folder that
    // cannot be written is told before anything tries.
    std::u16string unwritable;
    if (!isWritableFolder(osPath(dataFolder), unwritable)) {
        takeBackFolders(madeFolders);
        tellAndEnd(
            filledText(startup_text::kDataFolderNotWritable, {dataFolder.getText(), unwritable}),
            true);
    }
    // One copy per profile, whatever the session: a copy of another runtime folder passed the
    // rule above, and must not share the store with the one running.
    m_profileLock = std::make_unique<vl_os::VlProfileLock>();
    if (!m_profileLock->acquire(osPath(dataFolder))) {
        if (m_profileLock->isHeldElsewhere()) {
            tellAndEnd(loadResString(startup_text::kRunningOnProfile), true);
        }
        VL_LOG_AT(
            s_appLog, kLogError,
            u"the profile's lock is unavailable: " << osUtf8ToWide(m_profileLock->lastError()));
    }
    VlConfigManager::instance().setProperty(u"UserSpecificRoot=" + dataFolder.getText());

    VL_LOG(s_perfApp, kLogDebug1, u"CPhotosCommonApp::InitInstance");
    const int shellCode = appMain(argc, argv);
    if (shellCode != 0 || getMode() != kRun) {
        takeBackFolders(madeFolders);
        exitCode = shellCode;
        return false;
    }
    // Keys held at start: move the store aside and forget the remembered login on request
    // (the store opens later, on the start-up thread).
    const ResetChoice resets =
        askResets(m_pHost->modifierKeysAtStart(), prompt, osPath(dataFolder));
    applyResets(resets, osPath(dataFolder), prompt, m_resetHooks);
    runFirstRunSteps(*m_pHost);
    // Settings that cannot be written lose the sign-in and the start at log-in: the person
    // learns it now, not from the log. The program runs on without them.
    const std::filesystem::path settings = applicationProfileFolder();
    std::u16string unwritableSettings;
    if (!settings.empty() && !isWritableFolder(settings, unwritableSettings)) {
        const std::u16string text =
            filledText(startup_text::kSettingsNotWritable,
                       {osUtf8ToWide(settings.string()), unwritableSettings});
        VL_LOG_AT(s_appLog, kLogError, text);
        std::cerr << "photos: " << wideToOsUtf8(text) << std::endl;
        prompt.message(text, loadResString(res_id::kAppTitle), UserPrompt::Icon::kWarning);
    }
    VL_LOG(s_perfApp, kLogDebug1, u"done CPhotosCommonApp::InitInstance");
    createSession();

    // LOGIN HANDLER: the login handler of the interface is created for the main frame here and
    // registered with VlLoginManager::setLoginHandler (handing it m_loginCountdown); until it
    // exists, credential requests find no handler. It is registered before the start-up thread
    // starts the lifecycle, whose configured login (when there is one) registers after it and
    // wins. It lives until the process ends, as the frame's messages carry its address; what it
    // posts before the frame exists is held for it at the gate.
    auto* loginHandler = new VlWinLoginHandler(m_frameGate, m_loginCountdown);
    VlLoginManager::instance().setLoginHandler(loginHandler);
    // A configured login replaces this handler; a service that demands a newer program is
    // still told through it.
    VlConfigLoginHandler::instance().setUpdateListener(loginHandler);
    // Until the service answers, the status line says why it cannot be reached; from the start,
    // not only once the store is open (which waits for the service on a first start).
    VlConnectionManager::instance().setSetupListener(
        [](const std::u16string& host, int32_t port, const std::u16string& reason) {
            VlPhotosStatusManager::instance().setConnectionProblem(
                reason.empty() ? std::u16string()
                               : u"cannot reach " + host + u":" +
                                     osUtf8ToWide(std::to_string(port)) + u": " + reason);
        });
    // A new store opens only once the service gave it its volume id: a refusal in words is the
    // person's to know (once a run in a message, and in the status line while it lasts), not
    // only the log's, while the store keeps asking.
    VlVolumeBootstrapChannel::setRefusalListener([this](const std::u16string& words) {
        const std::u16string text =
            words.empty() ? words : filledText(startup_text::kStoreIdRefused, {words});
        VlPhotosStatusManager::instance().setNotice(VlPhotosStatusManager::Notice::kStoreId, text);
        if (!words.empty() && !m_bStoreIdRefusalTold.exchange(true)) {
            tellWithoutWaiting(text);
        }
    });
    VlPhotosDesktopPreferences::setScreenHost(m_pHost);
    // The agent version of the "agent" element reaches the protocol manager with the same
    // configuration, so only the name is set here.
    VlProtocolManager::instance().setAgentName(loadResString(kAgentName));

    // The local store opens while the window is made: neither waits for the other, and the
    // store mirror starts as soon as both are there.
    m_bFrameComing = true;
    std::thread([this] { doInit(); }).detach();

    VL_LOG(s_perfApp, kLogDebug1, u"ProcessShellCommand");
    VL_LOG(s_appPerf, kLogDebug1,
           u"**************                 ProcessShellCommand start.              "
           u"*****************");
    if (!m_pHost->createMainWindow() || m_pHost->mainFrame() == nullptr) {
        VL_LOG_AT(s_appLog, kLogError, u"the main window could not be created");
        m_frameGate.open(nullptr);
        return false;
    }
    VL_LOG(s_appPerf, kLogDebug1,
           u"**************                 ProcessShellCommand stop.              "
           u"*****************");
    VL_LOG(s_perfApp, kLogDebug1, u"~ProcessShellCommand");

    // The status line takes the same frame, and the speeds of the transfers under way.
    VlPhotosStatusManager::instance().setSpeedSource([](int32_t& upload, int32_t& download) {
        VlSyncManager::instance().getCurrentBandwidth(upload, download);
    });
    VlPhotosStatusManager::instance().setMainFrame(m_pHost->mainFrame());
    VlPhotosStatusManager::instance().showStatusLine();
    m_pHost->mainFrame()->setImportFlag(m_commandLine.isImport());
    m_frameGate.open(m_pHost->mainFrame());

    VL_LOG(s_perfApp, kLogDebug1, u"done CPhotosApp::InitInstance");
    exitCode = 0;
    return true;
}

void CPhotosApp::doInit() {
    VL_LOG(s_appLog, kLogInfo, u"start doInit");
    VL_LOG(s_appLog, kLogInfo, u"start VlSyncManager::requireManualStart");
    // Sync waits until the store mirror has loaded the user's albums; set before any manager
    // starts, so the lifecycle's start below never begins a run on its own.
    VlSyncManager::instance().requireManualStart();
    VL_LOG(s_appLog, kLogInfo, u"stop VlSyncManager::requireManualStart");

    VlLifecycleManager& lifecycle = VlLifecycleManager::instance();
    std::u16string failure;
    try {
        VL_LOG(s_appLog, kLogInfo, u"start VlLifecycleManager::initialize");
        if (lifecycle.initialize() != VlLifecycleManager::kOk) {
            failure = u"The program's services could not be initialised.";
        } else {
            VL_LOG(s_appLog, kLogInfo, u"stop VlLifecycleManager::initialize");
            m_bLifecycleInitialised = true;
            VL_LOG(s_appLog, kLogInfo, u"start VlLifecycleManager::start");
            if (lifecycle.start() != VlLifecycleManager::kOk) {
                failure = u"The program's services could not be started.";
            } else {
                VL_LOG(s_appLog, kLogInfo, u"stop VlLifecycleManager::start");
                m_bLifecycleStarted = true;
            }
        }
    } catch (const VlException& e) {
        failure = e.text();
    } catch (const std::exception& e) {
        failure = osUtf8ToWide(e.what());
    } catch (...) {
        failure = u"Unhandled exception";
    }
    if (!failure.empty() && m_bLifecycleInitialised.load()) {
        const std::string damaged = storeWithUnreadableLogin();
        if (!damaged.empty()) {
            VL_LOG_AT(s_appLog, kLogCritical, u"start-up failed: " << failure);
            storeUnusable(damaged, u"its saved login cannot be read");
        }
    }
    if (!failure.empty()) {
        VL_LOG_AT(s_appLog, kLogCritical, u"start-up failed: " << failure);
        // The message's owner is the main frame: while it is being made, wait for it.
        if (m_bFrameComing.load()) {
            m_frameGate.wait();
        }
        m_pHost->prompt().message(failure, loadResString(res_id::kAppTitle),
                                  UserPrompt::Icon::kError);
        fastExitWithCode(1);
    }

    VlPath workingPath;
    if (VlLoginManager::instance().getWorkingPath(workingPath)) {
        VL_LOG(s_appPerf, kLogDebug1, u"post WM_USER_FINISH_STARTUP");
        m_frameGate.post(photos_msg::kFinishStartup, 1, 0);
    }
    VL_LOG(s_appLog, kLogInfo, u"stop doInit");
}

bool CPhotosApp::finishStartup() {
    VlPath workingPath;
    VlDatastoreSession* session = getSession();
    // A login can succeed while the start-up thread is still opening (or first filling) the
    // local store; the user's data can be shown only once that is done.
    if (!m_bLifecycleStarted.load() || session == nullptr ||
        !VlLoginManager::instance().getWorkingPath(workingPath)) {
        return false;
    }
    if (!session->isOpen()) {
        // The session acts as the logged-in user, whose bucket is the working path's. The
        // store mirror's queries run over the whole local store ("/", where albums other users
        // share with the user lie too), which only the superuser role may query.
        VlAuthToken token;
        token.setUserId(VlLoginManager::instance().getBucketId());
        token.setRoles(kSuperuserRole);
        token.setAgentName(loadResString(kAgentName));
        session->open(token);
    }
    session->setPath(workingPath);
    // The user is in: a start at log-in will find her signed in (or her login remembered).
    if (m_pHost == nullptr || m_pHost->startsAtLogIn()) {
        writeAutostartAfterSignIn();
    }
    return true;
}

void CPhotosApp::storeUnusable(const std::string& folder, const std::u16string& reason) {
    // A store another process holds, or one on a disk that takes no writes, is whole: the
    // reset is never offered for it; the person learns the cause and the program ends.
    if (!folder.empty() && VlBdbEnv::lastFolderInUse() == folder) {
        VL_LOG_AT(s_appLog, kLogCritical,
                  u"the local store in " << osUtf8ToWide(folder) << u" is open in another process");
        tellAndEnd(loadResString(startup_text::kRunningOnProfile));
    }
    std::u16string why;
    const int condition = diskCondition(folder, reason, why);
    if (condition == ENOSPC) {
        VL_LOG_AT(s_appLog, kLogCritical, u"the local store cannot be opened: " << reason);
        tellAndEnd(filledText(startup_text::kDiskFullAtStart, {osUtf8ToWide(folder)}));
    }
    if (condition != 0) {
        VL_LOG_AT(s_appLog, kLogCritical, u"the local store cannot be opened: " << reason);
        tellAndEnd(filledText(startup_text::kDataFolderNotWritable, {osUtf8ToWide(folder), why}));
    }
    // Recovery has been tried by now; what is left is for the person to decide, and the store
    // stays where it is until they do (the reset moves it aside, it never deletes it).
    const std::u16string line =
        u"photos: the local store in " + osUtf8ToWide(folder) +
        u" cannot be opened, even after recovery (" + reason +
        u"). To set it aside and fetch your albums again from the service, answer yes to "
        u"\"Clear local database?\" (asked now, and at a start with Ctrl+Shift held; headless: "
        u"VL_PHOTOS_KEYS=ctrl,shift).";
    VL_LOG_AT(s_appLog, kLogCritical, line);
    std::cerr << wideToOsUtf8(line) << std::endl;
    if (askOnUiThread(storeSetAsideQuestion(u"Clear local database?", osPath(GetUserDataFolder())),
                      true)) {
        std::vector<std::filesystem::path> movedTo;
        moveStoreAside(osPath(GetUserDataFolder()), m_pHost->prompt(), m_resetHooks, &movedTo);
        if (!movedTo.empty()) {
            std::u16string places;
            for (const std::filesystem::path& place : movedTo) {
                places += (places.empty() ? u"" : u", ") + osUtf8ToWide(place.string());
            }
            const std::u16string moved = u"photos: the local store was moved to " + places +
                                         u"; photos starts again and fetches your albums from "
                                         u"the service.";
            VL_LOG_AT(s_appLog, kLogCritical, moved);
            std::cerr << wideToOsUtf8(moved) << std::endl;
            restart();
        }
    }
    ExitInstance(1);
}

void CPhotosApp::storeFailed(const std::string& location, int code) {
    std::u16string why;
    const int condition = diskCondition(location, bdbErrorText(code), why);
    const bool diskCode = code == ENOSPC || code == EDQUOT || code == EROFS || code == EACCES;
    if (condition != 0 || diskCode) {
        if (condition == ENOSPC || code == ENOSPC || code == EDQUOT) {
            why = osUtf8ToWide(std::strerror(ENOSPC));
        } else if (why.empty()) {
            why = osUtf8ToWide(std::strerror(code));
        }
        storage_trouble::note(why);
        // Told once in a while: a full disk fails every save that is tried meanwhile.
        const auto now = std::chrono::steady_clock::now();
        {
            const std::lock_guard<std::mutex> guard(m_failureLock);
            if (m_lastDiskTold.time_since_epoch().count() != 0 &&
                now - m_lastDiskTold < kDiskToldAgainAfter) {
                return;
            }
            m_lastDiskTold = now;
        }
        // Not waited for: the failing thread may be the UI thread itself, or hold what it needs.
        tellWithoutWaiting(
            filledText(startup_text::kChangesNotSaved, {osUtf8ToWide(location), why}));
        return;
    }
    // A panic of the local store (a page Berkeley DB could not make sense of, a write that
    // failed half way) leaves nothing in this process able to save: it starts again, which
    // recovers the store and verifies it before anything reads it.
    if (code == DB_RUNRECOVERY) {
        if (location == localStoreFolder() && !m_bPanicTold.exchange(true)) {
            // On a thread of its own, as for damage below.
            std::thread([this, location] { storePanicked(location); }).detach();
        }
        return;
    }
    // Only a page that is missing, not a page or found malformed where it was read is damage:
    // a store that is whole is never offered for clearing.
    const bool damaged = VlBdbDatabase::isDamage(code);
    if (!damaged || m_bDamageTold.load()) {
        return;
    }
    // A part of the store that cannot be read keeps the store mirror from getting ready: told
    // as a store that cannot be opened. On a thread of its own: the failing one holds the
    // database's lock (which the volume manager's lookup below must not wait behind) and may
    // hold what the question needs.
    std::thread([this, location, code] {
        if (location != localStoreFolder() || m_bDamageTold.exchange(true)) {
            return;
        }
        VL_LOG_AT(s_appLog, kLogCritical,
                  u"the local store in " << osUtf8ToWide(location) << u" is damaged: "
                                         << bdbErrorText(code));
        storeUnusable(location, u"a part of it cannot be read: " + bdbErrorText(code));
    }).detach();
}

void CPhotosApp::recordsUnreadable(const std::string& location) {
    // On a thread of its own, as for a damaged page: the reading thread holds the database's
    // lock (which the volume manager's lookup must not wait behind) and may hold what the
    // question needs.
    std::thread([this, location] {
        if (location != localStoreFolder()) {
            const std::u16string line = u"photos: some records of the store in " +
                                        osUtf8ToWide(location) +
                                        u" cannot be read and are left out.";
            VL_LOG_AT(s_appLog, kLogError, line);
            std::cerr << wideToOsUtf8(line) << std::endl;
            return;
        }
        if (m_bDamageTold.exchange(true)) {
            return;
        }
        VL_LOG_AT(s_appLog, kLogCritical,
                  u"the local store in " << osUtf8ToWide(location)
                                         << u" holds records that cannot be read");
        storeUnusable(location, u"some of its records cannot be read");
    }).detach();
}

void CPhotosApp::tellWithoutWaiting(const std::u16string& text) {
    VL_LOG_AT(s_appLog, kLogError, text);
    std::cerr << "photos: " << wideToOsUtf8(text) << std::endl;
    UiHost* host = m_pHost;
    host->runOnUiThread([host, text] {
        host->prompt().message(text, loadResString(res_id::kAppTitle), UserPrompt::Icon::kWarning);
    });
}

void CPhotosApp::storePanicked(const std::string& location) {
    const std::u16string reason = bdbErrorText(DB_RUNRECOVERY);
    // A start made to recover that fails the same way soon after is past what recovery mends.
    if (m_bRecoveryStart && std::chrono::steady_clock::now() - m_started < kRecoveryWindow) {
        storeUnusable(location, u"it failed again after a recovery: " + reason);
    }
    const std::u16string line = u"photos: the local store in " + osUtf8ToWide(location) +
                                u" failed (" + reason + u"); photos starts again to recover it.";
    VL_LOG_AT(s_appLog, kLogCritical, line);
    std::cerr << wideToOsUtf8(line) << std::endl;
    ::setenv(kRecoveryStartVariable, "1", 1);
    m_pHost->keepInputForRestart();
    restart();
    ExitInstance(1);
}

void CPhotosApp::tellAndEnd(const std::u16string& text, bool onUiThread) {
    VL_LOG_AT(s_appLog, kLogCritical, text);
    std::cerr << "photos: " << wideToOsUtf8(text) << std::endl;
    if (onUiThread) {
        m_pHost->prompt().message(text, loadResString(res_id::kAppTitle), UserPrompt::Icon::kError);
    } else {
        // The message's owner is the main frame: while it is being made, wait for it.
        if (m_bFrameComing.load()) {
            m_frameGate.wait();
        }
        auto shown = std::make_shared<std::promise<void>>();
        std::future<void> done = shown->get_future();
        m_pHost->runOnUiThread([this, shown, text] {
            m_pHost->prompt().message(text, loadResString(res_id::kAppTitle),
                                      UserPrompt::Icon::kError);
            shown->set_value();
        });
        done.wait();
    }
    ExitInstance(1);
}

bool CPhotosApp::askOnUiThread(const std::u16string& question, bool restartOnYes) {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> answered = answer->get_future();
    m_pHost->runOnUiThread([this, answer, question, restartOnYes] {
        bool yes = false;
        try {
            yes = m_pHost->prompt().ask(question, loadResString(res_id::kAppTitle));
        } catch (...) {
            VL_LOG_AT(s_appLog, kLogError, u"the question could not be asked: " << question);
        }
        // In the same turn of the UI thread as the answer, so that no command typed after it
        // runs in this process, which is about to be replaced.
        if (yes && restartOnYes) {
            m_pHost->keepInputForRestart();
        }
        answer->set_value(yes);
    });
    return answered.get();
}

void CPhotosApp::restart() {
    std::vector<char*> argv;
    for (std::string& argument : m_arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    // What was typed meanwhile is the new start's first input.
    const std::string kept = m_pHost->takeInputForRestart();
    if (!kept.empty()) {
        ::setenv(UiHost::kKeptInputVariable, kept.c_str(), 1);
    }
    std::cout.flush();
    std::cerr.flush();
    // Every descriptor the program opens is closed on exec (the instance lock among them), so
    // the new start takes the single-instance rule afresh; the old store's environment, moved
    // aside, is nobody's any more.
    ::execv("/proc/self/exe", argv.data());
    const int error = errno;
    VL_LOG_AT(s_appLog, kLogCritical, u"photos could not start again: " << systemErrorText(error));
    std::cerr << "photos: could not start again: " << wideToOsUtf8(systemErrorText(error))
              << "; start it again yourself." << std::endl;
}

void CPhotosApp::fastExit() {
    if (m_bLifecycleInitialised.load()) {
        vl_os::SaneDeviceProvider::closeSane();
        VlDatabase::closeAllAndExit();
    }
}

void CPhotosApp::fastExitWithCode(int exitCode) {
    // The same end as the fast exit, with a failure's code.
    std::cout.flush();
    vl_os::SaneDeviceProvider::closeSane();
    VlDatabase::closeAllAndExit(exitCode);
}
