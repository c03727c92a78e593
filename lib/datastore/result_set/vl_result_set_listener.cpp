/*
 * Gives each callback of the listener interface an empty body, so that a derived listener
 * overrides just the changes it cares about and lets the others pass. No body here keeps state or
 * calls another, so an override loses nothing by not calling the one it replaces.
 */
#include "datastore/result_set/vl_result_set_listener.h"

void VlResultSetListener::handleAdd(VlDatastoreObject*, bool) {}

void VlResultSetListener::handleUpdate(VlDatastoreObject*, bool) {}

void VlResultSetListener::handleRemove(VlDatastoreObject*, bool) {}

void VlResultSetListener::beforeRefVectorChange(VlDatastoreObject*, const std::u16string&,
                                                VlDatastoreObject*, int32_t, const VlRankedRef&,
                                                const VlRankedRef&, bool) {}

void VlResultSetListener::refVectorChange(VlDatastoreObject*, const std::u16string&,
                                          VlDatastoreObject*, int32_t, const VlRankedRef&,
                                          const VlRankedRef&, bool) {}

void VlResultSetListener::afterRefVectorChange(VlDatastoreObject*, const std::u16string&,
                                               VlDatastoreObject*, int32_t, const VlRankedRef&,
                                               const VlRankedRef&, bool) {}

void VlResultSetListener::updatesComplete() {}
