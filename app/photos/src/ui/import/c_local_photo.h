// CLocalAlbum and CLocalPhoto: the album section and the tiles of the import view. A local photo
// is one file, sub-folder or device picture found at an import source; it is not in the store,
// so it draws from its file (through the bitmap caches) or from the thumbnail the device sent,
// and carries a check box that marks it for import.
//
// Tiles are made on the import view's worker and handed to the UI thread; every change of an
// album's photo list takes the album's photo lock. Everything else is UI thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "framework/path/vl_path.h"
#include "framework/task/vl_countdown.h"
#include "model/c_album.h"
#include "model/c_photo.h"
#include "platform/ui/gdi/c_gdi_object.h"

class VlBitmap;
class VlBitmapCache;
struct VlFindData;

// What an import source is, as the local folder tree numbers its rows.
namespace local_source {
inline constexpr int kFolder = 0;
inline constexpr int kRemovable = 1;
inline constexpr int kDevice = 2;
inline constexpr int kCard = 3;
}  // namespace local_source

// The resource pictures tiles are drawn with, loaded and owned by the view that draws them
// (none may be null; a picture that could not be loaded is an empty bitmap and is not drawn).
struct LocalTilePictures {
    ui::CBitmap* folder;     // 488
    ui::CBitmap* loading;    // 198
    ui::CBitmap* unchecked;  // 624
    ui::CBitmap* checked;    // 625
};

class CLocalAlbum : public CAlbum {
  public:
    // `generation` tells tiles of this source from those of a source that replaced it.
    CLocalAlbum(const std::u16string& path, std::uint64_t generation);
    ~CLocalAlbum() override;

    // Deletes every photo under the photo lock and empties the list.
    void DeletePhotos();
    // Appends a tile under the photo lock (the tile's album becomes this one).
    void AppendLocked(CPhoto* photo);
    std::u16string GetPathText() const { return m_path.getText(); }
    const VlPath& path() const { return m_path; }
    std::uint64_t generation() const { return m_nGeneration; }

    // The 22-pixel band with the source's path in white.
    void drawHeader(ui::CDC* dc, int yOffset, bool current, bool focused) override;

    // The path text the band shows, cut with "..." to fit `maxWidth` pixels in `dc`'s font.
    static std::u16string FitHeaderText(ui::CDC* dc, const std::u16string& text, int maxWidth);

  private:
    void Lock();
    void Unlock();

    VlPath m_path;
    const std::uint64_t m_nGeneration;
    VlCountdown m_photoLock{0};
};

class CLocalPhoto : public CPhoto {
  public:
    static constexpr int kFolderPicture = 488;
    static constexpr int kFilePicture = -1;
    static constexpr int kDevicePicture = -2;
    static constexpr int kLoadingPicture = 198;
    static constexpr int kUncheckedPicture = 624;
    static constexpr int kCheckedPicture = 625;
    static constexpr int kStateSelected = 2;
    // The size a file tile takes before its picture is known.
    static constexpr int kPlaceholderWidth = 49;
    static constexpr int kPlaceholderHeight = 41;

    explicit CLocalPhoto(bool folder);
    CLocalPhoto(const CLocalPhoto& other);
    CLocalPhoto& operator=(const CLocalPhoto&) = delete;
    ~CLocalPhoto() override;

    // ---- Selection and check mark ----
    void SetSelected(bool selected);
    bool IsSelected() const { return m_nState == kStateSelected; }
    // Stores the mark and, when it changed, tells the import pane at once (UI thread).
    void SetChecked(bool checked);
    void ToggleChecked() { SetChecked(!m_bChecked); }
    bool IsChecked() const { return m_bChecked; }
    // Sets the mark without telling the pane (a tile made checked because the pane lists it).
    void SetCheckedSilently(bool checked) { m_bChecked = checked; }

    // Copies the entry's name, folder, size and time; with a positive `maxWidth` also makes
    // the caption (FitCaption). Any thread: the caption needs the UI thread's font, so a worker
    // passes 0 and the UI thread fits the caption when it takes the tile.
    void SetFileInfo(const VlFindData& entry, const VlPath& path, int maxWidth);
    // The caption becomes the name, cut with "..." until it is at most `maxWidth` pixels wide in
    // the caption font (the main content view's small font). UI thread only.
    void FitCaption(int maxWidth);
    // The caption `name` gets at `maxWidth` pixels when measured by `measure`.
    template <typename Measure>
    static std::u16string ShortenCaption(const std::u16string& name, int maxWidth,
                                         Measure measure) {
        std::u16string text = name;
        bool cut = false;
        while (!text.empty() && measure(text) > maxWidth) {
            text.pop_back();
            cut = true;
        }
        return cut ? text + u"..." : text;
    }

    // ---- Pictures ----
    // The device picture (24-bit rows as the device sent them); makes this a device tile.
    void SetDeviceBitmap(std::unique_ptr<VlBitmap> bitmap);
    const VlBitmap* GetDeviceBitmap() const { return m_pBitmap.get(); }
    // The cached size; measured on first use (see the class comment).
    void getSize(int32_t& width, int32_t& height) const override;
    // Adds quarter turns; an odd count swaps the cached width and height.
    void Rotate(int quarterTurns);
    // Draws the tile with its check box, band and caption at the tile position moved down by
    // `yOffset`. True on the tile's first drawing: its picture's size is known only from then
    // on, so the view lays out again.
    bool DrawTile(ui::CDC* dc, int size, int margin, bool focused, int yOffset,
                  const LocalTilePictures& pictures);
    // The pane's small thumbnail: the picture filling an `edge` square at (x, y) with its
    // aspect kept (scaled so that its shorter side is the edge, the middle of a landscape
    // picture across and the top third of a portrait one's overhang cut), from the image
    // view's thumbnail cache (a folder shows its tile picture), upright as the tile.
    void DrawSmallThumbnail(ui::CDC* dc, int x, int y, int edge);
    // The size a `width` x `height` picture takes to cover an `edge` square with its aspect
    // kept: the shorter side becomes the edge (edge x edge for an unknown size).
    static ui::CSize CoverSize(int width, int height, int edge);
    // Asks the cache for the file's picture without drawing.
    void requestBitmap(VlBitmapCache& cache, int size);

    // ---- Fields ----
    int m_nTilePicture;
    std::u16string m_strPath;
    mutable int m_nWidth = 0;
    mutable int m_nHeight = 0;
    std::u16string m_strFolderPath;
    std::u16string m_strName;
    std::uint64_t m_nFileSize = 0;
    std::time_t m_lastWrite = 0;
    int m_nState = 0;
    bool m_bFolder;
    bool m_bOverlay = true;
    int m_nSourceKind = 0;
    // Quarter turns the tile is shown turned by: the file's EXIF orientation, once its head has
    // been read (as the photo will be once imported), plus the person's own turns.
    mutable int m_nRotation = 0;
    bool m_bDrawnOnce = false;
    // The import pane's folder totals: shared with the pane's folder scan, which may still be
    // writing when the pane drops its copy.
    struct Totals {
        std::atomic<std::uint64_t> bytes{0};
        std::atomic<int> files{0};
        // Set by the scan once it has ended.
        std::atomic<bool> scanned{false};
        // UI thread only: the pane has heard that the scan ended and counts the folder by its
        // totals; until then a folder counts as one photo.
        bool counted = false;
    };
    std::shared_ptr<Totals> m_pTotals;

  private:
    // The picture for the tile: 0 with a device bitmap in `*out` (the caller deletes it), else
    // the cache's code, 1 or 4.
    int GetTileHBitmap(int width, int height, TilePicture* out, bool* fromResource);
    // The device bitmap of a picture the cache handed out (not its placeholder), turned by the
    // tile's quarter turns; `bitmap` is deleted unless the cache owns it. 0 when one came out.
    int handOutTurned(VlBitmap* bitmap, bool cacheOwnsIt, TilePicture* out) const;

    std::unique_ptr<VlBitmap> m_pBitmap;
    bool m_bChecked = false;
};
