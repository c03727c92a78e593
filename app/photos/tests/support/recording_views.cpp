/*
 * Keeps the album tree as a map from item number to state, in which each parent's `children` list
 * holds the order that sorting and rendering use. Inserting and deleting must change the map and
 * the parent's list together, because the walks look up every listed child with at(). The photo
 * and main views only append to their logs, which count searches.
 */
#include "support/recording_views.h"

#include <algorithm>

#include "model/c_album.h"

namespace photos_test {

RecordingAlbumTree::RecordingAlbumTree() {
    items[kRootItem] = ItemState{};
}

AlbumTreeSink::Item RecordingAlbumTree::InsertItem(const std::u16string& text, int image,
                                                   int selectedImage, Item parent) {
    auto parentIt = items.find(parent);
    if (parentIt == items.end())
        return 0;
    // Numbers start above the root's and are not reused, so 0 can only mean that the parent was
    // unknown.
    const Item item = m_next++;
    ItemState state;
    state.text = text;
    state.image = image;
    state.selectedImage = selectedImage;
    state.parent = parent;
    items[item] = state;
    items[parent].children.push_back(item);
    inserted.push_back(text);
    calls.push_back("insert");
    return item;
}

void RecordingAlbumTree::SetItemHeight(Item item, int height) {
    items.at(item).height = height;
}

void RecordingAlbumTree::SetItemData(Item item, CAlbum* album) {
    items.at(item).album = album;
}

void RecordingAlbumTree::SetItemState(Item item, uint32_t state, uint32_t mask) {
    ItemState& entry = items.at(item);
    // Only bits in `mask` change: state 0101 with new state 0010 and mask 0110 becomes 0011.
    entry.state = (entry.state & ~mask) | (state & mask);
    calls.push_back("state");
}

// Children go first, since erasing the item destroys the list being walked. The parent's list is
// left to DeleteItem.
void RecordingAlbumTree::erase(Item item) {
    for (Item child : items.at(item).children)
        erase(child);
    items.erase(item);
}

void RecordingAlbumTree::DeleteItem(Item item) {
    auto it = items.find(item);
    if (it == items.end())
        return;
    auto& siblings = items.at(it->second.parent).children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), item), siblings.end());
    erase(item);
    calls.push_back("delete");
}

void RecordingAlbumTree::EnsureVisible(Item) {
    calls.push_back("ensureVisible");
}

void RecordingAlbumTree::SortChildren(Item parent) {
    auto& children = items.at(parent).children;
    // Stable, so albums that compare equal keep their previous order.
    std::stable_sort(children.begin(), children.end(), [&](Item a, Item b) {
        return compareAlbums(items.at(a).album, items.at(b).album);
    });
    calls.push_back("sort");
}

void RecordingAlbumTree::SelectAlbumItem(CAlbum* album) {
    selectedAlbums.push_back(album);
    calls.push_back("selectAlbumItem");
}

void RecordingAlbumTree::renderInto(Item item, int depth, std::u16string& out) const {
    const ItemState& state = items.at(item);
    out += std::u16string(static_cast<size_t>(depth) * 2, u' ') + state.text + u"\n";
    for (Item child : state.children)
        renderInto(child, depth + 1, out);
}

std::u16string RecordingAlbumTree::render(Item item) const {
    std::u16string out;
    // The root's own text is left out, so its children start at depth 0 without indentation.
    for (Item child : items.at(item).children)
        renderInto(child, 0, out);
    return out;
}

void RecordingPhotosView::OnAlbumNodeChanged(CAlbum* album, bool select) {
    changedNodes.emplace_back(album, select);
    calls.push_back("nodeChanged");
}

void RecordingPhotosView::OnAlbumNodeRemoved(CAlbum* album) {
    removedNodes.push_back(album);
    calls.push_back("nodeRemoved");
}

// Matches whole entries: "node" does not count "nodeChanged".
int RecordingPhotosView::count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

void RecordingMainView::OnAlbumUpdated(CAlbum* album) {
    updatedAlbums.push_back(album);
    note("albumUpdated");
}

int RecordingMainView::count(const std::string& call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

}  // namespace photos_test
