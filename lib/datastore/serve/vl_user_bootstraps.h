// The datastore's own user bootstraps: access lists, contact groups and quotas of a new user.
#pragma once

#include "datastore/serve/vl_user_bootstrap_manager.h"

class VlDatastoreSession;

// Registered as "acls": the user's anonymous ("anonymous", at acl_anon) and public ("public", at
// acl_public) access lists. Throws VlDatastoreException "acl bootstrap failed" when either save
// failed (both are attempted).
class VlAclBootstrap : public VlUserBootstrap {
  public:
    // `session` (not owned) must stay open while the bootstrap is registered.
    explicit VlAclBootstrap(VlDatastoreSession& session) : m_session(session) {}
    void bootstrapUser(const VlUser& user) override;

  private:
    VlDatastoreSession& m_session;
};

// Registered as "contacts": the "Accepted Shares", "Pending Shares" and "Blocked Shares" contact
// groups. Throws VlDatastoreException "contact group bootstrap failed" when any of the three
// saves failed (all are attempted).
class VlContactBootstrap : public VlUserBootstrap {
  public:
    explicit VlContactBootstrap(VlDatastoreSession& session) : m_session(session) {}
    void bootstrapUser(const VlUser& user) override;

  private:
    VlDatastoreSession& m_session;
};

// Registered as "quota": unlimited (-1) quotas of temporary originals and downsized copies
// through the quota manager, which creates the user's metrics record. A failure is logged
// ("Quota not set"), never thrown.
class UserQuotaBootstrap : public VlUserBootstrap {
  public:
    void bootstrapUser(const VlUser& user) override;
};
