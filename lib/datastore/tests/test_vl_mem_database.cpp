// VlMemDatabase: records kept as private byte copies, the walk of a query, the open list, and
// its readers-writer lock under concurrent use (run the stress test under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "datastore/db/vl_mem_database.h"
#include "datastore/query/vl_query.h"
#include "framework/buffer/vl_buf.h"
#include "framework/path/vl_path.h"
#include "framework/record/vl_record.h"

namespace {

// A record as a store holds one: its path in "p", and an int "n".
VlRecord stored(const char16_t* path, int64_t n = 0) {
    VlRecord record;
    record.setObjectType(VlObjectType(u"X"));
    record.getOrCreateField("p").setPath(VlPath(path));
    record.getOrCreateField("n").setInt64(n);
    return record;
}

// A failed ASSERT in a void helper returns from the helper alone: the calling test is marked
// failed but carries on with its next line.
void save(VlDatabase& db, const char16_t* path, int64_t n = 0) {
    VlRecord record = stored(path, n);
    ASSERT_EQ(db.saveRecord(VlPath(path), record, nullptr), 0);
}

void saveBytes(VlDatabase& db, const char16_t* path, const std::string& bytes) {
    VlBufChunk chunk;
    chunk.copyFrom(bytes.data(), bytes.size());
    ASSERT_EQ(db.saveRecord(VlPath(path), chunk, nullptr), 0);
}

std::string chunkText(const VlBufChunk& chunk) {
    return std::string(reinterpret_cast<const char*>(chunk.begin()), chunk.used());
}

std::string bytesOf(const VlRecord& record) {
    const VlContigBufPtr& buffer = record.getBuffer();
    return std::string(reinterpret_cast<const char*>(buffer->data()), buffer->size());
}

// Keeps the path of every delivered record and whether more was announced.
class Collector : public VlDatabaseListener {
  public:
    // The path comes from the record's own "p" field, not from the key it was stored under, so
    // records must be saved with both alike, as stored() and save() do. The record is owned here
    // and freed on return.
    void onRecord(VlQuery&, std::unique_ptr<VlRecord> record, bool more) override {
        VlPath path;
        record->getField("p").getPath(path);
        paths.push_back(path.getText());
        allMore = allMore && more;
    }
    std::vector<std::u16string> paths;
    bool allMore = true;
};

// Expects more to be true on each delivery, the last one included. With no delivery allMore keeps
// its initial true, so an empty result passes as well.
std::vector<std::u16string> run(VlDatabase& db, VlQuery& query) {
    Collector collector;
    EXPECT_EQ(db.executeQuery(query, collector), 0);
    EXPECT_TRUE(collector.allMore);
    return collector.paths;
}

std::unique_ptr<VlQuery> queryOn(const char16_t* path) {
    auto query = std::make_unique<VlQuery>(nullptr);
    query->setPath(VlPath(path));
    return query;
}

}  // namespace

TEST(VlMemDatabase, QueryWalksThePathAndItsChildrenInKeyOrder) {
    VlMemDatabase db;
    // The neighbours test the edges of the range: /vl/4/x and /vl/6 lie on either side, and
    // /vl/50/x shares the text "/vl/5" without being below it. The grandchild /vl/5/y/z does
    // belong to the result.
    for (const char16_t* path :
         {u"/vl/4/x", u"/vl/5", u"/vl/5/x", u"/vl/5/y/z", u"/vl/50/x", u"/vl/6"}) {
        save(db, path);
    }
    EXPECT_EQ(run(db, *queryOn(u"/vl/5")),
              (std::vector<std::u16string>{u"/vl/5", u"/vl/5/x", u"/vl/5/y/z"}));
    EXPECT_EQ(run(db, *queryOn(u"/vl/5/x")), (std::vector<std::u16string>{u"/vl/5/x"}));
    EXPECT_TRUE(run(db, *queryOn(u"/vl/7")).empty());

    // The query's own test decides: a deleted record is not delivered to an execution without
    // bit 0x04.
    VlRecord deleted = stored(u"/vl/5/y/z");
    deleted.getOrCreateField("d").setBool(true);
    // Replaces the record already saved at this path, so the walk still meets three entries under
    // /vl/5 and the query's test has to drop the third.
    ASSERT_EQ(db.saveRecord(VlPath(u"/vl/5/y/z"), deleted, nullptr), 0);
    const auto withTest = queryOn(u"/vl/5");
    withTest->setTests(VlObjectType(u"X"), nullptr, -1, 0);
    EXPECT_EQ(run(db, *withTest), (std::vector<std::u16string>{u"/vl/5", u"/vl/5/x"}));
}

TEST(VlMemDatabase, PagingWindowStopsTheWalk) {
    VlMemDatabase db;
    save(db, u"/vl/5/a");
    save(db, u"/vl/5/b");
    saveBytes(db, u"/vl/5/c", "not a record");  // never reached
    const auto query = queryOn(u"/vl/5");
    // The window of 2 is filled by a and b. The entry at c sorts after them and does not parse as
    // a record, so a walk that went one step further would not end with a plain 0.
    query->setTests(VlObjectType(u""), nullptr, 2, 0);
    EXPECT_EQ(run(db, *query), (std::vector<std::u16string>{u"/vl/5/a", u"/vl/5/b"}));
}

TEST(VlMemDatabase, MalformedStoredBytesThrowAndReleaseTheLock) {
    VlMemDatabase db;
    save(db, u"/vl/5/a");
    // Key order puts b after a, so the listener has already received a when these bytes are
    // parsed. The exception does not take back what was delivered.
    saveBytes(db, u"/vl/5/b", std::string(40, '\x01'));
    Collector collector;
    EXPECT_THROW(db.executeQuery(*queryOn(u"/vl/5"), collector), VlRecordException);
    EXPECT_EQ(collector.paths, (std::vector<std::u16string>{u"/vl/5/a"}));
    save(db, u"/vl/5/b");  // would wait for ever on a lock left taken
    // Two records, because the save above replaced the malformed bytes at b instead of adding an
    // entry.
    EXPECT_EQ(run(db, *queryOn(u"/vl/5")).size(), 2u);
}

TEST(VlMemDatabase, GetSaveRemoveKeepPrivateCopies) {
    VlMemDatabase db;
    saveBytes(db, u"/vl/5/a", "first");
    saveBytes(db, u"/vl/5/a", "second");
    EXPECT_EQ(db.size(), 1u);
    VlBufChunk chunk;
    ASSERT_EQ(db.getRecord(VlPath(u"/vl/5/a"), chunk, nullptr), 0);
    EXPECT_EQ(chunkText(chunk), "second");

    // The store keeps its own copy: changing the caller's bytes changes nothing stored.
    VlBufChunk source;
    source.copyFrom("third", 5);
    ASSERT_EQ(db.saveRecord(VlPath(u"/vl/5/b"), source, nullptr), 0);
    source.begin()[0] = 'X';
    // Scribbles on the chunk that getRecord filled earlier. The read of a further down must still
    // give "second", which shows that a fetch hands out a copy too.
    chunk.begin()[0] = 'Y';
    VlBufChunk again;
    db.getRecord(VlPath(u"/vl/5/b"), again, nullptr);
    EXPECT_EQ(chunkText(again), "third");
    // Reuses the chunk that holds "third": a fetch replaces the old content and does not append to
    // it.
    db.getRecord(VlPath(u"/vl/5/a"), again, nullptr);
    EXPECT_EQ(chunkText(again), "second");

    // Removal answers 1 when nothing is stored at the path and 0 when an entry went, so removing b
    // twice gives 0 and then 1.
    EXPECT_EQ(db.remove(VlPath(u"/vl/5/zz"), nullptr), 1);
    EXPECT_EQ(db.remove(VlPath(u"/vl/5/b"), nullptr), 0);
    EXPECT_EQ(db.remove(VlPath(u"/vl/5/b"), nullptr), 1);

    // Filled beforehand to show that a miss, answered with 1, leaves the caller's chunk as it was.
    // The record below, with its n of 7, checks the same for the other overload.
    VlBufChunk untouched;
    untouched.copyFrom("keep", 4);
    EXPECT_EQ(db.getRecord(VlPath(u"/vl/5/b"), untouched, nullptr), 1);
    EXPECT_EQ(chunkText(untouched), "keep");
    VlRecord record = stored(u"/vl/9", 7);
    EXPECT_EQ(db.getRecord(VlPath(u"/vl/5/b"), record, nullptr), 1);
    int64_t n = 0;
    EXPECT_TRUE(record.getField("n").getInt64(n));
    EXPECT_EQ(n, 7);

    // Record forms: what is saved comes back byte for byte.
    VlRecord saved = stored(u"/vl/5/r", 42);
    ASSERT_EQ(db.saveRecord(VlPath(u"/vl/5/r"), saved, nullptr), 0);
    VlRecord fetched(VlRecord::kUnbound);
    ASSERT_EQ(db.getRecord(VlPath(u"/vl/5/r"), fetched, nullptr), 0);
    EXPECT_EQ(bytesOf(fetched), bytesOf(saved));
    EXPECT_EQ(fetched.getObjectType().getText(), u"X");

    // Transactions do nothing and are accepted everywhere.
    const std::unique_ptr<VlTxn> txn = db.createTxn();
    // The save made under this transaction survives abort(), the read after it still finds the
    // record, and a commit() following the abort is accepted as well.
    EXPECT_EQ(txn->start(), 0);
    EXPECT_EQ(db.saveRecord(VlPath(u"/vl/5/t"), saved, txn.get()), 0);
    EXPECT_EQ(txn->abort(), 0);
    EXPECT_EQ(db.getRecord(VlPath(u"/vl/5/t"), chunk, txn.get()), 0);
    EXPECT_EQ(txn->commit(), 0);
    EXPECT_FALSE(db.isThreadSafe());
    EXPECT_EQ(db.sync(), 0);
}

TEST(VlMemDatabase, EmptyingLeavesAUsableStoreAndCloseLeavesTheOpenList) {
    VlMemDatabase db;
    EXPECT_FALSE(db.isOpen());
    // Runs the same checks through a member pointer for both ways of emptying: the count falls to
    // 0, the old record is gone, and a new save works without reopening.
    for (int (VlMemDatabase::*empty)() : {&VlMemDatabase::truncate, &VlMemDatabase::drop}) {
        save(db, u"/vl/5/a");
        save(db, u"/vl/5/b");
        EXPECT_EQ((db.*empty)(), 0);
        EXPECT_EQ(db.size(), 0u);
        VlBufChunk chunk;
        EXPECT_EQ(db.getRecord(VlPath(u"/vl/5/a"), chunk, nullptr), 1);
        save(db, u"/vl/5/a");
        EXPECT_EQ(db.getRecord(VlPath(u"/vl/5/a"), chunk, nullptr), 0);
        // Clears the record just saved, so the next pass and the checks after the loop begin with
        // an empty store.
        db.truncate();
    }

    VlMemDatabase other;
    ASSERT_EQ(db.open(), 0);
    ASSERT_EQ(other.open(), 0);
    EXPECT_TRUE(db.isOpen());
    // Compares the whole process-wide list, in the order of opening. A database left open by an
    // earlier test in the same process would make this fail.
    EXPECT_EQ(VlDatabase::getOpenDatabases(), (std::vector<VlDatabase*>{&db, &other}));
    save(db, u"/vl/5/a");
    db.close();
    EXPECT_FALSE(db.isOpen());
    EXPECT_EQ(db.size(), 0u);
    EXPECT_EQ(VlDatabase::getOpenDatabases(), (std::vector<VlDatabase*>{&other}));
    save(db, u"/vl/5/a");  // closed, it still works as an empty store outside the list
    EXPECT_EQ(db.size(), 1u);
    EXPECT_EQ(VlDatabase::getOpenDatabases(), (std::vector<VlDatabase*>{&other}));
    {
        // Goes out of scope while still open. Its destruction must take it off the list, or the
        // list would keep a pointer to a dead object.
        VlMemDatabase dropped;
        dropped.open();
    }
    EXPECT_EQ(VlDatabase::getOpenDatabases(), (std::vector<VlDatabase*>{&other}));
}

// A listener that holds the first record's delivery until it is released.
class HoldingListener : public VlDatabaseListener {
  public:
    void onRecord(VlQuery&, std::unique_ptr<VlRecord>, bool) override {
        std::unique_lock<std::mutex> lock(m_lock);
        m_entered = true;
        m_changed.notify_all();
        // Waiting gives up m_lock, which lets waitEntered() and release() take it. m_released
        // stays true once set, so later deliveries pass straight through.
        m_changed.wait(lock, [this] { return m_released; });
    }
    void waitEntered() {
        std::unique_lock<std::mutex> lock(m_lock);
        // Testing the flag, not just the notification, makes this return at once when the delivery
        // began before the call.
        m_changed.wait(lock, [this] { return m_entered; });
    }
    void release() {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

TEST(VlMemDatabase, WriterWaitsForAListenerRunningUnderTheReadLock) {
    VlMemDatabase db;
    save(db, u"/vl/5/a");
    HoldingListener listener;
    const auto query = queryOn(u"/vl/5");
    std::thread reader([&] { db.executeQuery(*query, listener); });
    // Makes sure the reader holds the lock before the writer starts; otherwise the save could
    // finish first and the check of saved would fail.
    listener.waitEntered();
    std::atomic<bool> saved{false};
    std::thread writer([&] {
        save(db, u"/vl/5/b");
        saved = true;
    });
    // However long this takes, the writer cannot get in while the listener runs.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(saved.load());
    VlBufChunk chunk;
    // The writer is already queued by now, so the lock must admit readers past a waiting writer.
    // If it did not, this call would block before release() and the test would hang.
    EXPECT_EQ(db.getRecord(VlPath(u"/vl/5/a"), chunk, nullptr), 0);  // readers still get in
    listener.release();
    reader.join();
    writer.join();
    EXPECT_TRUE(saved.load());
    EXPECT_EQ(db.size(), 2u);
}

TEST(VlMemDatabase, ReadersAndWritersAtOnce) {
    VlMemDatabase db;
    for (int i = 0; i < 20; ++i) {
        // Gives the paths /vl/5/a to /vl/5/t, which do not clash with the writers' w1 and w2.
        save(db, (u"/vl/5/" + std::u16string(1, static_cast<char16_t>(u'a' + i))).c_str(), i);
    }
    std::atomic<int> delivered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Private to its thread, so it needs no lock. It gathers the paths of all 200 rounds.
            Collector collector;
            auto query = queryOn(u"/vl/5");
            for (int round = 0; round < 200; ++round) {
                db.executeQuery(*query, collector);
                VlRecord record(VlRecord::kUnbound);
                db.getRecord(VlPath(u"/vl/5/a"), record, nullptr);
                VlBufChunk chunk;
                // Threads with an even t read w1 and the others w2, while a writer saves and
                // removes that path. Hit and miss are both valid, so the result goes unchecked.
                db.getRecord(VlPath(t % 2 == 0 ? u"/vl/5/w1" : u"/vl/5/w2"), chunk, nullptr);
            }
            delivered += static_cast<int>(collector.paths.size());
        });
    }
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            const char16_t* path = w == 0 ? u"/vl/5/w1" : u"/vl/5/w2";
            for (int round = 0; round < 200; ++round) {
                save(db, path, round);
                db.remove(VlPath(path), nullptr);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Four readers times 200 rounds times 20 fixed records make 16,000. Sightings of w1 and w2
    // come on top and depend on timing, hence a lower bound.
    EXPECT_GE(delivered.load(), 4 * 200 * 20);
    // Each writer ends its last round with a removal, which leaves the 20 fixed records.
    EXPECT_EQ(db.size(), 20u);
}
