/*
 * Moves datastore objects between their members and the records that hold them. A taken record
 * stays with the object, possibly packed, and later saves write into it, so a packed one is
 * unpacked first. Copies go through a record too: the source saves itself, the record's type
 * selects a factory, and the new object loads from its own copy of the record. The static
 * accessors at the end work on a bare record without creating an object.
 */
#include "datastore/object/vl_datastore_object.h"

#include "datastore/dsid/vl_ds_id.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/object/vl_packed_record.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record.h"
#include "framework/record/vl_record_exchange.h"

using vl_record::kFlagLocal;
using vl_record::kKeepFlags;
using X = VlRecordExchangeT;

VL_REGISTER_OBJECT(VlDatastoreObject, VlObject);

namespace {

VlLogger* objectLog() {
    static VlLogger* const s_log =
        VlLogManager::instance().getLogger(u"datastore.datastore_object");
    return s_log;
}

[[noreturn]] void lookupFailed(const char* key) {
    VlLogMsg text;
    text << u"field lookup failed: " << key;
    VL_THROW(objectLog(), VlRecordException(text.str()));
}

}  // namespace

VlDatastoreObject::VlDatastoreObject() = default;

VlDatastoreObject::~VlDatastoreObject() = default;

void VlDatastoreObject::takeRecord(VlRecord* record) {
    // Resetting to the pointer already held would delete the record about to be loaded, so passing
    // the object's own record just reloads it.
    if (record != m_record.get()) {
        m_record.reset(record);
    }
    m_packedRecord.reset();
    // A null record only empties the cache: the members keep their values, and the next getRecord
    // saves them into a new record.
    if (m_record) {
        load(*m_record);
    }
}

void VlDatastoreObject::takeRecord(std::unique_ptr<VlRecord> record) {
    takeRecord(record.release());
}

void VlDatastoreObject::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    X::exchangePathP(m_path, ex);
    X::exchangeString("dn", m_strDisplayName, ex);
    X::exchange("ch", m_iChangeId, ex);
    X::exchangeBool("d", m_bDeleted, ex);
    exchangeMemberships(ex);
    X::exchangeWithDefault("rsch", m_iRsch, 0, kFlagLocal, ex);
    X::exchangeWithDefault("tc", m_creationTime, VlTimestamp{}, kFlagLocal, ex);
    X::exchangeWithDefault("f", m_iFlags, kDefaultFlags, kKeepFlags, ex);
    // The creator is kept in an unsigned field: -1 is stored with all 32 bits set.
    uint32_t creator = static_cast<uint32_t>(m_iCreator);
    X::exchangeWithDefault("cr", creator, static_cast<uint32_t>(kNoCreator), kKeepFlags, ex);
    m_iCreator = static_cast<int32_t>(creator);
    X::exchangeOptionalBool("fs", m_bFs, false, kFlagLocal, ex);
    X::exchangeWithDefault("lid", m_strLid, u"", kFlagLocal, ex);
}

VlRecord& VlDatastoreObject::getRecord() {
    if (!m_record) {
        m_record = m_packedRecord ? m_packedRecord->unpack() : std::make_unique<VlRecord>();
        // The save below makes the packed form out of date, and at most one of the two may be set.
        m_packedRecord.reset();
    }
    save(*m_record);
    return *m_record;
}

// getRecord makes sure there is a record and saves the members into it before it is handed over. A
// later getRecord starts from an empty record, so fields the class does not know are then gone
// from this object.
std::unique_ptr<VlRecord> VlDatastoreObject::releaseRecord() {
    getRecord();
    return std::move(m_record);
}

// Packs the record as it stands, without saving the members first; newer member values reach it at
// the next getRecord. Also answers true when the record was packed already, and false when the
// object has no record.
bool VlDatastoreObject::packRecord() {
    if (m_record) {
        m_packedRecord = VlPackedRecord::pack(*m_record);
        if (m_packedRecord) {
            m_record.reset();
        }
    }
    return m_packedRecord != nullptr;
}

std::unique_ptr<VlDatastoreObject> VlDatastoreObject::createFromRecord(const VlRecord* record) {
    if (record == nullptr) {
        return nullptr;
    }
    const VlObjectFactory& factory =
        VlObjectManager::instance().findFactory(record->getObjectType());
    std::unique_ptr<VlObject> created = factory.create();
    auto* object = dynamic_cast<VlDatastoreObject*>(created.get());
    if (object == nullptr) {
        VL_LOG(objectLog(), kLogDebug1,
               u"not a datastore object: " << record->getObjectType().getText());
        return nullptr;  // the created object goes with `created`
    }
    // No step that can throw lies between this release and the new owner below, so a failing load
    // still frees the object.
    created.release();
    std::unique_ptr<VlDatastoreObject> result(object);
    // The copy shares the record's bytes until one side changes.
    result->takeRecord(std::make_unique<VlRecord>(*record));
    return result;
}

std::unique_ptr<VlDatastoreObject> VlDatastoreObject::createFromRecord(
    std::unique_ptr<VlRecord> record) {
    return createFromRecord(record.get());
}

// Member changes not yet saved reach the copy, because getRecord first writes them into this
// object's record.
std::unique_ptr<VlDatastoreObject> VlDatastoreObject::clone() {
    return createFromRecord(&getRecord());
}

// More than a read: getRecord saves the members into the cached record and unpacks it if it was
// packed.
std::u16string VlDatastoreObject::toString(VlDatastoreObject* object) {
    if (object == nullptr) {
        return u"null";
    }
    std::u16string text;
    object->getRecord().dump(text);
    return text;
}

void VlDatastoreObject::setObjDsId(const std::u16string* name, const VlPath& dsid) {
    m_path = VlDsIdManager::instance().getObjDsId(VlDsId::getBucketId(dsid), name);
}

void VlDatastoreObject::setUserData(std::unique_ptr<VlDatastoreObjectUserData> userData) {
    m_userData = std::move(userData);
}

VlPath VlDatastoreObject::getPath(const VlRecord& record) {
    VlPath path;
    if (X::read(record, "p", path) != X::kRead) {
        lookupFailed("p");
    }
    return path;
}

bool VlDatastoreObject::isDeleted(const VlRecord& record) {
    bool deleted = false;
    if (X::read(record, "d", deleted) != X::kRead) {
        lookupFailed("d");
    }
    return deleted;
}

int64_t VlDatastoreObject::getChangeId(const VlRecord& record, bool* found) {
    int64_t changeId = 0;
    const bool present = X::read(record, "ch", changeId) == X::kRead;
    if (found != nullptr) {
        *found = present;
    } else if (!present) {
        lookupFailed("ch");
    }
    return changeId;
}

uint32_t VlDatastoreObject::getFlags(const VlRecord& record) {
    uint32_t flags = 0;
    return X::read(record, "f", flags) == X::kRead ? flags : kDefaultFlags;
}

int64_t VlDatastoreObject::getRsch(const VlRecord& record) {
    int64_t rsch = 0;
    X::read(record, "rsch", rsch);
    return rsch;
}

// Uses the same key, default and local flag as the object's own exchange, so a change to either
// place must be made in both.
void VlDatastoreObject::setRsch(VlRecord& record, int64_t rsch) {
    VlRecordExchange ex{&record, VlRecordExchange::kSave};
    X::exchangeWithDefault("rsch", rsch, 0, kFlagLocal, ex);
}

void VlDatastoreObject::setFs(VlRecord& record, bool inSync) {
    VlRecordExchange ex{&record, VlRecordExchange::kSave};
    X::exchangeOptionalBool("fs", inSync, false, kFlagLocal, ex);
}

void VlDatastoreObject::putPath(VlRecord& record, const VlPath& path) {
    record.getOrCreateField("p").setPath(path, kKeepFlags);
}
