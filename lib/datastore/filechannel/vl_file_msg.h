// The two bodies of the file channel: VlFileMsg (every request) and VlFileChanStatus (every
// reply).
#pragma once

#include <cstdint>
#include <string>

#include "framework/object/vl_object.h"
#include "framework/path/vl_path.h"

// The body of "GetFile" and "PushFile" requests; registered as "VlFileMsg" (parent VlObject).
// Record fields, in exchange order (an absent or mistyped field fails the load with
// VlRecordException):
//   "group_path"       path    the file group
//   "group_key"        string  the member key
//   "offset"           uint    first byte wanted (only 0 is served)
//   "bytes_requested"  uint    bytes wanted
class VlFileMsg : public VlObject {
  public:
    VlFileMsg() = default;
    VlFileMsg(const VlPath& groupPath, std::u16string key, uint32_t offset, uint32_t bytes)
        : m_groupPath(groupPath), m_key(std::move(key)), m_offset(offset), m_bytes(bytes) {}

    void exchange(VlRecordExchange& ex) override;

    // "<group path>:<key>", the member's name in log lines.
    std::u16string memberText() const;

    VlPath m_groupPath;
    std::u16string m_key;
    uint32_t m_offset = 0xFFFFFFFF;
    uint32_t m_bytes = 0xFFFFFFFF;
};

// The body of every file channel reply; registered as "VlFileChanStatus" (parent VlObject).
// Record fields: "status" (uint) and "descrip" (string).
class VlFileChanStatus : public VlObject {
  public:
    VlFileChanStatus() = default;
    VlFileChanStatus(uint32_t status, std::u16string text)
        : m_status(status), m_descrip(std::move(text)) {}

    void exchange(VlRecordExchange& ex) override;

    uint32_t m_status = 0xFFFFFFFF;
    std::u16string m_descrip;
};
