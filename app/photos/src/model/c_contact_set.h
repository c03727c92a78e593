// CContactSet: the user's contacts as the store holds them — the three share contact groups
// (accepted, pending, blocked) and the user's own contact lists — and the albums other users
// share with the user, each placed under its owner's contact node once the owner is accepted.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/path/vl_path.h"

class VlAlbum;
class VlContact;
class VlContactGroup;
class VlRefVector;

// One per process, created on first use and kept to the end (tests reset it). Every call is on
// the UI thread. The set borrows its groups, contacts and albums from the mirror's result set;
// the mirror tells it when they go.
class CContactSet {
  public:
    enum class ShareGroup { kAccepted, kPending, kBlocked };

    static CContactSet& instance();
    // Forgets every group and album (the objects are not deleted): a fresh set for the next test.
    static void resetForTests();

    // ---- Groups ----
    // The group's "Contacts" vector, or none before the group arrived.
    VlRefVector* getAcceptedMembers() const;
    VlRefVector* getPendingMembers() const;
    VlRefVector* getBlockedMembers() const;
    int getPendingCount() const;
    VlContactGroup* getShareGroup(ShareGroup which) const;
    // Stores the share group and binds the set once all three are present.
    void addShareGroup(ShareGroup which, VlContactGroup& group);
    // Appends a user group unless one of the same display name is listed; binds it at once when
    // the set is bound.
    void addUserGroup(VlContactGroup& group);
    // A group that leaves the store leaves the set (a share group too, so none is kept dangling).
    void removeGroup(const VlContactGroup& group);
    VlContactGroup* getGroup(int index) const;
    int getGroupCount() const { return static_cast<int>(m_userGroups.size()); }
    VlContactGroup* findGroupByName(const std::u16string& name) const;
    bool isBound() const { return m_bound; }

    // ---- Contacts ----
    // Searched in the accepted, pending and blocked groups, in that order.
    VlContact* findContactByEmail(const std::u16string& address) const;
    // The member whose user id is the path's bucket id; contacts without a user id are never
    // found.
    VlContact* findContactByOwner(const VlPath& path) const;
    std::u16string getNameForEmail(const std::u16string& address) const;
    VlContactGroup* getContactGroupOf(VlContact& contact) const;
    bool isAccepted(VlContact& contact) const;

    // ---- Received albums ----
    void onReceivedAlbum(VlAlbum& album);
    void attachReceivedAlbum(VlAlbum& album, VlContact& contact);
    void reattachPendingAlbums();
    void onContactAccepted(VlContact& contact);
    void detachReceivedAlbum(VlAlbum& album);
    void removeReceivedAlbum(VlAlbum& album);
    void dropContactAlbums(VlContact& contact);
    // Albums waiting for their owner; an entry may be none.
    const std::vector<VlAlbum*>& getPendingAlbums() const { return m_pendingAlbums; }

    // With `showAll` every accepted contact gets its node; without, contact nodes without albums
    // go.
    void applyShowAllContacts(bool showAll);

  private:
    CContactSet() = default;
    static std::unique_ptr<CContactSet>& slot();
    void bindGroup(VlContactGroup& group) const;
    static bool holds(VlContactGroup* group, VlContact& contact);
    template <typename Match>
    VlContact* findMember(Match match) const;

    std::vector<VlContactGroup*> m_userGroups;
    VlContactGroup* m_accepted = nullptr;
    VlContactGroup* m_pending = nullptr;
    VlContactGroup* m_blocked = nullptr;
    std::vector<VlAlbum*> m_pendingAlbums;
    bool m_bound = false;
};
