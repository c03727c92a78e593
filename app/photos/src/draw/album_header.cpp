/*
 * Paints an album's header bar and works out which tiles of a photo strip to draw or to request.
 * albumHeaderState reduces the node's facts to one state, which the caller stores in AlbumHeader;
 * drawAlbumHeader uses that state to choose the colours, then lays text and buttons out from the
 * right edge of the clip box. Drawing also places the two buttons, so their mouse handling depends
 * on the latest draw. planStrip does no drawing and returns indices alone.
 */
#include "draw/album_header.h"

#include "draw/c_virtual_button.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"

using namespace ui;

namespace {

constexpr int kBarHeight = 22;

// The table below is indexed by the enum's value, so its rows must stay in the order of
// AlbumHeaderState.
struct HeaderColours {
    COLORREF fill;
    COLORREF topLine;
    COLORREF bottomLess1;
    COLORREF bottom;
};

// By AlbumHeaderState.
constexpr HeaderColours kColours[] = {
    {RGB(98, 150, 189), RGB(136, 173, 201), RGB(87, 132, 167), RGB(59, 99, 130)},
    {RGB(113, 169, 214), RGB(152, 204, 247), RGB(104, 153, 192), RGB(92, 132, 165)},
    {RGB(173, 192, 212), RGB(240, 240, 240), RGB(160, 177, 195), RGB(132, 142, 151)},
    {RGB(233, 233, 233), RGB(244, 244, 244), RGB(226, 226, 226), RGB(202, 202, 202)},
    {RGB(255, 255, 255), RGB(244, 244, 244), RGB(226, 226, 226), RGB(202, 202, 202)},
};

// Starts at x 0 whatever the clip's left edge is. The old pen goes back before `pen` is destroyed,
// since a GDI pen must not be deleted while a DC has it selected.
void line(CDC* dc, int y, int right, COLORREF colour) {
    CPen pen(PS_SOLID, 1, colour);
    CPen* old = dc->SelectObject(&pen);
    dc->MoveTo(0, y);
    dc->LineTo(right, y);
    dc->SelectObject(old);
}

// With a null font the text is measured in whatever font the DC has at the moment.
int textWidth(CDC* dc, CFont* font, std::u16string_view text) {
    CFont* old = font != nullptr ? dc->SelectObject(font) : nullptr;
    const int width = dc->GetTextExtent(text).cx;
    if (old != nullptr) {
        dc->SelectObject(old);
    }
    return width;
}

}  // namespace

AlbumHeaderState albumHeaderState(bool hasSelectedPhotos, bool current, bool focused,
                                  bool hasPhotos) {
    if (hasSelectedPhotos) {
        return AlbumHeaderState::kSelectedPhotos;
    }
    // `focused` counts only for a current album, and `hasPhotos` only for one that is not current.
    if (current) {
        return focused ? AlbumHeaderState::kCurrentFocused : AlbumHeaderState::kCurrentUnfocused;
    }
    return hasPhotos ? AlbumHeaderState::kNotCurrentPhotos : AlbumHeaderState::kNotCurrentEmpty;
}

COLORREF albumHeaderTextColour(AlbumHeaderState state) {
    const bool grey =
        state == AlbumHeaderState::kNotCurrentPhotos || state == AlbumHeaderState::kNotCurrentEmpty;
    return grey ? RGB(85, 85, 85) : RGB(255, 255, 255);
}

std::u16string drawAlbumHeader(CDC* dc, const AlbumHeader& header, CVirtualButton& badge,
                               CVirtualButton& notify) {
    CRect clip;
    dc->GetClipBox(&clip);
    const int top = header.top;
    const int bottom = top + kBarHeight;
    const HeaderColours& colours = kColours[static_cast<int>(header.state)];
    CPen* oldPen = dc->GetCurrentPen();
    CFont* oldFont = dc->GetCurrentFont();

    CBrush fill(colours.fill);
    const CRect bar(clip.left, top, clip.right, bottom);
    dc->FillRect(&bar, &fill);
    line(dc, top, clip.right, colours.topLine);

    const bool notifyShown = header.notifyShown;
    CFont* regular = header.regularFont;
    CFont* bold = header.boldFont;
    if (regular != nullptr) {
        dc->SelectObject(regular);
    }
    // Measured in the regular font, before the title is cut, because this width sets the title's
    // room and the places of the status text and the notify button.
    const CSize status = dc->GetTextExtent(header.statusText);
    const COLORREF textColour = albumHeaderTextColour(header.state);
    notify.m_textColour = textColour;
    notify.m_hoverTextColour = RGB(212, 234, 61);

    // The title loses characters from its end until it fits the room left of the status text
    // (and of the notify button), and then ends in "...".
    std::u16string title = header.displayName;
    if (!header.ownerName.empty()) {
        title = header.ownerName + u": " + title;
    }
    const int titleX = header.badgeHidden ? 19 : 71;
    // With the clip's right edge at 800, a status 60 wide and both buttons shown, the room is 800
    // - 60 - 39 - 176 - 71 = 454. The title then ends before x 525, 20 pixels short of the button
    // at 545. Without the button it ends 20 pixels short of the status text.
    const int room = clip.right - status.cx - 39 - (notifyShown ? 176 : 0) - titleX;
    bool cut = false;
    // The dots are not part of the measured width; they are added afterwards. In a very narrow
    // view the room can be negative, which empties the title and leaves just the dots.
    while (!title.empty() && textWidth(dc, bold, title) >= room) {
        title.pop_back();
        cut = true;
    }
    if (cut) {
        title += u"...";
    }
    const int oldMode = dc->SetBkMode(TRANSPARENT);
    const COLORREF oldColour = dc->SetTextColor(textColour);
    if (bold != nullptr) {
        dc->SelectObject(bold);
    }
    dc->TextOut(titleX, top + 5, title);
    if (regular != nullptr) {
        dc->SelectObject(regular);
    }
    dc->TextOut(clip.right - 19 - status.cx, top + 5, header.statusText);
    dc->SetTextColor(oldColour);
    dc->SetBkMode(oldMode);

    // FillRect leaves out the row `bottom`: with top 100 the fill covers rows 100 to 121, this
    // line goes over row 121 and the next one adds row 122.
    line(dc, bottom - 1, clip.right, colours.bottomLess1);
    line(dc, bottom, clip.right, colours.bottom);

    // A hidden button keeps its former rectangle, so this flag must be set on every draw:
    // OnMouseEvent checks it before the rectangle.
    badge.m_hidden = header.badgeHidden;
    if (!header.badgeHidden) {
        badge.m_rect = CRect(15, top + 4, 63, top + 20);
        badge.Draw(dc);
    }
    notify.m_hidden = !notifyShown;
    if (notifyShown) {
        // 170 pixels wide, ending 6 before the status text: with the right edge at 800 and a
        // status 60 wide it spans 545 to 715, and the text starts at 721.
        notify.m_rect = CRect(clip.right - status.cx - 195, top + 5, clip.right - status.cx - 25,
                              top + 5 + status.cy);
        notify.Draw(dc);
    }

    if (oldPen != nullptr) {
        dc->SelectObject(oldPen);
    }
    if (oldFont != nullptr) {
        dc->SelectObject(oldFont);
    }
    return title;
}

// With a clip of 0 to 200, firstLeft -292 and 20 tiles, tile 0 ends at -229 and is skipped, 1 to 3
// are requested, 4 to 6 drawn and 7 to 9 requested, and the walk ends at tile 10, whose left edge
// is 438. A tile that just touches a clip edge counts as drawn.
StripPlan planStrip(int count, int firstLeft, int clipLeft, int clipRight) {
    constexpr int kTile = 63;
    StripPlan plan;
    for (int i = 0; i < count; ++i) {
        const int left = stripTileLeft(firstLeft, i);
        const int right = left + kTile;
        if (right < clipLeft) {
            if (right >= 2 * clipLeft - clipRight) {
                plan.requested.push_back(i);
            }
        } else if (left > clipRight) {
            // Left edges only grow with the index, so no later tile can be in range. On the left
            // side the walk has to go on instead, as nearer tiles follow.
            if (left > 2 * clipRight - clipLeft) {
                break;
            }
            plan.requested.push_back(i);
        } else {
            if (plan.firstVisible < 0) {
                plan.firstVisible = i;
            }
            plan.lastVisible = i;
            plan.drawn.push_back(i);
        }
    }
    return plan;
}
