// VlLocalVolume: what the records of each user hold in a serving store, counted as each save and
// removal changes them and bounded per user; what a tombstone keeps; and the count, once, of a
// store that was not counted this way.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/query/vl_query.h"
#include "datastore/quota/vl_quota_manager.h"
#include "datastore/quota/vl_resource_metrics.h"
#include "datastore/volume/vl_local_volume.h"
#include "datastore/volume/vl_local_volume_log.h"
#include "datastore/volume/vl_rights_records.h"
#include "datastore/volume/vl_user_usage.h"
#include "framework/base/vl_exception.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_encoding.h"
#include "framework/value/vl_value.h"

using vl_local_volume::isSuperuser;
using vl_local_volume::volumeLog;

namespace {

// The user a stored record counts for: its creator; -1 for none (the server's own records).
int32_t countedFor(const VlRecord& stored) {
    uint32_t creator = static_cast<uint32_t>(VlDatastoreObject::kNoCreator);
    if (VlRecordExchangeT::read(stored, "cr", creator) != VlRecordExchangeT::kRead ||
        creator == static_cast<uint32_t>(VlDatastoreObject::kNoCreator) || creator == 0 ||
        creator > static_cast<uint32_t>(INT32_MAX)) {
        return -1;
    }
    return static_cast<int32_t>(creator);
}

// What a tombstone keeps as it was: what finds it (path, change id), says it is gone, decides
// who may read it (creator, flags, memberships) and the store's own bookkeeping (who paid for
// what it still holds among them).
constexpr const char* kTombstoneKeeps[] = {
    "p", "ch", "d", "cr", "f", "fs", "tc", "rsch", "lid", "vm", vl_user_usage::kPaidByField};

bool keptInTombstone(const char* name) {
    return std::any_of(std::begin(kTombstoneKeeps), std::end(kTombstoneKeeps),
                       [name](const char* kept) { return std::strcmp(name, kept) == 0; });
}

// A text, path or byte value becomes the empty one of its kind, keeping the field's flags and
// revision; true when it was longer.
bool emptyValue(VlRecordField& field) {
    VlValue empty;
    switch (field.getType()) {
        case vl_record::kKindString:
            empty.setString(std::u16string());
            break;
        case vl_record::kKindPath:
            empty.setPath(VlPath());
            break;
        case vl_record::kKindBinary:
            empty.setBinary(nullptr, 0);
            break;
        default:
            return false;  // numbers, flags and times are as small as their kinds
    }
    VlValue value;
    field.getValue(value);
    const uint8_t* data = nullptr;
    uint64_t length = 0;
    uint64_t emptyLength = 0;
    value.getBinary(data, length);
    empty.getBinary(data, emptyLength);
    if (length <= emptyLength) {
        return false;
    }
    VlRevision revision;
    field.getRevision(revision);
    field.setValue(empty, vl_record::kKeepFlags);
    field.setRevision(revision);
    return true;
}

// A count's user, from its path (recordBytesPath); -1 when it names none.
int32_t countedUserOf(const VlPath& path) {
    const std::u16string& text = path.getText();
    const size_t underscore = text.rfind(u'_');
    if (underscore == std::u16string::npos || underscore + 1 >= text.size()) {
        return -1;
    }
    int64_t user = 0;
    for (size_t i = underscore + 1; i < text.size(); ++i) {
        if (text[i] < u'0' || text[i] > u'9' || user > INT32_MAX / 10) {
            return -1;
        }
        user = user * 10 + (text[i] - u'0');
    }
    return user <= INT32_MAX ? static_cast<int32_t>(user) : -1;
}

// Counts a stored record to those who pay for it: each payer of its account what she paid,
// its creator the rest.
void countRecord(const VlRecord& record, std::map<int32_t, int64_t>& bytes) {
    const VlLocalVolume::RecordCharge charge = VlLocalVolume::chargeOf(record);
    int64_t byOthers = 0;
    for (const auto& [user, paid] : charge.paid) {
        bytes[user] += paid;
        byOthers += paid;
    }
    const int32_t creator = countedFor(record);
    if (creator > 0) {
        bytes[creator] += charge.size - byOthers;
    }
}

// What one scan of the store finds for the count.
class UsageEvidence : public VlDatabaseListener {
  public:
    void onRecord(VlQuery&, std::unique_ptr<VlRecord> record, bool) override {
        const VlPath path = VlDatastoreObject::getPath(*record);
        const int64_t bucket = path.getBucketId();
        if (VlDatastoreObject::isDeleted(*record)) {
            tombstones.push_back(path);  // measured once cut
            return;
        }
        if (vl_user_usage::isRecordBytesPath(path)) {
            counted.insert(countedUserOf(path));
        }
        if (bucket > 0 && record->getObjectType().isA(u"VlResourceMetrics") &&
            path == VlDsIdManager::instance().getQuotaDsId(static_cast<int32_t>(bucket))) {
            metrics.insert(static_cast<int32_t>(bucket));
        }
        countRecord(*record, bytes);
        if (bucket > 0) {
            const vl_quota::Usage held = VlQuotaManager::heldUsage(*record);
            vl_quota::Usage& sum = usage[static_cast<int32_t>(bucket)];
            for (size_t type = 0; type < held.size(); ++type) {
                sum[type] += held[type];
            }
        }
    }

    std::map<int32_t, int64_t> bytes;          // by payer
    std::map<int32_t, vl_quota::Usage> usage;  // by bucket
    std::set<int32_t> metrics;                 // buckets with a metrics record
    std::set<int32_t> counted;                 // users with a count already
    std::vector<VlPath> tombstones;
};

}  // namespace

int64_t VlLocalVolume::storedSize(const VlRecord& record) {
    return vl_user_usage::chargedSize(record);
}

VlLocalVolume::RecordCharge VlLocalVolume::chargeOf(const VlRecord& stored) {
    RecordCharge charge;
    charge.size = storedSize(stored);
    charge.paid = vl_user_usage::paidBy(stored);
    return charge;
}

int32_t VlLocalVolume::chargeRecordBytes(const VlAuthToken& token, VlRecord& stored,
                                         const RecordCharge& before, bool gone, Transaction& txn) {
    if (!m_bServer.load()) {
        return kSuccess;
    }
    const int64_t bound = VlQuotaManager::instance().getRecordBytesBound();
    const VlPath path = VlDatastoreObject::getPath(stored);
    const int64_t delta = bound < 0 ? 0 : (gone ? 0 : storedSize(stored)) - before.size;
    // The account is the store's: it follows from the one stored before, whatever the save
    // brought under its name (unbounded, nothing is counted and it stays as it was).
    const int32_t creator = countedFor(stored);
    vl_user_usage::Payers paid = before.paid;
    paid.erase(creator);
    int32_t status = kSuccess;
    if (delta > 0) {
        // A growth is paid for by whoever made it, so that no one spends another's room by
        // growing what that other made; the service's own managers grow a record for its
        // creator, and are never refused.
        const bool byPeer = !isSuperuser(token) && token.getUserId() > 0;
        const int32_t user = byPeer ? token.getUserId() : creator;
        if (user > 0) {
            status = addRecordBytes(user, delta, byPeer ? bound : -1, path, txn);
            if (status == kSuccess && user != creator) {
                paid[user] += delta;
            }
        }
    } else if (delta < 0) {
        status = giveBackRecordBytes(-delta, paid, creator, path, txn);
    }
    if (status != kSuccess || gone || vl_user_usage::holdsPaidBy(stored, paid)) {
        return status;
    }
    vl_user_usage::putPaidBy(stored, paid);
    return writeRecord(path, stored, txn.get()) == 0 ? kSuccess : kFailure;
}

int32_t VlLocalVolume::giveBackRecordBytes(int64_t bytes, vl_user_usage::Payers& paid,
                                           int32_t creator, const VlPath& path, Transaction& txn) {
    // What others paid goes back before the creator's share, the largest payer's first: the
    // account then needs no history (one entry per payer, however many saves grew the record)
    // and the order does not depend on the order of the saves.
    while (bytes > 0 && !paid.empty()) {
        const auto largest =
            std::max_element(paid.begin(), paid.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        const int64_t back = std::min(bytes, largest->second);
        const int32_t status = addRecordBytes(largest->first, -back, -1, path, txn);
        if (status != kSuccess) {
            return status;
        }
        bytes -= back;
        largest->second -= back;
        if (largest->second == 0) {
            paid.erase(largest);
        }
    }
    if (bytes > 0 && creator > 0) {
        return addRecordBytes(creator, -bytes, -1, path, txn);
    }
    return kSuccess;
}

int32_t VlLocalVolume::addRecordBytes(int32_t user, int64_t delta, int64_t bound,
                                      const VlPath& path, Transaction& txn) {
    const VlPath counted = vl_user_usage::recordBytesPath(user);
    std::unique_ptr<VlRecord> usage;
    const int32_t read = readRecord(counted, txn.get(), usage);
    if (read != kSuccess && read != kNotFound) {
        return kFailure;
    }
    const int64_t held = usage ? vl_user_usage::bytesOf(*usage) : 0;
    const int64_t after = std::max<int64_t>(held + delta, 0);
    if (bound >= 0 && delta > 0 && after > bound) {
        VL_LOG(volumeLog(), kLogInfo,
               u"UserId:" << user << u", records of " << held << u" bytes and " << delta
                          << u" more would pass the bound of " << bound
                          << u" bytes: save refused at " << path.getText());
        return kOverBound;
    }
    VlRecord record = vl_user_usage::recordBytesRecord(user, after);
    return writeRecord(counted, record, txn.get()) == 0 ? kSuccess : kFailure;
}

bool VlLocalVolume::shrinkToTombstone(VlRecord& record) {
    const VlPath path = VlDatastoreObject::getPath(record);
    if (vl_rights_records::isAclPlace(path) || record.getObjectType().isA(u"VlAcl")) {
        return false;
    }
    // Below the top level nothing is kept as it was: a sub-record keeps its fields (a loader
    // may require them), each emptied.
    std::function<bool(VlRecord&, int)> shrink = [&shrink](VlRecord& level, int depth) {
        if (depth > VlRecord::kMaxDropDepth) {
            return false;
        }
        bool changed = false;
        for (uint32_t i = 0; i < level.fieldCount(); ++i) {
            VlRecordField field = level.getFieldAt(i);
            if (depth == 0 && keptInTombstone(field.getName())) {
                continue;
            }
            const bool holdsRecord = field.editRecord([&](VlRecord& inner) {
                const bool cut = shrink(inner, depth + 1);
                changed |= cut;
                return cut;
            });
            if (!holdsRecord) {
                changed |= emptyValue(field);
            }
        }
        return changed;
    };
    return shrink(record, 0);
}

void VlLocalVolume::countStoredUsage() {
    std::unique_ptr<VlRecord> mark;
    const int32_t read = readRecord(vl_user_usage::countedMarkPath(), nullptr, mark);
    if (read != kNotFound && (read != kSuccess || vl_user_usage::isCurrentMark(*mark))) {
        return;  // counted already (or unreadable: tried again at the next start)
    }
    VL_LOG(volumeLog(), kLogInfo, u"counting what the records of each user hold in the store");
    VlQuery query(nullptr);
    query.setName(u"countStoredUsage");
    query.setPath(VlDsIdManager::instance().getPrefix());
    query.setTests(VlObjectType(u"VlDatastoreObject"), nullptr, VlQuery::TestSpec::kNoLimit, 0);
    query.setNotifyMask(VlQuery::kNotifyLive | VlQuery::kNotifyExecuteDeleted);
    UsageEvidence evidence;
    try {
        if (m_database->executeQuery(query, evidence) != 0) {
            VL_LOG_AT(volumeLog(), kLogError, u"could not read the store to count its usage");
            return;
        }
    } catch (const VlException& e) {
        VL_LOG_AT(volumeLog(), kLogError, u"could not read the store to count its usage: " << e);
        return;
    }
    // Tombstones of removals made before they were cut are cut now, a batch per transaction.
    constexpr size_t kBatch = 500;
    size_t cut = 0;
    for (size_t first = 0; first < evidence.tombstones.size(); first += kBatch) {
        const std::unique_ptr<Transaction> txn = beginTransaction();
        if (!txn) {
            return;
        }
        const size_t end = std::min(first + kBatch, evidence.tombstones.size());
        for (size_t i = first; i < end; ++i) {
            const VlPath& path = evidence.tombstones[i];
            std::unique_ptr<VlRecord> record;
            if (readRecord(path, txn->get(), record) != kSuccess) {
                return;
            }
            if (shrinkToTombstone(*record)) {
                if (writeRecord(path, *record, txn->get()) != 0) {
                    return;
                }
                ++cut;
            }
            countRecord(*record, evidence.bytes);
        }
        if (txn->commit() != 0) {
            VL_LOG_AT(volumeLog(), kLogError, u"could not cut the store's tombstones");
            return;
        }
    }
    const std::unique_ptr<Transaction> txn = beginTransaction();
    if (!txn) {
        return;
    }
    for (const int32_t user : evidence.counted) {
        if (user > 0) {
            evidence.bytes.emplace(user, 0);  // a count whose records are gone
        }
    }
    for (const auto& [user, bytes] : evidence.bytes) {
        VlRecord record = vl_user_usage::recordBytesRecord(user, bytes);
        if (writeRecord(vl_user_usage::recordBytesPath(user), record, txn->get()) != 0) {
            return;
        }
    }
    for (const int32_t bucket : evidence.metrics) {
        const VlPath path = VlDsIdManager::instance().getQuotaDsId(bucket);
        std::unique_ptr<VlRecord> stored;
        if (readRecord(path, txn->get(), stored) != kSuccess) {
            return;
        }
        VlResourceMetrics metrics;
        try {
            metrics.takeRecord(std::make_unique<VlRecord>(*stored));
        } catch (const VlException&) {
            continue;  // no quota to count against: logged where it was raised
        }
        const vl_quota::Usage& held = evidence.usage[bucket];
        for (int32_t type = 1; type < vl_quota::kResourceCount; ++type) {
            const int64_t delta = held[static_cast<size_t>(type)] - metrics.getUsage(type);
            if (delta != 0) {
                VlResourceMetrics::addUsageToRecord(*stored, type, delta);
            }
        }
        if (writeRecord(path, *stored, txn->get()) != 0) {
            return;
        }
    }
    VlRecord done = vl_user_usage::countedMarkRecord();
    if (writeRecord(vl_user_usage::countedMarkPath(), done, txn->get()) != 0 ||
        txn->commit() != 0) {
        VL_LOG_AT(volumeLog(), kLogError, u"could not record the store's counted usage");
        return;
    }
    VL_LOG(volumeLog(), kLogInfo,
           u"counted the records of " << evidence.bytes.size() << u" users and the files of "
                                      << evidence.metrics.size() << u"; " << cut
                                      << u" tombstones cut");
}
