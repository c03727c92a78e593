// The Berkeley DB store's secondary indexes and query execution: the index key layouts as the
// db5.3 tools and an independent decoder read them, index maintenance (late creation, truncate,
// records an index cannot read), the choice between index and primary walk, delivery one record
// behind the scan, and agreement with the in-memory database over random stores and queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "datastore/bdb/vl_bdb_database.h"
#include "datastore/bdb/vl_bdb_exception.h"
#include "datastore/bdb/vl_bdb_log.h"
#include "datastore/bdb/vl_bdb_record_iterator.h"
#include "datastore/db/vl_mem_database.h"
#include "datastore/query/vl_query.h"
#include "datastore/tests/bdb_test_support.h"

using namespace vl_bdb_test;

namespace {

const std::u16string kAlbum = u"VlAlbum.VlDatastoreObject";
const std::u16string kSmartAlbum = u"VlSmartAlbum.VlAlbum.VlDatastoreObject";
const std::u16string kPhoto = u"VlPhoto.VlImg.VlDatastoreObject";
const std::u16string kImg = u"VlImg.VlDatastoreObject";
const std::u16string kContact = u"VlContact.VlDatastoreObject";

VlDatabase::Settings indexedSettings() {
    VlDatabase::Settings settings = shippedSettings();
    settings.indexes[VlDatabase::kChangeIdIndex] = u"chidx";
    settings.indexes[VlDatabase::kUserTypeIndex] = u"otidx";
    return settings;
}

struct Delivery {
    std::u16string path;
    bool more;
};

class Collector : public VlDatabaseListener {
  public:
    void onRecord(VlQuery&, std::unique_ptr<VlRecord> record, bool more) override {
        VlPath path;
        record->getField("p").getPath(path);
        deliveries.push_back({path.getText(), more});
    }
    std::vector<std::u16string> paths() const {
        std::vector<std::u16string> result;
        for (const Delivery& d : deliveries) {
            result.push_back(d.path);
        }
        return result;
    }
    std::vector<Delivery> deliveries;
};

struct QuerySpec {
    QuerySpec(std::u16string path_ = u"/", int64_t chidMin_ = 0, bool ignore = false,
              std::vector<std::u16string> types_ = {})
        : path(std::move(path_)),
          chidMin(chidMin_),
          ignoreChidMin(ignore),
          types(std::move(types_)) {}
    std::u16string path;
    int64_t chidMin;
    bool ignoreChidMin;
    std::vector<std::u16string> types;
};

std::unique_ptr<VlQuery> makeQuery(const QuerySpec& querySpec) {
    auto query = std::make_unique<VlQuery>(nullptr);
    query->setPath(VlPath(querySpec.path));
    query->setChidMin(querySpec.chidMin, querySpec.ignoreChidMin);
    for (const std::u16string& type : querySpec.types) {
        query->setTests(VlObjectType(type), nullptr, VlQuery::TestSpec::kNoLimit, 0);
    }
    return query;
}

Collector run(VlDatabase& db, const QuerySpec& querySpec) {
    Collector collector;
    EXPECT_EQ(db.executeQuery(*makeQuery(querySpec), collector), 0);
    return collector;
}

std::string utf8(const std::u16string& text) {
    return wideToOsUtf8(text);
}

}  // namespace

TEST(VlBdbIndex, KeyLayoutsAsTheDbToolsShowThem) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("env");
    auto db = makeDatabase(env, indexedSettings());
    db->open();
    save(*db, dsRecord(u"/vl/12/c", 300, kAlbum));
    save(*db, dsRecord(u"/vl/5/b", -1, kPhoto));
    save(*db, dsRecord(u"/other/x", 5, kContact));  // no bucket
    save(*db, dsRecord(u"/vl/5/a", 7, kAlbum));
    db->close();

    const auto chidx = dump(env, "chidx", "chidx", "changeid");
    EXPECT_EQ(headerValue(chidx, "duplicates"), "1");
    EXPECT_EQ(headerValue(chidx, "dupsort"), "1");
    EXPECT_EQ(headerValue(chidx, "db_pagesize"), "1024");
    const std::vector<DumpLine> expectedChidx = {
        {"chid", "5", "0000000000000005", hexOf(std::u16string(u"/other/x"))},
        {"chid", "7", "0000000000000007", hexOf(std::u16string(u"/vl/5/a"))},
        {"chid", "300", "000000000000012c", hexOf(std::u16string(u"/vl/12/c"))},
        {"chid", "-1", "ffffffffffffffff", hexOf(std::u16string(u"/vl/5/b"))},
    };
    EXPECT_EQ(pairs(chidx), expectedChidx);

    const auto otidx = dump(env, "otidx", "otidx", "object_type");
    EXPECT_EQ(headerValue(otidx, "duplicates"), "1");
    EXPECT_EQ(headerValue(otidx, "dupsort"), "1");
    EXPECT_EQ(headerValue(otidx, "db_pagesize"), "1024");
    struct Expected {
        const char* bucket;
        const char* bucketField;
        std::u16string type;
        std::u16string path;
    };
    // Bucket order, then reversed type text ("...gmIlV.otohPlV" before "...mublAlV"), then path.
    const Expected expectedOtidx[] = {
        {"5", "0000000000000005", kPhoto, u"/vl/5/b"},
        {"5", "0000000000000005", kAlbum, u"/vl/5/a"},
        {"12", "000000000000000c", kAlbum, u"/vl/12/c"},
        {"4294967295", "00000000ffffffff", kContact, u"/other/x"},
    };
    const auto otPairs = pairs(otidx);
    ASSERT_EQ(otPairs.size(), std::size(expectedOtidx));
    for (size_t i = 0; i < otPairs.size(); ++i) {
        const Expected& e = expectedOtidx[i];
        ASSERT_EQ(otPairs[i].size(), 6u);
        EXPECT_EQ(otPairs[i][0], "otype");
        EXPECT_EQ(otPairs[i][1], e.bucket);
        EXPECT_EQ(otPairs[i][2], hexOf(e.type));
        EXPECT_EQ(otPairs[i][3], hexOf(e.path));
        EXPECT_EQ(otPairs[i][4].substr(0, 16), e.bucketField);
        EXPECT_EQ(otPairs[i][5], hexOf(e.path));
    }
    EXPECT_EQ(runTool(kVerifyTool, {"-h", env, "chidx"}), 0);
    EXPECT_EQ(runTool(kVerifyTool, {"-h", env, "otidx"}), 0);
}

TEST(VlBdbIndex, IndexesFollowLateCreationAndTruncate) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("env");
    auto db = makeDatabase(env);
    db->open();
    save(*db, dsRecord(u"/vl/5/a", 1, kAlbum));
    save(*db, dsRecord(u"/vl/5/b", 2, kPhoto));
    db->close();

    // Added to an existing store: filled from the records at the first open.
    db->settings() = indexedSettings();
    db->open();
    db->close();
    EXPECT_EQ(pairs(dump(env, "chidx", "chidx", "changeid")).size(), 2u);
    EXPECT_EQ(pairs(dump(env, "otidx", "otidx", "object_type")).size(), 2u);

    // One truncate empties the primary and both indexes; later saves are indexed again.
    db->open();
    EXPECT_EQ(db->truncate(), 0);
    db->close();
    EXPECT_TRUE(pairs(dump(env, "default_db.bdb", "default_db.bdb", "primary")).empty());
    EXPECT_TRUE(pairs(dump(env, "chidx", "chidx", "changeid")).empty());
    EXPECT_TRUE(pairs(dump(env, "otidx", "otidx", "object_type")).empty());
    db->open();
    save(*db, dsRecord(u"/vl/5/c", 9, kAlbum));
    db->close();
    EXPECT_EQ(pairs(dump(env, "chidx", "chidx", "changeid")),
              (std::vector<DumpLine>{
                  {"chid", "9", "0000000000000009", hexOf(std::u16string(u"/vl/5/c"))}}));
    EXPECT_EQ(pairs(dump(env, "otidx", "otidx", "object_type")).size(), 1u);
}

TEST(VlBdbIndex, RecordAnIndexCannotReadIsRefusedWhole) {
    vl_test_process::TempDir dir;
    auto db = makeDatabase(dir.file("env"), indexedSettings());
    db->open();
    VlRecord noChangeId;
    noChangeId.setObjectType(VlObjectType(kAlbum));
    noChangeId.getOrCreateField("p").setPath(VlPath(u"/vl/5/a"));
    VlRecord noPath;
    noPath.setObjectType(VlObjectType(kAlbum));
    noPath.getOrCreateField("ch").setInt64(2);
    VlBufChunk garbage;
    garbage.copyFrom("not a record", 12);
    const auto refused = [&](const std::u16string& path, const std::function<void()>& saveIt) {
        try {
            saveIt();
            ADD_FAILURE() << utf8(path);
        } catch (const VlBdbException& e) {
            EXPECT_EQ(e.getCode(), EINVAL) << utf8(path);
        }
        EXPECT_EQ(storedBytes(*db, path), "<absent>") << utf8(path);
    };
    refused(u"/vl/5/a", [&] { db->saveRecord(VlPath(u"/vl/5/a"), noChangeId, nullptr); });
    refused(u"/vl/5/b", [&] { db->saveRecord(VlPath(u"/vl/5/b"), noPath, nullptr); });
    refused(u"/vl/5/c", [&] { db->saveRecord(VlPath(u"/vl/5/c"), garbage, nullptr); });
    // Also inside a transaction, which stays usable.
    auto txn = db->createTxn();
    txn->start();
    refused(u"/vl/5/a", [&] { db->saveRecord(VlPath(u"/vl/5/a"), noChangeId, txn.get()); });
    save(*db, dsRecord(u"/vl/5/d", 4, kAlbum), txn.get());
    EXPECT_EQ(txn->commit(), 0);
    save(*db, dsRecord(u"/vl/5/e", 5, kAlbum));
    EXPECT_EQ(run(*db, {u"/vl/5"}).paths(), (std::vector<std::u16string>{u"/vl/5/d", u"/vl/5/e"}));
    db->close();
}

TEST(VlBdbIndex, IndexThatCannotBeBuiltLeavesTheStoreClosed) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("env");
    auto db = makeDatabase(env);
    db->open();
    VlRecord noChangeId;
    noChangeId.setObjectType(VlObjectType(kAlbum));
    noChangeId.getOrCreateField("p").setPath(VlPath(u"/vl/5/a"));
    save(*db, noChangeId);  // no index asks for "ch" yet
    db->close();

    db->settings() = indexedSettings();
    try {
        db->open();
        ADD_FAILURE();
    } catch (const VlBdbException& e) {
        EXPECT_EQ(e.getCode(), EINVAL);
    }
    EXPECT_FALSE(db->isOpen());
    EXPECT_EQ(VlBdbEnvManager::instance().getWithKey(env), nullptr);
    db->settings() = shippedSettings();
    db->open();
    EXPECT_EQ(storedBytes(*db, u"/vl/5/a"), bytesOf(noChangeId));
    db->close();
}

TEST(VlBdbIndex, DeliveryLagsOneRecordBehindTheScan) {
    vl_test_process::TempDir dir;
    auto db = makeDatabase(dir.file("env"));
    db->open();
    save(*db, dsRecord(u"/vl/5/a", 1));
    save(*db, dsRecord(u"/vl/6/a", 2));
    save(*db, dsRecord(u"/vl/6/b", 3));
    save(*db, dsRecord(u"/vl/6/c", 4));
    const auto flags = [](const Collector& c) {
        std::vector<bool> more;
        for (const Delivery& d : c.deliveries) {
            more.push_back(d.more);
        }
        return more;
    };
    EXPECT_EQ(flags(run(*db, {u"/vl/5"})), (std::vector<bool>{false}));
    EXPECT_EQ(flags(run(*db, {u"/vl/6"})), (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(run(*db, {u"/vl/7"}).deliveries.empty());
    // A paging window ends the walk once full.
    const auto paged = makeQuery({u"/vl/6"});
    paged->setTests(VlObjectType(u""), nullptr, 2, 0);
    Collector collector;
    db->executeQuery(*paged, collector);
    EXPECT_EQ(collector.paths(), (std::vector<std::u16string>{u"/vl/6/a", u"/vl/6/b"}));
    EXPECT_EQ(flags(collector), (std::vector<bool>{true, false}));
    db->close();
}

TEST(VlBdbIndex, QueryChoosesItsWalk) {
    vl_test_process::TempDir dir;
    auto db = makeDatabase(dir.file("env"), indexedSettings());
    db->open();
    save(*db, dsRecord(u"/vl/5/a", 12, kAlbum));
    save(*db, dsRecord(u"/vl/5/b", 10, kPhoto));
    save(*db, dsRecord(u"/vl/5/sub/c", 11, kSmartAlbum));
    save(*db, dsRecord(u"/vl/5/z", 3, kAlbum));
    save(*db, dsRecord(u"/vl/5-x/e", 13, kAlbum));  // bucket 5 too, outside /vl/5
    save(*db, dsRecord(u"/vl/6/f", 14, kAlbum));
    save(*db, dsRecord(u"/vl/6/g", 0, kImg));

    struct Case {
        QuerySpec query;
        const char16_t* choice;
        std::vector<std::u16string> delivered;
    };
    const Case cases[] = {
        // No chid_min: the primary, in key order; /vl/5-x sorts before /vl/5/ and is passed
        // over by the walk of /vl/5, which goes on to the records under it.
        {{u"/vl"},
         u"usePrimary = 1, useIndex = 0",
         {u"/vl/5-x/e", u"/vl/5/a", u"/vl/5/b", u"/vl/5/sub/c", u"/vl/5/z", u"/vl/6/f",
          u"/vl/6/g"}},
        {{u"/vl/5"},
         u"usePrimary = 1, useIndex = 0",
         {u"/vl/5/a", u"/vl/5/b", u"/vl/5/sub/c", u"/vl/5/z"}},
        // From the DsId prefix up, the change-id index in change-id order from chid_min.
        {{u"/vl", 10},
         u"usePrimary = 0, useIndex = 1",
         {u"/vl/5/b", u"/vl/5/sub/c", u"/vl/5/a", u"/vl/5-x/e", u"/vl/6/f"}},
        {{u"/", 12}, u"usePrimary = 0, useIndex = 1", {u"/vl/5/a", u"/vl/5-x/e", u"/vl/6/f"}},
        // Inside a bucket the primary is preferred.
        {{u"/vl/6", 10}, u"usePrimary = 1, useIndex = 1", {u"/vl/6/f"}},
        // An ignored chid_min is no reason to walk the change ids.
        {{u"/vl", 10, true, {kImg}}, u"usePrimary = 1, useIndex = 0", {u"/vl/5/b", u"/vl/6/g"}},
        // The object-type index: the type and its subtypes in the bucket under the query path.
        {{u"/vl/6", 0, false, {kAlbum}}, u"usePrimary = 0, useIndex = 1", {u"/vl/6/f"}},
        {{u"/vl/5/sub", 0, false, {kAlbum}}, u"usePrimary = 0, useIndex = 1", {u"/vl/5/sub/c"}},
        // Two specs walk one after the other; a record matching both arrives once.
        {{u"/vl/6", 0, false, {kImg, kImg}}, u"usePrimary = 0, useIndex = 1", {u"/vl/6/g"}},
        // Every record is a VlDatastoreObject: the primary.
        {{u"/vl/6", 0, false, {u"VlDatastoreObject"}},
         u"usePrimary = 1, useIndex = 0",
         {u"/vl/6/f", u"/vl/6/g"}},
        // No bucket in the path: no object-type index.
        {{u"/vl", 0, false, {kImg}}, u"usePrimary = 1, useIndex = 0", {u"/vl/5/b", u"/vl/6/g"}},
    };
    for (const Case& c : cases) {
        StoreLog log(kLogDebug2);
        EXPECT_EQ(run(*db, c.query).paths(), c.delivered) << utf8(c.query.path);
        EXPECT_GE(log.find(c.choice), 0) << utf8(c.query.path) << " " << utf8(c.choice);
    }

    // The object-type walk of bucket 5 for albums: exact type by path, then the subtypes;
    // /vl/5-x/e lies in bucket 5 but outside the query path and is passed over.
    const auto albums = makeQuery({u"/vl/5", 0, false, {kAlbum}});
    Collector collector;
    db->executeQuery(*albums, collector);
    EXPECT_EQ(collector.paths(),
              (std::vector<std::u16string>{u"/vl/5/a", u"/vl/5/z", u"/vl/5/sub/c"}));
    db->close();
}

// The index entries of `type` the walks met while it lives, as
// the walk's debug lines name them.
class EntriesMet {
  public:
    explicit EntriesMet(std::u16string type)
        : m_type(u"otype " + std::move(type) + u" "),
          m_lines(std::make_shared<vl_test::CaptureAppender>()) {
        bdbIteratorLog()->addAppender(std::make_unique<ForwardAppender>(m_lines));
        bdbIteratorLog()->setLevel(kLogDebug2);
    }
    ~EntriesMet() {
        bdbIteratorLog()->removeAppenders();
        bdbIteratorLog()->setLevel(kLogUnset);
    }
    int64_t count() {
        const auto lines = m_lines->lines();
        return std::count_if(lines.begin(), lines.end(), [this](const std::u16string& line) {
            return line.find(m_type) != std::u16string::npos;
        });
    }

  private:
    std::u16string m_type;
    std::shared_ptr<vl_test::CaptureAppender> m_lines;
};

// A walk of one type reads the records of that type and those derived from it, and no other.
// The index holds a type's text reversed, so the types whose stored text extends the walked
// one's are those whose name ends with it (a name a peer may choose): with a byte above '.'
// next ("MyVlComment") it sorts after all of the walk's entries and ends the walk (which meets
// no more of its entries than its look-ahead past the end); with one below ("x-VlComment") it
// sorts among them and is passed over. Neither's records are read, and each one's own walk
// still finds its records.
TEST(VlBdbIndex, ATypeWalkReadsNoRecordOfATypeExtendingItsName) {
    const std::u16string comment = u"VlComment.VlDatastoreObject";
    const std::u16string reply = u"VlReply.VlComment.VlDatastoreObject";
    const std::u16string named = u"MyVlComment.VlDatastoreObject";
    const std::u16string dashed = u"x-VlComment.VlDatastoreObject";
    vl_test_process::TempDir dir;
    auto db = makeDatabase(dir.file("env"), indexedSettings());
    db->open();
    save(*db, dsRecord(u"/vl/5/c1", 1, comment));
    save(*db, dsRecord(u"/vl/5/c2", 2, comment));
    save(*db, dsRecord(u"/vl/5/r1", 3, reply));
    std::vector<std::u16string> namedPaths;
    for (int i = 0; i < 40; ++i) {
        namedPaths.push_back(u"/vl/5/m" + osUtf8ToWide(std::to_string(i)));
        save(*db, dsRecord(namedPaths.back(), 10 + i, named));
    }
    save(*db, dsRecord(u"/vl/5/x1", 60, dashed));
    save(*db, dsRecord(u"/vl/5/x2", 61, dashed));

    struct Case {
        std::u16string type;
        std::vector<std::u16string> delivered;
    };
    std::sort(namedPaths.begin(), namedPaths.end());
    const Case cases[] = {
        {comment, {u"/vl/5/c1", u"/vl/5/c2", u"/vl/5/r1"}},
        {named, namedPaths},
        {dashed, {u"/vl/5/x1", u"/vl/5/x2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(utf8(c.type));
        EntriesMet namedEntries(named);
        const int64_t before = VlBdbRecordIterator::recordsRead();
        std::vector<std::u16string> got = run(*db, {u"/vl/5", 0, false, {c.type}}).paths();
        const int64_t read = VlBdbRecordIterator::recordsRead() - before;
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.delivered);
        EXPECT_EQ(read, static_cast<int64_t>(c.delivered.size()));
        if (c.type == comment) {
            EXPECT_LE(namedEntries.count(), 1 + VlBdbRecordIterator::kEndLookAhead);
        }
    }
    db->close();
}

// Over random stores and queries without paging windows, the store delivers the same records as
// the in-memory database, each once, the last (only) with more = false.
TEST(VlBdbIndex, AgreesWithTheInMemoryDatabase) {
    const std::u16string types[] = {kAlbum, kSmartAlbum, kPhoto, kImg, kContact};
    const char16_t* buckets[] = {u"5", u"6", u"12"};
    std::mt19937 rng(20240522);
    const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    for (const bool indexed : {false, true}) {
        vl_test_process::TempDir dir;
        auto db = makeDatabase(dir.file("env"), indexed ? indexedSettings() : shippedSettings());
        db->open();
        VlMemDatabase memory;
        std::vector<std::u16string> folders;
        for (int i = 0; i < 80; ++i) {
            std::u16string folder = u"/vl/" + std::u16string(buckets[pick(3)]);
            if (pick(2) == 0) {
                folder += u"/f" + osUtf8ToWide(std::to_string(pick(3)));
            }
            folders.push_back(folder);
            const std::u16string path = folder + u"/r" + osUtf8ToWide(std::to_string(i));
            VlRecord record = dsRecord(path, pick(60) - 5, types[pick(5)]);
            if (pick(8) == 0) {
                record.getOrCreateField("d").setBool(true);
            }
            save(*db, record);
            save(memory, record);
        }
        for (int q = 0; q < 150; ++q) {
            QuerySpec querySpec;
            const int depth = pick(4);
            querySpec.path = depth == 0 ? u"/" : depth == 1 ? u"/vl" : folders[pick(80)];
            querySpec.chidMin = pick(3) == 0 ? 0 : pick(50) - 5;
            querySpec.ignoreChidMin = pick(5) == 0;
            for (int s = pick(3); s > 0; --s) {
                querySpec.types.push_back(pick(6) == 0 ? u"VlDatastoreObject" : types[pick(5)]);
            }
            const Collector fromStore = run(*db, querySpec);
            const Collector fromMemory = run(memory, querySpec);
            std::vector<std::u16string> got = fromStore.paths();
            std::vector<std::u16string> want = fromMemory.paths();
            std::sort(got.begin(), got.end());
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want) << "indexed " << indexed << " query " << q << " "
                                 << utf8(querySpec.path) << " chid " << querySpec.chidMin;
            EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
            for (size_t i = 0; i < fromStore.deliveries.size(); ++i) {
                EXPECT_EQ(fromStore.deliveries[i].more, i + 1 < fromStore.deliveries.size());
            }
        }
        db->close();
    }
}

// A run in pages stops at its page (here every record is one) and the next run starts from the
// record that followed, whatever walk it takes: over its runs it delivers what one run does, in
// the same order, the last with more = false; a record removed before the run that was to start
// from it is passed over.
TEST(VlBdbIndex, RunsInPagesGoOnWhereTheyStopped) {
    vl_test_process::TempDir dir;
    auto db = makeDatabase(dir.file("env"), indexedSettings());
    db->open();
    for (int i = 0; i < 30; ++i) {
        const std::u16string path = u"/vl/5/" + osUtf8ToWide(std::to_string(i % 3)) + u"/r" +
                                    osUtf8ToWide(std::to_string(i));
        save(*db, dsRecord(path, 20 + i % 7, i % 2 == 0 ? kAlbum : kPhoto));
    }
    const QuerySpec queries[] = {
        {u"/vl/5"},                            // the primary
        {u"/vl", 22},                          // the change-id index, duplicate keys
        {u"/vl/5", 0, false, {kAlbum}},        // the object-type index
        {u"/vl/5", 0, false, {kImg, kAlbum}},  // two walks, one after the other
    };
    for (const QuerySpec& asked : queries) {
        for (const bool removing : {false, true}) {
            SCOPED_TRACE(utf8(asked.path) + (removing ? " removing" : ""));
            std::vector<std::u16string> expected = run(*db, asked).paths();
            ASSERT_GT(expected.size(), 3u);
            const auto query = makeQuery(asked);
            query->setPageBytes(1);
            Collector paged;
            std::vector<VlRecord> removed;
            int runs = 0;
            do {
                const size_t before = paged.deliveries.size();
                ASSERT_EQ(db->executeQuery(*query, paged), 0);
                ASSERT_EQ(paged.deliveries.size(), before + 1);
                const size_t next = paged.deliveries.size();
                if (removing && query->hasMoreToRun() && runs % 2 == 0 &&
                    next + 1 < expected.size()) {
                    // The record the next run was to start from.
                    const VlPath path(expected[next]);
                    VlRecord gone(VlRecord::kUnbound);
                    ASSERT_EQ(db->getRecord(path, gone, nullptr), 0);
                    ASSERT_EQ(db->remove(path, nullptr), 0);
                    removed.push_back(gone);
                    expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(next));
                }
            } while (query->hasMoreToRun() && ++runs < 100);
            EXPECT_EQ(paged.paths(), expected);
            EXPECT_FALSE(paged.deliveries.back().more);
            for (VlRecord& record : removed) {
                save(*db, record);
            }
        }
    }
    db->close();
}
