// MainViewSink: the main dialog, which holds the album set and the views, as the model and the
// store mirror reach it.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/base/win_types.h"

class CAlbum;
class CPhoto;
class PhotosViewSink;
class VlAlbum;
class VlContact;
class VlDatastoreObject;
class VlShareListElem;

namespace ui {
class CBitmap;
}

// Every call is on the UI thread.
class MainViewSink {
  public:
    // The three fonts of the album header: Verdana 8.5 point bold, regular and regular
    // underlined, at 96 dots per inch. Owned by the main dialog.
    struct HeaderFonts {
        ui::HFONT bold = nullptr;
        ui::HFONT regular = nullptr;
        ui::HFONT underlined = nullptr;
    };

    virtual ~MainViewSink() = default;

    // The photo view now shown, or none.
    virtual PhotosViewSink* currentPhotoView() = 0;
    // Tells the thumbnail view and the single-photo view to reload.
    virtual void ReloadViews() = 0;
    virtual HeaderFonts headerFonts() = 0;
    // The icons photo tiles show for read and for unread comments. Owned by the main dialog;
    // none until it has loaded them (a tile then shows no icon).
    struct CommentBitmaps {
        ui::CBitmap* comments = nullptr;
        ui::CBitmap* newComments = nullptr;
    };
    virtual CommentBitmaps commentBitmaps() { return {}; }

    // An album changed: refreshes its node and the views.
    virtual void OnAlbumUpdated(CAlbum* album) = 0;
    // A contact changed: refreshes the contact's node.
    virtual void OnAlbumChanged(VlContact* contact) = 0;
    virtual void OnPhotoChanged(CPhoto* tile) = 0;
    virtual void OnPhotoAdded(CPhoto* tile, CAlbum* album, bool select) = 0;
    // Tiles of the album were removed or moved.
    virtual void OnPhotoRemoved(CAlbum* album) = 0;
    virtual void OnCommentUpdated(CPhoto* tile) = 0;
    // `request` is the share or unshare request that changed the albums' share lists.
    virtual void OnShareListChanged(const std::vector<VlAlbum*>& albums,
                                    VlDatastoreObject* request) = 0;
    // A member joined or left the album's share list; when the element names the user, the
    // album shared with her is told as by InvalidateAlbumViews.
    virtual void OnRefVectorMemberAdded(VlAlbum* album, VlShareListElem* element) = 0;
    virtual void UpdatePendingShares() = 0;
    virtual void OnPendingSharesChanged() = 0;
    virtual void ShowAccountFullDialog() = 0;
    // The album's node took its received-share record: the user is told that the album was
    // shared with her when she has not been yet (CAlbumCommon::takeSharedWithMeNotice), then the
    // album pane and, when shown, the photo view are refreshed. A node may take its record
    // after its share-list element arrived, so this is where such an album is told.
    virtual void InvalidateAlbumViews(CAlbum* album) = 0;
    // The photo selection changed.
    virtual void OnSelectionChanged() = 0;
    virtual void OnCommentsChanged() = 0;
    virtual void UpdateNewCommentsButton(bool hint) = 0;
    virtual void LaunchAccountLink(int linkKind) = 0;
    // Whether imported originals are to be backed up.
    virtual bool IsBackupOriginalsOn() = 0;
};
