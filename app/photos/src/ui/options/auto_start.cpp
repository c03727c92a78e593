/*
 * Treats the presence of one file in the start-up folder as the whole setting: the query looks for
 * it, switching off deletes it. Both build its path the same way, and an empty path means it
 * cannot be located.
 */
#include "ui/options/auto_start.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "framework/log/vl_log.h"
#include "framework/text/vl_text_encoding.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"
#include "platform/win32_helpers.h"

namespace {

VlLogger* s_log = VlLogManager::instance().getLogger(u"photos.options");

// Empty when the start-up folder or the entry's name is unknown.
std::filesystem::path autoStartEntry() {
    std::u16string folder;
    const std::u16string fileName = loadResString(res_id::kShortcutFileName);
    if (fileName.empty() || !getSpecialFolderPath(kCsidlStartup, folder)) {
        return {};
    }
    return std::filesystem::path(wideToOsUtf8(folder + u"/" + fileName));
}

}  // namespace

bool IsAutoStartEnabled() {
    // An unknown path or a failed lookup reads as not enabled; the error_code overload keeps
    // exists from throwing.
    const std::filesystem::path entry = autoStartEntry();
    std::error_code error;
    return !entry.empty() && std::filesystem::exists(entry, error);
}

void UpdateAutoRestartRegistry(bool enable) {
    if (enable) {
        createStartupShortcut();
        return;
    }
    const std::filesystem::path entry = autoStartEntry();
    std::error_code error;
    // remove returns false without an error when the file is already gone, so switching off twice
    // logs nothing.
    if (entry.empty() || (!std::filesystem::remove(entry, error) && error)) {
        VL_LOG(s_log, kLogDebug2, u"FileException in UpdateAutoRestartRegistry");
    }
}
