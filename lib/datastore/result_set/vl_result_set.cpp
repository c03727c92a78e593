// VlResultSet: construction, look-ups, saves, removals, adds and the save worker.
#include "datastore/result_set/vl_result_set.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <set>

#include "datastore/db/vl_database.h"
#include "datastore/result_set/vl_result_set_log.h"
#include "datastore/result_set/vl_rs_query_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/base/vl_exception_guard.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/task/vl_invoke_task.h"
#include "framework/task/vl_task_group.h"
#include "framework/task/vl_thread_task_manager.h"

namespace {

using Guard = std::lock_guard<VlRecursiveMutex>;

constexpr int32_t kFailure = 3;
constexpr int64_t kSuppressAll = std::numeric_limits<int64_t>::max();

// A copy that shares no bytes with `record`, made on the thread that owns it, so that it can
// go to another thread while the original keeps changing here. (Shared bytes are safe by the
// record's own copy-on-write rules, but the handover would rest on a memory fence that the
// thread checker cannot follow.) A record that cannot be rewritten stays shared.
std::unique_ptr<VlRecord> privateCopy(const VlRecord& record) {
    auto copy = std::make_unique<VlRecord>(record);
    try {
        copy->serialize();
    } catch (const VlException& e) {
        VL_LOG(resultSetLog(), kLogDebug2, u"record copy stays shared: " << e);
    }
    return copy;
}

VlPath recordPath(const VlRecord& record) {
    VlPath path;
    VlRecordExchangeT::readPath(record, "p", path);
    return path;
}

}  // namespace

VlLogger* resultSetLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.result_set");
    return s_log;
}

VlResultSet::VlResultSet(VlResultSet** ownerHandle, VlDatastoreSession& session)
    : m_ppOwnerHandle(ownerHandle),
      m_session(session),
      m_queryListener(std::make_unique<VlRsQueryListener>(session, *this)) {
    if (m_ppOwnerHandle != nullptr) {
        *m_ppOwnerHandle = this;
    }
    // A quit right after a change: its saves still queued on the worker land before the stores
    // close. The fast exit never runs on the worker, which only saves.
    m_exitDrain = VlDatabase::addExitDrain([this](std::chrono::steady_clock::time_point deadline) {
        if (!waitForAsyncSaves(deadline)) {
            VL_LOG_AT(resultSetLog(), kLogError,
                      u"the program ends with changes not yet saved: the store did not take them "
                      u"within "
                          << VlDatabase::kExitDrainTime.count() << u" s");
        }
    });
    VL_LOG(resultSetLog(), kLogDebug3, u"VlResultSet::VlResultSet");
}

VlResultSet::~VlResultSet() {
    VlDatabase::removeExitDrain(m_exitDrain);
    runGuarded(resultSetLog(), kLogError, [this] { stopWorker(); });
    VL_LOG(resultSetLog(), kLogDebug3, u"VlResultSet::~VlResultSet");
    // Deliveries still queued reach this result set while it is whole.
    m_queryListener.reset();
    Guard guard(m_lock);
    m_entries.clear();
}

void VlResultSet::destroy(VlResultSet** ownerHandle) {
    if (ownerHandle == nullptr || *ownerHandle == nullptr) {
        return;
    }
    delete *ownerHandle;
    *ownerHandle = nullptr;
}

void VlResultSet::addListener(VlResultSetListener* listener) {
    Guard guard(m_lock);
    m_listeners.push_back(listener);
}

VlDatastoreObject* VlResultSet::getObject(const VlPath& path) {
    Guard guard(m_lock);
    VlRsObject* entry = findEntry(path);
    return entry != nullptr ? entry->object.get() : nullptr;
}

std::unique_ptr<VlDatastoreObject> VlResultSet::getObjectCopy(VlResultSet** ownerHandle,
                                                              const VlPath& path) {
    VlResultSet* self = ownerHandle != nullptr ? *ownerHandle : nullptr;
    if (self == nullptr) {
        return nullptr;
    }
    Guard guard(self->m_lock);
    VlDatastoreObject* live = self->getObject(path);
    if (live == nullptr) {
        return nullptr;
    }
    std::unique_ptr<VlDatastoreObject> copy = live->clone();
    if (copy) {
        copy->takeRecord(privateCopy(copy->getRecord()));
        copy->setResultSetHandle(self->m_ppOwnerHandle);
    }
    // The copy has its own bytes; the live object's record goes back to its packed form.
    live->packRecord();
    return copy;
}

std::unique_ptr<VlRecord> VlResultSet::getRecordCopy(const VlPath& path) {
    Guard guard(m_lock);
    VlDatastoreObject* live = getObject(path);
    if (live == nullptr) {
        return nullptr;
    }
    std::unique_ptr<VlRecord> copy = privateCopy(live->getRecord());
    live->packRecord();
    return copy;
}

int64_t VlResultSet::getWaitFor(const VlPath& path) {
    std::lock_guard<std::mutex> guard(m_waitForLock);
    auto found = m_waitFor.find(path);
    return found != m_waitFor.end() ? found->second : 0;
}

void VlResultSet::raiseWaitFor(const VlPath& path, int64_t counter, bool next) {
    std::lock_guard<std::mutex> guard(m_waitForLock);
    raiseWaitForLocked(path, counter, next);
}

void VlResultSet::raiseWaitForLocked(const VlPath& path, int64_t counter, bool next) {
    if (path.empty()) {
        return;
    }
    int64_t& waitFor = m_waitFor[path];
    const int64_t raised = std::max(waitFor, counter);
    waitFor = next && raised != kSuppressAll ? raised + 1 : raised;
    if (waitFor == 0) {
        m_waitFor.erase(path);
    }
}

bool VlResultSet::acceptUpdate(const VlPath& path, int64_t rsch, int64_t& waitFor) {
    std::lock_guard<std::mutex> guard(m_waitForLock);
    auto found = m_waitFor.find(path);
    waitFor = found != m_waitFor.end() ? found->second : 0;
    if (rsch < waitFor) {
        return false;
    }
    if (found != m_waitFor.end()) {
        m_waitFor.erase(found);
    }
    return true;
}

void VlResultSet::setWaitFor(const VlPath& path, int64_t value) {
    std::lock_guard<std::mutex> guard(m_waitForLock);
    if (value == 0) {
        m_waitFor.erase(path);
    } else {
        m_waitFor[path] = value;
    }
}

// ---- Saves ----

int32_t VlResultSet::saveObject(VlResultSet** ownerHandle, VlDatastoreObject& object) {
    VlResultSet* self = ownerHandle != nullptr ? *ownerHandle : nullptr;
    if (self == nullptr) {
        VL_LOG_AT(resultSetLog(), kLogError, u"saveObject called without result set");
        return kFailure;
    }
    return self->runSyncSave(self->prepareSyncSave(object), /*mustBeLive=*/false);
}

void VlResultSet::saveObjectAsync(VlResultSet** ownerHandle, VlDatastoreObject& object) {
    VlResultSet* self = ownerHandle != nullptr ? *ownerHandle : nullptr;
    if (self == nullptr) {
        VL_LOG_AT(resultSetLog(), kLogError, u"saveObjectAsync called without result set");
        return;
    }
    if (self->onWorker()) {
        // Queueing behind the running task would wait for itself: save here.
        AsyncSave save = self->prepareAsyncSave(object);
        self->savePrepared(*save.record);
        return;
    }
    Guard guard(self->m_lock);
    self->queueAsyncSave(self->prepareAsyncSave(object));
}

VlResultSet::SyncSave VlResultSet::prepareSyncSave(VlDatastoreObject& object) {
    Guard guard(m_lock);
    // Saved on this thread: sharing the object's bytes costs nothing.
    return {std::make_unique<VlRecord>(object.getRecord()), &object, object.getPath()};
}

int32_t VlResultSet::runSyncSave(SyncSave save, bool mustBeLive) {
    if (!onWorker()) {
        waitForAsyncSaves();
    }
    int32_t status = saveRecord(*save.record);
    if (status != 0 || save.object == nullptr) {
        return status;
    }
    Guard guard(m_lock);
    if (mustBeLive) {
        VlRsObject* entry = findEntry(save.path);
        if (entry == nullptr || entry->object.get() != save.object) {
            return status;  // removed meanwhile; the store has the save
        }
    }
    try {
        save.object->takeRecord(std::make_unique<VlRecord>(*save.record));
    } catch (const VlException& e) {
        VL_LOG_AT(resultSetLog(), kLogError,
                  u"saved record does not load into " << save.path.getText() << u": " << e);
        status = kFailure;
    }
    return status;
}

VlResultSet::AsyncSave VlResultSet::prepareAsyncSave(VlDatastoreObject& object) {
    Guard guard(m_lock);
    AsyncSave save;
    save.record = privateCopy(object.getRecord());
    // The counter this save will produce, raised together with the count of saves under way:
    // a previous save of the path landing in between would see none left, set wait-for back to
    // its own counter, and let its echo undo this newer change until this save lands.
    std::lock_guard<std::mutex> waitGuard(m_waitForLock);
    raiseWaitForLocked(object.getPath(), VlDatastoreObject::getRsch(*save.record),
                       /*next=*/true);
    ++m_savesUnderWay[object.getPath()];
    return save;
}

void VlResultSet::queueAsyncSave(AsyncSave save) {
    assert(m_lock.heldByCurrentThread());
    if (!m_worker) {
        m_worker = std::make_unique<VlThreadTaskManager>(u"VlResultSet");
        m_worker->setNumThreads(1);
        m_worker->start();
        m_workerGroup = std::make_unique<VlTaskGroup>(/*deleteWhenDone=*/true,
                                                      /*oneAtATime=*/true, m_worker.get());
        m_workerGroup->start();
    }
    {
        std::lock_guard<std::mutex> order(m_saveOrderLock);
        save.sequence = ++m_iAsyncAsked;
    }
    // Queued under the lock, so the worker runs the saves in the order of their numbers.
    std::shared_ptr<VlRecord> record(std::move(save.record));
    const uint64_t sequence = save.sequence;
    m_workerGroup->addTask(new VlInvokeFunctionTask(m_workerGroup.get(), [this, record, sequence] {
        struct Landing {
            VlResultSet* self;
            uint64_t sequence;
            ~Landing() { self->markAsyncSaveLanded(sequence); }
        };
        Landing landing{this, sequence};
        savePrepared(*record);
    }));
}

std::vector<VlResultSet::SyncSave> VlResultSet::saveChangedMembers(
    const std::vector<VlDatastoreObject*>& changed, bool synchronous) {
    assert(m_lock.heldByCurrentThread());
    std::vector<SyncSave> later;
    std::set<VlPath> saved;
    for (VlDatastoreObject* object : changed) {
        if (object == nullptr || !saved.insert(object->getPath()).second) {
            continue;
        }
        if (synchronous) {
            later.push_back(prepareSyncSave(*object));
        } else {
            queueAsyncSave(prepareAsyncSave(*object));
        }
    }
    return later;
}

int32_t VlResultSet::runSyncSaves(std::vector<SyncSave> saves) {
    int32_t failed = 0;
    for (SyncSave& save : saves) {
        const VlPath path = save.path;
        if (failed == 0) {
            failed = runSyncSave(std::move(save), /*mustBeLive=*/true);
        }
        if (failed != 0) {
            restoreStored(path);
        }
    }
    return failed;
}

void VlResultSet::restoreStored(const VlPath& path) {
    std::unique_ptr<VlDatastoreObject> stored;
    const int32_t status = m_session.getObject(path, stored);
    if (status != 0 || !stored) {
        VL_LOG_AT(resultSetLog(), kLogError,
                  u"the stored state of " << path.getText() << u" could not be read back ("
                                          << status << u"); the mirror keeps the unsaved change");
        return;
    }
    auto record = std::make_unique<VlRecord>(stored->getRecord());
    Guard guard(m_lock);
    VlRsObject* entry = findEntry(path);
    if (entry == nullptr || !entry->object) {
        return;
    }
    try {
        entry->object->takeRecord(std::move(record));
    } catch (const VlException& e) {
        VL_LOG_AT(resultSetLog(), kLogError,
                  u"the stored state of " << path.getText() << u" does not load: " << e);
        return;
    }
    // Listeners hear of changes only from the store, so they never heard of the refused ones:
    // nothing is told. Its inserts are forgotten (the stored record, read after every earlier
    // save landed, holds each insert that is still to be echoed) and the object is listed where
    // the store has it.
    if (entry->pending) {
        const VlDatastoreObject::MembershipMap& now = entry->object->getMemberships();
        std::erase_if(*entry->pending, [&](const auto& keyed) {
            const auto held = now.find(keyed.first);
            return held == now.end() || held->second.isRemoved();
        });
    }
    reconcileMemberKeys(*entry);
    entry->object->packRecord();
}

int32_t VlResultSet::saveRecord(VlRecord& record) {
    const int32_t status = m_session.saveRecord(record, 0);
    if (status == 0) {
        raiseWaitFor(recordPath(record), VlDatastoreObject::getRsch(record), /*next=*/false);
    }
    return status;
}

void VlResultSet::savePrepared(VlRecord& record) {
    const VlPath path = recordPath(record);
    const int32_t status = m_session.saveRecord(record, 0);
    std::lock_guard<std::mutex> guard(m_waitForLock);
    auto underWay = m_savesUnderWay.find(path);
    if (underWay != m_savesUnderWay.end() && --underWay->second > 0) {
        // A later save of the path is still to land: its guess stands.
        if (status == 0) {
            int64_t& waitFor = m_waitFor[path];
            waitFor = std::max(waitFor, VlDatastoreObject::getRsch(record));
        }
        return;
    }
    if (underWay != m_savesUnderWay.end()) {
        m_savesUnderWay.erase(underWay);
    }
    auto waitFor = m_waitFor.find(path);
    if (waitFor == m_waitFor.end() || waitFor->second == kSuppressAll) {
        return;
    }
    const int64_t stored = status == 0 ? VlDatastoreObject::getRsch(record) : 0;
    if (stored == 0) {
        m_waitFor.erase(waitFor);
    } else {
        waitFor->second = stored;
    }
}

void VlResultSet::markAsyncSaveLanded(uint64_t sequence) {
    std::lock_guard<std::mutex> order(m_saveOrderLock);
    m_iAsyncLanded = std::max(m_iAsyncLanded, sequence);
    m_saveLanded.notify_all();
}

void VlResultSet::waitForAsyncSaves() {
    // The worker never takes the result set's lock, so this wait may run with it held (a
    // listener saving synchronously from its callback).
    std::unique_lock<std::mutex> order(m_saveOrderLock);
    const uint64_t target = m_iAsyncAsked;
    m_saveLanded.wait(order, [&] { return m_iAsyncLanded >= target; });
}

bool VlResultSet::waitForAsyncSaves(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> order(m_saveOrderLock);
    const uint64_t target = m_iAsyncAsked;
    return m_saveLanded.wait_until(order, deadline, [&] { return m_iAsyncLanded >= target; });
}

bool VlResultSet::onWorker() const {
    Guard guard(m_lock);
    return m_worker && m_worker->isOwnThread();
}

void VlResultSet::stopWorker() {
    std::unique_ptr<VlThreadTaskManager> worker;
    std::unique_ptr<VlTaskGroup> group;
    {
        Guard guard(m_lock);
        worker = std::move(m_worker);
        group = std::move(m_workerGroup);
    }
    assert(!m_lock.heldByCurrentThread());
    if (group) {
        group->waitForAllTasks();
        group.reset();
    }
    if (worker) {
        worker->stop();
    }
}

// ---- Removals and adds ----

int32_t VlResultSet::removeObject(const VlPath& path) {
    VL_LOG(resultSetLog(), kLogDebug2, u"removeObject: " << path.getText());
    // A save asked before the removal must not land after it and bring the object back.
    if (!onWorker()) {
        waitForAsyncSaves();
    }
    const VlPath absolute = m_session.resolvePath(path);
    // Raised before the removal: its notification may be applied before the session call
    // returns, and must then not be followed by a wait that nothing ends.
    const int64_t previous = getWaitFor(absolute);
    setWaitFor(absolute, kSuppressAll);
    const int32_t status = m_session.removeObject(path);
    if (status != 0) {
        // Nothing was removed, so no notification will come to end the suppression.
        std::lock_guard<std::mutex> guard(m_waitForLock);
        auto found = m_waitFor.find(absolute);
        if (found != m_waitFor.end() && found->second == kSuppressAll) {
            if (previous == 0) {
                m_waitFor.erase(found);
            } else {
                found->second = previous;
            }
        }
    }
    return status;
}

VlDatastoreObject* VlResultSet::addObject(VlResultSet** ownerHandle,
                                          std::unique_ptr<VlDatastoreObject> object) {
    VlResultSet* self = ownerHandle != nullptr ? *ownerHandle : nullptr;
    if (self == nullptr || !object) {
        return nullptr;
    }
    const VlPath path = object->getPath();
    if (path.empty()) {
        VL_LOG_AT(resultSetLog(), kLogError, u"addObject called with an object without path");
        return nullptr;
    }
    VlTaskGroup group(/*deleteWhenDone=*/true, /*oneAtATime=*/true,
                      self->m_session.getCallbackTaskManager());
    group.start();
    auto held = std::make_shared<std::unique_ptr<VlDatastoreObject>>(std::move(object));
    const bool ran = group.runAndWait(
        new VlInvokeFunctionTask(&group,
                                 [self, held, path] {
                                     Guard guard(self->m_lock);
                                     VlRsObject& entry = self->entryOf(path);
                                     if (!entry.object) {
                                         self->deliverAdd(entry, std::move(*held), false);
                                     }
                                 }),
        VlTaskGroup::kRunInline | VlTaskGroup::kWait);
    if (!ran) {
        // The calling task is being cancelled (its owner is going away): nothing was delivered,
        // and the listeners may be going too.
        VL_LOG_AT(resultSetLog(), kLogWarning,
                  u"addObject: " << path.getText() << u" not delivered, the caller was cancelled");
        return nullptr;
    }
    return self->getObject(path);
}

// ---- Entries ----

VlRsObject& VlResultSet::entryOf(const VlPath& path) {
    auto found = m_entries.find(path.getText());
    if (found == m_entries.end()) {
        auto entry = std::make_unique<VlRsObject>(path);
        const std::u16string_view key = entry->path.getText();
        found = m_entries.emplace(key, std::move(entry)).first;
    }
    return *found->second;
}

VlRsObject* VlResultSet::findEntry(const VlPath& path) {
    auto found = m_entries.find(path.getText());
    return found != m_entries.end() ? found->second.get() : nullptr;
}

VlRsRefVector& VlResultSet::vectorOf(VlRsObject& owner, const std::u16string& name) {
    if (!owner.vectors) {
        owner.vectors = std::make_unique<VlRsObject::VectorMap>();
    }
    std::shared_ptr<VlRsRefVector>& vector = (*owner.vectors)[name];
    if (!vector) {
        vector = std::make_shared<VlRsRefVector>(&owner, name);
    }
    return *vector;
}

void VlResultSet::placeMember(VlRsRefVector& vector, VlRsObject& member, uint32_t rank) {
    if (!member.object) {
        return;
    }
    if (VlRsListing* listed = member.listingIn(&vector)) {
        vector.members.erase(VlRsMemberKey{listed->rank, &member});
        listed->rank = rank;
    } else {
        member.memberKeys.push_back({&vector, rank});
    }
    vector.members[VlRsMemberKey{rank, &member}] = member.object.get();
}

void VlResultSet::dropMember(VlRsRefVector& vector, VlRsObject& member, uint32_t rank) {
    VlRsListing* listed = member.listingIn(&vector);
    if (listed != nullptr && listed->rank == rank) {
        vector.members.erase(VlRsMemberKey{rank, &member});
        member.memberKeys.erase(member.memberKeys.begin() + (listed - member.memberKeys.data()));
    }
}

void VlResultSet::dropFromAllVectors(VlRsObject& member) {
    for (const VlRsListing& listing : member.memberKeys) {
        listing.vector->members.erase(VlRsMemberKey{listing.rank, &member});
    }
    member.memberKeys = {};
}
