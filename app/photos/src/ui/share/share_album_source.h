// ShareAlbumSource: what the share wizard's albums page takes from its opener — the main album
// tree (a tree control whose item data are album nodes, CAlbum), its fixed root items and the
// album the main view shows. The album tree implements it; tests fill a plain tree control.
#pragma once

#include "platform/ui/controls/c_tree_ctrl.h"

class CAlbum;

class ShareAlbumSource {
  public:
    virtual ~ShareAlbumSource() = default;

    virtual const ui::CTreeCtrl& albumTree() const = 0;
    // The user's album root; "Groups you own" and "Groups you belong to" (null when absent).
    virtual ui::HTREEITEM userRootItem() const = 0;
    virtual ui::HTREEITEM ownGroupsItem() const = 0;
    virtual ui::HTREEITEM receivedGroupsItem() const = 0;
    // The album the main view has active (its tree selection or the album shown); may be none.
    virtual CAlbum* activeAlbum() const = 0;
};
