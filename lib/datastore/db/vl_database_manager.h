// VlDatabaseManager: makes the database a `database` configuration element describes.
#pragma once

#include <memory>
#include <mutex>

class VlConfigElement;
class VlDatabase;

// The element (attribute texts with the properties substituted; an empty attribute counts as
// absent):
//   type               required: "MemDb" or "BerkeleyDb" ("MySQL", "CeDb" and "Sqlite" are
//                      refused as unsupported on this platform)
//   path               the environment folder; required unless the type is "MemDb"
//   name               the database file, "default_db.bdb" when absent
//   verify             bool, false
//   <index name="..." type="changeid|object_type"/>  children; a later index of one type
//                      replaces an earlier one
//   join               bool, false          enable_indices  bool, true
//   enable_locks       bool, true           private         bool, true
//   log_autoremove     bool, true           txn_write_no_sync bool, true
//   log_in_memory      bool, false
//   logsize, locks, pagesize   unsigned 32-bit, 0     cachesize  unsigned 64-bit, 0
//   mode               "default", "server", "client", "mobile" or "test"; "default"
// Booleans are exactly "true" or "false"; numbers are whole unsigned decimal texts.
// log_autoremove is on unless set "false": a store that keeps every log file grows with each
// write for as long as its process runs, whatever it holds.
//
// Errors are VlConfigElementException (thrown with the throw log): "Unsupported Database
// Implementation", "Bad database type", "Bad database index type", "Bad database mode", and the
// configuration's own texts for a missing attribute, a bad boolean or a bad number ("Invalid
// <name> value <text>\n"). An error before the database exists leaves the caller's pointer
// unchanged; a later one leaves the new database there with the settings read so far.
class VlDatabaseManager {
  public:
    // Created on first use; never destroyed.
    static VlDatabaseManager& instance();

    // Creates the database the element describes, closed, hands it to `database` (destroying
    // what the pointer held) and fills its settings. Calls are serialised by the manager's lock.
    // Logs "Creating <type> database " at level 6 on "datastore.database_manager".
    void createDatabase(const VlConfigElement& element, std::unique_ptr<VlDatabase>& database);

  private:
    VlDatabaseManager() = default;

    std::mutex m_lock;
};
