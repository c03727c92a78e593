// VlDatastoreAuthHandler: the authentication back end of the service domain, over the VlUser
// records of this process's own store.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/auth/vl_auth_handler.h"
#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"

class VlDatastoreSession;
class VlTestOp;
class VlUserBootstrap;

// One per process, created on first use and never destroyed; a configuration listener and a
// lifecycle listener, both "VlDatastoreAuthHandler".
//
// Configuration (all optional):
//   <auth_handler passthrough="false"/>   true: every login succeeds as the local login
//   <app_bootstrap root_albums="false"/>  true: new users also get their photo records and quotas
//   <sign_in devices_folder="..." devices_per_account="16" free_failures="3"
//            first_delay_ms="250" max_delay_ms="8000" max_wait_seconds="30"/>
//       the devices' secrets kept in that folder (VlDeviceSecrets; none: in memory only) and
//       the sign-in throttle's settings (VlSignInThrottle); an absent attribute keeps its
//       default. start fails when the folder cannot be made or read.
//
// start opens the handler's session (superuser, agent "datastoreAuthHandler"), registers the
// bootstraps "acls" and "contacts" (and, with root_albums, "albums" and "quota") with
// VlUserBootstrapManager, and registers the handler with VlAuthManager under the service domain.
// The "albums" bootstrap writes records of the photo library, which this library cannot link:
// the photo library provides its creator at start-up (setAlbumsBootstrapCreator); root_albums
// without one fails start after an error line.
//
// The lines a peer's sign-ins cause here are at debug level: the protocol channel tells each
// outcome, counted per user or address.
//
// Users live under the root bucket's user-records DsId, each at a unique DsId of its own.
// Authentication results: 0 user not found, 1 wrong hash, 2 disabled, 3 failure (also: the
// user's volume is not mounted here), 4 success, 7 rejected (unregistered user, unverified
// address). On success the user's bucket is bound to the user's volume.
//
// Threading: the authentication manager serialises the calls that come through it; the handler
// holds no lock of its own. Logger "datastore.auth_handler".
class VlDatastoreAuthHandler : public VlAuthHandler,
                               public VlConfigListener,
                               public VlLifecycleListener {
  public:
    using AlbumsBootstrapCreator =
        std::function<std::unique_ptr<VlUserBootstrap>(VlDatastoreSession& session)>;

    static VlDatastoreAuthHandler& instance();

    // The creator of the "albums" bootstrap (set once, before start, by the photo library).
    static void setAlbumsBootstrapCreator(AlbumsBootstrapCreator creator);

    void Configure(const VlConfigElement& root) override;

    void initialize() override {}
    void start() override;
    void stop() override {}
    // Withdraws the "albums" bootstrap when start added it and closes the session.
    void cleanup() override;

    int authenticate(const VlAuthCredentials& credentials, VlAuthToken& token) override;
    bool getUserByName(const std::u16string& name, std::unique_ptr<VlUser>& user) override;
    bool getUserById(int32_t id, std::unique_ptr<VlUser>& user) override;
    bool getUserByDisplayName(const std::u16string& name, std::unique_ptr<VlUser>& user) override;
    // Refusals (display name, user name or id taken, no id, no volume) log an error and answer
    // false with nothing written. Throws VlVolumeException "Could not save user object" when the
    // record cannot be saved, and whatever a bootstrap throws (the record then stays).
    bool createUser(VlUser& user) override;
    // Saves a stored user's record before it returns (one that is not the stored one is refused
    // with an error logged). Throws VlVolumeException "Could not save user object" when the
    // record cannot be saved.
    void updateUser(VlUser& user) override;
    // With `removeBucket` the objects of the user's bucket are removed first; the user record
    // goes only after every one of them was delivered to the removal. Throws VlVolumeException
    // "Could not delete user object" when the record cannot be removed.
    void deleteUser(VlUser& user, bool removeBucket) override;

    const std::u16string& getDomain() const { return m_domain; }
    bool isPassthrough() const { return m_bPassthrough; }
    bool hasRootAlbums() const { return m_bRootAlbums; }

    // Test hook: back to the constructed state (session closed, bootstraps dropped and withdrawn
    // from the manager, configuration defaults).
    void resetForTesting();

  private:
    VlDatastoreAuthHandler();
    ~VlDatastoreAuthHandler() override;

    bool getUserWithTest(std::unique_ptr<VlTestOp> test, std::unique_ptr<VlUser>& user);
    bool assignUserId(VlUser& user);
    // Binds the user's bucket to `volumeId`'s volume; false (logged) when there is none.
    bool bindUserBucket(const VlUser& user);
    // A user with the id of `user` whose record is at the same path.
    bool isStoredUser(const VlUser& user);
    int authenticatePassthrough(VlAuthToken& token);
    void configureSignIn(const VlConfigElement& element);

    bool m_bPassthrough = false;
    bool m_bStarted = false;
    bool m_bRootAlbums = false;
    std::u16string m_domain;
    std::u16string m_devicesFolder;
    size_t m_iDevicesPerAccount = 16;
    std::unique_ptr<VlDatastoreSession> m_session;
    std::unique_ptr<VlUserBootstrap> m_contactBootstrap;
    std::unique_ptr<VlUserBootstrap> m_aclBootstrap;
    std::unique_ptr<VlUserBootstrap> m_albumsBootstrap;
    std::unique_ptr<VlUserBootstrap> m_quotaBootstrap;
};
