/*
 * Gives the option pages their message boxes and their way to the preferences record. Pages change
 * the record through the pointer globalPreferences returns; saveGlobalPreferences fetches that
 * pointer again and starts an asynchronous save.
 */
#include "ui/options/options_support.h"

#include <string>

#include "datastore/result_set/vl_result_set.h"
#include "mirror/ds_cache.h"
#include "photo/prefs/vl_photos_desktop_global_preferences.h"
#include "platform/res_lookup.h"
#include "platform/ui/dialog/message_box.h"

namespace options_support {

int messageBox(ui::HWND owner, ui::UINT text, ui::UINT caption, ui::UINT type) {
    const std::u16string t = loadResWString(text);
    const std::u16string c = loadResWString(caption);
    return ui::MessageBox(owner, t.c_str(), c.c_str(), type);
}

VlPhotosDesktopGlobalPreferences* globalPreferences() {
    DsCache* mirror = DsCache::instance();
    return mirror == nullptr ? nullptr : mirror->globalPreferences();
}

void saveGlobalPreferences() {
    DsCache* mirror = DsCache::instance();
    VlPhotosDesktopGlobalPreferences* prefs = globalPreferences();
    // A non-null prefs also proves that mirror is not null, so resultSet can be called on it
    // without a separate check.
    if (prefs == nullptr || mirror->resultSet() == nullptr) {
        return;
    }
    VlResultSet::saveObjectAsync(mirror->resultSet()->getOwnerHandle(), *prefs);
}

}  // namespace options_support
