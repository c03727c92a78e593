// VlDatastoreCounter: the serial counter record a volume creates and increments.
#pragma once

#include <cstdint>

#include "datastore/object/vl_datastore_object.h"

// The datastore object's fields plus "val" (uint, absent reads as 0, always written). The
// datastore core and the volume layer only pass it on; the volume does the arithmetic.
class VlDatastoreCounter : public VlDatastoreObject {
  public:
    void exchange(VlRecordExchange& ex) override;

    uint64_t getValue() const { return m_iValue; }
    void setValue(uint64_t value) { m_iValue = value; }

  private:
    uint64_t m_iValue = 0;
};
