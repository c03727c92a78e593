/*
 * Keeps the tiles of a stored photo in one of two forms, a single pointer or a vector, and
 * converts between them as tiles come and go. The other methods read through getTiles, which hides
 * the form behind a span.
 */
#include "model/ds_photo_user_data.h"

#include <algorithm>
#include <memory>

#include "model/c_album.h"
#include "model/c_photo.h"
#include "photo/image/vl_img.h"

DsPhotoUserData::~DsPhotoUserData() {
    // The span points into m_one or m_many, so both are reset only after the loop.
    for (CPhoto* tile : getTiles())
        if (tile->getStoredPhoto() == m_photo)
            tile->setStoredPhoto(nullptr);
    m_one = nullptr;
    m_many.reset();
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
    if (m_many) {
        m_many->push_back(tile);
    } else if (m_one == nullptr) {
        m_one = tile;
    } else {
        // With A in m_one, adding B gives m_many = {A, B}; m_one is cleared only after it has been
        // copied.
        m_many = std::make_unique<std::vector<CPhoto*>>(std::vector<CPhoto*>{m_one, tile});
        m_one = nullptr;
    }
}

// The tile's own link to the stored photo is left as it is; only addTile sets it.
void DsPhotoUserData::removeTile(const CPhoto* tile) {
    if (!m_many) {
        if (m_one == tile)
            m_one = nullptr;
        return;
    }
    auto it = std::find(m_many->begin(), m_many->end(), tile);
    if (it == m_many->end())
        return;
    m_many->erase(it);
    // Removing A from {A, B} puts B back in m_one and frees the vector, so m_many never stays with
    // fewer than two tiles.
    if (m_many->size() == 1) {
        m_one = m_many->front();
        m_many.reset();
    }
}

std::span<CPhoto* const> DsPhotoUserData::getTiles() const {
    if (m_many)
        return *m_many;
    if (m_one != nullptr)
        return {&m_one, 1};
    return {};
}

bool DsPhotoUserData::isOnlyTileOf(const CAlbumCommon* album) const {
    const std::span<CPhoto* const> tiles = getTiles();
    return tiles.size() == 1 && tiles.front()->getAlbum() == album;
}

void DsPhotoUserData::refreshCaptions() {
    const std::u16string& caption = m_photo->getCaption();
    for (CPhoto* tile : getTiles())
        if (tile->getCaption() != caption)
            tile->setCaption(caption);
}

CPhoto* DsPhotoUserData::getPhotoAt(int index) const {
    const std::span<CPhoto* const> tiles = getTiles();
    // With two tiles, indexes 0 and 1 are valid, while -1 and 2 give null.
    if (index < 0 || static_cast<size_t>(index) >= tiles.size())
        return nullptr;
    return tiles[static_cast<size_t>(index)];
}

CPhoto* findPhotoInAlbum(const VlPhoto& photo, const CAlbumCommon* album) {
    const auto* tiles = dynamic_cast<const DsPhotoUserData*>(photo.getUserData());
    // A null album finds nothing, rather than matching a tile that has no album.
    if (tiles == nullptr || album == nullptr)
        return nullptr;
    for (CPhoto* tile : tiles->getTiles())
        if (tile->getAlbum() == album)
            return tile;
    return nullptr;
}
