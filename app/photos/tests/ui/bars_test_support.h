// Helpers of the splitter, tab strip and slider tests: flat-colour pictures that ImageMagick
// makes, and a window's rectangle cut out of a snapshot.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/ui/base/win_types.h"
#include "platform/ui/testing/image.h"

namespace photos_ui_test {

// `convert` writes a `width` × `height` PNG of one colour, or (several colours) of equal tiles
// side by side, to `path`; false when it failed.
inline bool makeTiles(const std::string& path, int width, int height,
                      const std::vector<ui::COLORREF>& colours) {
    std::string command = "convert";
    for (ui::COLORREF c : colours) {
        command += " -size " + std::to_string(width) + "x" + std::to_string(height) + " xc:'rgb(" +
                   std::to_string(ui::GetRValue(c)) + "," + std::to_string(ui::GetGValue(c)) + "," +
                   std::to_string(ui::GetBValue(c)) + ")'";
    }
    command += " +append +repage -depth 8 PNG24:'" + path + "'";
    return std::system(command.c_str()) == 0;
}

// The rectangle `r` of `image`.
inline ui::test::Image crop(const ui::test::Image& image, const ui::RECT& r) {
    std::vector<std::uint8_t> pixels;
    for (int y = r.top; y < r.bottom; ++y) {
        const auto row =
            image.pixels().begin() + (static_cast<long>(y) * image.width() + r.left) * 4;
        pixels.insert(pixels.end(), row, row + (r.right - r.left) * 4);
    }
    return ui::test::Image(r.right - r.left, r.bottom - r.top, std::move(pixels));
}

}  // namespace photos_ui_test
