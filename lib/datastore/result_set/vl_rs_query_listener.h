// VlRsQueryListener: the query listener through which a result set hears its queries.
#pragma once

#include <cstdint>
#include <memory>

#include "datastore/query/vl_query_listener.h"

class VlResultSet;

// Made by the result set on its session: deliveries arrive as tasks on the session's callback
// task manager, one at a time, and are applied to the result set there. Serves one query at a
// time (see VlQueryListener).
class VlRsQueryListener : public VlQueryListener {
  public:
    VlRsQueryListener(VlDatastoreSession& session, VlResultSet& resultSet);
    // Closes the attached query and applies the deliveries still queued.
    ~VlRsQueryListener() override;

    // Applies the update (echo suppression, then an add or an update); the changes are unused.
    void handleUpdate(std::unique_ptr<VlRecord> record, std::unique_ptr<VlRecordChanges> changes,
                      uint8_t flag) override;
    // Removes the live object of the record's path.
    void handleRemove(std::unique_ptr<VlRecord> record, uint8_t flag) override;
    // Tells the result set's listeners that the initial batch is complete.
    void updatesComplete() override;

  private:
    VlResultSet& m_resultSet;
};
