/*
 * Hands a query's deliveries to the result set: the updated record itself, the path of a removed
 * one, or the end of the initial batch.
 */
#include "datastore/result_set/vl_rs_query_listener.h"

#include "datastore/result_set/vl_result_set.h"
#include "framework/record/vl_record_exchange.h"

VlRsQueryListener::VlRsQueryListener(VlDatastoreSession& session, VlResultSet& resultSet)
    : VlQueryListener(session), m_resultSet(resultSet) {}

VlRsQueryListener::~VlRsQueryListener() {
    // Has to happen here: once this destructor ends, virtual calls no longer reach the overrides
    // below.
    stop();
}

void VlRsQueryListener::handleUpdate(std::unique_ptr<VlRecord> record,
                                     std::unique_ptr<VlRecordChanges>, uint8_t flag) {
    m_resultSet.applyUpdate(std::move(record), flag != 0);
}

void VlRsQueryListener::handleRemove(std::unique_ptr<VlRecord> record, uint8_t flag) {
    VlPath path;
    // Without a record the path stays default-constructed, and the removal is still passed on.
    if (record) {
        VlRecordExchangeT::readPath(*record, "p", path);
    }
    m_resultSet.applyRemoval(path, flag != 0);
}

void VlRsQueryListener::updatesComplete() {
    m_resultSet.applyUpdatesComplete();
}
