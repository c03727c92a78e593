// A second process for the store's tests.
//
//   vl_bdb_store_probe try ENV
//       Opens the store of ENV (shipped settings, private) with level-5 log lines on standard
//       output; prints "opened" and closes, or prints "exception <code> <type text>" and exits 1.
//   vl_bdb_store_probe writer ENV PRIVATE [verify]
//       The crash-test writer: opens the store (shipped settings, private "true" or "false",
//       and the setting verify when asked),
//       prints "ready", then saves until it is killed, alternating an auto-commit save (the
//       counter, then one record) and a five-record transaction (each record after its counter
//       save, in the transaction). After each commit it prints "s <ch>" or "t <first ch>".
//   vl_bdb_store_probe checksums ENV STEP N
//       Opens the store with the setting verify and the change-id and object-type indexes
//       (chid.idx, otype.idx) and kills itself (SIGKILL) the N-th time the open reaches STEP of
//       giving a file page checksums (VlBdbDatabase::setChecksumSeamForTest); prints "opened"
//       when it never does.
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "datastore/bdb/vl_bdb_exception.h"
#include "datastore/tests/bdb_crash_records.h"
#include "framework/log/vl_log.h"

namespace {

// One line in one write, so that a kill never leaves half a report.
void report(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(1, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
        ::_exit(3);
    }
}

int64_t readCounter(VlDatabase& db, VlTxn* txn) {
    VlRecord counter(VlRecord::kUnbound);
    if (db.getRecord(VlPath(vl_bdb_crash::kCounterPath), counter, txn) != 0) {
        return 0;
    }
    int64_t n = 0;
    counter.getField("n").getInt64(n);
    return n;
}

void saveRecord(VlDatabase& db, VlRecord record, VlTxn* txn) {
    VlPath path;
    record.getField("p").getPath(path);
    if (db.saveRecord(path, record, txn) != 0) {
        ::_exit(4);
    }
}

// Hands out the next change id: counter + 1, saved (in `txn`, or committed at once).
int64_t nextChangeId(VlDatabase& db, VlTxn* txn) {
    const int64_t n = readCounter(db, txn) + 1;
    saveRecord(db, vl_bdb_crash::counterRecord(n), txn);
    return n;
}

[[noreturn]] void writer(VlDatabase& db) {
    report("ready");
    for (;;) {
        const int64_t ch = nextChangeId(db, nullptr);
        saveRecord(db, vl_bdb_crash::crashRecord(vl_bdb_crash::singlePath(ch), ch), nullptr);
        report("s " + std::to_string(ch));

        const std::unique_ptr<VlTxn> txn = db.createTxn();
        txn->start();
        int64_t first = 0;
        for (int i = 0; i < vl_bdb_crash::kTxnRecords; ++i) {
            const int64_t next = nextChangeId(db, txn.get());
            first = i == 0 ? next : first;
            saveRecord(db, vl_bdb_crash::crashRecord(vl_bdb_crash::txnPath(first, i), next),
                       txn.get());
        }
        txn->commit();
        report("t " + std::to_string(first));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vl_bdb_store_probe try ENV | writer ENV PRIVATE\n");
        return 2;
    }
    const std::string mode = argv[1];
    VlDatabase::Settings settings = vl_bdb_test::shippedSettings(true);
    if (mode == "writer" && (argc == 4 || argc == 5)) {
        settings.isPrivate = std::strcmp(argv[3], "true") == 0;
        settings.verify = argc == 5 && std::strcmp(argv[4], "verify") == 0;
    } else if (mode == "checksums" && argc == 5) {
        settings.verify = true;
        settings.indexes[VlDatabase::kChangeIdIndex] = u"chid.idx";
        settings.indexes[VlDatabase::kUserTypeIndex] = u"otype.idx";
        const std::string killedAt = argv[3];
        const int times = std::atoi(argv[4]);
        VlBdbDatabase::setChecksumSeamForTest(
            [killedAt, times, seen = 0](const char* step) mutable {
                if (killedAt == step && ++seen == times) {
                    ::kill(::getpid(), SIGKILL);
                }
            });
    } else if (mode != "try") {
        return 2;
    }
    VlLogger* root = VlLogManager::instance().getRoot();
    root->addAppender(VlStreamAppender::standardOutput());
    root->setLevel(kLogError);
    std::unique_ptr<VlBdbDatabase> db = vl_bdb_test::makeDatabase(argv[2], settings);
    try {
        db->open();
    } catch (const VlBdbException& e) {
        root->flushAppenders();
        std::printf("exception %d %s\n", e.getCode(), wideToOsUtf8(e.getType()).c_str());
        return 1;
    }
    if (mode == "writer") {
        writer(*db);
    }
    std::printf("opened\n");
    db->close();
    return 0;
}
