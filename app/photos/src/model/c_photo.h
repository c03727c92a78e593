// CPhotoCommon and CPhoto: one interface photo, the tile that shows one stored photo in one album
// node. A stored photo shown in three albums has three tiles; its DsPhotoUserData lists them.
#pragma once

#include <memory>
#include <string>

#include "datastore/result_set/vl_ranked_ref.h"
#include "model/c_comment_info.h"

class CAlbum;
class VlPhoto;

// The link between a stored photo and an album node. UI thread only. The album node or album
// set that owns a tile removes it from its stored photo's tile list before deleting it.
class CPhotoCommon {
  public:
    CPhotoCommon() = default;
    virtual ~CPhotoCommon() = default;

    void setSelected(bool selected) { m_selected = selected; }
    bool isSelected() const { return m_selected; }

    // The node whose photo list holds the tile; set by the node.
    CAlbum* getAlbum() const { return m_album; }
    void setAlbum(CAlbum* album) { m_album = album; }
    // The stored photo (borrowed); cleared when the stored photo goes away first.
    VlPhoto* getStoredPhoto() const { return m_storedPhoto; }
    void setStoredPhoto(VlPhoto* photo) { m_storedPhoto = photo; }
    // The tile's entry in its album's "files" vector: rank and photo path. Orders the album's
    // photo list.
    const VlRankedRef& getReference() const { return m_reference; }
    void setReference(const VlRankedRef& reference) { m_reference = reference; }

  protected:
    CPhotoCommon(const CPhotoCommon&) = default;
    CPhotoCommon& operator=(const CPhotoCommon&) = default;

  private:
    bool m_selected = false;
    CAlbum* m_album = nullptr;
    VlPhoto* m_storedPhoto = nullptr;
    VlRankedRef m_reference;
};

// The tile as the views lay it out and label it, with its comments.
class CPhoto : public CPhotoCommon, public CommentTile {
  public:
    // Where a tile that was never laid out stands.
    static constexpr int kNotLaidOut = -1000;

    CPhoto() = default;
    ~CPhoto() override;
    // A copy shows the same stored photo in the same place: selection, album, stored photo,
    // reference, position and caption. The comments stay with the tile of the node.
    CPhoto(const CPhoto& other);
    CPhoto& operator=(const CPhoto& other);

    int m_tileX = kNotLaidOut;
    int m_tileY = kNotLaidOut;

    const std::u16string& getCaption() const { return m_caption; }
    void setCaption(const std::u16string& caption) { m_caption = caption; }

    // CommentTile
    CCommentInfo* getCommentInfo() const override { return m_commentInfo.get(); }
    void setCommentInfo(std::unique_ptr<CCommentInfo> info) override;
    VlPhoto* getStoredPhoto() const override { return CPhotoCommon::getStoredPhoto(); }
    CAlbum* getAlbumNode() const override { return getAlbum(); }

  private:
    std::u16string m_caption;
    std::unique_ptr<CCommentInfo> m_commentInfo;
};
