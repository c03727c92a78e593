#include "datastore/bdb/vl_bdb_record_iterator.h"

#include <algorithm>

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
    while (!m_stopped) {
        VlBdbItem key;
        VlBdbItem primaryKey;
        VlBdbItem data;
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
        if (shouldStop(key)) {
            m_stopped = true;
            break;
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

void VlBdbRecordIterator::passOverUnreadable(const VlBdbItem& key) {
    const std::string text =
        key.data() != nullptr ? std::string(reinterpret_cast<const char*>(key.data()), key.size())
                              : std::string();
    VL_LOG(bdbIteratorLog(), kLogWarning, ".nextRecord: an unreadable record is passed over");
    if (m_onUnreadable) {
        m_onUnreadable(text);
    }
}

int VlBdbRecordIterator::step(uint32_t flags, VlBdbItem& key, VlBdbItem& primaryKey,
                              VlBdbItem& data) {
    Dbc* cursor = m_cursor.get();
    return m_secondary ? cursor->pget(key.dbt(), primaryKey.dbt(), data.dbt(), flags)
                       : cursor->get(key.dbt(), data.dbt(), flags);
}

int VlBdbRecordIterator::positionAt(const void* keyBytes, size_t size) {
    VlBdbItem key;
    VlBdbItem primaryKey;
    VlBdbItem data;
    key.setInput(keyBytes, size);
    return step(DB_SET_RANGE, key, primaryKey, data);
}

// ---- VlBdbPrimaryRecordIterator ----------------------------------------------------------------

VlBdbPrimaryRecordIterator::VlBdbPrimaryRecordIterator(VlBdbCursor cursor, const VlPath& queryPath)
    : VlBdbRecordIterator(std::move(cursor), false), m_queryPath(queryPath) {}

int VlBdbPrimaryRecordIterator::position() {
    VlContigBuf key;
    vl_bdb_keys::appendPrimaryKey(key, m_queryPath);
    return positionAt(key.data(), key.size());
}

bool VlBdbPrimaryRecordIterator::shouldStop(const VlBdbItem& key) {
    VlPath keyPath;
    // A key that is no path text ends the walk rather than being read as one.
    const bool stop = !vl_bdb_keys::parsePrimaryKey(key.data(), key.size(), keyPath) ||
                      !m_queryPath.contains(keyPath);
    VL_LOG(bdbIteratorLog(), kLogDebug2,
           "shouldStop(): query path " << m_queryPath.getText() << ", current path "
                                       << keyPath.getText() << ", stop: " << stop);
    return stop;
}
