#include "datastore/db/vl_mem_database.h"

#include <mutex>

#include "datastore/query/vl_query.h"
#include "framework/buffer/vl_buf.h"
#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"

namespace {

using ReadLock = std::shared_lock<std::shared_mutex>;
using WriteLock = std::unique_lock<std::shared_mutex>;

VlLogger* memLog() {
    static VlLogger* const s_log = VlLogManager::instance().getLogger(u"datastore.mem_database");
    return s_log;
}

}  // namespace

VlMemDatabase::~VlMemDatabase() {
    close();
}

int32_t VlMemDatabase::close() {
    VL_LOG(memLog(), kLogDebug2, u"close");
    // The open list is left before the store's lock is taken: the fast exit holds the list's
    // lock while it calls close, so the two are never taken in the other order.
    if (isOpen()) {
        VlDatabase::close();
    }
    clearRecords();
    return 0;
}

int32_t VlMemDatabase::drop() {
    VL_LOG(memLog(), kLogDebug2, u"drop");
    clearRecords();
    return 0;
}

int32_t VlMemDatabase::truncate() {
    VL_LOG(memLog(), kLogDebug2, u"truncate");
    clearRecords();
    return 0;
}

void VlMemDatabase::clearRecords() {
    const WriteLock lock(m_lock);
    m_records.clear();
}

int32_t VlMemDatabase::getRecord(const VlPath& path, VlBufChunk& chunk, VlTxn* /*txn*/) {
    VL_LOG(memLog(), kLogDebug2, u"getRecord: " << path.getText());
    const ReadLock lock(m_lock);
    const auto found = m_records.find(path.getText());
    if (found == m_records.end()) {
        return 1;
    }
    chunk.copyFrom(found->second.data(), found->second.size());
    return 0;
}

int32_t VlMemDatabase::saveRecord(const VlPath& path, const VlBufChunk& chunk, VlTxn* /*txn*/) {
    VL_LOG(memLog(), kLogDebug2, u"setRecord: " << path.getText());
    // Copied before the lock: a failed allocation leaves the map as it was.
    std::vector<uint8_t> bytes(chunk.begin(), chunk.usedEnd());
    std::u16string key = path.getText();
    const WriteLock lock(m_lock);
    m_records.insert_or_assign(std::move(key), std::move(bytes));
    return 0;
}

int32_t VlMemDatabase::remove(const VlPath& path, VlTxn* /*txn*/) {
    VL_LOG(memLog(), kLogDebug2, u"remove: " << path.getText());
    const WriteLock lock(m_lock);
    return m_records.erase(path.getText()) != 0 ? 0 : 1;
}

int32_t VlMemDatabase::executeQuery(VlQuery& query, VlDatabaseListener& listener) {
    VL_LOG(memLog(), kLogDebug2, u"executeQuery: " << static_cast<const VlObject*>(&query));
    const ReadLock lock(m_lock);
    VlQuery::PagingCounters counters;
    query.initPagingCounters(counters);
    const VlPath queryPath = query.getPath();
    // Children follow their parent directly in key order, so the walk ends at the first key
    // outside the query's path.
    for (auto it = m_records.lower_bound(queryPath.getText()); it != m_records.end(); ++it) {
        if (query.pagingComplete(counters) || !queryPath.contains(VlPath(it->first))) {
            break;
        }
        const std::vector<uint8_t>& stored = it->second;
        auto bytes = std::make_unique<VlRecordBytes>();
        // Not owned: the scratch record parses its own copy.
        bytes->begin = const_cast<uint8_t*>(stored.data());
        bytes->end = bytes->begin + stored.size();
        bytes->capacityEnd = bytes->end;
        auto record = std::make_unique<VlRecord>(VlRecord::kUnbound);
        VlRecord::deserialize(*record, std::move(bytes));
        if (query.testRecord(*record, &counters, false)) {
            listener.onRecord(query, std::move(record), true);
        }
    }
    return 0;
}

std::unique_ptr<VlTxn> VlMemDatabase::createTxn() {
    VL_LOG(memLog(), kLogDebug2, u"createTxn");
    return std::make_unique<VlMemTxn>();
}

size_t VlMemDatabase::size() const {
    const ReadLock lock(m_lock);
    return m_records.size();
}
