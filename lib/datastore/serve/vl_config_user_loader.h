// VlConfigUserLoader: the user accounts a serving configuration declares.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"

class VlUser;

// One per process, created on first use and never destroyed; a configuration listener and a
// lifecycle listener, both "VlConfigUserLoader".
//
// Configuration (optional):
//   <user_database domain="<service domain>">
//     <user username="..." password="..." displayname="..." fileQuota="<int64>"   required
//           roles="1" id="-1" email2="" firstname="" lastname="" creationdate="0" vid="0"/>
//   </user_database>
// id -1 lets the handler assign one; creationdate 0 means the time of reading; vid 0 lets the
// allocator choose. fileQuota is the quota of permanent originals (-1 unlimited). A bad user
// element fails the configuration at its attribute; the users read before it stay, but none is
// created.
//
// start asks the authentication manager to create every listed user whose primary address names
// no user of the domain yet, then sets its quota of permanent originals for the id the record
// holds, whatever the creation answered. A listed user that exists with another password gets
// the listed one (saved before start returns), and its devices' secrets are revoked
// (VlDeviceSecrets::revokeAll): the configuration is where the users' passwords are changed. A user
// with id 0 or the root bucket's id would own the user records: start refuses the whole list
// (throwing, before anything is saved). A domain without a handler is logged once and its users are
// skipped.
//
// Logger "datastore.config_user_loader".
class VlConfigUserLoader : public VlConfigListener, public VlLifecycleListener {
  public:
    static VlConfigUserLoader& instance();

    void Configure(const VlConfigElement& root) override;

    void initialize() override {}
    void start() override;
    void stop() override {}
    void cleanup() override {}

    bool isConfigured() const { return m_bConfigured; }
    const std::u16string& getDomain() const { return m_domain; }
    size_t getUserCount() const { return m_users.size(); }

    // Test hook: forgets the users and the domain.
    void resetForTesting();

  private:
    VlConfigUserLoader();
    ~VlConfigUserLoader() override;

    std::unique_ptr<VlUser> readUser(const VlConfigElement& element, int64_t& quota) const;
    // A stored user whose configured password differs takes it; its devices' secrets go.
    void updatePassword(VlUser& stored, const std::u16string& configured);

    bool m_bConfigured = false;
    std::vector<std::unique_ptr<VlUser>> m_users;
    std::vector<int64_t> m_quotas;
    std::u16string m_domain;
};
