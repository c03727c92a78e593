/*
 * Writes the first records of a new user: two access lists, three contact groups and two quota
 * entries. VlAclBootstrap and VlContactBootstrap get each record's path from VlDsIdManager for the
 * user's bucket, save it through saveNamed, and turn a nonzero status into an exception once all
 * their saves were tried. UserQuotaBootstrap goes to the quota manager instead and logs a
 * datastore exception rather than passing it on, so the remaining bootstraps can still run.
 */
#include "datastore/serve/vl_user_bootstraps.h"

#include <cstdint>

#include "datastore/acl/vl_acl.h"
#include "datastore/base/vl_datastore_exception.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/user/vl_user.h"
#include "framework/log/vl_function_tracer.h"
#include "framework/log/vl_log.h"

namespace {

VlLogger* s_bootstrapLog = VlLogManager::instance().getLogger(u"datastore.auth_handler");

// Saves a new record of `Object` at `path` named `name`; the save's status.
template <class Object>
int32_t saveNamed(VlDatastoreSession& session, const VlPath& path, const char16_t* name) {
    Object object;
    object.setPath(path);
    object.setDisplayName(name);
    return session.saveObject(object);
}

// The user's id, cast to 32 bits, serves as the bucket for record ids and quotas alike.
int32_t bucketOf(const VlUser& user) {
    return static_cast<int32_t>(user.getUserId());
}

}  // namespace

void VlAclBootstrap::bootstrapUser(const VlUser& user) {
    const VlFunctionTracer tracer(s_bootstrapLog, u"bootstrapAcl");
    const VlDsIdManager& ids = VlDsIdManager::instance();
    const int32_t bucket = bucketOf(user);
    const int32_t anonymous =
        saveNamed<VlAcl>(m_session, ids.getAnonymousAclDsId(bucket), u"anonymous");
    const int32_t everyone = saveNamed<VlAcl>(m_session, ids.getPublicAclDsId(bucket), u"public");
    // Checked only after both saves; a list that was saved stays when the other fails, as nothing
    // here removes it.
    if (anonymous != 0 || everyone != 0) {
        VL_THROW(s_bootstrapLog, VlDatastoreException(u"acl bootstrap failed"));
    }
}

void VlContactBootstrap::bootstrapUser(const VlUser& user) {
    const VlFunctionTracer tracer(s_bootstrapLog, u"bootstrapUser");
    const VlDsIdManager& ids = VlDsIdManager::instance();
    const int32_t bucket = bucketOf(user);
    bool failed = false;
    // The |= operator does not short-circuit, so a failed save leaves the later ones still
    // attempted; || would skip them.
    failed |= saveNamed<VlContactGroup>(m_session, ids.getAcceptedSharesDsId(bucket),
                                        u"Accepted Shares") != 0;
    failed |= saveNamed<VlContactGroup>(m_session, ids.getPendingSharesDsId(bucket),
                                        u"Pending Shares") != 0;
    failed |= saveNamed<VlContactGroup>(m_session, ids.getBlockedSharesDsId(bucket),
                                        u"Blocked Shares") != 0;
    if (failed) {
        VL_THROW(s_bootstrapLog, VlDatastoreException(u"contact group bootstrap failed"));
    }
}

void UserQuotaBootstrap::bootstrapUser(const VlUser& user) {
    try {
        VlQuotaManager& quotas = VlQuotaManager::instance();
        // An exception from this call skips the second quota as well. Only VlDatastoreException is
        // caught below, so other types still reach the caller.
        quotas.initQuota(vl_quota::kResourceTmpOrigJpg, bucketOf(user), -1);
        quotas.initQuota(vl_quota::kResourceDownsizedJpg, bucketOf(user), -1);
    } catch (const VlDatastoreException&) {
        VL_LOG_AT(s_bootstrapLog, kLogError, u"Quota not set");
    }
}
