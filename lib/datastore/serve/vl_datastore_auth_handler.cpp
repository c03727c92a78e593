/*
 * Checks sign-ins against user records in the store, and finds, creates, changes and deletes those
 * records. The work on records goes through one session, which start opens with the superuser
 * role, so Configure has to come first and lookups work only between start and cleanup. Lookups by
 * address, id or display name share one query helper; authenticate, createUser and the check that
 * guards updates and deletions build on them. A user's id is also the number of the bucket holding
 * the user's objects, and creation and sign-in both mount that bucket on the volume the record
 * names.
 */
#include "datastore/serve/vl_datastore_auth_handler.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <utility>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/file/vl_user_object_removal_listener.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/query/vl_comp_op.h"
#include "datastore/query/vl_map_op.h"
#include "datastore/query/vl_query.h"
#include "datastore/serve/vl_user_bootstrap_manager.h"
#include "datastore/serve/vl_user_bootstraps.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/user/vl_user.h"
#include "datastore/volume/vl_volume.h"
#include "datastore/volume/vl_volume_constants.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/auth/vl_auth_credentials.h"
#include "framework/auth/vl_auth_manager.h"
#include "framework/auth/vl_auth_token.h"
#include "framework/auth/vl_device_secrets.h"
#include "framework/auth/vl_hash.h"
#include "framework/auth/vl_login_info.h"
#include "framework/auth/vl_sign_in_throttle.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_validator.h"
#include "framework/log/vl_function_tracer.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_type.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/text/vl_text_utils.h"
#include "framework/value/vl_value.h"

namespace {

VlLogger* s_authLog = VlLogManager::instance().getLogger(u"datastore.auth_handler");

// Authentication results.
constexpr int kUserNotFound = 0;
constexpr int kWrongHash = 1;
constexpr int kDisabled = 2;
constexpr int kFailure = 3;
constexpr int kSuccess = 4;
constexpr int kRejected = 7;

// Role bits of a user record.
constexpr uint32_t kRoleRegistered = 0x01;
constexpr uint32_t kRoleSuperuser = 0x04;
// Combined with the other bits: roles 0x11 is a registered user who is disabled, while with 0x15
// the superuser bit wins and authenticate ignores the disabling.
constexpr uint32_t kRoleDisabled = 0x10;

constexpr int64_t kFirstUserId = 10000;

// A function's static is built on first use, so the creator can be set even from another file's
// static initialiser. Until it is set the function object is empty, which start tests for. The
// reference lets the setter replace it in place.
VlDatastoreAuthHandler::AlbumsBootstrapCreator& albumsCreator() {
    static VlDatastoreAuthHandler::AlbumsBootstrapCreator* const s_creator =
        new VlDatastoreAuthHandler::AlbumsBootstrapCreator();
    return *s_creator;
}

// Takes a copy, so the caller's text keeps its case. Sign-in, lookup by name and creation all go
// through here, so that they search for the same spelling.
std::u16string lowerCased(std::u16string text) {
    toLowerInPlace(text);
    return text;
}

// User 10000 owns bucket 10000. Changing a stored user's id would therefore point the record at
// another bucket.
int32_t bucketOf(const VlUser& user) {
    return static_cast<int32_t>(user.getUserId());
}

}  // namespace

VlDatastoreAuthHandler& VlDatastoreAuthHandler::instance() {
    static VlDatastoreAuthHandler* const s_instance = new VlDatastoreAuthHandler();
    return *s_instance;
}

void VlDatastoreAuthHandler::setAlbumsBootstrapCreator(AlbumsBootstrapCreator creator) {
    albumsCreator() = std::move(creator);
}

// The session object exists from construction on and is never replaced, so cleanup and
// resetForTesting can close it without a null test, even when start never ran.
VlDatastoreAuthHandler::VlDatastoreAuthHandler()
    : VlConfigListener(u"VlDatastoreAuthHandler"),
      VlLifecycleListener(u"VlDatastoreAuthHandler"),
      m_domain(kServiceDomain),
      m_session(std::make_unique<VlDatastoreSession>(nullptr)) {
    // Both elements are optional: the desktop's configuration has neither.
    addValidator(std::make_unique<VlElementSelector>(getName(), u"auth_handler", false,
                                                     makeOptionalAttrValidator(u"passthrough")));
    addValidator(std::make_unique<VlElementSelector>(getName(), u"app_bootstrap", false,
                                                     makeOptionalAttrValidator(u"root_albums")));
    addValidator(std::make_unique<VlElementSelector>(getName(), u"sign_in", false,
                                                     makeOptionalAttrValidator(u"devices_folder")));
}

VlDatastoreAuthHandler::~VlDatastoreAuthHandler() = default;

// An absent element leaves its setting as it was, but an element that is present without its
// attribute sets the flag to false.
void VlDatastoreAuthHandler::Configure(const VlConfigElement& root) {
    const VlFunctionTracer tracer(s_authLog, u"configure");
    if (const VlConfigElement* element = root.getChild(u"auth_handler", false)) {
        m_bPassthrough = element->getBoolAttribute(u"passthrough", false, false);
    }
    if (const VlConfigElement* element = root.getChild(u"app_bootstrap", false)) {
        m_bRootAlbums = element->getBoolAttribute(u"root_albums", false, false);
    }
    if (const VlConfigElement* element = root.getChild(u"sign_in", false)) {
        configureSignIn(*element);
    }
}

// Works on a copy of the throttle's current settings, whose values also serve as the defaults of
// absent attributes. The copy is handed back only after every bound has been applied, so the
// throttle never sees a half-read configuration.
void VlDatastoreAuthHandler::configureSignIn(const VlConfigElement& element) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    VlSignInThrottle& throttle = VlSignInThrottle::instance();
    VlSignInThrottle::Settings settings = throttle.settings();
    const auto millisecondsOf = [](VlSignInThrottle::Clock::duration duration) {
        return static_cast<uint32_t>(std::chrono::duration_cast<milliseconds>(duration).count());
    };
    // Capped while still unsigned: 4000000000 becomes 1000, whereas cast first it would turn into
    // a negative count.
    settings.freeFailures = static_cast<int32_t>(std::min<uint32_t>(
        element.getUIntAttribute(u"free_failures", false, settings.freeFailures), 1000));
    // A delay of nothing would leave guesses unbounded: at least a millisecond.
    settings.firstDelay = milliseconds(std::max<uint32_t>(
        element.getUIntAttribute(u"first_delay_ms", false, millisecondsOf(settings.firstDelay)),
        1));
    // Raised to the first delay when it is set lower, so the range is never inverted: a first
    // delay of 500 ms with a maximum of 100 ms gives 500 ms for both. This is why firstDelay has
    // to be settled first.
    settings.maxDelay = std::max<VlSignInThrottle::Clock::duration>(
        milliseconds(
            element.getUIntAttribute(u"max_delay_ms", false, millisecondsOf(settings.maxDelay))),
        settings.firstDelay);
    // Read in whole seconds, unlike the delays. A current wait below one second is cut to 0 by the
    // cast and then raised to 1.
    settings.maxWait = seconds(std::max<uint32_t>(
        element.getUIntAttribute(
            u"max_wait_seconds", false,
            static_cast<uint32_t>(std::chrono::duration_cast<seconds>(settings.maxWait).count())),
        1));
    throttle.configure(settings);
    // Only remembered here; the folder is opened in start, which can still refuse to run.
    m_devicesFolder = element.getAttribute(u"devices_folder", false);
    // A configured 0 becomes 1, so an account can keep at least one device.
    m_iDevicesPerAccount = std::max<uint32_t>(
        element.getUIntAttribute(u"devices_per_account", false,
                                 static_cast<uint32_t>(VlDeviceSecrets::kDefaultPerAccount)),
        1);
    VL_LOG(s_authLog, kLogDebug1,
           u"sign-ins: " << settings.freeFailures << u" free failures, delays "
                         << millisecondsOf(settings.firstDelay) << u" to "
                         << millisecondsOf(settings.maxDelay) << u" ms, a wait of at most "
                         << millisecondsOf(settings.maxWait) << u" ms");
}

// The order matters. The conditions that can be refused are tested first, before the session is
// opened or a bootstrap registered. The handler itself is registered last, because from then on
// the manager can send it sign-ins, which need the open session.
void VlDatastoreAuthHandler::start() {
    const VlFunctionTracer tracer(s_authLog, u"start");
    if (m_bRootAlbums && !albumsCreator()) {
        // Users would be created without their albums, and no client could ever bootstrap.
        VL_LOG_AT(s_authLog, kLogError,
                  u"root_albums is set, but this program provides no albums bootstrap");
        VL_THROW(s_authLog, VlDatastoreException(u"no albums bootstrap"));
    }
    // The devices that signed in are known again after a restart.
    if (!m_devicesFolder.empty() &&
        !VlDeviceSecrets::instance().open(std::filesystem::path(wideToOsUtf8(m_devicesFolder)),
                                          m_iDevicesPerAccount)) {
        VL_THROW(s_authLog, VlDatastoreException(u"the devices' secrets cannot be kept"));
    }
    // The session's own identity, not that of a peer: lookups run before a peer is authenticated
    // and must read user records regardless of who is asking.
    VlAuthToken token;
    token.setRoles(kSuperuserRole);
    token.setAgentName(u"datastoreAuthHandler");
    m_session->open(token);

    VlUserBootstrapManager& bootstraps = VlUserBootstrapManager::instance();
    // The manager is given a bare pointer while the handler keeps ownership, here and for the
    // other bootstraps. Each object must therefore live for as long as it is registered.
    m_contactBootstrap = std::make_unique<VlContactBootstrap>(*m_session);
    bootstraps.registerBootstrap(u"contacts", m_contactBootstrap.get());
    m_aclBootstrap = std::make_unique<VlAclBootstrap>(*m_session);
    bootstraps.registerBootstrap(u"acls", m_aclBootstrap.get());
    if (m_bRootAlbums) {
        VL_LOG(s_authLog, kLogInfo, u"Adding photos bootstrapper");
        // The first call fetches the stored creator, the second runs it on the open session; the
        // test at the top of start has ruled out an empty one.
        m_albumsBootstrap = albumsCreator()(*m_session);
        bootstraps.registerBootstrap(u"albums", m_albumsBootstrap.get());
        VL_LOG(s_authLog, kLogInfo, u"Adding quota bootstrapper");
        m_quotaBootstrap = std::make_unique<UserQuotaBootstrap>();
        bootstraps.registerBootstrap(u"quota", m_quotaBootstrap.get());
    }
    // Tells cleanup that the bootstraps were registered. A start that threw earlier leaves it
    // false, and cleanup then withdraws nothing.
    m_bStarted = true;
    VlAuthManager::instance().registerHandler(m_domain, this);
}

void VlDatastoreAuthHandler::cleanup() {
    if (m_bStarted && m_bRootAlbums) {
        // Withdrawn before the session closes, since this bootstrap was created over that session.
        VlUserBootstrapManager::instance().removeBootstrap(u"albums");
    }
    m_session->close();
}

void VlDatastoreAuthHandler::resetForTesting() {
    m_session->close();
    // The manager has to forget the bootstraps before they are destroyed below, as it was given
    // bare pointers to them. The albums creator and the throttle's settings are not touched by
    // this reset.
    VlUserBootstrapManager::instance().resetForTesting();
    m_contactBootstrap.reset();
    m_aclBootstrap.reset();
    m_albumsBootstrap.reset();
    m_quotaBootstrap.reset();
    m_bPassthrough = false;
    m_bRootAlbums = false;
    m_bStarted = false;
    m_devicesFolder.clear();
    m_iDevicesPerAccount = VlDeviceSecrets::kDefaultPerAccount;
}

// ---- Authentication ----------------------------------------------------------------------------

int VlDatastoreAuthHandler::authenticatePassthrough(VlAuthToken& token) {
    // The credentials play no part: the token takes the display name and uid of the local login.
    // No user record is read, no bucket is bound, and neither domain nor roles are set here.
    VlLoginInfo login;
    VlLoginManager::instance().getLogin(login);
    token.clearIdentity();
    token.setDisplayName(login.getDisplayName());
    token.setUserId(login.getUid());
    VL_LOG(s_authLog, kLogDebug1,
           u"Authenticating user via passthrough. Giving them token with display name: "
               << login.getDisplayName());
    return kSuccess;
}

// The order of the checks decides what a peer learns: that an account is disabled is told only
// after the hash has matched, and a wrong password on such an account answers kWrongHash. The
// token is filled before the last two checks, so it can hold an identity although the answer is
// kFailure or kDisabled; callers must go by the result.
int VlDatastoreAuthHandler::authenticate(const VlAuthCredentials& credentials, VlAuthToken& token) {
    const VlFunctionTracer tracer(s_authLog, u"authenticate");
    if (m_bPassthrough) {
        return authenticatePassthrough(token);
    }
    const std::u16string name = lowerCased(credentials.username);
    std::unique_ptr<VlUser> user;
    if (!getUserByName(name, user)) {
        VL_LOG(s_authLog, kLogDebug1, u"Authentication failed: user " << name << u" not found");
        return kUserNotFound;
    }
    // Either bit is enough, so a superuser needs no registered bit. Roles 0x10, disabled and
    // nothing else, end here as kRejected and not as kDisabled.
    if ((user->getRoles() & (kRoleRegistered | kRoleSuperuser)) == 0) {
        VL_LOG(s_authLog, kLogDebug1, u"Rejecting authentication from unregistered user " << name);
        return kRejected;
    }
    // The lookup matches any address of the user, so the one actually typed is checked. The same
    // account can sign in with one address and be rejected with another.
    if (!user->getEmailAddrRecord(name).isVerified()) {
        VL_LOG(s_authLog, kLogDebug1,
               u"Rejecting authentication from unverified secondary email address: " << name);
        return kRejected;
    }
    // The expected digest is computed from the stored password and the salt that came with the
    // credentials. A length of 0 has to stop here: memcmp over zero bytes reports equality, and
    // any hash would then match.
    const int length = VlHash::digestLength(credentials.hashAlgorithm);
    uint8_t digest[VlHash::kMaxDigestLength] = {};
    if (length == 0 || !VlHash::instance().hashString(credentials.hashAlgorithm, credentials.salt,
                                                      static_cast<size_t>(credentials.saltLength),
                                                      user->getPassword(), digest)) {
        VL_LOG_AT(s_authLog, kLogError, u"Could not compute authentication hash");
        return kFailure;
    }
    // A hash shorter than the algorithm's digest cannot match (the rest of its buffer is not
    // the peer's).
    if (credentials.hashLength < length || std::memcmp(credentials.hash, digest, length) != 0) {
        VL_LOG(s_authLog, kLogDebug1, u"Incorrect login hash from user " << name);
        return kWrongHash;
    }
    token.clearIdentity();
    token.setDomain(m_domain);
    token.setDisplayName(user->getUserDisplayName());
    token.setUserId(static_cast<int32_t>(user->getUserId()));
    token.setRoles(static_cast<int32_t>(user->getRoles()));
    // Comes before the test for disabled users, so an account whose volume is not found answers
    // kFailure even when it is disabled.
    if (!bindUserBucket(*user)) {
        return kFailure;
    }
    if ((user->getRoles() & kRoleDisabled) != 0 && (user->getRoles() & kRoleSuperuser) == 0) {
        VL_LOG(s_authLog, kLogDebug1, u"Rejecting authentication from disabled user " << name);
        return kDisabled;
    }
    VL_LOG(s_authLog, kLogDebug1, u"authentication success: user " << name);
    return kSuccess;
}

// Looks up the volume the record names and mounts it at the user's working path. createUser calls
// this before the record is saved, authenticate each time a hash has matched, so the mount follows
// the volume id in the record.
bool VlDatastoreAuthHandler::bindUserBucket(const VlUser& user) {
    VlVolumeManager& volumes = VlVolumeManager::instance();
    VlVolume* volume = volumes.getVolumeById(user.getVolumeId());
    if (volume == nullptr) {
        VL_LOG_AT(s_authLog, kLogError,
                  u"No volume " << user.getVolumeId() << u" for user " << user.getUserId());
        return false;
    }
    volumes.mountAtPath(VlDsIdManager::instance().getWorkingDsId(bucketOf(user)), volume);
    return true;
}

// ---- Finding users -----------------------------------------------------------------------------

bool VlDatastoreAuthHandler::getUserWithTest(std::unique_ptr<VlTestOp> test,
                                             std::unique_ptr<VlUser>& user) {
    // Searches only below the user-records DsId. A failed query, no match and an object of another
    // type all answer false, and user is then left as it was.
    const VlFunctionTracer tracer(s_authLog, u"getUserWithTest");
    std::unique_ptr<VlDatastoreObject> object;
    const int32_t status =
        m_session->getObjectWithTest(VlDsIdManager::instance().getUserRecordsDsId(),
                                     VlObjectType(u"VlUser"), std::move(test), object);
    // Casting a null pointer gives null, so an empty result needs no test of its own.
    auto* found = dynamic_cast<VlUser*>(object.get());
    if (status != 0 || found == nullptr) {
        VL_LOG(s_authLog, kLogDebug2, u"user not found");
        return false;
    }
    // Ownership moves only after the cast has succeeded; until then object frees what it holds.
    // Without the release both pointers would delete the same user.
    object.release();
    user.reset(found);
    return true;
}

bool VlDatastoreAuthHandler::getUserByName(const std::u16string& name,
                                           std::unique_ptr<VlUser>& user) {
    const VlFunctionTracer tracer(s_authLog, u"getUserByName");
    // The test is on the user's e-mail addresses, so a name here means an address.
    return getUserWithTest(VlUser::makeEmailAddrTest(lowerCased(name)), user);
}

bool VlDatastoreAuthHandler::getUserById(int32_t id, std::unique_ptr<VlUser>& user) {
    const VlFunctionTracer tracer(s_authLog, u"getUserById");
    // The id is compared as unsigned, the form in which records hold it: -1 searches for
    // 4294967295.
    return getUserWithTest(
        std::make_unique<VlEqualOp>("userid", VlValue(static_cast<uint32_t>(id)), false), user);
}

bool VlDatastoreAuthHandler::getUserByDisplayName(const std::u16string& name,
                                                  std::unique_ptr<VlUser>& user) {
    const VlFunctionTracer tracer(s_authLog, u"getUserByDisplayName");
    // Unlike an address, the display name is searched as given, without lower-casing.
    return getUserWithTest(std::make_unique<VlEqualOp>("displayname", VlValue(name), false), user);
}

// ---- Creating and changing users ---------------------------------------------------------------

bool VlDatastoreAuthHandler::createUser(VlUser& user) {
    // Runs from refusals to lasting effects: names, id, file server, volume, mount, save,
    // bootstraps. The passed record is filled in along the way, so after a refusal it may already
    // carry an assigned id or volume. An id drawn from the counter is not given back.
    const VlFunctionTracer tracer(s_authLog, u"createUser");
    const std::u16string name = lowerCased(user.getUsername());
    std::unique_ptr<VlUser> existing;
    if (getUserByDisplayName(user.getUserDisplayName(), existing)) {
        VL_LOG_AT(
            s_authLog, kLogError,
            u"User creation failed: display name " << user.getUserDisplayName() << u" in use");
        return false;
    }
    if (getUserByName(name, existing)) {
        VL_LOG_AT(s_authLog, kLogError, u"User creation failed: username " << name << u" in use");
        return false;
    }
    // An id from the counter is checked for duplicates inside assignUserId; one that came with the
    // record is checked in the other branch. Either way two records cannot pass here with the same
    // id.
    if (user.getUserId() == VlUser::kNoUserId) {
        if (!assignUserId(user)) {
            VL_LOG_AT(s_authLog, kLogError,
                      u"assignUserId failed: aborting creation of user " << name);
            return false;
        }
    } else if (getUserById(static_cast<int32_t>(user.getUserId()), existing)) {
        VL_LOG_AT(s_authLog, kLogError,
                  u"User creation failed: id  " << user.getUserId() << u" in use");
        return false;
    }
    VlDatastoreAllocator& allocator = VlDatastoreAllocator::instance();
    // Not fatal: creation goes on without a file server. The allocation is tried for superusers
    // too, but its failure is logged only for other users.
    if (!allocator.allocateFileServer(user) && (user.getRoles() & kRoleSuperuser) == 0) {
        VL_LOG_AT(s_authLog, kLogError, u"Could not assign file server to user " << name);
    }
    // A volume id set beforehand must name a volume the manager knows. With 0 the allocator
    // chooses and writes its choice into the record, which is why the id is tested again after the
    // call.
    if (user.getVolumeId() != 0) {
        if (VlVolumeManager::instance().getVolumeById(user.getVolumeId()) == nullptr) {
            VL_LOG_AT(s_authLog, kLogError,
                      u"Requested volume ID not found in allocator: " << user.getVolumeId());
            return false;
        }
        VL_LOG(
            s_authLog, kLogInfo,
            u"Binding user to VID " << user.getVolumeId() << u" (bypassing round-robin allocator)");
    } else {
        bool allocated = false;
        // A thrown VlDatastoreException counts as a plain refusal, so the caller gets false for it
        // as for an allocator that answers false. Exceptions of unrelated types still pass
        // through.
        try {
            allocated = allocator.allocateVolume(user);
        } catch (const VlDatastoreException&) {
            allocated = false;
        }
        if (!allocated || user.getVolumeId() == 0) {
            VL_LOG(s_authLog, kLogInfo,
                   u"Volume server allocation failed for creation of user "
                       << name << u" (did you remember to set remote vol id?");
            return false;
        }
    }
    // Bound before the save, so a missing volume leaves no record behind.
    if (!bindUserBucket(user)) {
        return false;
    }
    // Every user record sits at a unique DsId of its own under the user-records DsId.
    user.setObjDsId(nullptr, VlDsIdManager::instance().getUserRecordsDsId());
    if (m_session->saveObject(user) != 0) {
        VL_THROW(s_authLog, VlVolumeException(u"Could not save user object"));
    }
    // By now the id is final, the bucket is mounted and the record is stored, which a bootstrap
    // may count on.
    VlUserBootstrapManager::instance().bootstrapUser(user);
    return true;
}

// Draws one number and does not retry. Ids can also be set by hand, so the counter may run into
// one: if a user was created with id 10005, the creation that draws 10005 is refused, and a later
// attempt draws a new number.
bool VlDatastoreAuthHandler::assignUserId(VlUser& user) {
    const VlFunctionTracer tracer(s_authLog, u"assignUserId");
    VL_LOG(s_authLog, kLogDebug2, u"assignUserId: userid " << user.getUserId());
    std::unique_ptr<VlDatastoreCounter> counter;
    const int32_t status = m_session->incrCounter(VlDsIdManager::instance().getUserIdCounterDsId(),
                                                  kFirstUserId, counter);
    if (status != 0 || !counter) {
        VL_LOG_AT(s_authLog, kLogError,
                  u"user id counter could not be incremented: status " << status);
        return false;
    }
    const auto id = static_cast<uint32_t>(counter->getValue());
    std::unique_ptr<VlUser> existing;
    if (getUserById(static_cast<int32_t>(id), existing)) {
        VL_LOG_AT(s_authLog, kLogError,
                  u"User Id " << id << u" alloced by serial counter already in use!");
        return false;
    }
    // This value marks a record without an id, which createUser tests for; stored as a real id it
    // would make the user look unnumbered.
    if (id == VlUser::kNoUserId) {
        VL_LOG_AT(s_authLog, kLogError, u"Invalid Id " << id << u" alloced by serial counter");
        return false;
    }
    VL_LOG(s_authLog, kLogInfo, u"Assigning UserId:" << id);
    user.setUserId(id);
    return true;
}

// The id alone is not enough: a record built by hand can carry an existing id. Requiring the
// stored path as well keeps updateUser from writing a second record and deleteUser from removing
// an object elsewhere.
bool VlDatastoreAuthHandler::isStoredUser(const VlUser& user) {
    std::unique_ptr<VlUser> stored;
    return getUserById(static_cast<int32_t>(user.getUserId()), stored) &&
           stored->getPath() == user.getPath();
}

void VlDatastoreAuthHandler::updateUser(VlUser& user) {
    const VlFunctionTracer tracer(s_authLog, u"updateUser");
    // Returns normally after a refusal, so the caller learns of it only from the log, while a
    // failed save throws. A record obtained from one of the lookups carries the path needed here.
    if (!isStoredUser(user)) {
        VL_LOG_AT(s_authLog, kLogError,
                  u"Attempt to save invalid user object " << VlUser::toString(&user));
        return;
    }
    // Saved before it returns: a password changed here checks the next sign-in.
    if (m_session->saveObject(user) != 0) {
        VL_THROW(s_authLog, VlVolumeException(u"Could not save user object"));
    }
}

void VlDatastoreAuthHandler::deleteUser(VlUser& user, bool removeBucket) {
    const VlFunctionTracer tracer(s_authLog, u"deleteUser");
    if (!isStoredUser(user)) {
        VL_LOG_AT(s_authLog, kLogError,
                  u"Attempt to delete invalid user object " << VlUser::toString(&user));
        return;
    }
    if (removeBucket) {
        // Declared before the query, so it is destroyed after it and outlives the deliveries it
        // receives.
        UserObjectRemovalListener listener(*m_session);
        VlQuery query(m_session.get());
        query.setName(u"deleteUser");
        query.setPath(VlDsIdManager::instance().getWorkingDsId(bucketOf(user)));
        // The base type, no test and no limit: objects in the bucket are not passed over for their
        // content or number.
        query.setTests(VlObjectType(u"VlDatastoreObject"), nullptr, VlQuery::TestSpec::kNoLimit, 0);
        // A one-shot run returns once every delivery has run: the bucket is empty before the
        // user record goes.
        query.executeQuery(&listener, VlQuery::kDefaultNotifyMask);
    }
    // The record goes last. If emptying the bucket throws, the user is still stored and the
    // deletion can be called again, which it could not be once isStoredUser no longer finds the
    // record.
    if (m_session->removeObject(user.getPath()) != 0) {
        VL_THROW(s_authLog, VlVolumeException(u"Could not delete user object"));
    }
}
