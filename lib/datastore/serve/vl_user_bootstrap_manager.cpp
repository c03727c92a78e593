/*
 * Keeps a process-wide table of named bootstrap objects and runs them one after another for a
 * given user.
 */
#include "datastore/serve/vl_user_bootstrap_manager.h"

#include "datastore/user/vl_user.h"
#include "framework/log/vl_log.h"

namespace {
VlLogger* s_log = VlLogManager::instance().getLogger(u"datastore.auth_handler");
}  // namespace

VlUserBootstrapManager& VlUserBootstrapManager::instance() {
    static VlUserBootstrapManager* const s_instance = new VlUserBootstrapManager();
    return *s_instance;
}

void VlUserBootstrapManager::registerBootstrap(const std::u16string& name,
                                               VlUserBootstrap* bootstrap) {
    VlMutexLock lock(m_lock);
    m_bootstraps[name] = bootstrap;
}

void VlUserBootstrapManager::removeBootstrap(const std::u16string& name) {
    VlMutexLock lock(m_lock);
    m_bootstraps.erase(name);
}

void VlUserBootstrapManager::bootstrapUser(const VlUser& user) {
    // The lock spans the whole run, so removeBootstrap on another thread waits until the run is
    // over, and an owner can destroy its object after that call.
    VlMutexLock lock(m_lock);
    VL_LOG(s_log, kLogInfo, u"Bootstrapping user " << VlUser::toString(&user));
    for (const auto& [name, bootstrap] : m_bootstraps) {
        VL_LOG(s_log, kLogInfo, u"Bootstrapping process " << name);
        // The map sorts by name, so a throw from "contacts" leaves "quota" unrun.
        bootstrap->bootstrapUser(user);
    }
}

void VlUserBootstrapManager::resetForTesting() {
    VlMutexLock lock(m_lock);
    m_bootstraps.clear();
}
