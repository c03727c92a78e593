// VlAuthHandler: the authentication back end of one domain, implemented by the volume layer over
// its user records and registered with VlAuthManager.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct VlAuthCredentials;
class VlAuthToken;
// The stored account record. It belongs to the datastore layer, which defines it; the framework
// only passes users between a handler and its callers.
class VlUser;

class VlAuthHandler {
  public:
    virtual ~VlAuthHandler() = default;

    // The authentication status, 4 meaning success; on success the handler fills the token's
    // identity (domain, display name, user id, roles) from the user record.
    virtual int authenticate(const VlAuthCredentials& credentials, VlAuthToken& token) = 0;
    // On true `user` holds a new user that the caller owns and destroys.
    virtual bool getUserByName(const std::u16string& name, std::unique_ptr<VlUser>& user) = 0;
    virtual bool getUserById(int32_t id, std::unique_ptr<VlUser>& user) = 0;
    virtual bool getUserByDisplayName(const std::u16string& name,
                                      std::unique_ptr<VlUser>& user) = 0;
    // Stores a new user; the handler may assign its id.
    virtual bool createUser(VlUser& user) = 0;
    virtual void updateUser(VlUser& user) = 0;
    // `removeBucket`: also remove the objects of the user's bucket.
    virtual void deleteUser(VlUser& user, bool removeBucket) = 0;
};
