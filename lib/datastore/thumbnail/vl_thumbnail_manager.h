// VlThumbnailManager: owns the database of thumbnails, apart from the records.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "framework/config/vl_config_listener.h"
#include "framework/lifecycle/vl_lifecycle_listener.h"

class VlDatabase;

// One per process: a configuration listener and a lifecycle listener, both
// "VlThumbnailManager". It builds the database from thumbnail_manager/database (any database
// description VlDatabaseManager reads) and hands it to whoever stores or reads thumbnails; it
// does not open it (its user does). Without the element there is no database.
//
// The lock guards only the pointer, not the use of the database. Logger
// "datastore.thumbnail_manager"; instance and Configure are traced on its perf logger.
class VlThumbnailManager : public VlConfigListener, public VlLifecycleListener {
  public:
    // Created on first use; never destroyed.
    static VlThumbnailManager& instance();

    // Creates the database when the element names one (replacing an earlier one); errors of
    // the description propagate.
    void Configure(const VlConfigElement& root) override;

    // The database (owned by the manager), or null when none is configured.
    VlDatabase* getDatabase();

    // How many times the store has been set aside and made anew; read it before an operation
    // to hand it to setAsideDamagedStore.
    uint64_t generation() const { return m_generation.load(); }
    // Thumbnails are copies made from the photos' own files: a store whose records can be
    // neither read nor replaced (a page damaged on the disk) is set aside, kept as any store
    // the program cannot use ("<folder>.damaged", then ".damaged2", ...), and a new one is
    // opened in its place, where the records are made again. Operations under way finish
    // first; those that come while it is closed fail as for a closed store. Does nothing (and
    // answers true) when the store was set aside since `seenGeneration`; false when it could
    // not be moved or opened again (logged). A store made anew in this run is not set aside
    // again: the error it gives is no damage an earlier run left, and setting it aside at every
    // write would lose each new store in turn (false, logged). `why` ends the line that tells
    // it ("the thumbnail store in <folder> <why>; it was moved to <aside> and a new one takes
    // its place"), which is logged and handed to the handler below.
    bool setAsideDamagedStore(uint64_t seenGeneration, const std::u16string& why);
    // Who tells the person that the store was set aside (the program's standard error).
    void setSetAsideHandler(std::function<void(const std::u16string& line)> handler);

    // cleanup closes the database when there is one; the others do nothing.
    void initialize() override {}
    void start() override {}
    void stop() override {}
    void cleanup() override;

    // Test hook: forgets the database.
    void resetForTesting();

  private:
    VlThumbnailManager();
    ~VlThumbnailManager() override;

    std::mutex m_lock;
    std::unique_ptr<VlDatabase> m_database;
    std::mutex m_setAsideLock;  // one setting aside at a time; taken before m_lock
    std::atomic<uint64_t> m_generation{0};
    std::function<void(const std::u16string& line)> m_setAsideHandler;  // under m_setAsideLock
};
