// VlFileCacheManager: taking back member files found on disk, in this or an older layout.
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "datastore/dsid/vl_ds_id_manager.h"
#include "datastore/file/vl_datastore_allocator.h"
#include "datastore/file/vl_file_group.h"
#include "datastore/filecache/vl_file_cache.h"
#include "datastore/filecache/vl_file_cache_manager.h"
#include "datastore/filecache/vl_file_cache_manager_log.h"
#include "datastore/login/vl_login_manager.h"
#include "datastore/session/vl_datastore_session.h"
#include "framework/fs/vl_file_name.h"
#include "framework/text/vl_text_encoding.h"

using vl_file_cache::cacheManagerLog;
using vl_file_cache::isCacheName;
using vl_file_cache::kOrigKey;
using vl_file_cache::memberText;

namespace {

// The only member an older layout ever held.
constexpr const char16_t* kOldLayoutKey = u"jpg1600x1200";

bool fileMatches(const VlPath& path, uint32_t expected) {
    struct ::stat info {};
    int status = 0;
    VlFileName::stat(status, info, path.getText());
    return status == 0 && S_ISREG(info.st_mode) && static_cast<uint64_t>(info.st_size) == expected;
}

std::filesystem::path osPath(const VlPath& path) {
    return std::filesystem::path(wideToOsUtf8(path.getText()));
}

// The "orig" member's import file is taken back only for a photo this user imported on this
// computer: the record's creator is the logged-in user, and the member's own LocalPath, a local
// field that never leaves the computer, still names the import path as the import linked it.
// Otherwise the import path is someone else's (a contact's photo carries its sharer's) or another
// computer's, and a file there of the same size is not this photo.
bool importedHere(const VlFileGroup& group, const VlFileInfo& orig, const VlPath& importPath) {
    const int32_t user = VlLoginManager::loggedInUserId();
    return user != VlDatastoreObject::kNoCreator && group.getCreator() == user &&
           orig.getLocalPath().getText() == importPath.getText();
}

VlPath under(const VlPath& base, const std::u16string& relative) {
    VlPath path = base;
    path.append(VlPath(relative));
    return path;
}

}  // namespace

bool VlFileCacheManager::recoverLocalFile(const std::u16string& cacheName, VlFileGroup& group,
                                          const std::u16string& key) {
    if (m_disableLocalRecovery) {
        return false;
    }
    VlFileInfo* info = group.getFileInfo(key);
    if (info == nullptr) {
        return false;
    }
    const VlPath base = VlDatastoreAllocator::instance().getDefaultFilePath();
    const uint32_t expected = info->getCbTotal();
    const std::u16string member = memberText(group.getPath(), key);
    VlPath found;
    if (key == kOrigKey) {
        const VlPath importPath = group.getImportPath();
        if (importPath.empty() || !importedHere(group, *info, importPath) ||
            !fileMatches(importPath, expected)) {
            return false;
        }
        VL_LOG(cacheManagerLog(), kLogDebug2,
               u"recovered " << member << u" at import path: " << importPath.getText());
        found = importPath;
    } else {
        VlPath downloadPath;
        if (!group.constructFilePath(downloadPath, key, nullptr)) {
            return false;
        }
        if (fileMatches(downloadPath, expected)) {
            VL_LOG(cacheManagerLog(), kLogDebug2,
                   u"recovered " << member << u" at download path: " << downloadPath.getText());
            found = downloadPath;
        } else if (key == kOldLayoutKey) {
            // The group path and Extension passed constructFilePath's checks, so these names
            // stay under the base too.
            const std::u16string& groupText = group.getPath().getText();
            VlPath old;
            const VlPath sameFolder = under(base, groupText + u".jpg");
            if (fileMatches(sameFolder, expected)) {
                old = sameFolder;
            }
            const size_t prefixLength = VlDsIdManager::instance().getPrefix().getText().size();
            const std::u16string usersText = groupText + u".vl." + key + info->getExtension();
            if (usersText.size() >= prefixLength) {
                const VlPath users = under(base, u"/Users" + usersText.substr(prefixLength));
                if (fileMatches(users, expected)) {
                    old = users;
                }
            }
            if (old.empty()) {
                return false;
            }
            int status = 0;
            VlFileName::makeDirectory(downloadPath.getParent().getText(), true, status);
            const int error = moveRecoveredFile(old, downloadPath);
            if (error != 0) {
                VL_LOG_AT(cacheManagerLog(), kLogError,
                          u"could not move file from " << old.getText() << u" to "
                                                       << downloadPath.getText() << u": " << error);
                found = old;
            } else {
                VL_LOG(cacheManagerLog(), kLogDebug2,
                       u"recovered " << member << u" at beta1 download path, moved to current "
                                     << u"scheme at " << downloadPath.getText());
                found = downloadPath;
            }
        } else {
            return false;
        }
    }

    VL_LOG(cacheManagerLog(), kLogDebug2, u"recovered local file " << member);
    info->setLocalPath(found);
    info->setCbLocal(expected);
    info->setHaveLocalCopy(true);
    const bool underBase = !base.empty() && VlPath::hasPrefix(found, base);
    if (isCacheName(cacheName) && underBase) {
        VL_LOG(cacheManagerLog(), kLogDebug2, u"adding recovered file to cache");
        info->setCacheName(cacheName);
        getCache(cacheName)->insertUnreferenced(group, key);
    } else if (!underBase) {
        // A file at its import location is the user's own: no cache may ever delete it.
        info->setCacheName(VlFileInfo::kCacheNone);
    }
    m_session->saveObject(group);
    return true;
}

int VlFileCacheManager::moveRecoveredFile(const VlPath& from, const VlPath& target) {
    std::error_code error;
    m_rename(osPath(from), osPath(target), error);
    if (!error) {
        return 0;
    }
    if (error.value() != EXDEV) {
        return error.value();
    }
    // Across file systems: copied under a temporary name in the target folder, renamed into
    // place, then the source goes.
    int status = 0;
    VlFileName::copy(target.getText(), status, from.getText());
    if (status != 0) {
        return status;
    }
    VlFileName::unlink(status, from.getText());
    return 0;
}
