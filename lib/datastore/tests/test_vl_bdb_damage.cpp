// Damage in the store's files: a walk that reads a damaged page says so and never takes it for
// the end of its range, and an open checks every file only where a read could not have found
// what it would: after an unclean stop, a change to the files, or damage a read found, and in
// files made without page checksums, until a start that finds them whole gives them checksums.
#include <db_cxx.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "datastore/bdb/vl_bdb_clean_stop.h"
#include "datastore/bdb/vl_bdb_database.h"
#include "datastore/bdb/vl_bdb_exception.h"
#include "datastore/query/vl_query.h"
#include "datastore/tests/bdb_test_support.h"

using namespace vl_bdb_test;

namespace {

constexpr size_t kPageSize = 1024;
constexpr int kRecords = 3000;
const std::string kFile = "default_db.bdb";

VlDatabase::Settings verifiedSettings() {
    VlDatabase::Settings settings = shippedSettings();
    settings.verify = true;
    return settings;
}

std::u16string recordPath(int i) {
    std::string number = std::to_string(i);
    number.insert(0, 4 - number.size(), '0');
    return u"/vl/5/r" + osUtf8ToWide(number);
}

// /vl/5/r0000 .. r2999 (small records, on the leaf pages beside their keys), then records of
// another bucket after them.
void fillStore(VlBdbDatabase& db) {
    db.open();
    for (int i = 0; i < kRecords; ++i) {
        save(db, dsRecord(recordPath(i), i + 1, u"VlTestObject.VlDatastoreObject", 40));
    }
    for (int i = 0; i < 50; ++i) {
        save(db, dsRecord(u"/vl/6/s" + osUtf8ToWide(std::to_string(i)), kRecords + i + 1));
    }
    db.close();
}

// The store as the earlier versions made it: the same layout, its files without page checksums
// (a file keeps what it was made with), and no check at an open.
VlDatabase::Settings earlierSettings() {
    VlDatabase::Settings settings = shippedSettings();
    settings.verify = false;
    return settings;
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

uint16_t u16At(const std::string& bytes, size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) |
                                 static_cast<uint8_t>(bytes[at + 1]) << 8);
}

// The offset of the B-tree leaf page that holds `key` (terminator included) as one of its keys,
// read from the page as Berkeley DB lays it out: type 5 at byte 25 of the header, the count of
// entries at byte 20, their offsets after the header (26 bytes, 32 with a checksum), each item
// its length, its type (1: the bytes follow) and its bytes. A page's free space keeps bytes of
// entries that moved to another page, which a plain search would find.
size_t leafPageOf(const std::string& path, const std::string& key) {
    const std::string content = fileBytes(path);
    for (size_t at = kPageSize; at + kPageSize <= content.size(); at += kPageSize) {
        const std::string page = content.substr(at, kPageSize);
        if (page[25] != 5) {
            continue;
        }
        for (const size_t header : {26, 32}) {
            for (size_t i = 0; i < u16At(page, 20) && header + 2 * i + 2 <= kPageSize; i += 2) {
                const size_t item = u16At(page, header + 2 * i);
                if (item + 3 + key.size() <= kPageSize && u16At(page, item) == key.size() &&
                    page[item + 2] == 1 && page.compare(item + 3, key.size(), key) == 0) {
                    return at;
                }
            }
        }
    }
    ADD_FAILURE() << "no leaf page holds " << key;
    return 0;
}

// The first B-tree leaf page of the file that has entries.
size_t firstLeafPage(const std::string& path) {
    const std::string content = fileBytes(path);
    for (size_t at = kPageSize; at + kPageSize <= content.size(); at += kPageSize) {
        if (content[at + 25] == 5 && u16At(content, at + 20) != 0) {
            return at;
        }
    }
    ADD_FAILURE() << "no leaf page in " << path;
    return 0;
}

void writeAt(const std::string& path, size_t at, const std::string& bytes) {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(static_cast<std::streamoff>(at));
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Bytes 200-1023 of the page, as a failing sector or a stray write leaves them.
std::string filling(const std::string& how) {
    const size_t size = kPageSize - 200;
    if (how == "zeros") {
        return std::string(size, '\0');
    }
    if (how == "ones") {
        return std::string(size, '\xff');
    }
    if (how == "pattern") {
        std::string bytes;
        while (bytes.size() < size) {
            bytes += std::string("\x01\x00\x05\x00", 4);
        }
        return bytes.substr(0, size);
    }
    std::mt19937 random(132);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

// Records of a few pages each: every one lies on a chain of overflow pages.
void fillStoreWithLargeRecords(VlBdbDatabase& db, int records) {
    db.open();
    for (int i = 0; i < records; ++i) {
        save(db, dsRecord(recordPath(i), i + 1, u"VlTestObject.VlDatastoreObject", 3000));
    }
    db.close();
}

// The offsets of the file's overflow pages (type 7 at byte 25 of the header).
std::vector<size_t> overflowPages(const std::string& path) {
    const std::string content = fileBytes(path);
    std::vector<size_t> pages;
    for (size_t at = kPageSize; at + kPageSize <= content.size(); at += kPageSize) {
        if (content[at + 25] == 7) {
            pages.push_back(at);
        }
    }
    return pages;
}

// The settings with the change-id and object-type indexes, whose files are the store's too.
VlDatabase::Settings withIndexes(VlDatabase::Settings settings) {
    settings.indexes[VlDatabase::kChangeIdIndex] = u"chid.idx";
    settings.indexes[VlDatabase::kUserTypeIndex] = u"otype.idx";
    return settings;
}

const std::vector<std::string> kIndexedFiles = {kFile, "chid.idx", "otype.idx"};

// db5.3_dump of the one database of a file of the closed store (named as the file).
std::string dumpText(const std::string& env, const std::string& file) {
    std::string text;
    EXPECT_EQ(runTool(kDumpTool, {"-p", "-h", env, "-s", file, file}, &text), 0) << file;
    return text;
}

// A dump as it reads once its file has page checksums: the header says so, all else is equal.
std::string withChecksums(std::string dumped) {
    const std::string type = "type=btree\n";
    const size_t at = dumped.find(type);
    EXPECT_NE(at, std::string::npos) << dumped.substr(0, 200);
    return at == std::string::npos ? dumped : dumped.insert(at + type.size(), "chksum=1\n");
}

// Whether Berkeley DB, opening the file, finds its pages checksummed.
bool checksummed(const std::string& path) {
    Db db(nullptr, DB_CXX_NO_EXCEPTIONS);
    uint32_t flags = 0;
    const bool opened = db.open(nullptr, path.c_str(), nullptr, DB_UNKNOWN, DB_RDONLY, 0) == 0;
    EXPECT_TRUE(opened) << path;
    if (opened) {
        db.get_flags(&flags);
    }
    db.close(0);
    return (flags & DB_CHKSUM) != 0;
}

// The entries of the store's folder whose names end in `suffix`.
std::vector<std::string> entriesEndingIn(const std::string& env, const std::string& suffix) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(env)) {
        const std::string name = entry.path().filename().string();
        if (name.size() >= suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
            found.push_back(name);
        }
    }
    return found;
}

// Every file of the store has page checksums, holds every record its dump `before` held, and is
// whole to the outside tools; no copy is left beside it.
void expectGivenChecksums(const std::string& env, const std::vector<std::string>& before) {
    for (size_t i = 0; i < kIndexedFiles.size(); ++i) {
        const std::string& file = kIndexedFiles[i];
        SCOPED_TRACE(file);
        EXPECT_TRUE(checksummed(env + "/" + file));
        EXPECT_EQ(dumpText(env, file), withChecksums(before[i]));
        EXPECT_EQ(runTool(kVerifyTool, {"-h", env, file}), 0);
    }
    EXPECT_EQ(entriesEndingIn(env, ".chk"), std::vector<std::string>{});
}

// How a walk of /vl/5 ended: the records delivered, and the code it threw (0 for none).
struct Walk {
    size_t delivered = 0;
    int thrown = 0;
    std::vector<int> told;  // what the storage failure handler heard
};

Walk walkBucket(VlBdbDatabase& db) {
    class Count : public VlDatabaseListener {
      public:
        void onRecord(VlQuery&, std::unique_ptr<VlRecord>, bool) override { ++count; }
        size_t count = 0;
    };
    Walk walk;
    VlBdbDatabase::setStorageFailureHandler(
        [&walk](const std::string&, int code) { walk.told.push_back(code); });
    VlQuery query(nullptr);
    query.setPath(VlPath(u"/vl/5"));
    Count count;
    try {
        db.executeQuery(query, count);
    } catch (const VlBdbException& e) {
        walk.thrown = e.getCode();
    }
    VlBdbDatabase::setStorageFailureHandler(nullptr);
    walk.delivered = count.count;
    return walk;
}

// The code the next open throws (0: it opened, and is closed again).
int reopen(VlBdbDatabase& db) {
    try {
        db.open();
    } catch (const VlBdbException& e) {
        return e.getCode();
    }
    db.close();
    return 0;
}

}  // namespace

TEST(VlBdbDamage, ALeafDamagedUnderAnOpenStoreIsReadAsDamageNeverAsTheEndOfTheWalk) {
    struct Case {
        bool checksums;   // a new store's file, or one an earlier version made
        std::string how;  // what is written over bytes 200-1023 of the leaf
        int thrown;       // what the walk throws
    };
    // A leaf whose entries all read as deleted ("ones") walks on past them without a word
    // in a file without checksums: only the full check finds that, as the table below shows.
    const Case cases[] = {
        {true, "random", DB_RUNRECOVERY},  {true, "zeros", DB_RUNRECOVERY},
        {true, "ones", DB_RUNRECOVERY},    {true, "pattern", DB_RUNRECOVERY},
        {false, "random", DB_VERIFY_BAD},  {false, "zeros", DB_VERIFY_BAD},
        {false, "pattern", DB_VERIFY_BAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.checksums ? "new file, " : "earlier file, ") + c.how);
        vl_test_process::TempDir dir;
        const std::string env = dir.file("store.vol");
        const std::string file = env + "/" + kFile;
        auto db = makeDatabase(env, c.checksums ? verifiedSettings() : earlierSettings());
        fillStore(*db);
        ASSERT_EQ(runTool(kVerifyTool, {"-h", env, kFile}), 0);

        db->open();
        writeAt(file, leafPageOf(file, std::string("/vl/5/r1500", 12)) + 200, filling(c.how));
        const Walk walk = walkBucket(*db);
        EXPECT_EQ(walk.thrown, c.thrown) << walk.delivered << " records delivered";
        EXPECT_LT(walk.delivered, static_cast<size_t>(kRecords));
        EXPECT_EQ(walk.told, std::vector<int>{c.thrown});
        db->close();

        // Damaged as the outside tool sees it, and told as damage at the next open.
        EXPECT_NE(runTool(kVerifyTool, {"-h", env, kFile}), 0);
        EXPECT_EQ(reopen(*makeDatabase(env, verifiedSettings())), DB_VERIFY_BAD);
    }
}

TEST(VlBdbDamage, AWellFormedKeyPastTheRangeInTheMiddleOfAWalkIsDamage) {
    // A key of another bucket where /vl/5/r1500 was, of the same length: the page reads, every
    // key has a key's form, and the walk of /vl/5 meets a key past its range before the rest
    // of its records. Without checksums only the order of what follows tells it.
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    const std::string file = env + "/" + kFile;
    auto db = makeDatabase(env, earlierSettings());
    fillStore(*db);
    db->open();
    // Where the leaf holds the text: its key, and the record's own path beside it.
    const size_t leaf = leafPageOf(file, std::string("/vl/5/r1500", 12));
    const std::string page = fileBytes(file).substr(leaf, kPageSize);
    for (size_t at = page.find("/vl/5/r1500"); at != std::string::npos;
         at = page.find("/vl/5/r1500", at + 1)) {
        writeAt(file, leaf + at, "/vl/7/r1500");
    }
    const Walk walk = walkBucket(*db);
    EXPECT_EQ(walk.thrown, DB_VERIFY_BAD);
    EXPECT_EQ(walk.delivered, 1499u);  // delivery runs one record behind the walk
    db->close();
}

TEST(VlBdbDamage, AnOpenChecksEveryFileOnlyWhereAReadCouldNotHaveFoundItsDamage) {
    struct Case {
        const char* lastRun;
        std::function<void(VlBdbDatabase& db, const std::string& env)> run;
        bool verified;
    };
    const Case cases[] = {
        {"closed cleanly", [](VlBdbDatabase& db, const std::string&) { reopen(db); }, false},
        {"killed while writing",
         [](VlBdbDatabase&, const std::string& env) {
             // The writer of the crash tests, on the verified settings, killed once it writes.
             const std::string script =
                 "\"$0\" writer \"$1\" true verify > \"$1.out\" & pid=$!; n=0; "
                 "until grep -q '^s ' \"$1.out\" || [ $n -ge 600 ]; do sleep 0.05; "
                 "n=$((n+1)); done; kill -9 $pid; wait $pid; grep -q '^s ' \"$1.out\"";
             const vl_test_process::Result killed =
                 vl_test_process::run("/bin/sh", {"-c", script, VL_BDB_STORE_PROBE, env});
             ASSERT_EQ(killed.exitCode, 0) << killed.err;
         },
         true},
        {"a file written meanwhile",
         [](VlBdbDatabase& db, const std::string& env) {
             reopen(db);
             // The same bytes again: a copy put back, another program's run.
             const std::string path = env + "/" + kFile;
             const std::string content = fileBytes(path);
             writeAt(path, 0, content.substr(0, kPageSize));
         },
         true},
        {"damage found by a read",
         [](VlBdbDatabase& db, const std::string&) {
             db.open();
             VlBdbDatabase::reportStorageFailure(db.location(), DB_PAGE_NOTFOUND);
             db.close();
         },
         true},
        {"no marker (an earlier version's stop)",
         [](VlBdbDatabase& db, const std::string& env) {
             reopen(db);
             std::filesystem::remove(env + "/" + VlBdbCleanStop::kFileName);
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastRun);
        vl_test_process::TempDir dir;
        const std::string env = dir.file("store.vol");
        auto db = makeDatabase(env, verifiedSettings());
        fillStore(*db);
        c.run(*db, env);
        StoreLog log(kLogInfo);
        EXPECT_EQ(reopen(*db), 0);
        EXPECT_EQ(log.find(u"Db verified ok") >= 0, c.verified);
        EXPECT_EQ(log.find(u"Db stopped cleanly: not verifying") >= 0, !c.verified);
    }
}

TEST(VlBdbDamage, AFileThatFailedToOpenRecordsNoCleanStop) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    auto db = makeDatabase(env, verifiedSettings());
    fillStore(*db);
    const std::string marker = env + "/" + VlBdbCleanStop::kFileName;
    ASSERT_TRUE(std::filesystem::exists(marker));
    // The file's page size gone while it was closed, its size and time kept: its meta page
    // still says that its pages carry checksums, nothing tells the open to check it first, and
    // it fails to open.
    const std::string path = env + "/" + kFile;
    const auto written = std::filesystem::last_write_time(path);
    writeAt(path, 20, std::string(4, '\0'));
    std::filesystem::last_write_time(path, written);
    EXPECT_NE(reopen(*db), 0);
    EXPECT_FALSE(std::filesystem::exists(marker));
    // The next open checks every file rather than failing the same way unchecked.
    StoreLog log(kLogInfo);
    reopen(*db);
    EXPECT_GE(log.find(u"Db verify failed"), 0);
}

TEST(VlBdbDamage, TheFullCheckCoversTheIndexFiles) {
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    VlDatabase::Settings settings = verifiedSettings();
    settings.indexes[VlDatabase::kChangeIdIndex] = u"chid.idx";
    settings.indexes[VlDatabase::kUserTypeIndex] = u"otype.idx";
    auto db = makeDatabase(env, settings);
    fillStore(*db);
    for (const std::string index : {"chid.idx", "otype.idx"}) {
        SCOPED_TRACE(index);
        ASSERT_EQ(runTool(kVerifyTool, {"-h", env, index}), 0);
        const std::string saved = fileBytes(env + "/" + index);
        writeAt(env + "/" + index, firstLeafPage(env + "/" + index) + 200, filling("random"));
        ASSERT_NE(runTool(kVerifyTool, {"-h", env, index}), 0);
        EXPECT_EQ(reopen(*db), DB_VERIFY_BAD);
        std::ofstream(env + "/" + index, std::ios::binary | std::ios::trunc) << saved;
        EXPECT_EQ(reopen(*db), 0);
    }
}

TEST(VlBdbDamage, ACheckThatCrashesOnADamagedFileIsDamageFoundAndTheProcessLivesOn) {
    // Overflow pages written over whole, headers included, with ones: the check has much to say
    // of each (more than a pipe holds), and the last one's type byte reads as a heap's meta
    // page, whose check by the library divides by zero and would take the process down.
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    const std::string file = env + "/" + kFile;
    fillStoreWithLargeRecords(*makeDatabase(env, earlierSettings()), 400);
    auto db = makeDatabase(env, verifiedSettings());
    const std::vector<size_t> pages = overflowPages(file);
    ASSERT_GE(pages.size(), 1200u);
    std::string page(kPageSize, '\xff');
    for (const size_t at : pages) {
        if (at == pages.back()) {
            page[25] = 14;
        }
        writeAt(file, at, page);
    }

    StoreLog log(kLogInfo);
    EXPECT_EQ(reopen(*db), DB_VERIFY_BAD);
    const int crashed = log.find(u"ended by signal 8 (SIGFPE): the file is taken as damaged");
    ASSERT_GE(crashed, 0);
    EXPECT_GE(log.find(u"Db verify failed (default_db.bdb)", crashed), 0);
    EXPECT_GE(log.find(u"Db verify failed after recovery (default_db.bdb)", crashed), 0);
    // The check's messages before it crashed reached the log, more of them than a pipe holds.
    const std::u16string_view marker = u"Bdb ErrCallBack: ";
    size_t told = 0;
    const auto lines = log.lines().lines();
    for (int i = 0; i < crashed; ++i) {
        const size_t at = lines[i].find(marker);
        if (at != std::u16string::npos) {
            told += lines[i].size() - at - marker.size();
        }
    }
    EXPECT_GT(told, size_t{64 * 1024});
    EXPECT_GE(log.find(u"Page " + osUtf8ToWide(std::to_string(pages.back() / kPageSize)) +
                       u": bad page number 4294967295"),
              0);
}

TEST(VlBdbDamage, AStoreWithoutChecksumsIsCheckedAtEachStartUntilOneFindsItWholeAndGivesThemToIt) {
    // A store the earlier versions made, whose last stop the version before this one recorded
    // as clean: its files trust every page they read, so the marker spares it no check.
    vl_test_process::TempDir dir;
    const std::string env = dir.file("store.vol");
    fillStore(*makeDatabase(env, withIndexes(earlierSettings())));
    fillStoreWithLargeRecords(*makeDatabase(env, withIndexes(earlierSettings())), 100);
    VlBdbCleanStop::write(env);
    std::vector<std::string> before;
    for (const std::string& file : kIndexedFiles) {
        ASSERT_FALSE(checksummed(env + "/" + file)) << file;
        before.push_back(dumpText(env, file));
    }

    auto db = makeDatabase(env, withIndexes(verifiedSettings()));
    {
        StoreLog log(kLogInfo);
        EXPECT_EQ(reopen(*db), 0);
        EXPECT_GE(log.find(u"Db files without page checksums: verifying"), 0);
        EXPECT_GE(log.find(u"Db verified ok"), 0);
    }
    expectGivenChecksums(env, before);
    for (const std::string& file : kIndexedFiles) {
        EXPECT_EQ(modeOf(env + "/" + file), 0600u) << file;
    }
    // The log still names the files replaced; a recovery that replays all of it (the outside
    // tool's catastrophic one) leaves the new files as they are.
    ASSERT_EQ(runTool("/usr/bin/db5.3_recover", {"-c", "-h", env}), 0);
    for (size_t i = 0; i < kIndexedFiles.size(); ++i) {
        EXPECT_EQ(dumpText(env, kIndexedFiles[i]), withChecksums(before[i])) << kIndexedFiles[i];
    }
    db->open();
    const Walk walk = walkBucket(*db);
    EXPECT_EQ(walk.thrown, 0);
    EXPECT_EQ(walk.delivered, static_cast<size_t>(kRecords));
    db->close();

    // From then on a clean stop spares the start its check.
    StoreLog log(kLogInfo);
    EXPECT_EQ(reopen(*db), 0);
    EXPECT_GE(log.find(u"Db stopped cleanly: not verifying"), 0);
}

TEST(VlBdbDamage, OverflowPagesWrittenOverInAStoreWithoutChecksumsAreFoundAtEveryOpen) {
    // Whole overflow pages gone bad while the program was closed (size and time kept, as a bad
    // sector): read as records they can have Berkeley DB read past its buffers.
    struct Case {
        const char* how;
        unsigned seed;  // 0: every byte 0xff
    };
    // (A page of zeros reads as one never written, which recovery writes again from the log.)
    const Case cases[] = {{"random 1", 1}, {"random 2", 2}, {"random 3", 3}, {"ones", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        vl_test_process::TempDir dir;
        const std::string env = dir.file("store.vol");
        const std::string file = env + "/" + kFile;
        fillStoreWithLargeRecords(*makeDatabase(env, earlierSettings()), 100);
        VlBdbCleanStop::write(env);
        const std::vector<size_t> pages = overflowPages(file);
        ASSERT_GE(pages.size(), 200u);
        const auto written = std::filesystem::last_write_time(file);
        std::mt19937 random(c.seed);
        for (size_t i = 0; i < 20; ++i) {
            std::string page(kPageSize, '\xff');
            for (char& byte : page) {
                byte = c.seed != 0 ? static_cast<char>(random()) : byte;
            }
            writeAt(file, pages[i * pages.size() / 20], page);
        }
        std::filesystem::last_write_time(file, written);
        const std::string damaged = fileBytes(file);

        auto db = makeDatabase(env, verifiedSettings());
        for (int start = 0; start < 2; ++start) {
            SCOPED_TRACE("start " + std::to_string(start));
            StoreLog log(kLogInfo);
            EXPECT_EQ(reopen(*db), DB_VERIFY_BAD);
            EXPECT_GE(log.find(u"Db verify failed after recovery (default_db.bdb)"), 0);
            // A damaged file is never copied: what it holds stays for whoever mends it.
            EXPECT_TRUE(fileBytes(file) == damaged);
            EXPECT_FALSE(std::filesystem::exists(env + "/" + VlBdbCleanStop::kFileName));
        }
    }
}

TEST(VlBdbDamage, AStartKilledWhileItGivesTheFilesChecksumsLeavesAStoreThatOpensWhole) {
    struct Case {
        const char* step;
        int times;  // the file at whose step the start is killed: 1 the records', 2-3 indexes'
    };
    const Case cases[] = {{"copying", 1}, {"copied", 1},  {"renamed", 1},
                          {"copied", 2},  {"copying", 3}, {"renamed", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + " " + std::to_string(c.times));
        vl_test_process::TempDir dir;
        const std::string env = dir.file("store.vol");
        fillStore(*makeDatabase(env, withIndexes(earlierSettings())));
        VlBdbCleanStop::write(env);
        std::vector<std::string> before;
        for (const std::string& file : kIndexedFiles) {
            before.push_back(dumpText(env, file));
        }

        const vl_test_process::Result killed = vl_test_process::run(
            VL_BDB_STORE_PROBE, {"checksums", env, c.step, std::to_string(c.times)});
        ASSERT_EQ(killed.exitCode, 128 + SIGKILL) << killed.out << killed.err;

        auto db = makeDatabase(env, withIndexes(verifiedSettings()));
        ASSERT_EQ(reopen(*db), 0);
        expectGivenChecksums(env, before);
        db->open();
        EXPECT_EQ(walkBucket(*db).delivered, static_cast<size_t>(kRecords));
        db->close();
    }
}
