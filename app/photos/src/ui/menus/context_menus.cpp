#include "ui/menus/context_menus.h"

#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "platform/ui/core/window.h"
#include "platform/ui/menu/menu.h"
#include "platform/ui/mfc/afx_globals.h"
#include "platform/ui/mfc/c_wnd.h"
#include "ui/menus/my_menu.h"
#include "ui/views/c_photos_view.h"

using namespace ui;

namespace context_menu {

namespace {

bool isContactRow(const CAlbumCommon& node) {
    const CAlbumCommon* parent = node.getParent();
    return parent != nullptr && parent->getKind() == CAlbumCommon::kKindContacts;
}

// An album proper, by owner and whether it is a group album.
UINT forAlbumProper(const CAlbumCommon& album) {
    if (album.isMine()) {
        return album.isGroupAlbum() ? kOwnGroupAlbum : kOwnAlbum;
    }
    return album.isGroupAlbum() ? kReceivedGroupAlbum : kReceivedAlbum;
}

// The menu both the photo view and the album tree give a node by its kind alone: albums
// proper, the received groups and the group nodes; any other kind has the empty-space menu.
UINT forKind(const CAlbumCommon& node) {
    const int kind = node.getKind();
    if (kind == CAlbumCommon::kKindOrdinary) {
        return forAlbumProper(node);
    }
    if (kind == CAlbumCommon::kKindReceivedGroups) {
        return kReceivedGroups;
    }
    const bool groupNode =
        kind == CAlbumCommon::kKindGroupRoot || kind == CAlbumCommon::kKindOwnGroups;
    return groupNode ? kGroupNode : kEmptySpace;
}

}  // namespace

UINT ForPhotoView(bool hasSelection, const CAlbumCommon* album) {
    if (hasSelection) {
        return kPhotos;
    }
    if (album == nullptr) {
        return kEmptySpace;
    }
    return isContactRow(*album) ? kContact : forKind(*album);
}

UINT ForAlbumTree(const CAlbumCommon* node) {
    if (node == nullptr) {
        return kEmptySpace;
    }
    const int kind = node->getKind();
    if (kind == CAlbumCommon::kKindRootAlbum) {
        return kAlbumRoot;
    }
    if (isContactRow(*node)) {
        return kContact;
    }
    if (kind == CAlbumCommon::kKindContacts) {
        return kContactsRoot;
    }
    return forKind(*node);
}

bool Track(UINT id, POINT screen, const std::function<void(MyMenu& popup)>& prepare) {
    CWnd* owner = AfxGetMainWnd();
    if (owner == nullptr || owner->GetSafeHwnd() == nullptr) {
        return false;
    }
    MyMenu menu;
    if (!menu.LoadMenu(id) || menu.submenus().empty()) {
        return false;
    }
    MyMenu& popup = *menu.submenus().front();
    if (prepare) {
        prepare(popup);
    }
    // The menu object must outlive the tracking: its records are the items' texts.
    return popup.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON | TPM_NOANIMATION, screen.x,
                                screen.y, owner) != FALSE;
}

void ShowForPhotoView(CPhotosView& view, POINT point) {
    CAlbumSet* albumSet = view.GetAlbumSet();
    int yInAlbum = 0;
    CAlbum* album = view.AlbumAtPoint(point.x, point.y, &yInAlbum);
    if (album != nullptr && albumSet != nullptr) {
        int index = 0;
        CPhoto* photo = view.PhotoAtPoint(point.x, point.y, album, yInAlbum, &index);
        if (photo != nullptr) {
            // Inside a multiple selection the selection stays; elsewhere only this photo.
            albumSet->selectPhoto(photo, album, photo->isSelected(), true);
        } else {
            albumSet->setCurrentAlbum(album, false);
        }
    }
    const UINT id = ForPhotoView(albumSet != nullptr && albumSet->hasSelection(), album);
    view.Invalidate();
    view.UpdateWindow();
    POINT screen = point;
    ClientToScreen(view.GetSafeHwnd(), &screen);
    Track(id, screen);
}

}  // namespace context_menu
