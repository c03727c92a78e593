// CPhotoCommon and CPhoto: one interface photo, the tile that shows one stored photo in one album
// node. A stored photo shown in three albums has three tiles; its DsPhotoUserData lists them.
#pragma once

#include <memory>
#include <string>

#include "datastore/result_set/vl_ranked_ref.h"
#include "draw/picture_drawing.h"
#include "model/c_comment_info.h"
#include "platform/ui/base/win_types.h"

class CAlbum;
class VlBitmap;
class VlBitmapCache;
class VlBitmapRequest;
class VlBitmapTaskCallback;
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

    // ---- Size, permissions and authorship ----

    // The displayed size: the stored source size through the photo's crop and rotation. (0, 0)
    // without a stored photo or when either source side is 0 (never sized, a failed import).
    virtual void getSize(int32_t& width, int32_t& height) const;
    // The album is the user's own or a group album; false without an album.
    bool isInMyOrGroupAlbum() const;
    // The stored photo was created by the logged-in user.
    bool addedByMe() const;
    // The album is the user's own, or a group album and the user added the photo.
    bool canModify() const;
    // The stored photo's contributor; without one the login's name for the user's own album,
    // the owner contact's address for another user's, else empty. Empty without a stored photo.
    std::u16string getAddedBy() const;

    // ---- Edit mode ----

    bool isEditMode() const { return m_editMode; }
    // Set by the edit panes when an edit was made in edit mode.
    bool isEditChanged() const { return m_editChanged; }
    void setEditChanged(bool changed) { m_editChanged = changed; }

    // ---- Bitmaps ----

    // Asks the cache to load the stored photo at the size, edits applied, without waiting;
    // nothing in edit mode or without a stored photo.
    void requestBitmap(VlBitmapCache& cache, int32_t width, int32_t height, int32_t kind);
    // The cache's bitmap for the stored photo (see VlBitmapCache::retrieve for who owns it). In
    // edit mode the size is mapped back to the unedited picture, whose edits are rendered on
    // retrieval. Returns the cache's error code, 0 on success; 1 without a stored photo.
    int32_t getBitmap(VlBitmapCache& cache, VlBitmap** bitmap, int32_t width, int32_t height,
                      int32_t kind);
    // Whom the background loader tells once a requested bitmap is in its cache.
    virtual VlBitmapTaskCallback* getBitmapCallback() const = 0;

  protected:
    // A copy shows the same photo in the same place; it is not in edit mode.
    CPhotoCommon(const CPhotoCommon& other);
    CPhotoCommon& operator=(const CPhotoCommon& other);

    // Hands the request to the cache; the views' tests watch the requests here.
    virtual int32_t retrieveFromCache(VlBitmapCache& cache,
                                      std::unique_ptr<VlBitmapRequest> request, VlBitmap** bitmap,
                                      const VlPhoto* renderPhoto);

    bool m_editMode = false;
    bool m_editChanged = false;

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

    // ---- Drawing ----
    // Tiles and pictures draw into any DC from the bitmap caches; while a cache holds only its
    // placeholder the "loading" picture stands in. A photo without a size draws its tile without
    // a picture and asks no cache for one.

    // Where the comment icon was last drawn, for the views' hit tests; empty when none was.
    ui::CRect m_commentIconRect;

    // The large tile at the tile position moved down by `yOffset`, from `cache` (none: the
    // thumbnail cache); blended half transparent, without shadow, while the photo is cut to
    // the clipboard.
    void drawTile(ui::CDC* dc, VlBitmapCache* cache, int size, int margin, bool focused,
                  int32_t kind, int yOffset);
    void drawTileDefault(ui::CDC* dc, int size, int margin, bool focused, int32_t kind,
                         int yOffset);
    // The tile engine: the tile of the thumbnail at `size` at (x, y), its picture asked of
    // `cache` with `kind`; `alpha` 0 draws it opaque, else blended at that constant alpha (with
    // the two bands right of and below it when `bands`).
    void FitThumbnail(ui::CDC* dc, VlBitmapCache& cache, int size, int margin, int x, int y,
                      bool selected, bool focused, int32_t kind, int alpha, bool bands);
    // The 63 x 63 tile of the image view's strip at the tile position, from the image view's
    // thumbnail cache; `highlight` colours the selection brackets.
    void drawMiniTile(ui::CDC* target, bool highlight);
    // The box (left, top)-(right, bottom) filled with the photo. Answers the cache's error code,
    // 1 when no picture came out, else 0.
    int32_t drawFilled(ui::CDC* target, VlBitmapCache& cache, int left, int top, int right,
                       int bottom);
    // The photo at the inclusive rectangle's size, from the mini cache or the hi-res cache.
    void drawBitmap(ui::CDC* target, bool fromMiniCache, const VlRect& rect);
    // The visible part `visible` of the photo zoomed into `picture` (both inclusive), from the
    // hi-res cache (the edit cache in edit mode). Answers the cache's error code, 1 when nothing
    // was drawn, else 0.
    int32_t drawRegion(ui::CDC* target, double zoom, const VlRect& picture, const VlRect& visible);
    // The comment icon at (x, y) when the photo shows one (commentIcon); m_commentIconRect
    // follows.
    void drawCommentIcon(ui::CDC* target, int x, int y);
    // The main dialog's new-comments icon for unread comments, else its comments icon, when the
    // comment icons are on, the album allows comments and the photo has one; else none.
    ui::CBitmap* commentIcon() const;
    // The device bitmap of the cache's picture at the size: resource 409 for the cache's
    // placeholder. Answers the cache's error code; else 1 when no device bitmap came out and 0
    // when `*out` holds one, which the caller deletes unless `out->kept` (the cache entry's own,
    // made once). A bitmap the cache handed over is deleted.
    int32_t getHBitmap(VlBitmapCache& cache, int32_t width, int32_t height, TilePicture* out,
                       int32_t kind);
    // Replaces the resize drawRegion uses (a test's stand-in); none restores resizeBitmap.
    static void setRegionResizeForTesting(RegionResize resize);

    const std::u16string& getCaption() const { return m_caption; }
    void setCaption(const std::u16string& caption) { m_caption = caption; }

    // CommentTile
    CCommentInfo* getCommentInfo() const override { return m_commentInfo.get(); }
    void setCommentInfo(std::unique_ptr<CCommentInfo> info) override;
    VlPhoto* getStoredPhoto() const override { return CPhotoCommon::getStoredPhoto(); }
    CAlbum* getAlbumNode() const override { return getAlbum(); }

    // ---- Sizes ----

    // The longer side becomes `size` (photos may be enlarged), rounded.
    void getThumbnailSize(int32_t size, int32_t& width, int32_t& height) const;
    // The shorter side becomes `size`, never enlarged, truncated.
    void getMiniSize(int32_t size, int32_t& width, int32_t& height) const;
    // The laid-out tile: the thumbnail at `size` with `margin` and a one-pixel edge on each side,
    // from the tile position (exclusive right and bottom).
    ui::RECT getTileRect(int32_t size, int32_t margin) const;
    // Asks the cache for the tile's picture: the mini size when `mini`, else the thumbnail size.
    void requestTileBitmap(VlBitmapCache& cache, int32_t size, bool mini);

    // ---- Edit mode ----

    // Entering remembers the edit hash; leaving clears the changed flag and, when the edits
    // differ from those at entry, updates the master edit hash, saves the photo through the
    // mirror's result set once and has the caches render the edited copies again.
    void setEditMode(bool on);
    const std::u16string& getEditStartHash() const { return m_editStartHash; }

    // The main dialog's bitmap callback, shared by every tile; none until it is set.
    static void setTileBitmapCallback(VlBitmapTaskCallback* callback);
    VlBitmapTaskCallback* getBitmapCallback() const override;

  private:
    std::u16string m_caption;
    std::unique_ptr<CCommentInfo> m_commentInfo;
    std::u16string m_editStartHash;
};

// The size that fits the photo's displayed size into the box keeping its aspect, the scale in
// `scale` when given. A photo without a size gives (0, 0) and the scale 0.
ui::SIZE fitSizeKeepingAspect(int32_t boxWidth, int32_t boxHeight, const CPhotoCommon& photo,
                              double* scale);
