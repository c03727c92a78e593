// VlUserBootstrap and VlUserBootstrapManager: the records a new user starts with, written by the
// bootstraps registered under their names.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "framework/base/vl_mutex.h"

class VlUser;

// One kind of first records for a new user. Throws to fail the creation of the user (whose
// record then stays saved).
class VlUserBootstrap {
  public:
    virtual ~VlUserBootstrap() = default;
    virtual void bootstrapUser(const VlUser& user) = 0;
};

// One per process, created on first use and never destroyed. Bootstraps are not owned; their
// owner registers and removes them.
//
// Threading: one mutex guards the table and is held while the bootstraps run, so a bootstrap
// must not register or remove bootstraps. Logger "datastore.auth_handler".
class VlUserBootstrapManager {
  public:
    static VlUserBootstrapManager& instance();

    // Stores or replaces the entry of `name`.
    void registerBootstrap(const std::u16string& name, VlUserBootstrap* bootstrap);
    void removeBootstrap(const std::u16string& name);
    // Logs "Bootstrapping user <user>", then for every entry in the order of the names' text
    // "Bootstrapping process <name>" and runs it. An exception of a bootstrap ends the run and
    // reaches the caller.
    void bootstrapUser(const VlUser& user);

    // Test hook: forgets every entry.
    void resetForTesting();

    VlUserBootstrapManager(const VlUserBootstrapManager&) = delete;
    VlUserBootstrapManager& operator=(const VlUserBootstrapManager&) = delete;

  private:
    VlUserBootstrapManager() = default;

    VlMutex m_lock;
    std::map<std::u16string, VlUserBootstrap*> m_bootstraps VL_GUARDED_BY(m_lock);
};
