// DsPhotoUserData: the tiles (interface photos) that show one stored photo, carried as the
// photo's user data and deleted with it.
#pragma once

#include <vector>

#include "datastore/object/vl_datastore_object.h"

class CAlbum;
class CAlbumCommon;
class CPhoto;
class VlPhoto;

// UI thread only. Holds the tiles without owning them: their album nodes do.
class DsPhotoUserData : public VlDatastoreObjectUserData {
  public:
    explicit DsPhotoUserData(VlPhoto* photo) : m_photo(photo) {}
    // Clears the stored-photo link of every tile still listed (the tiles stay), so that no tile
    // points at the deleted record.
    ~DsPhotoUserData() override;

    // Attaches a tile list to the photo; nothing when it already carries user data.
    static void attach(VlPhoto& photo);
    // The photo's tile list, attached first when missing; none when the photo carries user data
    // of another kind.
    static DsPhotoUserData* fromObject(VlPhoto& photo);

    // Appends the tile and links it to the stored photo.
    void addTile(CPhoto* tile);
    // Erases the first occurrence of the tile; nothing when it is not listed.
    void removeTile(const CPhoto* tile);
    // Exactly one tile, and it lies in `album`.
    bool isOnlyTileOf(const CAlbumCommon* album) const;
    // Every tile whose caption differs from the photo's caption takes the photo's.
    void refreshCaptions();

    int getTileCount() const { return static_cast<int>(m_tiles.size()); }
    // The index-th tile, none outside the list.
    CPhoto* getPhotoAt(int index) const;
    const std::vector<CPhoto*>& getTiles() const { return m_tiles; }
    VlPhoto* getPhoto() const { return m_photo; }

  private:
    std::vector<CPhoto*> m_tiles;
    VlPhoto* m_photo;
};

// The tile of the stored photo whose album is `album`, or none.
CPhoto* findPhotoInAlbum(const VlPhoto& photo, const CAlbumCommon* album);
