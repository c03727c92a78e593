#include "datastore/db/vl_database.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "framework/buffer/vl_buf.h"
#include "framework/log/vl_log.h"
#include "framework/record/vl_record.h"

namespace {

// The open-database list. Recursive: the fast exit holds it while the closes it calls take it
// again. Never destroyed, so databases closed during static clean-up still find it.
struct OpenList {
    std::recursive_mutex lock;
    std::vector<VlDatabase*> databases;  // in the order of opening
};

OpenList& openList() {
    static OpenList* const s_list = new OpenList;
    return *s_list;
}

// The exit drains, by id. Never destroyed, like the open list.
struct ExitDrains {
    std::mutex lock;  // held while the drains run
    uint64_t lastId = 0;
    std::map<uint64_t, VlDatabase::ExitDrain> drains;
};

ExitDrains& exitDrains() {
    static ExitDrains* const s_drains = new ExitDrains;
    return *s_drains;
}

}  // namespace

VlDatabase::~VlDatabase() {
    // A database destroyed while listed would leave the fast exit a dangling pointer.
    OpenList& list = openList();
    const std::lock_guard<std::recursive_mutex> guard(list.lock);
    std::erase(list.databases, this);
}

int32_t VlDatabase::open() {
    OpenList& list = openList();
    const std::lock_guard<std::recursive_mutex> guard(list.lock);
    list.databases.push_back(this);
    m_bOpen = true;
    return 0;
}

int32_t VlDatabase::close() {
    OpenList& list = openList();
    const std::lock_guard<std::recursive_mutex> guard(list.lock);
    m_bOpen = false;
    const auto found = std::find(list.databases.begin(), list.databases.end(), this);
    if (found != list.databases.end()) {
        list.databases.erase(found);
    }
    return 0;
}

int32_t VlDatabase::sync() {
    return 0;
}

int32_t VlDatabase::getRecord(const VlPath& path, VlRecord& record, VlTxn* txn) {
    VlBufChunk chunk;
    const int32_t result = getRecord(path, chunk, txn);
    if (result != 0) {
        return result;
    }
    // The record's buffer adopts the chunk's block: the chunk lets go of it first.
    auto bytes = std::make_unique<VlRecordBytes>();
    bytes->begin = chunk.begin();
    bytes->end = chunk.usedEnd();
    bytes->capacityEnd = chunk.begin() + chunk.capacity();
    bytes->ownsMemory = bytes->begin != nullptr;
    chunk.assign(chunk.begin(), chunk.used(), chunk.capacity(), false);
    VlRecord::deserialize(record, std::move(bytes));
    return 0;
}

int32_t VlDatabase::saveRecord(const VlPath& path, VlRecord& record, VlTxn* txn) {
    record.serialize();
    const VlContigBufPtr& buffer = record.getBuffer();
    VlBufChunk chunk;
    chunk.assign(buffer->data(), buffer->size(), buffer->size(), false);
    return saveRecord(path, chunk, txn);
}

bool VlDatabase::isThreadSafe() {
    return false;
}

uint64_t VlDatabase::addExitDrain(ExitDrain drain) {
    ExitDrains& drains = exitDrains();
    const std::lock_guard<std::mutex> guard(drains.lock);
    drains.drains.emplace(++drains.lastId, std::move(drain));
    return drains.lastId;
}

void VlDatabase::removeExitDrain(uint64_t id) {
    ExitDrains& drains = exitDrains();
    const std::lock_guard<std::mutex> guard(drains.lock);
    drains.drains.erase(id);
}

void VlDatabase::closeAllAndExit(int exitCode) {
    {
        // While every store is still open, and before the open list's lock is taken for good.
        const auto deadline = std::chrono::steady_clock::now() + kExitDrainTime;
        ExitDrains& drains = exitDrains();
        const std::lock_guard<std::mutex> guard(drains.lock);
        for (const auto& [id, drain] : drains.drains) {
            drain(deadline);
        }
    }
    OpenList& list = openList();
    std::unique_lock<std::recursive_mutex> hold(list.lock);  // kept until the process ends
    VlLogManager& logs = VlLogManager::instance();
    logs.capLevels(kLogCritical);
    const std::vector<VlDatabase*> databases = list.databases;
    for (auto it = databases.rbegin(); it != databases.rend(); ++it) {
        (*it)->close();
    }
    logs.shutdown();
    ::_exit(exitCode);
}

std::vector<VlDatabase*> VlDatabase::getOpenDatabases() {
    OpenList& list = openList();
    const std::lock_guard<std::recursive_mutex> guard(list.lock);
    return list.databases;
}
