// The album model's side of contacts and received shares: a node's owner contact and unread
// state, and the contact nodes of the album set.
#include <algorithm>

#include "datastore/collection/vl_received_share_info.h"
#include "datastore/contact/vl_contact.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set.h"
#include "framework/base/vl_exception.h"
#include "mirror/ds_cache.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_contact.h"
#include "model/c_contact_set.h"
#include "photo/album/vl_album.h"
#include "ports/main_view_sink.h"

namespace {

MainViewSink* mainViewOf(const CAlbumCommon& node) {
    auto* set = dynamic_cast<CAlbumSet*>(node.getAlbumSet());
    return set != nullptr ? &set->mainView() : nullptr;
}

}  // namespace

// ---- CAlbumCommon -------------------------------------------------------------------------------

VlContact* CAlbumCommon::getOwnerContact() {
    if (m_ownerKnown)
        return m_ownerContact;
    if (isMine()) {
        m_ownerContact = nullptr;
        m_ownerKnown = true;
        return nullptr;
    }
    // Not cached while unknown: the contact may arrive later.
    VlContact* contact = CContactSet::instance().findContactByOwner(getPath());
    if (contact != nullptr) {
        m_ownerContact = contact;
        m_ownerKnown = true;
    }
    return contact;
}

bool CAlbumCommon::isUnread() const {
    if (getKind() == kKindContact)
        return m_contactUnread;
    if (isMine())
        return false;
    return m_receivedShare != nullptr && m_receivedShare->isUnread();
}

void CAlbumCommon::setUnread(bool unread) {
    if (m_receivedShare == nullptr || m_receivedShare->isUnread() == unread)
        return;
    m_receivedShare->setUnread(unread);
    DsCache* mirror = DsCache::instance();
    if (mirror != nullptr && mirror->resultSet() != nullptr)
        VlResultSet::saveObjectAsync(mirror->resultSet()->getOwnerHandle(), *m_receivedShare);
}

void CAlbumCommon::refreshContactUnread() {
    if (getKind() != kKindContact)
        return;
    m_contactUnread = std::any_of(m_children.begin(), m_children.end(),
                                  [](const CAlbumCommon* child) { return child->isUnread(); });
}

void CAlbumCommon::setReceivedShare(VlReceivedShareInfo* record) {
    m_receivedShare = record;
    if (record == nullptr) {
        refreshContactUnread();
        return;
    }
    if (CAlbumCommon* parent = m_parent; parent != nullptr) {
        if (parent->isUnread() && !record->isUnread())
            parent->refreshContactUnread();
        if (!parent->isUnread() && record->isUnread() && parent->getKind() == kKindContact)
            parent->m_contactUnread = true;
    }
    // The record may be the last of the album, its node and its share-list element to arrive:
    // the main dialog tells the share now unless it was told.
    if (MainViewSink* view = mainViewOf(*this))
        view->InvalidateAlbumViews(dynamic_cast<CAlbum*>(this));
}

std::u16string CAlbumCommon::takeSharedWithMeNotice() {
    DsCache* mirror = DsCache::instance();
    if (m_storedAlbum == nullptr || m_receivedShare == nullptr || m_receivedShare->isNotified() ||
        mirror == nullptr || isMine())
        return {};
    const std::u16string user = mirror->loginUserName();
    std::u16string sender;
    try {
        if (!user.empty())
            sender = m_storedAlbum->getSharerEmail(user);
    } catch (const VlException&) {
        // A share list that cannot be read tells nothing yet; its next change asks again.
    }
    if (sender.empty())
        return {};
    // The mark is stored before the notice shows.
    m_receivedShare->setNotified(true);
    if (m_albumSet != nullptr &&
        !m_albumSet->firstTellOfShare(getPath(), m_receivedShare->getRecvTime())) {
        return {};
    }
    if (mirror->resultSet() != nullptr)
        VlResultSet::saveObjectAsync(mirror->resultSet()->getOwnerHandle(), *m_receivedShare);
    return sender;
}

// ---- CAlbumSetCommon ----------------------------------------------------------------------------

bool CAlbumSetCommon::firstTellOfShare(const VlPath& album, const VlTimestamp& received) {
    return m_sharesTold.emplace(album.getText(), received).second;
}

CAlbum* CAlbumSetCommon::getContactNode(VlContact& contact) {
    CContact* data = CContact::fromObject(contact);
    if (data == nullptr)
        return nullptr;
    if (data->getNode() != nullptr)
        return data->getNode();
    // Before the roots exist there is nowhere to put it: the album set's init makes the nodes.
    if (m_contactsRoot == nullptr)
        return nullptr;
    auto* node = new CAlbum(this);
    m_albums.push_back(node);
    data->setNode(node);
    node->setContact(&contact);
    node->setName(node->getDisplayName());
    m_contactsRoot->addChild(node);
    return node;
}

void CAlbumSetCommon::removeContactAlbums(VlContact& contact) {
    if (m_receivedGroupsRoot != nullptr) {
        std::vector<CAlbum*> theirs;
        for (CAlbumCommon* child : m_receivedGroupsRoot->getChildren())
            if (child->getPath().getBucketId() == contact.getUserId())
                theirs.push_back(static_cast<CAlbum*>(child));
        for (CAlbum* node : theirs)
            removeAlbum(node);
    }
    CContact* data = CContact::find(contact);
    if (data == nullptr || data->getNode() == nullptr)
        return;
    CAlbum* node = data->getNode();
    data->setNode(nullptr);
    removeAlbum(node);
}

bool CAlbumSetCommon::contactHasAlbums(VlContact& contact) {
    CContact* data = CContact::find(contact);
    if (data != nullptr && data->getNode() != nullptr && data->getNode()->getChildCount() > 0)
        return true;
    if (m_receivedGroupsRoot == nullptr)
        return false;
    for (CAlbumCommon* child : m_receivedGroupsRoot->getChildren())
        if (child->isOrdinaryAlbum() && child->getOwnerContact() == &contact)
            return true;
    return false;
}

void CAlbumSetCommon::unshareAllWithContact(VlContact& contact) {
    DsCache* mirror = DsCache::instance();
    VlDatastoreSession* session = mirror != nullptr ? mirror->applicationSession() : nullptr;
    if (session == nullptr)
        return;
    const std::u16string& address = contact.getEmailAddr();
    std::vector<VlAlbum*> shared;
    for (CAlbum* node : m_albums) {
        VlAlbum* album = node->getStoredAlbum();
        // Only the user's own albums can be unshared; others' are not bound for share queries.
        if (album == nullptr || !node->isOrdinaryAlbum() || !node->isMine())
            continue;
        try {
            if (album->isSharedWith(address, true))
                shared.push_back(album);
        } catch (const VlRefVectorException&) {
            // An album that left the result set has no shares to withdraw here.
        }
    }
    VlAlbum::unshareAlbums(shared, address, *session);
}

// ---- CAlbumSet ----------------------------------------------------------------------------------

CAlbum* CAlbumSet::getContactNode(VlContact& contact) {
    CContact* data = CContact::fromObject(contact);
    const bool existed = data != nullptr && data->getNode() != nullptr;
    CAlbum* node = CAlbumSetCommon::getContactNode(contact);
    if (node != nullptr && !existed)
        insertTreeItem(node, m_contactsRoot, true);
    return node;
}

void CAlbumSet::reattachPendingContactAlbums() {
    CContactSet& contacts = CContactSet::instance();
    contacts.reattachPendingAlbums();
    // Contacts accepted before the roots existed get the nodes they could not have then.
    DsCache* mirror = DsCache::instance();
    if (mirror != nullptr && mirror->showAllContacts())
        contacts.applyShowAllContacts(true);
}
