/*
 * Accounts for the bytes users are charged for. A record can carry an account of its payers, a
 * subrecord with one entry per user id, which is read leniently, rewritten whole, and checked
 * strictly against an expected set of payers. The charged size of a record leaves these accounts
 * out. Totals and marks live in separate local-only records under the root working DsId, whose
 * paths and common form are built here; the volume id owner records use the same form.
 */
#include "datastore/volume/vl_user_usage.h"

#include <string>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/object/vl_datastore_object.h"
#include "framework/base/vl_exception.h"
#include "framework/record/vl_record_exchange.h"
#include "framework/text/vl_text_encoding.h"

namespace vl_user_usage {

namespace {

constexpr const char16_t* kRecordBytesType = u"VlRecordBytes.VlDatastoreObject";
// Flags of a record that is never synced (local only).
constexpr uint32_t kLocalOnly = 12;

constexpr const char16_t* kCountedType = u"VlUsageCounted.VlDatastoreObject";
constexpr const char16_t* kRecordBytesName = u"rec_bytes_";

VlPath inRoot(const std::u16string& name, int32_t user) {
    return rootPath(name + osUtf8ToWide(std::to_string(user)));
}

// A payer's user id from her entry's name: decimal digits, 1 to INT32_MAX; -1 for any other.
int32_t payerOf(const char* name) {
    // The 64-bit total and the check before each step keep this from overflowing. For "2147483648"
    // the total before the last digit is 214748364, just within INT32_MAX / 10, so the digit is
    // added and the range check at the end refuses the result. An empty name ends as 0 and is
    // refused there too.
    int64_t user = 0;
    for (const char* digit = name; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9' || user > INT32_MAX / 10) {
            return -1;
        }
        user = user * 10 + (*digit - '0');
    }
    return user >= 1 && user <= INT32_MAX ? static_cast<int32_t>(user) : -1;
}

}  // namespace

// Reads what it can: entries with a bad name, no integer value or a count of zero or less are
// skipped, and the rest still count. If walking the record throws, the entries gathered so far are
// dropped as well, so a caller gets no half-read account.
Payers paidBy(const VlRecord& record, const char* name) {
    Payers payers;
    try {
        VlRecord account(VlRecord::kUnbound);
        const VlRecordField field = record.isBound() ? record.getField(name) : VlRecordField();
        if (!field.isValid() || !field.openSubrecord(account)) {
            return payers;
        }
        for (uint32_t i = 0; i < account.fieldCount(); ++i) {
            const VlRecordField entry = account.getFieldAt(i);
            const int32_t user = payerOf(entry.getName());
            int64_t bytes = 0;
            if (user > 0 && entry.getInt64(bytes) && bytes > 0) {
                // Leading zeros are accepted, so "7" and "07" are the same payer and the later
                // entry replaces the earlier one.
                payers[user] = bytes;
            }
        }
    } catch (const VlException&) {
        payers.clear();  // a record that cannot be walked is its creator's alone
    }
    return payers;
}

// Replaces the whole account instead of merging into it. With no payers the field is left out
// altogether, the form holdsPaidBy expects for an empty set.
void putPaidBy(VlRecord& record, const Payers& payers, const char* name) {
    record.removeField(name);  // no entry of a payer paid back stays below
    if (payers.empty()) {
        return;
    }
    VlRecord account;
    for (const auto& [user, bytes] : payers) {
        account.getOrCreateField(std::to_string(user)).setInt64(bytes);
    }
    record.getOrCreateField(name).setSubrecord(account, vl_record::kFlagLocal);
}

// Tells whether the field is already in the form putPaidBy would write for these payers, not
// merely whether paidBy would read the same amounts. A different flag, a typed subrecord or an
// extra entry makes it false, and so does an account that is present when there are no payers.
bool holdsPaidBy(const VlRecord& record, const Payers& payers, const char* name) {
    try {
        const VlRecordField field = record.getField(name);
        if (!field.isValid()) {
            return payers.empty();
        }
        VlRecord account(VlRecord::kUnbound);
        if (payers.empty() || field.getFlags() != vl_record::kFlagLocal ||
            !field.openSubrecord(account) || !account.getObjectType().getText().empty() ||
            account.fieldCount() != payers.size()) {
            return false;
        }
        for (uint32_t i = 0; i < account.fieldCount(); ++i) {
            const VlRecordField entry = account.getFieldAt(i);
            const auto payer = payers.find(payerOf(entry.getName()));
            int64_t bytes = 0;
            // Comparing the name with the number written out again refuses "07" for payer 7, which
            // payerOf alone would accept.
            if (payer == payers.end() || std::to_string(payer->first) != entry.getName() ||
                entry.getType() != vl_record::kKindInt || !entry.getInt64(bytes) ||
                bytes != payer->second) {
                return false;
            }
        }
        return true;
    } catch (const VlException&) {
        return false;
    }
}

// Leaves both payer accounts out of the measure, so that noting who paid does not itself change
// the size charged. A record with neither field is measured by its stored buffer, without a copy;
// one with no buffer counts as 0.
int64_t chargedSize(const VlRecord& record) {
    const VlContigBufPtr& buffer = record.getBuffer();
    const int64_t stored = buffer ? static_cast<int64_t>(buffer->size()) : 0;
    try {
        if (!record.isBound() || (!record.getField(kPaidByField).isValid() &&
                                  !record.getField(kPaidKeptField).isValid())) {
            return stored;
        }
        VlRecord without(record);
        without.removeField(kPaidByField);
        without.removeField(kPaidKeptField);
        // The size is taken from the buffer after this call, so that it reflects the two removals.
        without.serialize();
        return static_cast<int64_t>(without.getBuffer()->size());
    } catch (const VlException&) {
        return stored;  // a record that cannot be walked is measured as it is stored
    }
}

VlPath rootPath(const std::u16string& name) {
    return VlPath(VlDsIdManager::instance().getRootWorkingDsId().getText() + u"/" + name);
}

// The object supplies the path and flags fields; the type is set last, on the record taken from
// it, so that the record carries the caller's type chain.
VlRecord bookkeepingRecord(const VlPath& path, const char16_t* type) {
    VlDatastoreObject object;
    object.setPath(path);
    object.setFlags(kLocalOnly);
    VlRecord record(object.getRecord());
    record.setObjectType(VlObjectType(type), true);
    return record;
}

VlPath recordBytesPath(int32_t user) {
    return inRoot(kRecordBytesName, user);
}

VlRecord recordBytesRecord(int32_t user, int64_t bytes) {
    VlRecord record = bookkeepingRecord(recordBytesPath(user), kRecordBytesType);
    record.getOrCreateField("bytes").setInt64(bytes);
    return record;
}

bool isRecordBytesPath(const VlPath& path) {
    const std::u16string prefix = rootPath(kRecordBytesName).getText();
    // Only the beginning of the text is compared: whatever follows "rec_bytes_" is accepted,
    // digits or not, and a path shorter than the prefix does not match.
    return path.getText().compare(0, prefix.size(), prefix) == 0;
}

VlPath countedMarkPath() {
    return rootPath(u"usage_counted");
}

VlRecord countedMarkRecord() {
    VlRecord record = bookkeepingRecord(countedMarkPath(), kCountedType);
    record.getOrCreateField("version").setUInt32(kCountedVersion);
    return record;
}

// Only an equal version counts, so changing kCountedVersion makes every mark stored under another
// version stale, as is a mark without the field.
bool isCurrentMark(const VlRecord& mark) {
    uint32_t version = 0;
    return VlRecordExchangeT::read(mark, "version", version) == VlRecordExchangeT::kRead &&
           version == kCountedVersion;
}

// A record without a readable count gives 0, which a caller cannot tell from a stored 0.
int64_t bytesOf(const VlRecord& record) {
    int64_t bytes = 0;
    if (VlRecordExchangeT::read(record, "bytes", bytes) != VlRecordExchangeT::kRead) {
        return 0;
    }
    return bytes;
}

VlPath volumeIdsPath(int32_t user, uint64_t period) {
    // The underscore keeps user and period apart: user 1 in period 23 gets "vol_ids_1_23" and user
    // 12 in period 3 gets "vol_ids_12_3", which would otherwise be the same name.
    return VlPath(inRoot(u"vol_ids_", user).getText() + u"_" +
                  osUtf8ToWide(std::to_string(period)));
}

}  // namespace vl_user_usage
