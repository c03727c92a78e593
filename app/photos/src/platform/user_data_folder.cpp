/*
 * Joins the data home with a folder name from the branding module, which must be loaded first,
 * since loadResString otherwise gives an empty name.
 */
#include "platform/user_data_folder.h"

#include "framework/text/vl_text_encoding.h"
#include "platform/os/shell/vl_xdg_folders.h"
#include "platform/res_ids.h"
#include "platform/res_lookup.h"

VlPath GetUserDataFolder() {
    const auto dataHome = vl_os::dataHome();
    VlPath folder = dataHome.empty() ? VlPath(loadResString(res_id::kUserDataFallback))
                                     : VlPath(osUtf8ToWide(dataHome.string()));
    folder.append(VlPath(loadResString(res_id::kUserDataFolderName)));
    return folder;
}
