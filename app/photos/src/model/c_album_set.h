// CAlbumSetCommon and CAlbumSet: the interface's one model of the album tree. The set owns every
// album node, builds the fixed roots, keeps the album tree control in step with the nodes, knows
// the current album and holds the photo selection.
#pragma once

#include <cstdint>
#include <vector>

#include "model/c_album.h"

class AlbumTreeSink;
class MainViewSink;
class PhotosViewSink;
class VlContact;

// The node operations that touch no window. UI thread only; the set holds no lock.
class CAlbumSetCommon {
  public:
    CAlbumSetCommon();
    CAlbumSetCommon(const CAlbumSetCommon&) = delete;
    CAlbumSetCommon& operator=(const CAlbumSetCommon&) = delete;
    // Deletes every node (after dropping its photos).
    virtual ~CAlbumSetCommon();

    // Registers the set with the process-wide store mirror.
    void registerWithMirror();

    // A new node for the stored album: status text computed, linked from the album's user data,
    // named after the album, added under `parent` when given and appended to the albums.
    virtual CAlbum* createAlbumNode(VlAlbum* album, CAlbum* parent, bool select);
    // Appends the node and adds it under `parent` when given.
    virtual void addAlbum(CAlbum* node, CAlbum* parent);
    // Moves the node under `newParent`; nothing when there is none, when it is the node itself
    // or lies below it.
    virtual void moveAlbum(CAlbum* node, CAlbum* newParent);
    // Removes the node and its subtree from the set and deletes them; nothing for none.
    virtual void removeAlbum(CAlbum* node);
    // Called for each node removed: unlinks it from its stored album and drops its photos.
    virtual void albumRemoved(CAlbum* node);
    // Deletes every photo of the node, each first taken off its stored photo's tile list and
    // the tracked photos, and empties the node's photo list.
    virtual void removeAlbumPhotos(CAlbum* node);
    // Appends the node and all its descendants, in pre-order, to the removal list.
    void collectSubtree(CAlbum* node);

    bool containsAlbum(const CAlbumCommon* node) const;
    CAlbum* findAlbumByItemIndex(int index) const;
    void resetItemIndexes();
    // First node whose path has the same text, or none.
    CAlbum* findAlbumByPath(const VlPath& path) const;
    bool hasAnyOrdinaryAlbum() const;

    // Interface photos registered by other windows; a photo deleted with its album leaves.
    void trackPhoto(CPhoto* photo) { m_trackedPhotos.push_back(photo); }
    bool isTrackedPhoto(const CPhoto* photo) const;
    void untrackPhoto(const CPhoto* photo);

    CAlbum* getContactsRoot() const { return m_contactsRoot; }
    CAlbum* getGroupRoot() const { return m_groupRoot; }
    CAlbum* getRootAlbum() const { return m_rootAlbum; }
    CAlbum* getOwnGroupsRoot() const { return m_ownGroupsRoot; }
    CAlbum* getReceivedGroupsRoot() const { return m_receivedGroupsRoot; }
    CAlbum* getTreeAlbum() const { return m_treeAlbum; }
    void setTreeAlbum(CAlbum* album) { m_treeAlbum = album; }
    // Every node, in creation order.
    const std::vector<CAlbum*>& getAlbums() const { return m_albums; }

    // ---- Contact nodes ----
    // The contact's node under "Contacts", created (with the contact as its known owner) when it
    // has none.
    virtual CAlbum* getContactNode(VlContact& contact);
    // Removes the contact's group albums below "Groups you belong to", then its node.
    void removeContactAlbums(VlContact& contact);
    // The contact's node has children, or a group album below "Groups you belong to" is its.
    bool contactHasAlbums(VlContact& contact);
    // Withdraws every album of the user shared with the contact's address (pending shares
    // included) in one removal request.
    void unshareAllWithContact(VlContact& contact);
    // The first photo, in album order, with unread comments in an album that allows comments
    // and is flagged unread; none.
    CPhoto* findFirstPhotoWithUnreadComments() const;

  protected:
    CAlbum* m_contactsRoot = nullptr;
    CAlbum* m_groupRoot = nullptr;
    CAlbum* m_rootAlbum = nullptr;
    CAlbum* m_ownGroupsRoot = nullptr;
    CAlbum* m_receivedGroupsRoot = nullptr;
    CAlbum* m_treeAlbum = nullptr;
    std::vector<CAlbum*> m_albums;
    std::vector<CAlbum*> m_removalList;
    std::vector<CPhoto*> m_trackedPhotos;
};

// The set as the main dialog holds it: the node operations mirrored in the album tree and the
// photo views, the current album and the selection.
class CAlbumSet : public CAlbumSetCommon {
  public:
    struct Entry {
        CAlbum* album;
        CPhoto* photo;
    };

    // `mainView` (borrowed) must outlive the set.
    explicit CAlbumSet(MainViewSink& mainView);
    ~CAlbumSet() override;

    // Sets the album tree control and the item under which nodes without a parent go; before
    // init.
    void setTree(AlbumTreeSink* tree, std::uintptr_t rootItem);

    // Builds the root album's node and the fixed roots; returns the root album's node.
    CAlbum* init(VlAlbum* rootAlbum);

    CAlbum* createAlbumNode(VlAlbum* album, CAlbum* parent, bool select) override;
    void addAlbum(CAlbum* node, CAlbum* parent) override;
    void moveAlbum(CAlbum* node, CAlbum* newParent) override;
    void removeAlbum(CAlbum* node) override;
    void albumRemoved(CAlbum* node) override;
    void removeAlbumPhotos(CAlbum* node) override;
    CAlbum* getContactNode(VlContact& contact) override;

    // Inserts the node's tree item under the parent's item (the root item without a parent);
    // nothing when the parent has no item.
    std::uintptr_t insertTreeItem(CAlbum* node, CAlbum* parent, bool ensureVisible);
    // Inserts the items of every node below `node`.
    void insertSubtreeItems(CAlbum* node, bool ensureVisible);

    CAlbum* getCurrentAlbum() const { return m_currentAlbum; }
    void setCurrentAlbum(CAlbum* node, bool keepSelection);
    bool hasSelection() const { return m_currentAlbum != nullptr && !m_selection.empty(); }
    int getSelectionCount() const;
    const std::vector<Entry>& getSelection() const { return m_selection; }
    // Adds the photo of `album` to the selection (the photo is shown selected by its window).
    void addToSelection(CAlbum* album, CPhoto* photo);
    // Frees every entry, lowering the albums' selected counts. No repaint.
    void clearSelection();
    // Frees every entry of that album and photo, the photo's flag cleared, and repaints the
    // photo view.
    void deselectPhoto(CAlbum* album, CPhoto* photo);
    // Used before a node goes away: its entries leave the selection, and the current album
    // moves to the last remaining pick, or to the root album when it was the node or below it.
    void forgetAlbumSelection(CAlbum* node);

    MainViewSink& mainView() const { return m_mainView; }
    AlbumTreeSink* tree() const { return m_tree; }

  private:
    // Gives the received albums that waited for their contact another try; the contacts fill
    // it in.
    void reattachPendingContactAlbums();
    void repaintTree();
    void repaintPhotoView();
    void removeEntry(size_t index);

    MainViewSink& m_mainView;
    AlbumTreeSink* m_tree = nullptr;
    std::uintptr_t m_rootItem = 0;
    CAlbum* m_currentAlbum = nullptr;
    std::vector<Entry> m_selection;
};
