// What every class of the Berkeley DB store shares for logging: its loggers, the printed form
// that starts each line about an object, and the ending of a failed call's line.
#pragma once

class VlBdbDatabase;
class VlBdbEnv;
class VlBdbTxn;
class VlLogger;
class VlLogMsg;

// "datastore.bdb.database": the store logger; lines without a logger of their own go here.
VlLogger* bdbLog();
// "perf.datastore.bdb.database": verification, opening and timing lines.
VlLogger* bdbPerfLog();
// "datastore.bdb.database.record_iterator" and "datastore.bdb.database.index".
VlLogger* bdbIteratorLog();
VlLogger* bdbIndexLog();

// The printed form of an object: "*<class> (this=<address>)", or "<class>(this=NULL)" for
// none. Lines about an object begin with it, e.g. "*VlBdbDatabase (this=0x...).open: opened.".
struct VlBdbPrinted {
    const char* className;
    const void* object;
};
VlLogMsg& operator<<(VlLogMsg& msg, VlBdbPrinted printed);
inline VlBdbPrinted printed(const VlBdbEnv* env) {
    return {"VlBdbEnv", env};
}
inline VlBdbPrinted printed(const VlBdbDatabase* database) {
    return {"VlBdbDatabase", database};
}
inline VlBdbPrinted printed(const VlBdbTxn* txn) {
    return {"VlBdbTxn", txn};
}

// The ending of a failed Berkeley DB call's line: " bdb error: ", the code in decimal, a blank
// and Berkeley DB's text for the code.
struct VlBdbErrorSuffix {
    int code;
};
VlLogMsg& operator<<(VlLogMsg& msg, VlBdbErrorSuffix suffix);
