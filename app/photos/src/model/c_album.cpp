/*
 * Implements the nodes of the album tree: their identity, order, photos, share state and status
 * text. getKind compares a node with the album set's fixed roots, then looks at the contact flag
 * and the stored album's type; path, name and rank follow from the result. Each node keeps a photo
 * total for its whole subtree, and changes to children or photos pass their difference up the
 * parent chain. For albums of other users the share state rests on m_sharedWithMe, which
 * refreshSharedWithMe must have filled. Children and photos are plain pointers that nothing here
 * deletes.
 */
#include "model/c_album.h"

#include <algorithm>
#include <cassert>
#include <cstdio>

#include "datastore/collection/vl_collection_object.h"
#include "datastore/collection/vl_received_share_info.h"
#include "datastore/contact/vl_contact.h"
#include "datastore/result_set/vl_result_set.h"
#include "framework/base/vl_exception.h"
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "photo/album/vl_album.h"
#include "photo/image/vl_img.h"

namespace {

// Stored album types: the user's root album, and the two kinds of ordinary album.
constexpr int32_t kRootAlbumType = 2;
// Both types give kKindOrdinary; getAlbumIconIndex still tells them apart.
constexpr int32_t kOldOrdinaryAlbumType = 3;
constexpr int32_t kOrdinaryAlbumType = 6;

// A node whose path, name and rank come from this table instead of a stored album; the smaller
// rank sorts first.
struct FixedRoot {
    int kind;
    const char16_t* path;
    const char16_t* displayName;
    int32_t rank;
};

// "Groups you own" before "Groups you belong to" under "Group Albums"; the tree orders its top
// items by the ranks of "Group Albums" and "Contacts".
constexpr FixedRoot kFixedRoots[] = {
    {CAlbumCommon::kKindContacts, u"Contacts", u"Contacts", 3},
    {CAlbumCommon::kKindGroupRoot, u"Groups", u"Group Albums", 2},
    {CAlbumCommon::kKindOwnGroups, u"Groups_Mine", u"Groups you own", 0},
    {CAlbumCommon::kKindReceivedGroups, u"Groups_Received", u"Groups you belong to", 1},
};

// Null for a kind outside the table, which callers take as the sign to go on to the contact or the
// stored album.
const FixedRoot* fixedRootOf(int kind) {
    for (const FixedRoot& root : kFixedRoots)
        if (root.kind == kind)
            return &root;
    return nullptr;
}

// Folds A to Z only; other letters, accented ones included, keep their code unit and so their
// case.
char16_t lowerAscii(char16_t c) {
    return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// Widens each byte to one code unit, which is right for ASCII only; the callers pass formatted
// numbers and English words.
std::u16string fromAscii(const std::string& text) {
    return std::u16string(text.begin(), text.end());
}

}  // namespace

CAlbumCommon::CAlbumCommon(CAlbumSetCommon* albumSet) : m_albumSet(albumSet) {
    updateStatusText(false, false);
}

CAlbumCommon::~CAlbumCommon() = default;

// Worked out anew at each call, so the answer changes as soon as the album set names this node as
// a root or its stored album changes.
int CAlbumCommon::getKind() const {
    if (m_albumSet != nullptr) {
        if (this == m_albumSet->getContactsRoot())
            return kKindContacts;
        if (this == m_albumSet->getGroupRoot())
            return kKindGroupRoot;
        if (this == m_albumSet->getOwnGroupsRoot())
            return kKindOwnGroups;
        if (this == m_albumSet->getReceivedGroupsRoot())
            return kKindReceivedGroups;
    }
    // Asked before the stored album, so a contact node stays a contact even if it has one.
    if (m_contactNode)
        return kKindContact;
    if (m_storedAlbum == nullptr)
        return kKindOther;
    switch (m_storedAlbum->getAlbumType()) {
        case kRootAlbumType:
            return kKindRootAlbum;
        case kOldOrdinaryAlbumType:
        case kOrdinaryAlbumType:
            return kKindOrdinary;
        default:
            return kKindOther;
    }
}

VlPath CAlbumCommon::getPath() const {
    const int kind = getKind();
    if (const FixedRoot* root = fixedRootOf(kind))
        return VlPath(root->path);
    // A contact node may hold a null contact; its path is then empty, and the stored album is not
    // used in its place.
    if (kind == kKindContact)
        return m_ownerContact != nullptr ? m_ownerContact->getPath() : VlPath();
    return m_storedAlbum != nullptr ? m_storedAlbum->getPath() : VlPath();
}

std::u16string CAlbumCommon::getDisplayName() const {
    const int kind = getKind();
    if (const FixedRoot* root = fixedRootOf(kind))
        return root->displayName;
    if (kind == kKindContact)
        return m_ownerContact != nullptr ? m_ownerContact->getDisplayName() : std::u16string();
    return m_storedAlbum != nullptr ? m_storedAlbum->getDisplayName() : std::u16string();
}

// -1 means no rank: compareAlbums puts such albums after the ranked ones and sorts them by name.
int32_t getAlbumSortRank(const CAlbumCommon* album) {
    if (const FixedRoot* root = fixedRootOf(album->getKind()))
        return root->rank;
    return album->getStoredAlbum() != nullptr ? album->getStoredAlbum()->getSortRank() : -1;
}

// A node without a stored album, such as a fixed root, counts as the user's own.
bool CAlbumCommon::isMine() const {
    if (m_storedAlbum == nullptr)
        return true;
    // Without a mirror the only store is the user's own.
    DsCache* mirror = DsCache::instance();
    return mirror == nullptr || mirror->isMine(m_storedAlbum->getPath());
}

// Each early return leaves m_sharedWithMe as it was, and so does a failed read. The flag matters
// only for albums of other users, so the user's own are skipped.
void CAlbumCommon::refreshSharedWithMe() {
    DsCache* mirror = DsCache::instance();
    if (m_storedAlbum == nullptr || mirror == nullptr || isMine())
        return;
    const std::u16string user = mirror->signedInUserName();
    if (user.empty())
        return;
    try {
        m_sharedWithMe = m_storedAlbum->isSharedWith(user, false);
    } catch (const VlException&) {
        // The list is read again when one of its members changes.
    }
}

bool CAlbumCommon::isGroupAlbum() const {
    return m_storedAlbum != nullptr && m_storedAlbum->isGroupAlbum();
}

bool CAlbumCommon::isGroupRoot() const {
    const int kind = getKind();
    return kind == kKindGroupRoot || kind == kKindOwnGroups || kind == kKindReceivedGroups;
}

bool CAlbumCommon::membersCanAddPhotos() const {
    return m_storedAlbum != nullptr && m_storedAlbum->isGroupAlbumActive();
}

bool CAlbumCommon::canAddPhotos() const {
    return isOrdinaryAlbum() && (isMine() || membersCanAddPhotos());
}

// The stored album needs no null test here: isMine() is true without one, so getReshare() is
// reached only when there is one.
bool CAlbumCommon::canReshare() const {
    return isOrdinaryAlbum() && (isMine() || m_storedAlbum->getReshare());
}

bool CAlbumCommon::commentsAllowed() const {
    return isOrdinaryAlbum() && m_storedAlbum->allowsComments();
}

// Contact nodes are never read-only, while any other node without a stored album is.
bool CAlbumCommon::isReadOnly() const {
    if (m_contactNode)
        return false;
    return m_storedAlbum == nullptr || m_storedAlbum->isReadOnly();
}

bool CAlbumCommon::isClosedToAnonymous() const {
    return m_storedAlbum == nullptr || m_storedAlbum->isRestricted();
}

// For the user's own album, public wins over shared. Another user's album is never reported
// private: it is shared when m_sharedWithMe is set and public otherwise.
int CAlbumCommon::getShareState() const {
    if (m_storedAlbum == nullptr)
        return kSharePrivate;
    if (isMine()) {
        if (m_storedAlbum->isPublic())
            return kSharePublic;
        return m_storedAlbum->isShared() ? kShareShared : kSharePrivate;
    }
    return m_sharedWithMe ? kShareShared : kSharePublic;
}

void CAlbumCommon::setContact(VlContact* contact) {
    m_contactNode = true;
    m_ownerContact = contact;
    m_ownerKnown = true;
}

CAlbumCommon* CAlbumCommon::getChild(int index) const {
    if (index < 0 || index >= getChildCount())
        return nullptr;
    return m_children[static_cast<size_t>(index)];
}

// The child brings its whole subtree's total: one with 12 photos below and in it raises this node
// and each ancestor by 12. It must have left any earlier parent first, or its photos are counted
// in both places.
void CAlbumCommon::addChild(CAlbumCommon* child) {
    m_children.push_back(child);
    sortChildren();
    child->m_parent = this;
    addToTreePhotoCount(child->m_treePhotoCount);
}

void CAlbumCommon::removeChild(CAlbumCommon* child) {
    const auto removed = static_cast<int>(std::erase(m_children, child));
    child->m_parent = nullptr;
    // `removed` is the number of entries erased, so a node that was not a child changes no total.
    addToTreePhotoCount(-removed * child->m_treePhotoCount);
    updateStatusText(false, false);
}

void CAlbumCommon::sortChildren() {
    // The stable sort keeps albums that compare equal in the order they already had.
    std::stable_sort(m_children.begin(), m_children.end(), compareAlbums);
}

// A strict ordering, as the sort requires: ranks 2 and 3 come in that order, and both before -1.
// Two albums with the same rank are equal here, whatever their names; names decide only when
// neither has a rank.
bool compareAlbums(const CAlbumCommon* a, const CAlbumCommon* b) {
    const int32_t ra = getAlbumSortRank(a);
    const int32_t rb = getAlbumSortRank(b);
    if (ra != -1)
        return rb == -1 || ra < rb;
    if (rb != -1)
        return false;
    const std::u16string na = a->getDisplayName();
    const std::u16string nb = b->getDisplayName();
    const auto lessIgnoringCase = [](char16_t x, char16_t y) {
        return lowerAscii(x) < lowerAscii(y);
    };
    if (std::lexicographical_compare(na.begin(), na.end(), nb.begin(), nb.end(), lessIgnoringCase))
        return true;
    if (std::lexicographical_compare(nb.begin(), nb.end(), na.begin(), na.end(), lessIgnoringCase))
        return false;
    // Reached when the names differ at most in ASCII case; the code units then decide, so "Album"
    // comes before "album".
    return na < nb;
}

// Any node without a parent counts as a root, also one not yet attached. With a total of 10 and 3
// photos of its own it gives 7, whatever `deep` says.
int CAlbumCommon::countPhotos(bool deep) const {
    // A root counts only what lies below it; a deep count takes the whole subtree.
    if (m_parent == nullptr)
        return m_treePhotoCount - getPhotoCount();
    return deep ? m_treePhotoCount : getPhotoCount();
}

std::u16string CAlbumCommon::shareText(bool recomputeShare) {
    if (m_storedAlbum == nullptr)
        return u"???";
    // Without this the text uses the state from the last recomputation, so a changed share shows
    // only after a call with recomputeShare set.
    if (recomputeShare)
        m_shareState = getShareState();
    switch (m_shareState) {
        case kSharePublic:
            return u"Public";
        case kSharePrivate:
            return u"Private";
        case kShareShared: {
            std::vector<VlCollectionObject::ShareEntry> shares;
            m_storedAlbum->getShares(shares);
            const int n = static_cast<int>(shares.size());
            // With the longest possible number, 11 characters, the text has 29 characters and
            // fits.
            char text[48];
            std::snprintf(text, sizeof text, n > 1 ? "Shared to %d friends" : "Shared to %d friend",
                          n);
            return fromAscii(text);
        }
        default:
            return u"";
    }
}

// Gives text such as "1 Photo | Private" and then refreshes the ancestors, whose counts may have
// changed; their share state is not recomputed.
void CAlbumCommon::updateStatusText(bool deep, bool recomputeShare) {
    const int count = countPhotos(deep);
    char head[32];
    std::snprintf(head, sizeof head, "%d Photo%s | ", count, count == 1 ? "" : "s");
    m_statusText = fromAscii(head) + shareText(recomputeShare);
    // The last two tests end the climb if the parent is this node or lies below it, as the
    // recursion would otherwise not stop.
    if (m_parent != nullptr && m_parent != this && !contains(m_parent))
        m_parent->updateStatusText(deep, false);
}

void CAlbumCommon::setPublic(bool isPublic, bool clearSharing) {
    DsCache* mirror = DsCache::instance();
    if (m_storedAlbum == nullptr || mirror == nullptr || mirror->applicationSession() == nullptr)
        return;
    VlDatastoreSession& session = *mirror->applicationSession();
    // Shares are dropped only on the way to private, and before the flag is compared, so that the
    // comparison sees the album as unshareAll left it. An unchanged flag is not set again.
    if (!isPublic && clearSharing)
        m_storedAlbum->unshareAll(session);
    if (m_storedAlbum->isPublic() != isPublic)
        m_storedAlbum->setPublic(isPublic, session);
}

// Searches below this node only, so a node does not contain itself. Pointers are compared and
// `node` is never dereferenced; null gives false.
bool CAlbumCommon::contains(const CAlbumCommon* node) const {
    for (const CAlbumCommon* child : m_children)
        if (child == node || child->contains(node))
            return true;
    return false;
}

bool CAlbumCommon::isSelfOrAncestorOf(const CAlbumCommon* node) const {
    return node == this || contains(node);
}

int CAlbumCommon::indexOfChild(const CAlbumCommon* child) const {
    auto it = std::find(m_children.begin(), m_children.end(), child);
    return it == m_children.end() ? -1 : static_cast<int>(it - m_children.begin());
}

int CAlbumCommon::countDescendants() const {
    int count = 0;
    for (const CAlbumCommon* child : m_children)
        count += 1 + child->countDescendants();
    return count;
}

// The index counts this node as 0, then each child followed by its own subtree. If A has two
// children and B follows A, then A is 1, its children 2 and 3, and B is 4. A node outside the
// subtree gives -1.
int CAlbumCommon::getFlatIndexOf(const CAlbumCommon* target) const {
    if (target == this)
        return 0;
    int index = 1;
    for (const CAlbumCommon* child : m_children) {
        if (child == target)
            return index;
        // The child counts itself as 0, so its own place is added: for A's second child, 1 + 2 =
        // 3. The contains test keeps the child's -1 out of the sum.
        if (child->contains(target))
            return index + child->getFlatIndexOf(target);
        index += child->countDescendants() + 1;
    }
    return -1;
}

// The inverse of getFlatIndexOf; an index of 0 or less gives this node, one past the end null.
CAlbumCommon* CAlbumCommon::getAlbumAtFlatIndex(int index) {
    CAlbumCommon* node = this;
    while (index > 0) {
        // Steps over the current node, so that `index` counts from its first child. In the tree
        // above, 4 becomes 3; A has 2 below it, too few, so 3 comes off and B is met with 0 left.
        --index;
        CAlbumCommon* next = nullptr;
        for (CAlbumCommon* child : node->m_children) {
            const int below = child->countDescendants();
            if (below >= index) {
                next = child;
                break;
            }
            index -= below + 1;
        }
        if (next == nullptr)
            return nullptr;
        node = next;
    }
    return node;
}

// Returns -1 for a node without an icon of its own, which is whatever is neither a contact nor an
// ordinary album.
int getAlbumIconIndex(const CAlbumCommon* album) {
    if (album->isContactNode())
        return 8;
    if (!album->isOrdinaryAlbum())
        return -1;
    // Columns: public, private, shared.
    static constexpr int kOldOrdinary[] = {5, 6, 7};
    static constexpr int kGroup[] = {14, 15, 16};
    static constexpr int kMine[] = {2, 3, 4};
    static constexpr int kOthers[] = {9, 10, 11};
    const int state = album->getShareState();
    if (state < 0 || state > 2)
        return -1;
    // The order of the tests decides when several hold: the old type goes before group, and group
    // before ownership. The user's own private group album of the newer type thus gets 15, not 3.
    const int* row = album->getStoredAlbum()->getAlbumType() == kOldOrdinaryAlbumType ? kOldOrdinary
                     : album->isGroupAlbum()                                          ? kGroup
                     : album->isMine()                                                ? kMine
                                                                                      : kOthers;
    return row[state];
}

// ---- Photo list ---------------------------------------------------------------------------------

namespace {

// The date-order key of a tile: its stored photo's date taken; a tile without one sorts first.
VlTimestamp dateTaken(const CPhoto* photo) {
    const VlPhoto* stored = photo->getStoredPhoto();
    return stored != nullptr ? stored->getPhotoTime() : VlTimestamp{};
}

}  // namespace

// Starts at this node itself and climbs to the root. `delta` must match what really joined or
// left, since the totals are never counted afresh here.
void CAlbumCommon::addToTreePhotoCount(int delta) {
    for (CAlbumCommon* node = this; node != nullptr; node = node->m_parent) {
        node->m_treePhotoCount += delta;
        assert(node->m_treePhotoCount >= 0);
    }
}

void CAlbumCommon::clearPhotos() {
    // Taken off before the list is cleared, while the count still tells how many photos leave.
    addToTreePhotoCount(-getPhotoCount());
    m_photos.clear();
}

CPhoto* CAlbumCommon::getPhoto(int index) const {
    if (index < 0 || index >= getPhotoCount())
        return nullptr;
    return m_photos[static_cast<size_t>(index)];
}

int CAlbumCommon::indexOfPhoto(const CPhoto* photo) const {
    auto it = std::find(m_photos.begin(), m_photos.end(), photo);
    return it == m_photos.end() ? -1 : static_cast<int>(it - m_photos.begin());
}

// A photo that is not in this album, null included, leads to the first one; an empty album gives
// null. With `wrap`, a single photo is its own successor.
CPhoto* CAlbumCommon::getNextPhoto(const CPhoto* photo, bool wrap) const {
    const int index = indexOfPhoto(photo);
    if (index == -1)
        return getPhoto(0);
    if (index + 1 < getPhotoCount())
        return getPhoto(index + 1);
    return wrap ? getPhoto(0) : nullptr;
}

CPhoto* CAlbumCommon::getPrevPhoto(const CPhoto* photo, bool wrap) const {
    const int index = indexOfPhoto(photo);
    // As in getNextPhoto, an unknown photo leads to the first one, not the last.
    if (index == -1)
        return getPhoto(0);
    if (index > 0)
        return getPhoto(index - 1);
    return wrap ? getPhoto(getPhotoCount() - 1) : nullptr;
}

// Looks at this album's own photos first, then through the children in their sorted order. Both
// results are null when the subtree has no photo.
void CAlbumCommon::findFirstPhoto(CAlbumCommon** album, CPhoto** photo) {
    *album = nullptr;
    *photo = nullptr;
    if (!hasPhotosInTree())
        return;
    if (getPhotoCount() > 0) {
        *album = this;
        *photo = getPhoto(0);
        return;
    }
    for (CAlbumCommon* child : m_children) {
        child->findFirstPhoto(album, photo);
        if (*photo != nullptr)
            return;
    }
}

// Checks neither order nor duplicates. The binary search in lowerBoundOf needs a sorted list, so
// under a sorted order the caller must append in that order.
void CAlbumCommon::appendPhoto(CPhoto* photo) {
    m_photos.push_back(photo);
    // The cast requires this node to be a CAlbum, so photos may be added to no other class of
    // node.
    photo->setAlbum(static_cast<CAlbum*>(this));
    addToTreePhotoCount(1);
}

// Gives the first place whose tile does not sort before `photo`, so a new tile goes ahead of those
// with the same date. Under any other order it is the front of the list.
std::vector<CPhoto*>::iterator CAlbumCommon::lowerBoundOf(const CPhoto* photo) {
    switch (m_photoOrder) {
        case kOrderReference:
            return std::lower_bound(
                m_photos.begin(), m_photos.end(), photo, [](const CPhoto* a, const CPhoto* b) {
                    return lessByRankThenPath(a->getReference(), b->getReference());
                });
        case kOrderDateTaken:
            return std::lower_bound(
                m_photos.begin(), m_photos.end(), photo,
                [](const CPhoto* a, const CPhoto* b) { return dateTaken(a) < dateTaken(b); });
        default:
            return m_photos.begin();
    }
}

bool CAlbumCommon::insertPhoto(CPhoto* photo) {
    auto at = lowerBoundOf(photo);
    // Only the tile at the found place is compared; under the reference order that is where an
    // equal reference stands. On false the photo, its album and the totals are untouched.
    if (at != m_photos.end() && rankedRefEquals((*at)->getReference(), photo->getReference()))
        return false;
    m_photos.insert(at, photo);
    photo->setAlbum(static_cast<CAlbum*>(this));
    addToTreePhotoCount(1);
    return true;
}

bool CAlbumCommon::removePhoto(CPhoto* photo) {
    auto at = m_photos.end();
    // The binary search spares a walk through the list while the reference still matches the
    // tile's place; a different tile found there counts as not found.
    if (m_photoOrder == kOrderReference) {
        at = lowerBoundOf(photo);
        if (at != m_photos.end() && *at != photo)
            at = m_photos.end();
    }
    // Found by its own entry otherwise: a tile whose reference changed since its insertion
    // still leaves, and no other tile goes in its place.
    if (at == m_photos.end())
        at = std::find(m_photos.begin(), m_photos.end(), photo);
    if (at == m_photos.end())
        return false;
    m_photos.erase(at);
    // Cleared only once the tile was really in this list, so a failed removal leaves its link to
    // another album alone.
    photo->setAlbum(nullptr);
    addToTreePhotoCount(-1);
    updateStatusText(false, false);
    return true;
}

// ---- New photos not yet announced ---------------------------------------------------------------

bool CAlbumCommon::hasUnannouncedPhotos() const {
    if (m_storedAlbum == nullptr)
        return false;
    // For the user's own album the mark is on the stored album and counts only while that is
    // shared; for a received one it is on the received share.
    if (isMine())
        return m_storedAlbum->isShared() && m_storedAlbum->hasUnannouncedPhotos();
    return m_sharedWithMe && m_receivedShare != nullptr && m_receivedShare->isModified();
}

void CAlbumCommon::markUnannounced() {
    // An album already marked is not saved a second time.
    if (m_storedAlbum == nullptr || hasUnannouncedPhotos())
        return;
    DsCache* mirror = DsCache::instance();
    VlResultSet* resultSet = mirror != nullptr ? mirror->resultSet() : nullptr;
    if (isMine()) {
        if (!m_storedAlbum->isShared())
            return;
        m_storedAlbum->setUnannouncedPhotos(true);
        // Without a result set the mark stays in memory and nothing is saved.
        if (resultSet != nullptr)
            VlResultSet::saveObjectAsync(resultSet->getOwnerHandle(), *m_storedAlbum);
    } else if (m_sharedWithMe && m_receivedShare != nullptr && !m_receivedShare->isModified()) {
        m_receivedShare->setModified(true);
        if (resultSet != nullptr)
            VlResultSet::saveObjectAsync(resultSet->getOwnerHandle(), *m_receivedShare);
    }
}
