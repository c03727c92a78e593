/*
 * Moves an account between its record and memory and looks after its e-mail addresses. In
 * exchange, the plain fields go through one list of calls for both directions, then the two maps
 * are read or written in separate branches. Adding, finding and querying an address all lower-case
 * it first, so they meet the same map key. The primary address is found by scanning the entries'
 * flags, and the user name rests on it. When the unit is initialised it also registers the class
 * and gives the authentication manager a formatter that leaves the password out.
 */
#include "datastore/user/vl_user.h"

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/object/vl_map_field.h"
#include "datastore/query/vl_map_op.h"
#include "framework/auth/vl_auth_manager.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_utils.h"

using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlUser, VlDatastoreObject);

namespace {

// The authentication manager logs created users through this formatter; it must be in place
// before any handler runs, so it is installed with the registration.
const bool s_formatterInstalled = [] {
    VlAuthManager::instance().setUserFormatter(
        [](const VlUser& user) { return VlUser::toString(&user); });
    return true;
}();

VlLogger* userLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.user");
    return s_log;
}

constexpr const char* kEmailAddrsKey = "email_addrs";
constexpr const char* kReferralMapKey = "referral_map";

// Takes the text by value, so the caller's string keeps its case while the copy is changed in
// place.
std::u16string lowerCased(std::u16string text) {
    toLowerInPlace(text);
    return text;
}

}  // namespace

VlUser::VlUser() = default;

VlUser::~VlUser() = default;

void VlUser::exchange(VlRecordExchange& ex) {
    VlDatastoreObject::exchange(ex);
    X::exchange("userid", m_iUserId, ex);
    X::exchangeString("password", m_strPassword, ex);
    X::exchangeString("displayname", m_strUserDisplayName, ex);
    X::exchangeString("firstname", m_strFirstName, ex);
    X::exchangeString("lastname", m_strLastName, ex);
    X::exchange("creationdate", m_iCreationDate, ex);
    X::exchange("roles", m_iRoles, ex);
    X::exchange("volumeId", m_iVolumeId, ex);
    X::exchangePath("fileServerPath", m_fileServerPath, ex);

    static const VlObjectType referralType(u"VlReferralRecord");
    static const VlObjectType emailAddrType(u"VlEmailAddrRecord");
    // The plain fields above are already loaded when the maps are read. A failure of the addresses
    // throws from here, so the caller is left with a partly loaded user that it must not use.
    if (ex.isLoading()) {
        // Referrals are optional: whatever does not load leaves none.
        vl_map_field::readMapField(*ex.record, kReferralMapKey, m_referrals,
                                   [](const VlRecordField& field, VlReferralRecord& referral) {
                                       return vl_map_field::readObjectEntry(field, referralType,
                                                                            referral);
                                   });
        vl_map_field::raiseUnlessRead(
            kEmailAddrsKey,
            vl_map_field::readMapField(*ex.record, kEmailAddrsKey, m_emailAddrs,
                                       [](const VlRecordField& field, VlEmailAddrRecord& addr) {
                                           return vl_map_field::readObjectEntry(
                                               field, emailAddrType, addr);
                                       }));
        return;
    }
    // One writer serves both maps, because both entry types derive from VlObject and write
    // themselves through their own exchange.
    const auto writeObject = [](VlRecordField& field, VlObject& entry) {
        vl_map_field::writeObjectEntry(field, entry);
    };
    // The last argument tells whether an empty map still gets a field. Loading tolerates missing
    // referrals but not missing addresses, hence false here and true below.
    vl_map_field::writeMapField(*ex.record, kReferralMapKey, m_referrals, writeObject, false);
    vl_map_field::writeMapField(*ex.record, kEmailAddrsKey, m_emailAddrs, writeObject, true);
}

void VlUser::addEmailAddr(const std::u16string& address, bool makePrimary) {
    const std::u16string addr = lowerCased(address);
    VL_LOG(userLog(), kLogInfo, u"adding email addr " << addr << u" to user with id " << m_iUserId);
    // Tested before any flag is touched. Otherwise adding a held address as primary would take the
    // flag from the present primary and then return, leaving the user with none.
    if (m_emailAddrs.count(addr) != 0) {
        VL_LOG_AT(userLog(), kLogError, u"email address " << addr << u" already present in user");
        return;
    }
    if (makePrimary) {
        // Goes through the whole map instead of stopping at the first primary, since callers can
        // set flags through the non-const getEmailAddrs.
        for (auto& [key, entry] : m_emailAddrs) {
            if (entry.isPrimary()) {
                VL_LOG(userLog(), kLogInfo,
                       u"addEmailAddr: changing primary from " << entry.getAddr()
                                                               << u" to new addr " << addr);
                entry.setPrimary(false);
            }
        }
    }
    VlEmailAddrRecord& entry = m_emailAddrs[addr];
    entry.setAddr(addr);
    entry.setVerified(true);
    // Without makePrimary, no address is promoted: a user whose first address is added this way
    // has no primary, and getPrimaryEmailAddr throws until one is set.
    entry.setPrimary(makePrimary);
    entry.setResolved(false);
}

// Answers null instead of throwing, which lets toString test for a primary address first. The
// pointer leads into m_emailAddrs and is good only while that entry stays in the map.
const VlEmailAddrRecord* VlUser::findPrimary() const {
    for (const auto& [key, entry] : m_emailAddrs) {
        if (entry.isPrimary()) {
            return &entry;
        }
    }
    return nullptr;
}

std::u16string VlUser::getPrimaryEmailAddr() const {
    const VlEmailAddrRecord* primary = findPrimary();
    if (primary == nullptr) {
        VL_LOG_AT(userLog(), kLogError, u"no primary email found for user with ID " << m_iUserId);
        VL_THROW(userLog(), VlDatastoreException(u"no primary email addr found"));
    }
    return primary->getAddr();
}

const VlEmailAddrRecord& VlUser::findEmailAddr(const std::u16string& address) const {
    const std::u16string addr = lowerCased(address);
    const auto found = m_emailAddrs.find(addr);
    if (found == m_emailAddrs.end()) {
        VL_LOG_AT(userLog(), kLogError, u"addr not found: " << addr);
        VL_THROW(userLog(), VlDatastoreException(u"invalid email address"));
    }
    return found->second;
}

VlEmailAddrRecord& VlUser::getEmailAddrRecord(const std::u16string& address) {
    // The cast is allowed because this overload runs only on a non-const user. Setting the primary
    // flag through the result does not clear it on other entries, as addEmailAddr would.
    return const_cast<VlEmailAddrRecord&>(findEmailAddr(address));
}

const VlEmailAddrRecord& VlUser::getEmailAddrRecord(const std::u16string& address) const {
    return findEmailAddr(address);
}

std::u16string VlUser::getUsername() const {
    VL_LOG(userLog(), kLogDebug2, u"note - setUsername deprecated.  Use getEmailAddr ()");
    return getPrimaryEmailAddr();
}

void VlUser::setUsername(const std::u16string& address) {
    VL_LOG(userLog(), kLogDebug2, u"note - setUsername deprecated.  Use addEmailAddr ()");
    addEmailAddr(address, true);
}

std::unique_ptr<VlMapOp> VlUser::makeEmailAddrTest(const std::u16string& address) {
    // The key must be lower-cased exactly as in addEmailAddr, and the field name is the one
    // exchange writes; a difference in either would make the query miss its users.
    return std::make_unique<VlMapOp>(kEmailAddrsKey, lowerCased(address), nullptr);
}

std::u16string VlUser::toString(const VlUser* user) {
    if (user == nullptr) {
        return u"null";
    }
    VlLogMsg text;
    // Printing must not fail: a user without a primary address is logged too (a user being
    // created, a record read from elsewhere).
    text << u"username=";
    // getUsername throws when no address is primary, so it is called only once findPrimary has
    // found one.
    if (user->findPrimary() != nullptr) {
        text << user->getUsername();
    }
    text << u" password=" << u"(suppressed)" << u" displayname=" << user->m_strUserDisplayName
         << u" firstname=" << user->m_strFirstName << u" lastname=" << user->m_strLastName
         << u" creationdate=" << user->m_iCreationDate << u" userId=" << user->m_iUserId
         << u" roles=" << user->m_iRoles << u" volumeId=" << user->m_iVolumeId
         << u" fileServerPath=" << user->m_fileServerPath.getText();
    return text.str();
}
