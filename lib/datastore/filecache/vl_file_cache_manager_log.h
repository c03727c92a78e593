// Helpers shared by the sources of VlFileCacheManager.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/log/vl_log.h"
#include "framework/path/vl_path.h"

class VlFileGroup;

namespace vl_file_cache {

// The status of a lookup that found no entry.
constexpr int32_t kStatusNotFound = 1;
// The key of a group's original file.
constexpr const char16_t* kOrigKey = u"orig";

// Logger "datastore.file.cache_manager".
VlLogger* cacheManagerLog();
// A member as messages show it: "<group path>:<key>".
std::u16string memberText(const VlPath& groupPath, const std::u16string& key);
VlPath keyPathOf(const VlPath& groupPath, const std::u16string& key);
// The member keys, global members first.
std::vector<std::u16string> memberKeys(const VlFileGroup& group);
// A name that accounts for files: neither "Cache None" nor "Cache pending upload".
bool isCacheName(const std::u16string& name);

}  // namespace vl_file_cache
