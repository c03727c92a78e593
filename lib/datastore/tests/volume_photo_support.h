// Photo records for the volume layer's tests: file groups whose type chain begins with the
// photo classes (VlPhoto, VlImg), which come with the photo object model.
#pragma once

#include <string>
#include <vector>

#include "datastore/file/vl_file_group.h"
#include "framework/record/vl_record.h"

namespace vl_photo_test {

inline constexpr const char16_t* kPhotoType = u"VlPhoto.VlImg.VlFileGroup.VlDatastoreObject";

// One member of a photo: its key and the flags that decide its quota impact.
struct PhotoMember {
    std::u16string key = u"orig";
    std::u16string extension = u".jpg";
    uint32_t cbTotal = 1000;
    bool synced = true;
    bool temporary = false;
    bool presentOnServer = false;
    // The serving side keeps its file (HaveLocalCopy), of cbTotal bytes received.
    bool held = false;
};

inline VlFileInfo fileInfo(const PhotoMember& m) {
    VlFileInfo info;
    info.setExtension(m.extension);
    info.setCbTotal(m.cbTotal);
    info.setFileDataSynced(m.synced);
    info.setFileDataTemporary(m.temporary);
    info.setPresentOnServer(m.presentOnServer);
    if (m.held) {
        info.setHaveLocalCopy(true);
        info.setCbLocal(m.cbTotal);
    }
    return info;
}

// A photo record at `path` (a bucket-only DsId for a new photo) with global members.
inline VlRecord photoRecord(const std::u16string& path, const std::vector<PhotoMember>& members) {
    VlFileGroup group;
    group.setPath(VlPath(path));
    for (const PhotoMember& m : members) {
        group.addGlobalFile(m.key, fileInfo(m));
    }
    VlRecord record(group.getRecord());
    record.setObjectType(VlObjectType(kPhotoType), true);
    return record;
}

}  // namespace vl_photo_test
