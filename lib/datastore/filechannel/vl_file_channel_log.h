// The logger shared by the file channel's sources.
#pragma once

#include <string>

#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"

namespace vl_file_channel {

// Logger "datastore.file.channel".
VlLogger* channelLog();
// A member as messages show it: "<group path>:<key>".
inline std::u16string memberText(const VlPath& groupPath, const std::u16string& key) {
    return groupPath.getText() + u":" + key;
}

}  // namespace vl_file_channel
