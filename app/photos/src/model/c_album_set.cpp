/*
 * Builds, moves and deletes the nodes of the album tree, and keeps the tree control, the photo
 * view and the photo selection matching them. The base class does the work on nodes, stored-album
 * links and photos; CAlbumSet overrides those steps, adds the window side and calls the base
 * version. Removal runs through virtual calls: removeAlbum gathers the subtree, albumRemoved
 * unlinks each node, removeAlbumPhotos drops its photos, and only then are the nodes deleted.
 * Nodes and photos are held as raw pointers, so selection and clipboard entries must go before
 * what they point to. setTree must come before init, or the nodes get no tree items.
 */
#include "model/c_album_set.h"

#include <algorithm>
#include <cassert>

#include "mirror/ds_cache.h"
#include "model/c_photo.h"
#include "model/c_third_party_meta_data.h"
#include "model/ds_album_user_data.h"
#include "model/ds_photo_user_data.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"
#include "ports/album_tree_sink.h"
#include "ports/main_view_sink.h"
#include "ports/photos_view_sink.h"

namespace {

// Integral heights of tree items: the two top roots stand out.
constexpr int kTallItemHeight = 33;
constexpr int kItemHeight = 20;

}  // namespace

// ---- CAlbumSetCommon ----------------------------------------------------------------------------

CAlbumSetCommon::CAlbumSetCommon() = default;

CAlbumSetCommon::~CAlbumSetCommon() {
    for (CAlbum* node : m_albums) {
        // The link is cleared only while it still names this node. createAlbumNode overwrites it,
        // so a later node for the same stored album may hold it by now.
        if (VlAlbum* stored = node->getStoredAlbum())
            if (auto* link = dynamic_cast<DsAlbumUserData*>(stored->getUserData()))
                if (link->getAlbumNode() == node)
                    link->setAlbumNode(nullptr);
        // The CAlbumSet part is already destroyed here, so the base version is the only one that
        // can run. Selection entries were released by the derived destructor before this.
        CAlbumSetCommon::removeAlbumPhotos(node);
    }
    // Only once every photo is gone: dropping a photo updates the counts of the nodes above.
    for (CAlbum* node : m_albums)
        delete node;
}

void CAlbumSetCommon::registerWithMirror() {
    // The cast is unchecked: the object must really be a CAlbumSet.
    if (DsCache* mirror = DsCache::instance())
        mirror->registerAlbumSet(static_cast<CAlbumSet*>(this));
}

// The unnamed flag has no effect here; the override passes it on to the photo view.
CAlbum* CAlbumSetCommon::createAlbumNode(VlAlbum* album, CAlbum* parent, bool) {
    auto* node = new CAlbum(this);
    node->setStoredAlbum(album);
    node->refreshSharedWithMe();
    if (parent != nullptr)
        parent->addChild(node);
    node->updateStatusText(true, true);
    if (album != nullptr) {
        if (DsAlbumUserData* link = DsAlbumUserData::fromObject(*album))
            link->setAlbumNode(node);
    }
    node->setName(node->getDisplayName());
    m_albums.push_back(node);
    return node;
}

// The set takes ownership, since its destructor deletes each listed node. The node must not be in
// the list already, as no check is made and it would be deleted twice.
void CAlbumSetCommon::addAlbum(CAlbum* node, CAlbum* parent) {
    m_albums.push_back(node);
    if (parent != nullptr)
        parent->addChild(node);
}

void CAlbumSetCommon::moveAlbum(CAlbum* node, CAlbum* newParent) {
    // A node cannot go below itself: the tree would lose the subtree.
    if (node == nullptr || newParent == nullptr || node->isSelfOrAncestorOf(newParent))
        return;
    if (CAlbumCommon* oldParent = node->getParent())
        oldParent->removeChild(node);
    newParent->addChild(node);
    node->updateStatusText(true, false);
}

void CAlbumSetCommon::removeAlbum(CAlbum* node) {
    if (node == nullptr)
        return;
    // Detached first, so that the surviving parent does not keep a pointer to a deleted child.
    if (CAlbumCommon* parent = node->getParent())
        parent->removeChild(node);
    m_removalList.clear();
    collectSubtree(node);
    // Children go before their parent is deleted, but the list is in pre-order: take a copy so
    // that no node is read after it was deleted.
    const std::vector<CAlbum*> removed = m_removalList;
    // Two passes: every node of the subtree is unlinked and emptied while all of them still exist,
    // because dropping a child's photos can touch the nodes above it. Each node leaves the list
    // before albumRemoved runs, so containsAlbum already answers false for it there.
    for (CAlbum* each : removed) {
        std::erase(m_albums, each);
        albumRemoved(each);
    }
    for (CAlbum* each : removed)
        delete each;
    m_removalList.clear();
}

void CAlbumSetCommon::albumRemoved(CAlbum* node) {
    if (VlAlbum* stored = node->getStoredAlbum())
        if (auto* link = dynamic_cast<DsAlbumUserData*>(stored->getUserData()))
            if (link->getAlbumNode() == node)
                link->setAlbumNode(nullptr);
    removeAlbumPhotos(node);
}

void CAlbumSetCommon::removeAlbumPhotos(CAlbum* node) {
    // A copy, because clearPhotos empties the node's own list. Clearing before the deletions means
    // the node never lists a deleted photo.
    const std::vector<CPhoto*> photos = node->getPhotos();
    node->clearPhotos();
    for (CPhoto* photo : photos) {
        if (VlPhoto* stored = photo->getStoredPhoto())
            if (auto* tiles = dynamic_cast<DsPhotoUserData*>(stored->getUserData()))
                tiles->removeTile(photo);
        untrackPhoto(photo);
        delete photo;
    }
}

// Only appends, so the caller clears the list first. For A with child B, whose child is C, the
// list becomes A, B, C.
void CAlbumSetCommon::collectSubtree(CAlbum* node) {
    m_removalList.push_back(node);
    for (CAlbumCommon* child : node->getChildren())
        collectSubtree(static_cast<CAlbum*>(child));
}

// Compares addresses without reading the node, so it can be asked about a pointer whose node may
// have been deleted. removeAlbum and setCurrentAlbum rely on this for the current album.
bool CAlbumSetCommon::containsAlbum(const CAlbumCommon* node) const {
    return node != nullptr && std::find(m_albums.begin(), m_albums.end(), node) != m_albums.end();
}

// An index of -1 marks a node left out of the chooser, so asking for -1 finds the first such node
// instead of none.
CAlbum* CAlbumSetCommon::findAlbumByItemIndex(int index) const {
    for (CAlbum* node : m_albums)
        if (node->getItemIndex() == index)
            return node;
    return nullptr;
}

// fillAlbumCombo writes indexes only below the node it is given; nodes elsewhere keep their old
// ones until this resets them.
void CAlbumSetCommon::resetItemIndexes() {
    for (CAlbum* node : m_albums)
        node->setItemIndex(-1);
}

CAlbum* CAlbumSetCommon::findAlbumByPath(const VlPath& path) const {
    for (CAlbum* node : m_albums)
        if (node->getPath().getText() == path.getText())
            return node;
    return nullptr;
}

bool CAlbumSetCommon::hasAnyOrdinaryAlbum() const {
    return std::any_of(m_albums.begin(), m_albums.end(),
                       [](const CAlbum* node) { return node->isOrdinaryAlbum(); });
}

bool CAlbumSetCommon::isTrackedPhoto(const CPhoto* photo) const {
    return photo != nullptr && std::find(m_trackedPhotos.begin(), m_trackedPhotos.end(), photo) !=
                                   m_trackedPhotos.end();
}

// Removes every occurrence. trackPhoto does not look for duplicates, so a photo tracked twice is
// gone after one call.
void CAlbumSetCommon::untrackPhoto(const CPhoto* photo) {
    std::erase(m_trackedPhotos, photo);
}

// ---- CAlbumSet ----------------------------------------------------------------------------------

CAlbumSet::CAlbumSet(MainViewSink& mainView) : m_mainView(mainView) {}

// Clearing the selection writes to the albums' counts and the photos' flags, so it has to happen
// here, before the base destructor deletes both.
CAlbumSet::~CAlbumSet() {
    clearSelection();
    clearClipboard();
}

void CAlbumSet::setTree(AlbumTreeSink* tree, std::uintptr_t rootItem) {
    m_tree = tree;
    m_rootItem = rootItem;
}

CAlbum* CAlbumSet::init(VlAlbum* rootAlbum) {
    m_rootAlbum = createAlbumNode(rootAlbum, nullptr, false);
    // The member is set before addAlbum because insertTreeItem compares the node with
    // m_contactsRoot and m_groupRoot to choose the row height. The group root also has to be added
    // before its two children, which get no item while their parent has none.
    m_contactsRoot = new CAlbum(this);
    addAlbum(m_contactsRoot, nullptr);
    m_groupRoot = new CAlbum(this);
    addAlbum(m_groupRoot, nullptr);
    m_ownGroupsRoot = new CAlbum(this);
    addAlbum(m_ownGroupsRoot, m_groupRoot);
    m_receivedGroupsRoot = new CAlbum(this);
    addAlbum(m_receivedGroupsRoot, m_groupRoot);
    // Received albums that waited for their contact get another try once every root they may
    // hang from, group albums' included, is in the tree with its item.
    reattachPendingContactAlbums();
    return m_rootAlbum;
}

CAlbum* CAlbumSet::createAlbumNode(VlAlbum* album, CAlbum* parent, bool select) {
    CAlbum* node = CAlbumSetCommon::createAlbumNode(album, parent, select);
    insertTreeItem(node, parent, true);
    node->setBadgeHidden(!node->canReshare());
    if (PhotosViewSink* view = m_mainView.currentPhotoView())
        view->OnAlbumNodeChanged(node, select);
    return node;
}

void CAlbumSet::addAlbum(CAlbum* node, CAlbum* parent) {
    CAlbumSetCommon::addAlbum(node, parent);
    insertTreeItem(node, parent, true);
}

void CAlbumSet::moveAlbum(CAlbum* node, CAlbum* newParent) {
    // Repeats the base class's test because the base refuses silently. Without it, a refused move
    // would still delete and rebuild the tree items.
    if (node != nullptr && newParent != nullptr && !node->isSelfOrAncestorOf(newParent)) {
        CAlbumSetCommon::moveAlbum(node, newParent);
        if (m_tree != nullptr && node->getTreeItem() != 0)
            m_tree->DeleteItem(node->getTreeItem());
        // insertTreeItem stores an item only on success, so the old handle is reset first and zero
        // remains if the insertion fails.
        node->setTreeItem(0);
        insertTreeItem(node, newParent, true);
        // The nodes below need new items under the moved one, as their parent's item has been
        // replaced.
        insertSubtreeItems(node, true);
    }
    PhotosViewSink* view = m_mainView.currentPhotoView();
    if (view != nullptr && node != nullptr) {
        view->RefreshLayout();
        view->OnAlbumNodeChanged(node, false);
    }
}

void CAlbumSet::removeAlbum(CAlbum* node) {
    if (node == nullptr)
        return;
    // Done while the node and its tree item still exist, since it may read both when it changes
    // the current album.
    forgetAlbumSelection(node);
    // The item carries a raw pointer to the node, so it goes before the node is deleted.
    if (m_tree != nullptr && node->getTreeItem() != 0)
        m_tree->DeleteItem(node->getTreeItem());
    CAlbumSetCommon::removeAlbum(node);
    // The current album may have been deleted with the subtree, so it is only looked up, not read.
    // The member is nulled before the tree is asked to select the root, leaving no stale pointer
    // for code reached from there.
    if (!containsAlbum(m_currentAlbum)) {
        m_currentAlbum = nullptr;
        if (m_tree != nullptr)
            m_tree->SelectAlbumItem(m_rootAlbum);
    }
    if (PhotosViewSink* view = m_mainView.currentPhotoView())
        view->RefreshLayout();
}

void CAlbumSet::albumRemoved(CAlbum* node) {
    // The view hears of the removal, and the display name is read, while the node still has its
    // stored album and photos; the base call at the end takes those away.
    if (PhotosViewSink* view = m_mainView.currentPhotoView())
        view->OnAlbumNodeRemoved(node);
    CThirdPartyMetaData::instance().eraseAlbumName(node->getDisplayName());
    if (m_treeAlbum == node)
        m_treeAlbum = nullptr;
    CAlbumSetCommon::albumRemoved(node);
}

void CAlbumSet::removeAlbumPhotos(CAlbum* node) {
    // Walks backwards because removeEntry shifts later entries down. With albums A, B, A and A
    // being removed, index 2 goes, 1 stays and 0 goes, with none skipped. This must precede the
    // base call, as removeEntry writes to photos that the base call deletes.
    for (size_t i = m_selection.size(); i-- > 0;)
        if (m_selection[i].album == node)
            removeEntry(i);
    forgetClipboardAlbum(node);
    CAlbumSetCommon::removeAlbumPhotos(node);
}

// Returns 0 and leaves the node's stored item untouched when there is no tree, when the parent has
// no item, or when the control refuses the insertion.
std::uintptr_t CAlbumSet::insertTreeItem(CAlbum* node, CAlbum* parent, bool ensureVisible) {
    if (m_tree == nullptr)
        return 0;
    const std::uintptr_t parentItem = parent != nullptr ? parent->getTreeItem() : m_rootItem;
    if (parent != nullptr && parentItem == 0)
        return 0;
    const int image = getAlbumIconIndex(node);
    const std::uintptr_t item =
        m_tree->InsertItem(node->getDisplayName(), image, image, parentItem);
    if (item == 0)
        return 0;
    const bool tall = node == m_contactsRoot || node == m_groupRoot;
    m_tree->SetItemHeight(item, tall ? kTallItemHeight : kItemHeight);
    m_tree->SetItemData(item, node);
    m_tree->SortChildren(parentItem);
    node->setTreeItem(item);
    // Comes after the sort, which may have moved the new item.
    if (ensureVisible)
        m_tree->EnsureVisible(item);
    return item;
}

// Parents go in before their children, because insertTreeItem needs the parent's item. The given
// node must therefore have its own item already.
void CAlbumSet::insertSubtreeItems(CAlbum* node, bool ensureVisible) {
    for (CAlbumCommon* child : node->getChildren()) {
        auto* album = static_cast<CAlbum*>(child);
        insertTreeItem(album, node, ensureVisible);
        insertSubtreeItems(album, ensureVisible);
    }
}

// Reports 0 without a current album even if entries remain, in agreement with hasSelection;
// getSelection still returns those entries.
int CAlbumSet::getSelectionCount() const {
    return m_currentAlbum != nullptr ? static_cast<int>(m_selection.size()) : 0;
}

void CAlbumSet::addToSelection(CAlbum* album, CPhoto* photo) {
    // A photo is listed once: its flag says whether an entry holds it.
    if (photo == nullptr || album == nullptr || photo->isSelected())
        return;
    m_selection.push_back({album, photo});
    photo->setSelected(true);
    album->setSelectedCount(album->getSelectedCount() + 1);
}

// The index must be in range. The count and flag are updated before the erase, while the entry can
// still be read.
void CAlbumSet::removeEntry(size_t index) {
    CAlbum* album = m_selection[index].album;
    album->setSelectedCount(album->getSelectedCount() - 1);
    if (m_selection[index].photo != nullptr)
        m_selection[index].photo->setSelected(false);
    m_selection.erase(m_selection.begin() + static_cast<std::ptrdiff_t>(index));
}

void CAlbumSet::clearSelection() {
    // Each entry takes one off its album's count, so an album with three selected photos goes from
    // 3 to 0.
    for (const Entry& entry : m_selection) {
        entry.album->setSelectedCount(entry.album->getSelectedCount() - 1);
        if (entry.photo != nullptr)
            entry.photo->setSelected(false);
    }
    m_selection.clear();
}

void CAlbumSet::deselectPhoto(CAlbum* album, CPhoto* photo) {
    for (size_t i = m_selection.size(); i-- > 0;)
        if (m_selection[i].album == album && m_selection[i].photo == photo)
            removeEntry(i);
    // Clears the flag even when no entry matched.
    if (photo != nullptr)
        photo->setSelected(false);
    repaintPhotoView();
}

void CAlbumSet::repaintTree() {
    if (m_tree != nullptr)
        m_tree->Repaint();
}

void CAlbumSet::repaintPhotoView() {
    if (PhotosViewSink* view = m_mainView.currentPhotoView())
        view->Repaint();
}

void CAlbumSet::setCurrentAlbum(CAlbum* node, bool keepSelection) {
    // Noted before the clearing, so that the branch for an unchanged album can tell the main view
    // only when this call emptied the selection.
    const bool hadSelection = !m_selection.empty();
    if (!keepSelection)
        clearSelection();
    // The old current album may no longer exist, so its tree item is read below only if the set
    // still lists it.
    const bool currentInSet = containsAlbum(m_currentAlbum);
    if (currentInSet && m_currentAlbum == node) {
        repaintTree();
        if (hadSelection && m_selection.empty())
            m_mainView.OnSelectionChanged();
        repaintPhotoView();
        return;
    }
    if (currentInSet && m_tree != nullptr && m_currentAlbum->getTreeItem() != 0)
        m_tree->SetItemState(m_currentAlbum->getTreeItem(), 0, AlbumTreeSink::kStateSelected);
    // Only the record of the current album changes here; the new node's tree item is not selected
    // by this method.
    m_currentAlbum = node;
    repaintTree();
    m_mainView.OnSelectionChanged();
    repaintPhotoView();
}

void CAlbumSet::forgetAlbumSelection(CAlbum* node) {
    // Drops only entries held by the node itself. Those of albums below it stay until
    // removeAlbumPhotos reaches them, so the album made current next may still lie in the subtree;
    // removeAlbum checks for that afterwards. With picks in A, B, A, forgetting A leaves the pick
    // in B and makes B current.
    for (size_t i = m_selection.size(); i-- > 0;)
        if (m_selection[i].album == node)
            removeEntry(i);
    if (!m_selection.empty()) {
        setCurrentAlbum(m_selection.back().album, true);
    } else if (node != nullptr && m_currentAlbum != nullptr &&
               node->isSelfOrAncestorOf(m_currentAlbum)) {
        if (m_tree != nullptr)
            m_tree->SelectAlbumItem(m_rootAlbum);
    } else {
        // The current album lies outside the node and no pick remains, so this keeps it and
        // refreshes the views.
        setCurrentAlbum(m_currentAlbum, false);
    }
    repaintPhotoView();
}
