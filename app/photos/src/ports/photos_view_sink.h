// PhotosViewSink: the current photo view (thumbnails, single image or import) as the model and
// the store mirror reach it.
#pragma once

class CAlbum;
class CPhoto;

// Every call is on the UI thread.
class PhotosViewSink {
  public:
    virtual ~PhotosViewSink() = default;

    // An album node was added or moved; with `select` the view makes the album current or
    // selects it in the tree.
    virtual void OnAlbumNodeChanged(CAlbum* album, bool select) = 0;
    virtual void OnAlbumNodeRemoved(CAlbum* album) = 0;
    // Recomputes the layout after album changes.
    virtual void RefreshLayout() = 0;
    // Called before a tile leaves its album: the view moves its selection off the tile.
    virtual void OnTileLeaving(CPhoto* tile) = 0;
    // Invalidates the whole view, background erased.
    virtual void Repaint() = 0;
};
