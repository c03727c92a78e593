#include "model/c_contact_set.h"

#include <algorithm>

#include "datastore/collection/vl_received_share_info.h"
#include "datastore/contact/vl_contact.h"
#include "datastore/contact/vl_contact_group.h"
#include "datastore/result_set/vl_ref_vector.h"
#include "datastore/result_set/vl_result_set.h"
#include "mirror/ds_cache.h"
#include "model/c_album_set.h"
#include "model/c_contact.h"
#include "model/ds_album_user_data.h"
#include "photo/album/vl_album.h"

namespace {

CAlbumSet* albumSet() {
    DsCache* mirror = DsCache::instance();
    return mirror != nullptr ? mirror->albumSet() : nullptr;
}

bool showAllContacts() {
    DsCache* mirror = DsCache::instance();
    return mirror == nullptr || mirror->showAllContacts();
}

// Every member of the vector, in order; none when the vector cannot be walked.
std::vector<VlContact*> membersOf(VlRefVector* vector) {
    std::vector<VlContact*> contacts;
    if (vector == nullptr)
        return contacts;
    try {
        for (auto it = vector->begin(); it != vector->end(); ++it)
            if (auto* contact = dynamic_cast<VlContact*>(*it))
                contacts.push_back(contact);
    } catch (const VlRefVectorException&) {
        // A group not yet in a result set has no members to show.
    }
    return contacts;
}

void appendOnce(std::vector<VlAlbum*>& albums, VlAlbum* album) {
    if (std::find(albums.begin(), albums.end(), album) == albums.end())
        albums.push_back(album);
}

}  // namespace

std::unique_ptr<CContactSet>& CContactSet::slot() {
    static std::unique_ptr<CContactSet> s_instance;
    return s_instance;
}

CContactSet& CContactSet::instance() {
    // Created on the UI thread, the only thread that uses it.
    std::unique_ptr<CContactSet>& set = slot();
    if (!set)
        set.reset(new CContactSet());
    return *set;
}

void CContactSet::resetForTests() {
    slot().reset();
}

// ---- Groups -------------------------------------------------------------------------------------

VlRefVector* CContactSet::getAcceptedMembers() const {
    return m_accepted != nullptr ? &m_accepted->getContacts() : nullptr;
}

VlRefVector* CContactSet::getPendingMembers() const {
    return m_pending != nullptr ? &m_pending->getContacts() : nullptr;
}

VlRefVector* CContactSet::getBlockedMembers() const {
    return m_blocked != nullptr ? &m_blocked->getContacts() : nullptr;
}

int CContactSet::getPendingCount() const {
    return static_cast<int>(membersOf(getPendingMembers()).size());
}

VlContactGroup* CContactSet::getShareGroup(ShareGroup which) const {
    switch (which) {
        case ShareGroup::kAccepted:
            return m_accepted;
        case ShareGroup::kPending:
            return m_pending;
        case ShareGroup::kBlocked:
            return m_blocked;
    }
    return nullptr;
}

void CContactSet::bindGroup(VlContactGroup& group) const {
    DsCache* mirror = DsCache::instance();
    if (mirror != nullptr && mirror->resultSet() != nullptr)
        group.bindResultSet(mirror->resultSet()->getOwnerHandle());
}

void CContactSet::addShareGroup(ShareGroup which, VlContactGroup& group) {
    switch (which) {
        case ShareGroup::kAccepted:
            m_accepted = &group;
            break;
        case ShareGroup::kPending:
            m_pending = &group;
            break;
        case ShareGroup::kBlocked:
            m_blocked = &group;
            break;
    }
    if (m_bound || m_accepted == nullptr || m_pending == nullptr || m_blocked == nullptr)
        return;
    // Binding opens each "Contacts" vector, which delivers the members to the mirror.
    for (VlContactGroup* shareGroup : {m_accepted, m_pending, m_blocked})
        bindGroup(*shareGroup);
    for (VlContactGroup* userGroup : m_userGroups)
        bindGroup(*userGroup);
    m_bound = true;
}

void CContactSet::addUserGroup(VlContactGroup& group) {
    if (findGroupByName(group.getDisplayName()) != nullptr)
        return;
    m_userGroups.push_back(&group);
    if (m_bound)
        bindGroup(group);
}

void CContactSet::removeGroup(const VlContactGroup& group) {
    std::erase(m_userGroups, &group);
    for (VlContactGroup** shareGroup : {&m_accepted, &m_pending, &m_blocked})
        if (*shareGroup == &group)
            *shareGroup = nullptr;
}

VlContactGroup* CContactSet::getGroup(int index) const {
    if (index < 0 || index >= getGroupCount())
        return nullptr;
    return m_userGroups[static_cast<size_t>(index)];
}

VlContactGroup* CContactSet::findGroupByName(const std::u16string& name) const {
    for (VlContactGroup* group : m_userGroups)
        if (group->getDisplayName() == name)
            return group;
    return nullptr;
}

// ---- Contacts -----------------------------------------------------------------------------------

template <typename Match>
VlContact* CContactSet::findMember(Match match) const {
    for (VlRefVector* members : {getAcceptedMembers(), getPendingMembers(), getBlockedMembers()})
        for (VlContact* contact : membersOf(members))
            if (match(*contact))
                return contact;
    return nullptr;
}

VlContact* CContactSet::findContactByEmail(const std::u16string& address) const {
    return findMember([&](const VlContact& c) { return c.getEmailAddr() == address; });
}

VlContact* CContactSet::findContactByOwner(const VlPath& path) const {
    const int64_t bucket = path.getBucketId();
    // A contact whose user is not known yet owns nothing.
    if (bucket < 0 || bucket == VlContact::kNoUser)
        return nullptr;
    return findMember([&](const VlContact& c) {
        return c.getUserId() != VlContact::kNoUser && c.getUserId() == bucket;
    });
}

std::u16string CContactSet::getNameForEmail(const std::u16string& address) const {
    if (address.empty())
        return address;
    VlContact* contact = findContactByEmail(address);
    return contact != nullptr ? contact->getDisplayName() : address;
}

bool CContactSet::holds(VlContactGroup* group, VlContact& contact) {
    if (group == nullptr)
        return false;
    try {
        return group->getContacts().contains(&contact);
    } catch (const VlRefVectorException&) {
        return false;
    }
}

VlContactGroup* CContactSet::getContactGroupOf(VlContact& contact) const {
    for (VlContactGroup* group : {m_accepted, m_pending, m_blocked})
        if (holds(group, contact))
            return group;
    return nullptr;
}

bool CContactSet::isAccepted(VlContact& contact) const {
    return holds(m_accepted, contact);
}

// ---- Received albums ----------------------------------------------------------------------------

void CContactSet::onReceivedAlbum(VlAlbum& album) {
    CAlbumSet* set = albumSet();
    if (set != nullptr && set->getContactsRoot() != nullptr) {
        VlContact* owner = findContactByOwner(album.getPath());
        if (owner != nullptr && isAccepted(*owner)) {
            attachReceivedAlbum(album, *owner);
            return;
        }
    }
    // The same album may come again while it waits (each update of its record): keep it once.
    appendOnce(m_pendingAlbums, &album);
}

void CContactSet::attachReceivedAlbum(VlAlbum& album, VlContact& contact) {
    CContact* data = CContact::fromObject(contact);
    if (data == nullptr)
        return;
    appendOnce(data->receivedAlbums(), &album);
    DsCache* mirror = DsCache::instance();
    VlReceivedShareInfo* record = mirror != nullptr ? mirror->receivedShareOf(album) : nullptr;
    CAlbumSet* set = albumSet();
    if (set == nullptr || (record != nullptr && record->isHidden()) ||
        albumNodeOf(album) != nullptr)
        return;
    CAlbum* contactNode = set->getContactNode(contact);
    CAlbum* parent = album.isGroupAlbum() ? set->getReceivedGroupsRoot() : contactNode;
    CAlbum* node = set->createAlbumNode(&album, parent, false);
    if (mirror != nullptr)
        mirror->bindAlbum(album);
    node->setReceivedShare(record);
}

void CContactSet::reattachPendingAlbums() {
    std::vector<VlAlbum*> waiting;
    waiting.swap(m_pendingAlbums);
    for (VlAlbum* album : waiting)
        if (album != nullptr)
            onReceivedAlbum(*album);
}

void CContactSet::onContactAccepted(VlContact& contact) {
    if (!isAccepted(contact))
        return;
    std::vector<VlAlbum*> matching;
    std::vector<VlAlbum*> rest;
    for (VlAlbum* album : m_pendingAlbums) {
        if (album == nullptr)
            continue;
        if (album->getPath().getBucketId() == contact.getUserId())
            matching.push_back(album);
        else
            rest.push_back(album);
    }
    m_pendingAlbums.swap(rest);
    for (VlAlbum* album : matching)
        attachReceivedAlbum(*album, contact);
}

void CContactSet::detachReceivedAlbum(VlAlbum& album) {
    DsCache* mirror = DsCache::instance();
    if (mirror != nullptr)
        mirror->unbindAlbum(album);
    CAlbumSet* set = albumSet();
    if (set == nullptr)
        return;
    CAlbum* node = albumNodeOf(album);
    if (set->containsAlbum(node))
        set->removeAlbum(node);
    VlContact* owner = findContactByOwner(album.getPath());
    if (owner == nullptr)
        return;
    if (CContact* data = CContact::find(*owner); data != nullptr && data->getNode() != nullptr)
        data->getNode()->refreshContactUnread();
    if (!showAllContacts() && !set->contactHasAlbums(*owner))
        set->removeContactAlbums(*owner);
}

void CContactSet::removeReceivedAlbum(VlAlbum& album) {
    CAlbumSet* set = albumSet();
    if (set != nullptr && set->containsAlbum(albumNodeOf(album)))
        detachReceivedAlbum(album);
    // The album may be about to be deleted: no list keeps it, with or without a node, so that
    // nothing later reaches a deleted album.
    for (VlRefVector* members : {getAcceptedMembers(), getPendingMembers(), getBlockedMembers()})
        for (VlContact* contact : membersOf(members))
            if (CContact* data = CContact::find(*contact))
                std::erase(data->receivedAlbums(), &album);
    std::replace(m_pendingAlbums.begin(), m_pendingAlbums.end(), &album,
                 static_cast<VlAlbum*>(nullptr));
}

void CContactSet::dropContactAlbums(VlContact& contact) {
    CContact* data = CContact::find(contact);
    if (data == nullptr)
        return;
    DsCache* mirror = DsCache::instance();
    for (VlAlbum* album : data->receivedAlbums()) {
        appendOnce(m_pendingAlbums, album);
        if (mirror != nullptr)
            mirror->unbindAlbum(*album);
    }
    data->receivedAlbums().clear();
}

void CContactSet::applyShowAllContacts(bool showAll) {
    CAlbumSet* set = albumSet();
    if (set == nullptr)
        return;
    if (showAll) {
        for (VlContact* contact : membersOf(getAcceptedMembers()))
            set->getContactNode(*contact);
        return;
    }
    CAlbum* root = set->getContactsRoot();
    if (root == nullptr)
        return;
    std::vector<VlContact*> bare;
    for (CAlbumCommon* child : root->getChildren())
        if (child->isContactNode() && child->getContact() != nullptr &&
            !set->contactHasAlbums(*child->getContact()))
            bare.push_back(child->getContact());
    for (VlContact* contact : bare)
        set->removeContactAlbums(*contact);
}
