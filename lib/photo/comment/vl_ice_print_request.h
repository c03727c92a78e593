// VlIcePrintRequest: one photo sent to the online print cart.
#pragma once

#include <cstdint>

#include "datastore/object/vl_datastore_object.h"
#include "framework/path/vl_path.h"

// One photo in the online print cart; the print-cart code fills and reads it. Registered as
// "VlIcePrintRequest" (parent "VlDatastoreObject"). Fields, all strict:
//   "status" uint, "photo_path" path, "dst_path" path, "width" uint, "height" uint.
class VlIcePrintRequest : public VlDatastoreObject {
  public:
    VlIcePrintRequest();
    ~VlIcePrintRequest() override;

    void exchange(VlRecordExchange& ex) override;

    uint32_t getStatus() const { return m_iStatus; }
    void setStatus(uint32_t status) { m_iStatus = status; }
    const VlPath& getPhotoPath() const { return m_photoPath; }
    void setPhotoPath(const VlPath& path) { m_photoPath = path; }
    const VlPath& getDstPath() const { return m_dstPath; }
    void setDstPath(const VlPath& path) { m_dstPath = path; }
    uint32_t getWidth() const { return m_iWidth; }
    uint32_t getHeight() const { return m_iHeight; }
    void setSize(uint32_t width, uint32_t height) {
        m_iWidth = width;
        m_iHeight = height;
    }

  private:
    uint32_t m_iStatus = 0;
    VlPath m_photoPath;
    VlPath m_dstPath;
    uint32_t m_iWidth = 0;
    uint32_t m_iHeight = 0;
};
