#include "datastore/bdb/vl_bdb_record_iterator.h"

#include <algorithm>
#include <atomic>
#include <string_view>

#include "datastore/bdb/vl_bdb_env.h"
#include "datastore/bdb/vl_bdb_exception.h"
#include "datastore/bdb/vl_bdb_keys.h"
#include "datastore/bdb/vl_bdb_log.h"
#include "datastore/bdb/vl_bdb_retry.h"
#include "framework/base/vl_exception.h"
#include "framework/buffer/vl_contig_buf.h"
#include "framework/log/vl_log.h"
#include "framework/object/vl_record_exception.h"
#include "framework/record/vl_record.h"

// ---- VlBdbCursor -------------------------------------------------------------------------------

void VlBdbCursor::freeHandle() {
    Dbc* cursor = m_cursor;
    m_cursor = nullptr;
    if (cursor == nullptr) {
        return;
    }
    const int rc = cursor->close();
    if (rc != 0) {
        VL_LOG(bdbIteratorLog(), kLogWarning,
               "VlBdbCursor::freeHandle: close failed." << VlBdbErrorSuffix{rc});
    }
}

VlBdbCursor VlBdbCursor::open(Db& db) {
    Dbc* cursor = nullptr;
    const int rc = db.cursor(nullptr, &cursor, 0);
    if (rc != 0) {
        VL_THROW(bdbLog(), VlBdbException(rc));
    }
    return VlBdbCursor(cursor);
}

namespace {

// Logs the failed step of the iteration and throws its code; a lock conflict that the query's
// caller runs again is no failure, and is only noted.
[[noreturn]] void throwFailedStep(const char* what, int rc) {
    if (vl_bdb_retry::willRetry(rc)) {
        VL_LOG(bdbIteratorLog(), kLogDebug1, what << VlBdbErrorSuffix{rc} << " (to be run again)");
        throw VlBdbException(rc);
    }
    VL_LOG(bdbIteratorLog(), kLogWarning, what << VlBdbErrorSuffix{rc});
    VL_THROW(bdbIteratorLog(), VlBdbException(rc));
}

}  // namespace

// ---- VlBdbItem ---------------------------------------------------------------------------------

void VlBdbItem::setInput(const void* bytes, size_t size) {
    release();
    m_input = bytes;
    m_dbt.set_data(const_cast<void*>(bytes));
    m_dbt.set_size(static_cast<uint32_t>(size));
}

uint8_t* VlBdbItem::take() {
    void* block = m_dbt.get_data();
    if (block == m_input) {
        return nullptr;
    }
    m_dbt.set_data(nullptr);
    m_dbt.set_size(0);
    return static_cast<uint8_t*>(block);
}

void VlBdbItem::release() {
    void* block = m_dbt.get_data();
    if (block != nullptr && block != m_input) {
        VlBdbEnv::bdbFree(block);
    }
    m_input = nullptr;
    m_dbt.set_data(nullptr);
    m_dbt.set_size(0);
}

// ---- VlRecordIteratorContainer -----------------------------------------------------------------

void VlRecordIteratorContainer::add(std::unique_ptr<VlRecordIterator> iterator) {
    m_iterators.push_back(std::move(iterator));
}

void VlRecordIteratorContainer::setUnreadableHandler(
    std::function<void(const std::string& key)> handler) {
    for (const auto& iterator : m_iterators) {
        iterator->setUnreadableHandler(handler);
    }
    m_onUnreadable = std::move(handler);
}

void VlRecordIteratorContainer::savePosition(VlBdbRunPosition& position) const {
    position.walk = m_current;
    if (m_current < m_iterators.size()) {
        m_iterators[m_current]->savePosition(position);
    }
}

void VlRecordIteratorContainer::resumeAfter(const VlBdbRunPosition& position) {
    m_current = std::min(position.walk, m_iterators.size());
    for (size_t i = m_current; i < m_iterators.size(); ++i) {
        if (i == m_current) {
            m_iterators[i]->resumeAfter(position);
        } else {
            m_iterators[i]->adoptShared(position);
        }
    }
}

bool VlRecordIteratorContainer::nextRecord(std::unique_ptr<VlRecord>& record) {
    while (m_current < m_iterators.size()) {
        if (m_iterators[m_current]->nextRecord(record)) {
            return true;
        }
        ++m_current;
    }
    return false;
}

// ---- VlBdbRecordIterator -----------------------------------------------------------------------

VlBdbRecordIterator::VlBdbRecordIterator(VlBdbCursor cursor, bool secondary)
    : m_cursor(std::move(cursor)), m_secondary(secondary) {}

namespace {

std::string bytesOf(const VlBdbItem& item) {
    return item.data() != nullptr
               ? std::string(reinterpret_cast<const char*>(item.data()), item.size())
               : std::string();
}

}  // namespace

void VlBdbRecordIterator::savePosition(VlBdbRunPosition& position) const {
    position.key = m_lastKey;
    position.primaryKey = m_lastPrimaryKey;
}

void VlBdbRecordIterator::resumeAfter(const VlBdbRunPosition& position) {
    m_resuming = true;
    m_resumeKey = position.key;
    m_resumePrimaryKey = position.primaryKey;
}

bool VlBdbRecordIterator::beforeResume(const VlBdbItem& key, const VlBdbItem& primaryKey) const {
    // Keys are unique on the primary, where the positioning alone finds the entry.
    return m_secondary && bytesOf(key) == m_resumeKey &&
           bytesOf(primaryKey).compare(m_resumePrimaryKey) < 0;
}

bool VlBdbRecordIterator::nextRecord(std::unique_ptr<VlRecord>& record) {
    if (!m_positioned) {
        const int rc = m_resuming ? positionAt(m_resumeKey.data(), m_resumeKey.size()) : position();
        if (rc == DB_NOTFOUND || rc == DB_KEYEMPTY) {
            m_stopped = true;
        } else if (rc != 0) {
            // An error is no empty result.
            throwFailedStep(".nextRecord: position failed.", rc);
        }
        m_positioned = true;
    }
    const bool keysFirst = readsKeysFirst();
    while (!m_stopped) {
        VlBdbItem key;
        VlBdbItem primaryKey;
        VlBdbItem data;
        if (keysFirst) {
            keysOnly(data);
        }
        const int rc = step(m_first ? DB_CURRENT : DB_NEXT, key, primaryKey, data);
        m_first = false;
        if (rc == DB_KEYEMPTY) {
            continue;
        }
        if (rc == DB_NOTFOUND) {
            m_stopped = true;
            break;
        }
        if (rc != 0) {
            throwFailedStep(".nextRecord: ", rc);
        }
        checkEntry(key, primaryKey);
        const Place place = placeOf(key);
        if (place == Place::kBeyond) {
            confirmEnd();
            m_stopped = true;
            break;
        }
        if (place == Place::kPassedOver) {
            continue;
        }
        if (m_resuming) {
            if (beforeResume(key, primaryKey)) {
                continue;
            }
            m_resuming = false;
        }
        if (shouldSkip(key, primaryKey)) {
            continue;
        }
        if (keysFirst && !readCurrent(data)) {
            continue;
        }
        auto bytes = std::make_unique<VlRecordBytes>();
        const size_t size = data.size();
        bytes->begin = data.take();
        bytes->end = bytes->begin + size;
        bytes->capacityEnd = bytes->end;
        bytes->ownsMemory = bytes->begin != nullptr;
        auto next = std::make_unique<VlRecord>(VlRecord::kUnbound);
        try {
            VlRecord::deserialize(*next, std::move(bytes));
        } catch (const VlRecordException&) {
            passOverUnreadable(m_secondary ? primaryKey : key);
            continue;
        } catch (const VlIoException&) {
            passOverUnreadable(m_secondary ? primaryKey : key);
            continue;
        } catch (const VlContigBufException&) {
            // A block's length running past the record's end.
            passOverUnreadable(m_secondary ? primaryKey : key);
            continue;
        }
        m_lastKey = bytesOf(key);
        if (m_secondary) {
            m_lastPrimaryKey = bytesOf(primaryKey);
        }
        record = std::move(next);
        return true;
    }
    return false;
}

void VlBdbRecordIterator::throwDamaged(const char* what) {
    VL_LOG_AT(bdbIteratorLog(), kLogError, ".nextRecord: the walk met a damaged page: " << what);
    VL_THROW(bdbIteratorLog(), VlBdbException(DB_VERIFY_BAD));
}

void VlBdbRecordIterator::checkEntry(const VlBdbItem& key, const VlBdbItem& primaryKey) {
    if (!isWellFormed(key)) {
        throwDamaged("a key that is no key of the store");
    }
    const auto view = [](const VlBdbItem& item) {
        return item.data() != nullptr
                   ? std::string_view(reinterpret_cast<const char*>(item.data()), item.size())
                   : std::string_view();
    };
    const std::string_view keyBytes = view(key);
    const std::string_view primaryBytes = m_secondary ? view(primaryKey) : std::string_view();
    // Berkeley DB's order (bytes compared as unsigned, a prefix first), which the standard
    // comparison of char texts is: keys rise strictly, an index's duplicates by their primary
    // keys.
    const int keyOrder = keyBytes.compare(m_seenKey);
    const bool inOrder = !m_seenAny ? keyOrder >= 0
                                    : keyOrder > 0 || (m_secondary && keyOrder == 0 &&
                                                       primaryBytes.compare(m_seenPrimaryKey) > 0);
    if (!inOrder) {
        throwDamaged("a key out of order");
    }
    m_seenKey.assign(keyBytes);
    m_seenPrimaryKey.assign(primaryBytes);
    m_seenAny = true;
}

void VlBdbRecordIterator::confirmEnd() {
    // A damaged page can hold a well-formed key past the range by chance; what follows it then
    // is more of the damaged page or the next page's keys, which are in the range or out of
    // order. A walk that truly ended meets neither.
    for (int i = 0; i < kEndLookAhead; ++i) {
        VlBdbItem key;
        VlBdbItem primaryKey;
        VlBdbItem data;
        keysOnly(data);
        const int rc = step(DB_NEXT, key, primaryKey, data);
        if (rc == DB_KEYEMPTY) {
            continue;
        }
        if (rc == DB_NOTFOUND) {
            return;
        }
        if (rc != 0) {
            throwFailedStep(".nextRecord: past the end: ", rc);
        }
        checkEntry(key, primaryKey);
        if (placeOf(key) != Place::kBeyond) {
            throwDamaged("a key of the walk's range past its end");
        }
    }
}

void VlBdbRecordIterator::passOverUnreadable(const VlBdbItem& key) {
    const std::string text =
        key.data() != nullptr ? std::string(reinterpret_cast<const char*>(key.data()), key.size())
                              : std::string();
    VL_LOG(bdbIteratorLog(), kLogWarning, ".nextRecord: an unreadable record is passed over");
    if (m_onUnreadable) {
        m_onUnreadable(text);
    }
}

std::atomic<int64_t> VlBdbRecordIterator::s_recordsRead{0};

int64_t VlBdbRecordIterator::recordsRead() {
    return s_recordsRead.load(std::memory_order_relaxed);
}

void VlBdbRecordIterator::keysOnly(VlBdbItem& data) {
    // The records' own bytes (and their overflow pages) are not read.
    data.dbt()->set_flags(DB_DBT_MALLOC | DB_DBT_PARTIAL);
    data.dbt()->set_doff(0);
    data.dbt()->set_dlen(0);
}

bool VlBdbRecordIterator::readCurrent(VlBdbItem& data) {
    VlBdbItem key;
    VlBdbItem primaryKey;
    VlBdbItem whole;
    const int rc = step(DB_CURRENT, key, primaryKey, whole);
    if (rc == DB_KEYEMPTY || rc == DB_NOTFOUND) {
        return false;
    }
    if (rc != 0) {
        throwFailedStep(".nextRecord: ", rc);
    }
    data.release();
    const size_t size = whole.size();
    // Handed over whole: the block stays Berkeley DB's allocation, freed with `data`.
    data.dbt()->set_flags(DB_DBT_MALLOC);
    data.dbt()->set_data(whole.take());
    data.dbt()->set_size(static_cast<uint32_t>(size));
    return true;
}

int VlBdbRecordIterator::step(uint32_t flags, VlBdbItem& key, VlBdbItem& primaryKey,
                              VlBdbItem& data) {
    Dbc* cursor = m_cursor.get();
    const int rc = m_secondary ? cursor->pget(key.dbt(), primaryKey.dbt(), data.dbt(), flags)
                               : cursor->get(key.dbt(), data.dbt(), flags);
    if (rc == 0 && (data.dbt()->get_flags() & DB_DBT_PARTIAL) == 0) {
        s_recordsRead.fetch_add(1, std::memory_order_relaxed);
    }
    return rc;
}

int VlBdbRecordIterator::positionAt(const void* keyBytes, size_t size) {
    // The first entry met is no lower than the key the walk starts from.
    m_seenKey.assign(static_cast<const char*>(keyBytes), size);
    m_seenPrimaryKey.clear();
    m_seenAny = false;
    VlBdbItem key;
    VlBdbItem primaryKey;
    VlBdbItem data;
    keysOnly(data);  // the walk reads its first entry again
    key.setInput(keyBytes, size);
    return step(DB_SET_RANGE, key, primaryKey, data);
}

// ---- VlBdbPrimaryRecordIterator ----------------------------------------------------------------

VlBdbPrimaryRecordIterator::VlBdbPrimaryRecordIterator(VlBdbCursor cursor, const VlPath& queryPath)
    : VlBdbRecordIterator(std::move(cursor), false), m_queryPath(queryPath) {
    VlContigBuf key;
    vl_bdb_keys::appendPrimaryKey(key, m_queryPath);
    m_prefix.assign(reinterpret_cast<const char*>(key.data()), key.size() - 1);  // no terminator
}

int VlBdbPrimaryRecordIterator::position() {
    VlContigBuf key;
    vl_bdb_keys::appendPrimaryKey(key, m_queryPath);
    return positionAt(key.data(), key.size());
}

bool VlBdbPrimaryRecordIterator::isWellFormed(const VlBdbItem& key) const {
    return vl_bdb_keys::isPrimaryKey(key.data(), key.size());
}

VlBdbRecordIterator::Place VlBdbPrimaryRecordIterator::placeOf(const VlBdbItem& key) {
    // The keys under the path are those that begin with its text: an interval, which the walk
    // starts at. In it lie also the paths whose last component extends the path's ("/a/12"
    // and "/a/12-x"). Those whose next byte sorts below '/' ("/a/1-x") lie among the keys
    // under the path and are passed over; one whose next byte sorts above it ("/a/12") comes
    // after all of them (keys compare bytewise), and so does every key after it: the walk ends
    // there, as at the first key without the text, instead of reading the paths beyond.
    const auto* data = reinterpret_cast<const char*>(key.data());
    const std::string_view text(data, key.size());
    Place place = Place::kBeyond;
    if (m_queryPath.isAbsolute() && text.substr(0, m_prefix.size()) == m_prefix) {
        const char next = text[m_prefix.size()];  // the terminator at the least
        const bool under =
            next == '\0' || next == '/' || (!m_prefix.empty() && m_prefix.back() == '/');
        if (under) {
            place = Place::kIn;
        } else if (static_cast<unsigned char>(next) < static_cast<unsigned char>('/')) {
            place = Place::kPassedOver;
        }
    }
    VL_LOG(bdbIteratorLog(), kLogDebug2,
           "placeOf(): query path " << m_queryPath.getText() << ", key "
                                    << text.substr(0, std::min<size_t>(200, text.size() - 1))
                                    << ", place " << static_cast<int>(place));
    return place;
}
