// The drawing of photo tiles that needs no model object: drop shadows, tile backgrounds,
// selection frames, the framed box around the preview, comment icons, and whole large and
// mini tiles once the photo has supplied its sizes, its device bitmap and its comment icon.
// The interface photo (CPhoto) calls these with what it knows; they draw into any CDC.
//
// GDI rules apply: rectangles exclude their right and bottom edges, lines their end point.
// UI thread only. Nothing here takes ownership of a bitmap it is handed.
#pragma once

#include "platform/ui/base/win_types.h"

namespace ui {
class CBitmap;
class CDC;
}  // namespace ui

// Colours shared by the tiles.
inline constexpr ui::COLORREF kTileFill = ui::RGB(255, 254, 251);
inline constexpr ui::COLORREF kTileFrame = ui::RGB(204, 204, 204);
inline constexpr ui::COLORREF kSelectionFocused = ui::RGB(84, 184, 234);
inline constexpr ui::COLORREF kSelectionUnfocused = ui::RGB(200, 200, 200);
// The constant alpha of cut photos and of the bands.
inline constexpr int kCutTileAlpha = 150;

// A picture handed to a tile: a device bitmap (not owned; null when none came out), whether
// it stands for the cache's placeholder (resource 409), and whether a cache entry keeps it (its
// holder then never deletes it).
struct TilePicture {
    ui::HBITMAP bitmap = nullptr;
    bool placeholder = false;
    bool kept = false;
};

// What a large tile is drawn from. `thumb` is the fitted thumbnail size at `size`.
struct ThumbnailTile {
    ui::CSize thumb;
    int size = 0;
    int margin = 0;
    int x = 0;
    int y = 0;
    bool selected = false;
    bool focused = false;
    int alpha = 0;  // 0 opaque; else composed off-screen and blended at this constant alpha
    bool bands = false;
};

// What a 63 x 63 mini tile of the strip is drawn from. `mini` is the mini size at 53.
struct MiniTile {
    ui::CSize mini;
    int x = 0;
    int y = 0;
    bool selected = false;
    bool highlight = false;
    bool cut = false;
};

// Copies width x height pixels of `bitmap` from (srcX, srcY) to (x, y) of the target.
void copyPicture(ui::CDC* target, ui::HBITMAP bitmap, int x, int y, int width, int height, int srcX,
                 int srcY);

// A large tile's width and height: the thumbnail plus 2 x margin + 2 on each axis.
ui::CSize tileSize(ui::CSize thumb, int margin);

// The shadow of `rect`: what three solid fills of `rect` moved by (3, 3), (2, 2) and (1, 1), in
// RGB(229,229,229), RGB(208,208,208) and RGB(182,182,182) (each colour's channels multiplied by
// `factor`, truncated, when it is not 1), leave showing outside `rect`. `rect` itself is left
// as it was: every caller fills it next.
void drawDropShadow(ui::CDC* target, double factor, const ui::RECT& rect);

// The tile rectangle at (x, y) for the thumbnail size: its shadow when asked, the tile fill and
// an outline with the target's current pen.
void drawTileBackground(ui::CDC* target, int x, int y, ui::CSize thumb, int margin, bool shadow);

// The frame hugging the picture area of a W x H tile from outside: size / 130 + 4 pixels thick,
// in the focused or unfocused selection colour.
void drawSelectionFrame(int size, bool focused, int y, ui::CDC* target, int tileWidth,
                        int tileHeight, int margin, int x);

// The box around the preview: a drop shadow and a white, grey-framed rectangle 10 pixels around
// (x, y, width, height).
void drawFramedBox(ui::CDC* target, int x, int y, int width, int height);

// Draws `icon` at (x, y) in its own size, white transparent, and answers its rectangle; an empty
// rectangle and nothing drawn when `icon` is null or has no bitmap.
ui::CRect drawCommentIcon(ui::CDC* target, int x, int y, ui::CBitmap* icon);

// A large tile: background (with shadow only when opaque), selection frame, picture, and the
// comment icon at (x + W - 22, y + H - 20), whose rectangle is answered. With a non-zero alpha
// the tile (and the bands, when asked) is composed off-screen and blended onto the target.
// Logs the thumbnail size at level 8 on "photos.photo".
ui::CRect FitThumbnail(ui::CDC* dc, const ThumbnailTile& tile, const TilePicture& picture,
                       ui::CBitmap* commentIcon);

// A 63 x 63 mini tile at (x, y) with a 53 x 53 picture cut from the mini-sized bitmap, its
// selection brackets, and the comment icon at (x + 43, y + 44), whose rectangle is answered. A
// cut tile is composed off-screen on white and blended at the cut alpha.
ui::CRect drawMiniTile(ui::CDC* target, const MiniTile& tile, const TilePicture& picture,
                       ui::CBitmap* commentIcon);
