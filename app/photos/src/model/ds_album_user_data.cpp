/*
 * Ties a stored album to its interface node through the album's user data slot, which owns the
 * link object.
 */
#include "model/ds_album_user_data.h"

#include <memory>

#include "model/c_album.h"
#include "photo/album/vl_album.h"

DsAlbumUserData::~DsAlbumUserData() {
    // A node that has since been given another album keeps that one.
    if (m_node != nullptr && m_node->getStoredAlbum() == m_album)
        m_node->setStoredAlbum(nullptr);
    m_node = nullptr;
    m_album = nullptr;
}

void DsAlbumUserData::attach(VlAlbum& album) {
    if (album.getUserData() == nullptr)
        album.setUserData(std::make_unique<DsAlbumUserData>(&album));
}

DsAlbumUserData* DsAlbumUserData::fromObject(VlAlbum& album) {
    attach(album);
    return dynamic_cast<DsAlbumUserData*>(album.getUserData());
}

CAlbum* albumNodeOf(const VlAlbum& album) {
    // Unlike fromObject, this never attaches a link, so a lookup leaves the album unchanged.
    auto* link = dynamic_cast<DsAlbumUserData*>(album.getUserData());
    return link != nullptr ? link->getAlbumNode() : nullptr;
}
