/*
 * Carries query events to a listener as tasks: a task holds the payload of one event, and running
 * it logs a line and then makes the matching listener callback. The base ties the task to its
 * listener and keeps its own copy of the query's name, so running needs nothing from the query.
 * Taking a delivery builds a new task of the same kind around the payload. Update tasks also share
 * a process-wide count, raised on construction and lowered on destruction, which helps decide
 * whether a record waits packed.
 */
#include "datastore/query/vl_query_delivery_tasks.h"

#include <atomic>

#include "datastore/query/vl_query_listener.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record_exchange.h"

namespace {

// No other data is published through this count, so relaxed ordering is enough.
std::atomic<int64_t> g_queuedUpdates{0};

VlLogger* perfLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"perf.datastore.query");
    return s_log;
}

}  // namespace

VlQueryDeliveryTask::VlQueryDeliveryTask(VlQueryListener& listener, std::u16string queryName)
    : VlListenerTask(listener, listener.getPriority()), m_strQueryName(std::move(queryName)) {}

VlQueryListener& VlQueryDeliveryTask::getQueryListener() const {
    return static_cast<VlQueryListener&>(getListener());
}

void VlQueryDeliveryTask::logDelivery(int level, std::u16string_view what,
                                      const VlRecord* record) const {
    // Tested before the path is read, so a disabled log costs no record access.
    if (perfLog()->getLevel() < level) {
        return;
    }
    VlPath path;
    if (record != nullptr) {
        VlRecordExchangeT::readPath(*record, "p", path);  // a record without path logs none
    }
    VL_LOG(perfLog(), level,
           m_strQueryName << what << (record != nullptr ? path.getText() : std::u16string()));
}

VlUpdateObjectTask::VlUpdateObjectTask(VlQueryListener& listener, std::u16string queryName,
                                       std::unique_ptr<VlRecord> record,
                                       std::unique_ptr<VlRecordChanges> changes, uint8_t flag)
    : VlQueryDeliveryTask(listener, std::move(queryName)),
      m_record(std::move(record)),
      m_changes(std::move(changes)),
      m_iFlag(flag) {
    const int64_t queued = g_queuedUpdates.fetch_add(1, std::memory_order_relaxed) + 1;
    // The count includes this task: the 256th waiting update gives 256 > 256, which is false, and
    // stays unpacked, while the 257th is packed if its flag is not 0. When pack() yields nothing
    // the record stays as it is, so the task holds it in one form or the other.
    if (m_record && flag != 0 && queued > kPackBacklog) {
        m_packedRecord = VlPackedRecord::pack(*m_record);
        if (m_packedRecord) {
            m_record.reset();
        }
    }
}

VlUpdateObjectTask::~VlUpdateObjectTask() {
    // Tied to destruction and not to execute(), so a task dropped without running is counted out
    // too.
    g_queuedUpdates.fetch_sub(1, std::memory_order_relaxed);
}

int64_t VlUpdateObjectTask::queuedUpdates() {
    return g_queuedUpdates.load(std::memory_order_relaxed);
}

void VlUpdateObjectTask::execute() {
    // Unpacked only now, when the task runs, so tasks still waiting keep the packed form.
    if (m_packedRecord) {
        m_record = m_packedRecord->unpack();
        m_packedRecord.reset();
    }
    logDelivery(kLogDebug3, u" handleUpdate ", m_record.get());
    getQueryListener().handleUpdate(std::move(m_record), std::move(m_changes), m_iFlag);
}

std::unique_ptr<VlListenerTask> VlUpdateObjectTask::takeDelivery() {
    auto taken = std::make_unique<VlUpdateObjectTask>(
        getQueryListener(), getQueryName(), std::move(m_record), std::move(m_changes), m_iFlag);
    // The new task's constructor was given a null record in this case and packed nothing, so the
    // packed form is handed over without unpacking it.
    if (m_packedRecord) {
        taken->m_packedRecord = std::move(m_packedRecord);
    }
    return taken;
}

VlRemoveObjectTask::VlRemoveObjectTask(VlQueryListener& listener, std::u16string queryName,
                                       std::unique_ptr<VlRecord> record, uint8_t flag)
    : VlQueryDeliveryTask(listener, std::move(queryName)),
      m_record(std::move(record)),
      m_iFlag(flag) {}

void VlRemoveObjectTask::execute() {
    logDelivery(kLogDebug3, u" handleRemove ", m_record.get());
    getQueryListener().handleRemove(std::move(m_record), m_iFlag);
}

std::unique_ptr<VlListenerTask> VlRemoveObjectTask::takeDelivery() {
    return std::make_unique<VlRemoveObjectTask>(getQueryListener(), getQueryName(),
                                                std::move(m_record), m_iFlag);
}

VlAccessRevokedTask::VlAccessRevokedTask(VlQueryListener& listener, std::u16string queryName,
                                         const VlPath& path, int64_t chid, uint8_t flag)
    : VlQueryDeliveryTask(listener, std::move(queryName)),
      m_path(path),
      m_iChid(chid),
      m_iFlag(flag) {}

void VlAccessRevokedTask::execute() {
    logDelivery(kLogDebug3, u" handleAccessRevoked", nullptr);
    getQueryListener().handleAccessRevoked(m_path, m_iChid, m_iFlag);
}

std::unique_ptr<VlListenerTask> VlAccessRevokedTask::takeDelivery() {
    // The path member is const, so it is copied here, where the record tasks move their payload
    // out.
    return std::make_unique<VlAccessRevokedTask>(getQueryListener(), getQueryName(), m_path,
                                                 m_iChid, m_iFlag);
}

void VlAclUpdateTask::execute() {
    logDelivery(kLogDebug3, u" handleAclUpdate", nullptr);
    getQueryListener().handleAclUpdate();
}

std::unique_ptr<VlListenerTask> VlAclUpdateTask::takeDelivery() {
    return std::make_unique<VlAclUpdateTask>(getQueryListener(), getQueryName());
}

void VlUpdatesCompleteTask::execute() {
    logDelivery(kLogDebug1, u" updatesComplete", nullptr);
    getQueryListener().updatesComplete();
}

std::unique_ptr<VlListenerTask> VlUpdatesCompleteTask::takeDelivery() {
    return std::make_unique<VlUpdatesCompleteTask>(getQueryListener(), getQueryName());
}
