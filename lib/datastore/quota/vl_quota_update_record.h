// VlQuotaUpdateRecord: a record of a change to a user's quota, kept as the server sends it.
#pragma once

#include <cstdint>

#include "datastore/object/vl_datastore_object.h"

// Fields after those of VlDatastoreObject (all strict): "processed" (bool), "rtype" (int, a
// resource type), "val_prev" and "val_new" (int). This program only loads such records; nothing
// creates or interprets them.
class VlQuotaUpdateRecord : public VlDatastoreObject {
  public:
    void exchange(VlRecordExchange& ex) override;

    bool isProcessed() const { return m_bProcessed; }
    int32_t getResourceType() const { return m_iResourceType; }
    int64_t getPreviousValue() const { return m_iPrevious; }
    int64_t getNewValue() const { return m_iNew; }

  private:
    bool m_bProcessed = false;
    int32_t m_iResourceType = 0;
    int64_t m_iPrevious = 0;
    int64_t m_iNew = 0;
};
