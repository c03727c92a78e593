// VlSyncStatus: what the user interface shows of synchronisation.
#pragma once

#include <cstdint>

#include "framework/object/vl_object.h"

// Registered as "VlSyncStatus" (parent VlObject); the "sync" platform event carries a copy.
// Record form, in exchange order, all strict: "pendingDownloads", "completedUploads" (int32),
// "connected" (bool), "changeMask", "upload_bw", "download_bw" (int32). A value.
class VlSyncStatus : public VlObject {
  public:
    // The change mask of the copy a status event carries.
    static constexpr int32_t kStatusChanged = 64;

    void exchange(VlRecordExchange& ex) override;

    int32_t getPendingDownloads() const { return m_iPendingDownloads; }
    void setPendingDownloads(int32_t count) { m_iPendingDownloads = count; }
    int32_t getCompletedUploads() const { return m_iCompletedUploads; }
    void setCompletedUploads(int32_t count) { m_iCompletedUploads = count; }
    bool isConnected() const { return m_bConnected; }
    void setConnected(bool connected) { m_bConnected = connected; }
    int32_t getChangeMask() const { return m_iChangeMask; }
    void setChangeMask(int32_t mask) { m_iChangeMask = mask; }
    int32_t getUploadBandwidth() const { return m_iUploadBw; }
    int32_t getDownloadBandwidth() const { return m_iDownloadBw; }
    void setBandwidth(int32_t upload, int32_t download) {
        m_iUploadBw = upload;
        m_iDownloadBw = download;
    }

  private:
    int32_t m_iPendingDownloads = 0;
    int32_t m_iCompletedUploads = 0;
    bool m_bConnected = false;
    int32_t m_iChangeMask = 0;
    int32_t m_iUploadBw = 0;
    int32_t m_iDownloadBw = 0;
};
