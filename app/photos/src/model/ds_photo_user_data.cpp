#include "model/ds_photo_user_data.h"

#include <algorithm>
#include <memory>

#include "model/c_album.h"
#include "model/c_photo.h"
#include "photo/image/vl_img.h"

DsPhotoUserData::~DsPhotoUserData() {
    for (CPhoto* tile : m_tiles)
        if (tile->getStoredPhoto() == m_photo)
            tile->setStoredPhoto(nullptr);
    m_tiles.clear();
    m_photo = nullptr;
}

void DsPhotoUserData::attach(VlPhoto& photo) {
    if (photo.getUserData() == nullptr)
        photo.setUserData(std::make_unique<DsPhotoUserData>(&photo));
}

DsPhotoUserData* DsPhotoUserData::fromObject(VlPhoto& photo) {
    attach(photo);
    return dynamic_cast<DsPhotoUserData*>(photo.getUserData());
}

void DsPhotoUserData::addTile(CPhoto* tile) {
    tile->setStoredPhoto(m_photo);
    m_tiles.push_back(tile);
}

void DsPhotoUserData::removeTile(const CPhoto* tile) {
    auto it = std::find(m_tiles.begin(), m_tiles.end(), tile);
    if (it != m_tiles.end())
        m_tiles.erase(it);
}

bool DsPhotoUserData::isOnlyTileOf(const CAlbumCommon* album) const {
    return m_tiles.size() == 1 && m_tiles.front()->getAlbum() == album;
}

void DsPhotoUserData::refreshCaptions() {
    const std::u16string& caption = m_photo->getCaption();
    for (CPhoto* tile : m_tiles)
        if (tile->getCaption() != caption)
            tile->setCaption(caption);
}

CPhoto* DsPhotoUserData::getPhotoAt(int index) const {
    if (index < 0 || index >= getTileCount())
        return nullptr;
    return m_tiles[static_cast<size_t>(index)];
}

CPhoto* findPhotoInAlbum(const VlPhoto& photo, const CAlbumCommon* album) {
    const auto* tiles = dynamic_cast<const DsPhotoUserData*>(photo.getUserData());
    if (tiles == nullptr || album == nullptr)
        return nullptr;
    for (CPhoto* tile : tiles->getTiles())
        if (tile->getAlbum() == album)
            return tile;
    return nullptr;
}
