// VlLocalVolumeInfo: the volume information record a local store keeps about itself.
#pragma once

#include <cstdint>

#include "datastore/object/vl_datastore_object.h"

// Stored at VlDsIdManager::getVolInfoDsId. Record form: the datastore object's fields, then
//   "vid"         uint   the volume id (its low 32 bits); lenient: absent or mistyped reads 0
//   "chid_saved"  int    the change-id high-water mark: no change id at or above it has been
//                        handed out by a transaction that committed; strict
//   "schema"      uint   the store's schema version; strict
// A new instance has all three at 0 and the flags 12 (local only, never synchronised).
//
// Beside the record the in-memory instance keeps the last change id handed out, which is never
// stored. One thread at a time (the local volume guards it with its change-id lock).
class VlLocalVolumeInfo : public VlDatastoreObject {
  public:
    VlLocalVolumeInfo();
    ~VlLocalVolumeInfo() override;

    void exchange(VlRecordExchange& ex) override;

    uint64_t getVid() const { return m_iVid; }
    void setVid(uint64_t vid) { m_iVid = vid; }
    int64_t getChidSaved() const { return m_iChidSaved; }
    void setChidSaved(int64_t chid) { m_iChidSaved = chid; }
    uint32_t getSchema() const { return m_iSchema; }
    void setSchema(uint32_t schema) { m_iSchema = schema; }
    int64_t getLastChangeId() const { return m_iLastChangeId; }
    void setLastChangeId(int64_t chid) { m_iLastChangeId = chid; }

  private:
    uint64_t m_iVid = 0;
    int64_t m_iChidSaved = 0;
    uint32_t m_iSchema = 0;
    int64_t m_iLastChangeId = 0;
};
