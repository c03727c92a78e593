/*
 * Keeps the one login the process works with and decides where it comes from: memory, then the
 * local store, then the registered handler. The outcome of a sign-in comes back through
 * setLoginStatus, which keeps, saves or drops that login and then tells the handler. Store access
 * goes through a local session opened on demand, but only after enableDatastoreAccess. One
 * recursive lock guards all of this except the logged-in user id, which is an atomic copy.
 */
#include "datastore/login/vl_login_manager.h"

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/login/vl_datastore_login_info.h"
#include "datastore/login/vl_login_handler.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_volume.h"
#include "datastore/volume/vl_volume_constants.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/auth/vl_auth_token.h"
#include "framework/config/vl_config_element.h"
#include "framework/log/vl_log.h"

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

VlLogger* loginLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"framework.login_manager");
    return s_log;
}

// The build date of the agent version read from the configuration.
constexpr uint32_t kAgentBuildDate = 20070307;

[[noreturn]] void fail(const char16_t* message) {
    VL_THROW(loginLog(), VlVolumeException(message));
}

}  // namespace

std::atomic<int32_t> VlLoginManager::s_loggedInUserId{VlLoginInfo::kNoUser};

VlLoginManager& VlLoginManager::instance() {
    // The initializer runs once even when threads race here, so the manager is registered as login
    // service and bucket id source exactly once, before any caller gets it.
    static VlLoginManager* const s_manager = [] {
        auto* manager = new VlLoginManager();
        VlLoginService::registerService(manager);
        VlBucketIdSource::install(manager);
        return manager;
    }();
    return *s_manager;
}

VlLoginManager::VlLoginManager() : VlConfigListener(u"VlLoginManager") {}

VlLoginManager::~VlLoginManager() = default;

// Takes no lock, so it answers even while another thread sits in getLogin waiting for a handler.
// It does not create the manager: before any login it gives kNoUser.
int32_t VlLoginManager::loggedInUserId() {
    return s_loggedInUserId.load();
}

// ---- Configuration -----------------------------------------------------------------------------

void VlLoginManager::Configure(const VlConfigElement& root) {
    const Guard guard(m_lock);
    if (const VlConfigElement* element = root.getChild(u"login_manager", false)) {
        const std::u16string admin = element->getAttribute(u"admin_hostname", false);
        // In this element an empty or zero attribute counts as absent and leaves the current
        // value, so a later configuration can replace a setting but not clear it.
        if (!admin.empty()) {
            m_strAdminHostname = admin;
            VL_LOG(
                loginLog(), kLogDebug1,
                u"Setting login manager admin hostname (to be used in ManageAcctDlg) to " << admin);
        }
        const std::u16string update = element->getAttribute(u"update_path", false);
        if (!update.empty()) {
            m_strUpdatePath = update;
            VL_LOG(loginLog(), kLogDebug1,
                   u"Setting the update path (to be used in ManageAcctDlg) to " << update);
        }
        const int32_t reminder = element->getIntAttribute(u"update_reminder_time", false, 0);
        if (reminder != 0) {
            m_iUpdateReminderTime = reminder;
            VL_LOG(loginLog(), kLogDebug1,
                   u"Setting the update reminder time (to be used in optional update) to "
                       << reminder);
        }
        // Can only switch automatic login on; a configured false leaves the flag as it was.
        if (element->getBoolAttribute(u"do_autologin", false, false)) {
            m_bAutoLogin = true;
            VL_LOG(loginLog(), kLogDebug1, u"Autologin set to " << u"true");
        }
    }
    if (const VlConfigElement* agent = root.getChild(u"agent", false)) {
        const int32_t major = agent->getIntAttribute(u"majorVersion", false, 0);
        const int32_t minor = agent->getIntAttribute(u"minorVersion", false, 0);
        const int32_t revision = agent->getIntAttribute(u"revisionVersion", false, 0);
        // Unlike the settings above, the version is replaced as a whole: if only majorVersion is
        // given, minor and revision become 0.
        m_agentVersion = VlVersion(static_cast<uint8_t>(major), static_cast<uint8_t>(minor),
                                   static_cast<uint8_t>(revision), 0, kAgentBuildDate);
        VL_LOG(loginLog(), kLogInfo, u"agent majorversion = " << major);
        VL_LOG(loginLog(), kLogInfo, u"agent minorVersion = " << minor);
        VL_LOG(loginLog(), kLogInfo, u"agent revisionVersion = " << revision);
        VL_LOG(loginLog(), kLogInfo, u"agent buildDate = " << kAgentBuildDate);
        VL_LOG(loginLog(), kLogInfo, u"agent build = " << 0);
    }
}

std::u16string VlLoginManager::getAdminHostname() {
    const Guard guard(m_lock);
    return m_strAdminHostname;
}

std::u16string VlLoginManager::getUpdatePath() {
    const Guard guard(m_lock);
    return m_strUpdatePath;
}

int32_t VlLoginManager::getUpdateReminderTime() {
    const Guard guard(m_lock);
    return m_iUpdateReminderTime;
}

bool VlLoginManager::getAutoLogin() {
    const Guard guard(m_lock);
    return m_bAutoLogin;
}

VlVersion VlLoginManager::getAgentVersion() {
    const Guard guard(m_lock);
    return m_agentVersion;
}

// ---- Logins ------------------------------------------------------------------------------------

void VlLoginManager::setLoginHandler(VlLoginHandler* handler) {
    // Handlers are called under this same lock, so once this returns no other thread is still
    // inside a call to the previous handler made from here.
    const Guard guard(m_lock);
    m_pHandler = handler;
}

// The caller holds m_lock. Changes to the cached login should come through here, or store the id
// themselves as getLogin does, or loggedInUserId goes out of step.
void VlLoginManager::cacheLogin(const VlLoginInfo& login) {
    m_cachedLogin = login;
    s_loggedInUserId.store(m_cachedLogin.getUid());
}

bool VlLoginManager::getLogin(VlLoginInfo& login) {
    const Guard guard(m_lock);
    // The order matters: the store is read only when nothing is cached, and the handler, which may
    // ask a person, comes last.
    if (m_bLoginCached || cacheSavedLogin()) {
        login = m_cachedLogin;
        return true;
    }
    if (m_pHandler == nullptr) {
        return false;
    }
    // The handler works directly on m_cachedLogin, so it starts from the last login known, for
    // instance to show its user name. The lock stays held until it answers, and other threads
    // calling the manager wait that long.
    const bool supplied = m_pHandler->getLogin(m_cachedLogin, 0, std::u16string(kServiceDomain));
    // Done even when the handler declines, since it may have changed the cached login already.
    s_loggedInUserId.store(m_cachedLogin.getUid());
    if (!supplied) {
        return false;
    }
    // Cached here means ready for use, not accepted by the service; setLoginStatus settles that
    // later.
    m_bLoginCached = true;
    login = m_cachedLogin;
    return true;
}

// Success stores the login, a lost connection or a refusal for too many attempts or devices leaves
// the cache alone, and any other status drops it. The handler is told last, when the manager's
// state is already settled.
void VlLoginManager::setLoginStatus(const VlLoginInfo& login, int32_t status) {
    const Guard guard(m_lock);
    int32_t reported = status;
    if (status == kStatusSuccess) {
        VL_LOG(loginLog(), kLogDebug1, u"Login succeeded");
        // It now carries the display name and user id the server returned.
        cacheLogin(login);
        m_bLoginCached = true;
        // Writes m_cachedLogin, so it must follow cacheLogin. Without store access it does
        // nothing, and enableDatastoreAccess saves the login later.
        saveCachedLogin();
    } else if (status == kStatusFailedConnection) {
        VL_LOG(loginLog(), kLogDebug1, u"Failed connection");
        if (m_bDatastoreAccessEnabled) {
            // Offline with a usable store is a working state, not a failed login.
            VL_LOG(loginLog(), kLogDebug1, u"Masking failed connection status");
            // Only the handler sees the changed status: with the store enabled, a failed
            // connection reaches it as 4, success. Nothing is cached or saved on this path.
            reported = kStatusSuccess;
        }
    } else if (status == kStatusTooManyAttempts) {
        // Refused unchecked: nothing was said of the credentials, which are tried again later.
        VL_LOG(loginLog(), kLogDebug1, u"Login refused unchecked: too many sign-in attempts");
    } else if (status == kStatusTooManyDevices) {
        // The credentials were right; they are tried again later.
        VL_LOG(loginLog(), kLogDebug1, u"Login refused: signed in on too many devices");
    } else {
        VL_LOG(loginLog(), kLogDebug1, u"Login failed");
        // Both flags are needed. Clearing only the first would make the next getLogin read the
        // same refused login back from the store; with the second set it goes to the handler.
        // m_cachedLogin keeps its content, so the handler can still offer the user name.
        m_bLoginCached = false;
        m_bSavedLoginRefused = true;
    }
    if (m_pHandler != nullptr) {
        m_pHandler->setLoginStatus(login, reported);
    }
}

void VlLoginManager::signInWaits(const VlLoginInfo& login) {
    const Guard guard(m_lock);
    VL_LOG(loginLog(), kLogDebug1, u"Login waits for the service's answer");
    if (m_pHandler != nullptr) {
        m_pHandler->signInWaits(login);
    }
}

void VlLoginManager::capabilityReceived(const VlCapability& capability) {
    const Guard guard(m_lock);
    if (m_pHandler != nullptr) {
        m_pHandler->capabilityReceived(capability);
    }
}

// The content may be a refused or declined login; isLoginCached tells whether it is in use.
VlLoginInfo VlLoginManager::getCachedLogin() {
    const Guard guard(m_lock);
    return m_cachedLogin;
}

bool VlLoginManager::isLoginCached() {
    const Guard guard(m_lock);
    return m_bLoginCached;
}

// ---- Working path ------------------------------------------------------------------------------

bool VlLoginManager::getWorkingPath(VlPath& path) {
    const Guard guard(m_lock);
    // May read the store and so open the local session as a side effect. After a refused login the
    // saved one is skipped and there is no path.
    if (!m_bLoginCached && !cacheSavedLogin()) {
        VL_LOG(loginLog(), kLogDebug1, u"working path unavailable");
        return false;
    }
    path = VlDsIdManager::instance().getWorkingDsId(m_cachedLogin.getUid());
    VL_LOG(loginLog(), kLogDebug1, u"working path " << path.getText());
    return true;
}

int32_t VlLoginManager::getBucketId() {
    const Guard guard(m_lock);
    try {
        return bucketIdLocked();
    } catch (const VlException& e) {
        // A VlException from the store, such as an unreadable login object, becomes kNoUser here
        // instead of reaching the caller. getWorkingPath has no such catch and lets it through.
        VL_LOG_AT(loginLog(), kLogError, u"getBucketId: " << e);
        return VlLoginInfo::kNoUser;
    }
}

// The caller holds m_lock.
int32_t VlLoginManager::bucketIdLocked() {
    if (!m_bLoginCached && !cacheSavedLogin()) {
        VL_LOG(loginLog(), kLogDebug1, u"working path unavailable");
        return VlLoginInfo::kNoUser;
    }
    VL_LOG(loginLog(), kLogDebug1, u"bucketId " << m_cachedLogin.getUid());
    return m_cachedLogin.getUid();
}

// ---- The store side ----------------------------------------------------------------------------

void VlLoginManager::enableDatastoreAccess() {
    const Guard guard(m_lock);
    VL_LOG(loginLog(), kLogDebug1, u"enabling datastore access");
    // Set before the calls below, because openLocalSession refuses while it is false.
    m_bDatastoreAccessEnabled = true;
    // Brings memory and store together in one direction only: a login already in memory wins and
    // is written out; otherwise the saved one is loaded.
    if (m_bLoginCached) {
        VL_LOG(loginLog(), kLogDebug1, u"Saving cached login");
        saveCachedLogin();
    } else {
        VL_LOG(loginLog(), kLogDebug1, u"Caching saved login");
        cacheSavedLogin();
    }
}

// True when a session is open on return, whether opened now or earlier. The callers treat false as
// having no store and carry on without it.
bool VlLoginManager::openLocalSession() {
    const Guard guard(m_lock);
    if (!m_bDatastoreAccessEnabled) {
        return false;
    }
    if (m_localSession) {
        return true;
    }
    VlVolume* volume = nullptr;
    try {
        volume =
            VlVolumeManager::instance().getVolume(VlDsIdManager::instance().getLoginInfoDsId());
    } catch (const VlException&) {
        VL_LOG_AT(loginLog(), kLogError, u"No volumes mounted.  Disabling session");
        return false;
    }
    // The login object belongs in a local, open volume; with any other the manager works from
    // memory and tries again at the next call.
    if (volume == nullptr || !volume->isLocal() || !volume->isOpen()) {
        VL_LOG(loginLog(), kLogDebug1, u"no local volumes mounted");
        return false;
    }
    VL_LOG(loginLog(), kLogDebug1, u"opening local session");
    VlAuthToken token;
    // The session runs as user 0 with the superuser role, since it is needed before anyone has
    // logged in.
    token.setUserId(0);
    token.setRoles(kSuperuserRole);
    m_localSession = std::make_unique<VlDatastoreSession>(volume, nullptr);
    m_localSession->open(token);
    return true;
}

// Does nothing when no session is open. Store access stays enabled, so the next read or save opens
// a new session.
void VlLoginManager::closeLocalSession() {
    const Guard guard(m_lock);
    if (m_localSession) {
        m_localSession->close();
        m_localSession.reset();
    }
}

// Three outcomes: true with the object in `saved`, false when there is no session or no saved
// login yet (status 1), and an exception for any other status or an object of another type.
bool VlLoginManager::getSavedLogin(std::unique_ptr<VlDatastoreLoginInfo>& saved) {
    const Guard guard(m_lock);
    if (!m_localSession && !openLocalSession()) {
        VL_LOG(loginLog(), kLogDebug1, u"getSavedLogin - no local session");
        return false;
    }
    std::unique_ptr<VlDatastoreObject> object;
    const int32_t status =
        m_localSession->getObject(VlDsIdManager::instance().getLoginInfoDsId(), object);
    if (status == 1) {
        VL_LOG(loginLog(), kLogDebug1, u"Saved login unavailable");
        return false;
    }
    auto* login = dynamic_cast<VlDatastoreLoginInfo*>(object.get());
    if (status != 0 || login == nullptr) {
        fail(u"Could not retrieve login object");
    }
    // Ownership moves to the typed pointer only after the checks above, so when fail throws,
    // `object` still frees what was read.
    object.release();
    saved.reset(login);
    VL_LOG(loginLog(), kLogDebug1, u"Retrieved saved login");
    return true;
}

// Replaces the cached login, so callers first check that none is cached. Once a login was refused
// it returns false without touching the store.
bool VlLoginManager::cacheSavedLogin() {
    const Guard guard(m_lock);
    if (m_bSavedLoginRefused) {
        VL_LOG(loginLog(), kLogDebug1, u"saved login invalid - not caching");
        return false;
    }
    std::unique_ptr<VlDatastoreLoginInfo> saved;
    if (!getSavedLogin(saved)) {
        return false;
    }
    VL_LOG(loginLog(), kLogDebug1, u"caching saved login");
    cacheLogin(saved->getLogin());
    VL_LOG(loginLog(), kLogDebug1, u"m_loginCached is " << m_cachedLogin);
    m_bLoginCached = true;
    return true;
}

void VlLoginManager::saveCachedLogin() {
    const Guard guard(m_lock);
    if (!m_localSession && !openLocalSession()) {
        VL_LOG(loginLog(), kLogDebug1, u"saveCachedLogin - no local session");
        return;
    }
    std::unique_ptr<VlDatastoreLoginInfo> saved;
    if (getSavedLogin(saved)) {
        // Spares a write when a sign-in returns exactly what is stored. Any difference, such as a
        // new display name, leads to a save.
        if (saved->getLogin() == m_cachedLogin) {
            VL_LOG(loginLog(), kLogDebug1, u"saved login up to date");
            return;
        }
    } else {
        // A first save needs a new object with its path set; otherwise the object just read is
        // changed and saved back to its own place.
        saved = std::make_unique<VlDatastoreLoginInfo>();
        saved->setPath(VlDsIdManager::instance().getLoginInfoDsId());
    }
    VL_LOG(loginLog(), kLogDebug1, u"Updating saved login");
    saved->setLogin(m_cachedLogin);
    VL_LOG(loginLog(), kLogDebug1, u"m_loginCached is " << m_cachedLogin);
    if (m_localSession->saveObject(*saved) != 0) {
        fail(u"Could not save login object");
    }
    // The store now holds the current login in place of the refused one, so cacheSavedLogin may
    // use it again.
    m_bSavedLoginRefused = false;
}

void VlLoginManager::resetForTesting() {
    const Guard guard(m_lock);
    m_strAdminHostname.clear();
    m_strUpdatePath.clear();
    m_iUpdateReminderTime = 0;
    m_bAutoLogin = false;
    m_agentVersion = VlVersion();
    // The session must be closed while it still exists; a later test then opens its own on
    // whatever volume is mounted.
    if (m_localSession) {
        m_localSession->close();
        m_localSession.reset();
    }
    m_pHandler = nullptr;
    m_bLoginCached = false;
    m_bSavedLoginRefused = false;
    m_bDatastoreAccessEnabled = false;
    // Goes through cacheLogin so that the atomic user id is reset together with the login.
    cacheLogin(VlLoginInfo());
}
