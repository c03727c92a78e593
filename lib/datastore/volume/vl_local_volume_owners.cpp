// VlLocalVolume: which user's program each volume id belongs to, as the server recorded it when it
// handed the id out, or as it derives it once for the ids an earlier server handed out.
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "datastore/base/vl_datastore_exception.h"
#include "datastore/dsid/vl_ds_id.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/object/vl_datastore_counter.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/query/vl_query.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_local_volume_log.h"
#include "datastore/volume/vl_program_ids.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"

using vl_local_volume::volumeLog;

namespace {

// The users each volume id's programs wrote for in their own bucket: a record at
// <bucket>/<volume id>_<rest> whose creator is the bucket's owner was made by one of her
// programs (a guest's record there names the guest, and only the owner or the server writes as
// the owner in her bucket).
class OwnerEvidence : public VlDatabaseListener {
  public:
    OwnerEvidence(uint32_t upTo, uint32_t serverVolumeId)
        : m_iUpTo(upTo), m_iServerVolumeId(serverVolumeId) {}

    void onRecord(VlQuery&, std::unique_ptr<VlRecord> record, bool) override {
        const VlPath path = VlDatastoreObject::getPath(*record);
        const vl_program_ids::Place place = vl_program_ids::placeOf(path);
        if (place.kind != vl_program_ids::Place::kProgram || place.volumeId == 0 ||
            place.volumeId > m_iUpTo || place.volumeId == m_iServerVolumeId) {
            return;
        }
        uint32_t creator = 0;
        const int64_t bucket = path.getBucketId();
        if (VlRecordExchangeT::read(*record, "cr", creator) == VlRecordExchangeT::kRead &&
            bucket > 0 && creator == static_cast<uint32_t>(bucket)) {
            m_users[place.volumeId].insert(static_cast<int32_t>(bucket));
        }
    }

    const std::map<uint32_t, std::set<int32_t>>& users() const { return m_users; }

  private:
    uint32_t m_iUpTo;
    uint32_t m_iServerVolumeId;
    std::map<uint32_t, std::set<int32_t>> m_users;
};

}  // namespace

int32_t VlLocalVolume::programOwner(uint32_t volumeId, VlTxn* txn) {
    if (volumeId == 0) {
        return -1;
    }
    const VlPath path = vl_program_ids::ownerPath(volumeId);
    std::unique_ptr<VlRecord> record;
    const int32_t status = readRecord(path, txn, record);
    if (status == kNotFound) {
        return -1;
    }
    if (status != kSuccess) {
        VL_THROW(volumeLog(), VlVolumeException(u"could not retrieve volume owner"));
    }
    return vl_program_ids::ownerOf(*record);
}

void VlLocalVolume::deriveProgramOwners() {
    std::unique_ptr<VlRecord> mark;
    if (readRecord(vl_program_ids::derivedMarkPath(), nullptr, mark) != kNotFound) {
        return;  // derived already (or unreadable: tried again at the next start)
    }
    std::unique_ptr<VlDatastoreObject> object;
    if (readObject(VlDsIdManager::instance().getVolIdCounterDsId(), nullptr, object) != kSuccess) {
        return;  // no volume id handed out yet: every id to come has its owner recorded
    }
    const auto* counter = dynamic_cast<const VlDatastoreCounter*>(object.get());
    if (counter == nullptr || counter->getValue() > std::numeric_limits<uint32_t>::max()) {
        VL_LOG_AT(volumeLog(), kLogError, u"the volume id counter does not read as a counter");
        return;
    }
    const auto upTo = static_cast<uint32_t>(counter->getValue());
    VL_LOG(volumeLog(), kLogInfo,
           u"deriving the owners of the volume ids up to " << upTo
                                                           << u" from the records of the store");
    VlQuery query(nullptr);
    query.setName(u"deriveProgramOwners");
    query.setPath(VlDsIdManager::instance().getPrefix());
    query.setTests(VlObjectType(u"VlDatastoreObject"), nullptr, VlQuery::TestSpec::kNoLimit, 0);
    OwnerEvidence evidence(upTo, m_iVolumeId);
    try {
        if (m_database->executeQuery(query, evidence) != 0) {
            VL_LOG_AT(volumeLog(), kLogError, u"could not read the store to derive volume owners");
            return;
        }
    } catch (const VlException& e) {
        VL_LOG_AT(volumeLog(), kLogError,
                  u"could not read the store to derive volume owners: " << e);
        return;
    }
    const std::unique_ptr<Transaction> txn = beginTransaction();
    if (!txn) {
        return;
    }
    int derived = 0;
    int ambiguous = 0;
    for (const auto& [volumeId, users] : evidence.users()) {
        if (users.size() != 1) {
            // Programs of two users cannot share an id: a guess could hand one user's id to
            // the other. The id stays its bucket's owner's.
            ++ambiguous;
            continue;
        }
        std::unique_ptr<VlRecord> held;
        if (readRecord(vl_program_ids::ownerPath(volumeId), txn->get(), held) == kNotFound) {
            VlRecord owner = vl_program_ids::ownerRecord(volumeId, *users.begin());
            if (writeRecord(vl_program_ids::ownerPath(volumeId), owner, txn->get()) != 0) {
                return;
            }
            ++derived;
        }
    }
    VlRecord done = vl_program_ids::derivedMarkRecord(upTo);
    if (writeRecord(vl_program_ids::derivedMarkPath(), done, txn->get()) != 0 ||
        txn->commit() != 0) {
        VL_LOG_AT(volumeLog(), kLogError, u"could not record the derived volume owners");
        return;
    }
    VL_LOG(volumeLog(), kLogInfo,
           u"derived the owners of " << derived << u" volume ids; " << ambiguous
                                     << u" named several users and stay their buckets' owners'");
}
