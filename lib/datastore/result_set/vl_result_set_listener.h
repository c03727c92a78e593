// VlResultSetListener: the observer of a result set's changes.
#pragma once

#include <cstdint>
#include <string>

#include "datastore/result_set/vl_ranked_ref.h"

class VlDatastoreObject;

// A result set calls its listeners in registration order, with its recursive lock held, on the
// thread that applies the change (the session's callback task manager for what the store
// reports; the caller's thread for a vector being opened). A listener may call back into the
// result set and its reference vectors. Objects, names and keys are borrowed for the call.
// Every operation defaults to nothing.
//
// A callback that throws (a VlException or a std::exception) is logged and the next listener
// is called.
class VlResultSetListener {
  public:
    // Change types of the reference-vector callbacks.
    static constexpr int32_t kInsert = 1;  // the member gains the new key
    static constexpr int32_t kErase = 2;   // the old key is dropped
    static constexpr int32_t kMove = 3;    // the old key is replaced by the new key

    virtual ~VlResultSetListener() = default;

    // An object was added, updated or removed. `flag` is the store's delivery flag (false for
    // objects handed in through VlResultSet::addObject).
    virtual void handleAdd(VlDatastoreObject* object, bool flag);
    virtual void handleUpdate(VlDatastoreObject* object, bool flag);
    virtual void handleRemove(VlDatastoreObject* object, bool flag);

    // A member of an opened vector changes: before the vector's members change, once they have
    // changed, and after. For an insert or an erase both keys are the member's key. `flag` is
    // true when further callbacks of the same kind and batch follow (announcements of a whole
    // vector); false for single changes.
    virtual void beforeRefVectorChange(VlDatastoreObject* owner, const std::u16string& vectorName,
                                       VlDatastoreObject* member, int32_t changeType,
                                       const VlRankedRef& newKey, const VlRankedRef& oldKey,
                                       bool flag);
    virtual void refVectorChange(VlDatastoreObject* owner, const std::u16string& vectorName,
                                 VlDatastoreObject* member, int32_t changeType,
                                 const VlRankedRef& newKey, const VlRankedRef& oldKey, bool flag);
    virtual void afterRefVectorChange(VlDatastoreObject* owner, const std::u16string& vectorName,
                                      VlDatastoreObject* member, int32_t changeType,
                                      const VlRankedRef& newKey, const VlRankedRef& oldKey,
                                      bool flag);

    // The initial batch of a query has been delivered.
    virtual void updatesComplete();
};
