// VlQuery: the objects below a path whose records pass the query's tests.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "datastore/object/vl_record_changes.h"
#include "datastore/query/vl_test_op.h"
#include "framework/auth/vl_auth_token.h"
#include "framework/object/vl_object.h"
#include "framework/object/vl_object_type.h"
#include "framework/path/vl_path.h"

class VlDatastoreSession;
class VlQueryListener;
class VlRecord;

// A query is a serialisable object: the volume relay carries it as a nested record, so its
// record form is a wire format. Record form, in exchange order ("strict": loading a record
// without the field, or with another kind, throws VlRecordException "exchange of <key> failed
// with status <s>", 1 another kind, 2 absent):
//   "notify_mask"      uint     strict
//   "chid_min"         int      strict
//   "ignore_chid_min"  bool     strict
//   "test_specs"       sub-record, strict: the list of specs, one field per spec named by its
//                      index in ten zero-padded digits ("0000000000", ...) holding the spec's
//                      record, then one more field so named by the spec count holding null.
//                      Rebuilt whole on every save. Reading stops at the first index that is
//                      absent, null or does not load as a spec; what was read is the list.
//   "path"             path     strict
//   "id"               uint     strict
//   "name"             string   lenient: absent or another kind loads as empty; an empty name
//                      writes no field.
//
// Threading: every member is guarded by the query's own recursive lock, taken by every accessor,
// exchange and state change, so any thread may call any operation. testRecord and
// matchTestSpecs hold it while the query's operators run (operators never call back into a
// query); no listener is ever called under it.
//
// Life cycle (the state member): 0 closed, 1 opening, 2 open, 3 closing, 4 executing, 5 notifying.
// Settings change only while closed. The volume layer claims an open query for one delivery
// with compareAndSetState(5, 2) and releases it with compareAndSetState(2, 5).
//
// Running: executeQuery runs the query once through its session; open keeps it registered with
// the volume of its path until close. Either attaches a listener (sets the notify mask, starts
// the listener), and every delivery (the dispatch operations, called by databases and volumes)
// reaches that listener as a task on its own group, in the order queued, never on the calling
// thread. Detaching waits until the queued deliveries have run (on a thread where that wait
// could never end, the UI thread for a UI-bound listener, it runs them there). Neither the query
// lock nor the session's is held while a listener callback runs or is waited for.
class VlQuery : public VlObject {
  public:
    // Notify-mask bits. The query applies kNotifyLive, kNotifyRemovals, kNotifyExecuteDeleted
    // and kNotifySaves in testRecord; the volume layer applies the others.
    static constexpr uint32_t kNotifyLive = 0x01;             // live records; saves; initial run
    static constexpr uint32_t kNotifyRemovals = 0x02;         // deleted records when live
    static constexpr uint32_t kNotifyExecuteDeleted = 0x04;   // deleted records when executed
    static constexpr uint32_t kNotifyRevoked = 0x08;          // revoked access, live
    static constexpr uint32_t kNotifyRevokedFromChid = 0x10;  // and when executed from a chid
    static constexpr uint32_t kNotifySkipNoEcho = 0x20;       // no saves flagged not to echo
    static constexpr uint32_t kNotifyAclUpdates = 0x40;       // user and public ACL saves
    static constexpr uint32_t kNotifySaves = 0x80;            // as kNotifyLive for saves
    static constexpr uint32_t kDefaultNotifyMask = kNotifyLive | kNotifyRemovals;

    static constexpr int kStateClosed = 0;
    static constexpr int kStateOpening = 1;
    static constexpr int kStateOpen = 2;
    static constexpr int kStateClosing = 3;
    static constexpr int kStateExecuting = 4;
    static constexpr int kStateNotifying = 5;

    // One test of a query: records whose type chain holds the spec's most-derived type name
    // (every record for an empty type) and that pass the operator (every such record for a null
    // operator). resmax and resfirst give a paging window: in one execution the spec passes its
    // matches number resfirst+1 to resfirst+resmax; resmax -1 means no limit.
    //
    // Record form (strict): "type" string; "testop" the operator's nested record or null (a
    // record of a class that is not a VlTestOp fails with status 1); "resmax" and "resfirst"
    // int. Registered as "VlQuery::TestSpec". A value: copies clone the operator.
    class TestSpec : public VlObject {
      public:
        static constexpr int32_t kNoLimit = -1;

        TestSpec() = default;
        TestSpec(std::u16string type, std::unique_ptr<VlTestOp> op, int32_t resmax,
                 int32_t resfirst);
        TestSpec(const TestSpec& other);
        TestSpec& operator=(const TestSpec& other);
        TestSpec(TestSpec&&) noexcept = default;
        TestSpec& operator=(TestSpec&&) noexcept = default;
        ~TestSpec() override = default;

        void exchange(VlRecordExchange& ex) override;

        // The type test and then the operator. Logs the type test at level 9 on
        // "datastore.query".
        bool matches(const VlRecord& record) const;

        const std::u16string& getType() const { return m_strType; }
        const VlTestOp* getTestOp() const { return m_testOp.get(); }
        int32_t getResMax() const { return m_iResMax; }
        int32_t getResFirst() const { return m_iResFirst; }

      private:
        std::u16string m_strType;
        std::unique_ptr<VlTestOp> m_testOp;
        int32_t m_iResMax = kNoLimit;
        int32_t m_iResFirst = 0;
    };

    // One counter per spec for one execution (testRecord and pagingComplete).
    using PagingCounters = std::vector<int32_t>;

    // No session (the object manager's factory); otherwise as below.
    VlQuery();
    // Defaults: notify mask 3, chid_min 0 applied, no specs, empty path, id 0, closed, no
    // listener, default token, empty name. The session is not owned.
    explicit VlQuery(VlDatastoreSession* session);
    // As above with the path and chid_min, and notify mask 0 (the serving side's queries).
    VlQuery(VlDatastoreSession* session, const VlPath& path, int64_t chidMin);
    // A closed query with the other's record form (name included) and no session, listener or
    // token of its own.
    VlQuery(const VlQuery& other);
    VlQuery& operator=(const VlQuery&) = delete;
    // close(); never throws.
    ~VlQuery() override;

    // One-shot run: closed -> executing; attaches `listener` (not owned) with `notifyMask`; the
    // session runs the query on its volume (every match, then updates-complete, reaches the
    // listener); then detaches (waiting for the queued deliveries) and returns to closed.
    // Returns the session's status. Throws VlQueryException "Cannot execute query when is not
    // closed." unless closed, and "Query has no session." without a session; an exception of
    // the run detaches, closes and propagates.
    int32_t executeQuery(VlQueryListener* listener, uint32_t notifyMask);
    // Live query: closed -> opening; attaches `listener` (owned when `ownsListener`: detaching
    // then deletes it) with `notifyMask`; registers the query through the session; -> open.
    // Returns once the volume has registered it. Throws as executeQuery; a non-zero status of
    // the session detaches, closes and throws VlQueryException "Open query failed with status
    // <n>".
    void open(VlQueryListener* listener, uint32_t notifyMask, bool ownsListener);
    // Ends any state cleanly: returns at once when closed; waits (yielding) while the query is
    // opening, closing, executing or being notified; closes an open query through its session
    // (errors swallowed), forgets the session, detaches the listener and ends closed. Never
    // throws. Must not be called from the attached listener's own callbacks.
    void close();

    // Deliveries (volumes and databases; any thread). Each logs on "datastore.query" (level 8)
    // and, when a listener is attached, queues the matching delivery task on its group;
    // otherwise what was passed in is freed.
    void dispatchUpdate(std::unique_ptr<VlRecord> record, std::unique_ptr<VlRecordChanges> changes,
                        uint8_t flag);
    void dispatchRemove(std::unique_ptr<VlRecord> record, uint8_t flag);
    void dispatchAccessRevoked(const VlPath& path, int64_t chid, uint8_t flag);
    void dispatchAclUpdate();
    void dispatchUpdatesComplete();

    // Loading throws as the record form says; a query that fails to load is left partly loaded.
    void exchange(VlRecordExchange& ex) override;

    // Setters of the settings: each throws VlQueryException unless the query is closed
    // ("Cannot change session while query is not closed.", "... path ...", "... change id ...",
    // "... tests ...") and then changes nothing.
    void setSession(VlDatastoreSession* session);
    void setPath(const VlPath& path);
    // chid_min and whether it is ignored, together.
    void setChidMin(int64_t chidMin, bool ignore);
    // Appends one spec: the type's text, `op` (taken; may be null), resmax and resfirst. The
    // operator is deleted also when the call throws.
    void setTests(const VlObjectType& type, std::unique_ptr<VlTestOp> op, int32_t resmax,
                  int32_t resfirst);
    // Any state: the session makes a query's path absolute before running it.
    void setPathUnchecked(const VlPath& path);
    void setQueryId(uint32_t id);
    // The notify mask of a query a store runs straight on its database, attached to no
    // listener (a walk over its records, deleted ones too); a session sets its queries' own.
    void setNotifyMask(uint32_t mask);
    void setName(const std::u16string& name);
    void setToken(const VlAuthToken& token);

    // Getters, valid in any state.
    VlDatastoreSession* getSession() const;
    VlPath getPath() const;
    int64_t getChidMin() const;
    bool isChidMinIgnored() const;
    uint32_t getNotifyMask() const;
    VlQueryListener* getListener() const;
    uint32_t getQueryId() const;
    std::u16string getName() const;
    VlAuthToken getToken() const;
    int getState() const;
    std::vector<TestSpec> getTestSpecs() const;

    // Sets the state to `newState` when it is `expected`; true when it did.
    bool compareAndSetState(int newState, int expected);

    // Whether the record passes: its life state against the notify mask (a deleted record needs
    // kNotifyRemovals when live, kNotifyExecuteDeleted when executed; any other needs
    // kNotifyLive or kNotifySaves), its change id "ch" against chid_min (unless ignored; a record
    // without "ch" passes), then matchTestSpecs. Databases pass their paging counters and
    // live = false; the volume passes none and live = true.
    bool testRecord(const VlRecord& record, PagingCounters* counters, bool live);
    // True without specs; else the first spec that matches and whose paging window admits the
    // match. With counters, every match counts against its spec, passed or not, and a record
    // refused by a spec's window is offered to the later specs.
    bool matchTestSpecs(const VlRecord& record, PagingCounters* counters);
    // One zero counter per spec.
    void initPagingCounters(PagingCounters& counters);
    // True when there is a spec and every spec has a finite window that its counter has filled;
    // databases stop their walk then.
    bool pagingComplete(const PagingCounters& counters);

    // --- runs in pages (the serving side: its answers go out only as fast as its peer takes
    // them, and no lock is held while it waits for that). Neither setting is copied.
    // Where a run that stopped early goes on; each store keeps its own kind.
    class RunPosition {
      public:
        virtual ~RunPosition() = default;
    };
    // From now on a run may stop once records of `bytes` or more (their stored size) reached
    // the listener, leaving where it stood; the next run goes on after it, and a run that ends
    // leaves none. 0 (the default): every run goes to the end. A store that cannot stop runs
    // to the end. Any state.
    void setPageBytes(uint64_t bytes);
    uint64_t getPageBytes() const;
    // Where the last run stopped early; null when it ran to its end (or none ran). The store
    // reads it at the start of a run, on the running thread.
    const RunPosition* getRunPosition() const;
    void setRunPosition(std::unique_ptr<RunPosition> position);
    // The last run stopped before its end: run again to go on.
    bool hasMoreToRun() const { return getRunPosition() != nullptr; }

  private:
    friend class VlDatastoreSession;

    // What one attempt to begin closing found.
    enum class CloseClaim { kIdle, kBusy, kClaimed };

    void requireClosed(const char16_t* message) const;
    void exchangeTestSpecs(VlRecordExchange& ex);

    // Under the lock: open -> closing (kClaimed); closed (kIdle); any other state (kBusy).
    // Never waits, so the session can close its queries while holding its own lock.
    CloseClaim claimClose();
    // The rest of a claimed close: the session's closeQuery, then detach and closed.
    void finishClose();
    void setState(int state);
    void attach(VlQueryListener* listener, uint32_t notifyMask, bool ownsListener);
    // Forgets the listener under the lock, then stops it (waiting for its deliveries) and
    // deletes it when owned, without the lock. Never throws.
    void detach();
    // Hands a delivery to the attached listener (under the lock), or frees it.
    template <class Task, class... Args>
    void dispatch(Args&&... args);

    mutable std::recursive_mutex m_lock;  // guards every member below
    VlDatastoreSession* m_pSession = nullptr;
    VlQueryListener* m_pListener = nullptr;
    uint32_t m_iNotifyMask = kDefaultNotifyMask;
    int64_t m_iChidMin = 0;
    bool m_bIgnoreChidMin = false;
    std::vector<TestSpec> m_testSpecs;
    VlPath m_path;
    uint32_t m_iId = 0;
    bool m_bOwnsListener = false;
    VlAuthToken m_token;
    int m_iState = kStateClosed;
    std::u16string m_strName;
    uint64_t m_iPageBytes = 0;
    std::unique_ptr<RunPosition> m_runPosition;
};
