/*
 * Builds default values for the desktop preferences record and moves its fields through a record
 * exchange. A default-constructed record asks the registered host for its screen size and derives
 * the main window rectangle from it; the other defaults come from the member initialisers. A later
 * exchange can then replace these values with stored ones. The host pointer is shared by the whole
 * process, so it has to be set before records are created that should fit the real screen.
 */
#include "prefs/vl_photos_desktop_preferences.h"

#include <algorithm>
#include <atomic>

#include "framework/object/vl_object_manager.h"
#include "framework/record/vl_record_exchange.h"
#include "ports/ui_host.h"

VL_REGISTER_OBJECT(VlPhotosDesktopPreferences, VlDatastoreObject);

namespace {

constexpr uint8_t kPreferenceFlags = 0x80;
std::atomic<UiHost*> s_screenHost{nullptr};

// The pointer is loaded once, so the null test and the call use the same host even if another
// thread replaces it in between.
ui::SIZE hostScreen() {
    UiHost* host = s_screenHost.load();
    return host != nullptr ? host->screenSize() : ui::SIZE{1280, 800};
}

}  // namespace

ui::RECT normalizeRect(const ui::RECT& rect) {
    ui::CRect out(rect);
    out.NormalizeRect();
    return out;
}

VlPhotosDesktopPreferences::VlPhotosDesktopPreferences()
    : VlPhotosDesktopPreferences(hostScreen()) {}

VlPhotosDesktopPreferences::VlPhotosDesktopPreferences(ui::SIZE screen)
    : mainFrameRect(defaultWindowRect(screen)) {}

void VlPhotosDesktopPreferences::setScreenHost(UiHost* host) {
    // Only the pointer is kept, so the host must outlive every later default construction.
    // Existing records keep their rectangle.
    s_screenHost = host;
}

ui::RECT VlPhotosDesktopPreferences::defaultWindowRect(ui::SIZE screen) {
    // A screen narrower than the window's 845 pixels gets no inset at all.
    const int32_t inset =
        screen.cx < 845 ? 0 : std::min<int32_t>((static_cast<int32_t>(screen.cx) - 845) / 2, 200);
    // The inset comes from the width alone: 1280 x 800 gives min(217, 200) = 200 and {200, 200,
    // 1080, 600}; 1024 x 768 gives 89 and {89, 89, 935, 679}.
    return ui::RECT{inset, inset, screen.cx - inset, screen.cy - inset};
}

void VlPhotosDesktopPreferences::exchange(VlRecordExchange& ex) {
    using T = VlRecordExchangeT;
    VlDatastoreObject::exchange(ex);
    T::exchangeInt("PREF_ALBUMLISTVIEW_THUMBNAILSLIDER", albumListSlider, ex);
    T::exchangeInt("PREF_THUMBNAILVIEW_THUMBNAILSLIDER", thumbnailSlider, ex);
    T::exchangeInt("PREF_MAINFRAME_SPLITTER", mainFrameSplitter, ex);
    // The locals start with the current edges, so a save writes those and a load overwrites them
    // before the rectangle is rebuilt. The exchange order is left, right, top, bottom, unlike the
    // order of RECT's members.
    int32_t left = mainFrameRect.left;
    int32_t right = mainFrameRect.right;
    int32_t top = mainFrameRect.top;
    int32_t bottom = mainFrameRect.bottom;
    T::exchangeInt("PREF_MAINFRAME_LEFT", left, ex);
    T::exchangeInt("PREF_MAINFRAME_RIGHT", right, ex);
    T::exchangeInt("PREF_MAINFRAME_TOP", top, ex);
    T::exchangeInt("PREF_MAINFRAME_BOTTOM", bottom, ex);
    mainFrameRect = ui::RECT{left, top, right, bottom};
    T::exchangeInt("PREF_NAVFRAME_SPLITTER", navFrameSplitter, ex);
    T::exchangeBool("PREF_NAVFRAME_COLLAPSED", navFrameCollapsed, ex);
    T::exchangePath("PREF_ALBUMTREE_SEL", m_albumTreeSel, ex);
    T::exchangeBool("PREF_SHOW_PROPERTIES_PANE", showPropertiesPane, ex);
    T::exchangeTime("PREF_UPDATE_DATE", updateDate, ex);
    T::exchangeBool("PREF_SHOW_COMPRESSED_WARNING", showCompressedWarning, ex);
    T::exchangeString("PREF_SAVE_IMPORTED_PHOTOS_PATH", m_saveImportedPhotosPath, ex);
    // The default passed for each optional field repeats the member's initialiser in the header;
    // change both together, or a new record and a loaded one without the field could differ.
    T::exchangeOptionalBool("PREF_SHOW_POST_SHARE_DLG", showPostShareDialog, true, kPreferenceFlags,
                            ex);
    T::exchangeOptionalBool("PREF_SHOW_POST_IMPORT_DLG", showPostImportDialog, true,
                            kPreferenceFlags, ex);
    T::exchangeOptionalBool("PREF_SHOWED_BALLOON_TIP", showedBalloonTip, false, kPreferenceFlags,
                            ex);
    T::exchangeOptionalBool("PREF_SHOW_GROUP_ALBUM_CREATED_DLG", showGroupAlbumCreatedDialog, true,
                            kPreferenceFlags, ex);
    T::exchangeOptionalBool("PREF_SHOW_REMOVE_PHOTO_DLG", showRemovePhotoDialog, true,
                            kPreferenceFlags, ex);
    exchangePreferenceFlag("PREF_CURR_QUOTA_LEVEL", quotaLevel, -1, ex);
    exchangePreferenceFlag("PREF_CURR_QUOTA", quota, 0, ex);
    T::exchangeOptionalBool("PREF_SHOWTIPSONSTARTUP", showTipsOnStartup, true, kPreferenceFlags,
                            ex);
    T::exchangeOptionalBool("PREF_SHOWIMPORTUPLOADCHOICES", showImportUploadChoices, true,
                            kPreferenceFlags, ex);
}
