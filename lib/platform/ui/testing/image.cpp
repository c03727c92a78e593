/*
 * Looks up single colours in a captured picture and saves it as a PNG through a temporary bitmap.
 */
#include "platform/ui/testing/image.h"

#include "platform/ui/gdi/bitmap.h"
#include "platform/ui/gdi/object_table.h"

namespace ui::test {

COLORREF Image::pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        return CLR_INVALID;
    }
    // Rows have no padding: in a picture 10 wide, (3, 2) starts at byte (2 * 10 + 3) * 4 = 92.
    const std::uint8_t* p = m_pixels.data() + (std::size_t(y) * m_width + x) * 4;
    return RGB(p[2], p[1], p[0]);
}

bool Image::savePng(const std::string& path) const {
    if (empty()) {
        return false;
    }
    HBITMAP bitmap = CreateBitmap(m_width, m_height, 1, 32, m_pixels.data());
    const bool saved = bitmap != nullptr && gdi::SaveBitmapPng(bitmap, path);
    DeleteObject(bitmap);
    return saved;
}

}  // namespace ui::test
