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

// A field a tombstone keeps as it was, when its value is of the kind the store gives it: any
// other value is the saver's choice (a text of megabytes under a name the store reads as a
// number), cut as any other field is.
struct Kept {
    const char* name;
    int kind;
};

// What finds the tombstone (path, change id), says it is gone, decides who may read it
// (creator, flags, memberships), and the store's own bookkeeping. The local identifier is no
// field of a serving store's, so it is not among them.
constexpr Kept kTombstoneKeeps[] = {
    {"p", vl_record::kKindPath},  {"ch", vl_record::kKindInt},   {"d", vl_record::kKindBool},
    {"cr", vl_record::kKindUInt}, {"f", vl_record::kKindUInt},   {"fs", vl_record::kKindBool},
    {"tc", vl_record::kKindTime}, {"rsch", vl_record::kKindInt},
};
// The store's own accounts of who paid for what the tombstone still holds.
constexpr const char* kAccounts[] = {vl_user_usage::kPaidByField, vl_user_usage::kPaidKeptField};
// Of each membership, what says where the record showed (and all its loader reads): anything
// else a writer put there goes with the record.
constexpr Kept kMembershipKeeps[] = {{"vn", vl_record::kKindString},
                                     {"vp", vl_record::kKindPath},
                                     {"rank", vl_record::kKindUInt},
                                     {"rm", vl_record::kKindBool},
                                     {"rmch", vl_record::kKindInt}};
constexpr const char* kMemberships = "vm";

template <size_t N>
bool named(const char* name, const char* const (&names)[N]) {
    return std::any_of(std::begin(names), std::end(names),
                       [name](const char* kept) { return std::strcmp(name, kept) == 0; });
}

template <size_t N>
bool keptAsItIs(const VlRecordField& field, const Kept (&keeps)[N]) {
    const char* name = field.getName();
    const int kind = field.getType();
    return std::any_of(std::begin(keeps), std::end(keeps), [name, kind](const Kept& kept) {
        return std::strcmp(name, kept.name) == 0 && kind == kept.kind;
    });
}

bool keptInTombstone(const VlRecordField& field) {
    return keptAsItIs(field, kTombstoneKeeps) || named(field.getName(), kAccounts);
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

// Cuts each membership of a "vm" record to what a tombstone keeps of it; true when anything went.
bool cutMemberships(VlRecord& memberships) {
    bool changed = false;
    for (uint32_t i = 0; i < memberships.fieldCount(); ++i) {
        VlRecordField entry = memberships.getFieldAt(i);
        const bool holdsRecord = entry.editRecord([&changed](VlRecord& membership) {
            std::vector<std::string> extra;
            for (uint32_t j = 0; j < membership.fieldCount(); ++j) {
                const VlRecordField field = membership.getFieldAt(j);
                if (!keptAsItIs(field, kMembershipKeeps)) {
                    extra.emplace_back(field.getName());
                }
            }
            for (const std::string& name : extra) {
                membership.removeField(name.c_str());
            }
            changed |= !extra.empty();
            return !extra.empty();
        });
        if (!holdsRecord) {
            changed |= emptyValue(entry);
        }
    }
    return changed;
}

// Takes `bytes` off the payers of `pool`, the largest payer first (so that an account needs no
// history and its order does not depend on the order of the saves); what they did not hold is
// the creator's to give up.
void takeFromPayers(int64_t bytes, vl_user_usage::Payers& pool) {
    while (bytes > 0 && !pool.empty()) {
        const auto largest =
            std::max_element(pool.begin(), pool.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        const int64_t back = std::min(bytes, largest->second);
        bytes -= back;
        largest->second -= back;
        if (largest->second == 0) {
            pool.erase(largest);
        }
    }
}

int64_t sumOf(const vl_user_usage::Payers& payers) {
    int64_t sum = 0;
    for (const auto& entry : payers) {
        sum += entry.second;
    }
    return sum;
}

// Adds `bytes` to the payers' shares in `kept`, each up to what she paid in all (`paid`), the
// one with the most left outside `kept` first.
void keepWithPayers(int64_t bytes, const vl_user_usage::Payers& paid, vl_user_usage::Payers& kept) {
    vl_user_usage::Payers room;
    for (const auto& [user, bytesPaid] : paid) {
        const auto in = kept.find(user);
        const int64_t left = bytesPaid - (in == kept.end() ? 0 : in->second);
        if (left > 0) {
            room[user] = left;
        }
    }
    while (bytes > 0 && !room.empty()) {
        const auto largest =
            std::max_element(room.begin(), room.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
        const int64_t taken = std::min(bytes, largest->second);
        kept[largest->first] += taken;
        bytes -= taken;
        room.erase(largest);
    }
}

// A pool of `delta` bytes more (the saver's, unless she is its creator, whose share is what the
// payers do not hold) or fewer (given back by its payers first).
void movePool(int64_t delta, int32_t saver, int32_t creator, vl_user_usage::Payers& pool) {
    if (delta > 0 && saver > 0 && saver != creator) {
        pool[saver] += delta;
    } else if (delta < 0) {
        takeFromPayers(-delta, pool);
    }
}

// The payers' shares of the two parts of a record of `size` bytes, `keptSize` of them in its
// tombstone form, made to fit them: what the payers hold of the rest beyond its size lies in the
// kept part (an account from before the parts were told apart holds all of a payer's there),
// and what they hold of that beyond its size, the largest payer's first, was never stored.
void fitParts(int64_t size, int64_t keptSize, vl_user_usage::Payers& kept,
              vl_user_usage::Payers& rest) {
    vl_user_usage::Payers moved = rest;
    takeFromPayers(sumOf(rest) - (size - keptSize), rest);
    for (const auto& [user, bytes] : moved) {
        const auto left = rest.find(user);
        const int64_t shifted = bytes - (left == rest.end() ? 0 : left->second);
        if (shifted > 0) {
            kept[user] += shifted;
        }
    }
    takeFromPayers(sumOf(kept) - keptSize, kept);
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
        bytes[creator] += std::max<int64_t>(charge.size - byOthers, 0);
    }
}

// A tombstone just cut holds no more for its payers than it is: what they paid beyond that
// goes back to them, the largest payer first. True when its accounts changed.
bool fitAccounts(VlRecord& tombstone) {
    const int64_t size = vl_user_usage::chargedSize(tombstone);
    vl_user_usage::Payers paid = vl_user_usage::paidBy(tombstone);
    vl_user_usage::Payers kept = vl_user_usage::paidBy(tombstone, vl_user_usage::kPaidKeptField);
    takeFromPayers(sumOf(paid) - size, paid);
    takeFromPayers(sumOf(kept) - size, kept);
    if (vl_user_usage::holdsPaidBy(tombstone, paid) &&
        vl_user_usage::holdsPaidBy(tombstone, kept, vl_user_usage::kPaidKeptField)) {
        return false;
    }
    vl_user_usage::putPaidBy(tombstone, paid);
    vl_user_usage::putPaidBy(tombstone, kept, vl_user_usage::kPaidKeptField);
    return true;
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

int64_t VlLocalVolume::tombstoneSize(const VlRecord& record) {
    VlRecord tombstone(record);  // shares the bytes until the cut
    shrinkToTombstone(tombstone);
    tombstone.serialize();
    return storedSize(tombstone);
}

VlLocalVolume::RecordCharge VlLocalVolume::chargeOf(const VlRecord& stored) {
    RecordCharge charge;
    charge.size = storedSize(stored);
    charge.paid = vl_user_usage::paidBy(stored);
    // Never more of a payer's in the tombstone than she paid in all.
    for (const auto& [user, bytes] : vl_user_usage::paidBy(stored, vl_user_usage::kPaidKeptField)) {
        const auto paid = charge.paid.find(user);
        if (paid != charge.paid.end()) {
            charge.kept[user] = std::min(bytes, paid->second);
        }
    }
    return charge;
}

VlLocalVolume::RecordCharge VlLocalVolume::chargeBeforeSave(const VlAuthToken& token,
                                                            const VlRecord& stored) const {
    RecordCharge charge = chargeOf(stored);
    if (!m_bServer.load() || VlQuotaManager::instance().getRecordBytesBound() < 0) {
        return charge;
    }
    const bool byPeer = !isSuperuser(token) && token.getUserId() > 0;
    const int32_t creator = countedFor(stored);
    vl_user_usage::Payers others = charge.paid;
    others.erase(creator);
    if (!others.empty() || (byPeer && token.getUserId() != creator)) {
        charge.keptSize = tombstoneSize(stored);
    }
    return charge;
}

void VlLocalVolume::settleAccounts(const RecordCharge& before, const VlRecord& stored,
                                   int32_t creator, int32_t saver, bool gone,
                                   vl_user_usage::Payers& paid, vl_user_usage::Payers& kept) {
    paid = before.paid;
    kept = before.kept;
    paid.erase(creator);
    kept.erase(creator);
    if (gone) {
        paid.clear();
        kept.clear();
        return;
    }
    const int64_t size = storedSize(stored);
    if (VlDatastoreObject::isDeleted(stored)) {
        // Removed: the tombstone keeps what each paid of its form, no more than it holds. What
        // it holds beyond that is its creator's only as far as she paid for the record: the rest
        // stays with those who paid for it, so that no one is counted a tombstone of a record
        // another paid for.
        takeFromPayers(sumOf(kept) - size, kept);
        const int64_t byCreator = std::max<int64_t>(before.size - sumOf(paid), 0);
        keepWithPayers(size - sumOf(kept) - byCreator, paid, kept);
        paid = kept;
        return;
    }
    if (before.keptSize < 0) {
        // One part: the whole record.
        movePool(size - before.size, saver, creator, paid);
        for (auto it = kept.begin(); it != kept.end();) {
            const auto left = paid.find(it->first);
            it->second = left == paid.end() ? 0 : std::min(it->second, left->second);
            it = it->second > 0 ? std::next(it) : kept.erase(it);
        }
        return;
    }
    vl_user_usage::Payers rest;
    for (const auto& [user, bytes] : paid) {
        const auto inKept = kept.find(user);
        const int64_t outside = bytes - (inKept == kept.end() ? 0 : inKept->second);
        if (outside > 0) {
            rest[user] = outside;
        }
    }
    fitParts(before.size, before.keptSize, kept, rest);
    const int64_t keptSize = tombstoneSize(stored);
    movePool(keptSize - before.keptSize, saver, creator, kept);
    movePool((size - keptSize) - (before.size - before.keptSize), saver, creator, rest);
    fitParts(size, keptSize, kept, rest);
    paid = kept;
    for (const auto& [user, bytes] : rest) {
        paid[user] += bytes;
    }
}

int32_t VlLocalVolume::moveRecordBytes(const RecordCharge& before, int64_t size,
                                       const vl_user_usage::Payers& paid, int32_t creator,
                                       int32_t peerSaver, bool removal, int64_t bound,
                                       const VlPath& path, Transaction& txn) {
    std::map<int32_t, int64_t> moved;
    int64_t othersBefore = 0;
    for (const auto& [user, bytes] : before.paid) {
        if (user != creator) {
            moved[user] -= bytes;
            othersBefore += bytes;
        }
    }
    int64_t othersAfter = 0;
    for (const auto& [user, bytes] : paid) {
        moved[user] += bytes;
        othersAfter += bytes;
    }
    if (creator > 0) {
        moved[creator] += (size - othersAfter) - (before.size - othersBefore);
    }
    // What goes back first: a user whose share moves from one part to the other is never
    // refused for the bytes she gives up in the same save.
    for (const bool back : {true, false}) {
        for (const auto& [user, delta] : moved) {
            if (user <= 0 || delta == 0 || (delta < 0) != back) {
                continue;
            }
            // Whoever a peer's save counts more to is held to her bound, the saver or not; a
            // removal is refused for no one's but the remover's (what it leaves another is at
            // most the few bytes its tombstone gained over what she paid).
            const bool bounded = peerSaver > 0 && (user == peerSaver || !removal);
            const int32_t status = addRecordBytes(user, delta, bounded ? bound : -1, path, txn);
            if (status != kSuccess) {
                return status;
            }
        }
    }
    return kSuccess;
}

int32_t VlLocalVolume::chargeRecordBytes(const VlAuthToken& token, VlRecord& stored,
                                         const RecordCharge& before, bool gone, Transaction& txn) {
    if (!m_bServer.load()) {
        return kSuccess;
    }
    const int64_t bound = VlQuotaManager::instance().getRecordBytesBound();
    const VlPath path = VlDatastoreObject::getPath(stored);
    const int32_t creator = countedFor(stored);
    // The accounts are the store's: they follow from the ones stored before, whatever the save
    // brought under their names (unbounded, nothing is counted and they stay as they were).
    vl_user_usage::Payers paid = before.paid;
    vl_user_usage::Payers kept = before.kept;
    paid.erase(creator);
    kept.erase(creator);
    int32_t status = kSuccess;
    if (bound >= 0) {
        // A growth is paid for by whoever made it, so that no one spends another's room by
        // growing what that other made; the service's own managers grow a record for its
        // creator, and are never refused.
        const bool byPeer = !isSuperuser(token) && token.getUserId() > 0;
        const int32_t saver = byPeer ? token.getUserId() : creator;
        settleAccounts(before, stored, creator, saver, gone, paid, kept);
        status = moveRecordBytes(before, gone ? 0 : storedSize(stored), paid, creator,
                                 byPeer ? saver : -1, gone || VlDatastoreObject::isDeleted(stored),
                                 bound, path, txn);
    }
    if (status != kSuccess || gone ||
        (vl_user_usage::holdsPaidBy(stored, paid) &&
         vl_user_usage::holdsPaidBy(stored, kept, vl_user_usage::kPaidKeptField))) {
        return status;
    }
    vl_user_usage::putPaidBy(stored, paid);
    vl_user_usage::putPaidBy(stored, kept, vl_user_usage::kPaidKeptField);
    return writeRecord(path, stored, txn.get()) == 0 ? kSuccess : kFailure;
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
            if (depth == 0 && std::strcmp(field.getName(), kMemberships) == 0) {
                const bool holdsRecord = field.editRecord([&changed](VlRecord& memberships) {
                    const bool cut = cutMemberships(memberships);
                    changed |= cut;
                    return cut;
                });
                if (!holdsRecord) {
                    changed |= emptyValue(field);
                }
                continue;
            }
            if (depth == 0 && keptInTombstone(field)) {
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
                record->serialize();
                fitAccounts(*record);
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
