// CContact: the interface's data of one shown contact, carried as the contact's user data: its
// node under "Contacts", whether its bucket is synced, and the albums it shares with the user.
#pragma once

#include <string>
#include <vector>

#include "datastore/object/vl_datastore_object.h"

class CAlbum;
class VlAlbum;
class VlContact;

// UI thread only. Lives as long as the contact's user data; the album set removes the node.
class CContact : public VlDatastoreObjectUserData {
  public:
    explicit CContact(VlContact* contact) : m_contact(contact) {}
    ~CContact() override;

    // Attaches a new CContact when the contact carries no user data.
    static void attach(VlContact& contact);
    // The contact's CContact, attached first when missing; none when the contact carries user
    // data of another kind.
    static CContact* fromObject(VlContact& contact);
    // The contact's CContact, or none; never attaches.
    static CContact* find(const VlContact& contact);

    // Empty without a contact; else the contact's display name, and with `withAddress` a name
    // that is not the address itself followed by " [", the address and "]".
    std::u16string getDisplayName(bool withAddress) const;
    // Clears "hidden" on the received-share record of every received album that has it set and
    // saves the record asynchronously through the mirror's result set.
    void unhideReceivedAlbums();

    VlContact* getContact() const { return m_contact; }
    CAlbum* getNode() const { return m_node; }
    void setNode(CAlbum* node) { m_node = node; }
    bool isSynced() const { return m_synced; }
    void setSynced(bool synced) { m_synced = synced; }
    std::vector<VlAlbum*>& receivedAlbums() { return m_receivedAlbums; }

  private:
    VlContact* m_contact;
    CAlbum* m_node = nullptr;
    bool m_synced = false;
    std::vector<VlAlbum*> m_receivedAlbums;
};
