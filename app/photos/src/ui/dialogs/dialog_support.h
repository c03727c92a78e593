// What the small dialogs share: their background colour and caption, the album chooser (a
// ComboBoxEx that fillAlbumCombo fills), and the "Don't show this again" rule every opener of
// such a dialog follows.
#pragma once

#include <optional>
#include <string>

#include "platform/ui/base/win_types.h"
#include "platform/ui/controls/c_combo_box.h"
#include "ports/album_combo_sink.h"

class CAlbum;
class CAlbumSetCommon;
class CSkinnedDialog;
class DsCache;
class VlDatastoreObject;
class VlPhotosDesktopPreferences;

namespace ui {
class CDialog;
class CImageList;
}  // namespace ui

// The skin background of the small dialogs: RGB(234, 239, 242).
inline constexpr ui::COLORREF kDialogBackground = 0xF2EFEA;

// Gives a skinned dialog the skin background and the caption of string `captionId`.
void dressDialog(CSkinnedDialog& dialog, ui::UINT captionId);
// The same with a caption text.
void dressDialog(CSkinnedDialog& dialog, const std::u16string& caption);

// An album chooser: the ComboBoxEx of the album dialogs, filled with the album tree's icons.
// Appends one album row (text, images, indent) to `combo`; its index, or -1.
int appendAlbumComboItem(ui::CComboBoxEx& combo, const std::u16string& text, int image,
                         int selectedImage, int indent);

class CAlbumComboBoxEx : public ui::CComboBoxEx, public AlbumComboSink {
  public:
    int AppendItem(const std::u16string& text, int image, int selectedImage, int indent) override;

    // Resets the album set's item indexes and lists the albums below `root` that accept photos,
    // `root` itself first when `includeRoot` is set, with the images of `images` (which stays
    // the caller's; none shows no icons).
    void fill(CAlbumSetCommon& albums, CAlbum* root, ui::CImageList* images, bool includeRoot);
};

// A desktop preference that governs whether a dialog is shown.
using DesktopDialogFlag = bool VlPhotosDesktopPreferences::*;

// The "Don't show this again" rule. While the preference `flag` of the user's desktop
// preferences is off the dialog is not shown (none is answered). Otherwise the dialog runs;
// when `checked` (the dialog's check box integer) is set afterwards and the ending counts, the
// preference is turned off and the record saved at once through the application's session.
// The confirmations count only IDOK (`onlyOk`); the educational dialogs count every ending.
// Without a store mirror or a preferences record the dialog is shown and nothing is saved.
std::optional<ui::INT_PTR> runUnlessDismissed(ui::CDialog& dialog, const int& checked,
                                              DesktopDialogFlag flag, bool onlyOk, DsCache* mirror);

// Saves a preferences record through the mirror's application session at once; a failure is
// logged and told to the user. False when it was not saved.
bool savePreferencesNow(DsCache& mirror, VlDatastoreObject& record);

// Whether a dialog governed by `flag` is to be shown (the preference is on, or there is no
// record to read it from).
bool dialogWanted(DesktopDialogFlag flag, DsCache* mirror);
