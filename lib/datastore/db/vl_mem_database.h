// VlMemDatabase: the database that keeps its records in process memory; VlMemTxn, its
// transaction that does nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "datastore/db/vl_database.h"

// Does nothing: the in-memory store has no transactions. Every operation answers 0.
class VlMemTxn : public VlTxn {
  public:
    int32_t start() override { return 0; }
    int32_t commit() override { return 0; }
    int32_t abort() override { return 0; }
};

// Records are private byte copies keyed by path text, in UTF-16 code-unit order (a path's
// children follow it directly: "/vl/5", "/vl/5/x", ...). The settings are ignored and
// transactions do nothing. Open only enters the base list: the store works, and is never
// emptied, without being opened; close and destruction empty it.
//
// Threading: any number of getRecord and executeQuery calls run at once; every other operation
// excludes all others. executeQuery calls its listener with the read lock held.
//
// Each operation logs its name at level 8 on "datastore.mem_database" ("close", "drop",
// "truncate", "getRecord: <path>", "setRecord: <path>", "remove: <path>",
// "executeQuery: <query dump>", "createTxn").
class VlMemDatabase : public VlDatabase {
  public:
    VlMemDatabase() = default;
    // Closes, then frees every record.
    ~VlMemDatabase() override;

    // When open, leaves the open list; in any case empties the store. 0.
    int32_t close() override;
    int32_t drop() override;
    int32_t truncate() override;
    using VlDatabase::getRecord;
    int32_t getRecord(const VlPath& path, VlBufChunk& chunk, VlTxn* txn) override;
    using VlDatabase::saveRecord;
    int32_t saveRecord(const VlPath& path, const VlBufChunk& chunk, VlTxn* txn) override;
    int32_t remove(const VlPath& path, VlTxn* txn) override;
    // Walks the records from the query's path on, in key order, and stops at the first key
    // that is neither the path nor below it, or when the query's paging is complete. Each
    // stored record is read into a scratch record (the stored bytes stay untouched); those
    // passing the query go to the listener with more = true (no final call). Stored bytes that
    // do not parse throw the record format's exception, with the lock released.
    int32_t executeQuery(VlQuery& query, VlDatabaseListener& listener) override;
    std::unique_ptr<VlTxn> createTxn() override;

    // Number of stored records.
    size_t size() const;

  private:
    void clearRecords();

    mutable std::shared_mutex m_lock;  // guards m_records
    std::map<std::u16string, std::vector<uint8_t>> m_records;
};
