// CAlbumSetCommon and CAlbumSet: the interface's one model of the album tree. The set owns every
// album node, builds the fixed roots, keeps the album tree control in step with the nodes, knows
// the current album and holds the photo selection.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/value/vl_timestamp.h"
#include "model/c_album.h"

class AlbumComboSink;
class AlbumTreeSink;
class MainViewSink;
class PhotosViewSink;
class UserPrompt;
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
    // True the first time this run for the share of `album` received at `received`. The
    // record's "notified" mark alone can read false again for a moment: the echo of its first
    // upload may arrive after the mark was set and saved.
    bool firstTellOfShare(const VlPath& album, const VlTimestamp& received);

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
    std::set<std::pair<std::u16string, VlTimestamp>> m_sharesTold;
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
    // Adds the photo of `album` to the selection and sets its selected flag; nothing for a
    // photo already selected. The current album stays.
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

    // ---- Selection ----
    // Invariants: a photo's selected flag is set exactly when an entry holds it; each node's
    // selected count equals the number of entries with that node.

    // Arrow keys of moveSelection, the interface layer's key codes.
    static constexpr int kKeyLeft = 0x25;
    static constexpr int kKeyUp = 0x26;
    static constexpr int kKeyRight = 0x27;
    static constexpr int kKeyDown = 0x28;

    // The photo and album of entry `index`; none outside the selection.
    CPhoto* getSelectedPhoto(int index) const;
    CAlbum* getSelectedPhotoAlbum(int index) const;
    // The first entry's index in its album; -1 when nothing is selected.
    int getFirstSelectedIndex() const;
    // Unless `add`, clears the selection first; a photo not yet selected is appended and its
    // album becomes current (the selection kept); with `repaint` the main dialog and the photo
    // view hear of it. A none photo only clears.
    void selectPhoto(CPhoto* photo, CAlbum* album, bool add, bool repaint);
    void appendSelection(CPhoto* photo, CAlbum* album) { selectPhoto(photo, album, true, false); }
    // Deselects a selected photo, selects (adding) one that is not.
    void togglePhoto(CPhoto* photo, CAlbum* album);
    // Deselects every entry outside the current album, or outside the node and its subtree.
    void deselectOutsideCurrent();
    void deselectOutside(CAlbum* node);
    // The current album's first selected photo becomes the only selection.
    void keepFirstSelectedOfCurrent();
    // Moves the selection in the current album by an arrow key, `step` photos; with `extend`
    // the selection spans from the anchor (the first pick) to the new photo. False when nothing
    // moved.
    bool moveSelection(int key, int step, bool extend);
    // Tells the main dialog and repaints the photo view.
    void refreshSelection();
    bool anySelectedInMyOrGroupAlbum() const;
    // True for an empty selection.
    bool allSelectedModifiable() const;

    // ---- Clipboard, moves and drops ----

    // The questions and warnings go to `prompt` (borrowed; none answers every question no).
    void setPrompt(UserPrompt* prompt) { m_prompt = prompt; }
    // Copies the selection to the clipboard; the current album becomes the clipboard album
    // when it is the user's own and writable. The caller then sets or clears cut.
    void copySelectionToClipboard();
    void setCut(bool cut) { m_cut = cut; }
    bool isCut() const { return m_cut; }
    void clearClipboard();
    const std::vector<Entry>& getClipboard() const { return m_clipboard; }
    CAlbum* getClipboardAlbum() const { return m_clipboardAlbum; }
    bool canPaste() const;
    // Pastes into the current album: photos are moved (cut, and the user may change them) or
    // copied; without photos the clipboard album is moved. Says "Cannot paste here." when the
    // current album takes nothing. Each photo's new place is saved before this returns; the
    // first one the store refuses ends the paste, and the clipboard is kept. False when
    // nothing was pasted or not everything was saved.
    bool paste();
    // Cut is set, the clipboard holds exactly that entry and the user may change the photo.
    bool isCutPhoto(const CAlbum* album, const CPhoto* photo) const;
    // Drops the selection on `target` before `before` (none: at the end), as paste moves the
    // clipboard; false when not everything was saved.
    bool moveSelectionTo(CAlbum* target, bool copy, CPhoto* before);
    // Moves or copies one photo from `source` to `target` before `before`. The user's own photo
    // moves (or is copied) in one save made before this returns; another user's photo is copied
    // by a queued task. False when nothing was done or the store refused the save.
    bool transferPhoto(CAlbum* source, CPhoto* before, CAlbum* target, CPhoto* photo, bool copy);
    // Drops an album on `target`, converting between group and regular albums after asking.
    // Each move is saved before this returns; the nodes follow once the mirror sees the stored
    // change. False when the album may not go there, the person answered no, or the store
    // refused a save.
    bool moveAlbumTo(CAlbum* node, CAlbum* target);
    // From `photo` on, the first photo of `album` that no entry holds (compared by stored
    // photo); none past the end.
    static CPhoto* nextInsertionPoint(const std::vector<Entry>& entries, CPhoto* photo,
                                      CAlbum* album);
    // A file or folder dropped on a tree item is imported into the item's album.
    void dropFileOnItem(std::uintptr_t item, const VlPath& file);
    void dropFolderOnItem(std::uintptr_t item, const VlPath& folder);
    // The node a tree item stands for, or none.
    CAlbum* findAlbumByTreeItem(std::uintptr_t item) const;
    // A tile or a node going away leaves the clipboard.
    void forgetClipboardPhoto(const CPhoto* photo);
    void forgetClipboardAlbum(const CAlbum* node);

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

    std::vector<Entry> m_clipboard;
    CAlbum* m_clipboardAlbum = nullptr;
    bool m_cut = false;
    UserPrompt* m_prompt = nullptr;
    bool ask(int textId, int captionId) const;
    // Moves the node's album from `from`'s collections to the end of `to`'s in one save (nothing
    // when they are one album); false when it did not get there.
    bool moveStoredAlbum(CAlbum* node, CAlbum* from, CAlbum* to);
};

// Fills an album chooser with `node` (when it is not an ordinary album and `includeOther` is
// set) and every album below it the user may add photos to, indented by depth; the nodes'
// item indexes become the chooser's indexes (-1 for those left out).
void fillAlbumCombo(AlbumComboSink& combo, CAlbum* node, int indent, bool includeOther);
