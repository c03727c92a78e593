// A picture taken of the screen or a window: 4 bytes a pixel (B, G, R, X), top row first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/base/win_types.h"

namespace ui::test {

class Image {
  public:
    Image() = default;
    Image(int width, int height, std::vector<std::uint8_t> pixels)
        : m_width(width), m_height(height), m_pixels(std::move(pixels)) {}

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool empty() const { return m_pixels.empty(); }
    const std::vector<std::uint8_t>& pixels() const { return m_pixels; }
    // The colour at (x, y) as RGB(); CLR_INVALID outside the picture.
    COLORREF pixel(int x, int y) const;
    // An 8-bit RGB PNG; false when it cannot be written (nothing is left half written).
    bool savePng(const std::string& path) const;

  private:
    int m_width = 0;
    int m_height = 0;
    std::vector<std::uint8_t> m_pixels;
};

}  // namespace ui::test
