// The headless host's drawing command, test tooling: one album's header bar and its grid of
// large tiles drawn by the model into an image surface and saved as a PNG file.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "framework/text/vl_text_encoding.h"
#include "graphics/cache/vl_bitmap_request.h"
#include "headless/headless_host.h"
#include "model/c_album.h"
#include "model/c_album_set.h"
#include "model/c_photo.h"
#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/c_dc.h"
#include "platform/ui/gdi/c_gdi_object.h"

using namespace ui;

namespace {

// The picture: a header bar across the top, then the tiles in rows of equal cells.
constexpr int kSurfaceWidth = 800;
constexpr int kHeaderHeight = 22;
constexpr int kGap = 10;
constexpr int kMargin = 7;
// Sizes from a thumbnail's corner mark to a large view; larger ones are typing errors.
constexpr int kMinSize = 16;
constexpr int kMaxSize = 1024;

// Draws the node's header and tiles at `size` and saves the picture as a PNG file at `file`;
// false when drawing or saving failed.
bool drawAlbumPicture(CAlbum& node, bool current, int size, const std::string& file) {
    const int cell = size + 2 * kMargin + 2 + kGap;
    const int columns = std::max(1, (kSurfaceWidth - kGap) / cell);
    const int count = node.getPhotoCount();
    const int rows = (count + columns - 1) / columns;
    const int height = kHeaderHeight + 1 + kGap + rows * cell;

    CDC dc;
    CBitmap surface;
    if (!dc.CreateCompatibleDC(nullptr) ||
        !surface.CreateCompatibleBitmap(&dc, kSurfaceWidth, height))
        return false;
    CBitmap* previous = dc.SelectObject(&surface);
    CBrush white(RGB(255, 255, 255));
    const CRect all(0, 0, kSurfaceWidth, height);
    dc.FillRect(&all, &white);

    node.m_x = 0;
    node.m_y = 0;
    node.drawHeader(&dc, 0, current, false);
    for (int i = 0; i < count; ++i) {
        CPhoto* photo = node.getPhoto(i);
        photo->m_tileX = kGap + (i % columns) * cell;
        photo->m_tileY = kHeaderHeight + 1 + kGap + (i / columns) * cell;
        photo->drawTileDefault(&dc, size, kMargin, false, kRequestVisible, 0);
    }
    dc.SelectObject(previous);

    return gdi::SaveBitmapPng(surface, file);
}

}  // namespace

void HeadlessHost::drawAlbum(const HeadlessCommandLine& line) {
    std::string albumPath = line.word(1);
    if (!resolveAlbum(albumPath))
        return;
    const std::string& sizeText = line.word(2);
    char* end = nullptr;
    const long size = std::strtol(sizeText.c_str(), &end, 10);
    if (end == sizeText.c_str() || *end != '\0' || size < kMinSize || size > kMaxSize) {
        refuse(line);
        return;
    }
    const std::string file = line.rest(3);
    CAlbumSet* set = m_mainDialog.albumSet();
    CAlbum* node = set->findAlbumByPath(VlPath(osUtf8ToWide(albumPath)));
    if (node == nullptr) {
        m_console.writeLine("no album " + albumPath);
        return;
    }
    const bool drawn =
        drawAlbumPicture(*node, set->getCurrentAlbum() == node, static_cast<int>(size), file);
    CDC::DeleteTempMap();
    if (!drawn) {
        m_console.writeLine("not drawn " + albumPath);
        return;
    }
    m_console.writeLine("drew " + albumPath + " " + std::to_string(node->getPhotoCount()));
}
