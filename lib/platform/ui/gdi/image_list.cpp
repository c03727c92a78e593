/*
 * Keeps lists of equally sized images in a locked handle table and draws them by index. Both ways
 * of adding go through addTiles, which cuts a bitmap into tiles and asks a callback which pixels
 * to leave out. While cutting, each tile also learns whether it carries alpha, and that decides
 * how ImageList_Draw paints it: blended through drawStraightAlpha, or copied pixel by pixel.
 * Handles are resolved afresh on each call, and the table's lock covers only the lookup, not the
 * work on the list.
 */
#include "platform/ui/gdi/image_list.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/ui/base/handle_table.h"
#include "platform/ui/gdi/gdi_internal.h"

namespace ui {

using namespace gdi;

namespace {

// Pixels are 4 bytes each; `transparent` marks pixels that are not drawn.
struct Image {
    std::vector<std::uint8_t> pixels;
    // One flag per pixel, at the same y * width + x index as the pixel's four bytes.
    std::vector<bool> transparent;
    // Set when at least one pixel has a nonzero alpha that counts; chooses blending over copying.
    bool alpha = false;
};

struct ImageList {
    int width = 0;
    int height = 0;
    UINT flags = 0;
    std::vector<Image> images;
};

class ImageListTable {
  public:
    static ImageListTable& instance() {
        static ImageListTable table;
        return table;
    }
    HIMAGELIST add(std::unique_ptr<ImageList> list) {
        std::lock_guard<std::mutex> lock(m_lock);
        return reinterpret_cast<HIMAGELIST>(m_table.add(std::move(list)));
    }
    // The pointer is used after the lock is released, so the list must not be destroyed while a
    // caller still works with it.
    ImageList* find(HIMAGELIST list) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_table.find(reinterpret_cast<std::uintptr_t>(list));
    }
    bool remove(HIMAGELIST list) {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_table.remove(reinterpret_cast<std::uintptr_t>(list)) != nullptr;
    }
    int size() {
        std::lock_guard<std::mutex> lock(m_lock);
        return static_cast<int>(m_table.size());
    }

  private:
    ImageListTable() : m_table(kImageListTag) {}
    std::mutex m_lock;
    HandleTable<ImageList> m_table;
};

// Cuts `bitmap` into images; `isTransparent(x, y, pixel)` marks pixels left out.
template <class F>
int addTiles(HIMAGELIST handle, HBITMAP image, F isTransparent) {
    ImageList* list = ImageListTable::instance().find(handle);
    Bitmap* bitmap = findBitmap(image);
    // A bitmap narrower than one image gives no tile, so it is refused; past this test at least
    // one image is added.
    if (list == nullptr || bitmap == nullptr || bitmap->width < list->width) {
        return -1;
    }
    // New images are appended, so the present count is the index of the first one.
    const int first = static_cast<int>(list->images.size());
    const bool keepAlpha = (list->flags & ILC_COLOR32) == ILC_COLOR32 && bitmap->bitsPixel == 32;
    // The division drops a partial tile: a bitmap 70 wide in a list of width 16 gives 4 images,
    // and the last 6 columns are ignored.
    for (int tile = 0; tile < bitmap->width / list->width; ++tile) {
        Image img;
        // The zero fill matters for rows below the bitmap: they keep alpha 0, so they also leave
        // the target unchanged when the image is blended.
        img.pixels.assign(static_cast<std::size_t>(list->width) * list->height * 4, 0);
        img.transparent.assign(static_cast<std::size_t>(list->width) * list->height, false);
        for (int y = 0; y < list->height; ++y) {
            for (int x = 0; x < list->width; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * list->width + x;
                if (y >= bitmap->height) {
                    img.transparent[i] = true;
                    continue;
                }
                // Pixels take 4 bytes here whatever `bitsPixel` says; that field only decides
                // whether the fourth byte counts as alpha.
                const std::uint8_t* p = bitmap->row(y) + (tile * list->width + x) * 4;
                std::copy_n(p, 4, &img.pixels[i * 4]);
                // The callback gets the column in the whole bitmap, not in the tile: with width
                // 16, column 3 of tile 2 is asked for as 35.
                img.transparent[i] = isTransparent(tile * list->width + x, y, p);
                img.alpha = img.alpha || (keepAlpha && p[3] != 0);
            }
        }
        list->images.push_back(std::move(img));
    }
    return first;
}

}  // namespace

namespace gdi {

int liveImageListCount() {
    return ImageListTable::instance().size();
}

}  // namespace gdi

HIMAGELIST ImageList_Create(int width, int height, UINT flags, int initial, int /*grow*/) {
    if (width <= 0 || height <= 0) {
        return nullptr;
    }
    auto list = std::make_unique<ImageList>();
    list->width = width;
    list->height = height;
    list->flags = flags;
    // The clamp turns a negative count into 0, where the cast alone would make it a huge size, and
    // limits the reservation to 256 images.
    list->images.reserve(static_cast<std::size_t>(std::clamp(initial, 0, 256)));
    return ImageListTable::instance().add(std::move(list));
}

BOOL ImageList_Destroy(HIMAGELIST list) {
    return ImageListTable::instance().remove(list);
}

int ImageList_Add(HIMAGELIST list, HBITMAP image, HBITMAP mask) {
    const Bitmap* maskBitmap = findBitmap(mask);
    const ImageList* l = ImageListTable::instance().find(list);
    // With a dead list `masked` is false and the callback never runs, because addTiles looks the
    // handle up again and answers -1.
    const bool masked = l != nullptr && (l->flags & ILC_MASK) && maskBitmap != nullptr;
    return addTiles(list, image, [&](int x, int y, const std::uint8_t*) {
        // Pixels outside a mask smaller than the image stay visible.
        if (!masked || x >= maskBitmap->width || y >= maskBitmap->height) {
            return false;
        }
        const std::uint8_t* m =
            maskBitmap->pixels.data() + (static_cast<std::size_t>(y) * maskBitmap->width + x) * 4;
        return m[0] == 0xFF && m[1] == 0xFF && m[2] == 0xFF;
    });
}

int ImageList_AddMasked(HIMAGELIST list, HBITMAP image, COLORREF maskColour) {
    return addTiles(list, image, [&](int, int, const std::uint8_t* p) {
        // Bytes are stored B, G, R while a COLORREF has red lowest, so RGB(255, 0, 0) matches the
        // bytes 0, 0, 255. The top byte of `maskColour` is ignored.
        return RGB(p[2], p[1], p[0]) == (maskColour & 0xFFFFFF);
    });
}

BOOL ImageList_Draw(HIMAGELIST handle, int index, HDC hdc, int x, int y, UINT /*style*/) {
    ImageList* list = ImageListTable::instance().find(handle);
    std::optional<DrawTarget> target = drawTarget(hdc);
    if (list == nullptr || !target || index < 0 || index >= static_cast<int>(list->images.size())) {
        return FALSE;
    }
    const Image& image = list->images[index];
    if (image.alpha) {
        drawStraightAlpha(*target, image.pixels.data(), list->width, list->height,
                          RECT{x, y, x + list->width, y + list->height});
        return TRUE;
    }
    const RECT area = target->toSurface(RECT{x, y, x + list->width, y + list->height});
    for (const RECT& clip : target->clip.rects()) {
        RECT part;
        if (!IntersectRect(&part, &clip, &area)) {
            continue;
        }
        for (int sy = part.top; sy < part.bottom; ++sy) {
            for (int sx = part.left; sx < part.right; ++sx) {
                // Counted from the unclipped area, so clipping does not shift the picture: with
                // width 16 and the area at left 10, surface column 14 in row 2 reads pixel 2 * 16
                // + 4 = 36.
                const std::size_t i =
                    static_cast<std::size_t>(sy - area.top) * list->width + (sx - area.left);
                if (!image.transparent[i]) {
                    std::uint8_t* d = target->pixel(sx, sy);
                    std::copy_n(&image.pixels[i * 4], 3, d);
                    // Only the three colour bytes are copied, since the image's own alpha byte may
                    // be 0; the target pixel becomes opaque.
                    d[3] = 0xFF;
                }
            }
        }
    }
    return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST list) {
    const ImageList* l = ImageListTable::instance().find(list);
    return l == nullptr ? 0 : static_cast<int>(l->images.size());
}

BOOL ImageList_GetIconSize(HIMAGELIST list, int* width, int* height) {
    const ImageList* l = ImageListTable::instance().find(list);
    if (l == nullptr || width == nullptr || height == nullptr) {
        return FALSE;
    }
    *width = l->width;
    *height = l->height;
    return TRUE;
}

BOOL ImageList_Remove(HIMAGELIST list, int index) {
    ImageList* l = ImageListTable::instance().find(list);
    if (l == nullptr) {
        return FALSE;
    }
    if (index == -1) {
        // The list itself and its handle stay usable.
        l->images.clear();
        return TRUE;
    }
    if (index < 0 || index >= static_cast<int>(l->images.size())) {
        return FALSE;
    }
    // Later images move down by one, so indices held by callers above `index` now name a different
    // image.
    l->images.erase(l->images.begin() + index);
    return TRUE;
}

}  // namespace ui
