// VlLoginInfo: the credentials and identity of one login (domain, user name, password, display
// name and user id), as the handshake asks for them and the login manager keeps them.
#pragma once

#include <cstdint>
#include <string>

#include "framework/object/vl_object.h"

class VlLogMsg;

// A value object, registered with the object manager as "VlLoginInfo". Record form (every field
// strict, so a record that lacks one fails to load with VlRecordException): "domain", "usr",
// "pwd" and "displayName" strings and "uid" as the 32-bit pattern of the signed id in a uint.
// The password is kept as typed; it never reaches a log line (see operator<<).
class VlLoginInfo : public VlObject {
  public:
    static constexpr int32_t kNoUser = -1;

    // Four empty texts and user id -1.
    VlLoginInfo() = default;
    VlLoginInfo(const VlLoginInfo&) = default;
    VlLoginInfo& operator=(const VlLoginInfo&) = default;
    ~VlLoginInfo() override;

    void exchange(VlRecordExchange& ex) override;

    void setDomain(const std::u16string& domain) { m_domain = domain; }
    void setUsername(const std::u16string& username) { m_username = username; }
    void setPassword(const std::u16string& password) { m_password = password; }
    void setDisplayName(const std::u16string& name) { m_displayName = name; }
    void setUid(int32_t uid) { m_uid = uid; }

    const std::u16string& getDomain() const { return m_domain; }
    const std::u16string& getUsername() const { return m_username; }
    const std::u16string& getPassword() const { return m_password; }
    const std::u16string& getDisplayName() const { return m_displayName; }
    int32_t getUid() const { return m_uid; }

    // All four texts and the user id are equal.
    bool operator==(const VlLoginInfo& other) const;

    // "(VlLoginInfo: domain='<d>' username='<u>' password='<not shown>' displayname='<n>')".
    std::u16string toString() const;

  private:
    std::u16string m_domain;
    std::u16string m_username;
    std::u16string m_password;
    std::u16string m_displayName;
    int32_t m_uid = kNoUser;
};

// Writes the text form (toString), never the password.
VlLogMsg& operator<<(VlLogMsg& msg, const VlLoginInfo& login);
