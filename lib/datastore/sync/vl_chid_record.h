// VlChidRecord: how far the downloader of one synchronised path has come.
#pragma once

#include <cstdint>

#include "datastore/object/vl_datastore_object.h"

// Registered as "VlChidRecord" (parent VlDatastoreObject). "chid_rec" (int64, strict) is the
// highest server change id the downloader of the path has applied locally (0: none yet); the
// next run asks the server only for later changes. Stored at
// VlDsIdManager::getSyncChidRecordDsId(n), n the bucket number of the path. Its flags are 12:
// the record stays on this computer and is never synchronised.
class VlChidRecord : public VlDatastoreObject {
  public:
    VlChidRecord();

    void exchange(VlRecordExchange& ex) override;

    int64_t getChidRec() const { return m_iChidRec; }
    void setChidRec(int64_t chid) { m_iChidRec = chid; }

  private:
    int64_t m_iChidRec = 0;
};
