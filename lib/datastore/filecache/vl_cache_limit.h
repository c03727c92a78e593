// VlCacheLimit: the saved byte limit of one named file cache.
#pragma once

#include <cstdint>
#include <string>

#include "datastore/object/vl_datastore_object.h"

// Registered as "VlCacheLimit" (parent VlDatastoreObject). Record fields after those of
// VlDatastoreObject, both strict: "name" (text, the cache's name) and "limit" (int, bytes; -1
// unlimited). Its access flags are 12: it stays on this computer and is never synchronised.
// Stored at VlDsIdManager::getFileCacheDsId of its name, so each cache has one saved limit.
class VlCacheLimit : public VlDatastoreObject {
  public:
    // "Cache None", -1.
    VlCacheLimit();
    VlCacheLimit(const std::u16string& name, int64_t limit);

    void exchange(VlRecordExchange& ex) override;

    const std::u16string& getName() const { return m_strName; }
    int64_t getLimit() const { return m_iLimit; }
    void setLimit(int64_t limit) { m_iLimit = limit; }

  private:
    std::u16string m_strName;
    int64_t m_iLimit = -1;
};
