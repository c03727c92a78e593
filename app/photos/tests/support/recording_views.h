// Recording fakes of the views the interface model and the store mirror drive: the album tree,
// the current photo view and the main dialog. Each keeps its calls, in order, as text lines.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "ports/album_tree_sink.h"
#include "ports/main_view_sink.h"
#include "ports/photos_view_sink.h"

namespace photos_test {

// Keeps a tree of items like the real control: children in insertion order, sorted on request
// by the tree's rank-then-name comparison.
class RecordingAlbumTree : public AlbumTreeSink {
  public:
    struct ItemState {
        std::u16string text;
        int image = -1;
        int selectedImage = -1;
        Item parent = 0;
        int height = 1;
        CAlbum* album = nullptr;
        uint32_t state = 0;
        std::vector<Item> children;
    };

    RecordingAlbumTree();

    Item InsertItem(const std::u16string& text, int image, int selectedImage, Item parent) override;
    void SetItemHeight(Item item, int height) override;
    void SetItemData(Item item, CAlbum* album) override;
    void SetItemState(Item item, uint32_t state, uint32_t mask) override;
    void DeleteItem(Item item) override;
    void EnsureVisible(Item item) override;
    void SortChildren(Item parent) override;
    void SelectAlbumItem(CAlbum* album) override;
    void Repaint() override { calls.push_back("repaint"); }

    // The tree below `item` (the root item by default), one line per item: its text indented
    // by two spaces per level.
    std::u16string render(Item item = kRootItem) const;

    static constexpr Item kRootItem = 1;
    std::map<Item, ItemState> items;
    std::vector<std::string> calls;
    // Texts of the items in the order they were inserted.
    std::vector<std::u16string> inserted;
    std::vector<CAlbum*> selectedAlbums;

  private:
    void renderInto(Item item, int depth, std::u16string& out) const;
    void erase(Item item);
    Item m_next = kRootItem + 1;
};

class RecordingPhotosView : public PhotosViewSink {
  public:
    void OnAlbumNodeChanged(CAlbum* album, bool select) override;
    void OnAlbumNodeRemoved(CAlbum* album) override;
    void RefreshLayout() override { calls.push_back("refreshLayout"); }
    void OnTileLeaving(CPhoto*) override { calls.push_back("tileLeaving"); }
    void Repaint() override { calls.push_back("repaint"); }

    int count(const std::string& prefix) const;

    std::vector<std::string> calls;
    std::vector<std::pair<CAlbum*, bool>> changedNodes;
    std::vector<CAlbum*> removedNodes;
};

class RecordingMainView : public MainViewSink {
  public:
    PhotosViewSink* currentPhotoView() override { return &photosView; }
    void ReloadViews() override { note("reload"); }
    HeaderFonts headerFonts() override { return {}; }
    CommentBitmaps commentBitmaps() override { return commentIcons; }
    void OnAlbumUpdated(CAlbum* album) override;
    void OnAlbumChanged(VlContact*) override { note("albumChanged"); }
    void OnPhotoChanged(CPhoto* tile) override {
        note("photoChanged");
        changedTiles.push_back(tile);
    }
    void OnPhotoAdded(CPhoto* tile, CAlbum* album, bool select) override {
        note("photoAdded");
        addedTiles.push_back({tile, album, select});
    }
    void OnPhotoRemoved(CAlbum*) override { note("photoRemoved"); }
    void OnCommentUpdated(CPhoto*) override { note("commentUpdated"); }
    void OnShareListChanged(const std::vector<VlAlbum*>&, VlDatastoreObject*) override {
        note("shareListChanged");
    }
    void OnRefVectorMemberAdded(VlAlbum*, VlShareListElem*) override { note("memberAdded"); }
    void UpdatePendingShares() override { note("updatePendingShares"); }
    void OnPendingSharesChanged() override { note("pendingSharesChanged"); }
    void ShowAccountFullDialog() override { note("accountFull"); }
    void InvalidateAlbumViews(CAlbum*) override { note("invalidateAlbumViews"); }
    void OnSelectionChanged() override { note("selectionChanged"); }
    void OnCommentsChanged() override { note("commentsChanged"); }
    void UpdateNewCommentsButton(bool) override { note("newCommentsButton"); }
    void LaunchAccountLink(int) override { note("accountLink"); }
    bool IsBackupOriginalsOn() override { return backupOriginals; }

    int count(const std::string& call) const;

    RecordingPhotosView photosView;
    std::vector<std::string> calls;
    std::vector<CAlbum*> updatedAlbums;
    struct AddedTile {
        CPhoto* tile;
        CAlbum* album;
        bool select;
    };
    std::vector<AddedTile> addedTiles;
    std::vector<CPhoto*> changedTiles;
    bool backupOriginals = true;
    CommentBitmaps commentIcons;

  private:
    void note(const char* call) { calls.push_back(call); }
};

}  // namespace photos_test
