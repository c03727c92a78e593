// The Berkeley DB store against Berkeley DB itself, in one run: 100,000 saves of 300-byte and
// 2-KB records (chunk and record form, auto-commit and batched in transactions of 100) against
// raw Db::put of the same bytes in an identically configured environment; a bucket's
// executeQuery against a raw cursor walk; page size 1024 against 4096; the one open that checks
// a store made without page checksums and gives its file them (300-byte and 2-KB records), against
// the open after it.
//
//   [VL_BENCH_DIR=/dev/shm] build/bench/bdb_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <db_cxx.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "datastore/bdb/vl_bdb_database.h"
#include "datastore/query/vl_query.h"
#include "framework/buffer/vl_buf.h"
#include "framework/record/vl_record.h"
#include "framework/text/vl_text_encoding.h"

namespace {

// A multiple of both kBatch and the 1000 used by saveRecords, so the last index, 99999, falls on a
// commit and no transaction is left open when a loop ends.
constexpr int kSaves = 100000;
constexpr int kBatch = 100;

// A scratch folder removed at the end of the scope, under $VL_BENCH_DIR (default /tmp; a
// tmpfs such as /dev/shm keeps the disk's write-back out of the figures).
class Scratch {
  public:
    Scratch() {
        const char* base = std::getenv("VL_BENCH_DIR");
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string of
        // its own.
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/vl_bdb_bench_XXXXXX";
        m_path = ::mkdtemp(pattern.data());
    }
    ~Scratch() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

// Zero padding makes byte order equal numeric order: 42 gives "/vl/5/r0000042", which sorts before
// "/vl/5/r0000100". Every fill therefore inserts keys in ascending order, and every key has the
// same length of 14 characters.
std::string keyText(int i) {
    char text[32];
    std::snprintf(text, sizeof text, "/vl/5/r%07d", i);
    return text;
}

// A record of about `size` serialised bytes.
VlRecord makeRecord(int size) {
    VlRecord record;
    record.setObjectType(VlObjectType(u"VlTestObject.VlDatastoreObject"));
    record.getOrCreateField("p").setPath(VlPath(u"/vl/5/r0000000"));
    record.getOrCreateField("ch").setInt64(1);
    record.serialize();
    // The record is serialised once without its payload to learn what the other fields cost; 16
    // bytes more are allowed for the data field itself. Had that first pass given 100 bytes, a
    // size of 300 would leave 300 - 116 = 184 characters. A size at or below the overhead still
    // gets one character.
    const auto overhead = static_cast<int>(record.getBuffer()->size()) + 16;
    record.getOrCreateField("data").setString(
        std::u16string(size > overhead ? size - overhead : 1, u'x'));
    // Callers read getBuffer() directly, so the buffer has to be rebuilt now that the data field
    // is there.
    record.serialize();
    return record;
}

// RawStore repeats these choices through the Berkeley DB API; a change here needs the same change
// there, or the store and the raw figures stop being comparable. The benchmarks pass 0 as the page
// size except for the Page4096 one.
VlDatabase::Settings shipped(uint64_t pageSize) {
    VlDatabase::Settings settings;
    settings.logAutoremove = true;
    settings.txnWriteNoSync = true;
    settings.isPrivate = true;
    settings.pageSize = pageSize;
    return settings;
}

enum class Form { kChunk, kRecord };

// Each iteration fills a new store in a new folder, so no run finds keys or cached pages from the
// one before. The record and its chunk are made once, ahead of the loop; building the path from
// the key text is timed, as building the key is in rawPuts.
void storeSaves(benchmark::State& state, Form form, bool batched, uint64_t pageSize) {
    const int size = static_cast<int>(state.range(0));
    VlRecord record = makeRecord(size);
    VlBufChunk chunk;
    chunk.copyFrom(record.getBuffer()->data(), record.getBuffer()->size());
    for (auto _ : state) {
        state.PauseTiming();
        Scratch scratch;
        VlBdbDatabase db(VlPath(osUtf8ToWide(scratch.path())), u"default_db.bdb");
        db.settings() = shipped(pageSize);
        db.open();
        // Null in auto-commit mode; txn.get() then hands saveRecord a null transaction, and the
        // start and commit steps below are skipped.
        std::unique_ptr<VlTxn> txn = batched ? db.createTxn() : nullptr;
        state.ResumeTiming();
        for (int i = 0; i < kSaves; ++i) {
            // One transaction object is restarted for each batch: it starts at 0, 100, 200 and
            // commits at 99, 199, 299, giving 1000 transactions for 100,000 saves.
            if (txn && i % kBatch == 0) {
                txn->start();
            }
            const VlPath path(osUtf8ToWide(keyText(i)));
            if (form == Form::kChunk) {
                db.saveRecord(path, chunk, txn.get());
            } else {
                db.saveRecord(path, record, txn.get());
            }
            if (txn && i % kBatch == kBatch - 1) {
                txn->commit();
            }
        }
        state.PauseTiming();
        // The transaction came from this database, so it is released before the database closes.
        txn.reset();
        db.close();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSaves);
    // Both forms count the chunk's length, so their byte rates share one basis.
    state.SetBytesProcessed(state.iterations() * kSaves * static_cast<int64_t>(chunk.used()));
}

// An environment and btree configured as the store configures them with the shipped settings.
struct RawStore {
    explicit RawStore(const std::string& home, uint32_t pageSize = 1024)
        : env(DB_CXX_NO_EXCEPTIONS) {
        // Commits write the log to the operating system without waiting for the disk, matching
        // txnWriteNoSync in shipped(). Auto-commit figures would otherwise mostly measure disk
        // flushes.
        env.set_flags(DB_TXN_WRITE_NOSYNC, 1);
        env.log_set_config(DB_LOG_AUTO_REMOVE, 1);
        env.open(home.c_str(),
                 DB_CREATE | DB_THREAD | DB_INIT_LOG | DB_INIT_MPOOL | DB_INIT_TXN | DB_PRIVATE |
                     DB_INIT_LOCK | DB_RECOVER,
                 0600);
        // Created only now because the handle belongs to an environment that must already be open.
        db = std::make_unique<Db>(&env, DB_CXX_NO_EXCEPTIONS);
        // Berkeley DB fixes the page size when the database file is created, so this has to come
        // before open.
        db->set_pagesize(pageSize);
        // Opening with DB_AUTO_COMMIT makes the database transactional, so a later put with a null
        // transaction runs as a transaction of its own.
        db->open(nullptr, "default_db.bdb", "default_db.bdb", DB_BTREE,
                 DB_AUTO_COMMIT | DB_THREAD | DB_CREATE, 0600);
    }
    // Order matters: pages are flushed and a checkpoint taken while both handles are open, then
    // the database handle is closed and destroyed, and the environment goes last, since it may not
    // be closed while a database in it is open.
    ~RawStore() {
        db->sync(0);
        env.txn_checkpoint(0, 0, 0);
        db->close(0);
        db.reset();
        env.close(0);
    }
    DbEnv env;
    std::unique_ptr<Db> db;
};

void rawPuts(benchmark::State& state, bool batched) {
    const int size = static_cast<int>(state.range(0));
    const VlRecord record = makeRecord(size);
    const VlContigBufPtr& bytes = record.getBuffer();
    for (auto _ : state) {
        state.PauseTiming();
        Scratch scratch;
        auto raw = std::make_unique<RawStore>(scratch.path());
        state.ResumeTiming();
        // Stays null in auto-commit mode, so each put commits by itself.
        DbTxn* txn = nullptr;
        for (int i = 0; i < kSaves; ++i) {
            if (batched && i % kBatch == 0) {
                raw->env.txn_begin(nullptr, &txn, 0);
            }
            const std::string key = keyText(i);
            // The key's length includes the terminating NUL, 15 bytes for a 14-character key. The
            // item only points into the string, which has to live until put returns.
            Dbt keyItem(const_cast<char*>(key.c_str()), static_cast<uint32_t>(key.size() + 1));
            Dbt dataItem(bytes->data(), static_cast<uint32_t>(bytes->size()));
            raw->db->put(txn, &keyItem, &dataItem, 0);
            if (batched && i % kBatch == kBatch - 1) {
                txn->commit(0);
                // commit ends the life of the handle whatever its result, so the pointer is
                // cleared; the next batch gets a new one from txn_begin.
                txn = nullptr;
            }
        }
        state.PauseTiming();
        raw.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSaves);
    state.SetBytesProcessed(state.iterations() * kSaves * static_cast<int64_t>(bytes->size()));
}

void BM_StoreChunkAutoCommit(benchmark::State& s) {
    storeSaves(s, Form::kChunk, false, 0);
}
void BM_StoreRecordAutoCommit(benchmark::State& s) {
    storeSaves(s, Form::kRecord, false, 0);
}
void BM_StoreChunkBatched(benchmark::State& s) {
    storeSaves(s, Form::kChunk, true, 0);
}
void BM_StoreRecordBatched(benchmark::State& s) {
    storeSaves(s, Form::kRecord, true, 0);
}
void BM_StoreChunkAutoCommitPage4096(benchmark::State& s) {
    storeSaves(s, Form::kChunk, false, 4096);
}
void BM_RawPutAutoCommit(benchmark::State& s) {
    rawPuts(s, false);
}
void BM_RawPutBatched(benchmark::State& s) {
    rawPuts(s, true);
}

// Saves kSaves records of `size` bytes into the open store, a thousand to a transaction.
void saveRecords(VlBdbDatabase& db, int size) {
    const VlRecord record = makeRecord(size);
    VlBufChunk chunk;
    chunk.copyFrom(record.getBuffer()->data(), record.getBuffer()->size());
    auto txn = db.createTxn();
    for (int i = 0; i < kSaves; ++i) {
        if (i % 1000 == 0) {
            txn->start();
        }
        db.saveRecord(VlPath(osUtf8ToWide(keyText(i))), chunk, txn.get());
        if (i % 1000 == 999) {
            txn->commit();
        }
    }
}

// One bucket of 100,000 records of 300 bytes, queried whole (every record matches).
class Counter : public VlDatabaseListener {
  public:
    // The record arrives by value and is destroyed on return, so the query figure includes freeing
    // each record as well as delivering it.
    void onRecord(VlQuery&, std::unique_ptr<VlRecord>, bool) override { ++count; }
    int64_t count = 0;
};

// Filling happens once, before the loop. The iterations then query the same open store, so later
// ones can find its pages already in memory.
void BM_StoreBucketQuery(benchmark::State& state) {
    Scratch scratch;
    VlBdbDatabase db(VlPath(osUtf8ToWide(scratch.path())), u"default_db.bdb");
    db.settings() = shipped(0);
    db.open();
    saveRecords(db, 300);
    VlQuery query(nullptr);
    query.setPath(VlPath(u"/vl/5"));
    for (auto _ : state) {
        Counter counter;
        db.executeQuery(query, counter);
        benchmark::DoNotOptimize(counter.count);
    }
    db.close();
    state.SetItemsProcessed(state.iterations() * kSaves);
}

void BM_RawCursorWalk(benchmark::State& state) {
    Scratch scratch;
    RawStore raw(scratch.path());
    const VlRecord record = makeRecord(300);
    const VlContigBufPtr& bytes = record.getBuffer();
    for (int i = 0; i < kSaves; ++i) {
        const std::string key = keyText(i);
        Dbt keyItem(const_cast<char*>(key.c_str()), static_cast<uint32_t>(key.size() + 1));
        Dbt dataItem(bytes->data(), static_cast<uint32_t>(bytes->size()));
        raw.db->put(nullptr, &keyItem, &dataItem, 0);
    }
    // With its NUL this key is "/vl/5" followed by 0, which sorts just before "/vl/5/r0000000"
    // because 0 is less than '/'. DB_SET_RANGE, which finds the first key not below the one given,
    // so lands on the first record.
    const std::string start = "/vl/5";
    for (auto _ : state) {
        Dbc* cursor = nullptr;
        raw.db->cursor(nullptr, &cursor, 0);
        Dbt key(const_cast<char*>(start.c_str()), static_cast<uint32_t>(start.size() + 1));
        Dbt data;
        // Berkeley DB allocates the returned key and data, as a handle opened with DB_THREAD
        // requires, and the caller frees them. The key first points into start; a successful get
        // replaces that pointer, so free is reached only with allocated memory, never with start's
        // own.
        key.set_flags(DB_DBT_MALLOC);
        data.set_flags(DB_DBT_MALLOC);
        int64_t count = 0;
        for (int rc = cursor->get(&key, &data, DB_SET_RANGE); rc == 0;
             rc = cursor->get(&key, &data, DB_NEXT)) {
            ++count;
            std::free(key.get_data());
            std::free(data.get_data());
        }
        cursor->close();
        benchmark::DoNotOptimize(count);
    }
    state.SetItemsProcessed(state.iterations() * kSaves);
}

// A store of kSaves records of `size` bytes made as the earlier versions made it (no page
// checksums), closed.
void fillEarlierStore(const std::string& folder, int size) {
    VlBdbDatabase db(VlPath(osUtf8ToWide(folder)), u"default_db.bdb");
    db.settings() = shipped(0);
    db.open();
    saveRecords(db, size);
    db.close();
}

// The open of such a store by this version: the full check of its file and its copy with page
// checksums (state.range(1) == 0), or the next open, after that one's clean stop (1).
void BM_OpenStoreWithoutChecksums(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        Scratch scratch;
        fillEarlierStore(scratch.path(), static_cast<int>(state.range(0)));
        VlBdbDatabase db(VlPath(osUtf8ToWide(scratch.path())), u"default_db.bdb");
        db.settings() = shipped(0);
        db.settings().verify = true;
        // An untimed open and close does the check and the copy first, leaving the timed open
        // below to be the second one.
        if (state.range(1) == 1) {
            db.open();
            db.close();
        }
        state.ResumeTiming();
        db.open();
        state.PauseTiming();
        db.close();
        // Taken after the close, in units of 1 << 20 bytes, so it shows the size of the file the
        // timed open left.
        state.counters["file_mb"] =
            static_cast<double>(std::filesystem::file_size(scratch.path() + "/default_db.bdb")) /
            (1 << 20);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kSaves);
}

}  // namespace

// The first argument is the record size, the second picks the first open (0) or the one after it
// (1). One iteration is set by hand because each needs its own 100,000-record fill, which the
// library would otherwise repeat while looking for a stable time.
BENCHMARK(BM_OpenStoreWithoutChecksums)
    ->Args({300, 0})
    ->Args({300, 1})
    ->Args({2048, 0})
    ->Args({2048, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreChunkAutoCommit)
    ->Arg(300)
    ->Arg(2048)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreRecordAutoCommit)
    ->Arg(300)
    ->Arg(2048)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPutAutoCommit)->Arg(300)->Arg(2048)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreChunkBatched)->Arg(300)->Arg(2048)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreRecordBatched)->Arg(300)->Arg(2048)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawPutBatched)->Arg(300)->Arg(2048)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StoreChunkAutoCommitPage4096)
    ->Arg(300)
    ->Arg(2048)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
// No fixed iteration count here or below: the fill stands outside the loop, so repeating the walk
// is cheap.
BENCHMARK(BM_StoreBucketQuery)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawCursorWalk)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
