#include "model/c_contact.h"

#include <memory>

#include "datastore/collection/vl_received_share_info.h"
#include "datastore/contact/vl_contact.h"
#include "datastore/result_set/vl_result_set.h"
#include "mirror/ds_cache.h"
#include "photo/album/vl_album.h"

CContact::~CContact() {
    m_contact = nullptr;
}

void CContact::attach(VlContact& contact) {
    if (contact.getUserData() == nullptr)
        contact.setUserData(std::make_unique<CContact>(&contact));
}

CContact* CContact::fromObject(VlContact& contact) {
    attach(contact);
    return dynamic_cast<CContact*>(contact.getUserData());
}

CContact* CContact::find(const VlContact& contact) {
    return dynamic_cast<CContact*>(contact.getUserData());
}

std::u16string CContact::getDisplayName(bool withAddress) const {
    if (m_contact == nullptr)
        return std::u16string();
    std::u16string name = m_contact->getDisplayName();
    if (withAddress && name != m_contact->getEmailAddr())
        name += u" [" + m_contact->getEmailAddr() + u"]";
    return name;
}

void CContact::unhideReceivedAlbums() {
    DsCache* mirror = DsCache::instance();
    if (mirror == nullptr || mirror->resultSet() == nullptr)
        return;
    for (VlAlbum* album : m_receivedAlbums) {
        VlReceivedShareInfo* record = mirror->receivedShareOf(*album);
        if (record == nullptr || !record->isHidden())
            continue;
        record->setHidden(false);
        VlResultSet::saveObjectAsync(mirror->resultSet()->getOwnerHandle(), *record);
    }
}
