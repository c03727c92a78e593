/*
 * Loads the accounts a configuration lists and brings the store in line with them, in two steps.
 * Configure only parses: it reads each user element into a record and keeps that record and its
 * quota in two lists paired by index. start then works through the authentication manager,
 * creating users the domain lacks and giving existing ones a changed password. It acts only once
 * Configure has read a whole list, and needs a handler already registered for the domain.
 */
#include "datastore/serve/vl_config_user_loader.h"

#include <charconv>
#include <ctime>
#include <string>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/user/vl_user.h"
#include "datastore/volume/vl_volume_constants.h"
#include "framework/auth/vl_auth_handler.h"
#include "framework/auth/vl_auth_manager.h"
#include "framework/auth/vl_device_secrets.h"
#include "framework/config/vl_config_element.h"
#include "framework/config/vl_config_exception.h"
#include "framework/log/vl_function_tracer.h"
#include "framework/log/vl_log.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"datastore.config_user_loader");

// A signed 64-bit decimal number that takes the whole text (an optional leading '-').
bool parseInt64(const std::u16string& text, int64_t& value) {
    std::string ascii;
    for (const char16_t c : text) {
        // Refused before the narrowing cast, which keeps only the low byte: U+0131 would otherwise
        // turn into 0x31, the digit 1.
        if (c > 0x7F) {
            return false;
        }
        ascii.push_back(static_cast<char>(c));
    }
    const char* end = ascii.data() + ascii.size();
    // from_chars accepts no leading blank or plus sign and stops at the first character that is
    // not a digit. For "12x" it stores 12 and leaves next at the x, so only the comparison with
    // end refuses the text; value can thus change even when the answer is false.
    const auto [next, error] = std::from_chars(ascii.data(), end, value);
    return !ascii.empty() && error == std::errc() && next == end;
}

}  // namespace

VlConfigUserLoader& VlConfigUserLoader::instance() {
    static VlConfigUserLoader* const s_instance = new VlConfigUserLoader();
    return *s_instance;
}

VlConfigUserLoader::VlConfigUserLoader()
    : VlConfigListener(u"VlConfigUserLoader"),
      VlLifecycleListener(u"VlConfigUserLoader"),
      m_domain(kServiceDomain) {}

VlConfigUserLoader::~VlConfigUserLoader() = default;

void VlConfigUserLoader::resetForTesting() {
    m_bConfigured = false;
    m_users.clear();
    m_quotas.clear();
    m_domain = kServiceDomain;
}

// Throws instead of returning a partly filled record. Ids are read as signed and stored as
// unsigned, so the default id -1 becomes 4294967295. The quota is handed back beside the record,
// since start sets it through the quota manager.
std::unique_ptr<VlUser> VlConfigUserLoader::readUser(const VlConfigElement& element,
                                                     int64_t& quota) const {
    const int32_t roles = element.getIntAttribute(u"roles", false, 1);
    const int32_t id = element.getIntAttribute(u"id", false, -1);
    const std::u16string username = element.getAttribute(u"username", true);
    const std::u16string email2 = element.getAttribute(u"email2", false);
    const std::u16string password = element.getAttribute(u"password", true);
    const std::u16string displayName = element.getAttribute(u"displayname", true);
    const std::u16string firstName = element.getAttribute(u"firstname", false);
    const std::u16string lastName = element.getAttribute(u"lastname", false);
    int32_t creationDate = element.getIntAttribute(u"creationdate", false, 0);
    const int32_t vid = element.getIntAttribute(u"vid", false, 0);
    const std::u16string quotaText = element.getAttribute(u"fileQuota", true);
    if (!parseInt64(quotaText, quota)) {
        VL_THROW(s_log, VlConfigElementException(element,
                                                 u"Invalid fileQuota value " + quotaText + u"\n"));
    }
    if (creationDate == 0) {
        creationDate = static_cast<int32_t>(std::time(nullptr));
    }
    auto user = std::make_unique<VlUser>();
    user->setUserId(static_cast<uint32_t>(id));
    user->setUsername(username);
    user->setPassword(password);
    user->setUserDisplayName(displayName);
    user->setFirstName(firstName);
    user->setLastName(lastName);
    user->setCreationDate(static_cast<uint32_t>(creationDate));
    user->setRoles(static_cast<uint32_t>(roles));
    user->setVolumeId(static_cast<uint32_t>(vid));
    if (!email2.empty()) {
        user->addEmailAddr(email2, false);
    }
    return user;
}

void VlConfigUserLoader::Configure(const VlConfigElement& root) {
    const VlFunctionTracer tracer(s_log, u"configure");
    const VlConfigElement* database = root.getChild(u"user_database", false);
    if (database == nullptr) {
        return;
    }
    m_domain = database->getAttribute(u"domain", false, kServiceDomain);
    VL_LOG(s_log, kLogInfo, u"Configuring auth handler for domain " << m_domain);
    std::vector<const VlConfigElement*> elements;
    database->getChildren(u"user", elements, false);
    for (const VlConfigElement* element : elements) {
        int64_t quota = 0;
        std::unique_ptr<VlUser> user = readUser(*element, quota);
        VL_LOG(s_log, kLogDebug2, u"Read user " << VlUser::toString(user.get()) << u" from config");
        // Both lists grow together, and only after readUser has returned: an element that throws
        // adds to neither, so m_quotas[i] stays the quota of m_users[i], as start relies on.
        m_users.push_back(std::move(user));
        m_quotas.push_back(quota);
    }
    m_bConfigured = true;
}

void VlConfigUserLoader::updatePassword(VlUser& stored, const std::u16string& configured) {
    if (stored.getPassword() == configured) {
        return;
    }
    // The configuration is where the service's users are kept: a password changed there takes
    // effect now, and whoever signed in with the old one is a stranger to the throttle again.
    VL_LOG(s_log, kLogInfo,
           u"the password of " << stored.getPrimaryEmailAddr()
                               << u" changed in the configuration: its devices' secrets are "
                                  u"revoked");
    // The new password is saved before the secrets are revoked; a save that throws leaves the
    // secrets as they were. findHandler is not tested for null here, because start returns before
    // this call when the domain has no handler.
    stored.setPassword(configured);
    VlAuthManager::instance().findHandler(m_domain)->updateUser(stored);
    VlDeviceSecrets::instance().revokeAll(stored.getPrimaryEmailAddr());
}

void VlConfigUserLoader::start() {
    const VlFunctionTracer tracer(s_log, u"start");
    VL_LOG(s_log, kLogDebug2, u"Registering with AuthManager");
    if (!m_bConfigured) {
        return;
    }
    const auto rootBucket = static_cast<uint32_t>(VlDsIdManager::instance().getRootBucket());
    // A pass of its own: with this check inside the creating loop, the users listed ahead of a bad
    // one would already be stored when it throws.
    for (const auto& user : m_users) {
        // The owner of the root bucket would own every user record, passwords included.
        if (user->getUserId() == 0 || user->getUserId() == rootBucket) {
            VlLogMsg message;
            message << u"user " << user->getPrimaryEmailAddr() << u" has the reserved id "
                    << user->getUserId();
            VL_THROW(s_log, VlConfigElementException(message.str()));
        }
    }
    VlAuthManager& auth = VlAuthManager::instance();
    if (auth.findHandler(m_domain) == nullptr) {
        VL_LOG_AT(s_log, kLogError,
                  u"no authentication handler for domain "
                      << m_domain << u": its configured users are skipped");
        return;
    }
    for (size_t i = 0; i < m_users.size(); ++i) {
        VlUser& user = *m_users[i];
        std::unique_ptr<VlUser> existing;
        // For a user that exists only the password is compared; its other listed attributes and
        // its quota are not applied again.
        if (auth.getUserByName(m_domain, user.getPrimaryEmailAddr(), existing)) {
            updatePassword(*existing, user.getPassword());
            continue;
        }
        // The quota must follow the creation: VlDatastoreAuthHandler::createUser writes an
        // assigned id into the record it is given, and until then a user listed without an id
        // still holds 4294967295.
        auth.createUser(m_domain, user);
        VlQuotaManager::instance().initQuota(vl_quota::kResourcePermOrigJpg,
                                             static_cast<int32_t>(user.getUserId()), m_quotas[i]);
    }
}
