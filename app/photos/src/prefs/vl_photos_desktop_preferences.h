// VlPhotosDesktopPreferences: the stored record of the desktop program's window layout and the
// user's choices not to show certain dialogs again; one per user and installation.
//
// Registered as "VlPhotosDesktopPreferences" (parent VlDatastoreObject). Fields, in exchange
// order after the datastore object's own:
//   mandatory: PREF_ALBUMLISTVIEW_THUMBNAILSLIDER, PREF_THUMBNAILVIEW_THUMBNAILSLIDER (158),
//     PREF_MAINFRAME_SPLITTER (200), PREF_MAINFRAME_LEFT/RIGHT/TOP/BOTTOM (screen less an inset),
//     PREF_NAVFRAME_SPLITTER (320), PREF_NAVFRAME_COLLAPSED (false), PREF_ALBUMTREE_SEL (empty),
//     PREF_SHOW_PROPERTIES_PANE (false), PREF_UPDATE_DATE (zero), PREF_SHOW_COMPRESSED_WARNING
//     (true), PREF_SAVE_IMPORTED_PHOTOS_PATH (empty);
//   optional booleans, field flags 0x80, written only when present or changed:
//     PREF_SHOW_POST_SHARE_DLG, PREF_SHOW_POST_IMPORT_DLG, PREF_SHOWED_BALLOON_TIP (false),
//     PREF_SHOW_GROUP_ALBUM_CREATED_DLG, PREF_SHOW_REMOVE_PHOTO_DLG, PREF_SHOWTIPSONSTARTUP,
//     PREF_SHOWIMPORTUPLOADCHOICES (true unless noted);
//   optional 32-bit integers without flags: PREF_CURR_QUOTA_LEVEL (-1), PREF_CURR_QUOTA (0).
// A missing mandatory field fails the load with "exchange of <key> failed with status 2".
#pragma once

#include <cstdint>
#include <string>

#include "datastore/object/vl_datastore_object.h"
#include "framework/path/vl_path.h"
#include "framework/value/vl_timestamp.h"
#include "platform/ui/base/win_types.h"

class UiHost;

// Swaps left and right when left is greater, then top and bottom when top is greater.
ui::RECT normalizeRect(const ui::RECT& rect);

class VlPhotosDesktopPreferences : public VlDatastoreObject {
  public:
    // Defaults for the screen of the registered host (1280 x 800 without one).
    VlPhotosDesktopPreferences();
    // Defaults for a screen of `screen`.
    explicit VlPhotosDesktopPreferences(ui::SIZE screen);

    // The host whose screen new records are laid out for (null for none); process-wide.
    static void setScreenHost(UiHost* host);
    // The default main window rectangle: an inset of (W - 845) / 2, between 0 and 200, on
    // every side.
    static ui::RECT defaultWindowRect(ui::SIZE screen);

    void exchange(VlRecordExchange& ex) override;

    int32_t albumListSlider = 158;
    int32_t thumbnailSlider = 158;
    int32_t mainFrameSplitter = 200;
    ui::RECT mainFrameRect{};
    int32_t navFrameSplitter = 320;
    bool navFrameCollapsed = false;
    bool showPropertiesPane = false;
    VlTimestamp updateDate;
    bool showCompressedWarning = true;
    bool showPostShareDialog = true;
    bool showPostImportDialog = true;
    bool showedBalloonTip = false;
    bool showGroupAlbumCreatedDialog = true;
    bool showRemovePhotoDialog = true;
    int32_t quotaLevel = -1;
    int32_t quota = 0;
    bool showTipsOnStartup = true;
    bool showImportUploadChoices = true;

    std::u16string getSaveImportedPhotosPath() const { return m_saveImportedPhotosPath; }
    void setSaveImportedPhotosPath(const std::u16string& path) { m_saveImportedPhotosPath = path; }
    const VlPath& getAlbumTreeSelection() const { return m_albumTreeSel; }
    void setAlbumTreeSelection(const VlPath& path) { m_albumTreeSel = path; }

  private:
    VlPath m_albumTreeSel;
    std::u16string m_saveImportedPhotosPath;
};
