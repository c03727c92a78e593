// VlUser: the stored record of one account.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "datastore/object/vl_datastore_object.h"
#include "datastore/user/vl_email_addr_record.h"
#include "datastore/user/vl_referral_record.h"
#include "framework/path/vl_path.h"

class VlMapOp;

// Who the user is (id, names, e-mail addresses), when the account was made, its roles, the
// volume that holds its data and the file server that holds its files. User records live under
// the root bucket's user-records DsId; the volume layer creates and reads them. Of the
// addresses, kept lower-cased, one is primary: the user's name for logging in and sharing.
//
// Record form: the datastore object's fields, then (strict unless noted)
//   "userid"         uint    all bits set (-1) while the id is not assigned
//   "password"       string
//   "displayname"    string
//   "firstname"      string
//   "lastname"       string
//   "creationdate"   uint
//   "roles"          uint
//   "volumeId"       uint
//   "fileServerPath" path
//   "referral_map"   map-valued field (vl_map_field.h) of VlReferralRecord entries; lenient: an
//                    absent or malformed field loads as no referrals, and an empty map creates
//                    no field
//   "email_addrs"    map-valued field of VlEmailAddrRecord entries keyed by the address: a
//                    field that is absent (status 2), holds no sub-record or holds an entry that
//                    does not load (status 1) empties the map and throws VlRecordException
//                    "exchange of email_addrs failed with status <s>". Always written (an empty
//                    sub-record for no addresses), so every saved user loads again.
// Removed addresses and referrals stay in the record as null tombstones.
//
// Logger "datastore.user". The unit installs toString as VlAuthManager's user formatter during
// static initialisation, beside the class's registration.
class VlUser : public VlDatastoreObject {
  public:
    static constexpr uint32_t kNoUserId = 0xFFFFFFFF;

    using EmailAddrMap = std::map<std::u16string, VlEmailAddrRecord>;
    using ReferralMap = std::map<std::u16string, VlReferralRecord>;

    VlUser();
    ~VlUser() override;

    void exchange(VlRecordExchange& ex) override;

    // Lower-cases the address and logs "adding email addr <address> to user with id <id>" at
    // level 6. An address already held changes nothing (not even the primary flag) and logs
    // "email address <address> already present in user" at level 5. Otherwise, with
    // `makePrimary`, every primary address loses the flag (each logged "addEmailAddr: changing
    // primary from <old> to new addr <address>" at level 6), and the address is added: verified,
    // primary as asked, not resolved.
    void addEmailAddr(const std::u16string& address, bool makePrimary);
    // The first address in key order whose primary flag is set. Without one: logs "no primary
    // email found for user with ID <id>" at level 5 and throws VlDatastoreException "no primary
    // email addr found".
    std::u16string getPrimaryEmailAddr() const;
    // The entry of the lower-cased address, owned by the user. Without one: logs "addr not found:
    // <lower-cased address>" at level 5 and throws VlDatastoreException "invalid email address".
    VlEmailAddrRecord& getEmailAddrRecord(const std::u16string& address);
    const VlEmailAddrRecord& getEmailAddrRecord(const std::u16string& address) const;
    // Deprecated forms: getUsername logs "note - setUsername deprecated.  Use getEmailAddr ()" at
    // level 8 and answers getPrimaryEmailAddr; setUsername logs "note - setUsername deprecated.
    // Use addEmailAddr ()" at level 8 and adds the address as primary.
    std::u16string getUsername() const;
    void setUsername(const std::u16string& address);

    // A new key-mode map operator on "email_addrs" for the lower-cased address, with no entry
    // test: a query that uses it finds the user records that hold the address (a removed
    // address, a null tombstone, is not held). The caller owns it.
    static std::unique_ptr<VlMapOp> makeEmailAddrTest(const std::u16string& address);

    // "null" for no user; otherwise "username=<primary address> password=(suppressed)
    // displayname=... firstname=... lastname=... creationdate=... userId=... roles=...
    // volumeId=... fileServerPath=...", numbers in decimal. The password is never written.
    // Never throws: a user without a primary address prints "username=" with nothing after it.
    static std::u16string toString(const VlUser* user);

    uint32_t getUserId() const { return m_iUserId; }
    void setUserId(uint32_t id) { m_iUserId = id; }
    const std::u16string& getPassword() const { return m_strPassword; }
    void setPassword(const std::u16string& password) { m_strPassword = password; }
    // "displayname", the account's display name (the object's own "dn" is getDisplayName).
    const std::u16string& getUserDisplayName() const { return m_strUserDisplayName; }
    void setUserDisplayName(const std::u16string& name) { m_strUserDisplayName = name; }
    const std::u16string& getFirstName() const { return m_strFirstName; }
    void setFirstName(const std::u16string& name) { m_strFirstName = name; }
    const std::u16string& getLastName() const { return m_strLastName; }
    void setLastName(const std::u16string& name) { m_strLastName = name; }
    // The unit and the role bits are the serving side's.
    uint32_t getCreationDate() const { return m_iCreationDate; }
    void setCreationDate(uint32_t date) { m_iCreationDate = date; }
    uint32_t getRoles() const { return m_iRoles; }
    void setRoles(uint32_t roles) { m_iRoles = roles; }
    uint32_t getVolumeId() const { return m_iVolumeId; }
    void setVolumeId(uint32_t id) { m_iVolumeId = id; }
    VlPath getFileServerPath() const { return m_fileServerPath; }
    void setFileServerPath(const VlPath& path) { m_fileServerPath = path; }

    // Keys must stay lower-cased addresses with at most one primary entry; addEmailAddr keeps
    // them so.
    const EmailAddrMap& getEmailAddrs() const { return m_emailAddrs; }
    EmailAddrMap& getEmailAddrs() { return m_emailAddrs; }
    const ReferralMap& getReferrals() const { return m_referrals; }
    ReferralMap& getReferrals() { return m_referrals; }

  private:
    const VlEmailAddrRecord* findPrimary() const;
    const VlEmailAddrRecord& findEmailAddr(const std::u16string& address) const;

    uint32_t m_iUserId = kNoUserId;
    std::u16string m_strPassword;
    std::u16string m_strUserDisplayName;
    std::u16string m_strFirstName;
    std::u16string m_strLastName;
    uint32_t m_iCreationDate = 0;
    uint32_t m_iRoles = 0;
    uint32_t m_iVolumeId = 0;
    VlPath m_fileServerPath;
    ReferralMap m_referrals;
    EmailAddrMap m_emailAddrs;
};
