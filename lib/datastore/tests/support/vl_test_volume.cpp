/*
 * Serves volume operations from an in-memory database, so their calls, responses and failures can
 * be watched and steered. Apart from reserveDsId and getObjectWithTest, an operation first counts
 * itself; then failIfAsked may throw, and the work runs under m_lock. Saves, removals and
 * increments offer their result to the open queries before that lock is released. The asynchronous
 * forms run the same do... helpers as the blocking ones and hand the outcome to post, which logs
 * and delivers it under m_countsLock. Operations release one mutex before taking the other, so the
 * two are not nested here.
 */
#include "datastore/tests/support/vl_test_volume.h"

#include <stdexcept>
#include <thread>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/object/vl_datastore_counter.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/query/vl_query.h"
#include "datastore/query/vl_test_op.h"
#include "datastore/session/vl_datastore_response_listener.h"
#include "framework/record/vl_record_exchange.h"

namespace {

constexpr int32_t kSuccess = 0;
constexpr int32_t kNotFound = 1;
constexpr int32_t kFailure = 3;

using Lock = std::lock_guard<std::mutex>;

std::u16string pathOf(const VlRecord* record) {
    VlPath path;
    if (record != nullptr) {
        VlRecordExchangeT::readPath(*record, "p", path);
    }
    return path.getText();
}

// Hands each record the database finds to a function.
class ForEachRecord : public VlDatabaseListener {
  public:
    explicit ForEachRecord(std::function<void(std::unique_ptr<VlRecord>)> each)
        : m_each(std::move(each)) {}
    // Ownership of each record passes on to the function, which may keep it beyond the query run.
    void onRecord(VlQuery&, std::unique_ptr<VlRecord> record, bool) override {
        m_each(std::move(record));
    }

  private:
    std::function<void(std::unique_ptr<VlRecord>)> m_each;
};

}  // namespace

VlTestVolume::VlTestVolume(uint32_t volumeId) : m_iVolumeId(volumeId) {
    m_bOpen = true;
}

VlTestVolume::~VlTestVolume() = default;

VlTestVolume::Counts VlTestVolume::getCounts() const {
    const Lock lock(m_countsLock);
    return m_counts;
}

std::vector<VlTestVolume::Post> VlTestVolume::getPosts() const {
    const Lock lock(m_countsLock);
    return m_posts;
}

// The query list belongs to m_lock, not m_countsLock. Calling this from code that runs under
// m_lock, such as a dispatch from runQuery, would block on a mutex the thread already holds.
size_t VlTestVolume::getOpenQueryCount() const {
    const Lock lock(m_lock);
    return m_openQueries.size();
}

// The setting stays in force until setFailure(kNone). In the asynchronous forms the exception
// reaches the caller directly and no response is posted.
void VlTestVolume::failIfAsked() const {
    switch (m_failure.load()) {
        case Failure::kNone:
            return;
        case Failure::kVlException:
            throw VlVolumeException(u"test volume failure");
        case Failure::kStdException:
            throw std::runtime_error("test volume failure");
    }
}

// An empty std::function throws when called, hence the test. m_observer is read without a lock, so
// it must not change while operations run.
void VlTestVolume::observe(const char* event) const {
    if (m_observer) {
        m_observer(event);
    }
}

// Takes no lock itself: callers already hold m_lock, which is not recursive. Any status other than
// success comes back as null, the same as an absent record.
std::unique_ptr<VlRecord> VlTestVolume::readStored(const VlPath& path) {
    auto record = std::make_unique<VlRecord>();
    if (m_database.getRecord(path, *record, nullptr) != kSuccess) {
        return nullptr;
    }
    return record;
}

// ---- The work ----------------------------------------------------------------------------------

int32_t VlTestVolume::doGet(const VlPath& path, std::unique_ptr<VlRecord>& record) {
    const Lock lock(m_lock);
    record = readStored(path);
    return record ? kSuccess : kNotFound;
}

int32_t VlTestVolume::doSave(VlRecord& record, std::unique_ptr<VlRecord>* stored, uint32_t flags) {
    VlPath path;
    // The path check comes before the configured refusal, so a record without a usable path gets 3
    // even while setSaveStatus is in force.
    if (VlRecordExchangeT::readPath(record, "p", path) != 0 || path.empty()) {
        return kFailure;
    }
    if (const int32_t refused = m_iSaveStatus.load(); refused != 0) {
        return refused;
    }
    const Lock lock(m_lock);
    const std::unique_ptr<VlRecord> previous = readStored(path);
    // The count the caller sent is overwritten: over a stored 4 the record gets 5, and with
    // nothing stored it gets 0 + 1 = 1.
    if (!m_bLocalVolumeCounting.load()) {
        VlDatastoreObject::setRsch(record,
                                   (previous ? VlDatastoreObject::getRsch(*previous) : 0) + 1);
    } else if (previous) {
        // Either flag suppresses the increment. Over a stored 4, flags 0 give 5 and flags 0x08
        // give 4; in both cases the caller's own count is replaced.
        constexpr uint32_t kSyncFlags = 0x08 | 0x10;
        VlDatastoreObject::setRsch(
            record, VlDatastoreObject::getRsch(*previous) + ((flags & kSyncFlags) == 0 ? 1 : 0));
    }
    VlRecord copy(record);  // the database rebinds what it saves
    m_database.saveRecord(path, copy, nullptr);
    // Reading back under the same lock gives the queries and the response what the database now
    // holds, in a record separate from the copy.
    std::unique_ptr<VlRecord> saved = readStored(path);
    // Must come before the move below, which empties saved.
    notifyOpenQueries(*saved, Change::kSave);
    if (stored != nullptr) {
        *stored = std::move(saved);
    }
    return kSuccess;
}

int32_t VlTestVolume::doRemove(const VlPath& path, std::unique_ptr<VlRecord>* removed) {
    const Lock lock(m_lock);
    // Read before the removal, because the response and the queries still need the contents
    // afterwards.
    std::unique_ptr<VlRecord> record = readStored(path);
    if (!record) {
        return kNotFound;
    }
    m_database.remove(path, nullptr);
    // Set only on the copy in hand, after the stored record is gone. notifyOpenQueries reads this
    // field to choose dispatchRemove.
    record->getOrCreateField("d").setBool(true);
    notifyOpenQueries(*record, Change::kRemoval);
    if (removed != nullptr) {
        *removed = std::move(record);
    }
    return kSuccess;
}

// The increment is not applied on creation: with initial value 10 and increment 3 the first call
// yields 10 and the second 13. Read, change and save share one hold of m_lock, so concurrent
// increments are not lost.
int32_t VlTestVolume::doIncr(const VlPath& path, int64_t initialValue, int64_t increment,
                             std::unique_ptr<VlDatastoreCounter>& counter) {
    const Lock lock(m_lock);
    auto updated = std::make_unique<VlDatastoreCounter>();
    if (std::unique_ptr<VlRecord> stored = readStored(path)) {
        updated->takeRecord(std::move(stored));
        // A negative increment works through unsigned wrap-around: 5 plus the cast of -1 is 4
        // modulo 2^64.
        updated->setValue(updated->getValue() + static_cast<uint64_t>(increment));
    } else {
        updated->setPath(path);
        updated->setValue(static_cast<uint64_t>(initialValue));
    }
    // The database gets a copy because saving rebinds the record, while the counter's own record
    // still goes to the queries and the caller.
    VlRecord copy(updated->getRecord());
    m_database.saveRecord(path, copy, nullptr);
    notifyOpenQueries(updated->getRecord(), Change::kSave);
    counter = std::move(updated);
    return kSuccess;
}

void VlTestVolume::runQuery(VlQuery& query) {
    // The listener and its captured reference live on this stack frame, so they serve only for the
    // duration of the executeQuery call.
    ForEachRecord each([&query](std::unique_ptr<VlRecord> record) {
        query.dispatchUpdate(std::move(record), nullptr, 0);
    });
    m_database.executeQuery(query, each);
    query.dispatchUpdatesComplete();
}

void VlTestVolume::notifyOpenQueries(const VlRecord& record, Change change) {
    VlPath path;
    if (VlRecordExchangeT::readPath(record, "p", path) != 0) {
        return;
    }
    bool deleted = false;
    VlRecordExchangeT::readBool(record, "d", deleted);
    // The mask follows the kind of change, but the delivery below follows "d". A saved record with
    // "d" true is therefore matched against the save bits and still delivered through
    // dispatchRemove.
    const uint32_t wanted = change == Change::kSave ? VlQuery::kNotifyLive | VlQuery::kNotifySaves
                                                    : VlQuery::kNotifyRemovals;
    for (VlQuery* query : m_openQueries) {
        if (!query->getPath().contains(path)) {
            continue;
        }
        // Registered but not yet open: the opener sets it open without this lock.
        while (query->getState() == VlQuery::kStateOpening) {
            // m_lock stays held during this wait, so other operations that need it are held up
            // until the opener has finished.
            std::this_thread::yield();
        }
        // The new state comes first and the expected one second.
        if (!query->compareAndSetState(VlQuery::kStateNotifying, VlQuery::kStateOpen)) {
            continue;  // closing or closed
        }
        if ((query->getNotifyMask() & wanted) != 0 && query->testRecord(record, nullptr, true)) {
            // Each dispatch takes ownership of its record, so every matching query gets its own
            // copy.
            auto copy = std::make_unique<VlRecord>(record);
            if (deleted) {
                query->dispatchRemove(std::move(copy), 0);
            } else {
                query->dispatchUpdate(std::move(copy), nullptr, 0);
            }
        }
        // Swaps back only from the notifying state, so a state set by someone else in the meantime
        // is not overwritten.
        query->compareAndSetState(VlQuery::kStateOpen, VlQuery::kStateNotifying);
    }
}

void VlTestVolume::post(VlDatastoreResponseListener* listener, const char* kind, uint32_t status,
                        const std::u16string& path, const std::function<void()>& deliver) {
    // Without a listener nothing is logged and "posted" is not reported, though the work is
    // already done and the caller still reports "returned".
    if (listener == nullptr) {
        return;
    }
    auto postOne = [&] {
        {
            // Logging and delivery share one hold of the lock, so the log order is the delivery
            // order across threads. The delivery must not call getPosts or getCounts on this
            // thread, since they take the same mutex.
            const Lock lock(m_countsLock);
            m_posts.push_back({listener, kind, status, path});
            deliver();
        }
        // Called after the lock is released, so an observer can read getPosts and find the new
        // entry.
        observe("posted");
    };
    if (m_bPostFromOtherThread.load()) {
        // The thread uses references to this call's arguments, which stay valid because of the
        // join.
        std::thread poster(postOne);
        poster.join();
    } else {
        postOne();
    }
}

// ---- The operations ----------------------------------------------------------------------------

int32_t VlTestVolume::reserveDsId(const VlAuthToken&, uint32_t bucket, VlPath& dsid) {
    failIfAsked();
    const Lock lock(m_lock);
    // The counter is raised before use, so the first id is made with 1, and m_lock keeps
    // concurrent callers from drawing the same number.
    dsid = VlDsIdManager::instance().getUniqueDsId(static_cast<int32_t>(bucket), m_iVolumeId,
                                                   ++m_iDsIdCounter);
    return kSuccess;
}

int32_t VlTestVolume::getRecord(const VlAuthToken&, const VlPath& path,
                                std::unique_ptr<VlRecord>& record) {
    {
        // Counted before failIfAsked, so calls that throw are included. The inner scope frees the
        // mutex before doGet takes m_lock.
        const Lock lock(m_countsLock);
        ++m_counts.gets;
    }
    failIfAsked();
    return doGet(path, record);
}

void VlTestVolume::getRecord(const VlAuthToken&, const VlPath& path,
                             VlDatastoreResponseListener* listener) {
    {
        const Lock lock(m_countsLock);
        ++m_counts.gets;
    }
    failIfAsked();
    std::unique_ptr<VlRecord> record;
    const int32_t status = doGet(path, record);
    // Taken now because the delivery moves the record away. For an absent record, pathOf gets null
    // and status 1 is posted.
    const std::u16string resultPath = pathOf(record.get());
    post(listener, "get", status, resultPath,
         [&] { listener->postGetResponse(std::move(record), status); });
    // Comes after "posted" even with the other thread, since post joins it first.
    observe("returned");
}

int32_t VlTestVolume::removeRecord(const VlAuthToken&, const VlPath& path, uint32_t) {
    {
        const Lock lock(m_countsLock);
        ++m_counts.removes;
    }
    failIfAsked();
    return doRemove(path, nullptr);
}

void VlTestVolume::removeRecord(const VlAuthToken&, const VlPath& path,
                                VlDatastoreResponseListener* listener, uint32_t) {
    {
        const Lock lock(m_countsLock);
        ++m_counts.removes;
    }
    failIfAsked();
    std::unique_ptr<VlRecord> removed;
    const int32_t status = doRemove(path, &removed);
    const std::u16string resultPath = pathOf(removed.get());
    post(listener, "remove", status, resultPath,
         [&] { listener->postRemoveResponse(std::move(removed), status); });
    observe("returned");
}

int32_t VlTestVolume::saveRecord(const VlAuthToken&, VlRecord& record, uint32_t flags) {
    {
        const Lock lock(m_countsLock);
        ++m_counts.saves;
    }
    failIfAsked();
    return doSave(record, nullptr, flags);
}

void VlTestVolume::saveRecord(const VlAuthToken&, const VlRecord& record,
                              VlDatastoreResponseListener* listener, uint32_t flags) {
    {
        const Lock lock(m_countsLock);
        ++m_counts.saves;
    }
    failIfAsked();
    VlRecord mine(record);  // the caller's record is only read
    std::unique_ptr<VlRecord> stored;
    // When the save is refused, stored stays null, and the listener gets the status with no
    // record.
    const int32_t status = doSave(mine, &stored, flags);
    const std::u16string resultPath = pathOf(stored.get());
    post(listener, "save", static_cast<uint32_t>(status), resultPath,
         [&] { listener->postSaveResponse(std::move(stored), status); });
    observe("returned");
}

int32_t VlTestVolume::incrCounter(const VlAuthToken&, const VlPath& path, int64_t initialValue,
                                  int64_t increment, std::unique_ptr<VlDatastoreCounter>& counter) {
    {
        const Lock lock(m_countsLock);
        ++m_counts.increments;
    }
    failIfAsked();
    return doIncr(path, initialValue, increment, counter);
}

void VlTestVolume::incrCounter(const VlAuthToken&, const VlPath& path, int64_t initialValue,
                               int64_t increment, VlDatastoreResponseListener* listener) {
    {
        const Lock lock(m_countsLock);
        ++m_counts.increments;
    }
    failIfAsked();
    std::unique_ptr<VlDatastoreCounter> counter;
    const int32_t status = doIncr(path, initialValue, increment, counter);
    // Logs the requested path, whereas get, save and remove log the path read from the resulting
    // record.
    post(listener, "incr", status, path.getText(),
         [&] { listener->postIncrResponse(std::move(counter), status); });
    observe("returned");
}

int32_t VlTestVolume::getObjectWithTest(const VlAuthToken&, const VlObjectType& type,
                                        std::unique_ptr<VlTestOp> test, const VlPath& path,
                                        std::unique_ptr<VlDatastoreObject>& object) {
    failIfAsked();
    VlQuery query(nullptr);
    query.setPath(path);
    query.setTests(type, std::move(test), 1, 0);
    std::unique_ptr<VlRecord> first;
    // Keeps the first match and drops later ones, however many the database delivers.
    ForEachRecord keepFirst([&first](std::unique_ptr<VlRecord> record) {
        if (!first) {
            first = std::move(record);
        }
    });
    {
        const Lock lock(m_lock);
        m_database.executeQuery(query, keepFirst);
    }
    if (!first) {
        // The caller's object is left untouched when nothing matches.
        return kNotFound;
    }
    object = VlDatastoreObject::createFromRecord(std::move(first));
    return kSuccess;
}

int32_t VlTestVolume::executeQuery(const VlAuthToken&, VlQuery& query, int32_t, int32_t) {
    {
        const Lock lock(m_countsLock);
        ++m_counts.executes;
    }
    failIfAsked();
    // The two range arguments are ignored. Records are dispatched while m_lock is held, so a
    // handler running on this thread must not call back into the volume's locked operations.
    const Lock lock(m_lock);
    runQuery(query);
    return kSuccess;
}

int32_t VlTestVolume::openQuery(const VlAuthToken& token, VlQuery& query) {
    {
        const Lock lock(m_countsLock);
        ++m_counts.opens;
    }
    failIfAsked();
    const int32_t status = m_iOpenQueryStatus.load();
    if (status != kSuccess) {
        return status;
    }
    // Registration and the first run share one hold of the lock, so no save slips between them: it
    // is either found by the run or offered afterwards.
    const Lock lock(m_lock);
    query.setToken(token);
    // Only the pointer is kept, so the query must outlive its registration.
    m_openQueries.push_back(&query);
    if ((query.getNotifyMask() & VlQuery::kNotifyLive) != 0) {
        runQuery(query);
    } else {
        query.dispatchUpdatesComplete();
    }
    return kSuccess;
}

int32_t VlTestVolume::closeQuery(const VlAuthToken&, VlQuery& query) {
    {
        const Lock lock(m_countsLock);
        ++m_counts.closes;
    }
    failIfAsked();
    // Waits for a notification in progress, so once this returns no save or removal here still
    // uses the query. If failIfAsked throws, the query stays registered.
    const Lock lock(m_lock);
    return std::erase(m_openQueries, &query) != 0 ? kSuccess : kNotFound;
}
