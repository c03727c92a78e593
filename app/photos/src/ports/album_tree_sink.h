// AlbumTreeSink: the album tree control as the album set drives it.
#pragma once

#include <cstdint>
#include <string>

class CAlbum;

// Items are opaque handles the tree hands out; 0 is no item. Every call is on the UI thread.
class AlbumTreeSink {
  public:
    using Item = std::uintptr_t;
    // The selected-state bit of SetItemState.
    static constexpr uint32_t kStateSelected = 0x0002;

    virtual ~AlbumTreeSink() = default;

    // Inserts an item with the text and images as the last child of `parent`; 0 when it fails.
    virtual Item InsertItem(const std::u16string& text, int image, int selectedImage,
                            Item parent) = 0;
    // The item's integral height, in rows of the tree's item height.
    virtual void SetItemHeight(Item item, int height) = 0;
    virtual void SetItemData(Item item, CAlbum* album) = 0;
    virtual void SetItemState(Item item, uint32_t state, uint32_t mask) = 0;
    virtual void DeleteItem(Item item) = 0;
    virtual void EnsureVisible(Item item) = 0;
    // Sorts the parent's children with the tree's own comparison: album rank, then name.
    virtual void SortChildren(Item parent) = 0;
    // Selects the album's item, clearing the selection first so that the selection
    // notification always fires, which makes the album current.
    virtual void SelectAlbumItem(CAlbum* album) = 0;
    // Invalidates the whole tree, background erased.
    virtual void Repaint() = 0;
};
