/*
 * Maintains two kinds of secondary btree beside the primary and turns a query into an ordered walk
 * over one of them. Once open() has associated an index, Berkeley DB calls getKeyCallback, which
 * rebuilds the record and asks the subclass's makeKey for its key. For a query, createIterator
 * opens cursors on the secondary, so open() must have succeeded first; position() then finds the
 * start, and placeOf and shouldSkip judge the entries met. The walks of a query with several types
 * share one set of primary keys, which also passes from one paged run to the next.
 */
#include "datastore/bdb/vl_bdb_index.h"

#include <db_cxx.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "datastore/bdb/vl_bdb_env.h"
#include "datastore/bdb/vl_bdb_exception.h"
#include "datastore/bdb/vl_bdb_keys.h"
#include "datastore/bdb/vl_bdb_log.h"
#include "datastore/db/vl_database.h"
#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/object/vl_datastore_object.h"
#include "datastore/query/vl_query.h"
#include "framework/buffer/vl_contig_buf.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"

namespace {

void throwOnFailure(int rc) {
    if (rc != 0) {
        VL_THROW(bdbIndexLog(), VlBdbException(rc));
    }
}

}  // namespace

// ---- VlBdbIndex --------------------------------------------------------------------------------

std::unique_ptr<VlBdbIndex> VlBdbIndex::create(int32_t type, std::string name) {
    switch (type) {
        case VlDatabase::kChangeIdIndex:
            return std::make_unique<VlBdbChangeIdIndex>(std::move(name));
        case VlDatabase::kUserTypeIndex:
            return std::make_unique<VlBdbUserIdObjectTypeIndex>(std::move(name));
        default:
            return nullptr;
    }
}

// Defined here because destroying m_secondary needs the complete Db, which the header only
// declares.
VlBdbIndex::~VlBdbIndex() = default;

void VlBdbIndex::open(DbEnv& env, Db& primary, bool checksums) {
    VlFunctionTracer tracer(bdbIndexLog(), u"VlBdbIndex::open");
    // With DB_CXX_NO_EXCEPTIONS the handle returns its error codes, which throwOnFailure turns
    // into exceptions. The handle stays local until every step has succeeded, so a failure leaves
    // m_secondary as it was.
    auto secondary = std::make_unique<Db>(&env, DB_CXX_NO_EXCEPTIONS);
    // Must come before associate(): with DB_CREATE that call can already run getKeyCallback over
    // existing records, and the callback finds its index through this pointer.
    secondary->set_app_private(this);
    throwOnFailure(secondary->set_pagesize(kPageSize));
    // DB_CHKSUM: as the primary's, a new index file checks every page as it is read.
    throwOnFailure(secondary->set_flags(DB_DUP | DB_DUPSORT | (checksums ? DB_CHKSUM : 0)));
    throwOnFailure(secondary->open(nullptr, m_name.c_str(), m_name.c_str(), DB_BTREE,
                                   DB_AUTO_COMMIT | DB_THREAD | DB_CREATE, kBdbFileMode));
    throwOnFailure(
        primary.associate(nullptr, secondary.get(), &VlBdbIndex::getKeyCallback, DB_CREATE));
    m_secondary = std::move(secondary);
}

void VlBdbIndex::close() {
    if (!m_secondary) {
        return;
    }
    const int rc = m_secondary->close(0);
    if (rc != 0) {
        VL_LOG(bdbIndexLog(), kLogWarning,
               VlBdbPrinted{"VlBdbIndex", this} << ".closeImpl: close of secondary failed."
                                                << VlBdbErrorSuffix{rc});
    }
    // A Berkeley DB handle may not be used again after close(), even a failed one, so it is
    // dropped either way and a second close() returns early.
    m_secondary.reset();
}

int VlBdbIndex::getKeyCallback(Db* secondary, const Dbt* /*key*/, const Dbt* data, Dbt* result) {
    try {
        auto* index = static_cast<VlBdbIndex*>(secondary->get_app_private());
        // The record reads a copy: the primary's data stays Berkeley DB's.
        auto bytes = std::make_unique<VlRecordBytes>();
        // The bounds point straight into Berkeley DB's buffer, and nothing is copied at this
        // point. The record is local, so it does not outlive the callback.
        bytes->begin = static_cast<uint8_t*>(data->get_data());
        bytes->end = bytes->begin + data->get_size();
        bytes->capacityEnd = bytes->end;
        VlRecord record(VlRecord::kUnbound);
        VlRecord::deserialize(record, std::move(bytes));
        VlContigBuf keyBytes;
        if (index == nullptr || !index->makeKey(record, keyBytes)) {
            return EINVAL;
        }
        // keyBytes is destroyed on return, so the key moves to a block that Berkeley DB takes
        // over.
        void* block = VlBdbEnv::bdbMalloc(keyBytes.size());
        if (block == nullptr) {
            return ENOMEM;
        }
        std::memcpy(block, keyBytes.data(), keyBytes.size());
        result->set_data(block);
        result->set_size(static_cast<uint32_t>(keyBytes.size()));
        result->set_flags(DB_DBT_APPMALLOC);  // Berkeley DB frees it with the store's free
        return 0;
    } catch (...) {
        return EINVAL;
    }
}

// ---- VlBdbChangeIdIndex ------------------------------------------------------------------------

bool VlBdbChangeIdIndex::isUsable(VlQuery& query) {
    // Change-id keys sort as unsigned bytes, so negative ids come after all others. A walk from -3
    // would start at FF FF FF FF FF FF FF FD and meet only -3 to -1, missing every id from 0 up.
    return query.getChidMin() > 0 && !query.isChidMinIgnored();
}

bool VlBdbChangeIdIndex::preferPrimary(VlQuery& query) {
    // The iterator is given chid_min but not the query path, so an index walk also delivers
    // changed records outside a narrower path.
    return !query.getPath().contains(VlDsIdManager::instance().getPrefix());
}

std::unique_ptr<VlRecordIterator> VlBdbChangeIdIndex::createIterator(VlQuery& query) {
    return std::make_unique<ChangeIdRecordIterator>(VlBdbCursor::open(*getSecondary()),
                                                    query.getChidMin());
}

bool VlBdbChangeIdIndex::makeKey(const VlRecord& record, VlContigBuf& key) {
    bool found = false;
    const int64_t changeId = VlDatastoreObject::getChangeId(record, &found);
    // Refusing the record makes getKeyCallback answer EINVAL, so no record is indexed under a
    // made-up id.
    if (!found) {
        return false;
    }
    vl_bdb_keys::appendChangeIdKey(key, changeId);
    return true;
}

VlBdbChangeIdIndex::ChangeIdRecordIterator::ChangeIdRecordIterator(VlBdbCursor cursor,
                                                                   int64_t chidMin)
    : VlBdbRecordIterator(std::move(cursor), true), m_chidMin(chidMin) {}

// positionAt uses DB_SET_RANGE, so chid_min need not exist: with ids 5 and 9 stored, a walk from 7
// starts at 9.
int VlBdbChangeIdIndex::ChangeIdRecordIterator::position() {
    VlContigBuf key;
    vl_bdb_keys::appendChangeIdKey(key, m_chidMin);
    return positionAt(key.data(), key.size());
}

bool VlBdbChangeIdIndex::ChangeIdRecordIterator::isWellFormed(const VlBdbItem& key) const {
    int64_t changeId = 0;
    return vl_bdb_keys::parseChangeIdKey(key.data(), key.size(), changeId);
}

VlBdbRecordIterator::Place VlBdbChangeIdIndex::ChangeIdRecordIterator::placeOf(
    const VlBdbItem& /*key*/) {
    // No key ends this walk; it runs until the cursor reports DB_NOTFOUND.
    return Place::kIn;
}

// ---- VlBdbUserIdObjectTypeIndex ----------------------------------------------------------------

bool VlBdbUserIdObjectTypeIndex::isUsable(VlQuery& query) {
    // Every key starts with a bucket, so without one there is no single range to walk.
    if (query.getPath().getBucketId() == -1) {
        return false;
    }
    const std::vector<VlQuery::TestSpec> specs = query.getTestSpecs();
    if (specs.empty()) {
        return false;
    }
    // Every record is one of these, so an index walk would touch the whole bucket anyway.
    const VlObjectType datastoreObject(u"VlDatastoreObject");
    const VlObjectType root;
    for (const VlQuery::TestSpec& spec : specs) {
        const VlObjectType type(spec.getType());
        if (type == datastoreObject || type == root) {
            return false;
        }
    }
    return true;
}

bool VlBdbUserIdObjectTypeIndex::preferPrimary(VlQuery& /*query*/) {
    return false;
}

std::unique_ptr<VlRecordIterator> VlBdbUserIdObjectTypeIndex::createIterator(VlQuery& query) {
    const VlPath queryPath = query.getPath();
    // Narrowing loses nothing for ids of up to 32 bits, as bucketField casts back to unsigned:
    // 3000000000 becomes -1294967296 here and 3000000000 again in the key.
    const auto bucket = static_cast<int32_t>(queryPath.getBucketId());
    const std::vector<VlQuery::TestSpec> tests = query.getTestSpecs();
    // Walks can overlap: with tests for "B.A" and "C.B.A", a record of type "C.B.A" lies in both
    // ranges. The shared set lets only the first walk deliver it.
    auto seen = tests.size() > 1 ? std::make_shared<SeenKeys>() : nullptr;
    auto container = std::make_unique<VlRecordIteratorContainer>();
    for (const VlQuery::TestSpec& test : tests) {
        container->add(std::make_unique<ObjectTypeRecordIterator>(
            VlBdbCursor::open(*getSecondary()), test.getType(), bucket, queryPath, seen));
    }
    return container;
}

bool VlBdbUserIdObjectTypeIndex::makeKey(const VlRecord& record, VlContigBuf& key) {
    // Throws for a record without "p"; the caller turns that into EINVAL.
    const VlPath path = VlDatastoreObject::getPath(record);
    vl_bdb_keys::appendObjectTypeKey(key, path.getBucketId(), record.getObjectType().getText(),
                                     path);
    return true;
}

VlBdbUserIdObjectTypeIndex::ObjectTypeRecordIterator::ObjectTypeRecordIterator(
    VlBdbCursor cursor, const std::u16string& specType, int32_t bucket, const VlPath& queryPath,
    std::shared_ptr<SeenKeys> seen)
    : VlBdbRecordIterator(std::move(cursor), true),
      m_specType(specType),
      m_bucket(bucket),
      m_queryPath(queryPath),
      m_seen(std::move(seen)) {
    VlContigBuf key;
    // For type "B.A" the key is 8 + 3 + 1 + 1 = 13 bytes, of which the prefix keeps 11.
    vl_bdb_keys::appendObjectTypeKey(key, m_bucket, m_specType.getText(), VlPath());
    // The bucket field and the reversed type, without the type's terminator and the empty path.
    m_prefix.assign(reinterpret_cast<const char*>(key.data()), key.size() - 2);
}

// Starting at the query path jumps over the exact type's lower paths. Derived types sort after the
// exact type and each begins at its own lowest path, so shouldSkip still has to test paths.
int VlBdbUserIdObjectTypeIndex::ObjectTypeRecordIterator::position() {
    VlContigBuf key;
    vl_bdb_keys::appendObjectTypeKey(key, m_bucket, m_specType.getText(), m_queryPath);
    return positionAt(key.data(), key.size());
}

bool VlBdbUserIdObjectTypeIndex::ObjectTypeRecordIterator::isWellFormed(
    const VlBdbItem& key) const {
    vl_bdb_keys::ObjectTypeKey parsed;
    return vl_bdb_keys::parseObjectTypeKey(key.data(), key.size(), parsed);
}

VlBdbRecordIterator::Place VlBdbUserIdObjectTypeIndex::ObjectTypeRecordIterator::placeOf(
    const VlBdbItem& key) {
    vl_bdb_keys::ObjectTypeKey parsed;
    // The result can be ignored because checkEntry has already put this key through isWellFormed.
    // The path is kept for shouldSkip, which must run on the same key.
    vl_bdb_keys::parseObjectTypeKey(key.data(), key.size(), parsed);
    m_keyPath = parsed.path;
    const std::string_view text(reinterpret_cast<const char*>(key.data()), key.size());
    // The walk starts at or above the prefix and keys only rise, so a key without the prefix lies
    // past the range.
    Place place = Place::kBeyond;
    if (text.substr(0, m_prefix.size()) == m_prefix) {
        // The type itself (its terminator next) or one derived from it (a dot next, as the
        // reversed text puts the root-most name first). Another text that merely begins the
        // same way (a name ending with the walked one's) is not the walk's: with a byte below
        // '.' next ("x-VlComment") it sorts among them and is passed over; with one above
        // ("MyVlComment") it sorts after all of them (keys compare bytewise), and so does every
        // key after it: the walk ends there.
        const auto next = static_cast<unsigned char>(text[m_prefix.size()]);
        if (next == '\0' || next == '.') {
            place = Place::kIn;
        } else if (next < static_cast<unsigned char>('.')) {
            place = Place::kPassedOver;
        }
    }
    VL_LOG(bdbIteratorLog(), kLogDebug2,
           "Testing stop condition for record with userid "
               << static_cast<int32_t>(parsed.bucket) << " (query userid " << m_bucket
               << ") and otype " << parsed.typeText << " (query otype " << m_specType.getText()
               << "), place: " << static_cast<int>(place));
    return place;
}

bool VlBdbUserIdObjectTypeIndex::ObjectTypeRecordIterator::shouldSkip(const VlBdbItem& /*key*/,
                                                                      const VlBdbItem& primaryKey) {
    if (!m_queryPath.contains(m_keyPath)) {
        return true;
    }
    if (!m_seen) {
        return false;
    }
    // The key is recorded before the record itself is read, so a record that proves unreadable is
    // not tried again by a later walk.
    std::string primary(reinterpret_cast<const char*>(primaryKey.data()), primaryKey.size());
    return !m_seen->insert(std::move(primary)).second;
}

void VlBdbUserIdObjectTypeIndex::ObjectTypeRecordIterator::savePosition(
    VlBdbRunPosition& position) const {
    // The base call must come first, as it fills in primaryKey, the last record nextRecord
    // returned. beforeResume skips only entries below that one, so the next run meets it again,
    // and shouldSkip would drop it if it stayed in the set.
    VlBdbRecordIterator::savePosition(position);
    if (m_seen) {
        // The record the next run starts from has not gone out yet.
        m_seen->erase(position.primaryKey);
    }
    position.seen = m_seen;
}

// The container calls this for the walk that was interrupted and adoptShared for those after it,
// so all remaining walks use the earlier run's set.
void VlBdbUserIdObjectTypeIndex::ObjectTypeRecordIterator::resumeAfter(
    const VlBdbRunPosition& position) {
    VlBdbRecordIterator::resumeAfter(position);
    adoptShared(position);
}

void VlBdbUserIdObjectTypeIndex::ObjectTypeRecordIterator::adoptShared(
    const VlBdbRunPosition& position) {
    if (position.seen) {
        m_seen = position.seen;
    }
}
