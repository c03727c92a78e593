// DsAlbumUserData: the link between a stored album and its interface node, carried as the
// album's user data and deleted with it.
#pragma once

#include "datastore/object/vl_datastore_object.h"

class CAlbum;
class VlAlbum;

class DsAlbumUserData : public VlDatastoreObjectUserData {
  public:
    explicit DsAlbumUserData(VlAlbum* album) : m_album(album) {}
    // Clears both links and deletes neither; a node still linked loses its stored album, so it
    // never points at the deleted record.
    ~DsAlbumUserData() override;

    // Attaches a link to the album; nothing when it already carries user data.
    static void attach(VlAlbum& album);
    // The album's link, attached first when missing; none when the album carries user data of
    // another kind.
    static DsAlbumUserData* fromObject(VlAlbum& album);

    CAlbum* getAlbumNode() const { return m_node; }
    void setAlbumNode(CAlbum* node) { m_node = node; }
    VlAlbum* getAlbum() const { return m_album; }

  private:
    CAlbum* m_node = nullptr;
    VlAlbum* m_album;
};

// The interface node of a stored album, or none.
CAlbum* albumNodeOf(const VlAlbum& album);
