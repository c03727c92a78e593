// The client record bootstrap of a new client store: the logged-in user's first records, copied
// from the bootstrap server.
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/relay/vl_remote_volume.h"
#include "datastore/session/vl_datastore_response_listener.h"
#include "datastore/session/vl_datastore_session.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_local_volume_log.h"
#include "datastore/volume/vl_volume_constants.h"
#include "datastore/volume/vl_volume_manager.h"
#include "framework/auth/vl_auth_token.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"
#include "framework/task/vl_countdown.h"

using vl_local_volume::volumeLog;

namespace {

// Merge mode of a record that arrives from the server.
constexpr int kMergeSyncDownload = 3;

// Builds a token with user id 0 whose only variable part is the role mask. The listeners pass true
// for their local saves, while the session to the server is opened with false, so roles 0.
VlAuthToken bootstrapToken(bool superuser) {
    VlAuthToken token;
    token.setUserId(0);
    token.setRoles(superuser ? kSuperuserRole : 0);
    token.setAgentName(u"client bootstrap");
    return token;
}

// What the six listeners share with the waiting open.
struct BootstrapRun {
    BootstrapRun(VlLocalVolume& v, VlLocalVolume::Transaction& t) : volume(v), txn(t) {}
    VlLocalVolume& volume;
    VlLocalVolume::Transaction& txn;
    // Counts the listeners that have not finished. It starts at 0 and each listener's constructor
    // adds one, so the number of paths is not repeated here.
    VlCountdown countdown{0};
    // Atomic because listeners raise it outside txnLock. Any value but 0 makes the waiting open
    // give up on the whole set.
    std::atomic<int> failures{0};
    // The listeners run on the worker pool; one transaction is used by one thread at a time.
    std::mutex txnLock;
};

// Fetches one record from the server and stores it in the bootstrap transaction.
class VlLocalVolBootstrapListener : public VlDatastoreResponseListener {
  public:
    VlLocalVolBootstrapListener(BootstrapRun& run, VlPath path)
        : VlDatastoreResponseListener(static_cast<VlTaskManager*>(nullptr)),
          m_run(run),
          m_path(std::move(path)),
          m_token(bootstrapToken(true)) {
        // Counted at construction, not when the request is sent: with six listeners built first,
        // the count is 6 before the first answer can lower it, so an early answer cannot bring it
        // to 0 while other requests are still to be sent.
        m_run.countdown.increment();
    }
    // Called here and not left to the base destructor, because by then m_path and m_token, which
    // the handlers use, would already be destroyed.
    ~VlLocalVolBootstrapListener() override { stop(); }

    const VlPath& path() const { return m_path; }

    void handleGetObjectResponse(std::unique_ptr<VlRecord> record, uint32_t status) override {
        // A status of 0 without a record counts as a failure too, which also keeps the dereference
        // in the save below valid.
        if (status != 0 || !record) {
            VL_LOG_AT(volumeLog(), kLogError,
                      u"bootstrap failure: getObject at " << m_path.getText()
                                                          << u" failed with status " << status);
            ++m_run.failures;
        } else {
            VL_LOG(volumeLog(), kLogDebug2, u"received bootstrap object at " << m_path.getText());
            std::unique_ptr<VlRecord> stored;
            int32_t saved = 0;
            {
                // The lock spans only the save, the one step that touches the shared transaction;
                // logging and counting stay outside it.
                const std::lock_guard<std::mutex> lock(m_run.txnLock);
                saved = m_run.volume.saveNewRecord(m_token, *record, stored, m_run.txn,
                                                   kMergeSyncDownload);
            }
            if (saved != 0) {
                VL_LOG_AT(volumeLog(), kLogError,
                          u"bootstrap failure: save to local volume failed with status " << saved);
                ++m_run.failures;
            }
        }
        // Must come last, on success and failure alike: once the count reaches 0 the waiting
        // thread goes on to read failures, so a failure has to be recorded before this.
        m_run.countdown.decrement();
    }
    // Ends the request as the response handler does, with one decrement, so that a failed fetch
    // still releases the waiting thread.
    void handleError(int32_t statusCode) override {
        VL_LOG_AT(volumeLog(), kLogError,
                  u"bootstrap failure: getObject at " << m_path.getText() << u" failed with status "
                                                      << statusCode);
        ++m_run.failures;
        m_run.countdown.decrement();
    }

  private:
    BootstrapRun& m_run;
    VlPath m_path;
    VlAuthToken m_token;
};

}  // namespace

// All or nothing: the records are saved in one transaction, committed only if every fetch and save
// succeeded. Any exception removes the volume information record and is passed on to the caller.
void VlLocalVolume::bootstrapClientRecords() {
    try {
        VlVolumeManager& volumes = VlVolumeManager::instance();
        auto remote = std::make_unique<VlRemoteVolume>();
        remote->setServer(volumes.getBootstrapHost(), volumes.getBootstrapPort());
        remote->connect();
        VlDatastoreSession session(remote.get(), nullptr);
        session.open(bootstrapToken(false));

        const std::unique_ptr<Transaction> txn = beginTransaction();
        if (!txn) {
            VL_THROW(volumeLog(), VlVolumeException(u"client bootstrap failed"));
        }
        // Declared after the transaction and before the listeners, since locals are destroyed in
        // reverse: the listeners hold a reference to run, and run holds one to the transaction.
        BootstrapRun run(*this, *txn);
        const int32_t user = VlLoginManager::instance().getBucketId();
        const VlDsIdManager& ids = VlDsIdManager::instance();
        const VlPath paths[] = {ids.getQuotaDsId(user),         ids.getGlobalPhotosPrefsDsId(user),
                                ids.getRootAlbumDsId(user),     ids.getAcceptedSharesDsId(user),
                                ids.getPendingSharesDsId(user), ids.getBlockedSharesDsId(user)};
        std::vector<std::unique_ptr<VlLocalVolBootstrapListener>> listeners;
        for (const VlPath& path : paths) {
            // All listeners are built before the first request goes out, which the countdown
            // relies on.
            listeners.push_back(std::make_unique<VlLocalVolBootstrapListener>(run, path));
        }
        for (const auto& listener : listeners) {
            VL_LOG(volumeLog(), kLogDebug2,
                   u"bootstraping client record at " << listener->path().getText());
            session.getRecordAsync(listener->path(), listener.get());
        }
        // Blocks until each listener has reported. If five records are saved and one fails, the
        // count still falls from 6 to 0, with failures at 1, and the check below throws before the
        // commit.
        run.countdown.wait();
        listeners.clear();
        if (run.failures.load() != 0) {
            VL_THROW(volumeLog(), VlVolumeException(u"client bootstrap failed"));
        }
        txn->commit();
        session.close();
    } catch (...) {
        // Without its first records the store must not look initialised: the next start asks
        // for a volume id and the records again.
        forgetVolumeInfo();
        throw;
    }
}

// Runs in its own transaction. When called from the bootstrap's catch block, the bootstrap
// transaction has already been destroyed by stack unwinding.
void VlLocalVolume::forgetVolumeInfo() {
    const std::unique_ptr<Transaction> txn = beginTransaction();
    const VlPath path = VlDsIdManager::instance().getVolInfoDsId();
    // The checks short-circuit: without a transaction nothing is removed, and a failed remove
    // skips the commit. A failure is logged and not returned, so the caller can go on to rethrow
    // its own exception.
    if (!txn || m_database->remove(path, txn->get()) != 0 || txn->commit() != 0) {
        VL_LOG_AT(volumeLog(), kLogError, u"could not remove the volume information record");
    }
}
