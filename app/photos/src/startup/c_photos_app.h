// CPhotosApp: the desktop program's application object: start-up on the UI thread, the
// start-up thread, the single-instance rule and the two ways the program ends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/task/vl_countdown.h"
#include "startup/c_photos_command_line_info.h"
#include "startup/c_photos_common_app.h"
#include "startup/frame_gate.h"
#include "startup/startup_steps.h"

namespace vl_os {
class VlProfileLock;
class VlSingleInstance;
}  // namespace vl_os

class CPhotosApp : public CPhotosCommonApp {
  public:
    // The single-instance name; also the name of the instance folder.
    static constexpr char kInstanceName[] =
        "VelmorantPhotos-{5B4B138F-6920-4D6C-9C94-4B454B645D29}";
    static std::string getInstanceMutexName() { return kInstanceName; }

    CPhotosApp();
    ~CPhotosApp() override;

    // Start-up on the UI thread (the host must be set). True when the loop should run next;
    // false ends the program with `exitCode` (0 for a later copy that handed its request to
    // the running one, and after help or version; 1 for one whose request could not reach it
    // or was not answered in time, and for a data folder that cannot be written or another
    // copy on the profile; the shell's code when its main phase failed).
    bool InitInstance(int argc, char** argv, int& exitCode);

    // The quit of the main frame: the fast exit once the lifecycle is initialised; before that
    // it returns and the caller ends the loop (the ordinary close).
    void fastExit() override;
    // The fast exit with another code, for a start-up thread that failed.
    [[noreturn]] void fastExitWithCode(int exitCode);

    // The start-up thread's work.
    void doInit();
    // The main frame's finish of start-up (on the UI thread, once): opens the application's
    // datastore session as the logged-in user and binds it to the user's working path, then
    // writes the autostart entry once (writeAutostartAfterSignIn). False (and nothing done)
    // while no login is known or the local store is not open yet.
    bool finishStartup();

    bool isLifecycleInitialised() const { return m_bLifecycleInitialised.load(); }
    const CPhotosCommandLineInfo& commandLine() const { return m_commandLine; }

    // The user tag of this user: superFastHash over the first N bytes of the UTF-16 login
    // name, N its length in characters.
    static uint32_t userTag(const std::u16string& userName);

    // Test hooks for the resets (the clock and the rename).
    void setStoreResetHooks(StoreResetHooks hooks) { m_resetHooks = std::move(hooks); }

  private:
    // The running-copy rule: true when this process is the one instance (it listens for later
    // copies); false when another copy runs (`handedOver`; `undelivered` says why the request
    // did not reach it, empty when it did) or the rule could not be applied (logged; start-up
    // goes on without it).
    bool takeInstance(bool& handedOver, std::string& undelivered);
    // The local store cannot be opened, recovery included. A store another process holds is
    // told as another copy running on the profile, one on a full or read-only disk as that;
    // each ends the program with 1, never offering the reset. Otherwise one line on standard
    // error and in the log naming its folder and the cure, then the keys-held reset offered
    // without the keys ("Clear local database?"). Answered yes, the store is moved aside (never
    // deleted), a line says where it went and the program starts again with its own command line
    // (restart); otherwise, or when nothing could be moved, the end with 1. Called on the thread
    // that opens the store or on one that found it damaged, never the UI thread.
    [[noreturn]] void storeUnusable(const std::string& folder, const std::u16string& reason);
    // The storage failure handler of the Berkeley DB store (any thread): a full or read-only
    // disk is told in words (at most once in kDiskToldAgainAfter) and noted for the answers of
    // refused changes; a damaged local store (a page that cannot be read) is told once, as
    // one that cannot be opened (storeUnusable, on a thread of its own).
    void storeFailed(const std::string& location, int code);
    // The unreadable-records handler of the Berkeley DB stores (the reading thread): a record
    // of the local store that cannot be read is told once, as damage found at a start
    // (storeUnusable, on a thread of its own); another store's is one line on standard error
    // and in the log.
    void recordsUnreadable(const std::string& location);
    // The local store panicked (DB_RUNRECOVERY) while the program ran: one line on standard
    // error and in the log, then the program starts again with its own command line (what is
    // typed meanwhile kept for it), whose store opens with recovery and is verified. In a start
    // that was itself made for that, within kRecoveryWindow of its beginning, the store is told
    // as one that cannot be opened (storeUnusable). Called on a thread of its own.
    [[noreturn]] void storePanicked(const std::string& location);
    // Tells `text` (one line on standard error and in the log, and the host's message) and
    // ends the program with 1. `onUiThread` when called there (start-up before the loop);
    // otherwise the message is carried to the UI thread, after the main frame when it comes.
    [[noreturn]] void tellAndEnd(const std::u16string& text, bool onUiThread = false);
    // Tells `text` the same way (a warning) without waiting for the message, from any thread.
    void tellWithoutWaiting(const std::u16string& text);
    // The question on the UI thread, where the host's prompts run; the caller waits for it.
    // With `restartOnYes`, a yes also has the host keep what is typed next for the new start.
    bool askOnUiThread(const std::u16string& question, bool restartOnYes = false);
    // Replaces this process with a new start of the program (same command line and
    // environment); returns only when that cannot be done.
    void restart();
    CPhotosCommandLineInfo m_commandLine;
    std::atomic<bool> m_bLifecycleInitialised{false};
    // Set by the start-up thread once the lifecycle's start (the local store) has finished.
    std::atomic<bool> m_bLifecycleStarted{false};
    std::shared_ptr<VlCountdown> m_loginCountdown;
    // The main frame for the start-up thread and the login handler, which start before it.
    FrameGate m_frameGate;
    // Set when start-up makes the frame after starting the start-up thread.
    std::atomic<bool> m_bFrameComing{false};
    std::unique_ptr<vl_os::VlSingleInstance> m_instance;
    StoreResetHooks m_resetHooks = StoreResetHooks::system();
    uint32_t m_ownTag = 0;
    std::vector<std::string> m_arguments;  // the command line, for a restart
    // A later start's request reached the running copy, which did not answer it in time.
    bool m_bRunningCopySilent = false;
    // How long a later start waits for the running copy's answer.
    static constexpr int kRunningCopyAnswerMillis = 10000;
    std::unique_ptr<vl_os::VlProfileLock> m_profileLock;
    std::atomic<bool> m_bDamageTold{false};
    // The service's refusal of the store's volume id was told in a message (once a run).
    std::atomic<bool> m_bStoreIdRefusalTold{false};
    std::atomic<bool> m_bPanicTold{false};
    // Set in the environment of the start storePanicked makes.
    static constexpr char kRecoveryStartVariable[] = "VL_PHOTOS_RECOVERY_START";
    static constexpr std::chrono::minutes kRecoveryWindow{2};
    bool m_bRecoveryStart = false;
    const std::chrono::steady_clock::time_point m_started = std::chrono::steady_clock::now();
    std::mutex m_failureLock;
    std::chrono::steady_clock::time_point m_lastDiskTold;  // guarded by m_failureLock
    static constexpr std::chrono::minutes kDiskToldAgainAfter{5};
};
