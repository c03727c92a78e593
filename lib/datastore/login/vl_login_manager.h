// VlLoginManager: who the user is: credentials for every handshake, the outcome of each login,
// the last good login in memory and in the local store, and the user's working path.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "datastore/dsid/vl_bucket_id_source.h"
#include "framework/auth/vl_login_info.h"
#include "framework/config/vl_config_listener.h"
#include "framework/net/vl_login_service.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_version.h"

class VlDatastoreLoginInfo;
class VlDatastoreSession;
class VlLoginHandler;

// One per process, the configuration listener "VlLoginManager" (it has no lifecycle part). Its
// instance installs itself as the messaging layer's login service (the handshake asks it for
// credentials and reports outcomes) and as the datastore core's bucket-id source.
//
// Configuration (optional):
//   <login_manager admin_hostname="..." update_path="..." update_reminder_time="3"
//                  do_autologin="true"/>
//   <agent majorVersion="3" minorVersion="0" revisionVersion="47"/>   at the root
// Each setting is stored only when present (update_reminder_time when not 0, do_autologin when
// true); an agent element sets the agent version with build 0 and build date 20070307.
//
// The login moves: nothing known -> cached (from the saved record, or from the handler) ->
// confirmed (status 4: saved to the store) -> after a failure other than 8, not cached and the
// saved login refused until a later success is saved, so the next getLogin asks the handler. A
// failed connection (8) once the store is open reaches the handler as 4 and changes nothing.
//
// The saved login lives in the local store at the login-info DsId (VlDatastoreLoginInfo),
// read and written through a session of its own with the superuser role, opened once
// datastore access is enabled. A store read other than found or not found throws
// VlVolumeException "Could not retrieve login object", a failed save "Could not save login
// object"; without a store the saved login is simply unavailable.
//
// Thread-safe: one recursive lock around every operation, held while the handler's getLogin
// waits for the user and while the handler hears the outcome. The logged-in user's id is also
// kept in an atomic that the local volume reads without the lock. Logger
// "framework.login_manager"; a password never reaches a log line.
class VlLoginManager : public VlConfigListener, public VlLoginService, public VlBucketIdSource {
  public:
    // Login status codes.
    static constexpr int32_t kStatusUserNotFound = 0;
    static constexpr int32_t kStatusWrongPassword = 1;
    static constexpr int32_t kStatusUserDisabled = 2;
    static constexpr int32_t kStatusAuthError = 3;
    static constexpr int32_t kStatusSuccess = 4;
    // Refused unchecked by the service: too many sign-in attempts (of the account or the
    // address) are under way.
    static constexpr int32_t kStatusTooManyAttempts = 5;
    static constexpr int32_t kStatusUpdateRequired = 6;
    static constexpr int32_t kStatusUnregistered = 7;
    static constexpr int32_t kStatusFailedConnection = 8;
    static constexpr int32_t kStatusProxyFailure = 9;
    // The right password, not taken by the service: the account is signed in on too many
    // devices, every one of them at work.
    static constexpr int32_t kStatusTooManyDevices = 12;

    // Created on first use (registering as a configuration listener and installing itself as
    // login service and bucket-id source); never destroyed.
    static VlLoginManager& instance();

    // The cached login's user id (-1 when none is known), read without the lock.
    static int32_t loggedInUserId();

    void Configure(const VlConfigElement& root) override;

    std::u16string getAdminHostname();
    std::u16string getUpdatePath();
    int32_t getUpdateReminderTime();
    bool getAutoLogin();
    VlVersion getAgentVersion();

    // Replaces the registered handler (not owned; nullptr for none).
    void setLoginHandler(VlLoginHandler* handler);

    // VlLoginService. getLogin: the cached login, else the saved one (cached from now on), else
    // what the handler supplies (cached when it answers true); false when none of them has
    // one. setLoginStatus: 4 caches the given login and saves it; 8 only (masked as 4 once
    // datastore access is enabled); 5 (not checked) keeps the login; anything else forgets the
    // cached login and refuses the saved one. The handler then hears the
    // (masked) status. capabilityReceived goes to the handler.
    bool getLogin(VlLoginInfo& login) override;
    void setLoginStatus(const VlLoginInfo& login, int32_t status) override;
    void capabilityReceived(const VlCapability& capability) override;
    // Goes to the handler; the login stays as it is.
    void signInWaits(const VlLoginInfo& login) override;

    // The working DsId of the logged-in user (from the cached or saved login); false (logged
    // "working path unavailable") when no login is known.
    bool getWorkingPath(VlPath& path);
    // The logged-in user's id, -1 when no login is known. A failing store read is logged and
    // answers -1 (callers of the bucket-id source rely on it not throwing).
    int32_t getBucketId() override;

    // Called by the volume manager once the local volumes are open: saves the cached login, or
    // caches the saved one.
    void enableDatastoreAccess();

    // The store side.
    bool openLocalSession();
    bool getSavedLogin(std::unique_ptr<VlDatastoreLoginInfo>& saved);
    bool cacheSavedLogin();
    void saveCachedLogin();
    // Closes the local session, if any (the configuration handler's cleanup).
    void closeLocalSession();

    // The cached login (meaningful when isLoginCached).
    VlLoginInfo getCachedLogin();
    bool isLoginCached();

    // Test hook: no handler, nothing cached or refused, datastore access disabled, the local
    // session closed and dropped, the settings empty.
    void resetForTesting();

  private:
    VlLoginManager();
    ~VlLoginManager() override;

    // The cached login changed (or stopped being cached).
    void cacheLogin(const VlLoginInfo& login);
    int32_t bucketIdLocked();

    std::recursive_mutex m_lock;
    std::u16string m_strAdminHostname;
    std::u16string m_strUpdatePath;
    int32_t m_iUpdateReminderTime = 0;
    bool m_bAutoLogin = false;
    VlVersion m_agentVersion;
    std::unique_ptr<VlDatastoreSession> m_localSession;
    VlLoginHandler* m_pHandler = nullptr;
    bool m_bLoginCached = false;
    bool m_bSavedLoginRefused = false;
    bool m_bDatastoreAccessEnabled = false;
    VlLoginInfo m_cachedLogin;

    static std::atomic<int32_t> s_loggedInUserId;
};
