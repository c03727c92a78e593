// DsPhotoUserData: the tiles (interface photos) that show one stored photo, carried as the
// photo's user data and deleted with it.
#pragma once

#include <memory>
#include <span>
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

    int getTileCount() const { return static_cast<int>(getTiles().size()); }
    // The index-th tile, none outside the list.
    CPhoto* getPhotoAt(int index) const;
    // The tiles in the order they were added; valid until the next addTile or removeTile.
    std::span<CPhoto* const> getTiles() const;
    VlPhoto* getPhoto() const { return m_photo; }

  private:
    // Almost every photo is shown in one album: its one tile is kept here, without a list of
    // its own (a store mirror attaches a tile list to every photo). A second tile moves both
    // into m_many, where every tile stays while there are two or more.
    CPhoto* m_one = nullptr;
    std::unique_ptr<std::vector<CPhoto*>> m_many;
    VlPhoto* m_photo;
};

// The tile of the stored photo whose album is `album`, or none.
CPhoto* findPhotoInAlbum(const VlPhoto& photo, const CAlbumCommon* album);
