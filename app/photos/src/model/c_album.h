// CAlbumCommon and CAlbum: one node of the interface's album tree. A node stands for the user's
// root album, an album (the user's or another user's), a contact, or one of the four fixed
// roots, and answers what the windows ask about it: kind, path, name, rank, permissions, share
// state, status text and tree icon.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "draw/c_virtual_button.h"
#include "framework/path/vl_path.h"

class CAlbumSetCommon;
class CPhoto;
class VlAlbum;
class VlContact;
class VlReceivedShareInfo;

// Nodes are created, linked and deleted only by their album set, on the UI thread. A node owns
// neither its children nor its photos: the album set does.
class CAlbumCommon {
  public:
    // Kinds of getKind.
    enum Kind {
        kKindOther = -1,
        kKindRootAlbum = 0,
        kKindContacts = 1,
        kKindContact = 2,
        kKindOrdinary = 3,
        kKindGroupRoot = 4,
        kKindOwnGroups = 5,
        kKindReceivedGroups = 6,
    };
    // Share states of getShareState.
    enum ShareState { kSharePublic = 0, kSharePrivate = 1, kShareShared = 2 };

    // `albumSet` (borrowed) tells the fixed roots apart; none for a node outside any set.
    explicit CAlbumCommon(CAlbumSetCommon* albumSet);
    CAlbumCommon(const CAlbumCommon&) = delete;
    CAlbumCommon& operator=(const CAlbumCommon&) = delete;
    virtual ~CAlbumCommon();

    // ---- Queries ----
    int getKind() const;
    VlPath getPath() const;
    std::u16string getDisplayName() const;
    bool isMine() const;
    virtual bool isOrdinaryAlbum() const { return getKind() == kKindOrdinary; }
    bool isGroupAlbum() const;
    bool isGroupRoot() const;
    bool isGroupNode() const { return isGroupRoot() || isGroupAlbum(); }
    bool isMineNotGroup() const { return !isGroupAlbum() && isMine(); }
    bool membersCanAddPhotos() const;
    bool canAddPhotos() const;
    bool canReshare() const;
    bool commentsAllowed() const;
    bool isReadOnly() const;
    bool isClosedToAnonymous() const;
    int getShareState() const;

    // ---- Changes ----
    void setName(const std::u16string& name) { m_name = name; }
    // Appends the child, re-sorts the children and sets the child's parent.
    void addChild(CAlbumCommon* child);
    // Removes every occurrence of the child, clears its parent and recomputes this node's
    // status text.
    void removeChild(CAlbumCommon* child);
    void sortChildren();
    // Counts the photos (a root counts only those below it; `deep` counts the whole subtree),
    // takes the share state (recomputed when asked) and runs up to the root.
    void updateStatusText(bool deep, bool recomputeShare);
    // Makes the stored album public or private; making it private with `clearSharing` first
    // withdraws every share. Nothing without a stored album or when it already is as asked.
    void setPublic(bool isPublic, bool clearSharing);

    // ---- Tree access ----
    // A strict descendant.
    bool contains(const CAlbumCommon* node) const;
    bool isSelfOrAncestorOf(const CAlbumCommon* node) const;
    int indexOfChild(const CAlbumCommon* child) const;
    int countDescendants() const;
    // Depth-first pre-order numbering of the nodes below, this node being 0; -1 when absent.
    int getFlatIndexOf(const CAlbumCommon* target) const;
    CAlbumCommon* getAlbumAtFlatIndex(int index);

    // ---- Fields ----
    const std::u16string& getName() const { return m_name; }
    const std::u16string& getStatusText() const { return m_statusText; }
    CAlbumCommon* getParent() const { return m_parent; }
    const std::vector<CAlbumCommon*>& getChildren() const { return m_children; }
    int getChildCount() const { return static_cast<int>(m_children.size()); }
    CAlbumCommon* getChild(int index) const;
    VlAlbum* getStoredAlbum() const { return m_storedAlbum; }
    void setStoredAlbum(VlAlbum* album) { m_storedAlbum = album; }
    CAlbumSetCommon* getAlbumSet() const { return m_albumSet; }
    int getPhotoCount() const { return static_cast<int>(m_photos.size()); }
    const std::vector<CPhoto*>& getPhotos() const { return m_photos; }
    // Empties the photo list; the album set disposes of the photos.
    void clearPhotos();
    int getCachedShareState() const { return m_shareState; }
    bool isContactNode() const { return m_contactNode; }
    // Makes the node a contact's node, its owner known.
    void setContact(VlContact* contact);
    VlContact* getContact() const { return m_ownerContact; }
    bool isSharedWithMe() const { return m_sharedWithMe; }
    void setSharedWithMe(bool shared) { m_sharedWithMe = shared; }
    // Another user's album: sets the shared-with-me flag from whether the signed-in user (the
    // mirror's login name) is on the stored album's share list. The user's own albums and nodes
    // without a stored album keep theirs; a share list that cannot be read leaves it unchanged.
    void refreshSharedWithMe();
    int getItemIndex() const { return m_itemIndex; }
    void setItemIndex(int index) { m_itemIndex = index; }

    // ---- Owner contact, unread state and received share ----
    // The contact who owns the node's album: none for the user's own nodes; looked up by path
    // (and cached once found) for another user's album; a contact node's own contact.
    VlContact* getOwnerContact();
    // A contact node: whether any of its albums is unread; another user's album: the "unread"
    // flag of its received-share record; false otherwise.
    bool isUnread() const;
    // Saves the received-share record asynchronously when its "unread" differs.
    void setUnread(bool unread);
    // A contact node's unread flag becomes whether any child is unread; other nodes ignore it.
    void refreshContactUnread();
    // Keeps the record (none allowed) and the parent contact node's unread flag in step; with a
    // record, the main dialog then tells the user of the share unless she was told, and redraws
    // its album views (MainViewSink::InvalidateAlbumViews).
    void setReceivedShare(VlReceivedShareInfo* record);
    VlReceivedShareInfo* getReceivedShare() const { return m_receivedShare; }
    // The address of whoever shared this album of another user's with the signed-in user, when
    // she has not been told yet: her received-share record is marked told and saved (so the
    // notice shows once per received album, across starts). Empty when there is nothing to tell:
    // the album is hers, has no received-share record, was told before, or its share list names
    // no sharer for her.
    std::u16string takeSharedWithMeNotice();
    // Whether some photo of the node has unread comments.
    bool hasUnreadComments() const { return m_unreadComments; }
    // Sets the flag from `hint`, else from the photos' comments; a change re-evaluates the main
    // dialog's new-comments button.
    void updateUnreadCommentsFlag(bool hint);

    int m_x = 0;
    int m_y = 0;

    // ---- Photo list ----
    // Photo orders of getPhotoOrder: the album's "files" order, or the photos' dates taken.
    enum PhotoOrder { kOrderReference = 0, kOrderDateTaken = 1 };
    int getPhotoOrder() const { return m_photoOrder; }
    void setPhotoOrder(int order) { m_photoOrder = order; }
    // The index-th photo; none outside the list.
    CPhoto* getPhoto(int index) const;
    // -1 when absent.
    int indexOfPhoto(const CPhoto* photo) const;
    bool containsPhoto(const CPhoto* photo) const { return indexOfPhoto(photo) != -1; }
    // The photo after (before) `photo`; a photo not in the list gives the first photo. Past the
    // last (before the first) photo: the first (last) one with `wrap`, else none.
    CPhoto* getNextPhoto(const CPhoto* photo, bool wrap) const;
    CPhoto* getPrevPhoto(const CPhoto* photo, bool wrap) const;
    // The first node in depth-first order, this node first, that holds a photo, and its first
    // photo; both null when the tree holds none.
    void findFirstPhoto(CAlbumCommon** album, CPhoto** photo);
    // Appends the photo at the end of the list and sets its album.
    void appendPhoto(CPhoto* photo);
    // Inserts the photo before the first photo that is not less in the node's order (at the
    // start for an unknown order) and sets its album; false, nothing inserted, when the photo
    // found there has the same reference.
    bool insertPhoto(CPhoto* photo);
    // Removes the photo from the list, clears its album and recomputes the status text; false
    // when the list does not hold it.
    bool removePhoto(CPhoto* photo);
    // Whether the node or a node below it holds a photo.
    bool hasPhotosInTree() const { return m_treePhotoCount > 0; }
    // Photos of the node and of every node below it.
    int getTreePhotoCount() const { return m_treePhotoCount; }

    // ---- New photos not yet announced to the album's members ----
    // Without a stored album false; the user's own album: its "UnannouncedPhotos" when it is
    // shared; another user's album shared with the user: its received-share record's
    // "modified".
    bool hasUnannouncedPhotos() const;
    // Sets that mark and saves the record through the mirror's result set; nothing when it is
    // already set or there is nothing to mark.
    void markUnannounced();

  protected:
    int m_itemIndex = -1;
    std::vector<CAlbumCommon*> m_children;
    std::vector<CPhoto*> m_photos;
    CAlbumCommon* m_parent = nullptr;
    std::u16string m_name;
    VlAlbum* m_storedAlbum = nullptr;
    std::u16string m_statusText;
    VlContact* m_ownerContact = nullptr;
    bool m_ownerKnown = false;
    VlReceivedShareInfo* m_receivedShare = nullptr;
    bool m_contactNode = false;
    bool m_contactUnread = false;
    int m_photoOrder = 0;
    bool m_unreadComments = false;
    bool m_sharedWithMe = false;
    int m_shareState = kSharePrivate;

  private:
    int countPhotos(bool deep) const;
    // Adds `delta` to the tree photo count of this node and of every node above it.
    void addToTreePhotoCount(int delta);
    // The list position of the photo in the node's order, found by binary search.
    std::vector<CPhoto*>::iterator lowerBoundOf(const CPhoto* photo);
    // Invariant: the photos of this node plus the tree photo counts of its children. Kept so
    // that status texts count in constant time while the initial load inserts photo after
    // photo.
    int m_treePhotoCount = 0;
    std::u16string shareText(bool recomputeShare);
    CAlbumSetCommon* m_albumSet;
};

// Whether `a` comes before `b` in album order: ranked albums by rank (equal ranks are
// equivalent), before every unranked one; unranked ones by display name ignoring the case of
// A-Z, then by the plain name. A strict weak order.
bool compareAlbums(const CAlbumCommon* a, const CAlbumCommon* b);
// 3, 2, 0, 1 for "Contacts", "Group Albums", "Groups you own" and "Groups you belong to"; the
// stored album's rank otherwise; -1 without one.
int32_t getAlbumSortRank(const CAlbumCommon* album);
// The node's image in the album tree's image list; -1 for the roots and unknown nodes.
int getAlbumIconIndex(const CAlbumCommon* album);

// The node as the windows draw it: its place in the album tree and its layout in the views.
class CAlbum : public CAlbumCommon {
  public:
    using CAlbumCommon::CAlbumCommon;

    std::uintptr_t getTreeItem() const { return m_treeItem; }
    void setTreeItem(std::uintptr_t item) { m_treeItem = item; }
    int getSelectedCount() const { return m_selectedCount; }
    void setSelectedCount(int count) { m_selectedCount = count; }
    bool isBadgeHidden() const { return m_badgeHidden; }
    void setBadgeHidden(bool hidden) { m_badgeHidden = hidden; }

    CAlbum* parentAlbum() const { return static_cast<CAlbum*>(m_parent); }

    int m_columns = 1;
    int m_columnWidth = 0;
    std::vector<int> m_rowPositions;
    int m_height = 0;
    int m_firstVisible = -1;
    int m_lastVisible = -1;

    // ---- Drawing ----
    // The 22-pixel header bar of the node's block in the thumbnail view at node y + `yOffset`,
    // across the DC's clip box, in the colours of its state (`current`: the album set's current
    // album; `focused`: the drawing view has the keyboard focus), with the share badge and the
    // notify button, whose rectangles are kept for the view's hit tests.
    virtual void drawHeader(ui::CDC* dc, int yOffset, bool current, bool focused);
    // The node's row of the image view's strip at `y`: the mini tiles inside the clip box are
    // drawn (first and last visible follow), and those within one clip width around it get
    // bitmap requests so that scrolling finds them ready.
    void drawStrip(ui::CDC* dc, int y, int xOffset, bool highlight);

    // A 48 x 16 image button at the header's left: bitmaps 344 normal, 343 hover, 342 pressed.
    CVirtualButton m_shareBadge;
    // "Send new photo notification", a 170 x 23 text button shown while the album has
    // unannounced photos.
    CVirtualButton m_notifyButton;
    // Recomputed on every header drawing.
    bool m_notifyHidden = true;

  private:
    std::uintptr_t m_treeItem = 0;
    int m_selectedCount = 0;
    bool m_badgeHidden = false;
};
