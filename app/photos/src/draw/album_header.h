// The 22-pixel header bar of an album block in the thumbnail view, and the walk of the image
// view's strip, drawn from what the album node knows: its state, title, owner, status text,
// fonts and its two buttons. The album node (CAlbum) fills these in and calls them.
//
// UI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/base/win_types.h"

namespace ui {
class CDC;
class CFont;
}  // namespace ui

class CVirtualButton;

// The header's colour states, first match wins.
enum class AlbumHeaderState {
    kSelectedPhotos,    // the node has selected photos
    kCurrentFocused,    // the album set's current album, the view focused
    kCurrentUnfocused,  // current, the view not focused
    kNotCurrentPhotos,  // not current, with photos
    kNotCurrentEmpty,   // not current, without photos
};

// The state for the node's facts.
AlbumHeaderState albumHeaderState(bool hasSelectedPhotos, bool current, bool focused,
                                  bool hasPhotos);

struct AlbumHeader {
    int top = 0;  // node y + y offset
    AlbumHeaderState state = AlbumHeaderState::kNotCurrentEmpty;
    std::u16string displayName;
    std::u16string ownerName;  // the owner contact's display name; empty without one
    std::u16string statusText;
    bool badgeHidden = false;
    bool notifyShown = false;  // the album has unannounced photos
    ui::CFont* boldFont = nullptr;
    ui::CFont* regularFont = nullptr;
};

// The header text colour of a state: grey unless the node is current or has selected photos.
ui::COLORREF albumHeaderTextColour(AlbumHeaderState state);

// Draws the bar across the clip box from `header.top` to top + 22 with its lines, the title cut
// to fit (ending in "...") and the status text, then the share badge at (15, top + 4) unless
// hidden and the notify button left of the status text when shown. The buttons' rectangles, text
// colours and hidden flags are set for the view's hit tests. The DC's pen and font are restored.
// Answers the title as drawn.
std::u16string drawAlbumHeader(ui::CDC* dc, const AlbumHeader& header, CVirtualButton& badge,
                               CVirtualButton& notify);

// Which photos of a strip row are drawn and which get bitmap requests. Tiles are 63 pixels wide
// and 73 apart from `firstLeft`; against the clip box (clipLeft, clipRight) a tile wholly left of
// it is requested when within one clip width, a tile right of it likewise (the walk stops at the
// first one beyond), and every other tile is drawn.
struct StripPlan {
    int firstVisible = -1;  // -1 when nothing is drawn
    int lastVisible = -1;
    std::vector<int> drawn;
    std::vector<int> requested;
};
StripPlan planStrip(int count, int firstLeft, int clipLeft, int clipRight);

// The left edge of strip tile `index`.
inline int stripTileLeft(int firstLeft, int index) {
    return firstLeft + 73 * index;
}
