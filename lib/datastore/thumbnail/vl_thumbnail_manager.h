// VlThumbnailManager: owns the database of thumbnails, apart from the records.
#pragma once

#include <memory>
#include <mutex>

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
};
