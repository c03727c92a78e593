// VlTestVolume: a small volume over the in-memory database, for tests of the datastore core
// before the volume layer exists.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datastore/db/vl_mem_database.h"
#include "datastore/volume/vl_volume.h"

// What it does, and what a real volume does that it leaves out:
// - get, save, remove and counter increments on its VlMemDatabase, blocking and asynchronous;
//   no merge, no access control, no change ids, no retries. A save raises the record's "rsch"
//   to one above the stored record's and hands that state back in the caller's record. A
//   removal deletes the stored record; the removed record, marked deleted ("d" true), is what
//   the remove response and the live queries get. Counters are VlDatastoreCounter records: an
//   absent one starts at the initial value, an existing one grows by the increment.
// - executeQuery runs the query through the database, then dispatches updates-complete.
// - openQuery copies the token into the query, registers it and, with mask bit 0x01, first runs
//   it as executeQuery does (updates-complete alone without it); closeQuery forgets it (1 when
//   it was not registered). Saves and removals at or below a registered query's path are
//   offered to it under the volume's lock: it waits while the query is opening, claims it
//   (state 2 -> 5), skips it when the claim fails, delivers a save to masks with 0x01 or 0x80
//   and a removal to masks with 0x02 when VlQuery::testRecord (live) accepts the record, and
//   releases it (5 -> 2).
// - Asynchronous operations do the work before returning and post the response, from the
//   calling thread or (setPostFromOtherThread) from a short-lived thread joined before the call
//   returns. Every post is kept in posts(), in posting order.
// - Failures: setFailure makes every operation (blocking or not) throw a VlVolumeException or a
//   std::runtime_error before it does anything; setOpenQueryStatus makes openQuery answer that
//   status without registering; setSaveStatus makes every save answer that status and store
//   nothing, as a store on a full disk refuses a commit (reads go on).
//
// Thread-safe: any thread may call any operation.
class VlTestVolume : public VlVolume {
  public:
    enum class Failure { kNone, kVlException, kStdException };

    // One response posted to a listener.
    struct Post {
        VlDatastoreResponseListener* listener = nullptr;
        std::string kind;  // "get", "save", "remove" or "incr"
        uint32_t status = 0;
        std::u16string path;  // of the result; empty for none
    };

    // How often each operation was called (blocking and asynchronous forms together).
    struct Counts {
        int gets = 0;
        int saves = 0;
        int removes = 0;
        int increments = 0;
        int executes = 0;
        int opens = 0;
        int closes = 0;
    };

    explicit VlTestVolume(uint32_t volumeId = 1);
    ~VlTestVolume() override;

    void setFailure(Failure failure) { m_failure.store(failure); }
    void setPostFromOtherThread(bool other) { m_bPostFromOtherThread.store(other); }
    // By default every save counts in "rsch" (a new record gets 1). With the local volume's
    // counting, a new record keeps its counter and saves flagged as sync uploads or downloads
    // (0x08, 0x10) do not count.
    void setLocalVolumeCounting(bool local) { m_bLocalVolumeCounting.store(local); }
    void setOpenQueryStatus(int32_t status) { m_iOpenQueryStatus.store(status); }
    void setSaveStatus(int32_t status) { m_iSaveStatus.store(status); }
    // Called with "posted" after each post and "returned" at the end of each asynchronous
    // operation (on the thread that did it). Set before the volume is shared.
    void setObserver(std::function<void(const char*)> observer) {
        m_observer = std::move(observer);
    }

    VlMemDatabase& getDatabase() { return m_database; }
    Counts getCounts() const;
    std::vector<Post> getPosts() const;
    size_t getOpenQueryCount() const;

    bool isLocal() override { return true; }
    bool isPersistent() override { return false; }
    uint32_t getVolumeId() override { return m_iVolumeId; }
    // Unique DsIds of the bucket: volume id and a counter.
    int32_t reserveDsId(const VlAuthToken& token, uint32_t bucket, VlPath& dsid) override;
    int32_t getRecord(const VlAuthToken& token, const VlPath& path,
                      std::unique_ptr<VlRecord>& record) override;
    void getRecord(const VlAuthToken& token, const VlPath& path,
                   VlDatastoreResponseListener* listener) override;
    int32_t removeRecord(const VlAuthToken& token, const VlPath& path, uint32_t flags) override;
    void removeRecord(const VlAuthToken& token, const VlPath& path,
                      VlDatastoreResponseListener* listener, uint32_t flags) override;
    int32_t saveRecord(const VlAuthToken& token, VlRecord& record, uint32_t flags) override;
    void saveRecord(const VlAuthToken& token, const VlRecord& record,
                    VlDatastoreResponseListener* listener, uint32_t flags) override;
    int32_t incrCounter(const VlAuthToken& token, const VlPath& path, int64_t initialValue,
                        int64_t increment, std::unique_ptr<VlDatastoreCounter>& counter) override;
    void incrCounter(const VlAuthToken& token, const VlPath& path, int64_t initialValue,
                     int64_t increment, VlDatastoreResponseListener* listener) override;
    int32_t getObjectWithTest(const VlAuthToken& token, const VlObjectType& type,
                              std::unique_ptr<VlTestOp> test, const VlPath& path,
                              std::unique_ptr<VlDatastoreObject>& object) override;
    int32_t executeQuery(const VlAuthToken& token, VlQuery& query, int32_t first,
                         int32_t count) override;
    int32_t openQuery(const VlAuthToken& token, VlQuery& query) override;
    int32_t closeQuery(const VlAuthToken& token, VlQuery& query) override;

  private:
    enum class Change { kSave, kRemoval };

    void failIfAsked() const;
    // The stored record of the path, read into independent bytes; none when absent.
    std::unique_ptr<VlRecord> readStored(const VlPath& path);
    // The work of each operation (volume lock taken inside).
    int32_t doGet(const VlPath& path, std::unique_ptr<VlRecord>& record);
    int32_t doSave(VlRecord& record, std::unique_ptr<VlRecord>* stored, uint32_t flags);
    int32_t doRemove(const VlPath& path, std::unique_ptr<VlRecord>* removed);
    int32_t doIncr(const VlPath& path, int64_t initialValue, int64_t increment,
                   std::unique_ptr<VlDatastoreCounter>& counter);
    // Runs the query through the database and dispatches updates-complete (lock held).
    void runQuery(VlQuery& query);
    // Offers the change to the registered queries (lock held).
    void notifyOpenQueries(const VlRecord& record, Change change);
    // Posts one response from the configured thread, logs it, and tells the observer.
    void post(VlDatastoreResponseListener* listener, const char* kind, uint32_t status,
              const std::u16string& path, const std::function<void()>& deliver);
    void observe(const char* event) const;

    const uint32_t m_iVolumeId;
    std::atomic<Failure> m_failure{Failure::kNone};
    std::atomic<bool> m_bPostFromOtherThread{false};
    std::atomic<bool> m_bLocalVolumeCounting{false};
    std::atomic<int32_t> m_iOpenQueryStatus{0};
    std::atomic<int32_t> m_iSaveStatus{0};
    std::function<void(const char*)> m_observer;

    // Guards the database's contents as one, the registered queries and the DsId counter.
    mutable std::mutex m_lock;
    VlMemDatabase m_database;
    std::vector<VlQuery*> m_openQueries;
    uint64_t m_iDsIdCounter = 0;

    mutable std::mutex m_countsLock;  // guards m_counts and m_posts
    Counts m_counts;
    std::vector<Post> m_posts;
};
