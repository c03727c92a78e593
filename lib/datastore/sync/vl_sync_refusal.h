// VlSyncRefusal: a change of this computer that the service refused (status 2, or 5 for a change
// past what it keeps of one user's records or past the quota of the owner of its files), and the
// listener that tells the person.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"

// A refusal is an answer, not a failure: no retry cures it. The uploader takes the service's
// version of a refused record back (or drops a record the service does not hold for the user),
// so the program no longer shows what no one else sees; a refused file is not offered again in
// this process. A change refused because the service keeps no more of the user's records, or
// because its files would pass their owner's quota (kOverQuota), is kept here and offered again
// in the next run, when room may have been made.
struct VlSyncRefusal {
    enum class Kind { kSave, kRemove, kFile, kOverBound, kOverQuota };

    Kind kind = Kind::kSave;
    // The record saved or removed; for kFile the file group.
    VlPath path;
    // kFile: the member's key.
    std::u16string member;
    // What names the refused record as this computer sent it (for a removal, the removed
    // record): its type, "dn", "recip_name", "import_path" and "vm" fields; none for kFile.
    std::shared_ptr<const VlRecord> record;
    // kSave and kRemove: this computer's store took the service's version back (or dropped the
    // record); false when that failed and the refused change still shows here (and always for
    // kOverBound and kOverQuota).
    bool takenBack = false;
};

// Hears the refusals, in batches: the refusals one burst of answers brought (a change that
// renumbered many records is one batch), each refusal once. Called on the sync manager's worker;
// must only hand the batch on (a UI task), never wait for the UI thread.
class VlSyncRefusalListener {
  public:
    virtual ~VlSyncRefusalListener() = default;
    virtual void syncRefused(std::vector<VlSyncRefusal> refusals) = 0;
    // A batch of one.
    void syncRefusedOne(VlSyncRefusal refusal) {
        std::vector<VlSyncRefusal> batch;
        batch.push_back(std::move(refusal));
        syncRefused(std::move(batch));
    }
};

// The sync manager's end of the refusals: hands each batch to the listener set last (none: the
// batch is only logged where it arose). A listener is never called after setListener replaced
// it has returned.
class VlSyncRefusalRelay : public VlSyncRefusalListener {
  public:
    void setListener(VlSyncRefusalListener* listener) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_pListener = listener;
    }
    void syncRefused(std::vector<VlSyncRefusal> refusals) override {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_pListener != nullptr && !refusals.empty()) {
            m_pListener->syncRefused(std::move(refusals));
        }
    }

  private:
    std::mutex m_lock;
    VlSyncRefusalListener* m_pListener = nullptr;
};
