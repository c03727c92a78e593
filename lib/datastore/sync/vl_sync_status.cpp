#include "datastore/sync/vl_sync_status.h"

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"

VL_REGISTER_OBJECT(VlSyncStatus, VlObject);

void VlSyncStatus::exchange(VlRecordExchange& ex) {
    VlObject::exchange(ex);
    using X = VlRecordExchangeT;
    X::exchange("pendingDownloads", m_iPendingDownloads, ex);
    X::exchange("completedUploads", m_iCompletedUploads, ex);
    X::exchange("connected", m_bConnected, ex);
    X::exchange("changeMask", m_iChangeMask, ex);
    X::exchange("upload_bw", m_iUploadBw, ex);
    X::exchange("download_bw", m_iDownloadBw, ex);
}
