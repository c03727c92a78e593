// UserObjectRemovalListener: removes every object its query reports.
#pragma once

#include <memory>

#include "datastore/query/vl_query_listener.h"

class VlDatastoreSession;

// A query listener on `session` (which must outlive it) that removes each object reported as
// updated through that session, synchronously and without looking at the outcome; the
// authentication handler deletes a user's objects with it. Traces on "datastore.auth_handler".
class UserObjectRemovalListener : public VlQueryListener {
  public:
    explicit UserObjectRemovalListener(VlDatastoreSession& session);
    ~UserObjectRemovalListener() override;

    void handleObjectUpdate(std::unique_ptr<VlDatastoreObject> object,
                            std::unique_ptr<VlRecordChanges> changes, uint8_t flag) override;

  private:
    VlDatastoreSession& m_session;
};
