// The context menus of the album tree, the photo views, the import view and the preview pane:
// which menu resource a right click brings, and showing it as an owner-drawn menu owned by the
// main window, so that every item reaches the document's command table. UI thread only.
#pragma once

#include <functional>

#include "platform/ui/base/win_types.h"

class CAlbumCommon;
class CPhotosView;
class MyMenu;

namespace context_menu {

inline constexpr ui::UINT kOwnAlbum = 113;
inline constexpr ui::UINT kPhotos = 114;
inline constexpr ui::UINT kContact = 116;
inline constexpr ui::UINT kReceivedAlbum = 117;
inline constexpr ui::UINT kEmptySpace = 118;
inline constexpr ui::UINT kContactsRoot = 451;
inline constexpr ui::UINT kPreview = 452;
inline constexpr ui::UINT kImportSection = 678;
inline constexpr ui::UINT kOwnGroupAlbum = 704;
inline constexpr ui::UINT kGroupNode = 705;
inline constexpr ui::UINT kReceivedGroups = 706;
inline constexpr ui::UINT kReceivedGroupAlbum = 707;
inline constexpr ui::UINT kAlbumRoot = 731;

// The menu of a photo view's right click: the photos' menu while a selection exists, else by
// the album under the pointer (none: the empty-space menu).
ui::UINT ForPhotoView(bool hasSelection, const CAlbumCommon* album);
// The menu of an album tree row's node (none: no row under the pointer).
ui::UINT ForAlbumTree(const CAlbumCommon* node);

// Loads menu `id`, lets `prepare` adjust its first popup, and tracks that popup at the screen
// point with the main window as owner. Returns when the menu has closed (the chosen command
// is posted to the main window); false when the menu could not be loaded or shown.
bool Track(ui::UINT id, ui::POINT screen, const std::function<void(MyMenu& popup)>& prepare = {});

// A photo view's right click at client point `point`: the pressed photo is selected (kept
// with the selection when it is part of it) or, on an album's free space, the album becomes
// current; the view repaints at once so the new selection shows, then the menu opens.
void ShowForPhotoView(CPhotosView& view, ui::POINT point);

}  // namespace context_menu
